// Body of the WaveNet configuration records and their parser, compiled into `nam` and `nampar`
// (see model/dsp.decl.ipp). Include model/wavenet_config.h or
// model/parametric/wavenet_config.h, never this file; the wrappers include the model base,
// the activations and the loader of their namespace first.
//
// Only the standard namespace registers "WaveNet" and dispatches to the size-switchable and
// fixed-shape variants; the parametric WaveNets call parse_config_json directly.

#if !defined(TQ_MODEL_NS) || !defined(TQ_MODEL_PARAMETRIC)
#error "include model/wavenet_config.h or model/parametric/wavenet_config.h instead"
#endif

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace TQ_MODEL_NS
{
namespace wavenet
{
/** How a layer combines the two halves of its dilated-convolution output. */
enum class GatingMode : int
{
    NONE = 0,
    GATED = 1,
    BLENDED = 2,
};

/** One feature-wise modulation block of a layer. Absent: inactive, no shift, one group. */
struct _FiLMParams
{
    _FiLMParams() = default;
    _FiLMParams(bool activeIn, bool shiftIn, int groupsIn = 1) : active(activeIn), shift(shiftIn), groups(groupsIn) {}

    bool active = false;
    bool shift = false;
    int groups = 1;
};

/** The 1x1 layer on the residual path. Absent: active, one group. */
struct Layer1x1Params
{
    Layer1x1Params() = default;
    Layer1x1Params(bool activeIn, int groupsIn) : active(activeIn), groups(groupsIn) {}

    bool active = true;
    int groups = 1;
};

/** The 1x1 layer on the skip path. Absent: inactive, out_channels = the array's channels. */
struct Head1x1Params
{
    Head1x1Params() = default;
    Head1x1Params(bool activeIn, int outChannels, int groupsIn)
        : active(activeIn), out_channels(outChannels), groups(groupsIn)
    {
    }

    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

/** One layer array. The constructor throws std::invalid_argument when the per-layer vectors
    disagree in length or the head kernel size is below 1. */
struct LayerArrayParams
{
    LayerArrayParams(int input_size, int condition_size, int head_size, int head_dilation, int head_kernel_size,
                     int channels, int bottleneck, std::vector<int> kernel_sizes, std::vector<int> dilations,
                     std::vector<activations::ActivationConfig> activation_configs,
                     std::vector<GatingMode> gating_modes, bool head_bias, int groups_input, int groups_input_mixin,
                     Layer1x1Params layer1x1, Head1x1Params head1x1,
                     std::vector<activations::ActivationConfig> secondary_activation_configs, _FiLMParams conv_pre_film,
                     _FiLMParams conv_post_film, _FiLMParams input_mixin_pre_film, _FiLMParams input_mixin_post_film,
                     _FiLMParams activation_pre_film, _FiLMParams activation_post_film, _FiLMParams layer1x1_post_film,
                     _FiLMParams head1x1_post_film);

    int input_size;
    int condition_size;
    int head_size;
    int head_dilation;
    int head_kernel_size;
    int channels;
    int bottleneck;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    std::vector<activations::ActivationConfig> secondary_activation_configs;
    _FiLMParams conv_pre_film;
    _FiLMParams conv_post_film;
    _FiLMParams input_mixin_pre_film;
    _FiLMParams input_mixin_post_film;
    _FiLMParams activation_pre_film;
    _FiLMParams activation_post_film;
    _FiLMParams layer1x1_post_film;
    _FiLMParams head1x1_post_film;

    /** The number of layers. */
    int num_layers() const { return static_cast<int>(dilations.size()); }
};

/** One layer, cut out of its array. */
struct LayerParams
{
    LayerParams(int condition_size, int channels, int bottleneck, int kernel_size, int dilation,
                activations::ActivationConfig activation_config, GatingMode gating_mode, int groups_input,
                int groups_input_mixin, Layer1x1Params layer1x1, Head1x1Params head1x1,
                activations::ActivationConfig secondary_activation_config, _FiLMParams conv_pre_film,
                _FiLMParams conv_post_film, _FiLMParams input_mixin_pre_film, _FiLMParams input_mixin_post_film,
                _FiLMParams activation_pre_film, _FiLMParams activation_post_film, _FiLMParams layer1x1_post_film,
                _FiLMParams head1x1_post_film);
    /** Layer i of the array (i in range). */
    static LayerParams from_array(const LayerArrayParams& array, std::size_t i);

    int condition_size;
    int channels;
    int bottleneck;
    int kernel_size;
    int dilation;
    activations::ActivationConfig activation_config;
    GatingMode gating_mode;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    activations::ActivationConfig secondary_activation_config;
    _FiLMParams conv_pre_film;
    _FiLMParams conv_post_film;
    _FiLMParams input_mixin_pre_film;
    _FiLMParams input_mixin_post_film;
    _FiLMParams activation_pre_film;
    _FiLMParams activation_post_film;
    _FiLMParams layer1x1_post_film;
    _FiLMParams head1x1_post_film;
};

/** The optional head after the last layer array. */
struct HeadParams
{
    HeadParams() = default;
    HeadParams(int inChannels, int channelsIn, int outChannels, std::vector<int> kernelSizes,
               activations::ActivationConfig activationIn)
        : in_channels(inChannels), channels(channelsIn), out_channels(outChannels),
          kernel_sizes(std::move(kernelSizes)), activation(activationIn)
    {
    }

    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    activations::ActivationConfig activation;
};

/** A parsed WaveNet "config". Move-only: it owns the condition model until create. */
class WaveNetConfig : public ModelConfig
{
public:
    WaveNetConfig() = default;
    WaveNetConfig(WaveNetConfig&&) = default;
    WaveNetConfig& operator=(WaveNetConfig&&) = default;
    WaveNetConfig(const WaveNetConfig&) = delete;
    WaveNetConfig& operator=(const WaveNetConfig&) = delete;
    ~WaveNetConfig() override = default;

    /** Builds the WaveNet; moves the condition model into it. Loader thread. */
    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;

    int in_channels = 1;
    std::vector<LayerArrayParams> layers;
    float head_scale = 1.0f;
    bool with_head = false;
    std::optional<HeadParams> head;
    std::unique_ptr<DSP> condition_dsp;
};

/** Reads a WaveNet "config" object. sampleRate is the file's expected rate, used only to check
    the condition model. Throws std::runtime_error (the parser's own faults),
    std::invalid_argument (inconsistent layer arrays) or the JSON library's exceptions. */
WaveNetConfig parse_config_json(const nlohmann::json& config, double sampleRate);

#if !TQ_MODEL_PARAMETRIC
/** The parser registered under "WaveNet": a size-switchable config first, then the fixed fast
    shape, else the general WaveNet. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);
#endif
} // namespace wavenet
} // namespace TQ_MODEL_NS
