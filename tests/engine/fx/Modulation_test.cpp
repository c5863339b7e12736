// Pitch shifter, octaver, flanger, phaser and chorus.
#include "FxTestSupport.h"

#include "tests/support/Random.h"

using namespace tq::test::fx;

// The pitch ratio is 2^(shift · pedal / 12): shift 12 at half pedal is 6 semitones, which turns
// 220 Hz into about 311 Hz.
TEST(PitchShifter, ShiftsASineByTheIntervalTimesThePedal)
{
    struct Case
    {
        float shift, pedal;
        double hz;
    };
    const Case cases[] = { { 12, 1.0f, 440.0 },
                           { -12, 1.0f, 110.0 },
                           { 12, 0.5f, 220.0 * std::sqrt(2.0) },
                           { 7, 1.0f, 220.0 * std::pow(2.0, 7.0 / 12.0) } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.shift << " at pedal " << c.pedal);
        const auto p = paramsOf(tq::Pitch, { { "shift", c.shift }, { "pedal", c.pedal }, { "mix", 1.0f } });
        const auto out = render(tq::Pitch, p, Stereo(sine(220.0, 72000)));
        // The first 12000 samples, 250 ms, are skipped so that the start does not blur the peak.
        // One percent is well under a semitone, which is about 6 %.
        EXPECT_NEAR(peakFrequency(out.left, 12000, 48000, 50.0, 1000.0), c.hz, 0.01 * c.hz);
        EXPECT_NEAR(peakFrequency(out.right, 12000, 48000, 50.0, 1000.0), c.hz, 0.01 * c.hz);
    }
}

TEST(PitchShifter, NoShiftReturnsTheInputExactly)
{
    const auto p = paramsOf(tq::Pitch, { { "shift", 0.0f }, { "fine", 0.0f }, { "mix", 1.0f } });
    // Noise has no period a delayed copy could hide behind, so exact equality rules out any
    // leftover delay, interpolation or gain.
    const auto in = tq::test::randomValues(20000, 4, 0.5f);
    const auto out = render(tq::Pitch, p, Stereo(in));
    EXPECT_EQ(out.left, in);
    EXPECT_EQ(out.right, in);
}

TEST(PitchShifter, SecondVoiceAddsItsIntervalAndScalesTheSum)
{
    const auto p = paramsOf(tq::Pitch, { { "shift", 12.0f }, { "voice2", -12.0f }, { "mix", 1.0f } });
    const auto out = render(tq::Pitch, p, Stereo(sine(220.0, 72000)));
    // Each voice is measured at its own pitch, one octave above and one below 220 Hz, and both
    // must come out equally strong.
    const double up = std::abs(tone(out.left, 440.0, 24000, 48000));
    const double down = std::abs(tone(out.left, 110.0, 24000, 48000));
    EXPECT_NEAR(up, 0.35, 0.05);
    EXPECT_NEAR(down, 0.35, 0.05);
}

TEST(Octaver, SubOctavesTrackTheFundamental)
{
    for (const auto& [sub1, sub2, hz] : { std::tuple { 1.0f, 0.0f, 55.0 }, std::tuple { 0.0f, 1.0f, 27.5 } })
    {
        SCOPED_TRACE(hz);
        const auto p = paramsOf(tq::Octaver, { { "sub1", sub1 }, { "sub2", sub2 }, { "up", 0.0f }, { "dry", 0.0f } });
        const auto out = render(tq::Octaver, p, Stereo(sine(110.0, 96000)));
        // The search range from 20 to 300 Hz includes the 110 Hz input, so a leak of the dry
        // signal louder than the sub-octave would be found and fail.
        EXPECT_NEAR(peakFrequency(out.left, 24000, 48000, 20.0, 300.0), hz, 0.01 * hz);
    }
}

TEST(Octaver, OctaveUpDoublesAndQuietInputKeepsTheGateShut)
{
    const auto p = paramsOf(tq::Octaver, { { "sub1", 0.0f }, { "up", 1.0f }, { "dry", 0.0f }, { "tone", 5000.0f } });
    const auto out = render(tq::Octaver, p, Stereo(sine(220.0, 96000)));
    EXPECT_NEAR(peakFrequency(out.left, 24000, 48000, 100.0, 1000.0), 440.0, 4.4);

    // An amplitude of 0.001 is −60 dB. With dry at 0, anything heard would be the sub-octave let
    // through by the gate.
    const auto quiet = render(tq::Octaver, paramsOf(tq::Octaver, { { "sub1", 1.0f }, { "dry", 0.0f } }),
                              Stereo(sine(110.0, 48000, 0.001f)));
    float peak = 0.0f;
    for (float v : quiet.left)
        peak = std::max(peak, std::abs(v));
    EXPECT_LT(peak, 1e-6f);
}

