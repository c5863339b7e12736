/*
 * Builds the WaveNet form of the concatenation model; ConcatModel does the checking, smoothing and
 * processing.
 */
#include "model/parametric/concat_wavenet.h"

namespace nampar
{
namespace wavenet
{
ConcatWaveNet::ConcatWaveNet(std::unique_ptr<WaveNet> inner, std::vector<ParamSpec> specs, double expectedSampleRate)
    : ConcatModel(std::move(inner), std::move(specs), expectedSampleRate, "ConcatWaveNet")
{
}
} // namespace wavenet
} // namespace nampar
