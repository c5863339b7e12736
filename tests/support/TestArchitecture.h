#pragma once
// A tiny architecture that exists only in tests, so the loader and the render tool can be
// exercised end to end without any real network.
//
// "TestGain" (standard runtime) and "TestParametricGain" (parametric runtime, also marked as a
// parametric architecture) take a config object with optional keys
//   "in_channels", "out_channels" (default 1), "prewarm_samples" (default 0),
//   "breakpoints" (array of numbers: the model is then a SlimmableTestGainModel),
//   "inner" (a complete nested model file, loaded through get_dsp with default options)
//   "wait_for_release" (true: the build waits at the BuildGate until a test releases it),
//   "throw_on_reset" (true: Reset throws std::runtime_error "TestGain: Reset failed on purpose"),
// and exactly one weight, the gain. Output channel c = gain * input channel min(c, in - 1),
// times the last size given to SetSlimmableSize (1 until then).
#include "model/get_dsp.h"
#include "model/parametric/get_dsp.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tq::test
{
template <typename Base>
class TestGainModel : public Base
{
public:
    TestGainModel(int in, int out, float gain, int prewarmSamples, std::unique_ptr<Base> inner, double sampleRate)
        : Base(in, out, sampleRate), gain(gain), prewarmSamples(prewarmSamples), inner(std::move(inner)),
          builtWithPrewarmOnReset(this->GetPrewarmOnReset())
    {
    }

    void process(float** input, float** output, int num_frames) override
    {
        ++processCalls;
        for (int c = 0; c < this->NumOutputChannels(); ++c)
        {
            const float* x = input[c < this->NumInputChannels() ? c : this->NumInputChannels() - 1];
            for (int i = 0; i < num_frames; ++i)
                output[c][i] = gain * size * x[i];
        }
    }
    int GetPrewarmSamples() override { return prewarmSamples; }
    void Reset(double sampleRate, int maxBufferSize) override
    {
        if (throwOnReset)
            throw std::runtime_error("TestGain: Reset failed on purpose");
        Base::Reset(sampleRate, maxBufferSize);
    }

    float gain;
    int prewarmSamples;
    std::unique_ptr<Base> inner;
    bool builtWithPrewarmOnReset;
    float size = 1.0f;
    int processCalls = 0;
    bool throwOnReset = false;
};

/** The size-switchable variant: the size scales the output. */
template <typename Base>
class SlimmableTestGainModel : public TestGainModel<Base>, public nam::SlimmableModel
{
public:
    SlimmableTestGainModel(int in, int out, float gain, int prewarmSamples, std::unique_ptr<Base> inner,
                           double sampleRate, std::vector<double> breakpoints)
        : TestGainModel<Base>(in, out, gain, prewarmSamples, std::move(inner), sampleRate),
          breakpoints(std::move(breakpoints))
    {
    }
    void SetSlimmableSize(double s) override { this->size = static_cast<float>(s); }
    std::vector<double> GetSlimmableSizeBreakpoints() const override { return breakpoints; }

    std::vector<double> breakpoints;
};

/** Where builds of files with "wait_for_release" wait: closed by `hold`, opened by `release`,
    so a test can act while a build is in progress on another thread. */
class BuildGate
{
public:
    static BuildGate& instance();
    /** Closes the gate for the builds that follow. */
    void hold();
    /** Opens the gate and wakes every waiting build. Any thread. */
    void release();
    /** Waits until at least `count` builds have reached the gate in total since `hold`. */
    void awaitArrivals(int count);
    /** Called by a build: counts the arrival and waits while the gate is closed. */
    void pass();

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    int arrivals = 0;
};

/** The model types the two test architectures build. */
using StandardTestModel = TestGainModel<nam::DSP>;
using ParametricTestModel = TestGainModel<nampar::DSP>;
} // namespace tq::test
