#pragma once

#include "engine/fx/FxCommon.h"

#include <array>

namespace tq::fx
{
/** The algorithmic reverb: room, hall and plate through four diffusers and an eight-line
    feedback delay network, spring through two dispersive spring lines. Prepared on the
    message thread, processed on the audio thread. */
struct Hall
{
    /** Sizes the lines for `sampleRate` and clears the state; keeps the input ramp. */
    void prepare(double sampleRate);

    /** Adds the reverb of n samples to both sides in place; `inputOn` is the input ramp's
        target (0 while the tail rings out). */
    void process(float* left, float* right, int n, const float* params, float inputOn) noexcept;

    /** One sample of spring channel 0 or 1: input x, loop gain, low-pass and high-pass
        coefficients (1 − a). Advances nothing; the caller moves the shared write index. */
    float processSpring(int channel, float x, float gain, float lowPass, float highPass) noexcept;

    double rate = 48000.0;
    DelayLines tank;
    std::array<int, 8> tankWrite {};
    /** Smoothed line lengths in samples; 0 until the first block sets them. */
    std::array<float, 8> tankLength {};
    std::array<float, 8> damping {};
    DelayLines preDelay;
    int preWrite = 0;
    DelayLines diffusers;
    std::array<int, 4> diffWrite {};
    float lowCut[2] {};
    float highCut[2] {};
    InputRamp ramp;
    SilenceCounter silence;
    DelayLines springs;
    int springWrite = 0;
    /** All-pass input and output memories of the sixteen stages per spring channel. */
    std::array<std::array<float, 16>, 2> springX {};
    std::array<std::array<float, 16>, 2> springY {};
    float springLow[2] {};
    float springHigh[2] {};
};
} // namespace tq::fx
