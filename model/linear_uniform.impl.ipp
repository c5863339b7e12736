// nampar::Linear: one response from input c to output c, direct or by a uniform partitioned FFT
// whose blocks are done whole. Included by model/linear.impl.ipp for the parametric namespace only.

namespace TQ_MODEL_NS
{
namespace
{
int validatedReceptiveField(int in_channels, int out_channels, int receptive_field, bool bias,
                            const std::vector<float>& weights)
{
    if (in_channels <= 0 || out_channels <= 0)
        throw std::runtime_error("Channel counts must be positive");
    checkedReceptiveField(receptive_field);
    if (static_cast<std::int64_t>(weights.size()) != static_cast<std::int64_t>(receptive_field) + (bias ? 1 : 0))
        throw std::runtime_error("Params vector does not match expected size based on architecture parameters");
    // Input histories of 33 responses before preparation, and the response twice.
    tq::budget::check_history("Linear", 33.0 * in_channels * receptive_field + 2.0 * receptive_field);
    return receptive_field;
}
} // namespace

Linear::Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
               double expected_sample_rate, LinearImplementation implementation_)
    : Buffer(in_channels, out_channels,
             validatedReceptiveField(in_channels, out_channels, receptive_field, bias, weights), expected_sample_rate),
      implementation(implementation_)
{
    impulse_response.assign(weights.begin(), weights.begin() + receptive_field);
    reversed_impulse_response.assign(impulse_response.rbegin(), impulse_response.rend());
    bias_value = bias ? weights[static_cast<std::size_t>(receptive_field)] : 0.0f;
    piece_inputs.resize(static_cast<std::size_t>(in_channels));
    piece_outputs.resize(static_cast<std::size_t>(out_channels));

    if (implementation == LinearImplementation::PartitionedFFT)
        use_fft = true;
    else if (implementation == LinearImplementation::Direct)
        use_fft = false;
    else
        use_fft = receptive_field > 256;
    if (use_fft)
        _configure_fft_state();
}

void Linear::SetMaxBufferSize(int maxBufferSize)
{
    // The base grows the histories for blocks of this size, so that process never resizes them.
    // The mode depends only on the response and the requested implementation, both fixed since
    // construction, so the FFT state carries on.
    Buffer::SetMaxBufferSize(maxBufferSize);
}

void Linear::_configure_fft_state()
{
    partition_size = receptive_field < 2049 ? 256 : (receptive_field < 8193 ? 512 : 1024);
    const int P = partition_size;
    const int bins = P + 1;
    head_size = std::min(P, receptive_field);
    partitions = P < receptive_field ? (receptive_field - head_size + P - 1) / P : 0;
    position = 0;

    fft = std::make_unique<Eigen::FFT<float>>();
    fft->SetFlag(Eigen::FFT<float>::HalfSpectrum);
    std::vector<float> padded(static_cast<std::size_t>(2 * P));
    ir_spectra.assign(static_cast<std::size_t>(partitions),
                      std::vector<std::complex<float>>(static_cast<std::size_t>(bins)));
    for (int q = 0; q < partitions; ++q)
    {
        std::fill(padded.begin(), padded.end(), 0.0f);
        const int from = head_size + q * P;
        const int to = std::min(from + P, receptive_field);
        std::copy(impulse_response.begin() + from, impulse_response.begin() + to, padded.begin());
        fft->fwd(ir_spectra[static_cast<std::size_t>(q)].data(), padded.data(), 2 * P);
    }

    const int count = std::min(num_input_channels, num_output_channels);
    channels.assign(static_cast<std::size_t>(count), ChannelState());
    for (auto& channel : channels)
    {
        channel.ring.assign(static_cast<std::size_t>(4 * P), 0.0f);
        channel.input_frame.assign(static_cast<std::size_t>(2 * P), 0.0f);
        channel.spectra.assign(static_cast<std::size_t>(partitions),
                               std::vector<std::complex<float>>(static_cast<std::size_t>(bins)));
    }
    accumulator.assign(static_cast<std::size_t>(bins), {});
    output_frame.assign(static_cast<std::size_t>(2 * P), 0.0f);

    // The FFT builds its plans and scratch on first use; do that here, not on the audio thread.
    std::fill(padded.begin(), padded.end(), 0.0f);
    fft->fwd(accumulator.data(), padded.data(), 2 * P);
    fft->inv(output_frame.data(), accumulator.data(), 2 * P);
}

