/*
 * Mixes a mono sum of both sides, tracks its pitch and adds sub-octave square waves and a shifted
 * upper octave to the dry signal. Two estimators share `period`, which is in full-rate samples:
 * `analyse` searches a decimated ring of recent input for the repeating lag, while the rising
 * edges of a low-passed fundamental refine the result and clock the squares. `period` in turn sets
 * that low-pass, the rounding slope and the shifter's grain. An onset restarts the tracking
 * through `resetTracker`. `prepare` must run before `process`, which relies on its coefficients
 * and the prepared shifter.
 */
#include "engine/fx/Octaver.h"

namespace tq::fx
{
namespace
{
// Ceiling where the sample counters stop: it reads as "long ago" and keeps them from overflowing
// during long silence.
constexpr int kNever = 1 << 20;

float coefficient(double seconds, double rate)
{
    return static_cast<float>(std::exp(-1.0 / (seconds * rate)));
}

/** One-pole follower with separate rise and fall coefficients. */
void follow(float& state, float x, float rise, float fall) noexcept
{
    const float c = x > state ? rise : fall;
    state = state * c + (1.0f - c) * x;
}
} // namespace

void Octaver::prepare(double sampleRate)
{
    rate = sampleRate;
    // 48000 and 44100 Hz both give 2, 96000 Hz gives 4; the floor of 1 keeps the later divisions
    // valid.
    decimation = std::max(1L, std::lround(rate / 24000.0));
    a30 = onePole(30.0, rate);
    cFast = coefficient(0.003, rate);
    cSlow = coefficient(0.04, rate);
    cAmpRise = coefficient(0.002, rate);
    cAmpFall = coefficient(0.01, rate);
    cEnvRise = coefficient(0.002, rate);
    cEnvFall = coefficient(0.06, rate);
    shifter.prepare(rate);
    shifter.reset();
    shifterParams.fill(0.0f);
    shifterParams[0] = 12.0f; // shift
    shifterParams[3] = 1.0f;  // pedal
    shifterParams[5] = 15.0f; // grain, rewritten per sub-block
    shifterParams[6] = 1.0f;  // mix
    upActive = false;

    envelope = highPass = fast = slow = 0.0f;
    rearm = true;
    ring.fill(0.0f);
    ringWrite = fill = decimationPhase = hop = 0;
    accumulator = 0.0f;
    sinceReset = sinceFlip = sinceEdge = kNever;
    period = 0.0;
    // Differs from any valid `period`, so the first sample computes the low-pass coefficient.
    appliedPeriod = -1.0;
    fundamentalCoefficient = 0.0f;
    fundamental[0] = fundamental[1] = fundamental[2] = 0.0f;
    amplitude = 0.0f;
    high = false;
    lastInterval = shortCount = longCount = 0;
    s1 = s2 = 1.0f;
    soft1 = soft2 = gate = 0.0f;
    tone[0] = tone[1] = lowCut[0] = lowCut[1] = 0.0f;
}

// Forgets the old note's pitch but leaves the flip-flops as they are, so the squares do not jump.
// Setting `fill` to 0 keeps samples from before the onset out of the next analysis, and
// `sinceFlip` at its ceiling stops the first new edge from being measured as a period.
void Octaver::resetTracker() noexcept
{
    period = 0.0;
    sinceFlip = kNever;
    longCount = 0;
    fill = 0;
    hop = 0;
    sinceReset = 0;
    accumulator = 0.0f;
    decimationPhase = 0;
}

// Cumulative-mean normalised difference, as in the YIN pitch method: a lag at which the signal
// repeats scores near 0. Leaves `period` untouched when there is too little input or no clear lag.
void Octaver::analyse() noexcept
{
    const double decimatedRate = rate / decimation;
    int minLag = static_cast<int>(decimatedRate / 2000.0);
    if (minLag < 3)
        minLag = 2;
    const int W = std::min(fill / 2, 512);
    // At a decimated rate of 24 kHz `minLag` is 12, so 72 ring samples must have arrived after an
    // onset.
    if (W < 3 * minLag)
        return;
    const int oldest = (ringWrite - fill + 1024) & 1023;
    for (int j = 0; j < fill; ++j)
        linear[static_cast<std::size_t>(j)] = ring[static_cast<std::size_t>((oldest + j) & 1023)];
    // With this many terms the highest index read, j + tau, is fill - 1.
    const int terms = fill - W;
    difference[0] = 1.0f;
    double running = 0.0;
    for (int tau = 1; tau <= W; ++tau)
    {
        double d = 0.0;
        for (int j = 0; j < terms; ++j)
        {
            const double e =
                static_cast<double>(linear[static_cast<std::size_t>(j)]) - linear[static_cast<std::size_t>(j + tau)];
            d += e * e;
        }
        running += d;
        difference[static_cast<std::size_t>(tau)] = running > 0.0 ? static_cast<float>(d * tau / running) : 1.0f;
    }
    const auto dn = [this](int tau) { return difference[static_cast<std::size_t>(tau)]; };
    int tau = minLag;
    const int end = 2 * W / 3;
    // Taking the first lag below the threshold, not the lowest overall, avoids choosing a multiple
    // of the period.
    while (tau < end && !(dn(tau) < 0.15f))
        ++tau;
    if (tau >= end)
        return;
    while (tau + 1 < W && dn(tau + 1) < dn(tau))
        ++tau;
    double delta = 0.0;
    // Fits a parabola through the minimum and its neighbours for a fractional lag: values 0.10,
    // 0.02, 0.06 give 0.5 * 0.04 / 0.12, about 0.17.
    const double denominator = dn(tau - 1) - 2.0 * dn(tau) + dn(tau + 1);
    if (std::abs(denominator) > 1e-9)
        delta = limit(0.5 * (dn(tau - 1) - dn(tau + 1)) / denominator, -0.5, 0.5);
    const double candidate = (tau + delta) * decimation;
    // Within 5 % the present value stays, since the edge timing in `process` refines it more
    // finely.
    if (period <= 0.0 || std::abs(candidate - period) > 0.05 * period)
        period = candidate;
}

void Octaver::process(float* left, float* right, int n, const float* p) noexcept
{
    const double r = rate;
    const float sub1 = p[0];
    const float sub2 = p[1];
    const float up = p[2];
    const float dry = p[3];
    const float bTone = 1.0f - onePole(p[4], r);
    const bool lowOn = p[5] > 21.0f;
    const float bLow = 1.0f - onePole(std::max(p[5], 20.0f), r);
    const float soft = clamp01(p[6]);
    const float hardShare = (1.0f - soft) * (1.0f - soft);
    const bool upOn = up > 0.0001f;
    // Clears what the shifter held from before the up octave was last turned off.
    if (upOn && !upActive)
        shifter.reset();
    upActive = upOn;
    const int fastHop = static_cast<int>(0.06 * r);

    // Pieces of at most 256 samples fit the scratch buffers; the shifter's input is copied before
    // the loop below overwrites both sides.
    for (int offset = 0; offset < n; offset += 256)
    {
        const int len = std::min(256, n - offset);
        float* l = left + offset;
        float* rt = right + offset;
        if (upActive)
        {
            // Two and a half periods in milliseconds: 436 samples at 48 kHz give about 22.7.
            shifterParams[5] = period > 0.0 ? static_cast<float>(limit(2.5 * period / r * 1000.0, 6.0, 30.0)) : 15.0f;
            for (int k = 0; k < len; ++k)
                scratchL[static_cast<std::size_t>(k)] = scratchR[static_cast<std::size_t>(k)] = (l[k] + rt[k]) * 0.5f;
            shifter.process(scratchL.data(), scratchR.data(), len, shifterParams.data());
        }

        for (int k = 0; k < len; ++k)
        {
            const float x = (l[k] + rt[k]) * 0.5f;
            follow(envelope, std::abs(x), cEnvRise, cEnvFall);
            highPass += (x - highPass) * (1.0f - a30);
            const float xh = x - highPass;
            fast += (std::abs(xh) - fast) * (1.0f - cFast);
            slow += (std::abs(xh) - slow) * (1.0f - cSlow);

            // An onset is the fast follower exceeding twice the slow one. `rearm` returns once
            // they draw close again, so one attack resets the tracker once.
            if (fast > 2.0f * slow + 0.0001f && rearm)
            {
                rearm = false;
                resetTracker();
            }
            if (fast < 1.3f * slow)
                rearm = true;

            accumulator += xh;
            if (++decimationPhase >= decimation)
            {
                ring[static_cast<std::size_t>(ringWrite)] = finiteOr0(accumulator / static_cast<float>(decimation));
                ringWrite = (ringWrite + 1) & 1023;
                fill = std::min(fill + 1, 1024);
                accumulator = 0.0f;
                decimationPhase = 0;
            }
            sinceReset = std::min(sinceReset + 1, kNever);

            // Analyses often during the first 60 ms after an onset, to find the new pitch quickly,
            // then at longer intervals to save work.
            if (++hop >= (sinceReset < fastHop ? 64 : 512))
            {
                hop = 0;
                if (slow > 0.001f)
                    analyse();
            }

            if (period != appliedPeriod)
            {
                // The cutoff sits below the fundamental, 88 Hz for a 110 Hz note, so harmonics are
                // weakened and add fewer extra crossings.
                const double f = period > 0.0 ? limit(0.8 * r / period, 60.0, 2000.0) : 150.0;
                fundamentalCoefficient = 1.0f - onePole(f, r);
                appliedPeriod = period;
            }
            fundamental[0] += (xh - fundamental[0]) * fundamentalCoefficient;
            fundamental[1] += (fundamental[0] - fundamental[1]) * fundamentalCoefficient;
            fundamental[2] += (fundamental[1] - fundamental[2]) * fundamentalCoefficient;
            const float f0 = fundamental[2];

            follow(amplitude, std::abs(f0), cAmpRise, cAmpFall);
            // The threshold scales with the level, so ripple around zero does not count as an
            // edge.
            const float hysteresis = 0.15f * amplitude + 1e-6f;
            sinceFlip = std::min(sinceFlip + 1, kNever);
            sinceEdge = std::min(sinceEdge + 1, kNever);

            if (high)
            {
                if (f0 < -hysteresis)
                    high = false;
            }
            else if (f0 > hysteresis)
            {
                high = true;
                const double P = period;
                if (P > 0.0 && sinceEdge < 0.7 * P)
                {
                    // Edges much closer than a period may be a higher note: the third successive
                    // interval matching its predecessor within 10 % becomes the new period.
                    if (std::abs(sinceEdge - lastInterval) < 0.1 * sinceEdge)
                    {
                        if (shortCount >= 2)
                        {
                            period = sinceEdge;
                            shortCount = 0;
                        }
                        else
                        {
                            ++shortCount;
                        }
                    }
                    else
                    {
                        shortCount = 0;
                    }
                }
                else
                {
                    shortCount = 0;
                }
                lastInterval = sinceEdge;
                sinceEdge = 0;

                // Uses the period from before any change above. With P = 400, edges up to 280
                // samples after the last flip are ignored, and up to 640 count as regular.
                if (!(P > 0.0 && sinceFlip <= 0.7 * P))
                {
                    const bool ok = P <= 0.0 || sinceFlip <= 1.6 * P;
                    longCount = ok ? 0 : longCount + 1;
                    // A longer gap moves the period only when it is the second in a row, and gaps
                    // of 1/30 s or more never do.
                    if (sinceFlip < r / 30.0 && (ok || longCount >= 2))
                        period = period <= 0.0 ? sinceFlip : (period + sinceFlip) * 0.5;
                    sinceFlip = 0;
                    const float before = s1;
                    s1 = -s1;
                    // `s2` turns on alternate flips of `s1`: 110 Hz yields 55 Hz and 27.5 Hz.
                    if (before < 0.0f && s1 > 0.0f)
                        s2 = -s2;
                }
            }

            // Closed up to an envelope of 0.002 and fully open from 0.006, so the squares fade out
            // with the note.
            follow(gate, clamp01((envelope - 0.002f) * 250.0f), cEnvRise, cEnvFall);

            float w1 = s1, w2 = s2;
            if (soft > 0.0f && period > 0.0)
            {
                const auto P = static_cast<float>(period);
                // Integrates the square into a triangle: `s1` holds for about P samples, and a
                // slope of 2 / P covers -1 to 1 in that time. `s2` holds twice as long, hence half
                // the slope. The small leak removes drift, and the cubic below rounds the peaks.
                soft1 = limit(soft1 + (2.0f * s1 - 0.05f * soft1) / P, -1.0f, 1.0f);
                soft2 = limit(soft2 + 0.5f * (2.0f * s2 - 0.05f * soft2) / P, -1.0f, 1.0f);
                const float shaped1 = 1.25f * soft1 * (1.5f - 0.5f * soft1 * soft1);
                const float shaped2 = 1.25f * soft2 * (1.5f - 0.5f * soft2 * soft2);
                w1 = shaped1 + (s1 - shaped1) * hardShare;
                w2 = shaped2 + (s2 - shaped2) * hardShare;
            }
            float y = gate * envelope * (sub1 * w1 + sub2 * w2);
            if (upActive)
                y += up * scratchL[static_cast<std::size_t>(k)];

            tone[0] += (y - tone[0]) * bTone;
            tone[1] += (tone[0] - tone[1]) * bTone;
            y = tone[1];
            if (lowOn)
            {
                lowCut[0] += (y - lowCut[0]) * bLow;
                const float h1 = y - lowCut[0];
                lowCut[1] += (h1 - lowCut[1]) * bLow;
                y = h1 - lowCut[1];
            }
            l[k] = l[k] * dry + y;
            rt[k] = rt[k] * dry + y;
        }
        keepFinite(envelope, highPass, fast, slow, accumulator, amplitude, gate, soft1, soft2);
        keepFinite(fundamental[0], fundamental[1], fundamental[2], tone[0], tone[1], lowCut[0], lowCut[1]);
        // Written as a negated range so that NaN also fails it and returns the tracker to "not
        // set".
        if (!(period >= 0.0 && period < 1.0e9))
            period = 0.0;
    }
}
} // namespace tq::fx
