#include "engine/tuner/PitchAnalyzer.h"

#include "support/AllocationCounter.h"
#include "support/TunerFeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace
{
using tq::test::Analysis;
using tq::test::PanelFeed;

std::optional<Analysis> firstSteady(const std::vector<Analysis>& analyses)
{
    for (const auto& a : analyses)
        if (a.reading.steady)
            return a;
    return std::nullopt;
}

// A ring holding nothing but a sine, its newest sample just before `writePos`.
std::vector<float> sineRing(double frequency, double rate, int writePos, double amplitude = 0.3)
{
    std::vector<float> ring(tuner::ringLength);
    for (int age = 1; age <= tuner::ringLength; ++age)
        ring[static_cast<std::size_t>((writePos - age) & (tuner::ringLength - 1))] =
            static_cast<float>(amplitude * std::sin(tq::test::kTwoPi * frequency * -age / rate));
    return ring;
}

TEST(PitchAnalyzer, SineOnA4ReadsA4InTuneAndTurnsSteadyWithinASecond)
{
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = 0;
    PanelFeed feed(analyzer, 48000.0);
    const auto analyses = feed.play(tq::test::sine(440.0, 48000.0, 1.5));

    for (const auto& a : analyses)
    {
        SCOPED_TRACE(a.ms);
        // Until the 170 ms window is full of the tone an analysis may find nothing; whatever it
        // finds is A4, from then on every analysis finds it, and the first readings' error
        // (a cent, from the tone's start) has left the median and the smoothing by 400 ms.
        if (a.ms < 200.0 && !a.reading.fresh)
            continue;
        ASSERT_TRUE(a.reading.fresh);
        EXPECT_TRUE(a.reading.valid);
        EXPECT_EQ(a.reading.note, 69);
        EXPECT_EQ(a.reading.string, -1);
        EXPECT_NEAR(a.reading.cents, 0.0, a.ms < 400.0 ? 1.5 : 0.25);
        if (a.ms >= 400.0)
        {
            EXPECT_NEAR(a.reading.frequency, 440.0, 0.1);
            EXPECT_NEAR(a.reading.level, 0.2, 0.005);
        }
    }
    // Steady needs 500 ms of readings in tune; the first readings see the tone's start.
    const auto steady = firstSteady(analyses);
    ASSERT_TRUE(steady.has_value());
    EXPECT_GE(steady->ms, 500.0);
    EXPECT_LE(steady->ms, 1000.0);
    for (const auto& a : analyses)
    {
        if (a.ms > steady->ms)
        {
            EXPECT_TRUE(a.reading.steady) << a.ms;
        }
    }
}

TEST(PitchAnalyzer, ReferencePitchMovesTheDeviation)
{
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = 0;
    analyzer.a4 = 442.0;
    PanelFeed feed(analyzer, 48000.0);
    feed.play(tq::test::sine(440.0, 48000.0, 1.0));
    EXPECT_EQ(analyzer.reading.note, 69);
    EXPECT_NEAR(analyzer.reading.cents, -7.85, 0.25);
    EXPECT_FALSE(analyzer.reading.steady);
}

TEST(PitchAnalyzer, TuningTargetsTheNearestStringOrTheHeldOne)
{
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = tq::test::tuningIndexOf("Standard (E)");
    PanelFeed feed(analyzer, 48000.0);
    feed.play(tq::test::sine(110.5, 48000.0, 1.0));
    EXPECT_EQ(analyzer.reading.string, 1);
    EXPECT_EQ(analyzer.reading.note, 45);
    EXPECT_NEAR(analyzer.reading.cents, 7.85, 0.1);

    analyzer.heldString = 0;
    analyzer.reset();
    feed.play(tq::test::sine(110.5, 48000.0, 1.0));
    EXPECT_EQ(analyzer.reading.string, 0);
    EXPECT_EQ(analyzer.reading.note, 40);
    EXPECT_NEAR(analyzer.reading.cents, 507.85, 0.1);

    // A held index the tuning does not have falls back to the nearest string.
    analyzer.heldString = 6;
    analyzer.reset();
    feed.play(tq::test::sine(110.5, 48000.0, 0.5));
    EXPECT_EQ(analyzer.reading.string, 1);
}

TEST(PitchAnalyzer, EqualStringsGoToTheFirstOfThem)
{
    // The twelve-string tuning has B3 and E4 twice.
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = tq::test::tuningIndexOf("12 Saiten: Standard (E)");
    PanelFeed feed(analyzer, 48000.0);
    feed.play(tq::test::sine(tq::test::noteFrequency(59), 48000.0, 0.5));
    EXPECT_EQ(analyzer.reading.string, 8);
    feed.play(tq::test::sine(tq::test::noteFrequency(64), 48000.0, 0.5));
    EXPECT_EQ(analyzer.reading.string, 10);
}

TEST(PitchAnalyzer, DeviationOutsideThreeCentsNeverTurnsSteady)
{
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = 0;
    PanelFeed feed(analyzer, 48000.0);
    const auto analyses = feed.play(tq::test::sine(tq::test::noteFrequency(57, 4.0), 48000.0, 1.5));
    EXPECT_FALSE(firstSteady(analyses).has_value());
    EXPECT_NEAR(analyzer.reading.cents, 4.0, 0.2);
}

TEST(PitchAnalyzer, HoldsTheLastPitchFor700MsAfterTheToneStops)
{
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = 0;
    PanelFeed feed(analyzer, 48000.0);
    feed.play(tq::test::sine(196.0, 48000.0, 1.0));
    const auto held = analyzer.reading;
    ASSERT_TRUE(held.valid);
    const auto after = feed.silence(1.5);

    // The ring still holds the tone's end for a while, so the hold counts from the last pitch.
    double lastPitchMs = 0.0;
    auto last = held;
    for (const auto& a : after)
    {
        if (a.reading.fresh)
        {
            lastPitchMs = a.ms;
            last = a.reading;
        }
    }
    ASSERT_GT(lastPitchMs, 0.0);
    bool cleared = false;
    for (const auto& a : after)
    {
        if (a.ms <= lastPitchMs)
            continue;
        SCOPED_TRACE(a.ms - lastPitchMs);
        EXPECT_FALSE(a.reading.fresh);
        EXPECT_FALSE(a.reading.steady);
        EXPECT_EQ(a.reading.valid, a.ms - lastPitchMs <= 700.0);
        cleared = cleared || !a.reading.valid;
        // What is shown stays the last pitch; only the level follows the input.
        EXPECT_EQ(a.reading.frequency, last.frequency);
        EXPECT_EQ(a.reading.note, last.note);
        EXPECT_EQ(a.reading.cents, last.cents);
    }
    EXPECT_TRUE(cleared);
    EXPECT_TRUE(analyzer.history.empty());
    EXPECT_EQ(analyzer.reading.level, 0.0f);
}

TEST(PitchAnalyzer, MedianFollowsAJumpAtOnceButRidesOutSmallChanges)
{
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = 0;
    const auto low = sineRing(110.0, 48000.0, 0);
    for (int i = 0; i < 9; ++i)
        analyzer.analyze(low.data(), 0, 48000.0, 1000.0 + 45.0 * i);
    EXPECT_EQ(analyzer.history.size(), 7u);

    // 40 cents up is within the median's reach: one reading does not move it.
    const auto near = sineRing(110.0 * std::pow(2.0, 40.0 / 1200.0), 48000.0, 0);
    analyzer.analyze(near.data(), 0, 48000.0, 1500.0);
    EXPECT_EQ(analyzer.history.size(), 7u);
    EXPECT_NEAR(analyzer.reading.frequency, 110.0, 0.05);

    // An octave up starts a new history, so the reading follows at once.
    const auto octave = sineRing(220.0, 48000.0, 0);
    analyzer.analyze(octave.data(), 0, 48000.0, 1545.0);
    EXPECT_EQ(analyzer.history.size(), 1u);
    EXPECT_NEAR(analyzer.reading.frequency, 220.0, 0.1);
    EXPECT_EQ(analyzer.reading.note, 57);
}

TEST(PitchAnalyzer, QuietInputGivesNoPitchButReportsItsLevel)
{
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = 0;
    PanelFeed feed(analyzer, 48000.0);
    const auto analyses = feed.play(tq::test::sine(220.0, 48000.0, 1.0, 0.001));
    ASSERT_FALSE(analyses.empty());
    for (const auto& a : analyses)
    {
        EXPECT_FALSE(a.reading.fresh);
        EXPECT_FALSE(a.reading.valid);
        EXPECT_EQ(a.reading.note, -1);
    }
    EXPECT_NEAR(analyzer.reading.level, 0.001, 1e-5);
    EXPECT_TRUE(analyzer.history.empty());
}

TEST(PitchAnalyzer, DecimatesTheNewestSamplesByTheRate)
{
    struct Case
    {
        double rate;
        int factor;
    };
    // 96 kHz: 4 and 16,384 samples; 22.05 kHz: 1 and 4096; 36 kHz rounds half away from zero.
    const Case cases[] = { { 22050.0, 1 }, { 44100.0, 2 },  { 48000.0, 2 }, { 36000.0, 2 },
                           { 96000.0, 4 }, { 192000.0, 8 }, { 8000.0, 1 } };
    // Distinct values, so a copy from the wrong place or in the wrong order shows.
    std::vector<float> ring(tuner::ringLength);
    for (int i = 0; i < tuner::ringLength; ++i)
        ring[static_cast<std::size_t>(i)] = static_cast<float>(((i * 7919) % 10007) / 10007.0 - 0.5);
    const int writePos = 1000; // the newest samples wrap around the ring's end

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        tuner::Analyzer analyzer;
        analyzer.analyze(ring.data(), writePos, c.rate, 1000.0);
        const int count = 4096 * c.factor;
        ASSERT_EQ(analyzer.decimated.size(), 4096u);
        double energy = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const double x = ring[static_cast<std::size_t>((writePos - count + i) & 0xFFFF)];
            energy += x * x;
        }
        EXPECT_NEAR(analyzer.reading.level, std::sqrt(energy / count), 1e-6);
        for (int i = 0; i < 4096; i += 97)
        {
            double sum = 0.0;
            for (int k = 0; k < c.factor; ++k)
                sum += ring[static_cast<std::size_t>((writePos - count + i * c.factor + k) & 0xFFFF)];
            ASSERT_FLOAT_EQ(analyzer.decimated[static_cast<std::size_t>(i)], static_cast<float>(sum / c.factor)) << i;
        }
    }
}

