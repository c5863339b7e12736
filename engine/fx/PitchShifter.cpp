/*
 * Writes both sides into a circular line and lets up to two voices read it at a delay that
 * steadily grows or shrinks, which changes the pitch. When a voice nears the end of its window,
 * advance asks bestJump for a delay where the waveform matches, and voiceOut fades across to it.
 * Within a sample the input is written first, then the voices move, then they are read. All reads
 * count back from the shared `write` index, so it steps on only after both sides are done.
 */
#include "engine/fx/PitchShifter.h"

namespace tq::fx
{
void PitchShifter::prepare(double sampleRate)
{
    rate = sampleRate;
    lines.prepare(2, static_cast<int>(std::floor(0.25 * rate)) + 8);
    write = 0;
    voices = {};
    // The starting delay depends on the grain parameter, so process places the voices at its next
    // block.
    resetPending = true;
}

void PitchShifter::reset() noexcept
{
    // The fill is skipped while the flag says the lines are still clear; process lowers it before
    // writing.
    if (!lines.knownClear)
        std::fill(lines.data.begin(), lines.data.end(), 0.0f);
    lines.knownClear = true;
    write = 0;
    voices = {};
    resetPending = true;
}

float PitchShifter::read(int channel, double delay) const noexcept
{
    return readLinear(lines.channel(channel), lines.length, write, delay);
}

float PitchShifter::voiceOut(int channel, const Voice& v) const noexcept
{
    float y = read(channel, v.delay);
    if (v.crossfade > 0)
    {
        const float N = read(channel, v.splice);
        // The weight runs from 1 on the old place down to 0 on the splice.
        y = N + (static_cast<float>(v.crossfade) / static_cast<float>(crossfadeLength)) * (y - N);
    }
    return y;
}

float PitchShifter::mono(int delay) const noexcept
{
    const int L = lines.length;
    return readAt(lines.channel(0), L, write, delay) + readAt(lines.channel(1), L, write, delay);
}

double PitchShifter::bestJump(double d, double T, int R, bool early) const noexcept
{
    const int L = lines.length;
    const int nd = nearest(d);
    const int nt = nearest(T);
    // The last compared point lies 4 * 191 = 764 samples behind c, so this bound keeps the whole
    // comparison inside the line.
    const auto valid = [L](int c) { return c >= 4 && c + 770 < L; };
    float ref[192];
    double E = 0.0;
    for (int k = 0; k < 192; ++k)
    {
        ref[k] = mono(nd + 4 * k);
        E += static_cast<double>(ref[k]) * ref[k];
    }
    if (!(E >= 1e-12))
        return T;
    const auto score = [&](int c) noexcept {
        if (!valid(c))
            return -3.0;
        double cross = 0.0, power = 0.0;
        for (int k = 0; k < 192; ++k)
        {
            const float v = mono(c + 4 * k);
            cross += static_cast<double>(ref[k]) * v;
            power += static_cast<double>(v) * v;
        }
        return cross / std::sqrt(E * power + 1e-20);
    };

    int best = nt;
    double bestScore = -2.0;
    int count = 0;
    for (int m = -R; m <= R && count < static_cast<int>(scores.size()); m += 3, ++count)
    {
        const double rho = score(nt + m);
        scores[static_cast<std::size_t>(count)] = static_cast<float>(rho);
        if (rho > bestScore)
        {
            bestScore = rho;
            best = nt + m;
        }
    }
    if (early)
    {
        // With a best score of 0.98 the bound is 0.032, so the first candidate scoring at least
        // 0.968 wins. The scan starts at nt - R, which favours short delays.
        const double bound = 1.5 * (1.0 - bestScore) + 0.002;
        for (int j = 0; j < count; ++j)
        {
            const double rho = scores[static_cast<std::size_t>(j)];
            if (1.0 - rho <= bound)
            {
                best = nt - R + 3 * j;
                bestScore = rho;
                break;
            }
        }
    }
    const int chosen = best;
    // The scan moved in steps of 3; these neighbours fill the gaps around its choice.
    for (const int step : { -2, -1, 1, 2 })
    {
        const int c = chosen + step;
        if (!valid(c))
            continue;
        const double rho = score(c);
        if (rho > bestScore)
        {
            bestScore = rho;
            best = c;
        }
    }
    return best + (d - nd);
}

void PitchShifter::advance(Voice& v, double G) noexcept
{
    // An octave up gives a = -1, so the delay shrinks by one each sample; an octave down gives
    // 0.5.
    const double a = 1.0 - std::exp2(static_cast<double>(v.semitones) / 12.0);
    v.delay += a;
    if (v.crossfade > 0)
    {
        v.splice += a;
        if (--v.crossfade == 0)
            v.delay = v.splice;
        return;
    }
    const int L = lines.length;
    const int R = static_cast<int>(std::min(0.5 * G, 960.0));
    const double Dmax = L - R - 160;
    // How far the delay travels during one fade, plus a margin. An octave up with a fade of 720
    // samples splices once the delay is below 726, so the old place is still a few samples behind
    // the write position when the fade ends.
    const double t = std::abs(a) * crossfadeLength + 2.0;
    if (a < 0.0 && v.delay < 4.0 + t)
    {
        v.splice = bestJump(v.delay, std::min(v.delay + G, Dmax), R, false);
        v.crossfade = crossfadeLength;
    }
    else if (a > 0.0 && v.delay > t + std::min(4.0 + R, v.lastSplice) + G)
    {
        v.splice = v.lastSplice = bestJump(v.delay, std::max(v.delay - G, 4.0 + R), R, true);
        v.crossfade = crossfadeLength;
    }
    v.delay = v.delay < 2.0 ? 2.0 : std::min(v.delay, static_cast<double>(L - 160));
}

void PitchShifter::process(float* left, float* right, int n, const float* p) noexcept
{
    const int L = lines.length;
    if (lines.empty() || L < 200)
        return;
    lines.knownClear = false;
    const double r = rate;
    const float h = clamp01(p[3]);
    const float target1 = static_cast<float>(nearest(p[0])) * h + p[1] * 0.01f;
    const bool second = nearest(p[2]) != 0;
    const float target2 = static_cast<float>(nearest(p[2])) * h;
    const float c = p[4] > 0.0f ? static_cast<float>(1.0 - std::exp(-1.0 / (r * p[4] * 0.001))) : 1.0f;
    const double G = limit(r * p[5] * 0.001, 8.0, static_cast<double>(L - 16));
    crossfadeLength = limit(static_cast<int>(0.3 * G), 32, 1024);
    // A shorter grain can shrink the fade length while a fade runs; uncapped, its weight would
    // exceed 1.
    for (auto& v : voices)
        v.crossfade = std::min(crossfadeLength, v.crossfade);
    if (resetPending)
    {
        for (auto& v : voices)
        {
            v.delay = 0.5 * G + 4.0 + 3.0 * crossfadeLength;
            v.lastSplice = 4.0;
            v.crossfade = 0;
        }
        voices[0].semitones = target1;
        voices[1].semitones = target2;
        resetPending = false;
    }
    const float m = clamp01(p[6]);
    float* lineL = lines.channel(0);
    float* lineR = lines.channel(1);
    float* sides[2] = { left, right };
    for (int i = 0; i < n; ++i)
    {
        lineL[write] = left[i];
        lineR[write] = right[i];
        voices[0].semitones += (target1 - voices[0].semitones) * c;
        voices[1].semitones += (target2 - voices[1].semitones) * c;
        advance(voices[0], G);
        if (second)
            advance(voices[1], G);
        // At zero shift a voice is only a delayed copy, so the dry signal takes over below one
        // semitone: at 0.25 semitones a quarter of the voice is heard.
        const float dryShare = std::min(1.0f, std::abs(voices[0].semitones));
        for (int s = 0; s < 2; ++s)
        {
            const float x = sides[s][i];
            float y = x + (voiceOut(s, voices[0]) - x) * dryShare;
            if (second)
                y = (y + voiceOut(s, voices[1])) * 0.7f;
            sides[s][i] = x + (y - x) * m;
        }
        write = write + 1 == L ? 0 : write + 1;
    }
    for (auto& v : voices)
        keepFinite(v.semitones);
}
} // namespace tq::fx
