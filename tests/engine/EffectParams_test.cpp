/*
 * Checks the parameter descriptions of the effect kinds and the functions that work on them. A
 * handwritten copy of the tables is compared entry by entry with the built one, followed by the
 * mapping from block types, the sync divisions and the hall line lengths. The middle part covers
 * how a value becomes text, for specs made by a small helper as well as for real table entries.
 * The last part covers the conversion between a value and its control travel from 0 to 1,
 * including skewed, linear, empty and out-of-range cases.
 */
#include "engine/EffectParams.h"

#include "base/I18n.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using tq::fx::Kind;
using tq::fx::ParamSpec;

// ---------------------------------------------------------------------------------------
// The parameter tables, written out independently of the code that builds them.

struct Row
{
    // Owned strings, so that keys and labels are compared by content; the actual specs hold bare
    // character pointers.
    std::string key;
    std::string label;
    // The centre is the value at half travel and counts only when it lies strictly between min and
    // max. A 0 therefore means linear for 0 to 1, but not for the drive level: in -24 to 12 it
    // puts 0 at the middle, with a skew of ln 0.5 / ln (24 / 36), about 1.71.
    float min, max, def, centre;
    // Kept as a plain number rather than a named constant, so renumbering the unit codes makes the
    // comparison fail.
    int unit;
    // Filled for rows with unit 5 only. Their max is the number of choices minus one, for example
    // 14 for the fifteen sync names.
    std::vector<std::string> choices;
};

// The position in this list is the value of a sync parameter, so the order matters: 0 is "frei", 6
// is "1/8", 14 is "1/1". The delay and tremolo rows share it, and the test of the sync names
// compares against it as well.
const std::vector<std::string> kSync { "frei",  "1/32", "1/16 T", "1/16",  "1/16 .", "1/8 T", "1/8", "1/8 .",
                                       "1/4 T", "1/4",  "1/4 .",  "1/2 T", "1/2",    "1/2 .", "1/1" };

struct KindTable
{
    // Used only to label failures; the kind itself is checked against the row's position.
    const char* name;
    Kind kind;
    std::vector<Row> rows;
};

