#include "engine/dsp/RealFft.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

namespace tq
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

#if defined(__AVX512F__)
// Exchanges the real and imaginary part of each of 8 interleaved complex values.
__m512 swapParts(__m512 x) noexcept
{
    return _mm512_permute_ps(x, 0xB1);
}

// 8 interleaved complex values in the opposite order.
__m512 reverseComplex(__m512 x) noexcept
{
    return _mm512_permutexvar_ps(_mm512_setr_epi32(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1), x);
}

// Multiplies 8 interleaved complex values into their conjugates.
__m512 conjugateSigns() noexcept
{
    return _mm512_setr_ps(1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1);
}

// x w for 8 interleaved complex values each.
__m512 complexMultiply(__m512 x, __m512 w) noexcept
{
    return _mm512_fmaddsub_ps(x, _mm512_moveldup_ps(w), _mm512_mul_ps(swapParts(x), _mm512_movehdup_ps(w)));
}

// Runs `split(k, bins k ... k+7, bins half-k ... half-k-7)` from k = 1 while the two runs stay
// apart and stores the pair of runs it returns in their places; returns the first k left over.
template <typename Split>
int forPartnerRuns(float* d, int half, Split split) noexcept
{
    int k = 1;
    for (; 2 * k + 14 < half; k += 8)
    {
        float* pk = d + 2 * k;
        float* pm = d + 2 * (half - k - 7);
        const auto [atK, atM] = split(k, _mm512_loadu_ps(pk), reverseComplex(_mm512_loadu_ps(pm)));
        _mm512_storeu_ps(pk, atK);
        _mm512_storeu_ps(pm, reverseComplex(atM));
    }
    return k;
}

// 8 interleaved complex values a' = a + w b, b' = a - w b for each pair of elements `span`
// complex values apart within one register: `w` holds 1 at every a position and the twiddle
// at every b position, `swapSpan` exchanges the partners, `bLanes` marks the b positions.
template <typename Swap>
__m512 butterflyInRegister(__m512 x, __m512 wr, __m512 wi, __mmask16 bLanes, Swap swapSpan) noexcept
{
    const __m512 t = _mm512_fmaddsub_ps(x, wr, _mm512_mul_ps(_mm512_permute_ps(x, 0xB1), wi));
    const __m512 partner = swapSpan(t);
    return _mm512_mask_sub_ps(_mm512_add_ps(t, partner), bLanes, partner, t);
}
#endif
} // namespace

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
        if (r > i)
            reversalSwaps.insert(reversalSwaps.end(), { i, r });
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

    for (int halfLength = 8; halfLength < half; halfLength *= 2)
    {
        const int step = half / (2 * halfLength);
        for (int part = 0; part < 2; ++part)
            for (int j = 0; j < halfLength; ++j)
                passTwiddles.insert(passTwiddles.end(), 2, twiddles[static_cast<std::size_t>(2 * j * step + part)]);
    }
}

