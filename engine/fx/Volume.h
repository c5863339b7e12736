#pragma once

namespace tq::fx
{
/** The volume pedal with a logarithmic or linear travel down to a minimum (or silence). */
struct Volume
{
    /** Forgets the pedal position, so the next block starts at its target. */
    void prepare(double sampleRate);
    /** Scales n samples of both sides in place. Audio thread. */
    void process(float* left, float* right, int n, const float* params) noexcept;

    double rate = 48000.0;
    /** Smoothed gain; negative until the first block. */
    float gain = -1.0f;
};
} // namespace tq::fx