const std::vector<KindTable>& expectedTables()
{
    // Built once on the first call, which comes from a running test and so after kSync has been
    // initialised. Some literals are split after a byte escape because a hex escape takes in as
    // many hex digits as follow: without the split, the e after \x9f would become part of the
    // number.
    static const std::vector<KindTable> tables {
        { "delay",
          tq::fx::Kind::Delay,
          { { "time", "Zeit", 10, 2000, 375, 400, 0, {} },
            { "sync", "Sync", 0, 14, 0, 0, 5, kSync },
            { "mode", "Modus", 0, 2, 1, 0, 5, { "Stereo", "Ping-Pong", "Mono" } },
            { "feedback", "Feedback", 0, 1.1f, 0.35f, 0, 4, {} },
            { "lowCut", "Low Cut", 20, 2000, 120, 200, 2, {} },
            { "highCut", "High Cut", 1000, 20000, 6000, 5000, 2, {} },
            { "drive", "S\xc3\xa4ttigung", 0, 24, 0, 0, 3, {} },
            { "wow", "Leiern", 0, 1, 0.15f, 0, 4, {} },
            { "width", "Breite", 0, 1, 1, 0, 4, {} },
            { "mix", "Mix", 0, 1, 0.3f, 0, 4, {} } } },
        { "hall",
          tq::fx::Kind::Hall,
          { { "type", "Typ", 0, 3, 1, 0, 5, { "Raum", "Halle", "Platte", "Feder" } },
            { "size",
              "Gr\xc3\xb6\xc3\x9f"
              "e",
              0,
              1,
              0.55f,
              0,
              4,
              {} },
            { "decay", "Nachhall", 0.2f, 20, 2, 2.5f, 1, {} },
            { "predelay", "Predelay", 0, 250, 10, 50, 0, {} },
            { "damping", "D\xc3\xa4mpfung", 0, 1, 0.45f, 0, 4, {} },
            { "lowCut", "Low Cut", 20, 1000, 100, 150, 2, {} },
            { "highCut", "High Cut", 1000, 20000, 8000, 6000, 2, {} },
            { "width", "Breite", 0, 1, 1, 0, 4, {} },
            { "mix", "Mix", 0, 1, 0.25f, 0, 4, {} } } },
        { "comp",
          tq::fx::Kind::Comp,
          { { "threshold", "Schwelle", -60, 0, -20, 0, 3, {} },
            { "ratio", "Ratio", 1, 20, 4, 4, 6, {} },
            { "attack", "Attack", 0.1f, 100, 10, 10, 0, {} },
            { "release", "Release", 10, 1000, 150, 150, 0, {} },
            { "knee", "Knie", 0, 12, 6, 0, 3, {} },
            { "makeup", "Make-up", 0, 24, 0, 0, 3, {} },
            { "tone", "Ton", -6, 6, 0, 0, 3, {} },
            { "mix", "Mix", 0, 1, 1, 0, 4, {} } } },
        { "filter",
          tq::fx::Kind::Filter,
          { { "type", "Typ", 0, 3, 0, 0, 5, { "Wah", "Tiefpass", "Bandpass", "Hochpass" } },
            { "mode", "Steuerung", 0, 3, 1, 0, 5, { "Fest", "Anschlag", "H\xc3\xbcllkurve", "LFO" } },
            { "freq", "Frequenz", 100, 8000, 450, 1000, 2, {} },
            { "range", "Umfang", -4, 4, 2.5f, 0, 7, {} },
            { "sens", "Empfindlichkeit", 0, 1, 0.5f, 0, 4, {} },
            { "velocity", "Anschlagdynamik", 0, 1, 0, 0, 4, {} },
            { "attack", "Anstieg", 1, 500, 15, 40, 0, {} },
            { "decay", "Abfall", 20, 3000, 250, 300, 0, {} },
            { "rate", "LFO-Tempo", 0.05f, 10, 1.5f, 1, 8, {} },
            { "reso", "Resonanz", 0.5f, 15, 5, 3, 9, {} },
            { "mix", "Mix", 0, 1, 1, 0, 4, {} } } },
        { "ir",
          tq::fx::Kind::Ir,
          { { "reverse",
              "Richtung",
              0,
              1,
              0,
              0,
              5,
              { "Vorw\xc3\xa4rts", "R\xc3\xbc"
                                   "ckw\xc3\xa4rts" } },
            { "length", "L\xc3\xa4nge", 0.05f, 1, 1, 0, 4, {} },
            { "size",
              "Gr\xc3\xb6\xc3\x9f"
              "e",
              0.5f,
              2,
              1,
              1,
              4,
              {} },
            { "predelay", "Predelay", 0, 250, 0, 50, 0, {} },
            { "lowCut", "Low Cut", 20, 1000, 100, 150, 2, {} },
            { "highCut", "High Cut", 1000, 20000, 12000, 6000, 2, {} },
            { "width", "Breite", 0, 1, 1, 0, 4, {} },
            { "mix", "Nass", 0, 1, 0.3f, 0, 4, {} },
            { "dry", "Direkt", 0, 1, 1, 0, 4, {} } } },
        { "wah",
          tq::fx::Kind::Wah,
          { { "model", "Modell", 0, 3, 0, 0, 5, { "Klassisch", "Vox", "Weit", "Bass" } },
            { "pedal", "Pedal", 0, 1, 0.5f, 0, 4, {} },
            { "low", "Ferse", 150, 1000, 420, 400, 2, {} },
            { "high", "Spitze", 800, 5000, 2200, 2000, 2, {} },
            { "reso", "Resonanz", 1, 15, 5, 4, 9, {} },
            { "mix", "Mix", 0, 1, 1, 0, 4, {} } } },
        { "pitch",
          tq::fx::Kind::Pitch,
          { { "shift", "Intervall", -24, 24, 12, 0, 10, {} },
            { "fine", "Fein", -50, 50, 0, 0, 11, {} },
            { "voice2", "2. Stimme", -24, 24, 0, 0, 10, {} },
            { "pedal", "Pedal", 0, 1, 1, 0, 4, {} },
            { "glide", "Gleiten", 0, 500, 30, 60, 0, {} },
            { "grain", "K\xc3\xb6rnung", 15, 100, 40, 40, 0, {} },
            { "mix", "Mix", 0, 1, 0.5f, 0, 4, {} } } },
        { "oct",
          tq::fx::Kind::Oct,
          { { "sub1", "Oktave tiefer", 0, 1, 0.6f, 0, 4, {} },
            { "sub2", "2 Oktaven tiefer", 0, 1, 0, 0, 4, {} },
            { "up", "Oktave h\xc3\xb6her", 0, 1, 0, 0, 4, {} },
            { "dry", "Direkt", 0, 1, 1, 0, 4, {} },
            { "tone", "Ton", 200, 5000, 1200, 1000, 2, {} },
            { "lowCut", "Low Cut", 20, 1000, 20, 150, 2, {} },
            { "soft", "Weich", 0, 1, 0.6f, 0, 4, {} } } },
        { "flanger",
          tq::fx::Kind::Flanger,
          { { "rate", "Tempo", 0.02f, 5, 0.25f, 0.5f, 8, {} },
            { "depth", "Tiefe", 0, 1, 0.7f, 0, 4, {} },
            { "manual", "Verz\xc3\xb6gerung", 0.3f, 8, 1.5f, 2, 0, {} },
            { "feedback", "Feedback", -0.95f, 0.95f, 0.5f, 0, 4, {} },
            { "width", "Breite", 0, 1, 0.5f, 0, 4, {} },
            { "mix", "Mix", 0, 1, 0.5f, 0, 4, {} } } },
        { "phaser",
          tq::fx::Kind::Phaser,
          { { "stages", "Stufen", 0, 3, 1, 0, 5, { "4", "6", "8", "12" } },
            { "rate", "Tempo", 0.02f, 8, 0.5f, 0.8f, 8, {} },
            { "depth", "Tiefe", 0, 1, 0.8f, 0, 4, {} },
            { "centre", "Frequenz", 200, 4000, 800, 900, 2, {} },
            { "feedback", "Feedback", -0.9f, 0.9f, 0.4f, 0, 4, {} },
            { "width", "Breite", 0, 1, 0.5f, 0, 4, {} },
            { "mix", "Mix", 0, 1, 0.5f, 0, 4, {} } } },
        { "chorus",
          tq::fx::Kind::Chorus,
          { { "mode", "Modus", 0, 2, 0, 0, 5, { "Chorus", "Vibrato", "Dimension" } },
            { "rate", "Tempo", 0.05f, 8, 0.8f, 1, 8, {} },
            { "depth", "Tiefe", 0, 1, 0.5f, 0, 4, {} },
            { "delay", "Verz\xc3\xb6gerung", 3, 30, 12, 10, 0, {} },
            { "width", "Breite", 0, 1, 1, 0, 4, {} },
            { "mix", "Mix", 0, 1, 0.5f, 0, 4, {} } } },
        { "trem",
          tq::fx::Kind::Trem,
          { { "shape", "Form", 0, 3, 0, 0, 5, { "Sinus", "Dreieck", "Rechteck", "Harmonisch" } },
            { "sync", "Sync", 0, 14, 0, 0, 5, kSync },
            { "rate", "Tempo", 0.5f, 15, 5, 4, 8, {} },
            { "depth", "Tiefe", 0, 1, 0.6f, 0, 4, {} },
            { "width", "Stereo", 0, 1, 0, 0, 4, {} } } },
        { "drive",
          tq::fx::Kind::Drive,
          { { "type", "Typ", 0, 3, 1, 0, 5, { "Boost", "Overdrive", "Distortion", "Fuzz" } },
            { "drive", "Gain", 0, 40, 12, 0, 3, {} },
            { "tone", "Ton", 0, 1, 0.5f, 0, 4, {} },
            { "level", "Pegel", -24, 12, 0, 0, 3, {} },
            { "mix", "Mix", 0, 1, 1, 0, 4, {} } } },
        { "volume",
          tq::fx::Kind::Volume,
          { { "curve", "Kurve", 0, 1, 0, 0, 5, { "Logarithmisch", "Linear" } },
            { "pedal", "Pedal", 0, 1, 1, 0, 4, {} },
            { "minimum", "Minimum", -60, 0, -60, 0, 3, {} } } },
        { "room",
          tq::fx::Kind::Room,
          { { "width", "Breite", 0, 2, 1, 0, 4, {} },
            { "amount", "Raum", 0, 1, 0.3f, 0, 4, {} },
            { "size",
              "Gr\xc3\xb6\xc3\x9f"
              "e",
              0,
              1,
              0.4f,
              0,
              4,
              {} },
            { "crossfeed", "Kopfh\xc3\xb6rer", 0, 1, 0, 0, 4, {} },
            { "level", "Pegel", -12, 12, 0, 0, 3, {} } } },
        { "looper",
          tq::fx::Kind::Looper,
          { { "mode", "Looper", 0, 4, 0, 0, 5, { "Stopp", "Aufnahme", "Overdub", "Wiedergabe", "L\xc3\xb6schen" } },
            { "level", "Loop-Pegel", -24, 6, 0, 0, 3, {} },
            { "dry", "Direkt", 0, 1, 1, 0, 4, {} } } },
    };
    return tables;
}

