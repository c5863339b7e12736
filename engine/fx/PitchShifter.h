#pragma once

#include "engine/fx/FxCommon.h"

#include <array>

namespace tq::fx
{
/** The pitch shifter: up to two voices reading a delay line at a changing delay, spliced at
    the best-matching place when a voice reaches the edge of its window. Also the octave-up
    path of the octaver. */
struct PitchShifter
{
    /** One voice: where it reads, where a running splice reads and how far it is through. */
    struct Voice
    {
        double delay = 0.0;
        double splice = 0.0;
        double lastSplice = 0.0;
        int crossfade = 0;
        float semitones = 0.0f;
    };

    /** Sizes the lines for `sampleRate` and resets the voices. Message thread. */
    void prepare(double sampleRate);
    /** Clears the lines and voices; the next block starts the voices afresh. Audio thread
        (the octaver switching its path on) or message thread. */
    void reset() noexcept;
    /** Shifts n samples of both sides in place (pitchParams layout). Audio thread. */
    void process(float* left, float* right, int n, const float* params) noexcept;
    /** Moves one voice on by one sample in a grain of `grain` samples. */
    void advance(Voice& voice, double grain) noexcept;
    /** The splice delay near `target` whose signal best matches the one at `current`,
        searching ±`range` samples; `early` takes the first candidate nearly as good as the
        best. Keeps the fractional part of `current`. */
    double bestJump(double current, double target, int range, bool early) const noexcept;

    double rate = 48000.0;
    DelayLines lines;
    int write = 0;
    /** Crossfade length of a splice in samples. */
    int crossfadeLength = 32;
    bool resetPending = true;
    std::array<Voice, 2> voices {};

private:
    float read(int channel, double delay) const noexcept;
    float voiceOut(int channel, const Voice& voice) const noexcept;
    float mono(int delay) const noexcept;

    /** Correlations of one search; enough for ±960 samples in steps of 3. */
    mutable std::array<float, 644> scores {};
};
} // namespace tq::fx
