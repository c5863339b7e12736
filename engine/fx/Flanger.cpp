/*
 * Mixes the input with a short delay line per side, whose delay an LFO sweeps and whose output
 * feeds back into the line.
 */
#include "engine/fx/Flanger.h"

namespace tq::fx
{
void Flanger::prepare(double sampleRate)
{
    rate = sampleRate;
    lines.prepare(2, static_cast<int>(std::floor(0.02 * rate)) + 8);
    write = 0;
    phase = 0.0;
}

void Flanger::process(float* left, float* right, int n, const float* p) noexcept
{
    const int L = lines.length;
    if (lines.empty() || L < 8)
        return;
    lines.knownClear = false;
    const double r = rate;
    const double step = limit(static_cast<double>(p[0]), 0.001, 20.0) / r;
    const double base = static_cast<double>(p[2]) * 0.001 * r;
    const double sweep = 0.004 * r * clamp01(p[1]);
    const float f = limit(p[3], -0.95f, 0.95f);
    // The right side runs at most half an LFO cycle ahead.
    const double offset = clamp01(p[4]) * 0.5;
    const float m = clamp01(p[5]);
    float* lines2[2] = { lines.channel(0), lines.channel(1) };
    float* sides[2] = { left, right };
    for (int i = 0; i < n; ++i)
    {
        advancePhase(phase, step);
        for (int s = 0; s < 2; ++s)
        {
            const double phi = sidePhase(phase, s, offset);
            // The line is read before the current slot is written, so a delay of 0 would return
            // the oldest sample; hence the minimum of 1.
            const double delay =
                limit(base + (0.5 - 0.5 * std::cos(kTwoPi * phi)) * sweep, 1.0, static_cast<double>(L - 4));
            const float y = readLinear(lines2[s], L, write, delay);
            const float x = sides[s][i];
            // tanh holds the feedback within -1 to 1, however loud the line gets.
            lines2[s][write] = finiteOr0(x + std::tanh(f * y));
            sides[s][i] = y * m + x * (1.0f - m);
        }
        write = write + 1 == L ? 0 : write + 1;
    }
}
} // namespace tq::fx