TEST(EffectParams, EveryKindHasExactlyTheListedParameters)
{
    const auto& tables = expectedTables();
    // The loop below uses each position as a kind, so the number of tables has to match before it
    // starts.
    ASSERT_EQ(tables.size(), static_cast<std::size_t>(tq::fx::kindCount));
    for (std::size_t k = 0; k < tables.size(); ++k)
    {
        const auto& expected = tables[k];
        SCOPED_TRACE(expected.name);
        // The tables must stand in enum order, because the position is compared with the kind's
        // number.
        EXPECT_EQ(static_cast<int>(expected.kind), static_cast<int>(k));
        const auto& actual = tq::fx::params(expected.kind);
        // Stops the test on a mismatch, since the same index runs through both lists below.
        ASSERT_EQ(actual.size(), expected.rows.size());
        EXPECT_LE(actual.size(), 12u) << "a block holds twelve parameters";
        for (std::size_t i = 0; i < actual.size(); ++i)
        {
            const auto& e = expected.rows[i];
            const auto& a = actual[i];
            SCOPED_TRACE(e.key);
            // Building a std::string from a null pointer is undefined, so both pointers are
            // checked before they are converted.
            ASSERT_NE(a.key, nullptr);
            ASSERT_NE(a.label, nullptr);
            EXPECT_EQ(std::string(a.key), e.key);
            EXPECT_EQ(std::string(a.label), e.label);
            // The numbers can be compared exactly because both sides are expected to hold the same
            // constants, with no arithmetic in between.
            EXPECT_EQ(a.min, e.min);
            EXPECT_EQ(a.max, e.max);
            EXPECT_EQ(a.def, e.def);
            EXPECT_EQ(a.centre, e.centre);
            EXPECT_EQ(a.unit, e.unit);
            // None of the built-in specs may be literal: a literal spec shows its choices as they
            // stand, without translation.
            EXPECT_FALSE(a.literal);
            ASSERT_EQ(a.choices.size(), e.choices.size());
            for (std::size_t c = 0; c < a.choices.size(); ++c)
            {
                ASSERT_NE(a.choices[c], nullptr);
                EXPECT_EQ(std::string(a.choices[c]), e.choices[c]);
            }
            EXPECT_GE(a.def, a.min);
            EXPECT_LE(a.def, a.max);
        }
    }
}

