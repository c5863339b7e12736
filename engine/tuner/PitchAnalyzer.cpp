/*
 * Estimates the pitch of the newest stretch of a ring buffer with the YIN method and turns it into
 * a note, a string and a deviation in cents. The samples are copied, averaged down to a lower rate
 * and compared with themselves at growing lags; the first clear dip gives the period. A median
 * over recent pitches and a smoothing of the cents then calm the result. Whenever a step finds no
 * usable pitch it ends in silent, which holds the last reading for a while. Calls must come in
 * time order, since holding and steadiness are measured from nowMs.
 */
#include "engine/tuner/PitchAnalyzer.h"

#include "engine/tuner/Tunings.h"

#include <algorithm>
#include <cmath>

namespace tuner
{
namespace
{
// The decimated signal runs near 24 kHz whatever the host rate, and 4096 of its samples
// (about 170 ms) hold several periods of a low B string while keeping the analysis short.
constexpr double decimatedRate = 24000.0;
constexpr int decimatedLength = 4096;

constexpr double chromaticMax = 1400.0;
constexpr double chromaticMin = 25.0;
// A tuning's range reaches a little beyond its strings, so a string tuned far off is still found.
constexpr double rangeAbove = 1.6;
constexpr double rangeBelow = 0.7;
constexpr double lowestFrequency = 20.0;

// A dip below this is taken at once; if there is none, the deepest dip may still serve up to the
// looser limit below.
constexpr double threshold = 0.15;
constexpr double weakestDip = 0.35;
constexpr double minConfidence = 0.6;
constexpr std::size_t historyLength = 7;
// A median history that a new pitch misses by more than this belongs to another note.
constexpr double jumpCents = 70.0;
constexpr double holdMs = 700.0;
constexpr double steadyCents = 3.0;
constexpr double steadyMs = 500.0;
// Share of the new value in the smoothed cents: after 10 cents, a measured 0 gives 5.5.
constexpr double newWeight = 0.45;

inline float load(const float& x)
{
    return x;
}
// Relaxed loads make each sample whole but do not order them, so a window copied while the ring is
// being written may mix older and newer samples.
inline float load(const std::atomic<float>& x)
{
    return x.load(std::memory_order_relaxed);
}

double frequencyOf(int note, double a4)
{
    return a4 * std::pow(2.0, (note - 69) / 12.0);
}

double centsBetween(double f, double reference)
{
    return 1200.0 * std::log2(f / reference);
}

// Element n / 2 of the sorted values: the upper median for an even count.
double medianOf(const std::vector<double>& values, std::vector<double>& scratch)
{
    scratch.assign(values.begin(), values.end());
    const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), middle, scratch.end());
    return *middle;
}

// Lags as whole samples; the ratios can be huge or negative for absurd rates.
int lagOf(double ratio)
{
    // Clamping before the cast matters, because converting a double beyond the int range is
    // undefined.
    return static_cast<int>(std::clamp(std::floor(ratio), -1.0e6, 1.0e6));
}
} // namespace

void Analyzer::analyze(const float* ring, int writePos, double sampleRate, double nowMs)
{
    analyzeRing(ring, writePos, sampleRate, nowMs);
}

void Analyzer::analyze(const std::atomic<float>* ring, int writePos, double sampleRate, double nowMs)
{
    analyzeRing(ring, writePos, sampleRate, nowMs);
}

template <typename Sample>
void Analyzer::analyzeRing(const Sample* ring, int writePos, double sampleRate, double nowMs)
{
    const bool usableRate = std::isfinite(sampleRate) && sampleRate > 0.0;
    // Bounded before rounding so an absurd rate cannot overflow the factor.
    const double ratio = usableRate ? std::min(sampleRate / decimatedRate, double(ringLength)) : 0.0;
    // 48 kHz gives a factor of 2, and 44.1 kHz rounds to 2 as well, for a decimated rate of 22050
    // Hz.
    const int factor = std::max(1, static_cast<int>(std::lround(ratio)));
    const int count =
        static_cast<int>(std::min<long long>(static_cast<long long>(decimatedLength) * factor, ringLength));

    window.resize(static_cast<std::size_t>(count));
    // The window ends just before writePos; the mask also wraps a start that comes out negative.
    const int start = (writePos - count) & ringMask;
    for (int i = 0; i < count; ++i)
        window[static_cast<std::size_t>(i)] = load(ring[(start + i) & ringMask]);

    // An unusable rate is passed as 0. The level is still measured, but the lag range then comes
    // out empty and the analysis ends in silent.
    analyzeCopy(count, factor, usableRate ? sampleRate : 0.0, nowMs);
}

