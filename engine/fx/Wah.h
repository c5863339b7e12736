#pragma once

#include "engine/fx/Svf.h"

namespace tq::fx
{
/** The wah pedal in four voicings, a resonant band-pass swept from heel to toe. */
struct Wah
{
    /** Clears the state for `sampleRate`; the pedal starts at its next target. */
    void prepare(double sampleRate);
    /** Filters n samples of both sides in place. Audio thread. */
    void process(float* left, float* right, int n, const float* params) noexcept;

    double rate = 48000.0;
    SvfState svf[2];
    float bass[2] {};
    /** Smoothed pedal position; negative until the first block. */
    float pedal = -1.0f;
};
} // namespace tq::fx