TEST(EffectParams, KindOutsideTheSixteenYieldsTheHallTable)
{
    // Addresses are compared, not contents, so the fallback must hand out the Hall table itself.
    // The kinds run from 0 to 15, which makes 16 the first value outside.
    const auto* hall = &tq::fx::params(tq::fx::Kind::Hall);
    EXPECT_EQ(&tq::fx::params(static_cast<Kind>(16)), hall);
    EXPECT_EQ(&tq::fx::params(static_cast<Kind>(1000)), hall);
    EXPECT_EQ(&tq::fx::params(static_cast<Kind>(-1)), hall);
    // The same table is handed out on every call.
    EXPECT_EQ(&tq::fx::params(tq::fx::Kind::Looper), &tq::fx::params(tq::fx::Kind::Looper));
}

TEST(EffectParams, BlockTypesMapToTheirKinds)
{
    struct Case
    {
        // A plain int, so that the list can also hold values that are no block type.
        int type;
        Kind kind;
    };
    // Type 17 is the gap among the higher numbers: it is Plugin, which has no effect, and gets
    // Hall like types 0 to 2. A result of Hall therefore does not prove that a block is a reverb.
    const Case cases[] = {
        { 3, tq::fx::Kind::Delay },
        { 4, tq::fx::Kind::Hall },
        { 5, tq::fx::Kind::Comp },
        { 6, tq::fx::Kind::Filter },
        { 7, tq::fx::Kind::Ir },
        { 8, tq::fx::Kind::Wah },
        { 9, tq::fx::Kind::Pitch },
        { 10, tq::fx::Kind::Oct },
        { 11, tq::fx::Kind::Flanger },
        { 12, tq::fx::Kind::Phaser },
        { 13, tq::fx::Kind::Chorus },
        { 14, tq::fx::Kind::Trem },
        { 15, tq::fx::Kind::Drive },
        { 16, tq::fx::Kind::Volume },
        { 17, tq::fx::Kind::Hall },
        { 18, tq::fx::Kind::Room },
        { 19, tq::fx::Kind::Looper },
        // Types without an effect and values outside the table.
        { 0, tq::fx::Kind::Hall },
        { 1, tq::fx::Kind::Hall },
        { 2, tq::fx::Kind::Hall },
        { 20, tq::fx::Kind::Hall },
        { -1, tq::fx::Kind::Hall },
        { 1 << 30, tq::fx::Kind::Hall },
        { std::numeric_limits<int>::min(), tq::fx::Kind::Hall },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(tq::fx::kindOf(c.type), c.kind);
    }
}

