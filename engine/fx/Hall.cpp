/*
 * Feeds a mono, pre-delayed sum of the input either through four all-pass diffusers into an
 * eight-line feedback tank or into two spring loops, then filters the result and adds it to the
 * dry signal. prepare has to come first, since process returns at once while a line set is empty.
 * Settings become lengths, gains and coefficients once per block. Within a sample the pre-delay is
 * written before it is read, while the other lines are read first and written afterwards.
 */
#include "engine/fx/Hall.h"

#include "engine/EffectParams.h"

namespace tq::fx
{
namespace
{
int lineLength(double seconds, double rate)
{
    return static_cast<int>(std::floor(seconds * rate)) + 8;
}
} // namespace

void Hall::prepare(double sampleRate)
{
    rate = sampleRate;
    tank.prepare(8, lineLength(0.16, rate));
    preDelay.prepare(2, lineLength(0.3, rate));
    diffusers.prepare(4, lineLength(0.02, rate));
    springs.prepare(2, lineLength(0.08, rate));
    tankWrite.fill(0);
    tankLength.fill(0.0f);
    damping.fill(0.0f);
    preWrite = 0;
    diffWrite.fill(0);
    lowCut[0] = lowCut[1] = highCut[0] = highCut[1] = 0.0f;
    silence.count = 0;
    springWrite = 0;
    for (auto& a : springX)
        a.fill(0.0f);
    for (auto& a : springY)
        a.fill(0.0f);
    springLow[0] = springLow[1] = springHigh[0] = springHigh[1] = 0.0f;
}

float Hall::processSpring(int c, float x, float gain, float lowPass, float highPass) noexcept
{
    const int SL = springs.length;
    // Different loop lengths, about 1584 and 1968 samples at 48 kHz, keep the two springs from
    // sounding alike.
    const int D = std::min(std::max(static_cast<int>(rate * (c == 0 ? 0.033 : 0.041)), 8), SL - 2);
    float* line = springs.channel(c);
    float v = readAt(line, SL, springWrite, D);
    auto& xs = springX[static_cast<std::size_t>(c)];
    auto& ys = springY[static_cast<std::size_t>(c)];
    // Sixteen first-order all-passes leave the level of every frequency alone but delay them by
    // different amounts, which smears a click into a chirp.
    for (std::size_t k = 0; k < 16; ++k)
    {
        const float y = 0.62f * v + xs[k] - 0.62f * ys[k];
        xs[k] = v;
        ys[k] = y;
        v = y;
    }
    springLow[c] += (v - springLow[c]) * lowPass;
    springHigh[c] += (springLow[c] - springHigh[c]) * highPass;
    const float out = springLow[c] - springHigh[c];
    // The filtered output goes back into the loop, so the echoes grow duller with each round. The
    // caller gets the echo without the direct x.
    line[springWrite] = finiteOr0(gain * out + x);
    return out;
}

void Hall::process(float* left, float* right, int n, const float* p, float inputOn) noexcept
{
    if (tank.empty() || preDelay.empty() || diffusers.empty() || springs.empty())
        return;
    tank.knownClear = preDelay.knownClear = diffusers.knownClear = springs.knownClear = false;
    const double r = rate;
    const int L = tank.length;

    const int t = nearest(p[0]);
    // Type 3 and above uses the springs, yet the tank lengths are still updated, so the table
    // index has to stay within the three sets.
    const int set = limit(t, 0, 2);
    const double size = p[1];
    for (std::size_t i = 0; i < 8; ++i)
    {
        double target =
            static_cast<double>(hallLengthsMs[static_cast<std::size_t>(set) * 8 + i]) * (0.35 + 1.3 * size) * 0.001 * r;
        target = target >= 8.0 ? std::min(target, static_cast<double>(L - 4)) : 8.0;
        // The first block jumps to the target. Later blocks cover a quarter of the remaining
        // distance, so a move from 1000 to 2000 samples passes 1250 and 1437.5.
        if (tankLength[i] <= 0.0f)
            tankLength[i] = static_cast<float>(target);
        else
            tankLength[i] += (static_cast<float>(target) - tankLength[i]) * 0.25f;
    }
    const double decay = std::max(static_cast<double>(p[2]), 0.1);
    std::array<float, 8> gain;
    // The loss per round is chosen so that the level falls 60 dB in decay seconds. A line of 4800
    // samples at 48 kHz with a decay of 2 s gets 10^-0.15, about 0.71. Using the smoothed length
    // keeps the decay time right during a glide.
    for (std::size_t i = 0; i < 8; ++i)
        gain[i] = static_cast<float>(std::pow(10.0, -3.0 * tankLength[i] / (decay * r)));

    const double phi = t == 2 ? 0.6 : (t <= 0 ? 0.7 : 1.0);
    static constexpr double diffMs[4] = { 4.7, 3.6, 12.7, 9.3 };
    std::array<int, 4> diffLength;
    for (std::size_t j = 0; j < 4; ++j)
        diffLength[j] = std::max(1, std::min(static_cast<int>(phi * diffMs[j] * 0.001 * r), diffusers.length - 2));
    const float gamma = t == 2 ? 0.75f : (t <= 0 ? 0.5f : 0.62f);
    // At p[4] = 0 the damping filter passes everything; at 1 it moves only 15 % towards the new
    // value per sample.
    const float kappa = 1.0f - 0.85f * p[4];
    // The limit in double comes before the cast, as converting a huge or undefined value to int
    // has no defined result.
    const int pre =
        limit(static_cast<int>(limit(static_cast<double>(p[3]) * 0.001 * r, 0.0, 1.0e9)), 0, preDelay.length - 2);

    const bool spring = t >= 3;
    // The same 60 dB rule as for the tank: 0.099 and 0.123 are three times the spring delays of
    // 0.033 s and 0.041 s.
    const float springGainL = static_cast<float>(std::pow(10.0, -0.099 / decay));
    const float springGainR = static_cast<float>(std::pow(10.0, -0.123 / decay));
    const float springLp = 1.0f - onePole((1.0 - static_cast<double>(p[4])) * 4000.0 + 2500.0, r);
    const float springHp = 1.0f - onePole(150.0, r);

    const bool lowOn = p[5] > 21.0f;
    const float aLow = onePole(p[5], r);
    const float aHigh = onePole(p[6], r);
    const float width = p[7];
    const float mix = p[8];
    constexpr float kHadamardScale = 0.35355339f; // 1/√8 makes the mixing matrix orthogonal

    float* preL = preDelay.channel(0);
    float* preR = preDelay.channel(1);
    const int PL = preDelay.length;
    const int DL = diffusers.length;
    const int SL = springs.length;

    for (int s = 0; s < n; ++s)
    {
        // The ramp scales only what enters the lines, so a tail rings on after the input is
        // switched off.
        const float ramp = this->ramp.step(inputOn);
        preL[preWrite] = left[s] * ramp;
        preR[preWrite] = right[s] * ramp;
        const float x0 = (readAt(preL, PL, preWrite, pre) + readAt(preR, PL, preWrite, pre)) * 0.5f;
        preWrite = preWrite + 1 == PL ? 0 : preWrite + 1;

        float yL, yR;
        if (spring)
        {
            // Both springs use the same write index, so it may move on only after the second call.
            yL = processSpring(0, 0.7f * x0, springGainL, springLp, springHp);
            yR = processSpring(1, 0.7f * x0, springGainR, springLp, springHp);
            springWrite = springWrite + 1 == SL ? 0 : springWrite + 1;
        }
        else
        {
            float x = x0;
            for (std::size_t j = 0; j < 4; ++j)
            {
                float* line = diffusers.channel(static_cast<int>(j));
                int& w = diffWrite[j];
                const float v = readAt(line, DL, w, diffLength[j]);
                // Together with the write below, this forms an all-pass: echoes get denser without
                // a change in tone.
                const float y = v - gamma * x;
                line[w] = finiteOr0(x + gamma * y);
                w = w + 1 == DL ? 0 : w + 1;
                x = y;
            }
            std::array<float, 8> o;
            for (std::size_t i = 0; i < 8; ++i)
            {
                const float read = readLinear(tank.channel(static_cast<int>(i)), L, tankWrite[i], tankLength[i]);
                damping[i] += (read - damping[i]) * kappa;
                o[i] = damping[i];
            }
            // Fast Walsh-Hadamard transform in Sylvester order.
            std::array<float, 8> h = o;
            // Three passes of sums and differences spread every line into all eight. With the
            // scale below, the total energy stays the same, so the loss comes from gain and
            // damping alone.
            for (std::size_t len = 1; len < 8; len <<= 1)
                for (std::size_t i = 0; i < 8; i += len << 1)
                    for (std::size_t j = i; j < i + len; ++j)
                    {
                        const float a = h[j];
                        const float b = h[j + len];
                        h[j] = a + b;
                        h[j + len] = a - b;
                    }
            for (std::size_t i = 0; i < 8; ++i)
            {
                float* line = tank.channel(static_cast<int>(i));
                const float inject = (i & 1) == 0 ? 0.5f * x : -0.5f * x;
                line[tankWrite[i]] = finiteOr0(h[i] * kHadamardScale * gain[i] + inject);
                tankWrite[i] = tankWrite[i] + 1 == L ? 0 : tankWrite[i] + 1;
            }
            // Even lines feed the left side and odd lines the right, which makes a stereo tail
            // from the mono feed.
            yL = (o[0] - o[2] + o[4] - o[6]) * 0.5f;
            yR = (o[1] - o[3] + o[5] - o[7]) * 0.5f;
        }

        if (lowOn)
        {
            lowCut[0] += (yL - lowCut[0]) * (1.0f - aLow);
            lowCut[1] += (yR - lowCut[1]) * (1.0f - aLow);
            yL -= lowCut[0];
            yR -= lowCut[1];
        }
        highCut[0] += (yL - highCut[0]) * (1.0f - aHigh);
        highCut[1] += (yR - highCut[1]) * (1.0f - aHigh);
        float wetL = highCut[0], wetR = highCut[1];
        // Measured before width and mix, so a mix of 0 does not make a ringing tail count as
        // silent.
        silence.update(ramp, wetL, wetR);
        applyWidth(wetL, wetR, width);
        left[s] += wetL * mix;
        right[s] += wetR * mix;
    }
    // Line writes are checked per sample; the filter memories are checked here, once per block.
    for (std::size_t i = 0; i < 8; ++i)
        keepFinite(damping[i]);
    for (int c = 0; c < 2; ++c)
    {
        keepFinite(lowCut[c], highCut[c], springLow[c], springHigh[c]);
        for (std::size_t k = 0; k < 16; ++k)
            keepFinite(springX[static_cast<std::size_t>(c)][k], springY[static_cast<std::size_t>(c)][k]);
    }
}
} // namespace tq::fx
