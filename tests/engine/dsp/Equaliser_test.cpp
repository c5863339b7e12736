/*
 * Measures the equaliser's filter design and its running bands against independent references. The
 * design step is checked by its coefficients; a running band is switched on with silence, fed an
 * impulse, and its spectrum compared with an analogue prototype written out separately. A band
 * carries a target set by the caller, current values that glide towards it in steps of up to 16
 * samples, a fade and the filter states, so the other cases call it repeatedly and depend on the
 * order of those calls. They cover fading, gliding, block sizes, separate channels, damaged
 * settings and allocation.
 */
#include "engine/dsp/Equaliser.h"

#include "support/AllocationCounter.h"
#include "support/EqBands.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using tq::test::band;

std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x)
        v = dist(rng);
    return x;
}

// Runs a mono signal through the band on both channels, in blocks of `block` samples.
std::vector<float> run(eq::Band& b, std::vector<float> x, int block = 256)
{
    // The signal is taken by value and the left channel returned, so the caller's input stays
    // available for comparison. The band keeps its state, which makes consecutive calls on one
    // band continue a single signal.
    std::vector<float> right = x;
    for (int i = 0; i < static_cast<int>(x.size()); i += block)
    {
        const int n = std::min(block, static_cast<int>(x.size()) - i);
        b.process(x.data() + i, right.data() + i, n);
    }
    return x;
}

// Switches a fresh band fully on with its states still at rest, so an impulse measures the filter alone.
void settle(eq::Band& b)
{
    // 64 samples are four steps of 16, just enough for the fade to reach 1. Silence leaves the
    // filter states at zero meanwhile.
    std::vector<float> silence(64, 0.0f);
    run(b, silence);
}

// The analogue prototype of a band, evaluated at s = jΩ, Ω being frequency over the band's frequency.
// Written from the textbook forms (Butterworth cuts, shelves and peaking filter), not from the design.
std::complex<double> prototype(const eq::BandSettings& b, double omega)
{
    using C = std::complex<double>;
    const C s(0.0, omega);
    // Repeats the limits the design puts on q, so that extreme settings are compared with the
    // filter really built.
    const double Q = std::clamp(static_cast<double>(b.q), 0.025, 40.0);
    // Dividing by 40 and not 20 makes A the square root of the linear gain. At s = j the bell
    // reduces to (A / Q) / (1 / (A * Q)) = A * A, the full gain; the low shelf reaches the same A
    // * A at s = 0 and the high shelf at high frequencies.
    const double A = std::pow(10.0, b.gain / 40.0);
    const double sqA = std::sqrt(A);
    switch (b.type)
    {
        case 0: return (s * s + s * (A / Q) + 1.0) / (s * s + s / (A * Q) + 1.0);
        case 1: return A * (s * s + s * (sqA / Q) + A) / (A * s * s + s * (sqA / Q) + 1.0);
        case 2: return A * (A * s * s + s * (sqA / Q) + 1.0) / (s * s + s * (sqA / Q) + A);
        case 5: return (s * s + 1.0) / (s * s + s / Q + 1.0);
        case 6: return (s / Q) / (s * s + s / Q + 1.0);
        case 3:
        case 4:
        {
            const bool highPass = b.type == 3;
            // Each order contributes 6 dB per octave, so 18 dB gives order 3. An odd order has one
            // real pole and the rest in pairs; order 1 has no pair, so q has no effect there.
            const int order = eq::kSlopes[static_cast<std::size_t>(std::clamp(b.slope, 0, 5))] / 6;
            C h = 1.0;
            if (order % 2 == 1)
                h *= highPass ? s / (s + 1.0) : 1.0 / (s + 1.0);
            // Butterworth pole pairs at angles θ from the negative real axis; their quality is 1 / (2 cos θ).
            const int pairs = order / 2;
            for (int i = 0; i < pairs; ++i)
            {
                // Order 3 has one pair at 60 degrees with quality 1. Order 4 has pairs at 22.5 and
                // 67.5 degrees with qualities 0.541 and 1.307. The angle grows with i, which is
                // why the last pair is the sharpest.
                const double theta = order % 2 == 1 ? (i + 1) * juce::MathConstants<double>::pi / order
                                                    : (2 * i + 1) * juce::MathConstants<double>::pi / (2 * order);
                double quality = 1.0 / (2.0 * std::cos(theta));
                if (i == pairs - 1) // the sharpest pair carries the band's q relative to 1/√2
                    quality *= Q / std::sqrt(0.5);
                const C den = s * s + s / quality + 1.0;
                h *= highPass ? s * s / den : 1.0 / den;
            }
            return h;
        }
        // An unknown type has a flat response, matching the empty cascade the design returns for
        // it.
        default: return 1.0;
    }
}

