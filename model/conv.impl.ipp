// Definitions of the convolution layers; see model/dsp.decl.ipp for how the two namespaces are made.
#include <cassert>
#include <cstring>
#include <stdexcept>
#include <string>

namespace TQ_MODEL_NS
{
void check_group_divisibility(int in_channels, int out_channels, int numGroups)
{
    if (numGroups <= 0)
        throw std::runtime_error("numGroups (" + std::to_string(numGroups) + ") must be positive");
    if (in_channels % numGroups != 0)
        throw std::runtime_error("in_channels (" + std::to_string(in_channels) + ") must be divisible by numGroups ("
                                 + std::to_string(numGroups) + ")");
    if (out_channels % numGroups != 0)
        throw std::runtime_error("out_channels (" + std::to_string(out_channels) + ") must be divisible by numGroups ("
                                 + std::to_string(numGroups) + ")");
}

namespace
{
void check_non_negative(int in_channels, int out_channels, int kernel_size)
{
    if (in_channels < 0 || out_channels < 0 || kernel_size < 0)
        throw std::runtime_error("Convolution sizes must not be negative (in_channels " + std::to_string(in_channels)
                                 + ", out_channels " + std::to_string(out_channels) + ", kernel_size "
                                 + std::to_string(kernel_size) + ")");
}

bool depthwise(int in_channels, int out_channels, int numGroups)
{
    return in_channels == out_channels && out_channels == numGroups;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// RingBuffer

void RingBuffer::Reset(int channels, int maxBufferSize)
{
    max_buffer_size = maxBufferSize;
    storage.setZero(channels, 2 * max_lookback + maxBufferSize);
    write_pos = max_lookback;
}

void RingBuffer::Write(const ConstMatrixRef& input, int num_frames)
{
    assert(num_frames <= max_buffer_size);
    if (write_pos + num_frames > storage.cols())
        Rewind_();
    if (input.outerStride() == storage.rows())
    {
        // A whole block at once: the element-wise copy through a strided view is several
        // times slower, and this write happens for every convolution of every block.
        if (num_frames > 0 && storage.rows() > 0)
            std::memcpy(storage.col(write_pos).data(), input.data(),
                        sizeof(float) * static_cast<std::size_t>(storage.rows())
                            * static_cast<std::size_t>(num_frames));
    }
    else
        storage.middleCols(write_pos, num_frames) = input.leftCols(num_frames);
}

void RingBuffer::Rewind_()
{
    // Keep the newest max_lookback frames: readers may still look that far back. Source and
    // destination never overlap because the capacity holds at least 2 × max_lookback columns
    // and a rewind happens only past that point.
    if (max_lookback > 0)
        storage.leftCols(max_lookback) = storage.middleCols(write_pos - max_lookback, max_lookback);
    write_pos = max_lookback;
}

RingBuffer::ColumnBlock RingBuffer::Read(int num_frames, long lookback)
{
    return storage.middleCols(write_pos - lookback, num_frames);
}

#if !TQ_MODEL_PARAMETRIC
void RingBuffer::CacheLastWrittenSample(Eigen::VectorXf& sample) const
{
    if (write_pos <= 0 || storage.cols() == 0)
    {
        sample.setZero(storage.rows());
        return;
    }
    sample = storage.col(write_pos - 1);
}

void RingBuffer::FillWithSample(const Eigen::VectorXf& sample)
{
    const Eigen::Index capacity = storage.cols();
    if (storage.rows() != sample.size())
        storage.resize(sample.size(), capacity);
    storage.colwise() = sample;
    write_pos = max_lookback;
}
#endif

// ---------------------------------------------------------------------------------------------
// Conv1D

Conv1D::Conv1D(int in_channels, int out_channels, int kernel_size, int bias, int dilation, int numGroups)
{
    set_size_(in_channels, out_channels, kernel_size, bias != 0, dilation, numGroups);
}

std::int64_t Conv1D::weight_count(int in_channels, int out_channels, int kernel_size, bool bias, int numGroups)
{
    return tq::layout::Conv { in_channels, out_channels, kernel_size, bias, numGroups }.count();
}

void Conv1D::set_size_(int in_channels, int out_channels, int kernel_size, bool doBias, int dilationIn, int numGroups)
{
    check_group_divisibility(in_channels, out_channels, numGroups);
    check_non_negative(in_channels, out_channels, kernel_size);
    layout = tq::layout::Conv { in_channels, out_channels, kernel_size, doBias, numGroups };
    num_groups = numGroups;
    dilation = dilationIn;
    is_depthwise = depthwise(in_channels, out_channels, numGroups);
    const auto taps = static_cast<std::size_t>(kernel_size);
    if (is_depthwise)
    {
        channels = in_channels;
        depthwise_weight.assign(taps, Eigen::VectorXf::Zero(in_channels));
        weight.clear();
    }
    else
    {
        channels = 0;
        weight.assign(taps, Matrix::Zero(out_channels, in_channels));
        depthwise_weight.clear();
    }
    if (doBias)
        bias = Eigen::VectorXf::Zero(out_channels);
    else
        bias.resize(0);
#if !TQ_MODEL_PARAMETRIC
    prewarm_cache = Eigen::VectorXf::Zero(in_channels);
    has_prewarm_cache = false;
#endif
}

void Conv1D::set_weights_(std::vector<float>::const_iterator& weights)
{
    if (is_depthwise)
        layout.visit(
            [&](int row, int, int tap) { depthwise_weight[static_cast<std::size_t>(tap)](row) = *(weights++); },
            [&](int row) { bias(row) = *(weights++); });
    else
        layout.visit(
            [&](int row, int column, int tap) { weight[static_cast<std::size_t>(tap)](row, column) = *(weights++); },
            [&](int row) { bias(row) = *(weights++); });
#if !TQ_MODEL_PARAMETRIC
    has_prewarm_cache = false;
#endif
}

void Conv1D::set_size_and_weights_(int in_channels, int out_channels, int kernel_size, int dilationIn, bool doBias,
                                   int numGroups, std::vector<float>::const_iterator& weights)
{
    set_size_(in_channels, out_channels, kernel_size, doBias, dilationIn, numGroups);
    set_weights_(weights);
}

long Conv1D::get_kernel_size() const
{
    return static_cast<long>(is_depthwise ? depthwise_weight.size() : weight.size());
}

long Conv1D::get_in_channels() const
{
    if (is_depthwise)
        return depthwise_weight.empty() ? 0 : static_cast<long>(depthwise_weight[0].size());
    return weight.empty() ? 0 : static_cast<long>(weight[0].cols());
}

long Conv1D::get_out_channels() const
{
    if (is_depthwise)
        return depthwise_weight.empty() ? 0 : static_cast<long>(depthwise_weight[0].size());
    return weight.empty() ? 0 : static_cast<long>(weight[0].rows());
}

void Conv1D::SetMaxBufferSize(int maxBufferSize)
{
    max_buffer_size = maxBufferSize;
    const long taps = get_kernel_size();
    input_buffer.SetMaxLookback(taps > 0 ? static_cast<long>(dilation) * (taps - 1) : 0);
    input_buffer.Reset(static_cast<int>(get_in_channels()), maxBufferSize);
    const long outChannels = taps > 0 ? get_out_channels() : bias.size();
    output.setZero(outChannels, maxBufferSize);
}

void Conv1D::Process(const ConstMatrixRef& input, int num_frames)
{
    assert(num_frames <= max_buffer_size);
    RingBuffer::ColumnBlock out = output.leftCols(num_frames);
    const long taps = get_kernel_size();
    if (taps == 0)
    {
        // No taps, no history: the layer outputs its bias alone.
        out.setZero();
        if (bias.size() > 0)
            out.colwise() += bias;
        return;
    }
    input_buffer.Write(input, num_frames);
    for (long k = 0; k < taps; ++k)
    {
        const long lookback = (taps - 1 - k) * dilation;
        const RingBuffer::ColumnBlock delayed = input_buffer.Read(num_frames, lookback);
        const auto tap = static_cast<std::size_t>(k);
        if (is_depthwise)
        {
            if (k == 0)
                out.array() = delayed.array().colwise() * depthwise_weight[tap].array();
            else
                out.array() += delayed.array().colwise() * depthwise_weight[tap].array();
        }
        else
        {
            if (k == 0)
                detail::product_into<false>(out, weight[tap], delayed);
            else
                detail::product_into<true>(out, weight[tap], delayed);
        }
    }
    if (bias.size() > 0)
        out.colwise() += bias;
    input_buffer.Advance(num_frames);
}

void Conv1D::WriteHistory(const ConstMatrixRef& input, int num_frames, const float** taps)
{
    assert(num_frames <= max_buffer_size);
    input_buffer.Write(input, num_frames);
    const long count = get_kernel_size();
    for (long k = 0; k < count; ++k)
        taps[k] = input_buffer.Read(num_frames, (count - 1 - k) * dilation).data();
}

#if !TQ_MODEL_PARAMETRIC
void Conv1D::CacheStateAsPrewarmed()
{
    input_buffer.CacheLastWrittenSample(prewarm_cache);
    has_prewarm_cache = true;
}

void Conv1D::PrewarmFromCache()
{
    input_buffer.FillWithSample(prewarm_cache);
}
#endif

// ---------------------------------------------------------------------------------------------
// Conv1x1

Conv1x1::Conv1x1(int in_channels, int out_channels, bool doBias, int numGroups)
{
    check_group_divisibility(in_channels, out_channels, numGroups);
    check_non_negative(in_channels, out_channels, 1);
    layout = tq::layout::Conv { in_channels, out_channels, 1, doBias, numGroups };
    num_groups = numGroups;
    do_bias = doBias;
    is_depthwise = depthwise(in_channels, out_channels, numGroups);
    if (is_depthwise)
    {
        channels = in_channels;
        depthwise_weight = Eigen::VectorXf::Zero(in_channels);
    }
    else
    {
        weight = Matrix::Zero(out_channels, in_channels);
    }
    if (doBias)
        bias = Eigen::VectorXf::Zero(out_channels);
}

std::int64_t Conv1x1::weight_count(int in_channels, int out_channels, bool doBias, int numGroups)
{
    return tq::layout::Conv { in_channels, out_channels, 1, doBias, numGroups }.count();
}

void Conv1x1::set_weights_(std::vector<float>::const_iterator& weights)
{
    if (is_depthwise)
        layout.visit([&](int row, int, int) { depthwise_weight(row) = *(weights++); },
                     [&](int row) { bias(row) = *(weights++); });
    else
        layout.visit([&](int row, int column, int) { weight(row, column) = *(weights++); },
                     [&](int row) { bias(row) = *(weights++); });
}

void Conv1x1::SetMaxBufferSize(int maxBufferSize)
{
    output.resize(get_out_channels(), maxBufferSize);
}

void Conv1x1::process_(const ConstMatrixRef& input, int num_frames)
{
    RingBuffer::ColumnBlock out = output.leftCols(num_frames);
    if (is_depthwise)
        out.array() = input.leftCols(num_frames).array().colwise() * depthwise_weight.array();
    else
        detail::product_into<false>(out, weight, input.leftCols(num_frames));
    if (do_bias)
        out.colwise() += bias;
}

long Conv1x1::get_out_channels() const
{
    return is_depthwise ? static_cast<long>(channels) : static_cast<long>(weight.rows());
}
} // namespace TQ_MODEL_NS
