// Body of the convolution layers and their ring buffer, compiled into `nam` and `nampar`
// (see model/dsp.decl.ipp). The parametric twins have no prewarm cache. Include model/conv.h
// or model/parametric/conv.h, never this file.

#if !defined(TQ_MODEL_NS) || !defined(TQ_MODEL_PARAMETRIC)
#error "include model/conv.h or model/parametric/conv.h instead"
#endif

#include "model/weight_layout.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace TQ_MODEL_NS
{
namespace detail
{
/** Largest inner dimension of one product on the audio path. Eigen's blocked product packs a
    slice of each operand (weight rows × inner, inner × columns) into a workspace that comes
    from the stack up to 128 KiB and from malloc beyond. Splitting every product so that each
    packed operand stays within kPackedFloats keeps it off the heap and bounds the audio
    thread's stack use, whatever the layer's width. */
constexpr Eigen::Index kProductInner = 512;
constexpr Eigen::Index kPackedFloats = 8192;

/** Rows or columns per product for a given inner dimension (already at most kProductInner). */
inline Eigen::Index product_span(Eigen::Index inner)
{
    return std::max<Eigen::Index>(16, kPackedFloats / std::max<Eigen::Index>(1, inner));
}

/** dst = weight × src (or dst += with Accumulate), split into pieces of at most product_span
    rows, product_span columns and kProductInner inputs, so that no product allocates. dst and
    src are views with the same column count. */
template <bool Accumulate, typename Dst, typename Src>
void product_into(Dst dst, const Eigen::MatrixXf& weight, const Src& src)
{
    const Eigen::Index rows = dst.rows();
    const Eigen::Index columns = dst.cols();
    const Eigen::Index inner = weight.cols();
    if (inner == 0)
    {
        if (!Accumulate)
            dst.setZero();
        return;
    }
    const Eigen::Index innerStep = std::min(inner, kProductInner);
    const Eigen::Index step = product_span(innerStep);
    for (Eigen::Index firstColumn = 0; firstColumn < columns; firstColumn += step)
    {
        const Eigen::Index columnCount = std::min(step, columns - firstColumn);
        for (Eigen::Index firstRow = 0; firstRow < rows; firstRow += step)
        {
            const Eigen::Index rowCount = std::min(step, rows - firstRow);
            auto target = dst.block(firstRow, firstColumn, rowCount, columnCount);
            for (Eigen::Index firstInner = 0; firstInner < inner; firstInner += innerStep)
            {
                const Eigen::Index innerCount = std::min(innerStep, inner - firstInner);
                const auto w = weight.block(firstRow, firstInner, rowCount, innerCount);
                const auto x = src.block(firstInner, firstColumn, innerCount, columnCount);
                if (Accumulate || firstInner > 0)
                    target.noalias() += w * x;
                else
                    target.noalias() = w * x;
            }
        }
    }
}
} // namespace detail

/** Channels × time history with a fixed largest look-back, written a block at a time and
    rewound in place when it fills. Sized in Reset; Write/Read/Advance allocate nothing. */
class RingBuffer
{
public:
    using Matrix = Eigen::MatrixXf;
    using ConstMatrixRef = Eigen::Ref<const Matrix, 0, Eigen::OuterStride<>>;
    using ColumnBlock = Eigen::Block<Matrix, Eigen::Dynamic, Eigen::Dynamic, true>;

    /** Sizes the store to channels × (2 × max look-back + largest block), all zeros. */
    void Reset(int channels, int maxBufferSize);
    /** Copies the first num_frames columns of input at the write position (rewinding first
        when they would pass the end); does not move the write position. */
    void Write(const ConstMatrixRef& input, int num_frames);
    /** num_frames columns starting lookback frames before the write position. */
    ColumnBlock Read(int num_frames, long lookback);
    void Advance(int num_frames) { write_pos += num_frames; }
#if !TQ_MODEL_PARAMETRIC
    /** Copies the newest frame (the one just before the write position) into sample. */
    void CacheLastWrittenSample(Eigen::VectorXf& sample) const;
    /** Fills the whole history with sample and puts the write position back to the start. */
    void FillWithSample(const Eigen::VectorXf& sample);
#endif

    /** Set by the owner before Reset. */
    void SetMaxLookback(long lookback)
    {
        max_lookback = lookback;
    }
    long GetMaxLookback() const
    {
        return static_cast<long>(max_lookback);
    }
    long GetWritePos() const
    {
        return static_cast<long>(write_pos);
    }
    long GetCapacity() const
    {
        return static_cast<long>(storage.cols());
    }
    long GetChannels() const
    {
        return static_cast<long>(storage.rows());
    }
    const Matrix& GetStorage() const
    {
        return storage;
    }

private:
    void Rewind_();

    Matrix storage;
    std::int64_t write_pos = 0;
    std::int64_t max_lookback = 0;
    int max_buffer_size = 0;
};

/** Causal, dilated, optionally grouped 1-D convolution with optional bias, processing a block
    of frames against a ring-buffered history of its input. Built and sized on the loader
    thread, Process runs on the audio thread and allocates nothing. */
class Conv1D
{
public:
    using Matrix = Eigen::MatrixXf;
    using ConstMatrixRef = RingBuffer::ConstMatrixRef;

    Conv1D() = default;
    Conv1D(int in_channels, int out_channels, int kernel_size, int bias, int dilation, int numGroups);

    /** Throws std::runtime_error when a channel count is not divisible by numGroups. */
    void set_size_(int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int numGroups);
    /** Reads the weights (see weight_count for how many) and leaves weights after the last one. */
    void set_weights_(std::vector<float>::const_iterator& weights);
    /** Note the order: dilation before bias here. */
    void set_size_and_weights_(int in_channels, int out_channels, int kernel_size, int dilation, bool bias,
                               int numGroups, std::vector<float>::const_iterator& weights);

    /** Sizes the history and output for blocks of up to maxBufferSize frames and clears the history. */
    void SetMaxBufferSize(int maxBufferSize);
    /** input has in_channels rows and at least num_frames columns; num_frames must not exceed
        the size given to SetMaxBufferSize. The result is in GetOutput's first num_frames columns. */
    void Process(const ConstMatrixRef& input, int num_frames);
    const Matrix& GetOutput() const { return output; }
    Matrix& GetOutput() { return output; }

    /** For a kernel that computes the convolution itself: writes the block into the history
        (as Process does) and aims taps[k] at tap k's delayed input, num_frames frames of
        in_channels floats each, oldest tap first. AdvanceHistory(num_frames) must follow once
        the taps are read. Audio thread; allocates nothing. */
    void WriteHistory(const ConstMatrixRef& input, int num_frames, const float** taps);
    void AdvanceHistory(int num_frames) { input_buffer.Advance(num_frames); }

    long get_kernel_size() const;
    long get_in_channels() const;
    long get_out_channels() const;
    long get_dilation() const { return dilation; }
    bool has_bias() const { return bias.size() > 0; }
    const RingBuffer& GetInputBuffer() const { return input_buffer; }

#if !TQ_MODEL_PARAMETRIC
    /** Remembers the newest input frame so that a later prewarm can refill the history with it. */
    void CacheStateAsPrewarmed();
    /** Fills the history with the cached frame; the caller checks HasPrewarmCache first. */
    void PrewarmFromCache();
    bool HasPrewarmCache() const
    {
        return has_prewarm_cache;
    }
#endif

    /** Number of floats set_weights_ reads for a layer of this shape. Callers check it against
        the weights they hold before reading; the shape must already pass the group checks. */
    static std::int64_t weight_count(int in_channels, int out_channels, int kernel_size, bool bias, int numGroups);
    /** Where this layer's weights sit in the list. */
    const tq::layout::Conv& GetLayout() const
    {
        return layout;
    }
    /** Tap k's out × in matrix (oldest tap first); empty in the depthwise form. */
    const std::vector<Matrix>& GetTapWeights() const
    {
        return weight;
    }
    const Eigen::VectorXf& GetBias() const
    {
        return bias;
    }
    bool IsDepthwise() const
    {
        return is_depthwise;
    }

private:
    tq::layout::Conv layout;
    std::vector<Matrix> weight;
    std::vector<Eigen::VectorXf> depthwise_weight;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int dilation = 1;
    int num_groups = 1;
    RingBuffer input_buffer;
#if !TQ_MODEL_PARAMETRIC
    Eigen::VectorXf prewarm_cache;
    bool has_prewarm_cache = false;
#endif
    Matrix output;
    int max_buffer_size = 0;
};

/** Pointwise (kernel size 1) grouped linear map with optional bias and no history. */
class Conv1x1
{
public:
    using Matrix = Eigen::MatrixXf;
    using ConstMatrixRef = RingBuffer::ConstMatrixRef;

    Conv1x1() = default;
    /** Throws std::runtime_error when a channel count is not divisible by numGroups. */
    Conv1x1(int in_channels, int out_channels, bool bias, int numGroups);

    void set_weights_(std::vector<float>::const_iterator& weights);
    /** Sizes the output for blocks of up to maxBufferSize frames. */
    void SetMaxBufferSize(int maxBufferSize);
    /** Writes GetOutput's first num_frames columns; num_frames must not exceed the size given
        to SetMaxBufferSize. Allocates nothing. */
    void process_(const ConstMatrixRef& input, int num_frames);
    const Matrix& GetOutput() const { return output; }
    Matrix& GetOutput() { return output; }
    long get_out_channels() const;

    /** Number of floats set_weights_ reads for a layer of this shape. */
    static std::int64_t weight_count(int in_channels, int out_channels, bool bias, int numGroups);
    const tq::layout::Conv& GetLayout() const { return layout; }
    /** The out × in matrix; empty in the depthwise form. */
    const Matrix& GetWeight() const { return weight; }
    const Eigen::VectorXf& GetBias() const { return bias; }
    bool IsDepthwise() const { return is_depthwise; }

private:
    tq::layout::Conv layout;
    Matrix weight;
    Eigen::VectorXf depthwise_weight;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int num_groups = 1;
    Matrix output;
    bool do_bias = false;
};

/** Throws std::runtime_error unless both channel counts are divisible by a positive numGroups. */
void check_group_divisibility(int in_channels, int out_channels, int numGroups);
} // namespace TQ_MODEL_NS
