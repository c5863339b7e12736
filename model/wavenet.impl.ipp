// Definitions of the WaveNet runtime; see model/dsp.decl.ipp for how the two namespaces are made.
#include "model/budget.h"
#include "model/in_pieces.h"
#include "model/json_fields.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <utility>

namespace TQ_MODEL_NS
{
namespace wavenet
{
namespace
{
// Widest row count a file may ask for anywhere in the network. Far beyond any trained model,
// and it keeps doubled widths (gating, FiLM shift) and their products inside int and int64.
constexpr int kMaxWidth = 1 << 24;
// Longest dilation a file may ask for (about 1.4 s at 48 kHz); it bounds the convolution
// histories, which are sized by dilation × (kernel size − 1) and not by the weight count.
constexpr int kMaxDilation = 1 << 16;

using tq::json_fields::str;

using tq::layout::sat_add;

int gating_factor(GatingMode mode)
{
    return mode == GatingMode::NONE ? 1 : 2;
}

void check_film_groups(const _FiLMParams& film, int condition, int rows)
{
    if (film.active)
        check_group_divisibility(condition, film.shift ? 2 * rows : rows, film.groups);
}

std::shared_ptr<activations::Activation> activation_for(const activations::ActivationConfig& config)
{
    auto activation = activations::Activation::get_activation(config);
    if (!activation)
        throw std::runtime_error("WaveNet: unsupported activation type " + str(static_cast<int>(config.type)));
    return activation;
}

// The checks of a layer's construction, in its order, without building anything.
void check_layer(const LayerParams& p)
{
    const int g = gating_factor(p.gating_mode);
    const int B = p.bottleneck;
    const int C = p.channels;
    check_group_divisibility(C, g * B, p.groups_input);
    check_group_divisibility(p.condition_size, g * B, p.groups_input_mixin);
    if (p.layer1x1.active)
        check_group_divisibility(B, C, p.layer1x1.groups);
    else
    {
        if (B != C)
            throw std::invalid_argument("When layer1x1.active is false, bottleneck (" + str(B)
                                        + ") must equal channels (" + str(C) + ")");
        if (p.layer1x1_post_film.active)
            throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
    }
    if (p.head1x1.active)
        check_group_divisibility(B, p.head1x1.out_channels, p.head1x1.groups);
    else if (p.head1x1_post_film.active)
        throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");
    if (p.gating_mode == GatingMode::GATED && B <= 0)
        throw std::invalid_argument("GatingActivation: number of input channels must be positive");
    activation_for(p.activation_config);
    if (p.gating_mode != GatingMode::NONE)
        activation_for(p.secondary_activation_config);
    check_film_groups(p.conv_pre_film, p.condition_size, C);
    check_film_groups(p.conv_post_film, p.condition_size, g * B);
    check_film_groups(p.input_mixin_pre_film, p.condition_size, p.condition_size);
    check_film_groups(p.input_mixin_post_film, p.condition_size, g * B);
    check_film_groups(p.activation_pre_film, p.condition_size, g * B);
    check_film_groups(p.activation_post_film, p.condition_size, B);
    if (p.layer1x1.active)
        check_film_groups(p.layer1x1_post_film, p.condition_size, C);
    if (p.head1x1.active)
        check_film_groups(p.head1x1_post_film, p.condition_size, p.head1x1.out_channels);
}

void check_head(const HeadParams& p)
{
    if (p.kernel_sizes.empty())
        throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
    for (const int kernel : p.kernel_sizes)
    {
        if (kernel < 1)
            throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
        if (!activations::Activation::get_activation(p.activation))
            throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
    }
    const auto widthOk = [](int w) { return w >= 1 && w <= kMaxWidth; };
    if (!widthOk(p.in_channels) || !widthOk(p.out_channels) || (p.kernel_sizes.size() > 1 && !widthOk(p.channels)))
        throw std::runtime_error("WaveNet Head: in_channels (" + str(p.in_channels) + "), channels (" + str(p.channels)
                                 + ") and out_channels (" + str(p.out_channels) + ") must be between 1 and "
                                 + str(kMaxWidth));
}

int head_input_width(const LayerArrayParams& p)
{
    return tq::layout::head_input_width(p);
}

// Sizes that the data flow needs but the records do not guarantee; checked before anything
// is allocated from them. condition_rows is what every layer will receive.
void check_array_shape(const LayerArrayParams& p, std::size_t index, int expected_input, int condition_rows)
{
    const std::string prefix = "WaveNet layer array " + str(static_cast<std::int64_t>(index)) + ": ";
    const auto width = [&prefix](const char* name, int value) {
        if (value < 1 || value > kMaxWidth)
            throw std::runtime_error(prefix + name + " (" + str(value) + ") must be between 1 and " + str(kMaxWidth));
    };
    width("input_size", p.input_size);
    width("condition_size", p.condition_size);
    width("head_size", p.head_size);
    width("channels", p.channels);
    width("bottleneck", p.bottleneck);
    if (p.head1x1.active)
        width("head1x1.out_channels", p.head1x1.out_channels);
    const auto dilation = [&prefix](const char* name, int value) {
        if (value < 1 || value > kMaxDilation)
            throw std::runtime_error(prefix + name + " (" + str(value) + ") must be between 1 and "
                                     + str(kMaxDilation));
    };
    dilation("head_dilation", p.head_dilation);
    for (const int d : p.dilations)
        dilation("dilation", d);
    for (const int k : p.kernel_sizes)
        if (k < 1)
            throw std::runtime_error(prefix + "kernel size (" + str(k) + ") must be >= 1");
    if (p.input_size != expected_input)
        throw std::runtime_error(prefix + "input_size (" + str(p.input_size) + ") must equal the rows of its input ("
                                 + str(expected_input) + ")");
    if (p.condition_size != condition_rows)
        throw std::runtime_error(prefix + "condition_size (" + str(p.condition_size)
                                 + ") must equal the rows of the condition (" + str(condition_rows) + ")");
}
} // namespace

namespace detail
{
// ---------------------------------------------------------------------------------------------
// Layer

Layer::Layer(const LayerParams& p)
    : gating_mode(p.gating_mode), bottleneck(p.bottleneck),
      direct_head(p.gating_mode == GatingMode::NONE && !p.head1x1.active)
{
    check_layer(p);
    activation = activation_for(p.activation_config);
    if (p.gating_mode == GatingMode::GATED)
        gating_activation = std::make_unique<gating_activations::GatingActivation>(
            activation, activation_for(p.secondary_activation_config), p.bottleneck);
    else if (p.gating_mode == GatingMode::BLENDED)
        blending_activation = std::make_unique<gating_activations::BlendingActivation>(
            activation, activation_for(p.secondary_activation_config), p.bottleneck);

    // Every part is sized from the layout description and remembered in its reading order.
    using tq::layout::Role;
    tq::layout::visit_layer(tq::layout::layer_shape(p, p.kernel_size, p.gating_mode), [&](const tq::layout::Tensor& t) {
        const tq::layout::Conv& s = t.shape;
        switch (t.role)
        {
            case Role::conv: conv.set_size_(s.in, s.out, s.kernel, s.bias, p.dilation, s.groups); break;
            case Role::input_mixin: input_mixin = Conv1x1(s.in, s.out, s.bias, s.groups); break;
            case Role::layer1x1: layer1x1 = std::make_unique<Conv1x1>(s.in, s.out, s.bias, s.groups); break;
            case Role::head1x1: head1x1 = std::make_unique<Conv1x1>(s.in, s.out, s.bias, s.groups); break;
            default: film_slot(t.role) = std::make_unique<FiLM>(s.in, t.modulated, t.shift, s.groups); break;
        }
        weight_order.push_back(t.role);
    });

    // Chosen once, here: the shapes the kernels cover, everything else stays general.
    if (p.condition_size == 1 && p.bottleneck == p.channels && p.groups_input == 1 && p.groups_input_mixin == 1
        && (!p.layer1x1.active || p.layer1x1.groups == 1))
        kernel = tq::wavenet_kernels::make_layer_kernel(tq::wavenet_kernels::LayerShape {
            p.channels, p.gating_mode != GatingMode::NONE, p.kernel_size, p.layer1x1.active });
}

std::unique_ptr<FiLM>& Layer::film_slot(tq::layout::Role role)
{
    using tq::layout::Role;
    switch (role)
    {
        case Role::conv_pre_film: return conv_pre_film;
        case Role::conv_post_film: return conv_post_film;
        case Role::input_mixin_pre_film: return input_mixin_pre_film;
        case Role::input_mixin_post_film: return input_mixin_post_film;
        case Role::activation_pre_film: return activation_pre_film;
        case Role::activation_post_film: return activation_post_film;
        case Role::layer1x1_post_film: return layer1x1_post_film;
        default: return head1x1_post_film;
    }
}

std::int64_t Layer::weight_count(const LayerParams& p)
{
    return tq::layout::layer_count(tq::layout::layer_shape(p, p.kernel_size, p.gating_mode));
}

void Layer::SetMaxBufferSize(int maxBufferSize)
{
    conv.SetMaxBufferSize(maxBufferSize);
    input_mixin.SetMaxBufferSize(maxBufferSize);
    if (layer1x1)
        layer1x1->SetMaxBufferSize(maxBufferSize);
    if (head1x1)
        head1x1->SetMaxBufferSize(maxBufferSize);
    for (FiLM* film :
         { conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(), input_mixin_post_film.get(),
           activation_pre_film.get(), activation_post_film.get(), layer1x1_post_film.get(), head1x1_post_film.get() })
        if (film != nullptr)
            film->SetMaxBufferSize(maxBufferSize);
    const int g = gating_factor(gating_mode);
    z.setZero(g * bottleneck, maxBufferSize);
    output_next_layer.setZero(conv.get_in_channels(), maxBufferSize);
    output_head.setZero(head1x1 ? head1x1->get_out_channels() : bottleneck, maxBufferSize);
}

void Layer::set_weights_(std::vector<float>::const_iterator& weights)
{
    using tq::layout::Role;
    for (const Role role : weight_order)
    {
        switch (role)
        {
            case Role::conv: conv.set_weights_(weights); break;
            case Role::input_mixin: input_mixin.set_weights_(weights); break;
            case Role::layer1x1: layer1x1->set_weights_(weights); break;
            case Role::head1x1: head1x1->set_weights_(weights); break;
            default: film_slot(role)->set_weights_(weights); break;
        }
    }
    if (kernel)
        kernel->load(tq::wavenet_kernels::LayerWeights {
            &conv.GetTapWeights(), &conv.GetBias(), &input_mixin.GetWeight(),
            layer1x1 ? &layer1x1->GetWeight() : nullptr, layer1x1 ? &layer1x1->GetBias() : nullptr });
}

void Layer::activate_(int N)
{
    if (gating_mode == GatingMode::NONE)
        activation->apply(z.leftCols(N));
    else if (gating_activation)
        gating_activation->apply(z.leftCols(N), z.topLeftCorner(bottleneck, N));
    else
        blending_activation->apply(z.leftCols(N), z.topLeftCorner(bottleneck, N));
}

void Layer::process_specialised_(const ConstMatrixRef& input, const ConstMatrixRef& condition, int N)
{
    // The steps of the general path below, with the kernel's products in place of the
    // convolution, the condition mix-in and the 1x1 with its residual sum wherever no FiLM
    // block has to see their results apart.
    const float* taps[tq::wavenet_kernels::kMaxTaps] = {};
    if (conv_pre_film)
    {
        conv_pre_film->Process(input, condition, N);
        conv.WriteHistory(conv_pre_film->GetOutput(), N, taps);
    }
    else
        conv.WriteHistory(input, N, taps);
    const bool mixinApart = conv_post_film || input_mixin_pre_film || input_mixin_post_film;
    kernel->convolve(taps, mixinApart ? nullptr : condition.data(), condition.outerStride(), z.data(), N);
    conv.AdvanceHistory(N);
    if (mixinApart)
    {
        if (conv_post_film)
            conv_post_film->Process_(z, condition, N);
        if (input_mixin_pre_film)
        {
            input_mixin_pre_film->Process(condition, condition, N);
            input_mixin.process_(input_mixin_pre_film->GetOutput(), N);
        }
        else
            input_mixin.process_(condition, N);
        if (input_mixin_post_film)
            input_mixin_post_film->Process_(input_mixin.GetOutput(), condition, N);
        z.leftCols(N) += input_mixin.GetOutput().leftCols(N);
    }
    if (activation_pre_film)
        activation_pre_film->Process_(z, condition, N);
    activate_(N);
    auto activated = z.topRows(bottleneck);
    if (activation_post_film)
        activation_post_film->Process_(activated, condition, N);

    if (head1x1)
    {
        head1x1->process_(activated, N);
        if (head1x1_post_film)
            head1x1_post_film->Process_(head1x1->GetOutput(), condition, N);
        output_head.leftCols(N) = head1x1->GetOutput().leftCols(N);
    }
    else if (!direct_head)
        output_head.leftCols(N) = z.topLeftCorner(bottleneck, N);

    if (layer1x1_post_film)
    {
        layer1x1->process_(activated, N);
        layer1x1_post_film->Process_(layer1x1->GetOutput(), condition, N);
        output_next_layer.leftCols(N).noalias() = input.leftCols(N) + layer1x1->GetOutput().leftCols(N);
    }
    else
        kernel->residual(z.data(), z.rows(), input.data(), input.outerStride(), output_next_layer.data(), N);
}

void Layer::Process(const ConstMatrixRef& input, const ConstMatrixRef& condition, int num_frames)
{
    const int N = num_frames;
    if (kernel)
    {
        process_specialised_(input, condition, N);
        return;
    }
    if (conv_pre_film)
    {
        conv_pre_film->Process(input, condition, N);
        conv.Process(conv_pre_film->GetOutput(), N);
    }
    else
        conv.Process(input, N);
    if (conv_post_film)
        conv_post_film->Process_(conv.GetOutput(), condition, N);

    if (input_mixin_pre_film)
    {
        input_mixin_pre_film->Process(condition, condition, N);
        input_mixin.process_(input_mixin_pre_film->GetOutput(), N);
    }
    else
        input_mixin.process_(condition, N);
    if (input_mixin_post_film)
        input_mixin_post_film->Process_(input_mixin.GetOutput(), condition, N);

    z.leftCols(N).noalias() = conv.GetOutput().leftCols(N) + input_mixin.GetOutput().leftCols(N);
    if (activation_pre_film)
        activation_pre_film->Process_(z, condition, N);

    // The activated signal: all of z for a plain layer, its top half for a gated or blended one.
    auto activated = z.topRows(bottleneck);
    activate_(N);
    if (activation_post_film)
        activation_post_film->Process_(activated, condition, N);

    if (layer1x1)
    {
        layer1x1->process_(activated, N);
        if (layer1x1_post_film)
            layer1x1_post_film->Process_(layer1x1->GetOutput(), condition, N);
    }

    if (head1x1)
    {
        head1x1->process_(activated, N);
        if (head1x1_post_film)
            head1x1_post_film->Process_(head1x1->GetOutput(), condition, N);
        output_head.leftCols(N) = head1x1->GetOutput().leftCols(N);
    }
    else if (!direct_head)
        output_head.leftCols(N) = z.topLeftCorner(bottleneck, N);

    if (layer1x1)
        output_next_layer.leftCols(N).noalias() = input.leftCols(N) + layer1x1->GetOutput().leftCols(N);
    else
        output_next_layer.leftCols(N) = input.leftCols(N);
}

Eigen::Block<const Matrix, Eigen::Dynamic, Eigen::Dynamic, true> Layer::GetOutputHead(int num_frames) const
{
    return direct_head ? z.leftCols(num_frames) : output_head.leftCols(num_frames);
}

// ---------------------------------------------------------------------------------------------
// LayerArray

LayerArray::LayerArray(const LayerArrayParams& p)
    : rechannel(p.input_size, p.channels, false, 1),
      head_rechannel(head_input_width(p), p.head_size, p.head_kernel_size, p.head_bias ? 1 : 0, p.head_dilation, 1),
      head_input_channels(head_input_width(p))
{
    layers.reserve(p.dilations.size());
    for (std::size_t i = 0; i < p.dilations.size(); ++i)
        layers.emplace_back(LayerParams::from_array(p, i));
}

std::int64_t LayerArray::weight_count(const LayerArrayParams& p)
{
    return tq::layout::array_count(p);
}

void LayerArray::SetMaxBufferSize(int maxBufferSize)
{
    rechannel.SetMaxBufferSize(maxBufferSize);
    head_rechannel.SetMaxBufferSize(maxBufferSize);
    for (Layer& layer : layers)
        layer.SetMaxBufferSize(maxBufferSize);
    layer_outputs.setZero(rechannel.get_out_channels(), maxBufferSize);
    head_inputs.setZero(head_input_channels, maxBufferSize);
}

void LayerArray::set_weights_(std::vector<float>::const_iterator& weights)
{
    rechannel.set_weights_(weights);
    for (Layer& layer : layers)
        layer.set_weights_(weights);
    head_rechannel.set_weights_(weights);
}

void LayerArray::ProcessInner(const ConstMatrixRef& input, const ConstMatrixRef& condition, int num_frames)
{
    rechannel.process_(input, num_frames);
    for (std::size_t j = 0; j < layers.size(); ++j)
    {
        if (j == 0)
            layers[j].Process(rechannel.GetOutput(), condition, num_frames);
        else
            layers[j].Process(layers[j - 1].GetOutputNextLayer(), condition, num_frames);
        head_inputs.leftCols(num_frames) += layers[j].GetOutputHead(num_frames);
    }
    layer_outputs.leftCols(num_frames) = layers.back().GetOutputNextLayer().leftCols(num_frames);
    head_rechannel.Process(head_inputs, num_frames);
}

// ---------------------------------------------------------------------------------------------
// Head

Head::Head(const HeadParams& p) : in_channels(p.in_channels), out_channels(p.out_channels)
{
    check_head(p);
    const std::size_t stages = p.kernel_sizes.size();
    convs.reserve(stages);
    for (std::size_t i = 0; i < stages; ++i)
    {
        const int in = i == 0 ? p.in_channels : p.channels;
        const int out = i + 1 == stages ? p.out_channels : p.channels;
        convs.emplace_back(in, out, p.kernel_sizes[i], 1, 1, 1);
        stage_activations.push_back(activations::Activation::get_activation(p.activation));
    }
}

std::int64_t Head::weight_count(const HeadParams& p)
{
    return tq::layout::head_count(p);
}

void Head::SetMaxBufferSize(int maxBufferSize)
{
    for (Conv1D& conv : convs)
        conv.SetMaxBufferSize(maxBufferSize);
}

void Head::set_weights_(std::vector<float>::const_iterator& weights)
{
    for (Conv1D& conv : convs)
        conv.set_weights_(weights);
}

void Head::process(Matrix& x, int num_frames)
{
    stage_activations[0]->apply(x.leftCols(num_frames));
    convs[0].Process(x, num_frames);
    for (std::size_t i = 1; i < convs.size(); ++i)
    {
        stage_activations[i]->apply(convs[i - 1].GetOutput().leftCols(num_frames));
        convs[i].Process(convs[i - 1].GetOutput(), num_frames);
    }
}
} // namespace detail

// ---------------------------------------------------------------------------------------------
// WaveNet

namespace
{
int output_channels_for(const std::vector<LayerArrayParams>& layers, bool with_head,
                        const std::optional<HeadParams>& head)
{
    if (layers.empty())
        throw std::runtime_error("WaveNet requires at least one layer array");
    return with_head && head ? head->out_channels : layers.back().head_size;
}
} // namespace

WaveNet::WaveNet(int in_channels, const std::vector<LayerArrayParams>& layers, float headScale, bool with_head,
                 std::optional<HeadParams> headParams, std::vector<float> weights, std::unique_ptr<DSP> conditionDsp,
                 double expected_sample_rate)
    : DSP(in_channels, output_channels_for(layers, with_head, headParams), expected_sample_rate),
      condition_dsp(std::move(conditionDsp)), head_scale(headScale)
{
    if (condition_dsp && condition_dsp->NumInputChannels() != in_channels)
        throw std::runtime_error("input channels of WaveNet (" + str(in_channels)
                                 + ") don't match input channels of condition DSP ("
                                 + str(condition_dsp->NumInputChannels()) + "!\n");

    std::int64_t expected = 0;
    if (with_head)
    {
        if (!headParams)
            throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
        if (headParams->in_channels != layers.back().head_size)
            throw std::runtime_error("WaveNet head in_channels (" + str(headParams->in_channels)
                                     + ") must match last layer array head_size (" + str(layers.back().head_size)
                                     + ")");
        check_head(*headParams);
    }
    else if (headParams)
        throw std::runtime_error("WaveNet: head configuration provided but with_head is false");

    // Every check of the arrays runs before anything is sized from them.
    const int conditionRows = condition_dsp ? condition_dsp->NumOutputChannels() : in_channels;
    std::int64_t receptive = condition_dsp ? condition_dsp->GetPrewarmSamples() : 1;
    for (std::size_t i = 0; i < layers.size(); ++i)
    {
        const LayerArrayParams& p = layers[i];
        if (condition_dsp && p.condition_size != conditionRows)
            throw std::runtime_error("condition_size of layer " + str(static_cast<std::int64_t>(i)) + " ("
                                     + str(p.condition_size) + ") doesn't match output channels of condition DSP ("
                                     + str(conditionRows) + "!\n");
        check_array_shape(p, i, i == 0 ? in_channels : layers[i - 1].channels, conditionRows);
        for (std::size_t j = 0; j < p.dilations.size(); ++j)
            check_layer(LayerParams::from_array(p, j));
        if (i >= 1 && p.channels != layers[i - 1].head_size)
            throw std::runtime_error("channels of layer " + str(static_cast<std::int64_t>(i)) + " (" + str(p.channels)
                                     + ") doesn't match head_size of preceding layer (" + str(layers[i - 1].head_size)
                                     + "!\n");
        if (i >= 1 && head_input_width(p) != layers[i - 1].head_size)
            throw std::runtime_error("WaveNet layer array " + str(static_cast<std::int64_t>(i)) + ": head input width ("
                                     + str(head_input_width(p)) + ") must equal head_size of the preceding array ("
                                     + str(layers[i - 1].head_size) + ")");
        expected = sat_add(expected, detail::LayerArray::weight_count(p));
        for (std::size_t j = 0; j < p.dilations.size(); ++j)
            receptive += static_cast<std::int64_t>(p.dilations[j]) * (p.kernel_sizes[j] - 1);
        receptive += static_cast<std::int64_t>(p.head_dilation) * (p.head_kernel_size - 1);
    }
    if (with_head)
    {
        expected = sat_add(expected, detail::Head::weight_count(*headParams));
        for (const int kernel : headParams->kernel_sizes)
            receptive += kernel - 1;
    }
    expected = sat_add(expected, 1); // the head scale

    // A weight list of the wrong length is refused before any layer is built from the file.
    const auto provided = static_cast<std::int64_t>(weights.size());
    if (provided < expected)
        throw std::runtime_error("Weight mismatch: provided " + str(provided)
                                 + " weights, but the model expects more.");
    if (provided > expected)
        throw std::runtime_error("Weight mismatch: assigned " + str(expected) + " weights, but " + str(provided)
                                 + " were provided.");
    // History the convolutions will hold (twice their look-back, see RingBuffer) and the prewarm,
    // both refused above the budget before any layer is built.
    double history = 0.0;
    for (const LayerArrayParams& p : layers)
    {
        for (std::size_t j = 0; j < p.dilations.size(); ++j)
            history += 2.0 * p.channels * static_cast<double>(p.dilations[j]) * (p.kernel_sizes[j] - 1);
        history += 2.0 * head_input_width(p) * static_cast<double>(p.head_dilation) * (p.head_kernel_size - 1);
    }
    if (with_head)
        for (std::size_t i = 0; i < headParams->kernel_sizes.size(); ++i)
            history += 2.0 * (i == 0 ? headParams->in_channels : headParams->channels)
                       * static_cast<double>(headParams->kernel_sizes[i] - 1);
    tq::budget::check_history("WaveNet", history);
    tq::budget::check_prewarm("WaveNet", static_cast<double>(receptive));

    if (with_head)
        head = std::make_unique<detail::Head>(*headParams);
    layer_arrays.reserve(layers.size());
    for (const LayerArrayParams& p : layers)
        layer_arrays.emplace_back(p);
    weight_count = expected;
    set_weights_(weights);
    prewarm_sample_count = static_cast<int>(receptive);

    piece_inputs.assign(static_cast<std::size_t>(num_input_channels), nullptr);
    piece_outputs.assign(static_cast<std::size_t>(num_output_channels), nullptr);
    if (condition_dsp)
    {
        condition_dsp_inputs.assign(static_cast<std::size_t>(condition_dsp->NumInputChannels()), {});
        condition_dsp_outputs.assign(static_cast<std::size_t>(condition_dsp->NumOutputChannels()), {});
        condition_dsp_input_pointers.assign(condition_dsp_inputs.size(), nullptr);
        condition_dsp_output_pointers.assign(condition_dsp_outputs.size(), nullptr);
    }
}

WaveNet::~WaveNet() = default;

int WaveNet::GetSpecialisedLayerCount() const
{
    int count = 0;
    for (const detail::LayerArray& array : layer_arrays)
        for (const detail::Layer& layer : array.GetLayers())
            count += layer.IsSpecialised() ? 1 : 0;
    return count;
}

void WaveNet::set_weights_(std::vector<float>& weights)
{
    const auto provided = static_cast<std::int64_t>(weights.size());
    if (provided < weight_count)
        throw std::runtime_error("Weight mismatch: provided " + str(provided)
                                 + " weights, but the model expects more.");
    if (provided > weight_count)
        throw std::runtime_error("Weight mismatch: assigned " + str(weight_count) + " weights, but " + str(provided)
                                 + " were provided.");
    std::vector<float>::const_iterator it = weights.begin();
    for (detail::LayerArray& array : layer_arrays)
        array.set_weights_(it);
    if (head)
        head->set_weights_(it);
    head_scale = *(it++);
}

void WaveNet::SetMaxBufferSize(int maxBufferSize)
{
    DSP::SetMaxBufferSize(maxBufferSize);
    const int n = std::max(0, maxBufferSize);
    condition_input.setZero(num_input_channels, n);
    if (condition_dsp)
    {
        condition_dsp->SetMaxBufferSize(maxBufferSize);
        condition_output.setZero(condition_dsp->NumOutputChannels(), n);
        for (std::size_t c = 0; c < condition_dsp_inputs.size(); ++c)
        {
            condition_dsp_inputs[c].assign(static_cast<std::size_t>(n), 0.0f);
            condition_dsp_input_pointers[c] = condition_dsp_inputs[c].data();
        }
        for (std::size_t c = 0; c < condition_dsp_outputs.size(); ++c)
        {
            condition_dsp_outputs[c].assign(static_cast<std::size_t>(n), 0.0f);
            condition_dsp_output_pointers[c] = condition_dsp_outputs[c].data();
        }
    }
    else
        condition_output.setZero(num_input_channels, n);
    for (detail::LayerArray& array : layer_arrays)
        array.SetMaxBufferSize(n);
    if (head)
    {
        head->SetMaxBufferSize(n);
        head_input.setZero(head->GetInChannels(), n);
    }
}

void WaveNet::SetPrewarmOnReset(bool prewarmOnReset)
{
    DSP::SetPrewarmOnReset(prewarmOnReset);
    if (condition_dsp)
        condition_dsp->SetPrewarmOnReset(prewarmOnReset);
}

void WaveNet::_set_condition_array(float** input, int num_frames)
{
    for (int c = 0; c < num_input_channels; ++c)
        condition_input.row(c).head(num_frames) = Eigen::Map<const Eigen::RowVectorXf>(input[c], num_frames);
}

void WaveNet::_process_condition(int num_frames)
{
    if (!condition_dsp)
    {
        condition_output.leftCols(num_frames) = condition_input.leftCols(num_frames);
        return;
    }
    for (std::size_t c = 0; c < condition_dsp_inputs.size(); ++c)
        Eigen::Map<Eigen::RowVectorXf>(condition_dsp_inputs[c].data(), num_frames) =
            condition_input.row(static_cast<Eigen::Index>(c)).head(num_frames);
    condition_dsp->process(condition_dsp_input_pointers.data(), condition_dsp_output_pointers.data(), num_frames);
    for (std::size_t c = 0; c < condition_dsp_outputs.size(); ++c)
        condition_output.row(static_cast<Eigen::Index>(c)).head(num_frames) =
            Eigen::Map<const Eigen::RowVectorXf>(condition_dsp_outputs[c].data(), num_frames);
}

void WaveNet::process(float** input, float** output, int num_frames)
{
    tq::process_in_pieces(input, output, num_frames, max_buffer_size, piece_inputs.data(), num_input_channels,
                          piece_outputs.data(), num_output_channels,
                          [this](float** in, float** out, int frames) { process_block_(in, out, frames); });
}

void WaveNet::process_block_(float** input, float** output, int num_frames)
{
    const int N = num_frames;
    _set_condition_array(input, N);
    _process_condition(N);
    for (std::size_t i = 0; i < layer_arrays.size(); ++i)
    {
        detail::LayerArray& array = layer_arrays[i];
        if (i == 0)
        {
            array.GetHeadInputs().leftCols(N).setZero();
            array.ProcessInner(condition_input, condition_output, N);
        }
        else
        {
            detail::LayerArray& previous = layer_arrays[i - 1];
            array.GetHeadInputs().leftCols(N) =
                previous.GetHeadOutputs().topLeftCorner(array.GetHeadInputChannels(), N);
            array.ProcessInner(previous.GetLayerOutputs(), condition_output, N);
        }
    }

    const Eigen::MatrixXf& y = layer_arrays.back().GetHeadOutputs();
    if (head)
    {
        head_input.leftCols(N) = head_scale * y.topLeftCorner(head_input.rows(), N);
        head->process(head_input, N);
        const Eigen::MatrixXf& out = head->GetOutput();
        for (int o = 0; o < num_output_channels; ++o)
            for (int t = 0; t < N; ++t)
                output[o][t] = out(o, t);
    }
    else
    {
        for (int o = 0; o < num_output_channels; ++o)
            for (int t = 0; t < N; ++t)
                output[o][t] = head_scale * y(o, t);
    }
}

#if !TQ_MODEL_PARAMETRIC
std::vector<Conv1D*> WaveNet::cached_convs_()
{
    std::vector<Conv1D*> convs;
    for (detail::LayerArray& array : layer_arrays)
    {
        for (detail::Layer& layer : array.GetLayers())
            convs.push_back(&layer.get_conv());
        convs.push_back(&array.GetHeadRechannel());
    }
    if (head)
        for (Conv1D& conv : head->GetConvs())
            convs.push_back(&conv);
    return convs;
}

void WaveNet::prewarm()
{
    if (!condition_dsp)
    {
        const std::vector<Conv1D*> convs = cached_convs_();
        const bool cached =
            std::all_of(convs.begin(), convs.end(), [](const Conv1D* conv) { return conv->HasPrewarmCache(); });
        if (cached)
        {
            for (Conv1D* conv : convs)
                conv->PrewarmFromCache();
            return;
        }
    }
    DSP::prewarm();
    if (!condition_dsp)
        for (Conv1D* conv : cached_convs_())
            conv->CacheStateAsPrewarmed();
}
#endif

std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, double sampleRate)
{
    return std::make_unique<WaveNet>(in_channels, layers, head_scale, with_head, head, std::move(weights),
                                     std::move(condition_dsp), sampleRate);
}
} // namespace wavenet
} // namespace TQ_MODEL_NS