TEST(EffectParams, SyncDivisionsHaveTheirNamesAndBeatLengths)
{
    const auto& names = tq::fx::syncNames();
    // Equal sizes are required first, because the loop indexes kSync with positions from names.
    ASSERT_EQ(names.size(), kSync.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(std::string(names[i]), kSync[i]);

    // Note lengths in quarter notes: a triplet is two thirds, a dotted note three halves.
    const double whole = 4.0;
    // Since whole is a double, none of these divisions is cut to an integer. Index 7, "1/8 .",
    // gives 4 / 8 * 1.5 = 0.75 quarter notes, and index 5, "1/8 T", gives 4 / 8 * 2 / 3, about
    // 0.333. Index 0 has no note length and stands at 0.
    const double expected[15] = { 0.0,        whole / 32,       whole / 16 * 2 / 3,
                                  whole / 16, whole / 16 * 1.5, whole / 8 * 2 / 3,
                                  whole / 8,  whole / 8 * 1.5,  whole / 4 * 2 / 3,
                                  whole / 4,  whole / 4 * 1.5,  whole / 2 * 2 / 3,
                                  whole / 2,  whole / 2 * 1.5,  whole };
    // The triplets contain thirds, which a double cannot hold exactly, hence a tolerance instead
    // of equality.
    for (int i = 0; i < 15; ++i)
        EXPECT_NEAR(tq::fx::syncBeats(i), expected[i], 1e-12) << names[static_cast<std::size_t>(i)];
    // Indices outside the list are held at its ends: above 14 the whole note's 4 beats, below 0
    // the 0 of "frei".
    EXPECT_EQ(tq::fx::syncBeats(15), 4.0);
    EXPECT_EQ(tq::fx::syncBeats(1000), 4.0);
    EXPECT_EQ(tq::fx::syncBeats(-3), 0.0);
}

TEST(EffectParams, HallLineLengthsAreTheThreeSetsOfEight)
{
    // One flat array: the sets start at index 0, 8 and 16, and the lengths rise within each set.
    const float expected[24] = { 12.7f, 15.1f, 16.9f, 18.7f, 21.3f, 23.9f, 26.1f, 29.3f, 31.7f, 37.9f, 41.3f, 45.1f,
                                 53.9f, 59.3f, 67.1f, 73.7f, 9.7f,  12.3f, 14.9f, 17.1f, 20.3f, 23.9f, 27.1f, 31.3f };
    for (std::size_t i = 0; i < 24; ++i)
        EXPECT_EQ(tq::fx::hallLengthsMs[i], expected[i]) << i;
}

// ---------------------------------------------------------------------------------------
// Value texts

ParamSpec specOf(int unitCode, float min = 0.0f, float max = 1.0f, std::vector<const char*> choices = {},
                 bool literal = false)
{
    // The default and the centre are not set here; a test that needs a centre assigns it
    // afterwards. The choices are stored as bare pointers, so their texts must outlive the spec,
    // which string literals do.
    ParamSpec p;
    p.key = "k";
    p.label = "L";
    p.min = min;
    p.max = max;
    p.unit = unitCode;
    p.choices = std::move(choices);
    p.literal = literal;
    return p;
}

juce::String u8(const char* text)
{
    // juce::String expects plain ASCII when built from a char pointer, so expected texts with
    // bytes above 127 have to come through here.
    return juce::String::fromUTF8(text);
}

TEST(EffectParams, FormatGivesTheValueTextOfEveryUnit)
{
    namespace unit = tq::fx::unit;
    // Translated unit words come from the service, so the cases hold in any language.
    const auto okt = " " + i18n::tr("Okt.");
    // The space belongs to the suffix, so the cases can append it directly to the number.
    const auto ht = " " + i18n::tr("HT");
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* name;
        // The range matters to the text in two places. The unit number shows one decimal for 0 to
        // 49.5, but up to six significant digits without trailing zeros for 0 to 100, so 5 reads
        // "5.0" in a narrow range and 50 reads "50" in a wide one. A ratio turns into the infinity
        // sign close to its top of 20: 19.9 is still a number, 19.95 no longer.
        ParamSpec spec;
        // Several values sit exactly on a half to fix the rounding, which goes to the even
        // neighbour: 150.5 gives 150, 151.5 gives 152, and 0.125 as a percentage is 12.5 and gives
        // 12. Rounding halves upwards would break these cases.
        float value;
        // Signs follow two different rules. Semitones and cents take theirs from the rounded
        // number, so 0.5 ct reads "0 ct" and 0.51 reads "+1 ct". Octaves look at the value before
        // rounding, so 0.006 reads "+0.0" although 0.004 reads "0.0".
        juce::String expected;
    };
    // The form of a text is chosen from the unrounded value, and rounding comes after. That is why
    // 99.96 ms keeps its decimal and reads "100.0 ms", 999.6 Hz reads "1000 Hz" instead of
    // changing to kHz, and 9999 Hz keeps two decimals as "10.00 kHz". Rounding first would change
    // all three.
    const Case cases[] = {
        { "ms whole", specOf(unit::ms), 375.0f, "375 ms" },
        { "ms below 100 keeps a decimal", specOf(unit::ms), 12.5f, "12.5 ms" },
        { "ms just below 100 rounds up in the decimal form", specOf(unit::ms), 99.96f, "100.0 ms" },
        { "ms at 100", specOf(unit::ms), 100.0f, "100 ms" },
        { "ms half rounds to even below", specOf(unit::ms), 150.5f, "150 ms" },
        { "ms half rounds to even above", specOf(unit::ms), 151.5f, "152 ms" },
        { "ms small", specOf(unit::ms), 0.3f, "0.3 ms" },
        { "s two decimals", specOf(unit::seconds), 2.0f, "2.00 s" },
        { "s below ten", specOf(unit::seconds), 0.2f, "0.20 s" },
        { "s at ten", specOf(unit::seconds), 10.0f, "10.0 s" },
        { "s twenty", specOf(unit::seconds), 20.0f, "20.0 s" },
        { "Hz below 1000", specOf(unit::hz), 450.0f, "450 Hz" },
        { "Hz rounding to 1000 stays Hz", specOf(unit::hz), 999.6f, "1000 Hz" },
        { "kHz from 1000", specOf(unit::hz), 1000.0f, "1.00 kHz" },
        { "kHz two decimals", specOf(unit::hz), 6000.0f, "6.00 kHz" },
        { "kHz just below 10000", specOf(unit::hz), 9999.0f, "10.00 kHz" },
        { "kHz one decimal from 10000", specOf(unit::hz), 10000.0f, "10.0 kHz" },
        { "kHz twelve", specOf(unit::hz), 12000.0f, "12.0 kHz" },
        { "kHz top", specOf(unit::hz), 20000.0f, "20.0 kHz" },
        { "dB negative", specOf(unit::db), -20.0f, "-20.0 dB" },
        { "dB zero", specOf(unit::db), 0.0f, "0.0 dB" },
        { "dB decimal", specOf(unit::db), 6.04f, "6.0 dB" },
        { "percent", specOf(unit::percent), 0.35f, "35 %" },
        { "percent full", specOf(unit::percent), 1.0f, "100 %" },
        { "percent above full", specOf(unit::percent), 1.1f, "110 %" },
        { "percent negative", specOf(unit::percent, -0.95f, 0.95f), -0.95f, "-95 %" },
        { "percent half rounds to even", specOf(unit::percent), 0.125f, "12 %" },
        { "percent tiny negative is zero", specOf(unit::percent, -1.0f, 1.0f), -0.004f, "0 %" },
        { "ratio", specOf(unit::ratio, 1, 20), 4.0f, "4.0 : 1" },
        { "ratio one", specOf(unit::ratio, 1, 20), 1.0f, "1.0 : 1" },
        { "ratio just below infinity", specOf(unit::ratio, 1, 20), 19.9f, "19.9 : 1" },
        { "ratio infinity", specOf(unit::ratio, 1, 20), 19.95f, u8("\xe2\x88\x9e : 1") },
        { "ratio top", specOf(unit::ratio, 1, 20), 20.0f, u8("\xe2\x88\x9e : 1") },
        { "octaves up", specOf(unit::octaves, -4, 4), 2.5f, "+2.5" + okt },
        { "octaves zero", specOf(unit::octaves, -4, 4), 0.0f, "0.0" + okt },
        { "octaves down", specOf(unit::octaves, -4, 4), -4.0f, "-4.0" + okt },
        { "octaves sign threshold", specOf(unit::octaves, -4, 4), 0.004f, "0.0" + okt },
        { "octaves above sign threshold", specOf(unit::octaves, -4, 4), 0.006f, "+0.0" + okt },
        { "rate below one", specOf(unit::rate), 0.25f, "0.25 Hz" },
        { "rate slowest", specOf(unit::rate), 0.05f, "0.05 Hz" },
        { "rate one decimal", specOf(unit::rate), 1.5f, "1.5 Hz" },
        { "rate ten", specOf(unit::rate), 10.0f, "10.0 Hz" },
        { "quality", specOf(unit::quality), 5.0f, "Q 5.0" },
        { "quality low", specOf(unit::quality), 0.5f, "Q 0.5" },
        { "semitones up", specOf(unit::semitones, -24, 24), 12.0f, "+12" + ht },
        { "semitones down", specOf(unit::semitones, -24, 24), -24.0f, "-24" + ht },
        { "semitones near zero", specOf(unit::semitones, -24, 24), 0.4f,
          u8("\xc2\xb1"
             "0")
              + ht },
        { "semitones near zero below", specOf(unit::semitones, -24, 24), -0.4f,
          u8("\xc2\xb1"
             "0")
              + ht },
        { "semitones half rounds to even zero", specOf(unit::semitones, -24, 24), 0.5f,
          u8("\xc2\xb1"
             "0")
              + ht },
        { "semitones half rounds to even two", specOf(unit::semitones, -24, 24), 1.5f, "+2" + ht },
        { "cents down", specOf(unit::cents, -50, 50), -3.0f, "-3 ct" },
        { "cents half is zero", specOf(unit::cents, -50, 50), 0.5f, "0 ct" },
        { "cents just above half", specOf(unit::cents, -50, 50), 0.51f, "+1 ct" },
        { "cents top", specOf(unit::cents, -50, 50), 50.0f, "+50 ct" },
        { "cents bottom", specOf(unit::cents, -50, 50), -50.0f, "-50 ct" },
        { "cents tiny negative", specOf(unit::cents, -50, 50), -0.4f, "0 ct" },
        { "number wide range whole", specOf(unit::number, 0, 100), 50.0f, "50" },
        { "number wide range fraction", specOf(unit::number, 0, 100), 50.25f, "50.25" },
        { "number wide range six digits", specOf(unit::number, 0, 10000), 1234.5678f, "1234.57" },
        { "number narrow range", specOf(unit::number, 0, 10), 5.0f, "5.0" },
        { "number range just below 50", specOf(unit::number, 0, 49.5f), 7.25f, "7.2" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tq::fx::format(c.spec, c.value), c.expected);
    }
    // Non-finite values give some text and never an undefined conversion.
    EXPECT_TRUE(tq::fx::format(specOf(unit::semitones, -24, 24), nan).endsWith(ht));
    // Only the ending is compared, because the text in front of the unit is not fixed for NaN.
    EXPECT_TRUE(tq::fx::format(specOf(unit::cents, -50, 50), nan).endsWith(" ct"));
}

