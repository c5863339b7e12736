/*
 * Filters a stereo pair with one shared set of coefficients and a separate filter state per side.
 * A block starts by turning the parameters into limits and time constants; the sample loop then
 * derives a modulation position mu from 0 to 1, moves the cutoff by it and blends the result with
 * the dry signal. Detector, envelope and LFO are shared by both sides, so left and right sweep
 * together. prepare has to run first, because the time constants depend on the rate it stores.
 */
#include "engine/fx/Filter.h"

namespace tq::fx
{
namespace
{
// The floor keeps silence from becoming minus infinity, and a value that is no number also gives
// -120. An amplitude of 0.1 gives -20 dB.
float toDb(float y) noexcept
{
    return y > 0.0f ? std::max(20.0f * std::log10(y), -120.0f) : -120.0f;
}
} // namespace

void Filter::prepare(double sampleRate)
{
    rate = sampleRate;
    svf[0] = svf[1] = SvfState {};
    follower = fast = slow = envelope = 0.0f;
    active = false;
    armed = true;
    peak = -120.0f;
    phase = 0.0;
    modulation.store(0.0f);
}

void Filter::process(float* left, float* right, int n, const float* p) noexcept
{
    const double r = rate;
    const int type = limit(nearest(p[0]), 0, 3);
    const int mode = limit(nearest(p[1]), 0, 3);
    const float freq = p[2];
    const float range = p[3];
    // A higher p[4] lowers the trigger threshold: 0 gives -10 dB, 0.5 gives -35 dB and 1 gives -60
    // dB.
    const float theta = -10.0f - 50.0f * clamp01(p[4]);
    const float v = clamp01(p[5]);
    const double attack = std::max(static_cast<double>(p[6]), 1.0);
    const double decay = std::max(static_cast<double>(p[7]), 5.0);
    const double lfoRate = limit(static_cast<double>(p[8]), 0.01, 20.0);
    const double k = p[9] < 0.3f ? 1.0 / 0.3 : 1.0 / std::min(static_cast<double>(p[9]), 20.0);
    const float m = clamp01(p[10]);

    const float cAttack = static_cast<float>(std::exp(-1.0 / (attack * 0.001 * r)));
    const float cDecay = static_cast<float>(std::exp(-1.0 / (decay * 0.001 * r)));
    const float cRise = static_cast<float>(std::exp(-1.0 / (0.001 * r)));
    const float cFall = static_cast<float>(std::exp(-1.0 / (0.03 * r)));
    const float c120 = static_cast<float>(std::exp(-1.0 / (0.12 * r)));
    // Linear steps, unlike the exponential coefficients above: 10 ms at 48 kHz is 1/480 per
    // sample, a full rise in 480 samples.
    const float envUp = static_cast<float>(1.0 / (attack * 0.001 * r));
    const float envDown = static_cast<float>(1.0 / (decay * 0.001 * r));

    SvfCoefficients c;
    float mu = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float level = std::max(std::abs(left[i]), std::abs(right[i]));
        switch (mode)
        {
            case 1:
            {
                const float cf = level > follower ? cAttack : cDecay;
                follower = follower * cf + (1.0f - cf) * level;
                mu = clamp01((toDb(follower) - theta) / 30.0f);
                break;
            }
            case 2:
            {
                const float cf = level > fast ? cRise : cFall;
                fast = fast * cf + (1.0f - cf) * level;
                // The minimum lets slow drop at once with fast but climb over about 120 ms, so a
                // wide gap between the two marks an onset.
                slow = std::min(fast, slow * c120 + (1.0f - c120) * fast);
                const float L1 = toDb(fast);
                const float L2 = toDb(slow);
                if (armed && L1 > theta && L1 > L2 + 6.0f)
                {
                    active = true;
                    armed = false;
                    peak = L1;
                }
                if (active)
                {
                    peak = std::max(peak, L1);
                    envelope += envUp;
                    if (envelope >= 1.0f)
                    {
                        envelope = 1.0f;
                        active = false;
                    }
                }
                else
                {
                    // Re-arming needs the gap to shrink below 2 dB or the level to fall 6 dB under
                    // the threshold, so one held note does not fire repeatedly. A new onset during
                    // the decay rises from the current envelope value.
                    if (!armed && (L1 < L2 + 2.0f || L1 < theta - 6.0f))
                        armed = true;
                    envelope = std::max(0.0f, envelope - envDown);
                }
                // v sets how far the peak scales the depth: with v = 1, a peak 15 dB above the
                // threshold gives half the sweep.
                mu = envelope * (1.0f - v + v * clamp01((peak - theta) / 30.0f));
                break;
            }
            case 3:
                advancePhase(phase, lfoRate / r);
                mu = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * phase));
                break;
            default: mu = 0.0f; break;
        }

        // Index 0 passes this test, so the coefficients exist before the first run. range counts
        // octaves: 400 Hz with mu 0.5 and range 4 gives 1600 Hz.
        if ((i & 15) == 0)
            c.design(static_cast<double>(freq) * std::exp2(static_cast<double>(mu) * range), k, r);

        float* sides[2] = { left, right };
        for (int s = 0; s < 2; ++s)
        {
            const float x = sides[s][i];
            float bp, lp;
            svf[s].run(c, x, bp, lp);
            float wet;
            switch (type)
            {
                case 0: wet = 0.25f * lp + 1.6f * c.k * bp; break;
                case 1: wet = lp; break;
                case 2: wet = c.k * bp; break;
                default: wet = x - c.k * bp - lp; break;
            }
            sides[s][i] = x + (wet - x) * m;
        }
    }
    svf[0].keepFinite();
    svf[1].keepFinite();
    keepFinite(follower, fast, slow, envelope, peak);
    modulation.store(finiteOr0(mu), std::memory_order_relaxed);
}
} // namespace tq::fx
