// nam::Linear: channel layouts, resampling of the responses, direct and tiered partitioned-FFT
// convolution. Included by model/linear.impl.ipp for the standard namespace only.
#include <cmath>

namespace TQ_MODEL_NS
{
const int _LINEAR_FFT_DISPATCH[7][4] = {
    { 1024, 1, 128, 256 },  { 2048, 2, 128, 512 },   { 4096, 2, 128, 1024 },      { 8192, 2, 128, 2048 },
    { 48000, 2, 64, 4096 }, { 240000, 2, 64, 8192 }, { 2147483647, 2, 64, 8192 },
};

namespace
{
const int* dispatchRow(int receptive_field)
{
    for (const auto& row : _LINEAR_FFT_DISPATCH)
        if (row[0] >= receptive_field)
            return row;
    return _LINEAR_FFT_DISPATCH[6];
}

int responseCount(int in_channels, int out_channels)
{
    return in_channels == out_channels ? 1 : std::max(in_channels, out_channels);
}

// Floats the model holds for responses of `taps` and blocks of `maxBufferSize`: the input
// histories (taps + 32 blocks, at least 32 responses long before preparation) and every
// response twice (as read and reversed).
double historyFloats(int in_channels, int out_channels, double taps, int maxBufferSize)
{
    const double historyLength = taps + 32.0 * std::max(taps, static_cast<double>(maxBufferSize));
    return in_channels * historyLength + 2.0 * responseCount(in_channels, out_channels) * taps;
}

// Runs the checks that must precede any allocation and returns the receptive field for the
// base class. The base's own channel check comes first, with its message.
int validatedReceptiveField(int in_channels, int out_channels, int receptive_field, bool bias,
                            const std::vector<float>& weights)
{
    if (in_channels <= 0 || out_channels <= 0)
        throw std::runtime_error("Channel counts must be positive");
    if (in_channels != out_channels && in_channels != 1 && out_channels != 1)
        throw std::runtime_error("Linear requires equal channel counts or one input/output channel");
    checkedReceptiveField(receptive_field);
    const std::int64_t responses = responseCount(in_channels, out_channels);
    const std::int64_t biasCount = bias ? (in_channels == out_channels ? 1 : out_channels) : 0;
    if (static_cast<std::int64_t>(weights.size()) != responses * receptive_field + biasCount)
        throw std::runtime_error("Linear parameter count does not match impulse responses and output biases");
    tq::budget::check_history("Linear", historyFloats(in_channels, out_channels, receptive_field, 0));
    return receptive_field;
}

std::vector<float> reversedPrefix(const std::vector<float>& response, int taps)
{
    return std::vector<float>(response.rend() - taps, response.rend());
}

// Catmull-Rom resampling of one response by `ratio` (processing / training rate), scaled by
// 1 / ratio so that the response keeps its gain at the new rate.
std::vector<float> resampleResponse(const std::vector<float>& source, double ratio)
{
    const double exactLength = std::ceil(static_cast<double>(source.size()) * ratio);
    if (!std::isfinite(exactLength) || exactLength > 2147483647.0)
        throw std::length_error("Resampled Linear impulse response is too large");
    const std::int64_t length = std::max<std::int64_t>(1, static_cast<std::int64_t>(exactLength));
    const double gain = 1.0 / ratio;
    const std::int64_t n = static_cast<std::int64_t>(source.size());
    auto y = [&](std::int64_t i) {
        return i >= 0 && i < n ? static_cast<double>(source[static_cast<std::size_t>(i)]) : 0.0;
    };

    std::vector<float> out(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i)
    {
        const double x = static_cast<double>(i) / ratio;
        const double floorX = std::floor(x);
        const auto a = static_cast<std::int64_t>(floorX);
        const double t = x - floorX;
        const double ym1 = y(a - 1), y0 = y(a), y1 = y(a + 1), y2 = y(a + 2);
        const double value =
            y0
            + 0.5 * t * ((y1 - ym1) + t * ((2.0 * ym1 - 5.0 * y0 + 4.0 * y1 - y2) + t * (3.0 * (y0 - y1) + y2 - ym1)));
        out[static_cast<std::size_t>(i)] = static_cast<float>(gain * value);
    }
    return out;
}

std::int64_t positiveModulo(std::int64_t value, std::int64_t modulus)
{
    const std::int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}
} // namespace

Linear::Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
               double expected_sample_rate, LinearImplementation implementation_)
    : Buffer(in_channels, out_channels,
             validatedReceptiveField(in_channels, out_channels, receptive_field, bias, weights), expected_sample_rate),
      implementation(implementation_)
{
    const int responses = responseCount(in_channels, out_channels);
    auto it = weights.cbegin();
    for (int r = 0; r < responses; ++r)
    {
        source_impulse_responses.emplace_back(it, it + receptive_field);
        it += receptive_field;
    }
    impulse_responses = source_impulse_responses;
    for (const auto& response : impulse_responses)
        reversed_impulse_responses.push_back(reversedPrefix(response, receptive_field));

    biases.assign(static_cast<std::size_t>(out_channels), 0.0f);
    if (bias)
    {
        if (in_channels == out_channels)
            std::fill(biases.begin(), biases.end(), *it);
        else
            std::copy(it, it + out_channels, biases.begin());
    }

    piece_inputs.resize(static_cast<std::size_t>(in_channels));
    piece_outputs.resize(static_cast<std::size_t>(out_channels));
    _choose_mode();
}

