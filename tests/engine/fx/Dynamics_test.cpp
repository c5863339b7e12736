// Compressor, filter, wah, drive, volume pedal and tremolo.
#include "FxTestSupport.h"

#include "tests/support/Random.h"

using namespace tq::test::fx;

namespace
{
/** A square wave of a constant level: every sample has magnitude `amplitude`. */
std::vector<float> square(std::size_t n, float amplitude, std::size_t halfPeriod = 24)
{
    // The default half period of 24 samples makes a 1 kHz wave at 48 kHz. As no sample is 0 for a
    // nonzero amplitude, the gain can be read at any single sample as output over input. A
    // halfPeriod of 0 would divide by zero.
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = (i / halfPeriod) % 2 == 0 ? amplitude : -amplitude;
    return x;
}

float fromDb(double d)
{
    // The inverse of db for amplitudes: -20 gives 0.1 and -6 about 0.501.
    return static_cast<float>(std::pow(10.0, d / 20.0));
}

/** Gain at `hz` of a stereo render of a sine, from the middle second of 1.5 s. */
double sineGain(int type, const std::array<float, tq::kBlockParams>& p, double hz)
{
    const auto in = sine(hz, 72000);
    const auto out = render(type, p, Stereo(in));
    // The first half second is left out so the effect can settle. The 48000 samples measured hold
    // a whole number of cycles for any whole hz, and dividing by the same measurement of the input
    // cancels its amplitude. Only the left side is read.
    return std::abs(tone(out.left, hz, 24000, 48000)) / std::abs(tone(in, hz, 24000, 48000));
}
} // namespace

// Sweeps the level across the threshold for each ratio and knee, and compares the settled gain
// with a curve worked out here independently of the engine.
TEST(Comp, SteadyGainFollowsTheStaticCurve)
{
    const float threshold = -20.0f;
    for (const float ratio : { 1.0f, 4.0f, 20.0f })
        for (const float knee : { 0.0f, 12.0f })
            for (int level = -60; level <= 0; level += 3)
            {
                SCOPED_TRACE(testing::Message() << "ratio " << ratio << ", knee " << knee << ", level " << level);
                const auto p = paramsOf(tq::Comp, { { "threshold", threshold },
                                                    { "ratio", ratio },
                                                    { "knee", knee },
                                                    { "attack", 1.0f },
                                                    { "release", 20.0f },
                                                    { "makeup", 0.0f },
                                                    { "tone", 0.0f },
                                                    { "mix", 1.0f } });
                const float a = fromDb(level);
                // Half a second is 25 times the 20 ms release, so the last sample shows the
                // settled gain.
                const auto out = render(tq::Comp, p, Stereo(square(24000, a)));
                // The curve as a guitarist reads it: above the knee the excess shrinks to
                // 1/ratio (nothing passes at 20:1); inside the knee a parabola joins the two.
                const double slope = ratio >= 19.95f ? -1.0 : 1.0 / ratio - 1.0;
                // Level -12 at 4:1 without a knee is 8 dB over, so the gain is -0.75 * 8 = -6 dB.
                // Level -18 with a 12 dB knee is 2 dB over, giving -0.75 * 8 * 8 / 24 = -2 dB.
                const double over = level - threshold;
                double expected = 0.0;
                // The knee reaches half its width to either side of the threshold. At its upper
                // edge the parabola gives slope * knee / 2, the same as the straight line, so the
                // two branches meet. Testing knee first keeps a zero knee out of the division.
                if (knee > 0.0f && std::abs(over) <= knee / 2)
                    expected = slope * (over + knee / 2) * (over + knee / 2) / (2 * knee);
                else if (over > 0.0)
                    expected = slope * over;
                EXPECT_NEAR(db(std::abs(out.left.back()) / a), expected, 0.1);
                EXPECT_NEAR(db(std::abs(out.right.back()) / a), expected, 0.1);
            }
}

