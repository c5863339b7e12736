/*
 * Sends each side through a chain of first-order all-pass stages whose corner frequency an LFO
 * sweeps, and blends the result with the input; notches appear where the chain's phase shift
 * opposes the dry signal. The last stage's output returns to the input one sample later.
 */
#include "engine/fx/Phaser.h"

namespace tq::fx
{
void Phaser::prepare(double sampleRate)
{
    rate = sampleRate;
    for (auto& side : states)
        for (auto& s : side)
            s = 0.0f;
    feedback[0] = feedback[1] = 0.0f;
    phase = 0.0;
}

void Phaser::process(float* left, float* right, int n, const float* p) noexcept
{
    const double r = rate;
    const int N = stageCount[limit(nearest(p[0]), 0, 3)];
    const double step = limit(static_cast<double>(p[1]), 0.001, 20.0) / r;
    // Octaves either way: at full depth a centre of 1000 Hz sweeps from 250 to 4000 Hz.
    const double sweep = 2.0 * clamp01(p[2]);
    const double centre = p[3];
    const float f = limit(p[4], -0.9f, 0.9f);
    const double offset = clamp01(p[5]) * 0.5;
    const float m = clamp01(p[6]);
    float alpha[2] = { 0.0f, 0.0f };
    float* sides[2] = { left, right };
    for (int i = 0; i < n; ++i)
    {
        advancePhase(phase, step);
        // Updating every eighth sample saves the costly tan and exp2; sample 0 qualifies, so
        // `alpha` is set before its first use.
        if ((i & 7) == 0)
            for (int s = 0; s < 2; ++s)
            {
                const double phi = sidePhase(phase, s, offset);
                const double lfo = 0.5 - 0.5 * std::cos(kTwoPi * phi);
                double fc = centre * std::exp2((2.0 * lfo - 1.0) * sweep);
                if (!(fc >= 20.0))
                    fc = 20.0;
                // The cap stays below half the rate, where the tangent blows up.
                const double t = std::tan(3.141592653589793 * std::min(fc, 0.45 * r) / r);
                alpha[s] = static_cast<float>((t - 1.0) / (t + 1.0));
            }
        for (int s = 0; s < 2; ++s)
        {
            const float x = sides[s][i];
            float u = x + f * feedback[s];
            for (int k = 0; k < N; ++k)
            {
                const float y = alpha[s] * u + states[s][k];
                states[s][k] = u - alpha[s] * y;
                u = y;
            }
            // Bounds the fed-back value to ±1, while the output takes the unbounded `u`.
            feedback[s] = std::tanh(u);
            sides[s][i] = u * m + x * (1.0f - m);
        }
    }
    for (int s = 0; s < 2; ++s)
    {
        keepFinite(feedback[s]);
        for (auto& st : states[s])
            keepFinite(st);
    }
}
} // namespace tq::fx
