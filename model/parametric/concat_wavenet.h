#pragma once
// nampar::wavenet::ConcatWaveNet: a WaveNet conditioned on the controls through extra input
// channels (which every layer also receives as its condition).
#include "model/parametric/concat_model.h"
#include "model/parametric/wavenet.h"

namespace nampar
{
namespace wavenet
{
/** The inner WaveNet must take 1 + the encoded width of specs as its input channels. */
class ConcatWaveNet : public ConcatModel
{
public:
    ConcatWaveNet(std::unique_ptr<WaveNet> inner, std::vector<ParamSpec> specs, double expectedSampleRate);
};
} // namespace wavenet
} // namespace nampar
