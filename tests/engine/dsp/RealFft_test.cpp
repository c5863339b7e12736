/*
 * Checks the real FFT at lengths from 2 to 8192 against a directly summed Fourier transform, then
 * runs the inverse on the same buffer and expects the input back. Each length has its own fixed
 * seed, so a failure repeats with the same noise.
 */
#include "engine/dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

TEST(RealFft, MatchesTheDiscreteFourierTransformAndInvertsIt)
{
    constexpr double kPi = 3.14159265358979323846;
    for (const int order : { 1, 2, 3, 5, 7, 10, 13 })
    {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        tq::RealFft fft(order);
        std::vector<float> signal(static_cast<std::size_t>(n));
        std::mt19937 random(static_cast<unsigned>(order));
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (auto& v : signal)
            v = noise(random);

        // The transform works in place: n real samples go in and n / 2 + 1 bins come out as real
        // and imaginary pairs, so the buffer must be longer than n.
        std::vector<float> data(static_cast<std::size_t>(2 * n), 0.0f);
        std::copy(signal.begin(), signal.end(), data.begin());
        fft.performRealOnlyForwardTransform(data.data());

        // Reference in double; the tolerance grows with the transform length like float rounding.
        const double tolerance = 1e-5 * n;
        // The roots repeat every n steps, so k * t is taken modulo n: with n = 8, k = 3 and t = 5,
        // 15 picks root 7.
        std::vector<std::complex<double>> roots(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            roots[static_cast<std::size_t>(i)] = std::polar(1.0, -2.0 * kPi * i / n);
        for (int k = 0; k <= n / 2; ++k)
        {
            std::complex<double> sum = 0.0;
            for (int t = 0; t < n; ++t)
                sum += static_cast<double>(signal[static_cast<std::size_t>(t)])
                       * roots[static_cast<std::size_t>((static_cast<long>(k) * t) % n)];
            ASSERT_NEAR(data[static_cast<std::size_t>(2 * k)], sum.real(), tolerance) << "bin " << k;
            ASSERT_NEAR(data[static_cast<std::size_t>(2 * k + 1)], sum.imag(), tolerance) << "bin " << k;
        }

        fft.performRealOnlyInverseTransform(data.data());
        for (int t = 0; t < n; ++t)
            ASSERT_NEAR(data[static_cast<std::size_t>(t)], signal[static_cast<std::size_t>(t)], 1e-5) << "sample " << t;
    }
}
