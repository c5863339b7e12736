/*
 * Turns one running phase into a smoothed modulation value per side and uses it to lower the gain,
 * either of the whole signal or of a low and a high band in turn. The phase and filter memories
 * carry over between blocks, while rate, depth and shape are fixed within a block.
 */
#include "engine/fx/Tremolo.h"

#include "engine/EffectParams.h"
#include "engine/fx/FxCommon.h"

namespace tq::fx
{
void Tremolo::prepare(double sampleRate)
{
    rate = sampleRate;
    phase = 0.0;
    lfo[0] = lfo[1] = 1.0f;
    for (int s = 0; s < 2; ++s)
        low1[s] = low2[s] = high1[s] = high2[s] = 0.0f;
}

double Tremolo::rateOf(const float* p, double tempo) noexcept
{
    const int sync = nearest(p[1]);
    // At 120 BPM a division of half a beat gives 2 / 0.5 = 4 Hz; a sync choice below 1 uses the
    // free rate.
    const double hz = sync >= 1 ? (tempo / 60.0) / syncBeats(std::min(sync, 14)) : static_cast<double>(p[2]);
    return limit(hz, 0.01, 40.0);
}

void Tremolo::process(float* left, float* right, int n, const float* p, double tempo) noexcept
{
    const double r = rate;
    const int shape = limit(nearest(p[0]), 0, 3);
    const double step = rateOf(p, tempo) / r;
    const double offset = clamp01(p[4]) * 0.5;
    const float d = clamp01(p[3]);
    // The square gets 3 ms instead of 0.5 ms, which rounds its edges so that the jumps do not
    // click.
    const float smooth = static_cast<float>(1.0 - std::exp(-1.0 / (r * (shape == 2 ? 0.003 : 0.0005))));
    const float bLow = 1.0f - onePole(650.0, r);
    const float bHigh = 1.0f - onePole(1300.0, r);

    float* sides[2] = { left, right };
    for (int i = 0; i < n; ++i)
    {
        advancePhase(phase, step);
        for (int s = 0; s < 2; ++s)
        {
            const double phi = sidePhase(phase, s, offset);
            float v;
            switch (shape)
            {
                case 1: v = static_cast<float>(phi < 0.5 ? 2.0 * phi : 2.0 - 2.0 * phi); break;
                case 2: v = phi < 0.5 ? 1.0f : 0.0f; break;
                default: v = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * phi)); break;
            }
            lfo[s] += (v - lfo[s]) * smooth;
            const float x = sides[s][i];
            if (shape < 3)
            {
                // The modulation value is a cut: 0 leaves the sample alone, 1 takes away the full
                // depth.
                sides[s][i] = x * (1.0f - d * lfo[s]);
            }
            else
            {
                low1[s] += (x - low1[s]) * bLow;
                low2[s] += (low1[s] - low2[s]) * bLow;
                high1[s] += (x - high1[s]) * bHigh;
                const float h1 = x - high1[s];
                high2[s] += (h1 - high2[s]) * bHigh;
                const float h2 = h1 - high2[s];
                // At full depth with the value at 1, the lows drop to 0.1 while the highs stay at
                // 1; at 0 it is the reverse.
                sides[s][i] = low2[s] * (1.0f - 0.9f * d * lfo[s]) + h2 * (1.0f - 0.9f * d * (1.0f - lfo[s]));
            }
        }
    }
    for (int s = 0; s < 2; ++s)
        keepFinite(low1[s], low2[s], high1[s], high2[s]);
}
} // namespace tq::fx
