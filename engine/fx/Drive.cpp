/*
 * Shapes each side through one-pole filters around a waveshaper: a low-pass, a band split, the
 * curve for the chosen type, DC removal, a two-stage tone low-pass, then level and mix. Each side
 * runs through the whole block alone with its own filter state, which carries over to the next
 * block.
 */
#include "engine/fx/Drive.h"

#include "engine/dsp/Decibels.h"
#include "engine/fx/FxCommon.h"

namespace tq::fx
{
void Drive::prepare(double sampleRate)
{
    rate = sampleRate;
    sides[0] = sides[1] = Side {};
}

void Drive::process(float* left, float* right, int n, const float* p) noexcept
{
    static constexpr double splitHz[4] = { 30.0, 650.0, 180.0, 90.0 };
    const double r = rate;
    const int type = limit(nearest(p[0]), 0, 3);
    const float G = static_cast<float>(dsp::dbToGain(static_cast<double>(p[1])));
    // Tone 0.5 gives 700 * 2^2 = 2800 Hz, and 1 gives 11200 Hz.
    const double toneHz = p[2] < 0.0f ? 700.0 : 700.0 * std::exp2(4.0 * std::min(static_cast<double>(p[2]), 1.0));
    const float out = static_cast<float>(dsp::dbToGain(static_cast<double>(p[3])));
    const float m = clamp01(p[4]);
    const float bPre = 1.0f - onePole(7000.0, r);
    const float bSplit = 1.0f - onePole(splitHz[type], r);
    const float bDc = 1.0f - onePole(15.0, r);
    const float bTone = 1.0f - onePole(toneHz, r);

    float* buffers[2] = { left, right };
    for (int s = 0; s < 2; ++s)
    {
        Side& st = sides[s];
        float* x = buffers[s];
        for (int i = 0; i < n; ++i)
        {
            const float in = x[i];
            st.pre += (in - st.pre) * bPre;
            const float pre = st.pre;
            st.split += (pre - st.split) * bSplit;
            const float low = st.split;
            const float high = pre - low;
            float y;
            switch (type)
            {
                case 0: y = 1.5f * std::tanh(G * pre / 1.5f); break;
                // The lows skip the tanh, so they are not clipped along with the driven highs.
                case 1: y = 0.8f * std::tanh(G * high) + 0.3f * low; break;
                case 2: y = 0.7f * std::atan(2.0f * G * high); break;
                default:
                {
                    // The 0.25 bias makes the curve lopsided: silence yields about 0.22, an offset
                    // that the DC blocker takes out.
                    const float v = 3.0f * G * high + 0.25f;
                    y = v > 0.0f ? 1.0f - std::exp(-v) : -0.6f * (1.0f - std::exp(1.6f * v));
                    break;
                }
            }
            st.dc += (y - st.dc) * bDc;
            y -= st.dc;
            st.tone1 += (y - st.tone1) * bTone;
            st.tone2 += (st.tone1 - st.tone2) * bTone;
            // At mix 0 this returns the input unchanged.
            x[i] = in + (st.tone2 * out - in) * m;
        }
        keepFinite(st.pre, st.split, st.dc, st.tone1, st.tone2);
    }
}
} // namespace tq::fx