double designedFrequency(const eq::BandSettings& b, double rate)
{
    // Mirrors the limits of the design: at 48000 Hz a setting of 30000 becomes 23520, and 5
    // becomes 10. Without this the prototype would be scaled to a frequency the filter does not
    // use.
    return std::min(std::max(static_cast<double>(b.freq), 10.0), 0.49 * rate);
}

// DFT of a real impulse response at one frequency.
std::complex<double> responseAt(const std::vector<float>& h, double freq, double rate)
{
    std::complex<double> sum = 0.0;
    // The angle per sample, so a sum over h[n] gives one DFT value at any frequency, not only at
    // bin centres.
    const double w = 2.0 * juce::MathConstants<double>::pi * freq / rate;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return sum;
}

double dB(double magnitude)
{
    // The floor of 1e-12, or -240 dB, keeps the logarithm finite when a magnitude is zero.
    return 20.0 * std::log10(std::max(magnitude, 1e-12));
}
} // namespace

TEST(EqDesign, EdgeCasesOfTheDesign)
{
    const double rate = 48000.0;

    // A bell with 0 dB still gets its section, but m1 and m2 are zero and m0 is one, so the output
    // equals the input exactly.
    const eq::Cascade flatBell = eq::design(band(0, 1000.0f, 0.0f, 0.7f), 0.0f, rate);
    ASSERT_EQ(flatBell.count, 1);
    EXPECT_EQ(flatBell.sections[0].m0, 1.0);
    EXPECT_EQ(flatBell.sections[0].m1, 0.0);
    EXPECT_EQ(flatBell.sections[0].m2, 0.0);

    // The gain argument replaces the settings' gain.
    const eq::Cascade boosted = eq::design(band(0, 1000.0f, 0.0f, 1.0f), 6.0f, rate);
    // At q 1 the damping is 1 / A. For 6 dB, A is 1.4125 and A * A is 1.9953, which makes m1 about
    // 0.7046; using the settings' own 0 dB would give 0.
    const double A = std::pow(10.0, 6.0 / 40.0);
    EXPECT_NEAR(boosted.sections[0].m1, (1.0 / A) * (A * A - 1.0), 1e-12);

    const eq::Cascade highCut = eq::design(band(4, 30000.0f, 0.0f, 0.70710678f), 0.0f, rate);
    ASSERT_EQ(highCut.count, 1);
    EXPECT_NEAR(highCut.sections[0].g, std::tan(juce::MathConstants<double>::pi * 23520.0 / rate), 1e-12);

    const float q = 1.5f;
    // Slope index 2 is third order: the first-order section comes first, then one pair whose
    // Butterworth quality of 1 is scaled by q relative to 0.7071, here to about 2.12.
    const eq::Cascade third = eq::design(band(3, 200.0f, 0.0f, q, 2), 0.0f, rate);
    ASSERT_EQ(third.count, 2);
    EXPECT_TRUE(third.sections[0].firstOrder);
    EXPECT_TRUE(third.sections[0].highPass);
    EXPECT_FALSE(third.sections[1].firstOrder);
    EXPECT_NEAR(1.0 / third.sections[1].k, 1.0 * q / 0.70710678, 1e-6);
    EXPECT_EQ(third.sections[1].m2, -1.0);

    // With q at 0.7071 the scaling is 1, so the plain fourth-order Butterworth qualities must
    // appear, the sharper one last.
    const eq::Cascade fourth = eq::design(band(3, 200.0f, 0.0f, 0.70710678f, 3), 0.0f, rate);
    ASSERT_EQ(fourth.count, 2);
    EXPECT_NEAR(1.0 / fourth.sections[0].k, 0.5411961, 1e-6);
    EXPECT_NEAR(1.0 / fourth.sections[1].k, 1.30656296, 1e-6);

    // q 0.01 is raised to 0.025, so the damping k stops at 40.
    const eq::Cascade lowQ = eq::design(band(5, 1000.0f, 0.0f, 0.01f), 0.0f, rate);
    EXPECT_NEAR(lowQ.sections[0].k, 1.0 / 0.025, 1e-4);

    // Slope indices outside the table are clamped to its ends: 9 gives the steepest cut with four
    // sections, -3 the single first-order one.
    const eq::Cascade steepest = eq::design(band(4, 1000.0f, 0.0f, 0.7f, 9), 0.0f, rate);
    EXPECT_EQ(steepest.count, 4);
    const eq::Cascade gentlest = eq::design(band(4, 1000.0f, 0.0f, 0.7f, -3), 0.0f, rate);
    ASSERT_EQ(gentlest.count, 1);
    EXPECT_TRUE(gentlest.sections[0].firstOrder);
    EXPECT_FALSE(gentlest.sections[0].highPass);

    // Types outside 0 to 6 and a sample rate of 0 give an empty cascade, not a section with
    // unusable coefficients.
    EXPECT_EQ(eq::design(band(7, 1000.0f, 6.0f, 1.0f), 6.0f, rate).count, 0);
    EXPECT_EQ(eq::design(band(-1, 1000.0f, 6.0f, 1.0f), 6.0f, rate).count, 0);
    EXPECT_EQ(eq::design(band(0, 1000.0f, 6.0f, 1.0f), 6.0f, 0.0).count, 0);
}

