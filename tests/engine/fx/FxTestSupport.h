#pragma once
// Signals, measurements and the one-block render rig the effect tests share. Everything runs
// through the tool's render path: an engine whose chain is the effect block alone.
#include "bench/FxRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace tq::test::fx
{
inline constexpr double kRate = 48000.0;
inline constexpr double kPi = 3.141592653589793;

/** An effect's default parameters with some keys changed. */
inline std::array<float, kBlockParams> paramsOf(int type, std::initializer_list<std::pair<const char*, float>> sets)
{
    auto p = fxrender::defaults(type);
    for (const auto& [key, value] : sets)
        EXPECT_TRUE(fxrender::setParam(p, type, key, value)) << key;
    return p;
}

/** A stereo signal whose sides start equal. */
struct Stereo
{
    explicit Stereo(std::size_t n = 0, float value = 0.0f) : left(n, value), right(n, value) {}
    explicit Stereo(const std::vector<float>& mono) : left(mono), right(mono) {}
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

/** Renders a stereo signal through a fresh one-block engine at 48 kHz. */
inline Stereo render(int type, const std::array<float, kBlockParams>& params, Stereo signal, int block = 64,
                     double tempo = 120.0)
{
    fxrender::Renderer r(type, params, kRate, block, tempo);
    EXPECT_TRUE(r.run(signal.left, signal.right));
    return signal;
}

inline std::vector<float> sine(double hz, std::size_t n, float amplitude = 0.5f, double rate = kRate)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
    return x;
}

inline std::vector<float> impulse(std::size_t n, std::size_t at = 0, float value = 1.0f)
{
    std::vector<float> x(n, 0.0f);
    if (at < n)
        x[at] = value;
    return x;
}

/** Complex amplitude of frequency `hz` in x[from, from + count) (a single-bin DFT). */
inline std::complex<double> tone(const std::vector<float>& x, double hz, std::size_t from, std::size_t count,
                                 double rate = kRate)
{
    // A rotating phasor, renewed every 1024 samples so rounding cannot build up.
    std::complex<double> sum;
    const double w = 2.0 * kPi * hz / rate;
    const std::complex<double> step(std::cos(w), -std::sin(w));
    std::complex<double> z;
    for (std::size_t i = from; i < from + count && i < x.size(); ++i)
    {
        if ((i - from) % 1024 == 0)
            z = std::polar(1.0, -w * static_cast<double>(i));
        sum += static_cast<double>(x[i]) * z;
        z *= step;
    }
    return sum * (2.0 / static_cast<double>(count));
}

/** Frequency of the strongest spectral peak between lo and hi Hz in x[from, from + count),
    under a Hann window: a 2 Hz grid search refined to 0.02 Hz. */
inline double peakFrequency(const std::vector<float>& x, std::size_t from, std::size_t count, double lo, double hi)
{
    std::vector<float> w(count);
    for (std::size_t i = 0; i < count; ++i)
        w[i] =
            x[from + i]
            * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(count)));
    const auto power = [&](double f) { return std::norm(tone(w, f, 0, count)); };
    double best = lo, bestPower = -1.0;
    for (double f = lo; f <= hi; f += 2.0)
        if (const double p = power(f); p > bestPower)
            bestPower = p, best = f;
    for (double step : { 0.2, 0.02 })
    {
        const double centre = best;
        for (double f = centre - 10 * step; f <= centre + 10 * step; f += step)
            if (const double p = power(f); p > bestPower)
                bestPower = p, best = f;
    }
    return best;
}

/** Period in samples of a periodic envelope: the lag in [minLag, maxLag] with the largest
    normalised autocorrelation of the signal's deviation from its mean. */
inline double period(const std::vector<float>& x, std::size_t from, int minLag, int maxLag)
{
    double mean = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        mean += x[i];
    mean /= static_cast<double>(x.size() - from);
    const auto count = static_cast<int>(x.size() - from) - maxLag;
    double bestLag = minLag, best = -2.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        double c = 0.0, a = 0.0, b = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const double u = x[from + static_cast<std::size_t>(i)] - mean;
            const double v = x[from + static_cast<std::size_t>(i + lag)] - mean;
            c += u * v;
            a += u * u;
            b += v * v;
        }
        const double r = c / std::sqrt(a * b + 1e-30);
        if (r > best)
            best = r, bestLag = lag;
    }
    return bestLag;
}

/** RMS of x over consecutive windows of `window` samples. */
inline std::vector<float> envelope(const std::vector<float>& x, int window)
{
    std::vector<float> e;
    for (std::size_t i = 0; i + static_cast<std::size_t>(window) <= x.size(); i += static_cast<std::size_t>(window))
    {
        double s = 0.0;
        for (int k = 0; k < window; ++k)
            s += static_cast<double>(x[i + static_cast<std::size_t>(k)]) * x[i + static_cast<std::size_t>(k)];
        e.push_back(static_cast<float>(std::sqrt(s / window)));
    }
    return e;
}

inline double db(double x)
{
    return 20.0 * std::log10(std::max(x, 1e-30));
}

inline bool allFinite(const std::vector<float>& x, std::size_t from = 0)
{
    for (std::size_t i = from; i < x.size(); ++i)
        if (!std::isfinite(x[i]))
            return false;
    return true;
}
} // namespace tq::test::fx