TEST(PitchAnalyzer, UnusableRatesAreSilentAnalyses)
{
    const auto ring = sineRing(220.0, 48000.0, 0);
    for (const double rate : { 100.0, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), 1.0e12 })
    {
        SCOPED_TRACE(rate);
        tuner::Analyzer analyzer;
        analyzer.tuningIndex = 0;
        analyzer.analyze(ring.data(), 0, rate, 1000.0);
        EXPECT_FALSE(analyzer.reading.fresh);
        EXPECT_FALSE(analyzer.reading.valid);
        EXPECT_TRUE(analyzer.history.empty());
        EXPECT_TRUE(std::isfinite(analyzer.reading.level));
    }
}

TEST(PitchAnalyzer, TuningIndexOutsideTheListIsClamped)
{
    // Past the end: the last tuning, the five-string bass, whose lowest string is B0.
    const auto ring = sineRing(tq::test::noteFrequency(23), 48000.0, 0);
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = 1000;
    for (int i = 0; i < 3; ++i)
        analyzer.analyze(ring.data(), 0, 48000.0, 1000.0 + 45.0 * i);
    EXPECT_EQ(analyzer.reading.note, 23);
    EXPECT_EQ(analyzer.reading.string, 0);

    // Below the start: the chromatic tuner.
    const auto a3 = sineRing(220.0, 48000.0, 0);
    analyzer.tuningIndex = -3;
    analyzer.reset();
    analyzer.analyze(a3.data(), 0, 48000.0, 2000.0);
    EXPECT_EQ(analyzer.reading.note, 57);
    EXPECT_EQ(analyzer.reading.string, -1);
}

