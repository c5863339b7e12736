/*
 * Feeds the input and its own filtered output into two circular lines and adds what it reads to
 * the dry signal. Each block turns time or tempo into a target delay, and process glides towards
 * it per sample. Each sample is read before the new input and feedback are written. With the input
 * ramped down the lines go on ringing, while silence tracks their output.
 */
#include "engine/fx/Delay.h"

#include "engine/EffectParams.h"
#include "engine/dsp/Decibels.h"

namespace tq::fx
{
void Delay::prepare(double sampleRate)
{
    rate = sampleRate;
    lines.prepare(2, static_cast<int>(std::floor(6.2 * rate)) + 8);
    write = 0;
    smoothed = -1.0f;
    lowCut[0] = lowCut[1] = highCut[0] = highCut[1] = 0.0f;
    phase = 0.0;
    silence.count = 0;
}

void Delay::process(float* left, float* right, int n, const float* p, double tempo, float inputOn) noexcept
{
    const int L = lines.length;
    if (lines.empty() || L < 16)
        return;
    lines.knownClear = false;
    const double r = rate;

    const int sync = nearest(p[1]);
    // One beat at 120 BPM gives 1 * 60000 / 120 = 500 ms.
    const double ms = sync >= 1 ? syncBeats(std::min(sync, 14)) * 60000.0 / tempo : static_cast<double>(p[0]);
    double D = ms * 0.001 * r;
    // A NaN target fails the comparison and falls to 2 samples.
    D = D >= 2.0 ? std::min(D, static_cast<double>(L - 8)) : 2.0;
    if (smoothed < 0.0f || nonFinite(smoothed))
        smoothed = static_cast<float>(D);
    const float c = static_cast<float>(std::exp(-1.0 / (0.12 * r)));

    float f = p[3];
    // With the input off, feedback above 1 would not ring out.
    if (inputOn <= 0.0f)
        f = std::min(f, 0.85f);
    const int mode = limit(nearest(p[2]), 0, 2);
    // In stereo mode the right echo comes 12 % later: 375 ms becomes 420 ms.
    const float k = mode == 0 ? 1.12f : 1.0f;
    const bool lowOn = p[4] > 21.0f;
    const float aLow = onePole(p[4], r);
    const float aHigh = onePole(p[5], r);
    const bool driven = p[6] > 0.05f;
    const float g = static_cast<float>(dsp::dbToGain(static_cast<double>(p[6])));
    const float wow = p[7];
    const double phaseStep = 0.6 / r;
    const float width = p[8];
    const float mix = p[9];
    const float maxDelay = static_cast<float>(L - 8);

    float* lineL = lines.channel(0);
    float* lineR = lines.channel(1);
    // Subtracting the low-pass leaves a high-pass. Dividing tanh by g keeps quiet echoes at their
    // level, and the last tanh bounds the loop when feedback is near or above 1.
    const auto feedback = [&](float y, int side) noexcept {
        if (lowOn)
        {
            lowCut[side] += (y - lowCut[side]) * (1.0f - aLow);
            y -= lowCut[side];
        }
        highCut[side] += (y - highCut[side]) * (1.0f - aHigh);
        y = highCut[side];
        if (driven)
            y = std::tanh(y * g) / g;
        y *= f;
        if (f > 0.9f)
            y = std::tanh(y);
        return y;
    };

    for (int i = 0; i < n; ++i)
    {
        const float ramp = this->ramp.step(inputOn);
        smoothed += (static_cast<float>(D) - smoothed) * (1.0f - c);
        float mu = 1.0f;
        if (wow > 0.0f)
            mu = 1.0f + static_cast<float>(std::sin(kTwoPi * phase)) * wow * 0.012f;
        phase += phaseStep;
        if (phase >= 1.0)
            phase -= 1.0;

        const float dL = limit(smoothed * mu, 2.0f, maxDelay);
        const float dR = limit(k * smoothed * mu, 2.0f, maxDelay);
        const float yL = readLinear(lineL, L, write, dL);
        const float yR = readLinear(lineR, L, write, dR);

        float srcL = yL, srcR = yR;
        if (mode == 1)
            std::swap(srcL, srcR);
        else if (mode == 2)
            srcL = srcR = (yL + yR) * 0.5f;
        const float fbL = feedback(srcL, 0);
        const float fbR = feedback(srcR, 1);

        float inL, inR;
        if (mode == 0)
        {
            inL = left[i] * ramp;
            inR = right[i] * ramp;
        }
        else
        {
            // Ping-pong feeds the left line alone; the swapped feedback then carries the echo
            // across.
            inL = (left[i] + right[i]) * 0.5f * ramp;
            inR = mode == 2 ? inL : 0.0f;
        }
        lineL[write] = finiteOr0(inL + fbL);
        lineR[write] = finiteOr0(inR + fbR);
        write = write + 1 == L ? 0 : write + 1;

        float wetL = yL, wetR = yR;
        // Width alters the output copies, so the repeats in the lines keep their own spread.
        applyWidth(wetL, wetR, width);
        left[i] += wetL * mix;
        right[i] += wetR * mix;
        silence.update(ramp, yL, yR);
    }
    keepFinite(lowCut[0], lowCut[1], highCut[0], highCut[1], smoothed);
    if (smoothed <= 0.0f)
        smoothed = static_cast<float>(D);
}
} // namespace tq::fx
