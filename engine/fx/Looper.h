#pragma once

#include <atomic>
#include <vector>

namespace tq::fx
{
/** The looper: records up to 60 seconds of stereo, plays it back and overdubs onto it. The
    mode parameter (host automation, MIDI, a stored block) acts only when it changes, so a held
    control triggers once; a transport button acts with every press, through `press`, even
    when the mode already holds its value (after a take that filled the buffers switched to
    playing by itself, the mode still says "Aufnahme"). Publishes what it does and the loop's
    (or the recording's) length for the window. */
struct Looper
{
    /** What the looper does; each state has the number of the mode choice that names it
        ("Stopp", "Aufnahme", "Overdub", "Wiedergabe"). */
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
        without a take; `mode` is the value its mode parameter holds then (a restored project,
        a loaded preset), which is no press: the looper waits for a change of it or a press.
        Message thread, while the audio thread does not run it. */
    void prepare(double sampleRate, float mode);
    /** Runs n samples of both sides in place. Audio thread. */
    void process(float* left, float* right, int n, const float* params) noexcept;

    /** A transport button pressed: the looper acts on `mode` (0..4, as the mode parameter) at
        its next block, once. Call it before the mode parameter is set to the same value, so
        that the block that sees the new value also sees the press and acts only once.
        Message thread; a later press before that block replaces an earlier one. */
    void press(int mode) noexcept;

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
    /** What the looper does (a State), as of the end of its last block; the window shows it. */
    std::atomic<int> publishedState { stopped };
    /** The mode of a press the audio thread has not taken yet, −1 none. */
    std::atomic<int> pressed { -1 };

private:
    void finishRecording() noexcept;
    void act(int mode) noexcept;
};
} // namespace tq::fx