int Linear::num_pairs() const
{
    return std::max(num_input_channels, num_output_channels);
}

bool Linear::SupportsArbitrarySampleRate() const
{
    return std::isfinite(expected_sample_rate) && expected_sample_rate > 0.0;
}

void Linear::_choose_mode()
{
    if (implementation == LinearImplementation::PartitionedFFT)
        active_mode = 2;
    else if (implementation == LinearImplementation::Direct)
        active_mode = 1;
    else
        active_mode = dispatchRow(receptive_field)[1];
    if (active_mode == 2)
        _configure_fft_state();
    else
        fft_state.reset();
}

void Linear::Reset(double sampleRate, int maxBufferSize)
{
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0)
        throw std::invalid_argument("Linear processing sample rate must be finite and positive");
    if (expected_sample_rate != -1.0 && !(std::isfinite(expected_sample_rate) && expected_sample_rate > 0.0))
        throw std::invalid_argument("Linear training sample rate must be finite and positive, or unknown (-1)");
    if (maxBufferSize < 0)
        throw std::invalid_argument("Linear maximum buffer size must be non-negative");

    // What the responses at this rate would need is checked before they are resampled: a file's
    // tiny training rate would otherwise stretch them by millions.
    const bool resample = expected_sample_rate != -1.0 && expected_sample_rate != sampleRate;
    const double sourceTaps =
        source_impulse_responses.empty() ? 0.0 : static_cast<double>(source_impulse_responses.front().size());
    const double taps = resample ? std::ceil(sourceTaps * (sampleRate / expected_sample_rate)) : sourceTaps;
    tq::budget::check_history<std::length_error>(
        "Linear", historyFloats(num_input_channels, num_output_channels, taps, maxBufferSize));

    std::vector<std::vector<float>> responses = source_impulse_responses;
    if (resample && !responses.empty())
    {
        const double ratio = sampleRate / expected_sample_rate;
        for (auto& response : responses)
            response = resampleResponse(response, ratio);
    }
    const std::int64_t newField = static_cast<std::int64_t>(responses.front().size());
    if (newField + 32 * static_cast<std::int64_t>(maxBufferSize) >= (std::int64_t(1) << 31))
        throw std::length_error("Linear input buffer is too large");

    impulse_responses = std::move(responses);
    receptive_field = static_cast<int>(newField);
    reversed_impulse_responses.clear();
    for (const auto& response : impulse_responses)
        reversed_impulse_responses.push_back(reversedPrefix(response, receptive_field));
    DSP::Reset(sampleRate, maxBufferSize);
}

void Linear::SetMaxBufferSize(int maxBufferSize)
{
    if (maxBufferSize < 0 || 32 * static_cast<std::int64_t>(maxBufferSize) + receptive_field >= (std::int64_t(1) << 31))
        throw std::length_error("Linear input buffer is too large");
    DSP::SetMaxBufferSize(maxBufferSize);
    _set_receptive_field(receptive_field, receptive_field + 32 * maxBufferSize);
    for (auto& out : output_buffers)
        out.assign(static_cast<std::size_t>(maxBufferSize), 0.0f);
    _choose_mode();
}

void Linear::process(float** input, float** output, int num_frames)
{
    tq::process_in_pieces(input, output, num_frames, max_buffer_size, piece_inputs.data(), num_input_channels,
                          piece_outputs.data(), num_output_channels,
                          [this](float** in, float** out, int frames) { _process_piece(in, out, frames); });
}

void Linear::_process_piece(float** input, float** output, int num_frames) noexcept
{
    if (active_mode == 2 && fft_state)
        _process_fft(input, output, num_frames);
    else
        _process_direct(input, output, num_frames);
}

