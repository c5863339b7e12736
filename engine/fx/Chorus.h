#pragma once

#include "engine/fx/FxCommon.h"

namespace tq::fx
{
/** Chorus (two voices), vibrato (wet only) and dimension (cross-mixed mono voices). */
struct Chorus
{
    /** Sizes the lines for `sampleRate` and clears the state. Message thread. */
    void prepare(double sampleRate);
    /** Runs n samples of both sides in place. Audio thread. */
    void process(float* left, float* right, int n, const float* params) noexcept;

    double rate = 48000.0;
    DelayLines lines;
    int write = 0;
    double phase = 0.0;
};
} // namespace tq::fx
