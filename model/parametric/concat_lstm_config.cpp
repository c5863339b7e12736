/*
 * Turns a JSON description of an LSTM with control inputs into a model in two stages. The parser
 * checks the fields and derives the input channel count from the parameter specs; create later
 * compares the number of weights with the shape and only then builds the LSTM and its wrapper. Two
 * file-scope objects tie the parser to its architecture name at start-up, so this file must be
 * linked in for that to happen.
 */
#include "model/parametric/concat_lstm_config.h"

#include "model/json_fields.h"

#include "model/parametric/concat_lstm.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace nampar
{
namespace lstm
{
namespace
{
const char* const kName = "ConcatLSTM";

// A key derived from the parameters may be given, but then it must agree.
void require_derived_int(const nlohmann::json& config, const std::string& key, int expected)
{
    if (!config.is_object() || !config.contains(key) || config.at(key).is_null())
        return;
    if (tq::json_fields::read_int(config.at(key), kName, "\"" + key + "\"") != expected)
        throw std::runtime_error(std::string(kName) + " config: '" + key + "' must equal 1 + encoded param channels ("
                                 + std::to_string(expected) + ").");
}

// A missing or null field takes the fallback, which goes through the same range check. That is how
// hidden_size, given as null, is still refused: its fallback is 0.
int positive_int(const nlohmann::json& config, const std::string& key, int fallback)
{
    int value = fallback;
    if (config.is_object() && config.contains(key) && !config.at(key).is_null())
        value = tq::json_fields::read_int(config.at(key), kName, "\"" + key + "\"");
    if (value <= 0)
        throw std::runtime_error(std::string(kName) + " config: '" + key + "' must be positive; got "
                                 + std::to_string(value) + ".");
    return value;
}

// The product stops at the largest 64-bit value instead of wrapping, so an absurd shape can't
// match a small weight count by chance. The test for a != 0 keeps the division defined.
std::uint64_t mul(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

std::uint64_t add(std::uint64_t a, std::uint64_t b)
{
    // Comparing b with the room left above a avoids computing a sum that could wrap.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

const ConfigParserHelper registerConcatLSTM(kName, create_concat_lstm_config);
const ParametricArchitectureHelper markConcatLSTM(kName);
} // namespace

std::uint64_t concat_lstm_weight_count(int hidden_size, int num_layers, int input_size, int out_channels)
{
    const std::uint64_t H = static_cast<std::uint64_t>(hidden_size), L = static_cast<std::uint64_t>(num_layers),
                        I = static_cast<std::uint64_t>(input_size), O = static_cast<std::uint64_t>(out_channels);
    // First layer: 4H x (I + H) weights, 4H biases, H initial hidden and H initial cell values;
    // each further layer the same with an input of H; then an O x H head with O biases.
    const std::uint64_t first = mul(H, add(add(mul(4, I), mul(4, H)), 6));
    // L must be at least 1, which the parser ensures, or the unsigned L - 1 would wrap.
    const std::uint64_t further = mul(L - 1, add(mul(8, mul(H, H)), mul(6, H)));
    const std::uint64_t head = mul(O, add(H, 1));
    // With H = 16, L = 2, I = 3 and O = 1 the parts are 16 * 82 = 1312, 2144 and 17, together
    // 3473.
    return add(add(first, further), head);
}

std::unique_ptr<ModelConfig> create_concat_lstm_config(const nlohmann::json& config, double)
{
    std::vector<ParamSpec> specs = parse_param_specs(config, kName);
    if (!config.contains("hidden_size"))
        throw std::runtime_error("ConcatLSTM config must define hidden_size.");
    // One knob and a three-way switch encode to 4 values, so the LSTM takes 5 channels.
    const int channels = 1 + encoded_width(specs);
    require_derived_int(config, "input_size", channels);
    require_derived_int(config, "in_channels", channels);

    auto result = std::make_unique<ConcatLSTMConfig>();
    result->config.hidden_size = positive_int(config, "hidden_size", 0);
    result->config.num_layers = positive_int(config, "num_layers", 1);
    result->config.out_channels = positive_int(config, "out_channels", 1);
    result->config.input_size = channels;
    result->config.in_channels = channels;
    result->params = std::move(specs);
    return result;
}

std::unique_ptr<DSP> ConcatLSTMConfig::create(std::vector<float> weights, double sampleRate)
{
    const std::uint64_t expected =
        concat_lstm_weight_count(config.hidden_size, config.num_layers, config.input_size, config.out_channels);
    if (weights.size() != expected)
        throw std::runtime_error("ConcatLSTM expected " + std::to_string(expected) + " weights, got "
                                 + std::to_string(weights.size()) + ".");
    auto inner = std::make_unique<LSTM>(config.in_channels, config.out_channels, config.num_layers, config.input_size,
                                        config.hidden_size, weights, sampleRate);
    return std::make_unique<ConcatLSTM>(std::move(inner), params, sampleRate);
}
} // namespace lstm
} // namespace nampar
