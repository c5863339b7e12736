// Definitions of the WaveNet configuration parser; see model/dsp.decl.ipp for how the two
// namespaces are made.
#include "model/json_fields.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace TQ_MODEL_NS
{
namespace wavenet
{
namespace
{
using json = nlohmann::json;

const json& null_json()
{
    // Never destroyed: a build may still read it while static objects end at quit.
    static const auto& value = *new json;
    return value;
}

// A missing key of a layer-array object reads as null, so that the JSON library reports the
// type it wanted ("type must be number, but is null").
const json& member_or_null(const json& object, const char* key)
{
    if (object.is_object() && object.contains(key))
        return object.at(key);
    return null_json();
}

using tq::json_fields::str;

int read_int(const json& value)
{
    return tq::json_fields::read_int(value, "WaveNet");
}

float read_float(const json& value)
{
    if (value.is_number())
    {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX))
            throw std::runtime_error("WaveNet config: number " + value.dump() + " is out of float range");
        return static_cast<float>(d);
    }
    return value.get<float>();
}

std::vector<int> read_int_array(const json& value)
{
    if (!value.is_array())
        return value.get<std::vector<int>>(); // the library's "type must be array" error
    std::vector<int> result;
    result.reserve(value.size());
    for (const json& element : value)
        result.push_back(read_int(element));
    return result;
}

int int_or(const json& object, const char* key, int fallback)
{
    return object.is_object() && object.contains(key) ? read_int(object.at(key)) : fallback;
}

GatingMode gating_mode_from_string(const std::string& name)
{
    if (name == "none")
        return GatingMode::NONE;
    if (name == "gated")
        return GatingMode::GATED;
    if (name == "blended")
        return GatingMode::BLENDED;
    throw std::runtime_error("Invalid gating_mode: " + name);
}

_FiLMParams read_film(const json& layerArray, const char* key)
{
    if (!layerArray.is_object() || !layerArray.contains(key))
        return {};
    const json& value = layerArray.at(key);
    if (value.is_boolean() && !value.get<bool>())
        return {};
    if (!value.is_object())
    {
        // true, null and every other non-object: let the library name the fault.
        (void) value.at("active");
        throw std::runtime_error(std::string(key) + " must be false or an object");
    }
    const bool active = value.contains("active") ? value.at("active").get<bool>() : true;
    const bool shift = value.contains("shift") ? value.at("shift").get<bool>() : true;
    const int groups = value.contains("groups") ? read_int(value.at("groups")) : 1;
    return _FiLMParams(active, shift, groups);
}

struct Gating
{
    std::vector<GatingMode> modes;
    std::vector<activations::ActivationConfig> secondary;
};

Gating read_gating(const json& layerArray, std::size_t layers, const std::string& prefix)
{
    Gating gating;
    const auto sigmoid = activations::ActivationConfig::simple(activations::ActivationType::Sigmoid);
    const bool hasMode = layerArray.is_object() && layerArray.contains("gating_mode");
    const bool hasSecondary = layerArray.is_object() && layerArray.contains("secondary_activation");
    if (!hasMode)
    {
        bool gated = false;
        if (layerArray.is_object() && layerArray.contains("gated"))
            gated = layerArray.at("gated").get<bool>();
        gating.modes.assign(layers, gated ? GatingMode::GATED : GatingMode::NONE);
        gating.secondary.assign(layers, gated ? sigmoid : activations::ActivationConfig {});
        return gating;
    }

    const json& modes = layerArray.at("gating_mode");
    if (modes.is_array())
    {
        const json& secondary = hasSecondary ? layerArray.at("secondary_activation") : null_json();
        for (std::size_t j = 0; j < modes.size(); ++j)
        {
            const GatingMode mode = gating_mode_from_string(modes.at(j).get<std::string>());
            gating.modes.push_back(mode);
            if (mode == GatingMode::NONE)
                gating.secondary.emplace_back();
            else if (!hasSecondary)
                gating.secondary.push_back(sigmoid);
            else if (secondary.is_array())
            {
                if (secondary.size() < j + 1)
                    throw std::runtime_error(prefix + ": secondary_activation array size must be at least "
                                             + str(static_cast<std::int64_t>(j + 1)));
                gating.secondary.push_back(activations::ActivationConfig::from_json(secondary.at(j)));
            }
            else
                gating.secondary.push_back(activations::ActivationConfig::from_json(secondary));
        }
        if (modes.size() != layers)
            throw std::runtime_error(prefix + ": gating_mode array size ("
                                     + str(static_cast<std::int64_t>(modes.size())) + ") must match dilations size ("
                                     + str(static_cast<std::int64_t>(layers)) + ")");
        if (hasSecondary && layerArray.at("secondary_activation").is_array()
            && layerArray.at("secondary_activation").size() != layers)
            throw std::runtime_error(prefix + ": secondary_activation array size ("
                                     + str(static_cast<std::int64_t>(layerArray.at("secondary_activation").size()))
                                     + ") must match dilations size (" + str(static_cast<std::int64_t>(layers)) + ")");
        return gating;
    }

    const GatingMode mode = gating_mode_from_string(modes.get<std::string>());
    activations::ActivationConfig secondary;
    if (mode != GatingMode::NONE)
        secondary =
            hasSecondary ? activations::ActivationConfig::from_json(layerArray.at("secondary_activation")) : sigmoid;
    gating.modes.assign(layers, mode);
    gating.secondary.assign(layers, secondary);
    return gating;
}

LayerArrayParams read_layer_array(const json& la, std::size_t index)
{
    const std::string prefix = "Layer array " + str(static_cast<std::int64_t>(index));

    const int groupsInput = int_or(la, "groups_input", 1);
    const int groupsInputMixin = int_or(la, "groups_input_mixin", 1);
    const int channels = read_int(member_or_null(la, "channels"));
    const int bottleneck = int_or(la, "bottleneck", channels);

    Layer1x1Params layer1x1;
    if (la.is_object() && la.contains("layer1x1"))
    {
        const json& value = la.at("layer1x1");
        layer1x1 = Layer1x1Params(value.at("active").get<bool>(), read_int(value.at("groups")));
    }

    const int inputSize = read_int(member_or_null(la, "input_size"));
    const int conditionSize = read_int(member_or_null(la, "condition_size"));

    int headSize = 0;
    bool headBias = false;
    int headKernelSize = 1;
    int headDilation = 1;
    const json& head = member_or_null(la, "head");
    if (head.is_null())
    {
        if (!la.is_object() || !la.contains("head_size"))
            throw std::runtime_error(prefix
                                     + ": expected 'head' object with out_channels, kernel_size, and bias, or legacy "
                                       "'head_size' and 'head_bias'");
        headSize = read_int(la.at("head_size"));
        headBias = la.at("head_bias").get<bool>();
    }
    else
    {
        if (!head.is_object())
            throw std::runtime_error(prefix + ": 'head' must be a JSON object");
        headSize = read_int(head.at("out_channels"));
        headDilation = head.contains("head_dilation") ? read_int(head.at("head_dilation")) : 1;
        headKernelSize = read_int(head.at("kernel_size"));
        headBias = head.at("bias").get<bool>();
        if (headKernelSize < 1)
            throw std::runtime_error(prefix + ": head.kernel_size must be >= 1");
    }

    const json& dilationsJson = member_or_null(la, "dilations");
    if (!dilationsJson.is_array())
    {
        (void) dilationsJson.get<std::vector<int>>(); // the library's type error
        throw std::runtime_error(prefix + ": dilations must be an array");
    }
    const std::size_t layers = dilationsJson.size();
    const auto layersText = str(static_cast<std::int64_t>(layers));

    const bool hasKernelSize = la.is_object() && la.contains("kernel_size");
    const bool hasKernelSizes = la.is_object() && la.contains("kernel_sizes");
    if (hasKernelSize && hasKernelSizes)
        throw std::runtime_error(prefix + ": only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (!hasKernelSize && !hasKernelSizes)
        throw std::runtime_error(prefix + ": either kernel_size (int) or kernel_sizes (array) must be provided");
    std::vector<int> kernelSizes;
    if (hasKernelSize)
        kernelSizes.assign(layers, read_int(la.at("kernel_size")));
    else
    {
        const json& value = la.at("kernel_sizes");
        if (!value.is_array())
            throw std::runtime_error(prefix + ": kernel_sizes must be an array");
        kernelSizes = read_int_array(value);
        if (kernelSizes.size() != layers)
            throw std::runtime_error(prefix + ": kernel_sizes array size ("
                                     + str(static_cast<std::int64_t>(kernelSizes.size()))
                                     + ") must match dilations size (" + layersText + ")");
    }

    std::vector<activations::ActivationConfig> activationConfigs;
    const json& activation = member_or_null(la, "activation");
    if (activation.is_array())
    {
        for (const json& element : activation)
            activationConfigs.push_back(activations::ActivationConfig::from_json(element));
        if (activationConfigs.size() != layers)
            throw std::runtime_error(prefix + ": activation array size ("
                                     + str(static_cast<std::int64_t>(activationConfigs.size()))
                                     + ") must match dilations size (" + layersText + ")");
    }
    else
        activationConfigs.assign(layers, activations::ActivationConfig::from_json(activation));

    Gating gating = read_gating(la, layers, prefix);

    Head1x1Params head1x1(false, channels, 1);
    if (la.is_object() && la.contains("head1x1"))
    {
        const json& value = la.at("head1x1");
        head1x1 = Head1x1Params(value.at("active").get<bool>(), read_int(value.at("out_channels")),
                                read_int(value.at("groups")));
    }

    const _FiLMParams convPre = read_film(la, "conv_pre_film");
    const _FiLMParams convPost = read_film(la, "conv_post_film");
    const _FiLMParams mixinPre = read_film(la, "input_mixin_pre_film");
    const _FiLMParams mixinPost = read_film(la, "input_mixin_post_film");
    const _FiLMParams activationPre = read_film(la, "activation_pre_film");
    const _FiLMParams activationPost = read_film(la, "activation_post_film");
    const _FiLMParams layer1x1Post = read_film(la, "layer1x1_post_film");
    const _FiLMParams head1x1Post = read_film(la, "head1x1_post_film");
    if (layer1x1Post.active && !layer1x1.active)
        throw std::runtime_error(prefix + ": layer1x1_post_film cannot be active when layer1x1.active is false");

    return LayerArrayParams(inputSize, conditionSize, headSize, headDilation, headKernelSize, channels, bottleneck,
                            std::move(kernelSizes), read_int_array(dilationsJson), std::move(activationConfigs),
                            std::move(gating.modes), headBias, groupsInput, groupsInputMixin, layer1x1, head1x1,
                            std::move(gating.secondary), convPre, convPost, mixinPre, mixinPost, activationPre,
                            activationPost, layer1x1Post, head1x1Post);
}

std::string rate_text(double rate)
{
    std::ostringstream out;
    out << rate;
    return out.str();
}
} // namespace

LayerArrayParams::LayerArrayParams(int inputSize, int conditionSize, int headSize, int headDilation, int headKernelSize,
                                   int channelsIn, int bottleneckIn, std::vector<int> kernelSizes,
                                   std::vector<int> dilationsIn,
                                   std::vector<activations::ActivationConfig> activationConfigs,
                                   std::vector<GatingMode> gatingModes, bool headBias, int groupsInput,
                                   int groupsInputMixin, Layer1x1Params layer1x1In, Head1x1Params head1x1In,
                                   std::vector<activations::ActivationConfig> secondaryActivationConfigs,
                                   _FiLMParams convPreFilm, _FiLMParams convPostFilm, _FiLMParams inputMixinPreFilm,
                                   _FiLMParams inputMixinPostFilm, _FiLMParams activationPreFilm,
                                   _FiLMParams activationPostFilm, _FiLMParams layer1x1PostFilm,
                                   _FiLMParams head1x1PostFilm)
    : input_size(inputSize), condition_size(conditionSize), head_size(headSize), head_dilation(headDilation),
      head_kernel_size(headKernelSize), channels(channelsIn), bottleneck(bottleneckIn),
      kernel_sizes(std::move(kernelSizes)), dilations(std::move(dilationsIn)),
      activation_configs(std::move(activationConfigs)), gating_modes(std::move(gatingModes)), head_bias(headBias),
      groups_input(groupsInput), groups_input_mixin(groupsInputMixin), layer1x1(layer1x1In), head1x1(head1x1In),
      secondary_activation_configs(std::move(secondaryActivationConfigs)), conv_pre_film(convPreFilm),
      conv_post_film(convPostFilm), input_mixin_pre_film(inputMixinPreFilm), input_mixin_post_film(inputMixinPostFilm),
      activation_pre_film(activationPreFilm), activation_post_film(activationPostFilm),
      layer1x1_post_film(layer1x1PostFilm), head1x1_post_film(head1x1PostFilm)
{
    const auto count = [](std::size_t n) { return str(static_cast<std::int64_t>(n)); };
    const std::string d = count(dilations.size());
    if (head_kernel_size <= 0)
        throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
    if (kernel_sizes.empty())
        throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
    if (kernel_sizes.size() != dilations.size())
        throw std::invalid_argument("LayerArrayParams: dilations size (" + d + ") must match kernel_sizes size ("
                                    + count(kernel_sizes.size()) + ")");
    if (activation_configs.size() != dilations.size())
        throw std::invalid_argument("LayerArrayParams: dilations size (" + d + ") must match activation_configs size ("
                                    + count(activation_configs.size()) + ")");
    if (gating_modes.size() != dilations.size())
        throw std::invalid_argument("LayerArrayParams: dilations size (" + d + ") must match gating_modes size ("
                                    + count(gating_modes.size()) + ")");
    if (secondary_activation_configs.size() != dilations.size())
        throw std::invalid_argument("LayerArrayParams: dilations size (" + d
                                    + ") must match secondary_activation_configs size ("
                                    + count(secondary_activation_configs.size()) + ")");
}

LayerParams::LayerParams(int conditionSize, int channelsIn, int bottleneckIn, int kernelSize, int dilationIn,
                         activations::ActivationConfig activationConfig, GatingMode gatingMode, int groupsInput,
                         int groupsInputMixin, Layer1x1Params layer1x1In, Head1x1Params head1x1In,
                         activations::ActivationConfig secondaryActivationConfig, _FiLMParams convPreFilm,
                         _FiLMParams convPostFilm, _FiLMParams inputMixinPreFilm, _FiLMParams inputMixinPostFilm,
                         _FiLMParams activationPreFilm, _FiLMParams activationPostFilm, _FiLMParams layer1x1PostFilm,
                         _FiLMParams head1x1PostFilm)
    : condition_size(conditionSize), channels(channelsIn), bottleneck(bottleneckIn), kernel_size(kernelSize),
      dilation(dilationIn), activation_config(std::move(activationConfig)), gating_mode(gatingMode),
      groups_input(groupsInput), groups_input_mixin(groupsInputMixin), layer1x1(layer1x1In), head1x1(head1x1In),
      secondary_activation_config(std::move(secondaryActivationConfig)), conv_pre_film(convPreFilm),
      conv_post_film(convPostFilm), input_mixin_pre_film(inputMixinPreFilm), input_mixin_post_film(inputMixinPostFilm),
      activation_pre_film(activationPreFilm), activation_post_film(activationPostFilm),
      layer1x1_post_film(layer1x1PostFilm), head1x1_post_film(head1x1PostFilm)
{
}

LayerParams LayerParams::from_array(const LayerArrayParams& a, std::size_t i)
{
    return LayerParams(a.condition_size, a.channels, a.bottleneck, a.kernel_sizes[i], a.dilations[i],
                       a.activation_configs[i], a.gating_modes[i], a.groups_input, a.groups_input_mixin, a.layer1x1,
                       a.head1x1, a.secondary_activation_configs[i], a.conv_pre_film, a.conv_post_film,
                       a.input_mixin_pre_film, a.input_mixin_post_film, a.activation_pre_film, a.activation_post_film,
                       a.layer1x1_post_film, a.head1x1_post_film);
}

WaveNetConfig parse_config_json(const json& config, double sampleRate)
{
    WaveNetConfig result;

    if (config.is_object() && config.contains("condition_dsp") && !config.at("condition_dsp").is_null())
    {
        result.condition_dsp = get_dsp(config.at("condition_dsp"));
        const double conditionRate = result.condition_dsp->GetExpectedSampleRate();
        if (!(conditionRate == sampleRate))
            throw std::runtime_error("Condition DSP expected sample rate (" + rate_text(conditionRate)
                                     + ") doesn't match WaveNet expected sample rate (" + rate_text(sampleRate)
                                     + "!\n");
    }

    if (!config.is_object() || !config.contains("layers"))
        throw std::runtime_error("WaveNet config is missing \"layers\"");
    const json& layers = config.at("layers");
    if (!layers.is_array())
        throw std::runtime_error(std::string("WaveNet config: \"layers\" must be an array, but is ")
                                 + layers.type_name());
    for (std::size_t i = 0; i < layers.size(); ++i)
        result.layers.push_back(read_layer_array(layers.at(i), i));

    result.with_head = config.contains("head") && !config.at("head").is_null();
    if (!config.contains("head_scale"))
        throw std::runtime_error("WaveNet config is missing \"head_scale\"");
    result.head_scale = read_float(config.at("head_scale"));
    result.in_channels = int_or(config, "in_channels", 1);

    if (result.layers.empty())
        throw std::runtime_error("WaveNet config requires at least one layer array");

    if (result.with_head)
    {
        const json& head = config.at("head");
        const int lastHeadSize = result.layers.back().head_size;
        if (head.is_object() && head.contains("in_channels") && !head.at("in_channels").is_null())
        {
            const int given = read_int(head.at("in_channels"));
            if (given != lastHeadSize)
                throw std::runtime_error("WaveNet config: head.in_channels (" + str(given)
                                         + ") must equal last layer's head_size (" + str(lastHeadSize) + ")");
        }
        HeadParams params;
        params.in_channels = lastHeadSize;
        params.channels = read_int(head.at("channels"));
        params.out_channels = read_int(head.at("out_channels"));
        params.kernel_sizes = read_int_array(head.at("kernel_sizes"));
        params.activation = activations::ActivationConfig::from_json(head.at("activation"));
        if (params.kernel_sizes.empty())
            throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
        result.head = std::move(params);
    }
    return result;
}

#if !TQ_MODEL_PARAMETRIC
std::unique_ptr<ModelConfig> create_config(const json& config, double sampleRate)
{
    if (config.is_object() && config.contains("layers") && config.at("layers").is_array())
    {
        for (const json& layerArray : config.at("layers"))
        {
            if (!layerArray.is_object() || !layerArray.contains("slimmable") || !layerArray.at("slimmable").is_object())
                continue;
            const std::string method = layerArray.at("slimmable").value("method", std::string());
            if (method.empty())
                continue;
            if (method == "slice_channels_uniform")
                return slimmable_wavenet::create_config(config, sampleRate);
            throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
        }
    }
    if (a2_fast::is_a2_shape(config, nullptr))
        return a2_fast::create_a2_fast_config(config, sampleRate);
    return std::make_unique<WaveNetConfig>(parse_config_json(config, sampleRate));
}

namespace
{
const ConfigParserHelper registerWaveNet("WaveNet", create_config);
} // namespace
#endif
} // namespace wavenet
} // namespace TQ_MODEL_NS
