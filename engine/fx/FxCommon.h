#pragma once
// Building blocks every built-in effect shares: rounding of switch values, one-pole filters,
// the input level ramp, the stereo width, the silence counter, delay lines sized once in
// prepare, and the guard that keeps non-finite values out of recursive state.
#include "engine/dsp/Finite.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tq::fx
{
inline constexpr double kTwoPi = 6.283185307179586;

/** A switch or count value rounded to the nearest integer, halves to the even neighbour.
    Values that are no number, or beyond any sensible range, read as 0 or the range's end. */
inline int nearest(double x) noexcept
{
    if (!(x == x))
        return 0;
    x = std::clamp(x, -1.0e9, 1.0e9);
    return static_cast<int>(std::nearbyint(x));
}

/** The nearest integer, halves away from zero, with the same limits as `nearest`. */
inline long lroundSafe(double x) noexcept
{
    if (!(x == x))
        return 0;
    return std::lround(std::clamp(x, -1.0e9, 1.0e9));
}

/** Coefficient a of a one-pole filter at f Hz: low-pass s += (x − s)·(1 − a), high-pass x − s.
    Frequencies below 5 Hz act as 5 Hz, above 0.45·rate as 0.45·rate. */
inline float onePole(double f, double rate) noexcept
{
    if (!(f >= 5.0))
        f = 5.0;
    return static_cast<float>(std::exp(-kTwoPi * std::min(f, 0.45 * rate) / rate));
}

using dsp::nonFinite;

/** The value, or 0 when it is not finite: what a recursive state may store. */
inline float finiteOr0(float x) noexcept
{
    return nonFinite(x) ? 0.0f : x;
}

/** Resets recursive state that took a non-finite value; once such a value is in a feedback
    path it would otherwise stay there for good. */
template <typename... T>
inline void keepFinite(T&... states) noexcept
{
    ((states = nonFinite(static_cast<float>(states)) ? T {} : states), ...);
}

/** x limited to lo … hi; a value that is no number gives lo. */
template <typename T>
inline T limit(T x, T lo, T hi) noexcept
{
    return x > lo ? (x < hi ? x : hi) : lo;
}

inline float clamp01(float x) noexcept
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

/** Moves an LFO's phase on by `step` cycles, kept in 0 … 1. */
inline void advancePhase(double& phase, double step) noexcept
{
    phase += step;
    if (phase >= 1.0)
        phase -= std::floor(phase);
}

/** The phase of one side of a stereo LFO: the right side (1) runs `offset` cycles ahead. */
inline double sidePhase(double phase, int side, double offset) noexcept
{
    double phi = phase + (side == 1 ? offset : 0.0);
    if (phi >= 1.0)
        phi -= 1.0;
    return phi;
}

/** The level ramp in front of an effect's input: about 10 ms from 0 to 1 at 48 kHz. */
struct InputRamp
{
    float value = 1.0f;

    float step(float target) noexcept
    {
        value += std::clamp(target - value, -1.0f / 480.0f, 1.0f / 480.0f);
        return value;
    }
};

/** Stereo width of a wet pair: the side signal scaled by `width`. */
inline void applyWidth(float& left, float& right, float width) noexcept
{
    const float m = (left + right) * 0.5f;
    const float s = (left - right) * 0.5f * width;
    left = m + s;
    right = m - s;
}

/** Counts consecutive samples on which an effect neither takes input nor gives output, so a
    switched-off effect with a tail can be skipped once it has rung out. */
struct SilenceCounter
{
    int count = 0;

    void update(float inputRamp, float wetLeft, float wetRight) noexcept
    {
        if (inputRamp < 0.0001f && std::abs(wetLeft) < 0.00001f && std::abs(wetRight) < 0.00001f)
        {
            if (count < (1 << 30))
                ++count;
        }
        else
        {
            count = 0;
        }
    }
};

/** N channels of L samples, sized on the message thread and reused while they keep their
    shape. The audio thread clears `known clear` whenever it writes, so a prepare clears only
    lines that may hold sound. */
struct DelayLines
{
    std::vector<float> data;
    int channels = 0;
    int length = 0;
    bool knownClear = true;

    void prepare(int numChannels, int numSamples)
    {
        if (numChannels != channels || numSamples != length)
        {
            std::vector<float>(static_cast<std::size_t>(numChannels) * static_cast<std::size_t>(numSamples), 0.0f)
                .swap(data);
            channels = numChannels;
            length = numSamples;
            knownClear = true;
        }
        else if (!knownClear)
        {
            std::fill(data.begin(), data.end(), 0.0f);
            knownClear = true;
        }
    }

    float* channel(int c) noexcept
    {
        return data.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(length);
    }
    const float* channel(int c) const noexcept
    {
        return data.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(length);
    }
    bool empty() const noexcept { return length <= 0 || channels <= 0; }
};

/** Reads a line `delay` samples behind `write` (delay ≥ 0, below the length) by linear
    interpolation; the second neighbour wraps to index 0. */
inline float readLinear(const float* line, int length, int write, double delay) noexcept
{
    double pos = static_cast<double>(write) - delay;
    while (pos < 0.0)
        pos += length;
    int i0 = static_cast<int>(pos);
    if (i0 >= length)
        i0 -= length;
    const float frac = static_cast<float>(pos - std::floor(pos));
    const int i1 = i0 + 1 == length ? 0 : i0 + 1;
    return line[i0] + (line[i1] - line[i0]) * frac;
}

/** Reads a line a whole number of samples behind `write`. */
inline float readAt(const float* line, int length, int write, int delay) noexcept
{
    int i = write - delay;
    while (i < 0)
        i += length;
    return line[i];
}
} // namespace tq::fx
