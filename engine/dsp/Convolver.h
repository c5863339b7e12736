#pragma once

#include "engine/dsp/RealFft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tq
{
/** Convolves a stereo signal with a stereo impulse response without added delay: the first
    64 taps directly, the rest in frequency-domain stages with partitions of 64, 512 and 4096
    samples. The two larger stages spread their transforms over their partition period, so
    the cost of every 64-sample step stays nearly flat.
    Built on the message thread (allocates, runs transforms); `process` runs on the audio
    thread, allocates nothing, locks nothing and throws nothing. One thread at a time. */
class Convolver
{
public:
    /** One uniformly partitioned frequency-domain stage over response samples [first, end),
        delayed so that, with the head and the earlier stages, the sum has no latency. */
    class Stage
    {
    public:
        Stage(const juce::AudioBuffer<float>& response, int partitionSize, int first, int end, bool spreadWork);

        /** Starts the work of one partition period on the newest 2P samples of the rings. */
        void begin(const float* ringLeft, const float* ringRight, int ringLength, int writePosition) noexcept;
        /** Performs work steps up to (not including) `limit`. */
        void runUntil(int limit) noexcept;
        /** Makes the block computed during the last period the one that is read. */
        void swapOutputs() noexcept;

        int getPartition() const noexcept { return partition; }
        int getPartitions() const noexcept { return partitions; }
        int getSteps() const noexcept { return steps; }
        bool isSpread() const noexcept { return spread; }
        const float* currentLeft() const noexcept { return currentOutLeft.data(); }
        const float* currentRight() const noexcept { return currentOutRight.data(); }

    private:
        void forward(int channel) noexcept;
        void multiplyAccumulate(int j) noexcept;
        void multiplyAccumulateAll() noexcept;
        void multiplyAccumulateBins(int first, int end) noexcept;
        void inverse(int channel) noexcept;

        int partition;
        int bins;
        int partitions;
        int stride; // floats from one spectrum row to the next: bins rounded up to whole lines
        RealFft fft;
        bool spread;
        float scale = 1.0f;
        std::vector<float> responseLeftRe, responseLeftIm, responseRightRe, responseRightIm;
        std::vector<float> historyLeftRe, historyLeftIm, historyRightRe, historyRightIm;
        std::vector<float> accLeftRe, accLeftIm, accRightRe, accRightIm;
        std::vector<float> timeLeft, timeRight;
        std::vector<float> currentOutLeft, currentOutRight;
        std::vector<float> nextOutLeft, nextOutRight;
        int slot = 0;
        int step = 0;
        int steps = 0;
    };

    /** Builds the head and the stages from `response` (at least one channel; a mono response
        serves both sides, a stereo one uses channel 1 on the right). The response is not kept. */
    explicit Convolver(const juce::AudioBuffer<float>& response);
    ~Convolver();
    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;

    /** Adds the convolution of n input samples to the outputs (clear them first for the
        convolution alone). Outputs must not overlap the inputs. Any n; audio thread. */
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept;

    /** Response length in samples. */
    int getLength() const noexcept { return length; }
    const std::vector<std::unique_ptr<Stage>>& getStages() const noexcept { return stages; }

private:
    void processSubBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int h) noexcept;

    int length;
    int historyLength = 8192;
    std::vector<float> headLeft;
    std::vector<float> headRight;
    std::vector<float> historyLeft;
    std::vector<float> historyRight;
    int historyPos = 0;
    std::vector<std::unique_ptr<Stage>> stages;
    std::int64_t samplesDone = 0;
};
} // namespace tq
