#pragma once

#include <atomic>
#include <vector>

namespace tq::fx
{
/** The looper: records up to 60 seconds of stereo, plays it back and overdubs onto it. The
    mode parameter acts only when it changes, so a held control triggers once. Publishes the
    loop's (or the recording's) length for the panel. */
struct Looper
{
    enum State : int
    {
        stopped = 0,
        recording = 1,
        overdubbing = 2,
        playing = 3
    };

    /** Allocates the buffers when the rate changed or none exist, and forgets the loop (the
        buffers keep their samples). Message thread. */
    void prepare(double sampleRate);
    /** Runs n samples of both sides in place. Audio thread. */
    void process(float* left, float* right, int n, const float* params) noexcept;

    /** Samples per channel the buffers hold. */
    int capacity() const noexcept { return static_cast<int>(bufferL.size()); }

    double rate = 48000.0;
    std::vector<float> bufferL, bufferR;
    int loopLength = 0;
    int recordedLength = 0;
    int position = 0;
    int state = stopped;
    int lastMode = 0;
    float loopGain = 1.0f;
    /** Seconds of the loop, or of the recording while it records. */
    std::atomic<float> publishedLength { 0.0f };

private:
    void finishRecording() noexcept;
    void act(int mode) noexcept;
};
} // namespace tq::fx
