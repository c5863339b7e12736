#pragma once
// Specialised WaveNet layer kernels: for the channel counts trained models commonly use, a
// layer's dilated convolution with its condition mix-in, and its 1x1 with the residual sum,
// run on fixed-size matrices chosen at compile time, several frames at a time, instead of the
// general products. The WaveNet picks a kernel per layer when it is built; layers of any
// other shape keep the general path. Namespace-neutral: both WaveNet runtimes use it.

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace tq::wavenet_kernels
{
/** Most taps a kernel takes (the common layouts use 1 to 3, the A2 shape 6 and 15). */
constexpr int kMaxTaps = 16;

/** Channel counts with a kernel of their own. */
const std::vector<int>& specialised_channels();

/** The shape a layer must have for a kernel: one group in its convolution, mix-in and 1x1, a
    bottleneck equal to the channels, a condition of one row and 1 to kMaxTaps taps (the caller
    checks those; FiLM blocks run around the kernel);
    `gated` for a gated or blended layer, whose convolution has twice the rows. */
struct LayerShape
{
    int channels = 0;
    bool gated = false;
    int kernel = 0;
    bool layer1x1 = true;
};

/** The layer's weights in the general runtime's form, copied by LayerKernel::load. */
struct LayerWeights
{
    const std::vector<Eigen::MatrixXf>* taps = nullptr; // rows × channels each, oldest tap first
    const Eigen::VectorXf* bias = nullptr;              // rows
    const Eigen::MatrixXf* mixin = nullptr;             // rows × 1
    const Eigen::MatrixXf* layer1x1 = nullptr;          // channels × channels, or null
    const Eigen::VectorXf* layer1x1_bias = nullptr;     // channels, or null
};

/** One layer's products on fixed-size matrices. Frames are columns of a column-major block:
    a frame's values lie together, consecutive frames `stride` floats apart. */
class LayerKernel
{
public:
    virtual ~LayerKernel() = default;

    /** Copies the weights; allocates nothing, so a weight reload may run on the audio thread. */
    virtual void load(const LayerWeights& weights) noexcept = 0;

    /** z = bias + sum over taps of W_k x_k + mixin c, for n frames. taps[k] holds n frames of
        `channels` floats (stride channels), condition n values `conditionStride` apart (null:
        no mix-in, the caller adds it), z n frames of rows floats. Audio thread; allocates
        nothing. */
    virtual void convolve(const float* const* taps, const float* condition, long conditionStride, float* z,
                          int n) const noexcept = 0;

    /** next = input + W a + b for n frames (the 1x1 on the activated rows a plus the residual
        path); without a 1x1 layer next = input. next is contiguous (stride channels). */
    virtual void residual(const float* activated, long activatedStride, const float* input, long inputStride,
                          float* next, int n) const noexcept = 0;
};

/** A kernel for the shape, or null when the channel count or kernel size has none. Loader
    thread; null as well while a ScopedGeneralPath is alive on the calling thread. */
std::unique_ptr<LayerKernel> make_layer_kernel(const LayerShape& shape);

/** Models built on this thread while it lives use the general path for every layer: the
    reference the kernels are checked and measured against. */
class ScopedGeneralPath
{
public:
    ScopedGeneralPath();
    ~ScopedGeneralPath();
    ScopedGeneralPath(const ScopedGeneralPath&) = delete;
    ScopedGeneralPath& operator=(const ScopedGeneralPath&) = delete;

private:
    bool previous;
};
} // namespace tq::wavenet_kernels
