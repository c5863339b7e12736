// The fixed-shape A2 WaveNet: configuration and model, private to model/a2_fast.cpp (which
// includes this file once). Everything the rest of the program needs is reached through
// nam::ModelConfig and nam::DSP.
//
// Data layout: a frame is N consecutive floats, one per channel; every block and ring is a run
// of frames. Each history is a power-of-two ring followed by a mirror of its first
// max_buffer_size frames, so any run of up to max_buffer_size frames that starts inside the
// ring can be read without a wrap test.

#include "model/dsp.h"
#include "model/get_dsp.h"
#include "model/in_pieces.h"
#include "model/wavenet_config.h"
#include "model/weight_layout.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace nam::wavenet::a2_fast
{
namespace
{
constexpr int kLayerCount = 23;
constexpr int kHeadTaps = 16;
constexpr float kLeakySlope = 0.01f;

constexpr int total_span()
{
    int sum = 0;
    for (int i = 0; i < kLayerCount; ++i)
        sum += (kKernelSizes[static_cast<std::size_t>(i)] - 1) * kDilations[static_cast<std::size_t>(i)];
    return sum;
}
// The head convolution reaches 15 frames back; a WaveNet's prewarm counts one sample more
// than its receptive field, which this sum matches.
constexpr int kPrewarmSamples = total_span() + kHeadTaps;
static_assert(kPrewarmSamples == 6347, "A2 prewarm length");

int power_of_two_at_least(int n)
{
    int size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

/** Hands out the file's weights front to back; every read checks for the end first. */
class WeightStream
{
public:
    explicit WeightStream(const std::vector<float>& weightsIn) : weights(weightsIn) {}

    float next()
    {
        if (position >= weights.size())
            throw std::runtime_error("A2FastModel: weight stream exhausted");
        return weights[position++];
    }

    void expect_end() const
    {
        if (position < weights.size())
            throw std::runtime_error("A2FastModel: weight stream has " + std::to_string(weights.size() - position)
                                     + " trailing bytes");
    }

private:
    const std::vector<float>& weights;
    std::size_t position = 0;
};

// ---------------------------------------------------------------------------------------------
// Block kernels. N is a compile-time constant, so every loop over channels unrolls and the
// compiler keeps a frame (and, for N = 8, a tap's matrix) in vector registers. Matrices are
// stored column by column: element (i, j) at j * N + i.

template <int N>
using Frame = Eigen::Matrix<float, N, 1>;
template <int N>
using Square = Eigen::Matrix<float, N, N>; // column-major: element (i, j) at j * N + i
template <int N>
using FrameMap = Eigen::Map<Frame<N>>;
template <int N>
using ConstFrameMap = Eigen::Map<const Frame<N>>;

#if defined(__GNUC__)
// Eight channels fill one 256-bit vector. A frame's product is a chain of eight dependent
// multiply-adds; four frames at a time, each split into two partial sums, keep enough chains
// in flight to hide the latency, and the tap's eight columns stay in registers for the block.
using Vec8 = float __attribute__((vector_size(32)));

// Vectors pass by reference: passed or returned by value, a 32-byte vector takes another calling
// convention in a build without AVX (a portable package) than with it, which GCC reports.
inline void load8(Vec8& v, const float* p) noexcept
{
    std::memcpy(&v, p, sizeof(v));
}

inline void store8(float* p, const Vec8& v) noexcept
{
    std::memcpy(p, &v, sizeof(v));
}

template <bool assign>
inline void tap_product8(const float* w, const float* bias, const float* x, float* z, int n) noexcept
{
    Vec8 c[8];
    for (int j = 0; j < 8; ++j)
        load8(c[j], w + 8 * j);
    Vec8 b {};
    if constexpr (assign)
        load8(b, bias);
    int t = 0;
    for (; t + 4 <= n; t += 4)
    {
        Vec8 even[4];
        Vec8 odd[4];
        for (int f = 0; f < 4; ++f)
        {
            if constexpr (assign)
                even[f] = b;
            else
                load8(even[f], z + 8 * (t + f));
            odd[f] = Vec8 {};
        }
        for (int j = 0; j < 8; j += 2)
            for (int f = 0; f < 4; ++f)
            {
                even[f] += c[j] * x[8 * (t + f) + j];
                odd[f] += c[j + 1] * x[8 * (t + f) + j + 1];
            }
        for (int f = 0; f < 4; ++f)
            store8(z + 8 * (t + f), even[f] + odd[f]);
    }
    for (; t < n; ++t)
    {
        Vec8 even = b;
        if constexpr (!assign)
            load8(even, z + 8 * t);
        Vec8 odd {};
        for (int j = 0; j < 8; j += 2)
        {
            even += c[j] * x[8 * t + j];
            odd += c[j + 1] * x[8 * t + j + 1];
        }
        store8(z + 8 * t, even + odd);
    }
}
#endif

/** z[t] (+)= W x[t] for t < n; with `assign` the old z is replaced by bias + W x[t]. */
template <int N, bool assign>
inline void tap_product(const float* w, const float* bias, const float* x, float* z, int n) noexcept
{
#if defined(__GNUC__)
    if constexpr (N == 8)
    {
        tap_product8<assign>(w, bias, x, z, n);
        return;
    }
#endif
    const Square<N> W = Eigen::Map<const Square<N>>(w);
    Frame<N> b = Frame<N>::Zero();
    if (assign)
        b = ConstFrameMap<N>(bias);
    for (int t = 0; t < n; ++t)
    {
        Frame<N> acc = assign ? b : Frame<N>(ConstFrameMap<N>(z + t * N));
        acc.noalias() += W * ConstFrameMap<N>(x + t * N);
        FrameMap<N>(z + t * N) = acc;
    }
}

/** Two taps in one pass over the block: halves the loads and stores of z. */
template <int N>
inline void tap_pair_product(const float* w0, const float* x0, const float* w1, const float* x1, float* z,
                             int n) noexcept
{
    const Square<N> Wa = Eigen::Map<const Square<N>>(w0);
    const Square<N> Wb = Eigen::Map<const Square<N>>(w1);
    for (int t = 0; t < n; ++t)
    {
        Frame<N> acc = ConstFrameMap<N>(z + t * N);
        acc.noalias() += Wa * ConstFrameMap<N>(x0 + t * N);
        Frame<N> acc2;
        acc2.noalias() = Wb * ConstFrameMap<N>(x1 + t * N);
        FrameMap<N>(z + t * N) = acc + acc2;
    }
}

#if defined(__GNUC__)
inline void leaky8(Vec8& v) noexcept
{
    const Vec8 scaled = kLeakySlope * v;
    v = v >= 0.0f ? v : scaled;
}

inline void finish_layer8(const float* mixin, const float* w1x1, const float* b1x1, const float* input, const float* z,
                          float* h, float* r, int n) noexcept
{
    Vec8 c[8];
    for (int j = 0; j < 8; ++j)
        load8(c[j], w1x1 + 8 * j);
    Vec8 m, b;
    load8(m, mixin);
    load8(b, b1x1);
    constexpr int G = 4; // frames per pass, for independent chains of multiply-adds
    int t = 0;
    const auto frames = [&](auto count) {
        constexpr int F = decltype(count)::value;
        Vec8 a[F];
        Vec8 even[F];
        Vec8 odd[F];
        for (int f = 0; f < F; ++f)
        {
            Vec8 zf, hf, rf;
            load8(zf, z + 8 * (t + f));
            a[f] = zf + m * input[t + f];
            leaky8(a[f]);
            load8(hf, h + 8 * (t + f));
            store8(h + 8 * (t + f), hf + a[f]);
            load8(rf, r + 8 * (t + f));
            even[f] = rf + b;
            odd[f] = Vec8 {};
        }
        for (int j = 0; j < 8; j += 2)
            for (int f = 0; f < F; ++f)
            {
                even[f] += c[j] * a[f][j];
                odd[f] += c[j + 1] * a[f][j + 1];
            }
        for (int f = 0; f < F; ++f)
            store8(r + 8 * (t + f), even[f] + odd[f]);
    };
    for (; t + G <= n; t += G)
        frames(std::integral_constant<int, G> {});
    for (; t < n; ++t)
        frames(std::integral_constant<int, 1> {});
}
#endif

/** The rest of a layer, frame by frame: mixin of the input sample, LeakyReLU, the head-input
    sum and the 1x1 with its bias onto the residual path. */
template <int N>
inline void finish_layer(const float* mixin, const float* w1x1, const float* b1x1, const float* input, const float* z,
                         float* h, float* r, int n) noexcept
{
#if defined(__GNUC__)
    if constexpr (N == 8)
    {
        finish_layer8(mixin, w1x1, b1x1, input, z, h, r, n);
        return;
    }
#endif
    const Square<N> W = Eigen::Map<const Square<N>>(w1x1);
    const Frame<N> m = ConstFrameMap<N>(mixin);
    const Frame<N> b = ConstFrameMap<N>(b1x1);
    for (int t = 0; t < n; ++t)
    {
        const Frame<N> v = ConstFrameMap<N>(z + t * N) + m * input[t];
        const Frame<N> a = v.cwiseMax(kLeakySlope * v); // v for v >= 0, else 0.01 v
        FrameMap<N>(h + t * N) += a;
        Frame<N> acc = b;
        acc.noalias() += W * a;
        FrameMap<N>(r + t * N) += acc;
    }
}

/** Appends n frames to a mirrored ring at frame p (wrapping at size) and keeps the mirror
    behind the ring equal to the ring's first `mirror` frames. */
template <int N>
inline void write_ring(float* ring, int size, int mirror, int p, const float* frames, int n) noexcept
{
    const auto put = [&](int at, const float* from, int count) {
        std::memcpy(ring + static_cast<std::size_t>(at) * N, from, static_cast<std::size_t>(count) * N * sizeof(float));
        if (at < mirror)
        {
            const int mirrored = std::min(count, mirror - at);
            std::memcpy(ring + static_cast<std::size_t>(at + size) * N, from,
                        static_cast<std::size_t>(mirrored) * N * sizeof(float));
        }
    };
    const int first = std::min(n, size - p);
    put(p, frames, first);
    if (first < n)
        put(0, frames + static_cast<std::size_t>(first) * N, n - first);
}

// ---------------------------------------------------------------------------------------------

template <int N>
class A2FastModel final : public DSP
{
public:
    struct Layer
    {
        int kernel_size = 0;
        int dilation = 0;
        int span = 0;
        std::vector<float> conv_weights; // tap k (0 = oldest): element (i, j) at k*N*N + j*N + i
        std::array<float, N> conv_bias {};
        std::array<float, N> mixin_weights {};
        std::array<float, N * N> layer1x1_weights {}; // element (i, j) at j*N + i
        std::array<float, N> layer1x1_bias {};
        std::vector<float> ring; // ring_size + max_buffer_size frames
        std::array<float, N> steady_frame {};
        int ring_size = 0;
        int ring_mask = 0;
        int write_pos = 0;
    };

    /** Throws std::runtime_error when the weights do not fit the A2 shape exactly. */
    A2FastModel(const std::vector<float>& weights, double expectedSampleRate) : DSP(1, 1, expectedSampleRate)
    {
        for (int l = 0; l < kLayerCount; ++l)
        {
            Layer& layer = layers[static_cast<std::size_t>(l)];
            layer.kernel_size = kKernelSizes[static_cast<std::size_t>(l)];
            layer.dilation = kDilations[static_cast<std::size_t>(l)];
            layer.span = (layer.kernel_size - 1) * layer.dilation;
            layer.conv_weights.assign(static_cast<std::size_t>(layer.kernel_size) * N * N, 0.0f);
        }
        set_weights_(weights);
        prewarm_samples = kPrewarmSamples;
    }

    void prewarm() override
    {
        if (!has_steady_state)
        {
            DSP::prewarm();
            for (Layer& layer : layers)
                std::copy_n(frame(layer.ring, (layer.write_pos - 1) & layer.ring_mask), N, layer.steady_frame.begin());
            std::copy_n(frame(head_ring, (head_write_pos - 1) & head_ring_mask), N, head_steady_frame.begin());
            has_steady_state = true;
            return;
        }
        // Silence drives every history to one constant frame per layer; refilling with it
        // reaches the same state without running the model again.
        for (Layer& layer : layers)
        {
            fill_frames(layer.ring, layer.steady_frame);
            layer.write_pos = layer.span;
        }
        fill_frames(head_ring, head_steady_frame);
        head_write_pos = kHeadTaps - 1;
    }

    void process(float** input, float** output, int num_frames) noexcept override
    {
        float* pieceInput = nullptr;
        float* pieceOutput = nullptr;
        tq::process_in_pieces(input, output, num_frames, max_buffer_size, &pieceInput, 1, &pieceOutput, 1,
                              [this](float** in, float** out, int frames) { process_block_(in[0], out[0], frames); });
    }

    int GetPrewarmSamples() override { return prewarm_samples; }

    void SetMaxBufferSize(int maxBufferSize) override
    {
        const int n = std::max(0, maxBufferSize);
        DSP::SetMaxBufferSize(n);
        const auto frames = [](int count) { return static_cast<std::size_t>(count) * N; };
        residual_block.assign(frames(n), 0.0f);
        head_input_block.assign(frames(n), 0.0f);
        z_block.assign(frames(n), 0.0f);
        input_block.assign(static_cast<std::size_t>(n), 0.0f);
        output_block.assign(static_cast<std::size_t>(n), 0.0f);
        for (Layer& layer : layers)
        {
            layer.ring_size = power_of_two_at_least(layer.span + n);
            layer.ring_mask = layer.ring_size - 1;
            layer.ring.assign(frames(layer.ring_size + n), 0.0f);
            layer.write_pos = layer.span;
        }
        head_ring_size = power_of_two_at_least(n + kHeadTaps - 1);
        head_ring_mask = head_ring_size - 1;
        head_ring.assign(frames(head_ring_size + n), 0.0f);
        head_write_pos = kHeadTaps - 1;
    }

private:
    static float* frame(std::vector<float>& frames, int index)
    {
        return frames.data() + static_cast<std::size_t>(index) * N;
    }

    static void fill_frames(std::vector<float>& frames, const std::array<float, N>& value)
    {
        for (std::size_t f = 0; f + N <= frames.size(); f += N)
            std::copy(value.begin(), value.end(), frames.begin() + static_cast<std::ptrdiff_t>(f));
    }

    /** The shape as a general WaveNet layer array, so that the weights are read by the same
        layout description as every other WaveNet. */
    static LayerArrayParams layout_params()
    {
        const std::vector<int> kernels(kKernelSizes.begin(), kKernelSizes.end());
        const std::vector<int> dilations(kDilations.begin(), kDilations.end());
        const std::vector<activations::ActivationConfig> activations(kLayerCount);
        const _FiLMParams off(false, false);
        return LayerArrayParams(1, 1, 1, 1, kHeadTaps, N, N, kernels, dilations, activations,
                                std::vector<GatingMode>(kLayerCount, GatingMode::NONE), true, 1, 1,
                                Layer1x1Params(true, 1), Head1x1Params(false, N, 1), activations, off, off, off, off,
                                off, off, off, off);
    }

    void set_weights_(const std::vector<float>& weights)
    {
        using tq::layout::Role;
        WeightStream in(weights);
        tq::layout::visit_array(layout_params(), [&](const tq::layout::Tensor& t, int index) {
            Layer* layer = index >= 0 ? &layers[static_cast<std::size_t>(index)] : nullptr;
            const auto at = [](int i) { return static_cast<std::size_t>(i); };
            switch (t.role)
            {
                case Role::rechannel:
                    t.shape.visit([&](int row, int, int) { rechannel_weights[at(row)] = in.next(); }, [](int) {});
                    break;
                case Role::conv:
                    t.shape.visit([&](int row, int column,
                                      int tap) { layer->conv_weights[at(tap * N * N + column * N + row)] = in.next(); },
                                  [&](int row) { layer->conv_bias[at(row)] = in.next(); });
                    break;
                case Role::input_mixin:
                    t.shape.visit([&](int row, int, int) { layer->mixin_weights[at(row)] = in.next(); }, [](int) {});
                    break;
                case Role::layer1x1:
                    t.shape.visit(
                        [&](int row, int column, int) { layer->layer1x1_weights[at(column * N + row)] = in.next(); },
                        [&](int row) { layer->layer1x1_bias[at(row)] = in.next(); });
                    break;
                case Role::head_rechannel:
                    t.shape.visit([&](int, int column, int tap) { head_weights[at(tap * N + column)] = in.next(); },
                                  [&](int) { head_bias = in.next(); });
                    break;
                default: throw std::runtime_error("A2FastModel: the shape has no such part");
            }
        });
        head_scale = in.next();
        in.expect_end();
    }

    void process_block_(const float* x, float* y, int n) noexcept
    {
        const int mirror = max_buffer_size;
        std::copy_n(x, n, input_block.data());
        float* r = residual_block.data();
        float* h = head_input_block.data();
        float* z = z_block.data();
        for (int t = 0; t < n; ++t)
            for (int c = 0; c < N; ++c)
                r[t * N + c] = rechannel_weights[static_cast<std::size_t>(c)] * x[t];
        std::fill_n(h, static_cast<std::size_t>(n) * N, 0.0f);

        for (Layer& layer : layers)
        {
            const int p = layer.write_pos;
            write_ring<N>(layer.ring.data(), layer.ring_size, mirror, p, r, n);
            layer.write_pos = (p + n) & layer.ring_mask;

            const int K = layer.kernel_size;
            const float* w = layer.conv_weights.data();
            const auto tapInput = [&](int k) {
                const int start = (p - (K - 1 - k) * layer.dilation + layer.ring_size) & layer.ring_mask;
                return layer.ring.data() + static_cast<std::size_t>(start) * N;
            };
            tap_product<N, true>(w, layer.conv_bias.data(), tapInput(0), z, n);
            int k = 1;
            for (; N != 8 && k + 1 < K; k += 2)
                tap_pair_product<N>(w + k * N * N, tapInput(k), w + (k + 1) * N * N, tapInput(k + 1), z, n);
            for (; k < K; ++k)
                tap_product<N, false>(w + k * N * N, nullptr, tapInput(k), z, n);

            finish_layer<N>(layer.mixin_weights.data(), layer.layer1x1_weights.data(), layer.layer1x1_bias.data(),
                            input_block.data(), z, h, r, n);
        }

        // Head: a kernel-16 convolution of the summed activations down to one channel. The
        // taps are summed per channel first (z is free now), then across channels once.
        const int P = head_write_pos;
        write_ring<N>(head_ring.data(), head_ring_size, mirror, P, h, n);
        head_write_pos = (P + n) & head_ring_mask;
        std::fill_n(z, static_cast<std::size_t>(n) * N, 0.0f);
        for (int k = 0; k < kHeadTaps; ++k)
        {
            const int start = (P - (kHeadTaps - 1) + k + head_ring_size) & head_ring_mask;
            const float* hk = head_ring.data() + static_cast<std::size_t>(start) * N;
            const float* wk = head_weights.data() + k * N;
            for (int t = 0; t < n; ++t)
                for (int c = 0; c < N; ++c)
                    z[t * N + c] += wk[c] * hk[t * N + c];
        }
        for (int t = 0; t < n; ++t)
        {
            float sum = head_bias;
            for (int c = 0; c < N; ++c)
                sum += z[t * N + c];
            output_block[static_cast<std::size_t>(t)] = sum * head_scale;
        }
        std::copy_n(output_block.data(), n, y);
    }

    std::array<Layer, kLayerCount> layers;
    std::array<float, N> rechannel_weights {};
    std::array<float, kHeadTaps * N> head_weights {}; // tap k (0 = oldest), channel c at k*N + c
    float head_bias = 0.0f;
    float head_scale = 1.0f;
    std::vector<float> head_ring; // head_ring_size + max_buffer_size frames
    std::array<float, N> head_steady_frame {};
    int head_ring_size = 0;
    int head_ring_mask = 0;
    int head_write_pos = 0;
    std::vector<float> residual_block;   // the current layer's input, a frame per sample
    std::vector<float> head_input_block; // sum of the layers' activations
    std::vector<float> z_block;          // a layer's convolution, then its activation
    std::vector<float> input_block;      // the block's input samples: every layer's mixin input
    std::vector<float> output_block;
    int prewarm_samples = 0;
    bool has_steady_state = false;
};

class A2FastConfig final : public ModelConfig
{
public:
    explicit A2FastConfig(int channelsIn) : channels(channelsIn) {}

    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override
    {
        // Taking the list by value and letting it go on return frees the loader's copy early.
        const std::vector<float> owned = std::move(weights);
        if (channels == 8)
            return std::make_unique<A2FastModel<8>>(owned, sampleRate);
        if (channels == 3)
            return std::make_unique<A2FastModel<3>>(owned, sampleRate);
        throw std::runtime_error("A2FastConfig: unsupported channel count " + std::to_string(channels));
    }

    int channels = 0;
};
} // namespace
} // namespace nam::wavenet::a2_fast