// The trapezoidal state-variable filter is the bilinear transform of its analogue prototype with the
// cutoff pre-warped: the digital response at f equals the prototype at Ω = tan(πf/fs) / tan(πf0/fs)
// exactly. So the measured impulse response is compared tightly against that, at every frequency up
// to Nyquist. The error left is the float rounding of the output samples (about 1e-7 of Σ|h|) and a
// tail cut after 32768 samples that has decayed far below that for these cutoffs and qualities.
TEST(EqBand, ResponseMatchesTheAnaloguePrototypeForEveryTypeAndSlope)
{
    struct Case
    {
        std::string name;
        eq::BandSettings settings;
        double rate;
    };
    // The last two entries exceed the frequency limits on purpose, so they also check that the
    // running band uses the limited frequency.
    std::vector<Case> cases = {
        { "bell boost", band(0, 1000.0f, 9.0f, 0.7f), 48000.0 },
        { "bell cut narrow", band(0, 250.0f, -12.0f, 4.0f), 48000.0 },
        { "bell near Nyquist", band(0, 15000.0f, 6.0f, 1.0f), 48000.0 },
        { "low shelf boost", band(1, 120.0f, 8.0f, 0.707f), 48000.0 },
        { "low shelf cut", band(1, 400.0f, -10.0f, 1.5f), 44100.0 },
        { "high shelf boost", band(2, 3200.0f, 6.0f, 0.707f), 48000.0 },
        { "high shelf cut", band(2, 8000.0f, -9.0f, 0.5f), 96000.0 },
        { "notch", band(5, 1000.0f, 0.0f, 2.0f), 48000.0 },
        { "band pass", band(6, 2000.0f, 0.0f, 1.2f), 48000.0 },
        { "band pass low q", band(6, 500.0f, 0.0f, 0.3f), 48000.0 },
        { "high cut above the limit", band(4, 30000.0f, 0.0f, 0.707f, 3), 48000.0 },
        { "low cut below the floor", band(3, 5.0f, 0.0f, 0.707f, 1), 48000.0 },
    };
    for (int slope = 0; slope < 6; ++slope)
    {
        cases.push_back({ "low cut slope " + std::to_string(slope), band(3, 300.0f, 0.0f, 0.707f, slope), 48000.0 });
        cases.push_back({ "high cut slope " + std::to_string(slope), band(4, 5000.0f, 0.0f, 0.707f, slope), 48000.0 });
        cases.push_back(
            { "low cut resonant slope " + std::to_string(slope), band(3, 800.0f, 0.0f, 1.8f, slope), 44100.0 });
        cases.push_back(
            { "high cut soft slope " + std::to_string(slope), band(4, 2500.0f, 0.0f, 0.5f, slope), 48000.0 });
    }

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        eq::Band b(c.rate, c.settings);
        // Settling must come before the impulse, otherwise the fade would shape the first 64
        // samples of the response.
        settle(b);
        std::vector<float> impulse(32768, 0.0f);
        impulse[0] = 1.0f;
        const std::vector<float> h = run(b, impulse);

        const double f0 = designedFrequency(c.settings, c.rate);
        // The pre-warped cutoff. Dividing the warped test frequency by it gives exactly 1 at f =
        // f0, the prototype's own cutoff.
        const double g = std::tan(juce::MathConstants<double>::pi * f0 / c.rate);
        for (int i = 0; i <= 60; ++i)
        {
            // 61 points spaced evenly on a logarithmic axis, from 20 Hz to 0.48 of the rate: at
            // 48000 Hz that is 20, about 679 in the middle and 23040 at the end. Stopping short of
            // Nyquist matters because the tangent grows without bound there.
            const double f = 20.0 * std::pow(0.48 * c.rate / 20.0, i / 60.0);
            const double measured = std::abs(responseAt(h, f, c.rate));
            const double expected =
                std::abs(prototype(c.settings, std::tan(juce::MathConstants<double>::pi * f / c.rate) / g));
            // The relative part follows the boosted regions; the absolute part keeps the check
            // meaningful where the expected magnitude goes to zero, as in a notch.
            EXPECT_NEAR(measured, expected, 1e-5 + 1e-5 * expected) << "at " << f << " Hz";
        }
    }
}