void Linear::_process_direct(float** input, float** output, int num_frames) noexcept
{
    _update_buffers_(input, num_frames);
    for (int c = 0; c < num_output_channels; ++c)
        std::fill(output[c], output[c] + num_frames, biases[static_cast<std::size_t>(c)]);
    const int pairs = num_pairs();
    for (int p = 0; p < pairs; ++p)
    {
        const float* history = input_buffers[num_input_channels == 1 ? 0 : static_cast<std::size_t>(p)].data();
        const auto& reversed =
            reversed_impulse_responses[reversed_impulse_responses.size() == 1 ? 0 : static_cast<std::size_t>(p)];
        float* out = output[num_output_channels == 1 ? 0 : p];
        for (int j = 0; j < num_frames; ++j)
            out[j] += dotReversed(reversed, receptive_field, history, input_buffer_offset + j);
    }
    _advance_input_buffer_(num_frames);
}

void Linear::_configure_fft_state()
{
    auto state = std::make_unique<LinearFFTState>();
    const int* row = dispatchRow(receptive_field);
    const int first = row[2];
    const int largest = row[3];
    state->head_size = std::min(first, receptive_field);
    state->position = 0;

    reversed_heads.clear();
    for (const auto& response : impulse_responses)
        reversed_heads.push_back(reversedPrefix(response, state->head_size));

    int partition = state->head_size;
    int start = state->head_size;
    int largestUsed = 0;
    while (start < receptive_field)
    {
        const int needed = (receptive_field - start + partition - 1) / partition;
        const bool isFirst = state->tiers.empty();
        const int count = isFirst ? std::min(needed, 3) : (partition == largest ? needed : std::min(needed, 2));
        LinearFFTState::Tier tier;
        tier.start = start;
        tier.partition_size = partition;
        tier.fft_size = 2 * partition;
        tier.bins = partition + 1;
        tier.partitions = count;
        tier.immediate = isFirst;
        state->tiers.push_back(std::move(tier));
        largestUsed = std::max(largestUsed, partition);
        start += partition * count;
        partition = partition >= largest ? partition : std::min(2 * partition, largest);
    }

    const int pairs = num_pairs();
    for (auto& tier : state->tiers)
    {
        tier.fft.SetFlag(Eigen::FFT<float>::HalfSpectrum);
        const int L = tier.partition_size;
        std::vector<float> padded(static_cast<std::size_t>(tier.fft_size));
        tier.ir_spectra.resize(impulse_responses.size());
        for (std::size_t r = 0; r < impulse_responses.size(); ++r)
        {
            const auto& response = impulse_responses[r];
            for (int q = 0; q < tier.partitions; ++q)
            {
                std::fill(padded.begin(), padded.end(), 0.0f);
                const int from = tier.start + q * L;
                const int to = std::min(from + L, receptive_field);
                std::copy(response.begin() + from, response.begin() + to, padded.begin());
                std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(tier.bins));
                tier.fft.fwd(spectrum.data(), padded.data(), tier.fft_size);
                tier.ir_spectra[r].push_back(std::move(spectrum));
            }
        }
        tier.channel_states.resize(static_cast<std::size_t>(pairs));
        for (auto& channel : tier.channel_states)
        {
            channel.input_frame.assign(static_cast<std::size_t>(tier.fft_size), 0.0f);
            channel.spectra_history.assign(static_cast<std::size_t>(tier.partitions),
                                           std::vector<std::complex<float>>(static_cast<std::size_t>(tier.bins)));
            channel.accumulator.assign(static_cast<std::size_t>(tier.bins), {});
            channel.output_frame.assign(static_cast<std::size_t>(tier.fft_size), 0.0f);
            // Later tiers start half full so that no two of them complete a block in the same sample.
            channel.fill = tier.immediate ? 0 : L / 2;
        }
        // The FFT builds its plans and scratch on first use; do that here, not on the audio thread.
        std::fill(padded.begin(), padded.end(), 0.0f);
        std::vector<std::complex<float>> scratch(static_cast<std::size_t>(tier.bins));
        tier.fft.fwd(scratch.data(), padded.data(), tier.fft_size);
        tier.fft.inv(padded.data(), scratch.data(), tier.fft_size);
    }

    state->ring_size = 4 * (state->tiers.empty() ? state->head_size : largestUsed);
    state->outputs.resize(static_cast<std::size_t>(pairs));
    for (auto& out : state->outputs)
        out.ring.assign(static_cast<std::size_t>(state->ring_size), 0.0f);
    fft_state = std::move(state);
}