void Linear::process(float** input, float** output, int num_frames)
{
    tq::process_in_pieces(input, output, num_frames, max_buffer_size, piece_inputs.data(), num_input_channels,
                          piece_outputs.data(), num_output_channels,
                          [this](float** in, float** out, int frames) { _process_piece(in, out, frames); });
}

void Linear::_process_piece(float** input, float** output, int num_frames) noexcept
{
    _update_buffers_(input, num_frames);
    const int count = std::min(num_input_channels, num_output_channels);
    if (!use_fft)
    {
        for (int c = 0; c < count; ++c)
        {
            const float* history = input_buffers[static_cast<std::size_t>(c)].data();
            for (int j = 0; j < num_frames; ++j)
                output[c][j] =
                    bias_value
                    + dotReversed(reversed_impulse_response, receptive_field, history, input_buffer_offset + j);
        }
    }
    else
    {
        const int P = partition_size;
        const int ringSize = 4 * P;
        // The head's taps are the first head_size of the response, reversed.
        const float* head = reversed_impulse_response.data() + (receptive_field - head_size);
        const Eigen::Map<const Eigen::VectorXf> headTaps(head, head_size);
        for (int j = 0; j < num_frames; ++j)
        {
            const std::int64_t current = input_buffer_offset + j;
            const auto ringIndex = static_cast<std::size_t>(position % ringSize);
            for (int c = 0; c < count; ++c)
            {
                ChannelState& channel = channels[static_cast<std::size_t>(c)];
                const float* history = input_buffers[static_cast<std::size_t>(c)].data();
                const float delayed = channel.ring[ringIndex];
                channel.ring[ringIndex] = 0.0f;
                const Eigen::Map<const Eigen::VectorXf> samples(history + (current - head_size + 1), head_size);
                output[c][j] = headTaps.dot(samples) + bias_value + delayed;
                if (partitions == 0)
                    continue;

                channel.input_frame[static_cast<std::size_t>(channel.fill++)] = history[current];
                if (channel.fill < P)
                    continue;
                fft->fwd(channel.spectra[static_cast<std::size_t>(channel.slot)].data(), channel.input_frame.data(),
                         2 * P);
                Eigen::Map<Eigen::ArrayXcf> acc(accumulator.data(), P + 1);
                acc.setZero();
                for (int q = 0; q < partitions; ++q)
                {
                    const int slot = ((channel.slot - q) % partitions + partitions) % partitions;
                    acc +=
                        Eigen::Map<const Eigen::ArrayXcf>(channel.spectra[static_cast<std::size_t>(slot)].data(), P + 1)
                        * Eigen::Map<const Eigen::ArrayXcf>(ir_spectra[static_cast<std::size_t>(q)].data(), P + 1);
                }
                // Eigen's inverse scales by 1 / (2P).
                fft->inv(output_frame.data(), accumulator.data(), 2 * P);
                std::int64_t index = ((position - P + 1 + head_size) % ringSize + ringSize) % ringSize;
                for (int s = 0; s < 2 * P - 1; ++s)
                {
                    channel.ring[static_cast<std::size_t>(index)] += output_frame[static_cast<std::size_t>(s)];
                    if (++index == ringSize)
                        index = 0;
                }
                std::fill(channel.input_frame.begin(), channel.input_frame.begin() + P, 0.0f);
                channel.slot = (channel.slot + 1) % partitions;
                channel.fill = 0;
            }
            ++position;
        }
    }
    for (int c = count; c < num_output_channels; ++c)
        std::fill(output[c], output[c] + num_frames, 0.0f);
    _advance_input_buffer_(num_frames);
}
} // namespace TQ_MODEL_NS
