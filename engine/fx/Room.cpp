/*
 * Damps the mono sum of the input, writes it to one delay line and reads eight taps per side,
 * whose differing times and signs make the reflections stereo. They are added to the undelayed
 * input, then width, crossfeed and output gain follow in that order. The crossfeed therefore works
 * on the widened signal, through two short rings that hold each side's recent output.
 */
#include "engine/fx/Room.h"

#include "engine/dsp/Decibels.h"

namespace tq::fx
{
void Room::prepare(double sampleRate)
{
    rate = sampleRate;
    // A tenth of a second is enough for the longest tap, 61.7 ms at full size.
    taps.prepare(1, static_cast<int>(std::ceil(0.1 * rate)) + 4);
    write = 0;
    damping = 0.0f;
    crossL.fill(0.0f);
    crossR.fill(0.0f);
    crossIndex = 0;
    crossLow[0] = crossLow[1] = 0.0f;
}

void Room::process(float* left, float* right, int n, const float* p) noexcept
{
    struct Pair
    {
        double leftMs, rightMs;
        float leftGain, rightGain;
    };
    // Magnitudes 0.82^0 … 0.82^7; the root of their summed squares is 1.71025.
    static constexpr Pair pairs[8] = {
        { 7.1, 8.9, 1.0f, -1.0f },
        { 11.3, 13.7, -0.82f, 0.82f },
        { 16.9, 19.3, 0.6724f, 0.6724f },
        { 23.7, 26.1, 0.551368f, -0.551368f },
        { 31.1, 33.8, -0.452122f, 0.452122f },
        { 39.4, 42.9, 0.37074f, -0.37074f },
        { 47.2, 51.6, -0.304007f, 0.304007f },
        { 58.3, 61.7, 0.249285f, 0.249285f },
    };
    const int L = taps.length;
    if (taps.empty() || L < 2)
        return;
    taps.knownClear = false;
    const double r = rate;
    const double sigma = 0.25 + 0.75 * clamp01(p[2]);
    const float A = 0.9f * clamp01(p[1]) / 1.71025f;
    const float w = limit(p[0], 0.0f, 2.0f);
    const float chi = 0.45f * clamp01(p[3]);
    const float gain = static_cast<float>(dsp::dbToGain(limit(static_cast<double>(p[4]), -12.0, 12.0)));
    // The cutoff falls from 5750 at the smallest size to 3500 at the largest, so larger rooms
    // sound darker.
    const float bDamp = 1.0f - onePole((1.0 - sigma) * 3000.0 + 3500.0, r);
    const float bCross = 1.0f - onePole(700.0, r);
    // A quarter of a millisecond, 12 samples at 48 kHz; the cap of 31 keeps it within the rings of
    // 32.
    const int crossDelay = limit(static_cast<int>(r * 0.00025), 1, 31);
    int delayL[8], delayR[8];
    for (int k = 0; k < 8; ++k)
    {
        // At 48 kHz and sigma 0.25 the 7.1 ms tap becomes 85 samples.
        delayL[k] = limit(static_cast<int>(pairs[k].leftMs * sigma * 0.001 * r), 1, L - 1);
        delayR[k] = limit(static_cast<int>(pairs[k].rightMs * sigma * 0.001 * r), 1, L - 1);
    }
    float* line = taps.channel(0);
    for (int i = 0; i < n; ++i)
    {
        damping += ((left[i] + right[i]) * 0.5f - damping) * bDamp;
        line[write] = damping;
        float eL = 0.0f, eR = 0.0f;
        for (int k = 0; k < 8; ++k)
        {
            eL += pairs[k].leftGain * readAt(line, L, write, delayL[k]);
            eR += pairs[k].rightGain * readAt(line, L, write, delayR[k]);
        }
        float yL = left[i] + A * eL;
        float yR = right[i] + A * eR;
        applyWidth(yL, yR, w);

        crossL[static_cast<std::size_t>(crossIndex)] = yL;
        crossR[static_cast<std::size_t>(crossIndex)] = yR;
        const auto back = static_cast<std::size_t>((crossIndex - crossDelay + 32) & 31);
        // These filters run even when chi is 0, so raising the crossfeed later starts from current
        // memories.
        crossLow[0] += (crossR[back] - crossLow[0]) * bCross; // right feeding the left
        crossLow[1] += (crossL[back] - crossLow[1]) * bCross; // left feeding the right
        if (chi > 0.0f)
        {
            // Dividing by 1 + chi keeps the level of low content that both sides share.
            const float outL = (yL + chi * crossLow[0]) / (1.0f + chi);
            const float outR = (yR + chi * crossLow[1]) / (1.0f + chi);
            yL = outL;
            yR = outR;
        }
        left[i] = gain * yL;
        right[i] = gain * yR;
        crossIndex = (crossIndex + 1) & 31;
        write = write + 1 == L ? 0 : write + 1;
    }
    keepFinite(damping, crossLow[0], crossLow[1]);
}
} // namespace tq::fx