TEST(Modulation, SweepsRepeatOncePerPeriodOfTheirRate)
{
    struct Case
    {
        const char* name;
        int type;
        std::initializer_list<std::pair<const char*, float>> sets;
    };
    // All four expect 500 ms. For three of them that is the 2 Hz rate; the dimension mode has its
    // rate set to 5, which would give 200 ms, so the test also shows that this mode ignores it.
    const Case cases[] = {
        { "chorus", tq::Chorus, { { "mode", 0.0f }, { "rate", 2.0f }, { "depth", 1.0f }, { "mix", 0.5f } } },
        { "dimension", tq::Chorus, { { "mode", 2.0f }, { "rate", 5.0f }, { "depth", 1.0f }, { "mix", 1.0f } } },
        { "flanger", tq::Flanger, { { "rate", 2.0f }, { "depth", 1.0f }, { "feedback", 0.0f }, { "mix", 0.5f } } },
        { "phaser", tq::Phaser, { { "rate", 2.0f }, { "depth", 1.0f }, { "feedback", 0.0f }, { "mix", 0.5f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto out = render(c.type, paramsOf(c.type, c.sets), Stereo(sine(1000.0, 3 * 48000)));
        const auto e = envelope(out.left, 48); // one value per millisecond, one cycle of the tone each
        // The limits 300 and 750 keep out 250 and 1000, half and twice the expected period.
        EXPECT_NEAR(period(e, 100, 300, 750), 500.0, 5.0);
    }
}

TEST(Modulation, VibratoHasNoDryAndDimensionKeepsHalfOfIt)
{
    const auto in = sine(500.0, 24000);
    const auto vibrato = render(tq::Chorus, paramsOf(tq::Chorus, { { "mode", 1.0f }, { "depth", 0.0f } }), Stereo(in));
    // Depth 0: a fixed delay of 2 ms and nothing of the dry signal.
    for (std::size_t i = 200; i < in.size(); ++i)
        ASSERT_NEAR(vibrato.left[i], in[i - 96], 1e-5f) << i;

    // With depth and width at 0 what remains is half the dry signal plus one copy delayed by 168
    // samples, 3.5 ms.
    const auto p = paramsOf(tq::Chorus, { { "mode", 2.0f }, { "mix", 1.0f }, { "width", 0.0f }, { "depth", 0.0f } });
    const auto dimension = render(tq::Chorus, p, Stereo(in));
    for (std::size_t i = 400; i < in.size(); ++i)
        ASSERT_NEAR(dimension.left[i], 0.5f * in[i] + in[i - 168], 1e-5f) << i;
}

TEST(Modulation, FullFeedbackStaysBounded)
{
    const auto noise = tq::test::randomValues(96000, 8);
    for (const auto& [type, key, value] :
         { std::tuple { tq::Flanger, "feedback", 0.95f }, std::tuple { tq::Flanger, "feedback", -0.95f },
           std::tuple { tq::Phaser, "feedback", 0.9f }, std::tuple { tq::Phaser, "feedback", -0.9f } })
    {
        SCOPED_TRACE(testing::Message() << type << " " << value);
        for (const float stages : { 0.0f, 3.0f })
        {
            auto p = paramsOf(type, { { key, value }, { "mix", 1.0f } });
            // Only the phaser has stages; the flanger runs the same settings on both passes.
            if (type == tq::Phaser)
                tq::fxrender::setParam(p, type, "stages", stages);
            const auto out = render(type, p, Stereo(noise));
            float peak = 0.0f;
            for (float v : out.left)
                peak = std::max(peak, std::abs(v));
            // A loop with gain 0.95 can build up to 1 / (1 − 0.95) = 20 times its input, so 30
            // leaves room for resonance and still catches a runaway.
            EXPECT_LT(peak, 30.0f);
            EXPECT_TRUE(allFinite(out.left));
        }
    }
}