void Analyzer::analyzeCopy(int count, int factor, double sampleRate, double nowMs)
{
    double energy = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double x = window[static_cast<std::size_t>(i)];
        energy += x * x;
    }
    const auto rms = static_cast<float>(std::sqrt(energy / std::max(count, 1)));
    if (rms < minLevel)
        return silent(rms, nowMs);

    const int m = count / factor;
    decimated.resize(static_cast<std::size_t>(m));
    samples.resize(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i)
    {
        double sum = 0.0;
        // Averaging each group also acts as a simple low-pass against aliasing.
        for (int k = 0; k < factor; ++k)
            sum += window[static_cast<std::size_t>(i * factor + k)];
        decimated[static_cast<std::size_t>(i)] = static_cast<float>(sum / factor);
        samples[static_cast<std::size_t>(i)] = decimated[static_cast<std::size_t>(i)];
    }
    const double fs = sampleRate / factor;

    const auto& list = tunings();
    const auto& tuning = list[static_cast<std::size_t>(std::clamp(tuningIndex, 0, static_cast<int>(list.size()) - 1))];
    double fmax = chromaticMax;
    double fmin = chromaticMin;
    // A tuning without notes means chromatic mode, which keeps the wide default range.
    if (!tuning.notes.empty())
    {
        const auto [lo, hi] = std::minmax_element(tuning.notes.begin(), tuning.notes.end());
        fmax = std::min(frequencyOf(*hi, a4) * rangeAbove, chromaticMax);
        fmin = std::max(frequencyOf(*lo, a4) * rangeBelow, lowestFrequency);
    }

    // For strings from note 40 to 64 at A = 440 Hz, the range is about 57.7 to 527 Hz; at 24 kHz
    // that gives lags 45 to 416.
    const int tauMin = std::max(2, lagOf(fs / fmax));
    const int tauMax = std::min(m / 2, lagOf(fs / fmin));
    // Each lag is summed over the same number of samples, so the sums can be compared, and the
    // furthest read, width - 1 + tauMax, is the last sample.
    const int width = m - tauMax;
    if (tauMax <= tauMin + 2 || width < 16)
        return silent(rms, nowMs);

    // Squared differences, summed per lag in sample order; running over the lags in the inner
    // loop keeps every lag's sum independent, so it vectorises without reordering any sum.
    const auto lags = static_cast<std::size_t>(tauMax) + 2;
    difference.assign(lags, 0.0);
    normalised.assign(lags, 1.0);
    {
        double* const d = difference.data();
        const double* const y = samples.data();
        for (int j = 0; j < width; ++j)
        {
            const double yj = y[j];
            const double* const later = y + j;
            for (int tau = 1; tau <= tauMax; ++tau)
            {
                const double e = yj - later[tau];
                d[tau] += e * e;
            }
        }
    }

    double running = 0.0;
    for (int tau = 1; tau <= tauMax; ++tau)
    {
        const double d = difference[static_cast<std::size_t>(tau)];
        running += d;
        // Dividing by the mean of all differences so far starts the curve at 1 and removes the
        // false dip near lag 0. A signal without any differences stays at 1 and so shows no dip.
        normalised[static_cast<std::size_t>(tau)] = running > 0.0 ? tau * d / running : 1.0;
    }
    const auto dn = [this](int tau) { return normalised[static_cast<std::size_t>(tau)]; };

    int tau = -1;
    // Multiples of the period dip too, so taking the deepest dip could land an octave or more too
    // low. The first lag under the threshold is followed down to the bottom of its dip instead.
    for (int t = tauMin; t <= tauMax; ++t)
    {
        if (dn(t) < threshold)
        {
            tau = t;
            while (tau < tauMax && dn(tau) > dn(tau + 1))
                ++tau;
            break;
        }
    }
    if (tau < 0)
    {
        double smallest = 1.0;
        for (int t = tauMin; t <= tauMax; ++t)
        {
            // The strict comparison keeps the shortest lag when several are equally deep.
            if (dn(t) < smallest)
            {
                smallest = dn(t);
                tau = t;
            }
        }
        if (tau < 0 || smallest > weakestDip)
            return silent(rms, nowMs);
    }

    double refined = tau;
    // A parabola through the dip and its neighbours finds the minimum between whole lags. At 24
    // kHz, lags 200 and 201 are almost 9 cents apart, too coarse for tuning. Values 0.2, 0.1 and
    // 0.14 around lag 200 move it to about 200.21.
    if (tau >= 2 && tau <= tauMax - 1)
    {
        const double a = dn(tau - 1);
        const double b = dn(tau);
        const double c = dn(tau + 1);
        const double den = a - 2.0 * b + c;
        if (den != 0.0)
            refined = tau + 0.5 * (a - c) / den;
    }
    const double confidence = 1.0 - dn(tau);
    const double f = fs / refined;
    if (!(f > 0.0) || confidence < minConfidence)
        return silent(rms, nowMs);

    lastGoodMs = nowMs;
    // Clearing on a jump lets a new note show at once; otherwise the median would stay on the old
    // note for several calls.
    if (!history.empty() && std::abs(centsBetween(f, medianOf(history, sorted))) > jumpCents)
        history.clear();
    history.push_back(f);
    if (history.size() > historyLength)
        history.erase(history.begin());
    const double fm = medianOf(history, sorted);

    int note = -1;
    int string = -1;
    if (tuning.notes.empty())
    {
        // Note 69 is the reference a4, with twelve notes to the octave.
        note = static_cast<int>(std::lround(12.0 * std::log2(fm / a4) + 69.0));
    }
    else
    {
        const int strings = static_cast<int>(tuning.notes.size());
        // A held string wins however far off the pitch is; an index outside the tuning falls back
        // to the nearest string.
        if (heldString >= 0 && heldString < strings)
        {
            string = heldString;
        }
        else
        {
            double nearest = 0.0;
            for (int s = 0; s < strings; ++s)
            {
                // Distance is taken in cents because equal musical steps differ in hertz between
                // low and high strings.
                const double distance =
                    std::abs(centsBetween(fm, frequencyOf(tuning.notes[static_cast<std::size_t>(s)], a4)));
                if (string < 0 || distance < nearest)
                {
                    nearest = distance;
                    string = s;
                }
            }
        }
        note = tuning.notes[static_cast<std::size_t>(string)];
    }

    double cents = centsBetween(fm, frequencyOf(note, a4));
    // Smoothing across a change of note or string would blend deviations from two different
    // references, so a new one starts unsmoothed and restarts the steady clock.
    if (note == lastNote && string == lastString)
        cents = newWeight * cents + (1.0 - newWeight) * smoothedCents;
    else
        steadySinceMs = -1.0;
    smoothedCents = cents;
    lastNote = note;
    lastString = string;

    bool steady = false;
    // This tests the smoothed cents, and one value outside the limit starts the wait over.
    if (std::abs(cents) <= steadyCents)
    {
        if (steadySinceMs < 0.0)
            steadySinceMs = nowMs;
        steady = nowMs - steadySinceMs >= steadyMs;
    }
    else
    {
        steadySinceMs = -1.0;
    }

    // The frequency is the unsmoothed median, while the cents are smoothed, so the two can
    // disagree slightly.
    reading = { true, true, fm, note, string, cents, steady, rms };
}

void Analyzer::silent(float rms, double nowMs)
{
    steadySinceMs = -1.0;
    // Until the hold time has passed, the last pitch stays valid and only loses its fresh mark.
    // After that the history goes as well, so old pitches cannot weigh on the next note.
    if (nowMs - lastGoodMs > holdMs)
    {
        history.clear();
        reading.valid = false;
    }
    reading.fresh = false;
    reading.steady = false;
    reading.level = rms;
}

void Analyzer::reset()
{
    history.clear();
    lastGoodMs = -1.0;
    steadySinceMs = -1.0;
    // With no last note or string, the next reading starts its smoothing afresh.
    lastNote = -1;
    lastString = -1;
    reading = Reading {};
}
} // namespace tuner