// Far below Nyquist the warping hardly moves the frequency axis: with f and f0 at most fs/50,
// tan(x)/x − 1 stays below 0.14 %, which moves even the steepest 48 dB/octave slope by less than
// 0.1 dB. There the response must also match the unwarped prototype.
TEST(EqBand, ResponseMatchesTheUnwarpedPrototypeFarBelowNyquist)
{
    const double rate = 48000.0;
    const eq::BandSettings cases[] = {
        band(0, 500.0f, 9.0f, 2.0f),      band(1, 200.0f, -8.0f, 0.7f),     band(2, 600.0f, 6.0f, 0.7f),
        band(3, 300.0f, 0.0f, 0.707f, 5), band(4, 400.0f, 0.0f, 0.707f, 5), band(6, 700.0f, 0.0f, 1.0f),
    };
    for (const eq::BandSettings& s : cases)
    {
        SCOPED_TRACE("type " + std::to_string(s.type));
        eq::Band b(rate, s);
        settle(b);
        std::vector<float> impulse(32768, 0.0f);
        impulse[0] = 1.0f;
        const std::vector<float> h = run(b, impulse);
        for (double f = 30.0; f <= rate / 50.0; f *= 1.15)
        {
            const double measured = dB(std::abs(responseAt(h, f, rate)));
            // The settings' frequency can be used directly since none of these cases reaches the
            // design's limits.
            const double expected = dB(std::abs(prototype(s, f / s.freq)));
            // Skips points deep in the stop band. The low cut at 300 Hz, for example, is near -160
            // dB at 30 Hz, where a tolerance of 0.1 dB would say little.
            if (expected > -60.0)
            {
                EXPECT_NEAR(measured, expected, 0.1) << "at " << f << " Hz";
            }
        }
    }
}

