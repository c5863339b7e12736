/*
 * Turns hand-written note lists into tunings of MIDI numbers, and turns MIDI numbers back into
 * note names for display. The rows of the built-in table pass through the same parser that is open
 * to other callers, once, when the list is first asked for; after that it is only read. The two
 * directions meet in the MIDI number and the flat flag: the parser sets the flag from the
 * spelling, and a caller hands it back to choose between sharp and flat names. Note lists use
 * English letters whatever the display language, so B is the note German shows as H.
 */
#include "engine/tuner/Tunings.h"

#include <array>

namespace tuner
{
namespace
{
// The literals hold characters outside ASCII (♯, ♭, ö, é), which the plain `const char*`
// constructor of `juce::String` does not decode as UTF-8.
juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

// Semitone above C of the letters C D E F G A B; −1 for anything that is not a note letter.
int semitoneOf(juce::juce_wchar letter)
{
    // Matches upper case only; `make` converts the letter first.
    switch (letter)
    {
        case 'C': return 0;
        case 'D': return 2;
        case 'E': return 4;
        case 'F': return 5;
        case 'G': return 7;
        case 'A': return 9;
        case 'B': return 11;
        default: return -1;
    }
}

using NameTable = std::array<const char*, 12>;

// The tables are indexed by pitch class, C = 0. Each needs all twelve entries: a missing one would
// compile as a null pointer.
constexpr NameTable deSharp { "C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "H" };
// Index 10 is "B" here but "B♭" in `enFlat`, so MIDI note 70 reads B in German and B♭ in English.
constexpr NameTable deFlat { "C", "D♭", "D", "E♭", "E", "F", "G♭", "G", "A♭", "A", "B", "H" };
constexpr NameTable enSharp { "C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B" };
constexpr NameTable enFlat { "C", "D♭", "D", "E♭", "E", "F", "G♭", "G", "A♭", "A", "B♭", "B" };
constexpr NameTable esSharp { "Do", "Do♯", "Re", "Re♯", "Mi", "Fa", "Fa♯", "Sol", "Sol♯", "La", "La♯", "Si" };
constexpr NameTable esFlat { "Do", "Re♭", "Re", "Mi♭", "Mi", "Fa", "Sol♭", "Sol", "La♭", "La", "Si♭", "Si" };
constexpr NameTable frSharp { "Do", "Do♯", "Ré", "Ré♯", "Mi", "Fa", "Fa♯", "Sol", "Sol♯", "La", "La♯", "Si" };
constexpr NameTable frFlat { "Do", "Ré♭", "Ré", "Mi♭", "Mi", "Fa", "Sol♭", "Sol", "La♭", "La", "Si♭", "Si" };

const NameTable& namesFor(i18n::Lang lang, bool flat)
{
    switch (lang)
    {
        case i18n::Lang::de: return flat ? deFlat : deSharp;
        case i18n::Lang::es: return flat ? esFlat : esSharp;
        case i18n::Lang::fr: return flat ? frFlat : frSharp;
        case i18n::Lang::en:
        case i18n::Lang::zh:
        case i18n::Lang::hi:
        case i18n::Lang::ru:
        // A language without a case of its own gets the English names.
        default: return flat ? enFlat : enSharp;
    }
}

std::vector<Tuning> buildTunings()
{
    struct Row
    {
        const char* group;
        const char* name;
        const char* notes;
    };
    static constexpr Row rows[] = {
        { "Gitarre 6", "Standard (E)", "E2 A2 D3 G3 B3 E4" },
        { "Gitarre 6", "E♭-Standard (½ Ton tiefer)", "Eb2 Ab2 Db3 Gb3 Bb3 Eb4" },
        { "Gitarre 6", "D-Standard (1 Ton tiefer)", "D2 G2 C3 F3 A3 D4" },
        { "Gitarre 6", "C♯-Standard (1½ Töne tiefer)", "Db2 Gb2 B2 E3 Ab3 Db4" },
        { "Gitarre 6", "C-Standard (2 Töne tiefer)", "C2 F2 Bb2 Eb3 G3 C4" },
        { "Gitarre 6", "H-Standard / Bariton", "B1 E2 A2 D3 F#3 B3" },
        { "Gitarre 6", "Drop D", "D2 A2 D3 G3 B3 E4" },
        { "Gitarre 6", "Drop C♯", "Db2 Ab2 Db3 Gb3 Bb3 Eb4" },
        { "Gitarre 6", "Drop C", "C2 G2 C3 F3 A3 D4" },
        { "Gitarre 6", "Drop H", "B1 F#2 B2 E3 G#3 C#4" },
        { "Gitarre 6", "Drop A", "A1 E2 A2 D3 F#3 B3" },
        { "Gitarre 6", "Double Drop D", "D2 A2 D3 G3 B3 D4" },
        { "Gitarre 6", "DADGAD", "D2 A2 D3 G3 A3 D4" },
        { "Gitarre 6", "Open D", "D2 A2 D3 F#3 A3 D4" },
        { "Gitarre 6", "Open G", "D2 G2 D3 G3 B3 D4" },
        { "Gitarre 6", "Open E", "E2 B2 E3 G#3 B3 E4" },
        { "Gitarre 6", "Open A", "E2 A2 E3 A3 C#4 E4" },
        { "Gitarre 6", "Open C", "C2 G2 C3 G3 C4 E4" },
        { "Gitarre 6", "Nashville-Stimmung", "E3 A3 D4 G4 B3 E4" },
        { "Gitarre 7", "7 Saiten: Standard (H)", "B1 E2 A2 D3 G3 B3 E4" },
        { "Gitarre 7", "7 Saiten: A-Standard", "A1 D2 G2 C3 F3 A3 D4" },
        { "Gitarre 7", "7 Saiten: Drop A", "A1 E2 A2 D3 G3 B3 E4" },
        { "Gitarre 8", "8 Saiten: Standard (F♯)", "F#1 B1 E2 A2 D3 G3 B3 E4" },
        { "Gitarre 8", "8 Saiten: Drop E", "E1 B1 E2 A2 D3 G3 B3 E4" },
        { "Gitarre 12", "12 Saiten: Standard (E)", "E3 E2 A3 A2 D4 D3 G4 G3 B3 B3 E4 E4" },
        { "Bass", "Bass 4: Standard (E)", "E1 A1 D2 G2" },
        { "Bass", "Bass 4: Drop D", "D1 A1 D2 G2" },
        { "Bass", "Bass 5: Standard (H)", "B0 E1 A1 D2 G2" },
    };

    std::vector<Tuning> list;
    list.reserve(std::size(rows) + 1);
    // Must stay first: index 0 is the chromatic entry, and the analyser's default index 1 relies
    // on the first row following it.
    list.push_back({ "Chromatisch", "Chromatisch", {}, false });
    for (const auto& row : rows)
        list.push_back(make(utf8(row.group), utf8(row.name), utf8(row.notes)));
    return list;
}
} // namespace

const std::vector<Tuning>& tunings()
{
    // Initialisation of a local static is thread-safe, so simultaneous first callers wait for one
    // build.
    static const std::vector<Tuning> list = buildTunings();
    return list;
}

Tuning make(const juce::String& group, const juce::String& name, const juce::String& notes)
{
    Tuning tuning { group, name, {}, false };
    const auto tokens = juce::StringArray::fromTokens(notes, " ", "");
    for (const auto& token : tokens)
    {
        // Consecutive spaces produce empty tokens.
        if (token.isEmpty())
            continue;
        const int semitone = semitoneOf(juce::CharacterFunctions::toUpperCase(token[0]));
        if (semitone < 0)
            continue; // not a note; the lists are written by hand, so skip rather than guess
        int accidental = 0;
        int octaveStart = 1;
        if (token[1] == '#')
            accidental = 1;
        else if (token[1] == 'b')
            accidental = -1;
        if (accidental != 0)
            octaveStart = 2;
        // Without digits this is octave 0, so "E" alone becomes note 16.
        const int octave = token.substring(octaveStart).getIntValue();
        // "Eb2" gives 12 · 2 + 12 + 4 − 1 = 39, and "F#3" gives 36 + 12 + 6 + 1 = 55.
        tuning.notes.push_back(12 * octave + 12 + semitone + accidental);
        // Case matters: the natural "B2" leaves the flag alone, while one "Bb2" sets it for the
        // whole tuning.
        if (token.containsChar('b'))
            tuning.flat = true;
    }
    return tuning;
}

juce::String noteName(int note, bool flat, bool withOctave)
{
    // The language is read at the time of the call; a name already returned does not follow a
    // later change.
    return noteName(note, flat, withOctave, i18n::current());
}

juce::String noteName(int note, bool flat, bool withOctave, i18n::Lang lang)
{
    // `%` keeps the sign of a negative note: −1 gives −1, which the added 12 turns into 11, a
    // valid table index.
    const int pitchClass = ((note % 12) + 12) % 12;
    auto name = utf8(namesFor(lang, flat)[static_cast<std::size_t>(pitchClass)]);
    if (withOctave)
    {
        // Floor division, so notes below C−1 still count down one octave per twelve.
        const int octave = (note - pitchClass) / 12 - 1;
        // Note 69 gives (69 − 9) / 12 − 1 = 4, and note −1 gives (−1 − 11) / 12 − 1 = −2.
        name << octave;
    }
    return name;
}
} // namespace tuner
