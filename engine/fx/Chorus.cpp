/*
 * Modulates short delays to thicken or detune a stereo signal. prepare sizes and clears two delay
 * lines; process writes each input sample, reads the lines back at a delay swept by one shared
 * phase, and mixes the result in place. Dimension mode runs its own loop on a mono sum, while
 * chorus and vibrato share the second loop.
 */
#include "engine/fx/Chorus.h"

namespace tq::fx
{
void Chorus::prepare(double sampleRate)
{
    rate = sampleRate;
    // 60 ms covers the longest delay: the second chorus voice at a 30 ms setting reaches 1.3 * 30
    // + 5 = 44 ms.
    lines.prepare(2, static_cast<int>(std::floor(0.06 * rate)) + 8);
    write = 0;
    phase = 0.0;
}

void Chorus::process(float* left, float* right, int n, const float* p) noexcept
{
    const int L = lines.length;
    if (lines.empty() || L < 8)
        return;
    lines.knownClear = false;
    const double r = rate;
    const int mode = nearest(p[0]);
    const double top = static_cast<double>(L - 4);
    float* lineL = lines.channel(0);
    float* lineR = lines.channel(1);

    if (mode == 2)
    {
        const double step = limit(0.4 * static_cast<double>(p[1]), 0.001, 20.0) / r;
        const double base = 0.0035 * r;
        const double sweep = 0.0022 * r * clamp01(p[2]);
        // At full width w is 0.5, so the sides get 0.5 * (y1 - y2) and its negative, and the
        // voices cancel in mono.
        const float w = clamp01(p[4]) * 0.5f;
        const float m = clamp01(p[5]);
        const auto tri = [](double phi) { return phi < 0.5 ? 2.0 * phi : 2.0 - 2.0 * phi; };
        for (int i = 0; i < n; ++i)
        {
            advancePhase(phase, step);
            lineL[write] = (left[i] + right[i]) * 0.5f;
            double other = phase + 0.5;
            if (other >= 1.0)
                other -= 1.0;
            const float y1 = readLinear(lineL, L, write, limit(base + tri(phase) * sweep, 1.0, top));
            const float y2 = readLinear(lineL, L, write, limit(base + tri(other) * sweep, 1.0, top));
            // The dry signal falls to half, not to zero, at full mix.
            left[i] = left[i] * (1.0f - m * 0.5f) + m * (y1 * (1.0f - w) - w * y2);
            right[i] = right[i] * (1.0f - m * 0.5f) + m * (y2 * (1.0f - w) - w * y1);
            write = write + 1 == L ? 0 : write + 1;
        }
        return;
    }

    const bool vibrato = mode == 1;
    const double step = limit(static_cast<double>(p[1]), 0.001, 20.0) / r;
    const double d = clamp01(p[2]);
    // Depth 0.5 in vibrato gives a 3.5 ms base and a 1.25 ms sweep.
    const double base = (vibrato ? 2.0 + 3.0 * d : static_cast<double>(p[3])) * 0.001 * r;
    const double sweep = (vibrato ? d * 2.5 : d * 5.0) * 0.001 * r;
    const double offset = clamp01(p[4]) * 0.25;
    const float wet = vibrato ? 1.0f : clamp01(p[5]);
    // The second voice reads half a cycle on, which may pass 1.
    const auto lfo = [](double phi) {
        if (phi >= 1.0)
            phi -= 1.0;
        return 0.5 - 0.5 * std::cos(kTwoPi * phi);
    };
    float* sides[2] = { left, right };
    float* lines2[2] = { lineL, lineR };
    for (int i = 0; i < n; ++i)
    {
        advancePhase(phase, step);
        for (int s = 0; s < 2; ++s)
        {
            const float x = sides[s][i];
            lines2[s][write] = x;
            const double phi = sidePhase(phase, s, offset);
            float y = readLinear(lines2[s], L, write, limit(base + lfo(phi) * sweep, 1.0, top));
            if (!vibrato)
            {
                // Half a cycle apart, one voice's sweep shortens as the other's lengthens.
                const float y2 = readLinear(lines2[s], L, write, limit(1.3 * base + lfo(phi + 0.5) * sweep, 1.0, top));
                y = (y + y2) * 0.5f;
            }
            sides[s][i] = y * wet + x * (1.0f - wet);
        }
        write = write + 1 == L ? 0 : write + 1;
    }
}
} // namespace tq::fx
