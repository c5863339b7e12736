// How closely the tuner reads generated tones and a recorded pluck when fed as the panel feeds
// it. Set TQ_TUNER_TABLE=1 to print the table of worst deviations.
#include "support/TunerFeed.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
using tq::test::Analysis;
using tq::test::PanelFeed;
using tq::test::Wave;

struct NoteCase
{
    const char* name;
    int note;
    const char* tuning; // nullptr: only the chromatic tuner reaches it
    int string;
    double tolerance;        // cents, for tones on the note
    double detunedTolerance; // cents, for tones a few cents off it
};

// The lowest and highest strings of the tunings and the open strings between them, then notes
// above the strings that only the chromatic tuner reads.
// Above 1 kHz the lag is below 23 decimated samples and the parabolic step's bias reaches several
// cents: the note must be right, and the deviation is recorded with a loose bound only.
const NoteCase notes[] = {
    { "B0", 23, "Bass 5: Standard (H)", 0, 1.0, 1.0 },
    { "E1", 28, "Bass 4: Standard (E)", 0, 1.0, 1.0 },
    { "E2", 40, "Standard (E)", 0, 1.0, 1.0 },
    { "A2", 45, "Standard (E)", 1, 1.0, 1.0 },
    { "G3", 55, "Standard (E)", 3, 1.0, 1.0 },
    { "E4", 64, "Standard (E)", 5, 1.0, 1.0 },
    { "G4", 67, "Nashville-Stimmung", 3, 1.0, 1.0 },
    // At a lag of about 33 samples the bias depends on the lag's fraction: 1.6 ct at 44.1 kHz
    // for a tone 4.3 ct sharp.
    { "E5", 76, nullptr, -1, 1.5, 2.0 },
    { "C6", 84, nullptr, -1, 12.0, 12.0 },
    { "E6", 88, nullptr, -1, 12.0, 12.0 },
};

// Tones slightly off pitch as well as on it, so a bias towards the grid cannot hide. Sanitizer
// builds, ten times slower here, check the same code paths with the tones on pitch alone.
#if defined(TQ_SANITIZER_BUILD)
const double detunes[] = { 0.0 };
#else
const double detunes[] = { 0.0, 4.3, -6.1 };
#endif

const Wave waves[] = { Wave::sine, Wave::harmonics, Wave::weakFundamental };

bool printTable()
{
    return std::getenv("TQ_TUNER_TABLE") != nullptr;
}

struct Outcome
{
    int readings = 0;
    int wrongTarget = 0;
    double worst = 0.0; // largest |reading − true deviation|, cents
};

// Judges every fresh reading of 1.5 s of a tone from 0.7 s on. The first readings see the
// tone's start in a window that is partly silence and may be several cents off; the median and
// the smoothing carry them for a few hundred milliseconds.
Outcome measure(const std::vector<float>& tone, const NoteCase& c, bool chromatic, double detune, double rate)
{
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = chromatic ? 0 : tq::test::tuningIndexOf(c.tuning);
    PanelFeed feed(analyzer, rate);
    const auto analyses = feed.play(tone);
    Outcome out;
    for (const auto& a : analyses)
    {
        if (a.ms < 700.0 || !a.reading.fresh)
            continue;
        ++out.readings;
        const int wantString = chromatic ? -1 : c.string;
        if (a.reading.note != c.note || a.reading.string != wantString)
            ++out.wrongTarget;
        out.worst = std::max(out.worst, std::abs(a.reading.cents - detune));
    }
    return out;
}

class TunerAccuracy : public testing::TestWithParam<double>
{
};

TEST_P(TunerAccuracy, ReadsGeneratedTonesOnTheirNoteWithinTolerance)
{
    const double rate = GetParam();
    for (const auto& c : notes)
    {
        for (const auto wave : waves)
        {
            double worst[2] = { 0.0, 0.0 }; // by tuning, chromatic
            for (const double detune : detunes)
            {
                const auto samples = tq::test::tone(wave, tq::test::noteFrequency(c.note, detune), rate, 1.5);
                for (const bool chromatic : { false, true })
                {
                    if (!chromatic && c.tuning == nullptr)
                        continue;
                    SCOPED_TRACE(testing::Message()
                                 << c.name << " " << detune << " ct, " << tq::test::waveName(wave) << ", "
                                 << (chromatic ? "chromatic" : c.tuning) << " at " << rate << " Hz");
                    const auto out = measure(samples, c, chromatic, detune, rate);
                    // About 22 analyses a second: 0.8 s gives well over a dozen fresh readings.
                    EXPECT_GE(out.readings, 15);
                    EXPECT_EQ(out.wrongTarget, 0);
                    EXPECT_LE(out.worst, detune == 0.0 ? c.tolerance : c.detunedTolerance);
                    worst[chromatic ? 1 : 0] = std::max(worst[chromatic ? 1 : 0], out.worst);
                }
            }
            if (printTable())
            {
                for (const bool chromatic : { false, true })
                    if (chromatic || c.tuning != nullptr)
                        std::printf("| %.1f kHz | %s | %s | %s | %.2f |\n", rate / 1000.0, c.name,
                                    chromatic ? "Chromatisch" : c.tuning, tq::test::waveName(wave),
                                    worst[chromatic ? 1 : 0]);
            }
        }
    }
}

// A recorded A string, plucked slightly sharp: its period is 435.5 samples at 48 kHz, 110.22 Hz.
std::vector<float> pluck()
{
    juce::WavAudioFormat format;
    const juce::File file(TQ_FIXTURES_DIR "/audio/pluck-48k.wav");
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr || reader->sampleRate != 48000.0 || reader->numChannels != 1)
        return {};
    juce::AudioBuffer<float> buffer(1, static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, false);
    return { buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples() };
}

TEST(TunerPluck, ReadsARecordedPluckOnItsStringOrTheHeldOne)
{
    const auto samples = pluck();
    ASSERT_EQ(samples.size(), 48000u);
    const double period = 435.5;
    const double sharp = 1200.0 * std::log2(48000.0 / period / 110.0);                        // +3.4 ct
    const double fromE2 = 1200.0 * std::log2(48000.0 / period / tq::test::noteFrequency(40)); // +503.4 ct

    struct Case
    {
        int held;
        int string;
        int note;
        double cents;
    };
    for (const auto& c : { Case { -1, 1, 45, sharp }, Case { 0, 0, 40, fromE2 } })
    {
        SCOPED_TRACE(c.held);
        tuner::Analyzer analyzer;
        analyzer.tuningIndex = tq::test::tuningIndexOf("Standard (E)");
        analyzer.heldString = c.held;
        PanelFeed feed(analyzer, 48000.0);
        const auto analyses = feed.play(samples);
        int settled = 0;
        for (const auto& a : analyses)
        {
            SCOPED_TRACE(a.ms);
            ASSERT_TRUE(a.reading.fresh);
            EXPECT_EQ(a.reading.note, c.note);
            EXPECT_EQ(a.reading.string, c.string);
            // The attack reads up to a cent flat; from 0.4 s the note has settled.
            EXPECT_NEAR(a.reading.cents, c.cents, a.ms < 400.0 ? 1.0 : 0.5);
            settled += a.ms >= 400.0 ? 1 : 0;
        }
        EXPECT_GE(settled, 10);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TunerAccuracy, testing::Values(44100.0, 48000.0, 96000.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return std::to_string(static_cast<int>(info.param));
                         });
} // namespace
