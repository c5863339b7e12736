#pragma once

#include "engine/Chain.h"
#include "engine/fx/PitchShifter.h"

#include <array>

namespace tq::fx
{
/** The octaver: square waves one and two octaves below a tracked fundamental (flip-flops
    clocked by its rising edges, optionally rounded), and one octave up through a pitch
    shifter whose grain follows the tracked period. */
struct Octaver
{
    /** Sizes the shifter and computes the fixed coefficients for `sampleRate`; clears the
        tracker. Message thread. */
    void prepare(double sampleRate);
    /** Adds the octaves to n samples of both sides in place. Audio thread. */
    void process(float* left, float* right, int n, const float* params) noexcept;

    double rate = 48000.0;
    /** Decimation factor of the analysis (about 24 kHz). */
    int decimation = 1;
    PitchShifter shifter;
    std::array<float, kBlockParams> shifterParams {};
    bool upActive = false;

    float envelope = 0.0f;
    float highPass = 0.0f;
    float fast = 0.0f;
    float slow = 0.0f;
    bool rearm = true;
    std::array<float, 1024> ring {};
    int ringWrite = 0;
    int fill = 0;
    int decimationPhase = 0;
    float accumulator = 0.0f;
    int hop = 0;
    int sinceReset = 0;
    /** Tracked period in samples; 0 while not set. */
    double period = 0.0;
    double appliedPeriod = -1.0;
    float fundamentalCoefficient = 0.0f;
    float fundamental[3] {};
    float amplitude = 0.0f;
    bool high = false;
    int sinceFlip = 0;
    int sinceEdge = 0;
    int lastInterval = 0;
    int shortCount = 0;
    int longCount = 0;
    float s1 = 1.0f;
    float s2 = 1.0f;
    float soft1 = 0.0f;
    float soft2 = 0.0f;
    float gate = 0.0f;
    float tone[2] {};
    float lowCut[2] {};

private:
    void analyse() noexcept;
    void resetTracker() noexcept;

    // Coefficients fixed by the rate.
    float a30 = 0.0f, cFast = 0.0f, cSlow = 0.0f, cAmpRise = 0.0f, cAmpFall = 0.0f, cEnvRise = 0.0f, cEnvFall = 0.0f;
    std::array<float, 256> scratchL {}, scratchR {};
    std::array<float, 1024> linear {};
    std::array<float, 1024> difference {};
};
} // namespace tq::fx