TEST(PitchAnalyzer, ResetForgetsHistoryAndReading)
{
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = tq::test::tuningIndexOf("Standard (E)");
    const auto ring = sineRing(110.0, 48000.0, 0);
    for (int i = 0; i < 3; ++i)
        analyzer.analyze(ring.data(), 0, 48000.0, 1000.0 + 45.0 * i);
    ASSERT_TRUE(analyzer.reading.valid);
    analyzer.reset();
    EXPECT_TRUE(analyzer.history.empty());
    EXPECT_LT(analyzer.lastGoodMs, 0.0);
    EXPECT_LT(analyzer.steadySinceMs, 0.0);
    EXPECT_EQ(analyzer.lastNote, -1);
    EXPECT_EQ(analyzer.lastString, -1);
    const auto& r = analyzer.reading;
    EXPECT_FALSE(r.fresh || r.valid || r.steady);
    EXPECT_EQ(r.frequency, 0.0);
    EXPECT_EQ(r.note, -1);
    EXPECT_EQ(r.string, -1);
    EXPECT_EQ(r.cents, 0.0);
    EXPECT_EQ(r.level, 0.0f);

    // The next pitch starts afresh: no smoothing towards the reading before the reset.
    analyzer.heldString = 0;
    analyzer.analyze(ring.data(), 0, 48000.0, 2000.0);
    EXPECT_EQ(analyzer.reading.note, 40);
    EXPECT_NEAR(analyzer.reading.cents, 500.0, 0.1);
}

TEST(PitchAnalyzer, AnalysesReuseTheirBuffers)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = 0;
    const auto ring = sineRing(220.0, 96000.0, 0);
    const auto quiet = sineRing(220.0, 96000.0, 0, 0.0001);
    for (int i = 0; i < 10; ++i)
        analyzer.analyze(ring.data(), 0, 96000.0, 1000.0 + 45.0 * i);
    tq::test::ScopedAllocationCounter counter;
    for (int i = 10; i < 20; ++i)
        analyzer.analyze(i % 4 == 0 ? quiet.data() : ring.data(), 0, 96000.0, 1000.0 + 45.0 * i);
    EXPECT_EQ(counter.allocations(), 0u);
}
} // namespace