// The input rests at the threshold, where the gain is 0 dB, then rises by 20 dB. At the top ratio
// the whole excess is removed, so the gain heads for -20 dB and later returns to 0.
TEST(Comp, AttackAndReleaseTakeTheirTimeConstants)
{
    for (const auto& [attack, release] : { std::pair { 10.0f, 150.0f }, std::pair { 50.0f, 500.0f } })
    {
        SCOPED_TRACE(testing::Message() << "attack " << attack << ", release " << release);
        const auto p = paramsOf(tq::Comp, { { "threshold", -40.0f },
                                            { "ratio", 20.0f },
                                            { "knee", 0.0f },
                                            { "attack", attack },
                                            { "release", release },
                                            { "tone", 0.0f },
                                            { "mix", 1.0f } });
        // The step lasts from 0.5 s to 2 s, and one more second remains for the release, twice its
        // longest setting.
        const std::size_t step = 24000, back = 96000;
        auto in = square(3 * 48000, fromDb(-40.0));
        for (std::size_t i = step; i < back; ++i)
            in[i] *= 10.0f; // 20 dB up for 1.5 s
        const auto out = render(tq::Comp, p, Stereo(in));
        // Each output sample is divided by its own input sample, so the jump in the input does not
        // show up as a change in gain.
        const auto gain = [&](std::size_t i) { return db(std::abs(out.left[i] / in[i])); };
        std::size_t i = step;
        // One time constant covers 1 - 1/e, or 63.2%, of the way. The attack is timed to the first
        // sample at or below -12.64 dB.
        while (gain(i) > -20.0 * 0.632)
            ++i;
        EXPECT_NEAR(static_cast<double>(i - step) / 48.0, attack, 0.1 * attack);
        i = back;
        // The release starts near -20 dB and is timed until 63.2% of that is gone, at -7.36 dB.
        // Dividing by 48 turns samples into milliseconds.
        while (gain(i) < -20.0 * (1.0 - 0.632))
            ++i;
        EXPECT_NEAR(static_cast<double>(i - back) / 48.0, release, 0.1 * release);
    }
}

TEST(Filter, FixedFilterGainsMatchTheirAnalogPrototypesAtPrewarpedFrequencies)
{
    const double fc = 1000.0;
    for (const float reso : { 5.0f, 0.7f })
        for (int type = 0; type < 4; ++type)
            for (const double ratio : { 0.25, 0.5, 1.0, 2.0, 4.0 })
            {
                SCOPED_TRACE(testing::Message()
                             << "type " << type << ", reso " << reso << ", at " << ratio << " x freq");
                const auto p = paramsOf(tq::Filter, { { "type", static_cast<float>(type) },
                                                      { "mode", 0.0f },
                                                      { "freq", static_cast<float>(fc) },
                                                      { "reso", reso },
                                                      { "mix", 1.0f } });
                const double f = fc * ratio;
                // A digital filter made with the bilinear transform bends the frequency axis by a
                // tangent. Applying the same bend here makes w exactly 1 at the corner, so the
                // analog formulas can be compared directly, even at 4 times fc.
                const double w = std::tan(kPi * f / kRate) / std::tan(kPi * fc / kRate);
                const double k = 1.0 / reso;
                const std::complex<double> s(0.0, w);
                const auto denominator = s * s + k * s + 1.0;
                // At the corner s * s + 1 vanishes, which leaves k * s: the low and high pass then
                // have a gain equal to reso, 5 or about 14 dB, while the band pass has 1.
                const std::complex<double> lp = 1.0 / denominator, bp = k * s / denominator, hp = s * s / denominator;
                // The order matches the values of the type parameter. Type 0 is a blend: at the
                // corner with reso 5 it is |1.6 - 1.25i|, about 2.03.
                const std::complex<double> responses[4] = { 0.25 * lp + 1.6 * bp, lp, bp, hp };
                EXPECT_NEAR(db(sineGain(tq::Filter, p, f)), db(std::abs(responses[type])), 0.05);
            }
}

