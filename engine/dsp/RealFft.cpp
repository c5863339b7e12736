#include "engine/dsp/RealFft.h"

#include <cmath>
#include <utility>

namespace tq
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
}

RealFft::RealFft(int order) : size(1 << order), half(size / 2)
{
    bitReverse.resize(static_cast<std::size_t>(std::max(half, 1)));
    int bits = 0;
    while ((1 << bits) < half)
        ++bits;
    for (int i = 0; i < half; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        bitReverse[static_cast<std::size_t>(i)] = r;
    }

    twiddles.resize(static_cast<std::size_t>(std::max(half, 2)));
    for (int j = 0; j < half / 2; ++j)
    {
        const double phase = -2.0 * kPi * j / half;
        twiddles[static_cast<std::size_t>(2 * j)] = static_cast<float>(std::cos(phase));
        twiddles[static_cast<std::size_t>(2 * j + 1)] = static_cast<float>(std::sin(phase));
    }

    realTwiddles.resize(static_cast<std::size_t>(2 * (half + 1)));
    for (int k = 0; k <= half; ++k)
    {
        const double phase = -2.0 * kPi * k / size;
        realTwiddles[static_cast<std::size_t>(2 * k)] = static_cast<float>(std::cos(phase));
        realTwiddles[static_cast<std::size_t>(2 * k + 1)] = static_cast<float>(std::sin(phase));
    }
}

void RealFft::complexTransform(float* data, bool inverse) const noexcept
{
    for (int i = 0; i < half; ++i)
    {
        const int r = bitReverse[static_cast<std::size_t>(i)];
        if (r > i)
        {
            std::swap(data[2 * i], data[2 * r]);
            std::swap(data[2 * i + 1], data[2 * r + 1]);
        }
    }
    const float sign = inverse ? -1.0f : 1.0f;
    for (int length = 2; length <= half; length *= 2)
    {
        const int step = half / length;
        const int halfLength = length / 2;
        for (int start = 0; start < half; start += length)
        {
            float* a = data + 2 * start;
            float* b = a + 2 * halfLength;
            for (int j = 0; j < halfLength; ++j)
            {
                const float wr = twiddles[static_cast<std::size_t>(2 * j * step)];
                const float wi = sign * twiddles[static_cast<std::size_t>(2 * j * step + 1)];
                const float br = b[2 * j] * wr - b[2 * j + 1] * wi;
                const float bi = b[2 * j] * wi + b[2 * j + 1] * wr;
                b[2 * j] = a[2 * j] - br;
                b[2 * j + 1] = a[2 * j + 1] - bi;
                a[2 * j] += br;
                a[2 * j + 1] += bi;
            }
        }
    }
}

void RealFft::performRealOnlyForwardTransform(float* d) const noexcept
{
    if (size == 1)
    {
        d[1] = 0.0f;
        return;
    }
    // Even samples as real parts and odd samples as imaginary parts: one transform of half
    // the size, then split into the spectrum of the real signal.
    complexTransform(d, false);
    const float z0r = d[0], z0i = d[1];
    d[0] = z0r + z0i;
    d[1] = 0.0f;
    d[2 * half] = z0r - z0i;
    d[2 * half + 1] = 0.0f;
    for (int k = 1; k <= half / 2; ++k)
    {
        const int m = half - k;
        const float ar = d[2 * k], ai = d[2 * k + 1];
        const float br = d[2 * m], bi = d[2 * m + 1];
        // Even part E = (Z[k] + conj Z[m]) / 2, odd part O = (Z[k] - conj Z[m]) / (2i).
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
        const float or_ = 0.5f * (ai + bi), oi = -0.5f * (ar - br);
        const float wr = realTwiddles[static_cast<std::size_t>(2 * k)];
        const float wi = realTwiddles[static_cast<std::size_t>(2 * k + 1)];
        const float tr = or_ * wr - oi * wi, ti = or_ * wi + oi * wr;
        d[2 * k] = er + tr;
        d[2 * k + 1] = ei + ti;
        // X[m] = conj(E) - conj(W^k O) because W^m = -conj(W^k).
        d[2 * m] = er - tr;
        d[2 * m + 1] = -ei + ti;
    }
}

void RealFft::performRealOnlyInverseTransform(float* d) const noexcept
{
    if (size == 1)
        return;
    const float scale = 1.0f / static_cast<float>(size);
    const float x0 = d[0], xn = d[2 * half];
    d[0] = (x0 + xn) * scale;
    d[1] = (x0 - xn) * scale;
    for (int k = 1; k <= half / 2; ++k)
    {
        const int m = half - k;
        const float ar = d[2 * k], ai = d[2 * k + 1];
        const float br = d[2 * m], bi = d[2 * m + 1];
        // E = (X[k] + conj X[m]) / 2, W^k O = (X[k] - conj X[m]) / 2; Z[k] = E + i O.
        const float er = ar + br, ei = ai - bi;
        const float pr = ar - br, pi = ai + bi;
        const float wr = realTwiddles[static_cast<std::size_t>(2 * k)];
        const float wi = -realTwiddles[static_cast<std::size_t>(2 * k + 1)];
        const float or_ = pr * wr - pi * wi, oi = pr * wi + pi * wr;
        d[2 * k] = (er - oi) * scale;
        d[2 * k + 1] = (ei + or_) * scale;
        d[2 * m] = (er + oi) * scale;
        d[2 * m + 1] = (-ei + or_) * scale;
    }
    complexTransform(d, true);
}
} // namespace tq