TEST(EffectParams, FormatOfTheTablesDefaultsMatchesTheirUnits)
{
    struct Case
    {
        Kind kind;
        // Position of the parameter in its kind's table, counted from 0; a reordered table would
        // pair the value with another unit.
        int index;
        float value;
        juce::String expected;
    };
    const Case cases[] = {
        { tq::fx::Kind::Delay, 0, 375.0f, "375 ms" },    { tq::fx::Kind::Delay, 3, 0.35f, "35 %" },
        { tq::fx::Kind::Delay, 5, 6000.0f, "6.00 kHz" }, { tq::fx::Kind::Ir, 5, 12000.0f, "12.0 kHz" },
        { tq::fx::Kind::Filter, 2, 450.0f, "450 Hz" },   { tq::fx::Kind::Filter, 3, 2.5f, "+2.5 " + i18n::tr("Okt.") },
        { tq::fx::Kind::Comp, 1, 4.0f, "4.0 : 1" },      { tq::fx::Kind::Pitch, 0, 12.0f, "+12 " + i18n::tr("HT") },
        { tq::fx::Kind::Pitch, 1, -3.0f, "-3 ct" },      { tq::fx::Kind::Hall, 2, 2.0f, "2.00 s" },
    };
    for (const auto& c : cases)
    {
        // The spec comes from the real table here, so a wrong unit code in an entry shows up as a
        // wrong text, such as "375 Hz" in place of "375 ms".
        const auto& spec = tq::fx::params(c.kind)[static_cast<std::size_t>(c.index)];
        SCOPED_TRACE(spec.key);
        EXPECT_EQ(tq::fx::format(spec, c.value), c.expected);
    }
}

