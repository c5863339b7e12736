/*
 * Builds the LSTM form of the concatenation model, leaving all checks and processing to
 * ConcatModel.
 */
#include "model/parametric/concat_lstm.h"

namespace nampar
{
namespace lstm
{
ConcatLSTM::ConcatLSTM(std::unique_ptr<LSTM> inner, std::vector<ParamSpec> specs, double expectedSampleRate)
    : ConcatModel(std::move(inner), std::move(specs), expectedSampleRate, "ConcatLSTM")
{
}
} // namespace lstm
} // namespace nampar
