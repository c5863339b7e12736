#pragma once

#include "engine/fx/FxCommon.h"

namespace tq::fx
{
/** The stereo tape-style delay with tempo sync, ping-pong, filtered and driven feedback and
    wow. Prepared on the message thread, processed on the audio thread. */
struct Delay
{
    /** Sizes the lines for `sampleRate` (reallocating only when their length changes) and
        clears the state; keeps the input ramp. Message thread. */
    void prepare(double sampleRate);

    /** Adds the echoes of n samples to both sides in place. `tempo` in BPM (at least 20),
        `inputOn` the input ramp's target: 1 while on, 0 while the tail rings out. */
    void process(float* left, float* right, int n, const float* params, double tempo, float inputOn) noexcept;

    double rate = 48000.0;
    DelayLines lines;
    int write = 0;
    /** Smoothed delay in samples; negative until the first block sets it. */
    float smoothed = -1.0f;
    float lowCut[2] {};
    float highCut[2] {};
    /** Wow phase in cycles. */
    double phase = 0.0;
    InputRamp ramp;
    SilenceCounter silence;
};
} // namespace tq::fx
