#pragma once
// nampar::lstm::ConcatLSTM: an LSTM conditioned on the controls through extra input channels.
#include "model/parametric/concat_model.h"
#include "model/parametric/lstm.h"

namespace nampar
{
namespace lstm
{
/** The inner LSTM must take 1 + the encoded width of specs as its input channels. */
class ConcatLSTM : public ConcatModel
{
public:
    ConcatLSTM(std::unique_ptr<LSTM> inner, std::vector<ParamSpec> specs, double expectedSampleRate);
};
} // namespace lstm
} // namespace nampar
