// Definitions of the model base; see model/dsp.decl.ipp for how the two namespaces are made.
#include <algorithm>
#include <stdexcept>

namespace TQ_MODEL_NS
{
namespace
{
thread_local bool gPrewarmOnResetDefault = true;

// Smallest power of two >= n, at least 2.
std::size_t historyLengthFor(std::int64_t n)
{
    std::size_t length = 2;
    while (static_cast<std::int64_t>(length) < n)
        length <<= 1;
    return length;
}
} // namespace

bool GetPrewarmOnResetDefault()
{
    return gPrewarmOnResetDefault;
}

ScopedPrewarmOnResetDefault::ScopedPrewarmOnResetDefault(bool prewarmOnReset) : previous(gPrewarmOnResetDefault)
{
    gPrewarmOnResetDefault = prewarmOnReset;
}

ScopedPrewarmOnResetDefault::~ScopedPrewarmOnResetDefault()
{
    gPrewarmOnResetDefault = previous;
}

DSP::DSP(int inputChannels, int outputChannels, double expectedSampleRate)
{
    if (inputChannels <= 0 || outputChannels <= 0)
        throw std::runtime_error("Channel counts must be positive");
    expected_sample_rate = expectedSampleRate;
    prewarm_on_reset = gPrewarmOnResetDefault;
    num_input_channels = inputChannels;
    num_output_channels = outputChannels;
}

void DSP::prewarm()
{
    if (max_buffer_size == 0)
        SetMaxBufferSize(4096);
    const int samples = GetPrewarmSamples();
    if (samples == 0)
        return;
    const int blockSize = std::max(1, max_buffer_size);
    std::vector<std::vector<float>> inputs(static_cast<std::size_t>(num_input_channels),
                                           std::vector<float>(static_cast<std::size_t>(blockSize), 0.0f));
    std::vector<std::vector<float>> outputs(static_cast<std::size_t>(num_output_channels),
                                            std::vector<float>(static_cast<std::size_t>(blockSize), 0.0f));
    std::vector<float*> inputPointers, outputPointers;
    for (auto& channel : inputs)
        inputPointers.push_back(channel.data());
    for (auto& channel : outputs)
        outputPointers.push_back(channel.data());
    for (int processed = 0; processed < samples; processed += blockSize)
    {
        // The model may write into its input pointers' targets only through output; keep the
        // silence silent anyway in case a subclass reuses buffers.
        process(inputPointers.data(), outputPointers.data(), blockSize);
    }
}

void DSP::process(float** input, float** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    const int copied = std::min(num_input_channels, num_output_channels);
    for (int c = 0; c < copied; ++c)
        std::copy(input[c], input[c] + num_frames, output[c]);
    for (int c = copied; c < num_output_channels; ++c)
        std::fill(output[c], output[c] + num_frames, 0.0f);
}

void DSP::Reset(double sampleRate, int maxBufferSize)
{
    processing_sample_rate = sampleRate;
    has_processing_sample_rate = true;
    SetMaxBufferSize(maxBufferSize);
    if (prewarm_on_reset)
        prewarm();
}

double DSP::GetLoudness() const
{
    if (!has_loudness)
        throw std::runtime_error("Asked for loudness of a model that doesn't know how loud it is!");
    return loudness;
}

void DSP::SetLoudness(double loudnessDb)
{
    loudness = loudnessDb;
    has_loudness = true;
}

void DSP::SetInputLevel(double levelDbu)
{
    has_input_level = true;
    input_level = static_cast<float>(levelDbu);
}

void DSP::SetOutputLevel(double levelDbu)
{
    has_output_level = true;
    output_level = static_cast<float>(levelDbu);
}

Buffer::Buffer(int inputChannels, int outputChannels, int receptiveField, double expectedSampleRate)
    : DSP(inputChannels, outputChannels, expectedSampleRate)
{
    receptive_field = receptiveField;
    const auto historyLength = static_cast<std::size_t>(std::max(0, 32 * receptiveField));
    input_buffers.assign(static_cast<std::size_t>(inputChannels), std::vector<float>(historyLength, 0.0f));
    output_buffers.assign(static_cast<std::size_t>(outputChannels), std::vector<float>());
    input_buffer_offset = receptiveField;
}

void Buffer::SetMaxBufferSize(int maxBufferSize)
{
    DSP::SetMaxBufferSize(maxBufferSize);
    if (maxBufferSize <= 0)
        return;
    // Grow the histories now, exactly as the first block of this size would, so that the
    // audio thread never resizes them.
    const std::int64_t minimum =
        static_cast<std::int64_t>(receptive_field) + 32 * static_cast<std::int64_t>(maxBufferSize);
    for (auto& history : input_buffers)
    {
        if (static_cast<std::int64_t>(history.size()) < minimum)
        {
            history.assign(historyLengthFor(minimum), 0.0f);
        }
    }
    for (auto& out : output_buffers)
        out.reserve(static_cast<std::size_t>(maxBufferSize));
}

void Buffer::_set_receptive_field(int newReceptiveField, int historyLength)
{
    receptive_field = newReceptiveField;
    for (auto& history : input_buffers)
        history.assign(static_cast<std::size_t>(std::max(0, historyLength)), 0.0f);
    output_buffers.resize(static_cast<std::size_t>(num_output_channels));
    input_buffer_offset = newReceptiveField;
}

void Buffer::_update_buffers_(float** input, int num_frames)
{
    const std::int64_t minimum =
        static_cast<std::int64_t>(receptive_field) + 32 * static_cast<std::int64_t>(num_frames);
    for (auto& history : input_buffers)
    {
        if (static_cast<std::int64_t>(history.size()) < minimum)
            history.assign(historyLengthFor(minimum), 0.0f);
    }
    if (!input_buffers.empty()
        && input_buffer_offset + num_frames > static_cast<std::int64_t>(input_buffers.front().size()))
        _rewind_buffers_();
    for (std::size_t c = 0; c < input_buffers.size(); ++c)
        std::copy(input[c], input[c] + num_frames, input_buffers[c].begin() + input_buffer_offset);
    for (auto& out : output_buffers)
        out.assign(static_cast<std::size_t>(num_frames), 0.0f);
}

void Buffer::_rewind_buffers_()
{
    if (!input_buffers.empty() && receptive_field > 0)
    {
        for (auto& history : input_buffers)
        {
            const auto from = history.begin() + (input_buffer_offset - receptive_field);
            std::copy(from, from + receptive_field, history.begin());
        }
    }
    input_buffer_offset = receptive_field;
}
} // namespace TQ_MODEL_NS
