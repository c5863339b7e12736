/*
 * Turns the louder side's level into a gain change in dB, smooths it and applies it to both sides
 * equally, which keeps the stereo image. process works sample by sample: level, static curve with
 * knee, attack or release smoothing, make-up, then optional tilt and dry mix.
 */
#include "engine/fx/Comp.h"

#include "engine/dsp/Decibels.h"
#include "engine/fx/FxCommon.h"

namespace tq::fx
{
void Comp::prepare(double sampleRate)
{
    rate = sampleRate;
    envelope = 0.0f;
    tone[0] = tone[1] = 0.0f;
    gainReduction.store(0.0f);
}

void Comp::process(float* left, float* right, int n, const float* p) noexcept
{
    const double r = rate;
    const float threshold = p[0];
    // Slope is dB of change per dB over: ratio 4 gives -0.75, so 12 dB over asks for -9 dB.
    const float slope = p[1] >= 19.95f ? -1.0f : 1.0f / std::max(p[1], 1.0f) - 1.0f;
    const float ca = static_cast<float>(std::exp(-1.0 / (std::max(static_cast<double>(p[2]), 0.05) * 0.001 * r)));
    const float cr = static_cast<float>(std::exp(-1.0 / (std::max(static_cast<double>(p[3]), 1.0) * 0.001 * r)));
    const float knee = p[4];
    const float makeup = p[5];
    const float toneDb = p[6];
    const bool toneOn = std::abs(toneDb) > 0.01f;
    const float c800 = static_cast<float>(std::exp(-kTwoPi * 800.0 / r));
    const float lowGain = static_cast<float>(std::pow(10.0, -toneDb / 40.0));
    const float highGain = static_cast<float>(std::pow(10.0, toneDb / 40.0));
    const float m = clamp01(p[7]);

    float lowest = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        // The floor of 1e-6 puts silence at -120 dB instead of taking the log of zero.
        const float level = 20.0f * std::log10(std::max(1e-6f, std::max(std::abs(left[i]), std::abs(right[i]))));
        const float over = level - threshold;
        float g;
        // With a 6 dB knee and slope -0.75, 3 dB over gives -0.75 * 36 / 12 = -2.25 dB, the same
        // as the straight line, so the curves meet.
        if (knee > 0.0f && knee >= 2.0f * std::abs(over))
            g = slope * (over + knee * 0.5f) * (over + knee * 0.5f) / (2.0f * knee);
        else
            g = over > 0.0f ? slope * over : 0.0f;
        // A target below the envelope means more reduction, hence the attack time.
        const float c = envelope > g ? ca : cr;
        envelope = envelope * c + (1.0f - c) * g;
        lowest = std::min(lowest, envelope);
        const float total = envelope + makeup;
        const float G = dsp::dbToGain(total, -100.0f);
        if (toneOn)
        {
            float* sides[2] = { left, right };
            for (int s = 0; s < 2; ++s)
            {
                const float x = sides[s][i];
                const float y = x * G;
                tone[s] += (y - tone[s]) * (1.0f - c800);
                const float wet = tone[s] * lowGain + (y - tone[s]) * highGain;
                sides[s][i] = x * (1.0f - m) + wet * m;
            }
        }
        else
        {
            const float k = G * m + 1.0f - m;
            left[i] *= k;
            right[i] *= k;
        }
    }
    keepFinite(envelope, tone[0], tone[1]);
    gainReduction.store(finiteOr0(std::min(0.0f, lowest)), std::memory_order_relaxed);
}
} // namespace tq::fx
