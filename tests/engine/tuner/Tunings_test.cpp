/*
 * Pins down the tuner's list of tunings, the parser that builds a tuning from note text, and the
 * spelling of note names. The list is compared entry by entry with a table of note numbers written
 * out here, so a mistake in the parser cannot confirm itself. The parser and the naming are also
 * tested directly on short cases. All tests but the last pass the language explicitly; the last
 * sets the program-wide preference and depends on the order of its steps.
 */
#include "engine/tuner/Tunings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
// The expected names hold ♭, ♯, ½ and ö, which juce::String's plain char constructor does not
// decode as UTF-8, so they are decoded explicitly before comparing.
juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

struct Expected
{
    const char* group;
    const char* name;
    std::vector<int> notes; // MIDI numbers worked out by hand, E2 = 40, A4 = 69
    // Spelling of the accidentals, independent of the name: "C♯-Standard" is flat, so its first
    // string, 37, reads as D♭.
    bool flat;
};

// Rows are matched by position, and notes stand in string order, not by pitch. Nashville raises
// the four low strings an octave (40 + 12 = 52) and leaves 59 and 64, so it falls from 67 to 59.
// The twelve-string lists each pair in turn: 52 before 40, and equal notes in the last two pairs.
const Expected expected[] = {
    { "Chromatisch", "Chromatisch", {}, false },
    { "Gitarre 6", "Standard (E)", { 40, 45, 50, 55, 59, 64 }, false },
    { "Gitarre 6", "E♭-Standard (½ Ton tiefer)", { 39, 44, 49, 54, 58, 63 }, true },
    { "Gitarre 6", "D-Standard (1 Ton tiefer)", { 38, 43, 48, 53, 57, 62 }, false },
    { "Gitarre 6", "C♯-Standard (1½ Töne tiefer)", { 37, 42, 47, 52, 56, 61 }, true },
    { "Gitarre 6", "C-Standard (2 Töne tiefer)", { 36, 41, 46, 51, 55, 60 }, true },
    { "Gitarre 6", "H-Standard / Bariton", { 35, 40, 45, 50, 54, 59 }, false },
    { "Gitarre 6", "Drop D", { 38, 45, 50, 55, 59, 64 }, false },
    { "Gitarre 6", "Drop C♯", { 37, 44, 49, 54, 58, 63 }, true },
    { "Gitarre 6", "Drop C", { 36, 43, 48, 53, 57, 62 }, false },
    { "Gitarre 6", "Drop H", { 35, 42, 47, 52, 56, 61 }, false },
    { "Gitarre 6", "Drop A", { 33, 40, 45, 50, 54, 59 }, false },
    { "Gitarre 6", "Double Drop D", { 38, 45, 50, 55, 59, 62 }, false },
    { "Gitarre 6", "DADGAD", { 38, 45, 50, 55, 57, 62 }, false },
    { "Gitarre 6", "Open D", { 38, 45, 50, 54, 57, 62 }, false },
    { "Gitarre 6", "Open G", { 38, 43, 50, 55, 59, 62 }, false },
    { "Gitarre 6", "Open E", { 40, 47, 52, 56, 59, 64 }, false },
    { "Gitarre 6", "Open A", { 40, 45, 52, 57, 61, 64 }, false },
    { "Gitarre 6", "Open C", { 36, 43, 48, 55, 60, 64 }, false },
    { "Gitarre 6", "Nashville-Stimmung", { 52, 57, 62, 67, 59, 64 }, false },
    { "Gitarre 7", "7 Saiten: Standard (H)", { 35, 40, 45, 50, 55, 59, 64 }, false },
    { "Gitarre 7", "7 Saiten: A-Standard", { 33, 38, 43, 48, 53, 57, 62 }, false },
    { "Gitarre 7", "7 Saiten: Drop A", { 33, 40, 45, 50, 55, 59, 64 }, false },
    { "Gitarre 8", "8 Saiten: Standard (F♯)", { 30, 35, 40, 45, 50, 55, 59, 64 }, false },
    { "Gitarre 8", "8 Saiten: Drop E", { 28, 35, 40, 45, 50, 55, 59, 64 }, false },
    { "Gitarre 12", "12 Saiten: Standard (E)", { 52, 40, 57, 45, 62, 50, 67, 55, 59, 59, 64, 64 }, false },
    { "Bass", "Bass 4: Standard (E)", { 28, 33, 38, 43 }, false },
    { "Bass", "Bass 4: Drop D", { 26, 33, 38, 43 }, false },
    { "Bass", "Bass 5: Standard (H)", { 23, 28, 33, 38, 43 }, false },
};

TEST(Tunings, ListHoldsTheChromaticTunerAndTwentyEightTuningsInOrder)
{
    const auto& list = tuner::tunings();
    // Stops the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(list[i].group, utf8(expected[i].group));
        EXPECT_EQ(list[i].name, utf8(expected[i].name));
        EXPECT_EQ(list[i].notes, expected[i].notes);
        EXPECT_EQ(list[i].flat, expected[i].flat);
    }
    // One list for the whole program: the panel keeps indices and references into it.
    EXPECT_EQ(&tuner::tunings(), &list);
}