TEST(EffectParams, SwitchValuesShowTheNearestChoiceWithinRange)
{
    const auto& mode = tq::fx::params(tq::fx::Kind::Delay)[2]; // Stereo, Ping-Pong, Mono
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float value;
        const char* choice;
    };
    // The value is rounded to an index and held within the list. Halves go to the even index, so
    // 0.5 gives 0, Stereo, and 1.5 gives 2, Mono. Infinities land on the end they point to, and
    // NaN lands on the first choice.
    const Case cases[] = {
        { 0.0f, "Stereo" }, { 1.0f, "Ping-Pong" }, { 2.0f, "Mono" }, { -1.0f, "Stereo" },
        { 99.0f, "Mono" },  { 1.4f, "Ping-Pong" }, { 1.6f, "Mono" }, { 0.5f, "Stereo" },
        { 1.5f, "Mono" },   { nan, "Stereo" },     { inf, "Mono" },  { -inf, "Stereo" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        // The expected name takes the same way through the translation, so the case holds
        // whichever language is active.
        EXPECT_EQ(tq::fx::format(mode, c.value), i18n::tr(c.choice));
    }

    // A switch without choices, and an unknown unit code, which reads like a switch.
    EXPECT_EQ(tq::fx::format(specOf(tq::fx::unit::choice), 0.0f), juce::String());
    // The code 42 belongs to no unit, so the value 1 is used as an index into the choices.
    EXPECT_EQ(tq::fx::format(specOf(42, 0, 1, { "Mono", "Stereo" }), 1.0f), i18n::tr("Stereo"));
    // The same unknown code with an empty list must give an empty text and must not reach for an
    // entry that does not exist.
    EXPECT_EQ(tq::fx::format(specOf(42), 1.0f), juce::String());
}

TEST(EffectParams, ChoiceTextsBeginningWithADigitAndLiteralSpecsAreShownAsTheyStand)
{
    const auto& stages = tq::fx::params(tq::fx::Kind::Phaser)[0];
    // The text is the entry at index 3, not the number 3: the phaser's choices are "4", "6", "8"
    // and "12".
    EXPECT_EQ(tq::fx::choiceText(stages, 3), "12");
    EXPECT_EQ(tq::fx::format(stages, 3.0f), "12");

    const auto& sync = tq::fx::params(tq::fx::Kind::Delay)[1];
    // Compared with the bare text, as it begins with a digit. Entry 0 of the same list begins with
    // a letter and is therefore expected in translated form.
    EXPECT_EQ(tq::fx::choiceText(sync, 7), "1/8 .");
    EXPECT_EQ(tq::fx::choiceText(sync, 0), i18n::tr("frei"));
    EXPECT_EQ(tq::fx::choiceText(tq::fx::params(tq::fx::Kind::Delay)[2], 1), i18n::tr("Ping-Pong"));
    EXPECT_EQ(tq::fx::choiceText(tq::fx::params(tq::fx::Kind::Looper)[0], 4), i18n::tr("L\xc3\xb6schen"));

    // At or past the end: empty.
    EXPECT_EQ(tq::fx::choiceText(stages, 4), juce::String());
    // The cast turns -1 into the largest size_t, so an index far past the end is covered as well
    // as the one directly behind it.
    EXPECT_EQ(tq::fx::choiceText(stages, static_cast<std::size_t>(-1)), juce::String());

    // Control specs of parametric models carry names of their own, in UTF-8.
    const auto model = specOf(tq::fx::unit::choice, 0, 2, { "Clean", "Gr\xc3\xbcn", nullptr }, true);
    EXPECT_EQ(tq::fx::choiceText(model, 0), "Clean");
    // Expected without a translation call, since the spec is literal, but still decoded from
    // UTF-8.
    EXPECT_EQ(tq::fx::choiceText(model, 1), u8("Gr\xc3\xbcn"));
    // A null entry inside the list counts as an empty text, so the index being in range is not
    // enough to read it.
    EXPECT_EQ(tq::fx::choiceText(model, 2), juce::String());
    EXPECT_EQ(tq::fx::format(model, 1.0f), u8("Gr\xc3\xbcn"));
}

// ---------------------------------------------------------------------------------------
// Control travel

TEST(EffectParams, SkewedParametersPutTheirCentreAtTheMiddleOfTheTravel)
{
    // Counts the parameters that reach the centre branch. Without the check at the end, the test
    // would still pass if no table had a usable centre and that branch never ran.
    int skewed = 0;
    for (int k = 0; k < tq::fx::kindCount; ++k)
    {
        for (const auto& p : tq::fx::params(static_cast<Kind>(k)))
        {
            SCOPED_TRACE("kind " + std::to_string(k) + " " + p.key);
            const float tolerance = 1e-5f * (p.max - p.min); // float rounding of pow
            // At zero travel the result must be exactly min, with no rounding left over; the other
            // end gets a tolerance.
            EXPECT_EQ(tq::fx::fromNormalised(p, 0.0f), p.min);
            EXPECT_NEAR(tq::fx::fromNormalised(p, 1.0f), p.max, tolerance);
            EXPECT_NEAR(tq::fx::toNormalised(p, p.min), 0.0f, 1e-6f);
            EXPECT_NEAR(tq::fx::toNormalised(p, p.max), 1.0f, 1e-6f);

            // Both comparisons are strict because the skew divides by the logarithm of the
            // centre's share of the range. A centre equal to max would give ln 1 = 0 as the
            // divisor, and one equal to min would need the logarithm of 0.
            const bool hasCentre = p.min < p.centre && p.centre < p.max;
            if (hasCentre)
            {
                ++skewed;
                EXPECT_NEAR(tq::fx::fromNormalised(p, 0.5f), p.centre, tolerance);
                EXPECT_NEAR(tq::fx::toNormalised(p, p.centre), 0.5f, 1e-5f);
            }
            else
            {
                // A factor of exactly 1 means linear travel, so a quarter of the way is a quarter
                // of the range.
                EXPECT_EQ(tq::fx::skewFactor(p), 1.0);
                EXPECT_NEAR(tq::fx::fromNormalised(p, 0.25f), p.min + 0.25f * (p.max - p.min), tolerance);
            }
            // The two directions are inverse along the whole travel, and values rise with it.
            float previous = -std::numeric_limits<float>::infinity();
            // Steps of 0.125 are exact in binary, so x reaches 1 without drift and the loop visits
            // nine points including both ends.
            for (float x = 0.0f; x <= 1.0f; x += 0.125f)
            {
                const float v = tq::fx::fromNormalised(p, x);
                // Strictly greater: a flat stretch would map several positions to one value and
                // could not be inverted. Starting from minus infinity lets the first point pass.
                EXPECT_GT(v, previous) << x;
                EXPECT_NEAR(tq::fx::toNormalised(p, v), x, 1e-5f) << x;
                previous = v;
            }
        }
    }
    EXPECT_GT(skewed, 0);
}