TEST(EqBand, FadesInOverFourStepsWhenSwitchedOn)
{
    const eq::BandSettings s = band(0, 800.0f, 12.0f, 1.0f);
    const std::vector<float> x = noise(256, 1);

    // Reference: the same filter already fully on, its states still at rest.
    eq::Band on(48000.0, s);
    settle(on);
    // The fading band must filter the whole signal from its first sample and only blend the result
    // in. That is why a fully open band with resting states is the right reference.
    const std::vector<float> wet = run(on, x);

    eq::Band fresh(48000.0, s);
    const std::vector<float> out = run(fresh, x);
    for (int i = 0; i < 256; ++i)
    {
        const int step = i / 16;
        // The share rises linearly within each step and continues across them: 1/64 at sample 0,
        // 0.25 at sample 15 and 1 from sample 63 on.
        const float share =
            std::min(1.0f, 0.25f * static_cast<float>(step) + 0.25f * static_cast<float>(i % 16 + 1) / 16.0f);
        const float expected = x[static_cast<std::size_t>(i)]
                               + (wet[static_cast<std::size_t>(i)] - x[static_cast<std::size_t>(i)]) * share;
        ASSERT_NEAR(out[static_cast<std::size_t>(i)], expected, 1e-5f) << "sample " << i;
    }
    // Four additions of 0.25 are exact in float, so the fade can be compared for equality.
    EXPECT_EQ(fresh.fade, 1.0f);
}

TEST(EqBand, FadesOutOverFourStepsThenPassesTheSignalAndClearsItsStates)
{
    const eq::BandSettings s = band(3, 400.0f, 0.0f, 0.707f, 3);
    eq::Band b(48000.0, s);
    run(b, noise(512, 2));

    // A copy that stays on gives the filtered signal the fade-out blends from.
    eq::Band stillOn = b;
    const std::vector<float> x = noise(256, 3);
    const std::vector<float> wet = run(stillOn, x);

    // Callers change the target; the band moves its current settings there itself, and current.on
    // stays true until the fade has ended.
    b.target.on = false;
    const std::vector<float> out = run(b, x);
    for (int i = 0; i < 64; ++i)
    {
        // The mirror image of the fade-in: 63/64 at sample 0 and 0 at sample 63. From sample 64 on
        // the input must come through unchanged, hence the exact comparison.
        const float share = 1.0f - 0.25f * static_cast<float>(i / 16) - 0.25f * static_cast<float>(i % 16 + 1) / 16.0f;
        const float expected = x[static_cast<std::size_t>(i)]
                               + (wet[static_cast<std::size_t>(i)] - x[static_cast<std::size_t>(i)]) * share;
        ASSERT_NEAR(out[static_cast<std::size_t>(i)], expected, 1e-5f) << "sample " << i;
    }
    for (int i = 64; i < 256; ++i)
        ASSERT_EQ(out[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)]) << "sample " << i;
    EXPECT_FALSE(b.current.on);

    // The next call finds the band off and forgets its filter states, so switching on again
    // starts exactly like a fresh band.
    const std::vector<float> later = noise(128, 4);
    // This call is needed for its side effect as well: it is the one that resets the states before
    // the band is switched on again.
    EXPECT_EQ(run(b, later), later);
    b.target.on = true;
    eq::Band fresh(48000.0, s);
    const std::vector<float> y = noise(256, 5);
    EXPECT_EQ(run(b, y), run(fresh, y));
}

TEST(EqBand, AnOffBandLeavesTheSignalUntouched)
{
    eq::Band b(48000.0, band(0, 1000.0f, 12.0f, 1.0f, 1, false));
    const std::vector<float> x = noise(300, 6);
    EXPECT_EQ(run(b, x, 37), x);

    // This band is switched on but has a type without any filter, so even its fade must not alter
    // a single bit. Blocks of 37 also include steps shorter than 16.
    eq::Band unknownType(48000.0, band(9, 1000.0f, 12.0f, 1.0f));
    EXPECT_EQ(run(unknownType, x, 37), x);
}

TEST(EqBand, SettingsGlideByThirtyPercentOfTheWayPerStep)
{
    eq::Band b(48000.0, band(0, 100.0f, 0.0f, 0.5f));
    run(b, noise(64, 7));
    b.target = band(0, 1000.0f, 12.0f, 4.0f);

    std::vector<float> block(40);
    int steps = 0;
    for (int call = 0; call < 6; ++call)
    {
        // 40 samples are steps of 16, 16 and 8: three glide steps per call.
        run(b, block, 40);
        steps += 3;
        // The share of the way still to go. Frequency and q move in proportion, gain moves
        // linearly in dB. After three steps 0.343 remains: frequency about 454 Hz, q about 1.96
        // and gain 12 * 0.657 = 7.88 dB.
        const double remaining = std::pow(0.7, steps);
        SCOPED_TRACE("after " + std::to_string(steps) + " steps");
        EXPECT_NEAR(b.current.freq, 1000.0 * std::pow(100.0 / 1000.0, remaining), 1e-4 * 1000.0);
        EXPECT_NEAR(b.current.q, 4.0 * std::pow(0.5 / 4.0, remaining), 1e-4 * 4.0);
        EXPECT_NEAR(b.current.gain, 12.0 * (1.0 - remaining), 1e-4);
    }
}