TEST(Filter, TriggeredEnvelopeFiresOncePerNote)
{
    const auto p = paramsOf(tq::Filter, { { "type", 1.0f },
                                          { "mode", 2.0f },
                                          { "sens", 0.5f },
                                          { "attack", 15.0f },
                                          { "decay", 250.0f },
                                          { "velocity", 0.0f } });
    tq::fxrender::Renderer r(tq::Filter, p);
    // Two plucked notes with a wobble in their decay, which must not fire again.
    std::vector<float> x;
    // Each note lasts 1.25 s and t restarts at 0, so the second attack rises from a level that has
    // decayed to about 4% of the first.
    for (int note = 0; note < 2; ++note)
        for (int i = 0; i < 60000; ++i)
        {
            const double t = i / kRate;
            x.push_back(static_cast<float>(0.5 * std::exp(-t / 0.4) * (1.0 + 0.15 * std::sin(2 * kPi * 6 * t))
                                           * std::sin(2 * kPi * 220 * t)));
        }
    int fired = 0;
    float last = 0.0f;
    // The 120000 samples make exactly 1875 blocks of 64, so the slice below never passes the end.
    for (std::size_t at = 0; at < x.size(); at += 64)
    {
        std::vector<float> l(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + 64)), rt = l;
        r.run(l, rt);
        // The modulation is read once per block, after the run that updated it.
        const float mu = r.state().filter.modulation.load();
        // Only an upward crossing of 0.9 counts. A modulation that stays high over many blocks is
        // counted once, and it must fall below 0.9 before it can count again.
        if (mu >= 0.9f && last < 0.9f)
            ++fired;
        last = mu;
    }
    EXPECT_EQ(fired, 2);
}

TEST(Wah, PeaksAtHeelAndToeFrequencies)
{
    for (const auto& [pedal, expected] : { std::pair { 0.0f, 420.0 }, std::pair { 1.0f, 2200.0 } })
    {
        SCOPED_TRACE(pedal);
        const auto p = paramsOf(tq::Wah, { { "model", 0.0f },
                                           { "pedal", pedal },
                                           { "low", 420.0f },
                                           { "high", 2200.0f },
                                           { "reso", 5.0f },
                                           { "mix", 1.0f } });
        // The spectrum of an impulse response is the frequency response, so one render serves the
        // whole search below.
        const auto out = render(tq::Wah, p, Stereo(impulse(16384)));
        double best = 0.0, bestGain = 0.0;
        // Each step is 0.5% higher than the last, about 700 in all. This keeps the resolution
        // equal at both ends and ten times finer than the 5% tolerance. The scaling in tone is the
        // same for every f and does not move the peak.
        for (double f = 150.0; f < 5000.0; f *= 1.005)
            if (const double g = std::abs(tone(out.left, f, 0, 16384)); g > bestGain)
                bestGain = g, best = f;
        EXPECT_NEAR(best, expected, 0.05 * expected);
    }
}

TEST(Drive, BoostGainsItsDriveAndLimitsItsPeak)
{
    for (const float drive : { 0.0f, 12.0f, 40.0f })
    {
        SCOPED_TRACE(drive);
        const auto p = paramsOf(
            tq::Drive, { { "type", 0.0f }, { "drive", drive }, { "tone", 1.0f }, { "level", 0.0f }, { "mix", 1.0f } });
        // At -60 dB even 40 dB of drive only reaches -20 dB, well below the limit tested next, so
        // this measures the plain gain.
        const auto in = sine(1000.0, 72000, fromDb(-60.0));
        const auto quiet = render(tq::Drive, p, Stereo(in));
        EXPECT_NEAR(db(std::abs(tone(quiet.left, 1000.0, 24000, 48000)) / std::abs(tone(in, 1000.0, 24000, 48000))),
                    drive, 0.2);
    }
    // With 40 dB of drive the smallest input, 0.1, already becomes 10, so all three inputs push
    // against the limit.
    for (const float level : { -6.0f, 0.0f, 12.0f })
        for (const float input : { 0.1f, 1.0f, 8.0f })
        {
            SCOPED_TRACE(testing::Message() << "level " << level << ", input " << input);
            const auto p = paramsOf(
                tq::Drive,
                { { "type", 0.0f }, { "drive", 40.0f }, { "tone", 1.0f }, { "level", level }, { "mix", 1.0f } });
            const auto out = render(tq::Drive, p, Stereo(sine(1000.0, 48000, input)));
            float peak = 0.0f;
            for (float v : out.left)
                peak = std::max(peak, std::abs(v));
            // The limit is 1.5 before the level is applied, plus 5% of tolerance. At level 12 the
            // bound is about 6.27, at -6 about 0.79.
            EXPECT_LT(peak, 1.05f * 1.5f * fromDb(level));
        }
}