void RealFft::complexTransform(float* data, bool inverse) const noexcept
{
    // Each complex value moves as one 64-bit word.
    for (std::size_t p = 0; p < reversalSwaps.size(); p += 2)
    {
        float* x = data + 2 * reversalSwaps[p];
        float* y = data + 2 * reversalSwaps[p + 1];
        std::uint64_t u = 0, v = 0;
        std::memcpy(&u, x, sizeof u);
        std::memcpy(&v, y, sizeof v);
        std::memcpy(x, &v, sizeof v);
        std::memcpy(y, &u, sizeof u);
    }
    const float sign = inverse ? -1.0f : 1.0f;
#if defined(__AVX512F__)
    if (half >= 16)
    {
        // The butterflies of lengths 2, 4 and 8 stay inside one register of 8 complex values.
        const float s2 = inverse ? 1.0f : -1.0f;
        const float r = static_cast<float>(std::sqrt(0.5));
        const __m512 one = _mm512_set1_ps(1.0f);
        const __m512 zero = _mm512_setzero_ps();
        // Length 4: w = 1, -i (forward); length 8: w = 1, (1 - i)/sqrt 2, -i, (-1 - i)/sqrt 2.
        const __m512 w4r = _mm512_setr_ps(1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0);
        const __m512 w4i = _mm512_setr_ps(0, 0, 0, 0, 0, 0, s2, s2, 0, 0, 0, 0, 0, 0, s2, s2);
        const __m512 w8r = _mm512_setr_ps(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, r, r, 0, 0, -r, -r);
        const __m512 w8i = _mm512_setr_ps(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, s2 * r, s2 * r, s2, s2, s2 * r, s2 * r);
        for (int start = 0; start < half; start += 8)
        {
            __m512 x = _mm512_loadu_ps(data + 2 * start);
            x = butterflyInRegister(x, one, zero, 0xCCCC, [](__m512 v) { return _mm512_permute_ps(v, 0x4E); });
            x = butterflyInRegister(x, w4r, w4i, 0xF0F0, [](__m512 v) { return _mm512_shuffle_f32x4(v, v, 0xB1); });
            x = butterflyInRegister(x, w8r, w8i, 0xFF00, [](__m512 v) { return _mm512_shuffle_f32x4(v, v, 0x4E); });
            _mm512_storeu_ps(data + 2 * start, x);
        }
        const __m512 flip = _mm512_set1_ps(inverse ? -1.0f : 1.0f);
        // b w for 8 complex values of the pass of half length h, from twiddle j on.
        const auto twiddled = [this, flip](__m512 b, int h, int j) {
            const float* wrs = passTwiddles.data() + 4 * (h - 8);
            const __m512 wi = _mm512_mul_ps(_mm512_loadu_ps(wrs + 2 * h + j), flip);
            return _mm512_fmaddsub_ps(b, _mm512_loadu_ps(wrs + j), _mm512_mul_ps(swapParts(b), wi));
        };
        int halfLength = 8;
        // Two passes at once (the same butterflies in the same order), so the data goes through
        // memory half as often.
        for (; 4 * halfLength <= half; halfLength *= 4)
        {
            const int h = halfLength;
            for (int start = 0; start < half; start += 4 * h)
            {
                float* q0 = data + 2 * start;
                float* q1 = q0 + 2 * h;
                float* q2 = q1 + 2 * h;
                float* q3 = q2 + 2 * h;
                for (int j = 0; j < 2 * h; j += 16)
                {
                    const __m512 x0 = _mm512_loadu_ps(q0 + j);
                    const __m512 x2 = _mm512_loadu_ps(q2 + j);
                    const __m512 t1 = twiddled(_mm512_loadu_ps(q1 + j), h, j);
                    const __m512 t3 = twiddled(_mm512_loadu_ps(q3 + j), h, j);
                    const __m512 a0 = _mm512_add_ps(x0, t1);
                    const __m512 a1 = _mm512_sub_ps(x0, t1);
                    const __m512 u2 = twiddled(_mm512_add_ps(x2, t3), 2 * h, j);
                    const __m512 u3 = twiddled(_mm512_sub_ps(x2, t3), 2 * h, j + 2 * h);
                    _mm512_storeu_ps(q0 + j, _mm512_add_ps(a0, u2));
                    _mm512_storeu_ps(q2 + j, _mm512_sub_ps(a0, u2));
                    _mm512_storeu_ps(q1 + j, _mm512_add_ps(a1, u3));
                    _mm512_storeu_ps(q3 + j, _mm512_sub_ps(a1, u3));
                }
            }
        }
        if (halfLength < half)
            for (int start = 0; start < half; start += 2 * halfLength)
            {
                float* a = data + 2 * start;
                float* b = a + 2 * halfLength;
                for (int j = 0; j < 2 * halfLength; j += 16)
                {
                    const __m512 t = twiddled(_mm512_loadu_ps(b + j), halfLength, j);
                    const __m512 y = _mm512_loadu_ps(a + j);
                    _mm512_storeu_ps(a + j, _mm512_add_ps(y, t));
                    _mm512_storeu_ps(b + j, _mm512_sub_ps(y, t));
                }
            }
        return;
    }
#endif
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
    int k = 1;
#if defined(__AVX512F__)
    const __m512 conjugate = conjugateSigns();
    const __m512 halfOf = _mm512_set1_ps(0.5f);
    k = forPartnerRuns(d, half, [&](int first, __m512 a, __m512 b) {
        const __m512 e = _mm512_mul_ps(halfOf, _mm512_fmadd_ps(b, conjugate, a));
        const __m512 o = _mm512_mul_ps(halfOf, _mm512_fmadd_ps(swapParts(a), conjugate, swapParts(b)));
        const __m512 t = complexMultiply(o, _mm512_loadu_ps(realTwiddles.data() + 2 * first));
        return std::make_pair(_mm512_add_ps(e, t), _mm512_mul_ps(_mm512_sub_ps(e, t), conjugate));
    });
#endif
    for (; k <= half / 2; ++k)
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
    int k = 1;
#if defined(__AVX512F__)
    const __m512 conjugate = conjugateSigns();
    const __m512 scaled = _mm512_set1_ps(scale);
    const __m512 timesI = _mm512_mul_ps(conjugate, _mm512_set1_ps(-1.0f));
    k = forPartnerRuns(d, half, [&](int first, __m512 a, __m512 b) {
        const __m512 e = _mm512_fmadd_ps(b, conjugate, a);
        const __m512 p = _mm512_fnmadd_ps(b, conjugate, a);
        const __m512 w = _mm512_mul_ps(_mm512_loadu_ps(realTwiddles.data() + 2 * first), conjugate);
        // i O, with O = P conj(W^k).
        const __m512 io = _mm512_mul_ps(swapParts(complexMultiply(p, w)), timesI);
        return std::make_pair(_mm512_mul_ps(_mm512_add_ps(e, io), scaled),
                              _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(e, io), conjugate), scaled));
    });
#endif
    for (; k <= half / 2; ++k)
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
