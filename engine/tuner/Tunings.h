#pragma once

#include "base/I18n.h"

#include <juce_core/juce_core.h>

#include <vector>

/** The tuner's model: instrument tunings, note names and the pitch detector (PitchAnalyzer.h). */
namespace tuner
{
/** One instrument tuning as offered in the tuner's menu. */
struct Tuning
{
    /** Heading of the menu section; German source text, translated where it is shown. */
    juce::String group;
    /** German source text; also the key under which the choice is stored in the view state. */
    juce::String name;
    /** Open strings as MIDI notes in the order the tuner shows them; empty for the chromatic tuner. */
    std::vector<int> notes;
    /** Notes of this tuning are spelled with flats. */
    bool flat = false;
};

/** The fixed list: the chromatic tuner first, then the 28 instrument tunings. Built on first
    use and never changed, so references into it stay valid. Any thread. */
const std::vector<Tuning>& tunings();

/** Builds a tuning from a note list such as "Eb2 Ab2 Db3": letter, optional '#' or 'b', octave
    (C4 = 60). A lowercase 'b' anywhere in the list spells the tuning with flats. */
Tuning make(const juce::String& group, const juce::String& name, const juce::String& notes);

/** Name of a MIDI note's pitch class in the user's language ("H" in German, "Si" in Spanish and
    French), with its octave number appended when asked (A4, H3, La4). */
juce::String noteName(int note, bool flat, bool withOctave);
/** As above in a given language; German, Spanish and French have their own names, every other
    language uses the English ones. */
juce::String noteName(int note, bool flat, bool withOctave, i18n::Lang lang);
} // namespace tuner
