#pragma once

namespace tq::fx
{
/** The drive pedal: boost, overdrive, distortion and fuzz shapers with a band split in front,
    a DC blocker and a tone filter behind. */
struct Drive
{
    /** Clears the state for `sampleRate`. Message thread. */
    void prepare(double sampleRate);
    /** Drives n samples of both sides in place. Audio thread. */
    void process(float* left, float* right, int n, const float* params) noexcept;

    double rate = 48000.0;
    struct Side
    {
        float pre = 0.0f;   // 7 kHz low-pass
        float split = 0.0f; // band split low-pass
        float dc = 0.0f;    // DC blocker
        float tone1 = 0.0f;
        float tone2 = 0.0f;
    };
    Side sides[2];
};
} // namespace tq::fx