TEST(EffectParams, SkewFollowsThePowerLawOfTheCentre)
{
    // 0 … 20 with 3 at the middle: k = ln 0.5 / ln 0.15 ≈ 0.3654, so a quarter of the
    // travel gives about 0.45 and three quarters about 9.1.
    const ParamSpec p = [] {
        // Built inside a lambda so that the centre can be set and p can still be const.
        ParamSpec s = specOf(tq::fx::unit::ms, 0.0f, 20.0f);
        s.centre = 3.0f;
        return s;
    }();
    EXPECT_NEAR(tq::fx::skewFactor(p), 0.3654, 1e-4);
    // The value is min + range * x^(1/k). With 1/k about 2.737, 0.25 to that power is about
    // 0.0225, and times 20 that makes 0.45.
    EXPECT_NEAR(tq::fx::fromNormalised(p, 0.25f), 0.45f, 0.005f);
    EXPECT_NEAR(tq::fx::fromNormalised(p, 0.5f), 3.0f, 1e-5f);
    EXPECT_NEAR(tq::fx::fromNormalised(p, 0.75f), 9.10f, 0.01f);

    // Independent double-precision reference for the delay time (10 … 2000, centre 400).
    const auto& time = tq::fx::params(tq::fx::Kind::Delay)[0];
    // The centre's share of the range is 390 / 1990, about 0.196, which gives k of about 0.425. A
    // tenth of the travel then reaches only about 18.9 ms, while half of it reaches 400 ms.
    const double k = std::log(0.5) / std::log((400.0 - 10.0) / (2000.0 - 10.0));
    for (double x : { 0.1, 0.3, 0.7, 0.9 })
    {
        const double ref = 10.0 + 1990.0 * std::pow(x, 1.0 / k);
        // The reference is a double and the result a float, so the two are compared within a
        // thousandth of a millisecond.
        EXPECT_NEAR(tq::fx::fromNormalised(time, static_cast<float>(x)), ref, 1e-3) << x;
        // Feeding the reference value back checks the inverse on its own, without relying on the
        // result of fromNormalised.
        EXPECT_NEAR(tq::fx::toNormalised(time, static_cast<float>(ref)), x, 1e-6) << x;
    }
}

TEST(EffectParams, TravelOutsideItsEndsIsHeldAtTheEnds)
{
    const auto& time = tq::fx::params(tq::fx::Kind::Delay)[0];
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(tq::fx::fromNormalised(time, -0.5f), 10.0f);
    // NaN fails every ordinary comparison, so a plain clamp could let it through; it has to end at
    // the lower end in both directions.
    EXPECT_EQ(tq::fx::fromNormalised(time, nan), 10.0f);
    EXPECT_NEAR(tq::fx::fromNormalised(time, 1.5f), 2000.0f, 0.01f);
    // The value 0 lies below the minimum of 10 and is held at the start of the travel instead of
    // going negative.
    EXPECT_EQ(tq::fx::toNormalised(time, 0.0f), 0.0f);
    EXPECT_EQ(tq::fx::toNormalised(time, nan), 0.0f);
    EXPECT_EQ(tq::fx::toNormalised(time, 5000.0f), 1.0f);

    // A centre on or outside the range leaves the travel linear.
    for (float centre : { 0.0f, 10.0f, 2000.0f, 3000.0f })
    {
        // A copy, because time refers to the shared table that other callers are handed too.
        ParamSpec s = time;
        s.centre = centre;
        EXPECT_EQ(tq::fx::skewFactor(s), 1.0) << centre;
        // Linear travel puts 10 + 0.5 * 1990 = 1005 at the middle; a centre still in effect would
        // move it.
        EXPECT_NEAR(tq::fx::fromNormalised(s, 0.5f), 1005.0f, 1e-3f) << centre;
    }

    // An empty range has no travel: no division by zero.
    const ParamSpec flat = specOf(tq::fx::unit::number, 3.0f, 3.0f);
    // Here value - min and max - min are both 0, so the plain quotient would be 0 / 0 and yield
    // NaN.
    EXPECT_EQ(tq::fx::toNormalised(flat, 3.0f), 0.0f);
    // With min equal to max, each position leads to the same value, so 0.7 must give 3 exactly.
    EXPECT_EQ(tq::fx::fromNormalised(flat, 0.7f), 3.0f);
}
} // namespace
