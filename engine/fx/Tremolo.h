#pragma once

namespace tq::fx
{
/** The tremolo: sine, triangle, square or harmonic (low and high bands in opposite phase),
    free or synchronised to the tempo, with a stereo phase offset. */
struct Tremolo
{
    /** Clears the state for `sampleRate`. Message thread. */
    void prepare(double sampleRate);
    /** Modulates n samples of both sides in place; `tempo` in BPM (at least 20). */
    void process(float* left, float* right, int n, const float* params, double tempo) noexcept;

    /** Rate in Hz the parameters ask for at a tempo. */
    static double rateOf(const float* params, double tempo) noexcept;

    double rate = 48000.0;
    double phase = 0.0;
    float lfo[2] { 1.0f, 1.0f };
    float low1[2] {}, low2[2] {}, high1[2] {}, high2[2] {};
};
} // namespace tq::fx
