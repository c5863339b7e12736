/*
 * Turns the pedal position into one target gain per block and glides towards it sample by sample,
 * with the same gain on both sides.
 */
#include "engine/fx/Volume.h"

#include "engine/dsp/Decibels.h"
#include "engine/fx/FxCommon.h"

namespace tq::fx
{
void Volume::prepare(double sampleRate)
{
    rate = sampleRate;
    gain = -1.0f;
}

void Volume::process(float* left, float* right, int n, const float* p) noexcept
{
    double mu = std::min(0.0, static_cast<double>(p[2]));
    if (!(mu >= -60.0))
        mu = -60.0;
    const double F = dsp::dbToGain(mu, -59.5);
    const double pedal = clamp01(p[1]);
    double g;
    if (nearest(p[0]) == 1)
        g = F + (1.0 - F) * pedal;
    else
        g = pedal > 0.0 ? std::max(dsp::dbToGain((1.0 - pedal) * mu), F) : F;
    const auto target = static_cast<float>(g);
    if (gain < 0.0f || nonFinite(gain))
        gain = target;
    const float c = static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * rate)));
    for (int i = 0; i < n; ++i)
    {
        gain += (target - gain) * c;
        left[i] *= gain;
        right[i] *= gain;
    }
}
} // namespace tq::fx
