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

    /** Prepares for a rate. At the rate it already runs at, the take, the transport and the
        position stay as they were: a device that restarts itself (JACK does so whenever a
        port is connected or disconnected) must not cost the guitarist the loop. The take
        lives in buffers sized by the rate alone and is run sample by sample, so a
        preparation for any block size keeps it. At another rate, or before the first
        preparation, the buffers are made anew for 60 seconds and the looper starts stopped
        without a take. Message thread, while the audio thread does not run it. */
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