TEST(EqBand, SteadyOutputDoesNotDependOnTheBlockSize)
{
    const eq::BandSettings s = band(4, 3000.0f, 0.0f, 1.1f, 4);
    const std::vector<float> x = noise(3000, 8);
    std::vector<float> reference;
    for (int block : { 1, 7, 64, 1000 })
    {
        SCOPED_TRACE("block " + std::to_string(block));
        eq::Band b(48000.0, s);
        // Settling first is essential. A short block still counts as a whole step, so fades and
        // glides do depend on the block length; only with both finished must the output be
        // identical.
        settle(b);
        const std::vector<float> out = run(b, x, block);
        // The first pass, in blocks of one sample, becomes the reference for the others.
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ(out, reference);
    }
}

TEST(EqBand, ChannelsKeepTheirOwnStates)
{
    const eq::BandSettings s = band(1, 300.0f, 9.0f, 0.9f);
    const std::vector<float> left = noise(500, 9);
    const std::vector<float> right = noise(500, 10);

    eq::Band stereo(48000.0, s);
    std::vector<float> l = left, r = right;
    stereo.process(l.data(), r.data(), 500);

    eq::Band leftOnly(48000.0, s);
    std::vector<float> l1 = left;
    // A null pointer leaves out that channel. The single-channel results must equal the stereo
    // ones exactly, so neither the states nor the fade may depend on the other channel being
    // present.
    leftOnly.process(l1.data(), nullptr, 500);
    eq::Band rightOnly(48000.0, s);
    std::vector<float> r1 = right;
    rightOnly.process(nullptr, r1.data(), 500);

    EXPECT_EQ(l, l1);
    EXPECT_EQ(r, r1);
}

