/*
 * Sweeps a state-variable filter between a heel and a toe frequency with the smoothed pedal and
 * mixes its band-pass and low-pass into the wet signal. The voicing scales the sweep range,
 * resonance and levels; both sides share the coefficients but keep their own memories.
 */
#include "engine/fx/Wah.h"

namespace tq::fx
{
void Wah::prepare(double sampleRate)
{
    rate = sampleRate;
    svf[0] = svf[1] = SvfState {};
    bass[0] = bass[1] = 0.0f;
    pedal = -1.0f;
}

void Wah::process(float* left, float* right, int n, const float* p) noexcept
{
    struct Voicing
    {
        double low, high, reso;
        float lowPass, bandGain;
    };
    static constexpr Voicing voicings[4] = {
        { 1.0, 1.0, 1.0, 0.15f, 1.6f }, // "Klassisch"
        { 1.0, 1.0, 0.8, 0.3f, 1.4f },  // "Vox"
        { 0.7, 1.4, 1.2, 0.15f, 1.6f }, // "Weit"
        { 0.5, 0.6, 1.0, 0.25f, 1.6f }, // "Bass"
    };
    const double r = rate;
    const int model = limit(nearest(p[0]), 0, 3);
    const Voicing& vo = voicings[model];
    const double fL = static_cast<double>(p[2]) * vo.low;
    // The toe is held at 1.2 times the heel setting or more before the voicing scales it, so the
    // sweep always has some width.
    const double fH = std::max(static_cast<double>(p[3]), 1.2 * static_cast<double>(p[2])) * vo.high;
    const double rho = static_cast<double>(p[4]) * vo.reso;
    const double k = rho < 0.5 ? 2.0 : 1.0 / std::min(rho, 20.0);
    const float target = clamp01(p[1]);
    // The first block starts at the target instead of gliding up from the negative marker.
    if (pedal < 0.0f || nonFinite(pedal))
        pedal = target;
    const float glide = static_cast<float>(1.0 - std::exp(-1.0 / (0.008 * r)));
    const float m = clamp01(p[5]);
    const float aBass = onePole(120.0, r);
    const double ratio = fL > 0.0 ? fH / fL : 1.0;

    SvfCoefficients c;
    for (int i = 0; i < n; ++i)
    {
        pedal += (target - pedal) * glide;
        // The sweep is geometric: from 400 to 1600 Hz, half travel gives 800. Redesigning every
        // eighth sample spares the costly pow and tan, and i = 0 ensures the coefficients are set
        // before the first run.
        if ((i & 7) == 0)
            c.design(fL * std::pow(ratio, static_cast<double>(pedal)), k, r);
        float* sides[2] = { left, right };
        for (int s = 0; s < 2; ++s)
        {
            const float x = sides[s][i];
            float bp, lp;
            svf[s].run(c, x, bp, lp);
            // The band-pass peaks at 1 / k, so multiplying by k makes its peak independent of the
            // resonance.
            float wet = vo.bandGain * c.k * bp + vo.lowPass * lp;
            if (model == 3)
            {
                bass[s] += (x - bass[s]) * (1.0f - aBass);
                wet += bass[s];
            }
            sides[s][i] = x + (wet - x) * m;
        }
    }
    svf[0].keepFinite();
    svf[1].keepFinite();
    keepFinite(bass[0], bass[1]);
}
} // namespace tq::fx
