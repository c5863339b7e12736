// Definitions of the LSTM models; see model/dsp.decl.ipp for how the two namespaces are made.
#include "model/budget.h"
#include "model/inline_hot.h"
#include "model/json_fields.h"
#include "model/simd_warnings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace TQ_MODEL_NS
{
namespace lstm
{
namespace
{
constexpr const char* kArchitecture = "LSTM";

// Fixed-size dot product for the head of common hidden sizes.
template <int H>
float headDot(const float* weights, const float* hidden)
{
    using Row = Eigen::Matrix<float, H, 1>;
    return Eigen::Map<const Row>(weights).dot(Eigen::Map<const Row>(hidden));
}

// Calls f(std::integral_constant<int, H>()) when the hidden size H is one of the common sizes
// that get fixed-size code, and says whether it did: Eigen then vectorises every gate operation
// without alignment peeling or size checks, which decides the speed of small models.
template <typename F>
bool withFixedHidden(Eigen::Index hidden, F&& f)
{
    switch (hidden)
    {
        case 8: f(std::integral_constant<int, 8>()); return true;
        case 12: f(std::integral_constant<int, 12>()); return true;
        case 16: f(std::integral_constant<int, 16>()); return true;
        case 20: f(std::integral_constant<int, 20>()); return true;
        case 24: f(std::integral_constant<int, 24>()); return true;
        case 32: f(std::integral_constant<int, 32>()); return true;
        case 48: f(std::integral_constant<int, 48>()); return true;
        case 64: f(std::integral_constant<int, 64>()); return true;
        default: return false;
    }
}

// Weight counts of real files are far below this; anything above cannot be in memory, and
// refusing it early keeps the exact 64-bit count free of overflow.
constexpr double kMaxWeights = 9.0e15;
} // namespace

std::int64_t LSTMCell::weight_count(std::int64_t input_size, std::int64_t hidden_size)
{
    // w, b, initial hidden state, initial cell state.
    return 4 * hidden_size * (input_size + hidden_size) + 4 * hidden_size + 2 * hidden_size;
}

LSTMCell::LSTMCell(int input_size, int hidden_size, std::vector<float>::const_iterator& weights)
    : w(4 * hidden_size, input_size + hidden_size), b(4 * hidden_size), xh(input_size + hidden_size),
      ifgo(4 * hidden_size), c(hidden_size)
{
    for (Eigen::Index row = 0; row < w.rows(); ++row)
        for (Eigen::Index col = 0; col < w.cols(); ++col)
            w(row, col) = *weights++;
    for (Eigen::Index i = 0; i < b.size(); ++i)
        b(i) = *weights++;
    xh.setZero();
    for (int i = 0; i < hidden_size; ++i)
        xh(input_size + i) = *weights++;
    for (int i = 0; i < hidden_size; ++i)
        c(i) = *weights++;
    ifgo.setZero();
}

TQ_SIMD_WARNINGS_OFF
template <int H>
TQ_ALWAYS_INLINE void LSTMCell::step(const float* x) noexcept
{
    static_assert(H % 2 == 0, "the hidden columns are taken in pairs");
    using Gates = Eigen::Matrix<float, 4 * H, 1>;
    using State = Eigen::Matrix<float, H, 1>;
    const Eigen::Index inputs = xh.size() - H;
    float* hidden = xh.data() + inputs;

    // Column by column into fixed-size accumulators that stay in registers: one multiply-add
    // over all 4H gates per input or hidden entry. The bias and the input columns do not wait
    // for the last step, so they overlap its end; the hidden columns are the recurrent chain,
    // and two accumulators halve it.
    Gates gates = Eigen::Map<const Gates>(b.data());
    const float* column = w.data();
    for (Eigen::Index k = 0; k < inputs; ++k, column += 4 * H)
        gates.noalias() += Eigen::Map<const Gates>(column) * x[k];
    Gates odd = Gates::Zero();
    for (int k = 0; k < H; k += 2, column += 8 * H)
    {
        gates.noalias() += Eigen::Map<const Gates>(column) * hidden[k];
        odd.noalias() += Eigen::Map<const Gates>(column + 4 * H) * hidden[k + 1];
    }
    gates += odd;

    gates.template head<2 * H>().array() = 1.0f / (1.0f + (-gates.template head<2 * H>().array()).exp());
    gates.template tail<H>().array() = 1.0f / (1.0f + (-gates.template tail<H>().array()).exp());
    const State candidate = gates.template segment<H>(2 * H).array().tanh();

    // Results go to fixed-size locals first: the hidden state's place in xh sits after the input
    // and is rarely aligned, and only a plain copy of known size is stored there with whole
    // unaligned vectors rather than peeled into scalars.
    Eigen::Map<State> cell(c.data());
    const State newCell =
        gates.template segment<H>(H).cwiseProduct(cell) + gates.template head<H>().cwiseProduct(candidate);
    cell = newCell;
    const State newHidden = gates.template tail<H>().cwiseProduct(State(newCell.array().tanh().matrix()));
    Eigen::Map<State> hiddenState(hidden);
    hiddenState = newHidden;
}

template <int H>
TQ_INLINE_CALLEES void LSTMCell::step_fixed(const Eigen::Ref<const Eigen::VectorXf>& x) noexcept
{
    step<H>(x.data());
}

void LSTMCell::process_(const Eigen::Ref<const Eigen::VectorXf>& x) noexcept
{
    if (withFixedHidden(c.size(), [&](auto size) { step_fixed<decltype(size)::value>(x); }))
        return;

    const Eigen::Index hidden = c.size();
    const Eigen::Index inputs = xh.size() - hidden;
    xh.head(inputs) = x;
    ifgo.noalias() = w * xh;
    ifgo += b;

    // The gate nonlinearities run over whole gate vectors so that Eigen vectorises exp and
    // tanh; per-entry libm calls would dominate the cost of a small layer.
    ifgo.head(2 * hidden).array() = 1.0f / (1.0f + (-ifgo.head(2 * hidden).array()).exp());
    ifgo.segment(2 * hidden, hidden).array() = ifgo.segment(2 * hidden, hidden).array().tanh();
    ifgo.tail(hidden).array() = 1.0f / (1.0f + (-ifgo.tail(hidden).array()).exp());

    c.array() = ifgo.segment(hidden, hidden).array() * c.array()
                + ifgo.head(hidden).array() * ifgo.segment(2 * hidden, hidden).array();
    // tanh(c) goes into the spent candidate slot first: the hidden state's place in xh sits
    // after the input and is rarely aligned, and Eigen evaluates unaligned destinations
    // largely one scalar at a time.
    ifgo.segment(2 * hidden, hidden).array() = c.array().tanh();
    xh.tail(hidden).array() = ifgo.tail(hidden).array() * ifgo.segment(2 * hidden, hidden).array();
}

std::int64_t LSTM::weight_count(int out_channels, int num_layers, int input_size, int hidden_size)
{
    std::int64_t total = 0;
    for (int layer = 0; layer < num_layers; ++layer)
        total += LSTMCell::weight_count(layer == 0 ? input_size : hidden_size, hidden_size);
    return total + static_cast<std::int64_t>(out_channels) * hidden_size + out_channels;
}

LSTM::LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
           const std::vector<float>& weights, double expected_sample_rate)
    : DSP(in_channels, out_channels, expected_sample_rate)
{
    if (num_layers < 0)
        throw std::runtime_error("LSTM: num_layers must not be negative (got " + std::to_string(num_layers) + ")");
    if (input_size <= 0)
        throw std::runtime_error("LSTM: input_size must be positive (got " + std::to_string(input_size) + ")");
    if (hidden_size <= 0)
        throw std::runtime_error("LSTM: hidden_size must be positive (got " + std::to_string(hidden_size) + ")");
    if (in_channels > input_size)
        throw std::runtime_error("LSTM: in_channels (" + std::to_string(in_channels) + ") must not exceed input_size ("
                                 + std::to_string(input_size) + ")");

    // Bound the count in double first: the exact 64-bit sum below cannot overflow then.
    const double h = hidden_size;
    const double estimate = 4.0 * h * (static_cast<double>(input_size) + h) + 6.0 * h
                            + std::max(0.0, num_layers - 1.0) * (8.0 * h * h + 6.0 * h)
                            + static_cast<double>(out_channels) * (h + 1.0);
    if (estimate > kMaxWeights || 4.0 * h > std::numeric_limits<int>::max()
        || static_cast<double>(input_size) + h > std::numeric_limits<int>::max())
        throw std::runtime_error("LSTM: layer sizes are too large");
    // Half a second at the training rate: a file's absurd rate must not ask for hours of silence.
    if (0.5 * expected_sample_rate >= 2.0)
        tq::budget::check_prewarm("LSTM", std::floor(0.5 * expected_sample_rate));
    const std::int64_t expected = weight_count(out_channels, num_layers, input_size, hidden_size);
    // Weights after the head are not read: files that other programs load must load here.
    if (static_cast<std::int64_t>(weights.size()) < expected)
        throw std::runtime_error("LSTM: expected " + std::to_string(expected) + " weights, got "
                                 + std::to_string(weights.size()));

    auto it = weights.cbegin();
    layers.reserve(static_cast<std::size_t>(num_layers));
    for (int layer = 0; layer < num_layers; ++layer)
        layers.emplace_back(layer == 0 ? input_size : hidden_size, hidden_size, it);
    head_weight.resize(out_channels, hidden_size);
    for (int row = 0; row < out_channels; ++row)
        for (int col = 0; col < hidden_size; ++col)
            head_weight(row, col) = *it++;
    head_bias.resize(out_channels);
    for (int row = 0; row < out_channels; ++row)
        head_bias(row) = *it++;

    // Input entries beyond in_channels are never written and stay zero.
    input = Eigen::VectorXf::Zero(input_size);
    output = Eigen::VectorXf::Zero(out_channels);
}

int LSTM::GetPrewarmSamples()
{
    const double half = 0.5 * expected_sample_rate;
    if (!(half >= 2.0)) // also catches NaN
        return 1;
    if (half >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(half);
}

void LSTM::_process_sample() noexcept
{
    if (layers.empty())
    {
        const Eigen::Index passed = std::min(input.size(), output.size());
        output.setZero();
        output.head(passed) = input.head(passed);
        return;
    }
    layers.front().process_(input);
    for (std::size_t layer = 1; layer < layers.size(); ++layer)
        layers[layer].process_(layers[layer - 1].get_hidden_state());
    const float* hidden = layers.back().get_hidden_state().data();
    const Eigen::Index size = head_weight.cols();
    for (Eigen::Index row = 0; row < output.size(); ++row)
    {
        const float* weightsRow = head_weight.data() + row * size;
        float sum;
        switch (size)
        {
            case 16: sum = headDot<16>(weightsRow, hidden); break;
            case 24: sum = headDot<24>(weightsRow, hidden); break;
            case 32: sum = headDot<32>(weightsRow, hidden); break;
            default:
                sum = Eigen::Map<const Eigen::VectorXf>(weightsRow, size)
                          .dot(Eigen::Map<const Eigen::VectorXf>(hidden, size));
        }
        output(row) = sum + head_bias(row);
    }
}

template <int H>
TQ_INLINE_CALLEES void LSTM::process_single(const float* in, float* out, int num_frames) noexcept
{
    LSTMCell& layer = layers.front();
    const float* hidden = layer.get_hidden_state().data();
    const float* weightsRow = head_weight.data();
    const float bias = head_bias(0);
    for (int t = 0; t < num_frames; ++t)
    {
        layer.step<H>(in + t);
        out[t] = headDot<H>(weightsRow, hidden) + bias;
    }
}

void LSTM::process(float** input_channels, float** output_channels, int num_frames)
{
    // The common capture shape skips the per-sample dispatch on the hidden size; other shapes
    // go through it.
    if (layers.size() == 1 && input.size() == 1 && num_input_channels == 1 && output.size() == 1
        && num_output_channels == 1)
    {
        const auto single = [&](auto size) {
            process_single<decltype(size)::value>(input_channels[0], output_channels[0], num_frames);
        };
        if (withFixedHidden(head_weight.cols(), single))
            return;
    }
    for (int t = 0; t < num_frames; ++t)
    {
        for (int ch = 0; ch < num_input_channels; ++ch)
            input(ch) = input_channels[ch][t];
        _process_sample();
        for (int ch = 0; ch < num_output_channels; ++ch)
            output_channels[ch][t] = output(ch);
    }
}

std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double sampleRate)
{
    return std::make_unique<LSTM>(in_channels, out_channels, num_layers, input_size, hidden_size, weights, sampleRate);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double)
{
    namespace fields = tq::json_fields;
    auto parsed = std::make_unique<LSTMConfig>();
    parsed->num_layers = fields::required_int(config, "num_layers", kArchitecture);
    parsed->input_size = fields::required_int(config, "input_size", kArchitecture);
    parsed->hidden_size = fields::required_int(config, "hidden_size", kArchitecture);
    parsed->in_channels = fields::optional_int(config, "in_channels", 1, kArchitecture);
    parsed->out_channels = fields::optional_int(config, "out_channels", 1, kArchitecture);
    return parsed;
}
} // namespace lstm
} // namespace TQ_MODEL_NS
TQ_SIMD_WARNINGS_ON
