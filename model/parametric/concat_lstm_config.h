#pragma once
// The "ConcatLSTM" configuration: an LSTM whose input channels are the audio followed by the
// encoded control values. Its parser is registered as a parametric architecture.
#include "model/parametric/get_dsp.h"
#include "model/parametric/lstm.h"
#include "model/parametric/param_specs_parser.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace nampar
{
namespace lstm
{
/** A parsed "ConcatLSTM" config: the inner LSTM's shape (input_size = in_channels = 1 +
    encoded width) and the parameter specs. */
struct ConcatLSTMConfig : public ModelConfig
{
    LSTMConfig config;
    std::vector<ParamSpec> params;

    /** Checks the weight count against the shape, then builds the LSTM and wraps it. Loader
        thread; throws std::runtime_error naming "ConcatLSTM". */
    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;
};

/** Weights an LSTM with these sizes reads (every layer, then the head), saturating at the
    largest 64-bit value for absurd shapes. */
std::uint64_t concat_lstm_weight_count(int hidden_size, int num_layers, int input_size, int out_channels);

/** Reads "params", then "hidden_size" (required), "num_layers" and "out_channels" (default 1)
    and the optional derived "input_size" / "in_channels", which must equal 1 + encoded width.
    The rate is not used. */
std::unique_ptr<ModelConfig> create_concat_lstm_config(const nlohmann::json& config, double sampleRate);
} // namespace lstm
} // namespace nampar