// A damaged preset can hold any float. Such a band must neither produce non-finite audio nor keep
// a poisoned smoothed state: once sane settings return, it must sound like a band that never saw them.
TEST(EqBand, DamagedSettingsNeverTurnTheAudioNonFinite)
{
    struct Case
    {
        const char* name;
        float freq;
        float gain;
        float q;
        int slope;
        double rate;
    };
    const Case cases[] = {
        { "frequency 0", 0.0f, 6.0f, 1.0f, 1, 48000.0 },
        { "negative frequency", -100.0f, 6.0f, 1.0f, 1, 48000.0 },
        { "frequency NaN", kNaN, 6.0f, 1.0f, 1, 48000.0 },
        { "frequency infinite", kInf, 6.0f, 1.0f, 1, 48000.0 },
        { "frequency minus infinite", -kInf, 6.0f, 1.0f, 1, 48000.0 },
        { "frequency huge", 1e30f, 6.0f, 1.0f, 1, 48000.0 },
        { "q 0", 1000.0f, 6.0f, 0.0f, 1, 48000.0 },
        { "negative q", 1000.0f, 6.0f, -2.0f, 1, 48000.0 },
        { "q NaN", 1000.0f, 6.0f, kNaN, 1, 48000.0 },
        { "q infinite", 1000.0f, 6.0f, kInf, 1, 48000.0 },
        { "gain NaN", 1000.0f, kNaN, 1.0f, 1, 48000.0 },
        { "gain huge", 1000.0f, 1e30f, 1.0f, 1, 48000.0 },
        { "gain hugely negative", 1000.0f, -1e30f, 1.0f, 1, 48000.0 },
        { "gain infinite", 1000.0f, kInf, 1.0f, 1, 48000.0 },
        { "gain minus infinite", 1000.0f, -kInf, 1.0f, 1, 48000.0 },
        { "slope far below", 1000.0f, 6.0f, 1.0f, -1000, 48000.0 },
        { "slope far above", 1000.0f, 6.0f, 1.0f, 1000, 48000.0 },
        { "everything NaN", kNaN, kNaN, kNaN, 1, 48000.0 },
        { "sample rate 0", 1000.0f, 6.0f, 1.0f, 1, 0.0 },
        { "sample rate NaN", 1000.0f, 6.0f, 1.0f, 1, std::numeric_limits<double>::quiet_NaN() },
    };
    const std::vector<float> x = noise(2048, 11);
    for (const Case& c : cases)
    {
        // Runs every damage through the seven known types and one unknown type on either side,
        // since the types turn gain, q and slope into coefficients in different ways.
        for (int type = -1; type <= 7; ++type)
        {
            SCOPED_TRACE(std::string(c.name) + ", type " + std::to_string(type));
            const eq::BandSettings sane = band(type, 1000.0f, 6.0f, 1.0f, 2);
            const eq::BandSettings damaged = band(type, c.freq, c.gain, c.q, c.slope);

            // Checks the design by itself first, so a failure here points to the coefficients and
            // not to the smoothing in the band.
            const eq::Cascade cascade = eq::design(damaged, damaged.gain, c.rate);
            for (int i = 0; i < cascade.count; ++i)
            {
                const eq::Section& s = cascade.sections[static_cast<std::size_t>(i)];
                for (double v : { s.g, s.k, s.m0, s.m1, s.m2, s.a1, s.a2, s.a3, s.G })
                    ASSERT_TRUE(std::isfinite(v));
            }

            // Damaged from the first call, then gliding into and out of the damage.
            eq::Band fromStart(c.rate, damaged);
            eq::Band gliding(48000.0, sane);
            run(gliding, x);
            // The rate changes together with the target while the band is already running, so the
            // damage meets charged filter states and sane current settings.
            gliding.sampleRate = c.rate;
            gliding.target = damaged;
            for (eq::Band* b : { &fromStart, &gliding })
            {
                const std::vector<float> out = run(*b, x, 128);
                ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
            }

            gliding.sampleRate = 48000.0;
            gliding.target = sane;
            // One second is 3000 glide steps, after which nothing of the 30 percent glide is left
            // to go. Both bands get the same noise, so their filter states draw together and only
            // a lasting trace of the damage could exceed the tolerance.
            run(gliding, noise(48000, 12));
            eq::Band neverDamaged(48000.0, sane);
            run(neverDamaged, noise(48000, 12));
            const std::vector<float> tail = noise(256, 13);
            const std::vector<float> a = run(gliding, tail);
            const std::vector<float> b = run(neverDamaged, tail);
            for (std::size_t i = 0; i < a.size(); ++i)
                ASSERT_NEAR(a[i], b[i], 1e-3f) << "sample " << i;
        }
    }
}

TEST(EqBand, ProcessingAllocatesNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    std::vector<eq::Band> bands;
    for (int type = 0; type <= 6; ++type)
        bands.emplace_back(48000.0, band(type, 500.0f + 700.0f * static_cast<float>(type), 6.0f, 1.0f, type % 6));
    std::vector<float> left = noise(4096, 14);
    std::vector<float> right = noise(4096, 15);

    tq::test::ScopedAllocationCounter counter;
    int position = 0;
    for (int round = 0; round < 40; ++round)
    {
        // Lengths from 1 to 700 in a scattered order, for example 1, 38, 75 and, after wrapping in
        // round 19, 4.
        const int n = (round * 37) % 700 + 1;
        for (eq::Band& b : bands)
        {
            if (round % 9 == 4)
                b.target.on = !b.target.on;
            // Applied eight times, which multiplies the frequency by about 8.2 and takes the
            // highest band past the design's upper limit.
            if (round % 5 == 2)
                b.target.freq *= 1.3f;
            if (round % 7 == 3)
                b.target.slope = (b.target.slope + 1) % 6;
            b.process(left.data() + position, right.data() + position, n);
        }
        // Keeps the start below 3395, so that even a block of 700 samples ends inside the 4096
        // sample buffers.
        position = (position + n) % (4096 - 701);
    }
    EXPECT_EQ(counter.allocations(), 0u);
}
