/*
 * Turns a JSON configuration and a flat weight vector into a HyperWaveNet. Static registration
 * makes the parser known under kName; create_hyperwavenet_config then fills a HyperWaveNetConfig,
 * using parse_hypernet_spec for the hypernetwork part. Its create method later cuts the weight
 * vector in two and constructs the model. Range checks on targets are split accordingly: sign and
 * shape while parsing, fit within the base weights only in create, where their number is known.
 */
#include "model/parametric/hyperwavenet_config.h"

#include "model/json_fields.h"
#include "model/parametric/hyperwavenet.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace nampar
{
namespace
{
const char* const kName = "HyperWaveNet";

// A missing key makes at() throw the JSON library's own exception, so callers test optional or
// required keys with contains first.
int readInt(const nlohmann::json& object, const char* key)
{
    return tq::json_fields::read_int(object.at(key), kName, std::string("\"") + key + "\"");
}

std::string readString(const nlohmann::json& object, const char* key)
{
    const nlohmann::json& value = object.at(key);
    if (!value.is_string())
        throw tq::json_fields::wrong_type(kName, key, "a string", value);
    return value.get<std::string>();
}
} // namespace

HypernetSpec parse_hypernet_spec(const nlohmann::json& hypernet)
{
    HypernetSpec spec;
    // Without this key the list stays empty. The sizes are only type-checked here; their values
    // are validated by Hypernetwork::SerializedStateCount.
    if (hypernet.contains("hidden_sizes"))
    {
        const nlohmann::json& sizes = hypernet.at("hidden_sizes");
        if (!sizes.is_array())
            throw tq::json_fields::wrong_type(kName, "hidden_sizes", "an array of integers", sizes);
        for (const nlohmann::json& size : sizes)
            spec.hidden_sizes.push_back(tq::json_fields::read_int(size, kName, "\"hidden_sizes\""));
    }
    spec.activation = activations::ActivationConfig::from_json(
        hypernet.contains("activation") ? hypernet.at("activation") : nlohmann::json("ReLU"));

    // This mode is also the default for each target that names none.
    const std::string mode = hypernet.contains("mode") ? readString(hypernet, "mode") : std::string("low_rank");
    if (mode == "low_rank")
    {
        spec.low_rank_mode = true;
        // Required even if every target brings its own rank. The value is not range-checked here
        // but where a target uses it.
        if (!hypernet.contains("rank"))
            throw std::runtime_error(
                "HyperWaveNet config: hypernet.rank is required when hypernet.mode is 'low_rank'.");
        spec.rank = readInt(hypernet, "rank");
    }
    else if (mode == "full")
    {
        spec.low_rank_mode = false;
        spec.rank = 0;
    }
    else
        throw std::runtime_error("HyperWaveNet config: hypernet.mode must be 'full' or 'low_rank'.");

    if (!hypernet.contains("delta_map"))
        throw std::runtime_error("HyperWaveNet config: hypernet.delta_map is required.");
    const nlohmann::json& deltaMap = hypernet.at("delta_map");
    if (!deltaMap.is_array())
        throw std::runtime_error("HyperWaveNet config: hypernet.delta_map must be an array.");
    if (deltaMap.empty())
        throw std::runtime_error("HyperWaveNet config: hypernet.delta_map must contain at least one target.");

    // Every message carries the element's index, such as delta_map[2], so a bad entry can be found
    // in a long list.
    for (std::size_t i = 0; i < deltaMap.size(); ++i)
    {
        const nlohmann::json& element = deltaMap.at(i);
        const std::string D = "HyperWaveNet config: hypernet.delta_map[" + std::to_string(i) + "]";
        if (!element.is_object())
            throw std::runtime_error(D + " must be an object.");
        if (!element.contains("name") || !element.contains("numel") || !element.contains("export_offset"))
            throw std::runtime_error(D + " must define name/numel/export_offset.");

        Hypernetwork::Target target;
        const std::string targetMode = element.contains("mode") ? readString(element, "mode") : mode;
        target.name = readString(element, "name");
        target.numel = readInt(element, "numel");
        target.export_offset = readInt(element, "export_offset");
        if (target.name.empty())
            throw std::runtime_error(D + " name must be non-empty.");
        // With numel positive and export_offset not negative, the later casts to unsigned types
        // when checking ranges keep their values.
        if (target.numel <= 0)
            throw std::runtime_error(D + " numel must be > 0.");
        if (target.export_offset < 0)
            throw std::runtime_error(D + " export_offset must be >= 0.");

        if (targetMode == "low_rank")
        {
            // Mixing works one way only: a low_rank hypernet may contain full targets, but a full
            // hypernet has no low-rank ones.
            if (!spec.low_rank_mode)
                throw std::runtime_error(D
                                         + " is low_rank but hypernet.mode is 'full'; low-rank targets require "
                                           "hypernet.mode 'low_rank'.");
            target.low_rank = true;
            target.rank = element.contains("rank") ? readInt(element, "rank") : spec.rank;
            if (!element.contains("out_features") || !element.contains("rest_features"))
                throw std::runtime_error(D + " low-rank targets must define out_features/rest_features.");
            if (target.rank <= 0)
                throw std::runtime_error(D + " low-rank targets require rank > 0.");
            target.out_features = readInt(element, "out_features");
            target.rest_features = readInt(element, "rest_features");
            if (target.out_features <= 0 || target.rest_features <= 0)
                throw std::runtime_error(D + " low-rank target dimensions must be positive.");
            // Widened before multiplying, since 70000 * 70000 would overflow int. The factors'
            // product has to cover the corrected block exactly: 4 by 6 needs numel 24.
            if (static_cast<std::int64_t>(target.out_features) * target.rest_features != target.numel)
                throw std::runtime_error(D + " numel must equal out_features * rest_features.");
            // The head emits both factors, one of out_features * rank and one of rank *
            // rest_features values. For a 4 by 6 block at rank 2 that is 2 * (4 + 6) = 20 outputs
            // instead of 24. The limit keeps the cast to int exact: 30000 by 30000 at rank 40000
            // would need 2,400,000,000 and is refused.
            const std::int64_t width = static_cast<std::int64_t>(target.rank)
                                       * (static_cast<std::int64_t>(target.out_features) + target.rest_features);
            if (width > INT32_MAX)
                throw std::runtime_error(D + " low-rank target is too large.");
            target.output_width = static_cast<int>(width);
        }
        else if (targetMode == "full")
        {
            target.low_rank = false;
            target.rank = target.out_features = target.rest_features = 0;
            // A full target takes one head output per corrected weight, so the factor dimensions
            // stay zero.
            target.output_width = target.numel;
        }
        else
            throw std::runtime_error(D + " mode must be 'full' or 'low_rank'.");
        spec.targets.push_back(std::move(target));
    }
    return spec;
}

namespace wavenet
{
namespace
{
// Both objects exist for the effect of their constructors, which run during static initialization.
const ConfigParserHelper registerHyperWaveNet(kName, create_hyperwavenet_config);
const ParametricArchitectureHelper markHyperWaveNet(kName);
} // namespace

std::unique_ptr<ModelConfig> create_hyperwavenet_config(const nlohmann::json& config, double sampleRate)
{
    // Done before the general WaveNet parser runs, so these refusals come first. An explicit null
    // counts as absent, and a config that is not an object passes through to that parser.
    if (config.is_object() && config.contains("condition_dsp") && !config.at("condition_dsp").is_null())
        throw std::runtime_error(
            "HyperWaveNet does not yet support condition_dsp because delta_map export_offset values are currently "
            "defined only against the top-level WaveNet weight blob. The constructor shape is kept compatible so "
            "nested support can be added later in the loader without redesigning the DSP.");
    if (config.is_object() && config.contains("layers") && config.at("layers").is_array())
        for (const nlohmann::json& layerArray : config.at("layers"))
            if (layerArray.is_object() && layerArray.contains("packing") && !layerArray.at("packing").is_null())
                throw std::runtime_error("HyperWaveNet does not support packed layer arrays");

    auto result = std::make_unique<HyperWaveNetConfig>();
    result->config = parse_config_json(config, sampleRate);
    result->params = parse_param_specs(config, kName);
    if (!config.contains("hypernet") || !config.at("hypernet").is_object())
        throw std::runtime_error("HyperWaveNet config missing 'hypernet' object.");
    result->spec = parse_hypernet_spec(config.at("hypernet"));
    return result;
}

std::unique_ptr<DSP> HyperWaveNetConfig::create(std::vector<float> weights, double sampleRate)
{
    if (config.condition_dsp)
        throw std::runtime_error("HyperWaveNet does not yet support condition_dsp. Future support should extend the "
                                 "loader to own and condition nested WaveNet weights explicitly before applying "
                                 "delta_map export_offset ranges.");
    // The state length follows from the description alone, so the base length is whatever remains.
    // With 1000 weights and a state of 300, the base has 700.
    const std::size_t stateCount = Hypernetwork::SerializedStateCount(spec, params);
    // Equality is refused too, as it would leave no base weights.
    if (weights.size() <= stateCount)
        throw std::runtime_error("HyperWaveNet: weight blob too short for base WaveNet plus hypernet state.");
    const std::size_t baseCount = weights.size() - stateCount;
    // The sum is formed in 64 bits so it cannot wrap. With 700 base weights, offset 690 and numel
    // 10 just fit; numel 11 does not.
    for (const auto& target : spec.targets)
        if (static_cast<std::uint64_t>(target.export_offset) + static_cast<std::uint64_t>(target.numel) > baseCount)
            throw std::runtime_error("HyperWaveNet: target '" + target.name
                                     + "' export range exceeds base weight length.");

    std::vector<float> base(weights.begin(), weights.begin() + static_cast<std::ptrdiff_t>(baseCount));
    // A view into weights, not a copy: weights must stay alive and unmodified until the
    // constructor below has read the state. Moving base does not disturb it, because base is a
    // separate copy.
    const span<const float> state(weights.data() + baseCount, stateCount);
    return std::make_unique<HyperWaveNet>(config.in_channels, config.layers, config.head_scale, config.with_head,
                                          config.head, std::move(config.condition_dsp), params, spec, std::move(base),
                                          state, sampleRate);
}
} // namespace wavenet
} // namespace nampar