void Linear::_advance_fft_job(int tier_index, int pair_index) noexcept
{
    auto& tier = fft_state->tiers[static_cast<std::size_t>(tier_index)];
    auto& job = tier.channel_states[static_cast<std::size_t>(pair_index)];
    if (!job.job_active)
        return;
    const std::int64_t total = static_cast<std::int64_t>(tier.partitions) * tier.bins;
    const std::int64_t remaining = total - job.job_progress;
    const std::int64_t steps = std::max(1, job.job_steps_left);
    const std::int64_t end = job.job_progress + std::min(remaining, (remaining + steps - 1) / steps);
    const auto& spectra = tier.ir_spectra[tier.ir_spectra.size() == 1 ? 0 : static_cast<std::size_t>(pair_index)];

    std::int64_t m = job.job_progress;
    while (m < end)
    {
        const int q = static_cast<int>(m / tier.bins);
        const int b = static_cast<int>(m % tier.bins);
        const int run = static_cast<int>(std::min<std::int64_t>(end - m, tier.bins - b));
        const int slot = static_cast<int>(positiveModulo(job.newest_slot - q, tier.partitions));
        Eigen::Map<Eigen::ArrayXcf> acc(job.accumulator.data() + b, run);
        const Eigen::Map<const Eigen::ArrayXcf> block(job.spectra_history[static_cast<std::size_t>(slot)].data() + b,
                                                      run);
        const Eigen::Map<const Eigen::ArrayXcf> partition(spectra[static_cast<std::size_t>(q)].data() + b, run);
        acc += block * partition;
        m += run;
    }
    job.job_progress = end;
    --job.job_steps_left;

    if (job.job_progress == total)
    {
        // Eigen's inverse scales by 1 / fft_size.
        tier.fft.inv(job.output_frame.data(), job.accumulator.data(), tier.fft_size);
        auto& ring = fft_state->outputs[static_cast<std::size_t>(pair_index)].ring;
        const std::int64_t ringSize = fft_state->ring_size;
        std::int64_t index = positiveModulo(job.job_block_start + tier.start, ringSize);
        for (int s = 0; s < tier.fft_size - 1; ++s)
        {
            ring[static_cast<std::size_t>(index)] += job.output_frame[static_cast<std::size_t>(s)];
            if (++index == ringSize)
                index = 0;
        }
        job.job_active = false;
    }
}

void Linear::_process_fft(float** input, float** output, int num_frames) noexcept
{
    _update_buffers_(input, num_frames);
    LinearFFTState& state = *fft_state;
    const int pairs = num_pairs();
    const int tierCount = static_cast<int>(state.tiers.size());
    for (int j = 0; j < num_frames; ++j)
    {
        for (int c = 0; c < num_output_channels; ++c)
            output[c][j] = biases[static_cast<std::size_t>(c)];
        const std::int64_t current = input_buffer_offset + j;
        for (int p = 0; p < pairs; ++p)
        {
            for (int t = 0; t < tierCount; ++t)
                _advance_fft_job(t, p);

            auto& ring = state.outputs[static_cast<std::size_t>(p)].ring;
            const auto ringIndex = static_cast<std::size_t>(state.position % state.ring_size);
            const float delayed = ring[ringIndex];
            ring[ringIndex] = 0.0f;

            const float* history = input_buffers[num_input_channels == 1 ? 0 : static_cast<std::size_t>(p)].data();
            const auto& head = reversed_heads[reversed_heads.size() == 1 ? 0 : static_cast<std::size_t>(p)];
            output[num_output_channels == 1 ? 0 : p][j] +=
                dotReversed(head, state.head_size, history, current) + delayed;

            const float sample = history[current];
            for (int t = 0; t < tierCount; ++t)
            {
                auto& tier = state.tiers[static_cast<std::size_t>(t)];
                auto& job = tier.channel_states[static_cast<std::size_t>(p)];
                job.input_frame[static_cast<std::size_t>(job.fill++)] = sample;
                if (job.fill < tier.partition_size)
                    continue;
                job.newest_slot = job.write_slot;
                tier.fft.fwd(job.spectra_history[static_cast<std::size_t>(job.write_slot)].data(),
                             job.input_frame.data(), tier.fft_size);
                std::fill(job.accumulator.begin(), job.accumulator.end(), std::complex<float>());
                job.job_progress = 0;
                job.job_steps_left = tier.immediate ? 1 : tier.partition_size;
                job.job_block_start = state.position - tier.partition_size + 1;
                job.job_active = true;
                job.write_slot = (job.write_slot + 1) % tier.partitions;
                std::fill(job.input_frame.begin(), job.input_frame.begin() + tier.partition_size, 0.0f);
                if (tier.immediate)
                    _advance_fft_job(t, p);
                job.fill = 0;
            }
        }
        ++state.position;
    }
    _advance_input_buffer_(num_frames);
}
} // namespace TQ_MODEL_NS
