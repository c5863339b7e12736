#pragma once
// Conditioning by concatenation: the inner model gets the audio on channel 0 and one extra
// input channel per encoded control value; knob channels glide to a new setting over 0.2 s.
#include "model/parametric/dsp.h"
#include "model/parametric/param_specs.h"

#include <memory>
#include <string>
#include <vector>

namespace nampar
{
/** Linear glide of the encoded channels towards a new target. Channels whose mask entry is 0
    (switch positions) jump at once. Sized in Configure; SetTarget allocates nothing. */
struct ParamRamp
{
    std::vector<float> current;
    std::vector<float> target;
    std::vector<float> start;
    std::vector<float> step;
    std::vector<char> ramp_mask;
    int ramp_samples = 0;
    int remaining = 0;
    int position = 0;

    /** Loader or message thread. A non-positive rate or length turns ramping off. */
    void Configure(std::size_t channels, double sampleRate, float seconds, span<const char> mask);
    /** Audio thread. True when a channel jumped (or ramping is off); false when nothing
        changed or only ramped channels changed. A new target during a ramp starts a fresh
        full-length ramp from the value reached so far. */
    bool SetTarget(span<const float> values);
};

/** Turns raw control values into encoded channel values and fills the inner model's input
    channels block by block. */
class ConcatConditioner
{
public:
    /** Length of a knob glide. */
    static constexpr float kRampSeconds = 0.2f;

    /** Throws std::invalid_argument on an empty spec list. */
    explicit ConcatConditioner(std::vector<ParamSpec> specs);

    /** Sets the ramp up for a rate (Hz); a running ramp ends at its target. */
    void Configure(double sampleRate);
    /** Resizes every channel buffer to frames (new space zero). Not on the audio thread. */
    void SetMaxBufferSize(int frames);
    /** Audio thread. Throws std::invalid_argument (and changes nothing) for a wrong count or a
        switch value that is not a whole position index. Returns whether a channel jumped. */
    bool SetParams(span<const float> values);
    /** Audio thread: copies n samples of audio into channel 0, fills the encoded channels and
        returns the channel array. n must not exceed the size of the last SetMaxBufferSize. */
    float** PrepareBlock(const float* audio, int n);
    void _encode_params();

    std::vector<ParamSpec> param_specs;
    std::vector<float> params;
    std::vector<float> encoded;
    ParamRamp ramp;
    std::vector<std::vector<float>> channel_buffers;
    std::vector<float*> channel_ptrs;
};

/** A model conditioned by extra input channels: 1 input channel (audio), the inner model's
    outputs. Built on the loader thread; SetParams and process on the audio thread. */
class ConcatModel : public DSP, public IParametricControl
{
public:
    /** Throws std::invalid_argument (messages start with name) when inner is null or its input
        count is not 1 + the encoded width of specs. */
    ConcatModel(std::unique_ptr<DSP> inner, std::vector<ParamSpec> specs, double expectedSampleRate,
                const std::string& name);

    /** Reads only input[0]. A block longer than the prepared size is processed in pieces. */
    void process(float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override;
    /** Resets the inner model without its own prewarm, ends any ramp, then prewarms the
        whole model (parameter channels present) when the flag is set. */
    void Reset(double sampleRate, int maxBufferSize) override;
    void SetPrewarmOnReset(bool prewarmOnReset) override;
    void SetMaxBufferSize(int maxBufferSize) override;

    void SetParams(span<const float> values) override;
    span<const float> GetParams() const override;
    int ParamDim() const override;
    const std::vector<ParamSpec>& GetParamSpecs() const override;

    /** The model the encoded channels feed (for tests and diagnostics). */
    DSP& GetInner() { return *inner; }
    const ConcatConditioner& GetConditioner() const { return conditioner; }

private:
    std::unique_ptr<DSP> inner;
    ConcatConditioner conditioner;
    std::vector<float*> piece_outputs;
};
} // namespace nampar