// A curve that is symmetric about zero makes odd harmonics only, so even ones reveal an asymmetric
// shape. Type 3 must show them and types 0 to 2 must not.
TEST(Drive, OnlyFuzzMakesEvenHarmonics)
{
    for (int type = 0; type < 4; ++type)
    {
        SCOPED_TRACE(type);
        const auto p = paramsOf(
            tq::Drive, { { "type", static_cast<float>(type) }, { "drive", 12.0f }, { "tone", 1.0f }, { "mix", 1.0f } });
        const auto out = render(tq::Drive, p, Stereo(sine(1000.0, 72000, 0.1f)));
        const double fundamental = std::abs(tone(out.left, 1000.0, 24000, 48000));
        // Taking the larger one demands that both harmonics be weak for types 0 to 2, while a
        // single strong one is enough for type 3.
        const double even =
            std::max(std::abs(tone(out.left, 2000.0, 24000, 48000)), std::abs(tone(out.left, 4000.0, 24000, 48000)));
        if (type < 3)
            EXPECT_LT(db(even / fundamental), -80.0);
        else
            EXPECT_GT(db(even / fundamental), -40.0);
    }
}

TEST(Volume, PedalCurvesReachTheirFloors)
{
    struct Case
    {
        float curve, pedal, minimum;
        double gain;
    };
    // Curve 0 is even in decibels: pedal 0.5 with a -40 dB minimum gives -20 dB, or 0.1. Curve 1
    // is even in gain: halfway between 0.501187 and 1 is 0.750594. A minimum of -60 means full
    // silence at the heel, not 0.001.
    const Case cases[] = {
        { 0, 1.0f, -60.0f, 1.0 },     { 0, 0.0f, -60.0f, 0.0 },     { 1, 0.0f, -60.0f, 0.0 },
        { 1, 0.0f, -6.0f, 0.501187 }, { 1, 0.5f, -6.0f, 0.750594 }, { 0, 0.5f, -40.0f, 0.1 },
        { 0, 0.0f, -40.0f, 0.01 },    { 0, 0.2f, -6.0f, 0.575440 }, { 1, 1.0f, -20.0f, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.curve << " " << c.pedal << " " << c.minimum);
        const auto p = paramsOf(tq::Volume, { { "curve", c.curve }, { "pedal", c.pedal }, { "minimum", c.minimum } });
        const auto out = render(tq::Volume, p, Stereo(std::vector<float>(256, 0.5f)));
        // The very first sample must already have the final gain, so a fade from some other
        // starting value would fail here. The last sample shows that it holds.
        EXPECT_NEAR(out.left[0], 0.5 * c.gain, 1e-6);
        EXPECT_NEAR(out.right.back(), 0.5 * c.gain, 1e-6);
    }
}

TEST(Tremolo, RunsAtTheSyncedOrFreeRate)
{
    struct Case
    {
        float sync, rate;
        double tempo, hz;
    };
    // Sync 9 is one cycle per beat, 2 Hz at 120 BPM, and sync 6 is two. Only sync 0 uses the rate
    // of 5 Hz, which the synced cases are given as well to show that it is ignored.
    const Case cases[] = {
        { 9, 5.0f, 120.0, 2.0 }, { 9, 5.0f, 90.0, 1.5 }, { 0, 5.0f, 120.0, 5.0 }, { 6, 5.0f, 120.0, 4.0 }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sync << " at " << c.tempo << " BPM");
        const auto p =
            paramsOf(tq::Tremolo, { { "shape", 0.0f }, { "sync", c.sync }, { "rate", c.rate }, { "depth", 1.0f } });
        // A constant input makes the output a direct picture of the modulation.
        const auto out = render(tq::Tremolo, p, Stereo(std::vector<float>(4 * 48000, 0.5f)), 64, c.tempo);
        const auto e = envelope(out.left, 48); // one value per millisecond
        const double expected = 1000.0 / c.hz;
        // For 2 Hz the period is 500 ms and the lags tried run from 300 to 750. This shuts out the
        // tiny lags, where any smooth signal resembles itself, and the double period at 1000,
        // which would match as well.
        EXPECT_NEAR(period(e, 0, static_cast<int>(0.6 * expected), static_cast<int>(1.5 * expected)), expected,
                    0.01 * expected);
    }
}
