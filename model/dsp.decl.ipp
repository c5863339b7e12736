// Body of the model base, compiled into two namespaces: `nam` (standard models) and `nampar`
// (the parametric runtime's twin). Include model/dsp.h or model/parametric/dsp.h, never this file.
//
// How the parametric twins are produced: a family's declarations live in `<family>.decl.ipp`
// and its definitions in `<family>.impl.ipp`, written inside `namespace TQ_MODEL_NS`. The
// standard header `model/<family>.h` and the parametric header `model/parametric/<family>.h`
// each set TQ_MODEL_NS (nam / nampar) and TQ_MODEL_PARAMETRIC (0 / 1), include the body and
// undefine both; `model/<family>.cpp` and `model/parametric/<family>.cpp` do the same with the
// definitions. Where a twin differs, the body says so under `#if TQ_MODEL_PARAMETRIC`.
// Body files include only standard and third-party headers: a wrapper includes the wrappers
// of the families it builds on before it defines the macros. Twins that no parametric file
// can reach have no parametric wrapper.

#if !defined(TQ_MODEL_NS) || !defined(TQ_MODEL_PARAMETRIC)
#error "include model/dsp.h or model/parametric/dsp.h instead"
#endif

#include <cstdint>
#include <vector>

namespace TQ_MODEL_NS
{
/** Base of every model: turns blocks of input samples into blocks of output samples.
    Built and Reset on one thread (loader or message), then processed on the audio thread. */
class DSP
{
public:
    /** Throws std::runtime_error "Channel counts must be positive" when either count is <= 0. */
    DSP(int inputChannels, int outputChannels, double expectedSampleRate);
    virtual ~DSP() {}

    /** Runs GetPrewarmSamples() samples of silence through the model (at least that many, in
        whole blocks of max_buffer_size) so its state settles. Allocates: never on the audio thread. */
    virtual void prewarm();
    /** Audio thread. The base copies input c to output c and zeroes the remaining outputs. */
    virtual void process(float** input, float** output, int num_frames);
#if !TQ_MODEL_PARAMETRIC
    /** True when the model runs at any processing rate without resampling. */
    virtual bool SupportsArbitrarySampleRate() const
    {
        return false;
    }
#endif
    /** Samples of silence that settle the model's state; 0 in the base. */
    virtual int GetPrewarmSamples()
    {
        return 0;
    }
    /** Prepares for a processing rate (Hz) and a largest block; prewarms when the flag is set. */
    virtual void Reset(double sampleRate, int maxBufferSize);
    virtual void SetPrewarmOnReset(bool prewarmOnReset)
    {
        prewarm_on_reset = prewarmOnReset;
    }
    /** Sizes scratch memory for blocks of up to maxBufferSize frames. */
    virtual void SetMaxBufferSize(int maxBufferSize)
    {
        max_buffer_size = maxBufferSize;
    }

    bool GetPrewarmOnReset() const
    {
        return prewarm_on_reset;
    }
    /** Loudness of the output in dB; throws when it is not known (test HasLoudness first). */
    double GetLoudness() const;
    void SetLoudness(double loudnessDb);
    /** dBu of a full-scale input sample, stored as float. */
    void SetInputLevel(double levelDbu);
    /** dBu of a full-scale output sample, stored as float. */
    void SetOutputLevel(double levelDbu);

    bool HasLoudness() const
    {
        return has_loudness;
    }
    double GetExpectedSampleRate() const
    {
        return expected_sample_rate;
    }
    int NumInputChannels() const
    {
        return num_input_channels;
    }
    int NumOutputChannels() const
    {
        return num_output_channels;
    }
    bool HasInputLevel() const
    {
        return has_input_level;
    }
    double GetInputLevel() const
    {
        return input_level;
    }
    bool HasOutputLevel() const
    {
        return has_output_level;
    }
    double GetOutputLevel() const
    {
        return output_level;
    }

    /** The rate in effect: the last Reset's rate, else the expected rate. */
    double GetEffectiveSampleRate() const
    {
        return has_processing_sample_rate ? processing_sample_rate : expected_sample_rate;
    }
    int GetMaxBufferSize() const
    {
        return max_buffer_size;
    }

protected:
    bool has_loudness = false;
    double loudness = 0.0;
    double expected_sample_rate = -1.0;
    bool has_processing_sample_rate = false;
    double processing_sample_rate = -1.0;
    int max_buffer_size = 0;
    bool prewarm_on_reset = true;
    int num_input_channels = 1;
    int num_output_channels = 1;
    bool has_input_level = false;
    float input_level = 0.0f;
    bool has_output_level = false;
    float output_level = 0.0f;
};

/** Sets the calling thread's prewarm-on-reset default for models built in its scope;
    restores the value it found when it ends. Scopes nest. */
class ScopedPrewarmOnResetDefault
{
public:
    explicit ScopedPrewarmOnResetDefault(bool prewarmOnReset);
    ~ScopedPrewarmOnResetDefault();
    ScopedPrewarmOnResetDefault(const ScopedPrewarmOnResetDefault&) = delete;
    ScopedPrewarmOnResetDefault& operator=(const ScopedPrewarmOnResetDefault&) = delete;

private:
    bool previous;
};

/** The calling thread's current prewarm-on-reset default. */
bool GetPrewarmOnResetDefault();

/** Base of models that keep a linear history of their input (ConvNet, Linear). */
class Buffer : public DSP
{
public:
    Buffer(int inputChannels, int outputChannels, int receptiveField, double expectedSampleRate);

    /** Also sizes the input histories and output vectors so that blocks up to this size never
        allocate on the audio thread. */
    void SetMaxBufferSize(int maxBufferSize) override;

protected:
    virtual void _update_buffers_(float** input, int num_frames);
    virtual void _rewind_buffers_();

    void _set_receptive_field(int newReceptiveField, int historyLength);
    void _advance_input_buffer_(int num_frames) { input_buffer_offset += num_frames; }

    int receptive_field = 0;
    std::int64_t input_buffer_offset = 0;
    std::vector<std::vector<float>> input_buffers;
    std::vector<std::vector<float>> output_buffers;
};

/** Size-switching interface of size-switchable models, reached from a DSP by dynamic_cast. */
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;
    /** 0 (smallest) .. 1 (full model). May be called while another thread processes. */
    virtual void SetSlimmableSize(double size) = 0;
    /** Ascending sizes at which the chosen variant changes; empty with one variant. */
    virtual std::vector<double> GetSlimmableSizeBreakpoints() const = 0;
};
} // namespace TQ_MODEL_NS