TEST(Tunings, MakeReadsLettersAccidentalsAndOctaves)
{
    struct Case
    {
        const char* notes;
        std::vector<int> midi;
        bool flat;
    };
    // A number is 12 * (octave + 1) plus the letter's step, then the accidental: F#1 is 24 + 6 =
    // 30. The octave belongs to the letter, so Cb4 is 60 - 1 = 59 and B#3 is 59 + 1 = 60. One flat
    // sign makes the whole tuning flat, even beside a sharp; the letter B alone does not.
    const Case cases[] = {
        { "F#1 B1 E2", { 30, 35, 40 }, false },
        { "Eb2 Ab2", { 39, 44 }, true },
        { "B0", { 23 }, false },
        { "C4 A4", { 60, 69 }, false },
        { "C-1 G9", { 0, 127 }, false },
        { "e2 a#2", { 40, 46 }, false }, // the letter is read in either case
        { "Cb4 B#3", { 59, 60 }, true },
        { "E2  A2", { 40, 45 }, false }, // doubled spaces make no note
        { "", {}, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.notes);
        const auto tuning = tuner::make("Gruppe", "Name", c.notes);
        EXPECT_EQ(tuning.group, "Gruppe");
        EXPECT_EQ(tuning.name, "Name");
        EXPECT_EQ(tuning.notes, c.midi);
        EXPECT_EQ(tuning.flat, c.flat);
    }
}

TEST(Tunings, NoteNamesFollowTheLanguage)
{
    using L = i18n::Lang;
    struct Case
    {
        int note;
        bool flat;
        bool octave;
        L lang;
        const char* name;
    };
    // German writes 71 as H and a flat 70 as plain B, yet a sharp 70 as A♯. Chinese, Hindi and
    // Russian take the English letters. The octave is note / 12 - 1, so 59 gives 3 and 0 gives -1.
    // Natural notes ignore the flat flag, as 64 shows.
    const Case cases[] = {
        { 70, true, false, L::de, "B" },     { 70, true, false, L::en, "B♭" },  { 71, false, false, L::de, "H" },
        { 71, false, false, L::en, "B" },    { 59, false, true, L::fr, "Si3" }, { 69, false, true, L::de, "A4" },
        { 59, false, true, L::de, "H3" },    { 69, false, true, L::es, "La4" }, { 70, false, false, L::de, "A♯" },
        { 61, false, false, L::en, "C♯" },   { 61, true, false, L::en, "D♭" },  { 62, true, true, L::fr, "Ré4" },
        { 63, true, false, L::es, "Mi♭" },   { 63, true, false, L::fr, "Mi♭" }, { 66, false, false, L::es, "Fa♯" },
        { 68, true, false, L::de, "A♭" },    { 40, false, true, L::zh, "E2" },  { 70, true, false, L::hi, "B♭" },
        { 71, false, true, L::ru, "B4" },    { 23, false, true, L::de, "H0" },  { 0, false, true, L::en, "C-1" },
        { 127, false, true, L::fr, "Sol9" }, { 64, true, true, L::de, "E4" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.note << " " << i18n::code(c.lang) << (c.flat ? " flat" : ""));
        EXPECT_EQ(tuner::noteName(c.note, c.flat, c.octave, c.lang), utf8(c.name));
    }
}

TEST(Tunings, NoteNamesFollowEveryPitchClass)
{
    const char* const deFlat[] = { "C", "D♭", "D", "E♭", "E", "F", "G♭", "G", "A♭", "A", "B", "H" };
    const char* const esSharp[] = { "Do", "Do♯", "Re", "Re♯", "Mi", "Fa", "Fa♯", "Sol", "Sol♯", "La", "La♯", "Si" };
    // 48 and 36 are multiples of 12, so pc is the pitch class itself and indexes the name arrays
    // directly.
    for (int pc = 0; pc < 12; ++pc)
    {
        EXPECT_EQ(tuner::noteName(48 + pc, true, false, i18n::Lang::de), utf8(deFlat[pc]));
        EXPECT_EQ(tuner::noteName(36 + pc, false, false, i18n::Lang::es), utf8(esSharp[pc]));
    }
}

TEST(Tunings, NoteNameWithoutALanguageUsesTheOneInUse)
{
    // The settings live in a private folder; switching the language takes effect at once.
    std::string folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getChildFile("tq-tunings-XXXXXX")
                             .getFullPathName()
                             .toStdString();
    // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer;
    // afterwards folder holds the real path.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);

    // Must follow the setenv above, so that the preference goes to the private folder.
    i18n::setPreference("de");
    // Note 71 has a different name in each of the three languages, so a stale language would show.
    EXPECT_EQ(tuner::noteName(71, false, true), "H4");
    i18n::setPreference("fr");
    EXPECT_EQ(tuner::noteName(71, false, true), "Si4");
    i18n::setPreference("en");
    EXPECT_EQ(tuner::noteName(71, false, true), "B4");

    // Reached even when a name is wrong, since the EXPECT checks above do not end the test.
    juce::File(folder).deleteRecursively();
}
} // namespace
