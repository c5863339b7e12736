#pragma once

#include <atomic>

namespace tq::fx
{
/** The compressor with a soft knee, make-up gain and a tilt tone. Publishes its gain
    reduction for the panel. */
struct Comp
{
    /** Clears the state for `sampleRate`. Message thread. */
    void prepare(double sampleRate);
    /** Compresses n samples of both sides in place. Audio thread. */
    void process(float* left, float* right, int n, const float* params) noexcept;

    double rate = 48000.0;
    /** Gain change in dB (≤ 0 without make-up). */
    float envelope = 0.0f;
    float tone[2] {};
    /** Lowest gain change of the last block in dB (≤ 0), for the panel. */
    std::atomic<float> gainReduction { 0.0f };
};
} // namespace tq::fx
