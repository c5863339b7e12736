// Linear models: banks of finite impulse responses plus biases. The configuration records and
// parsers are shared by nam and nampar; the models differ (see below). Mechanism: model/dsp.decl.ipp.

#if !defined(TQ_MODEL_NS) || !defined(TQ_MODEL_PARAMETRIC)
#error "include model/linear.h or model/parametric/linear.h instead"
#endif

#include <nlohmann/json.hpp>
#include <unsupported/Eigen/FFT>

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TQ_MODEL_NS
{
/** How a Linear model convolves: by length, directly, or by partitioned FFT. */
enum class LinearImplementation : int
{
    Auto = 0,
    Direct = 1,
    PartitionedFFT = 2
};

#if !TQ_MODEL_PARAMETRIC
/** The tiered partitioned-FFT convolution of a Linear model: a short head convolved directly,
    then tiers of equal partitions whose size doubles from tier to tier. Each later tier spreads
    its spectral products over the samples of one block, so no sample carries a whole job. */
struct LinearFFTState
{
    struct TierChannelState
    {
        std::vector<float> input_frame;                                // 2L; the last L stay zero
        std::vector<std::vector<std::complex<float>>> spectra_history; // partitions x bins, a ring
        std::vector<std::complex<float>> accumulator;                  // bins
        std::vector<float> output_frame;                               // 2L
        int fill = 0;
        int write_slot = 0;
        int newest_slot = 0;
        std::int64_t job_progress = 0;
        int job_steps_left = 0;
        std::int64_t job_block_start = 0;
        bool job_active = false;
    };

    struct Tier
    {
        Eigen::FFT<float> fft;
        int start = 0;
        int partition_size = 0;
        int fft_size = 0;
        int bins = 0;
        int partitions = 0;
        bool immediate = false;
        // Per response, per partition: the spectrum of the zero-padded partition.
        std::vector<std::vector<std::vector<std::complex<float>>>> ir_spectra;
        std::vector<TierChannelState> channel_states; // one per channel pair
    };

    struct OutputChannelState
    {
        // Sample s of the pair's FFT contribution accumulates at s mod ring_size.
        std::vector<float> ring;
    };

    int head_size = 0;
    int ring_size = 0;
    std::int64_t position = 0;
    std::vector<Tier> tiers;
    std::vector<OutputChannelState> outputs;
};

/** Per row: largest receptive field, implementation under Auto (1 direct, 2 FFT), first and
    largest partition size. The first row whose bound is >= the receptive field applies. */
extern const int _LINEAR_FFT_DISPATCH[7][4];

/** A bank of impulse responses learnt at the training rate. Runs at any processing rate:
    Reset resamples the responses. Channel layouts: I = O (one shared response and bias),
    I = 1 (one response and bias per output), O = 1 (one response per input, one bias). */
class Linear : public Buffer
{
public:
    /** Throws std::runtime_error for an unsupported channel layout, a non-positive receptive
        field or a weight count that does not match; std::length_error for a receptive field
        too large to hold. Checked before anything is allocated. */
    Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
           double expected_sample_rate, LinearImplementation implementation = LinearImplementation::Auto);

    /** Audio thread; allocates nothing once Reset. Blocks longer than prepared run in pieces. */
    void process(float** input, float** output, int num_frames) override;
    bool SupportsArbitrarySampleRate() const override;
    /** Resamples the responses from the training rate to this rate, then prepares the block
        size. Throws std::invalid_argument / std::length_error and keeps the old state. */
    void Reset(double sampleRate, int maxBufferSize) override;
    /** Re-creates the histories, the mode and the FFT state (silence, position 0). */
    void SetMaxBufferSize(int maxBufferSize) override;

protected:
    void _process_direct(float** input, float** output, int num_frames) noexcept;
    void _process_fft(float** input, float** output, int num_frames) noexcept;
    void _configure_fft_state();
    void _advance_fft_job(int tier_index, int pair_index) noexcept;
    void _choose_mode();

    std::vector<std::vector<float>> reversed_impulse_responses;
    std::vector<std::vector<float>> reversed_heads;
    std::vector<float> biases;
    std::vector<std::vector<float>> source_impulse_responses;
    std::vector<std::vector<float>> impulse_responses;
    LinearImplementation implementation = LinearImplementation::Auto;
    int active_mode = 1;
    std::unique_ptr<LinearFFTState> fft_state;

private:
    int num_pairs() const;
    void _process_piece(float** input, float** output, int num_frames) noexcept;

    // Offset channel pointers for blocks processed in pieces, sized at construction.
    std::vector<float*> piece_inputs;
    std::vector<float*> piece_outputs;
};
#else
/** The parametric runtime's Linear: one impulse response and at most one bias, applied from
    input c to output c for every c below min(I, O); no resampling; a uniform partitioned FFT
    whose blocks are done whole. */
class Linear : public Buffer
{
public:
    /** Throws std::runtime_error when the weights are not receptive_field (+1 with bias), or
        the receptive field is not positive; std::length_error when it is too large to hold. */
    Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
           double expected_sample_rate, LinearImplementation implementation = LinearImplementation::Auto);

    /** Audio thread; allocates nothing once prepared. Blocks longer than prepared run in pieces. */
    void process(float** input, float** output, int num_frames) override;
    /** Sizes the histories and chooses the mode. */
    void SetMaxBufferSize(int maxBufferSize) override;

protected:
    struct ChannelState
    {
        std::vector<float> ring;                               // 4P
        std::vector<float> input_frame;                        // 2P; the last P stay zero
        std::vector<std::vector<std::complex<float>>> spectra; // partitions x bins, a ring
        int fill = 0;
        int slot = 0;
    };

    void _process_piece(float** input, float** output, int num_frames) noexcept;
    void _configure_fft_state();

    std::vector<float> impulse_response;
    std::vector<float> reversed_impulse_response;
    float bias_value = 0.0f;
    LinearImplementation implementation = LinearImplementation::Auto;
    bool use_fft = false;

    // FFT state.
    int partition_size = 0;
    int head_size = 0;
    int partitions = 0;
    std::int64_t position = 0;
    std::unique_ptr<Eigen::FFT<float>> fft;
    std::vector<std::vector<std::complex<float>>> ir_spectra;
    std::vector<ChannelState> channels;
    std::vector<std::complex<float>> accumulator;
    std::vector<float> output_frame;

private:
    std::vector<float*> piece_inputs;
    std::vector<float*> piece_outputs;
};
#endif

namespace linear
{
/** The parsed "config" of a Linear model file. */
struct LinearConfig : public ModelConfig
{
    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    LinearImplementation implementation = LinearImplementation::Auto;

    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;
};

/** "auto"; "direct", "legacy", "old"; "fft", "partitioned_fft", "partitioned-fft" (any case). */
LinearImplementation parse_implementation(const std::string& name);
/** Reads "receptive_field", "bias" (required), "in_channels", "out_channels", "implementation". */
LinearConfig parse_config_json(const nlohmann::json& config);
/** The registry's parser for "Linear"; the rate is not used. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);
} // namespace linear
} // namespace TQ_MODEL_NS
