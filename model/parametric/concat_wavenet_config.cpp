/*
 * Parses a WaveNet configuration whose inputs are audio plus encoded controls, then builds the
 * model from it. The parser refuses options that can't be combined with control channels, and
 * writes the channel counts derived from the parameter specs into a copy of the JSON, which the
 * ordinary WaveNet parser then reads. create passes the resulting shape and the weights to the
 * inner network and wraps it. Registration objects at file scope link the parser to its name.
 */
#include "model/parametric/concat_wavenet_config.h"

#include "model/json_fields.h"
#include "model/parametric/wavenet.h"

#include "model/parametric/concat_wavenet.h"

#include <stdexcept>
#include <string>

namespace nampar
{
namespace wavenet
{
namespace
{
const char* const kName = "ConcatWaveNet";

bool hasNonNull(const nlohmann::json& object, const char* key)
{
    return object.contains(key) && !object.at(key).is_null();
}

const ConfigParserHelper registerConcatWaveNet(kName, create_concat_wavenet_config);
const ParametricArchitectureHelper markConcatWaveNet(kName);
} // namespace

std::unique_ptr<ModelConfig> create_concat_wavenet_config(const nlohmann::json& config, double sampleRate)
{
    // The parameter channels take the place a condition model would fill, so none may be given,
    // not even as null.
    if (config.is_object() && config.contains("condition_dsp"))
        throw std::runtime_error("ConcatWaveNet does not support condition_dsp");
    if (!config.is_object() || !config.contains("layers") || !config.at("layers").is_array()
        || config.at("layers").empty())
        throw std::runtime_error("ConcatWaveNet config must define at least one layer array");

    std::vector<ParamSpec> specs = parse_param_specs(config, kName);
    // One knob and a three-way switch give 1 + 1 + 3 = 5: the audio, the knob and one channel per
    // position.
    const int channels = 1 + encoded_width(specs);

    nlohmann::json amended = config;
    amended["in_channels"] = channels;
    bool first = true;
    for (nlohmann::json& layerArray : amended.at("layers"))
    {
        if (layerArray.is_object())
        {
            if (hasNonNull(layerArray, "packing"))
                throw std::runtime_error("ConcatWaveNet does not support packed layer arrays");
            if (hasNonNull(layerArray, "slimmable"))
                throw std::runtime_error("ConcatWaveNet does not support slimmable inner WaveNets");
            // Only the first array reads the model's input; later arrays keep the input_size they
            // were given.
            if (first)
            {
                if (layerArray.contains("input_size")
                    && tq::json_fields::read_int(layerArray.at("input_size"), kName, "\"input_size\"") != channels)
                    throw std::runtime_error(
                        "ConcatWaveNet first layer input_size must equal 1 + encoded param channels");
                layerArray["input_size"] = channels;
            }
            if (layerArray.contains("condition_size")
                && tq::json_fields::read_int(layerArray.at("condition_size"), kName, "\"condition_size\"") != channels)
                throw std::runtime_error("ConcatWaveNet layer condition_size must equal 1 + encoded param channels");
            // Written even when absent, so each layer array takes all the input channels as its
            // condition.
            layerArray["condition_size"] = channels;
        }
        // This stands outside the object test so that a malformed first entry doesn't pass its
        // role to the next one.
        first = false;
    }

    auto result = std::make_unique<ConcatWaveNetConfig>();
    result->config = parse_config_json(amended, sampleRate);
    result->params = std::move(specs);
    return result;
}

std::unique_ptr<DSP> ConcatWaveNetConfig::create(std::vector<float> weights, double sampleRate)
{
    // The parser already refuses this key; the test covers a config filled in some other way.
    if (config.condition_dsp)
        throw std::runtime_error("ConcatWaveNet does not support condition_dsp");
    auto inner = std::make_unique<WaveNet>(config.in_channels, config.layers, config.head_scale, config.with_head,
                                           config.head, std::move(weights), nullptr, sampleRate);
    return std::make_unique<ConcatWaveNet>(std::move(inner), params, sampleRate);
}
} // namespace wavenet
} // namespace nampar
