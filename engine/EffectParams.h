#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <vector>

/** The vocabulary of the built-in effects: their kinds, the parameter table of each kind,
    value texts, tempo-sync divisions and the mapping between a control's travel and a value.
    Each kind's row in the effect registry (engine/fx/EffectRegistry.h) holds its block type
    and its table. Tables are built on first use and read-only afterwards; any thread may read them, but the
    audio thread has no need to: effects read their parameters by position. */
namespace tq::fx
{
/** The sixteen built-in effect kinds; the value indexes the parameter tables. Scoped, because
    the effects themselves are classes of the same names in this namespace. */
enum class Kind : int
{
    Delay = 0,
    Hall = 1,
    Comp = 2,
    Filter = 3,
    Ir = 4,
    Wah = 5,
    Pitch = 6,
    Oct = 7,
    Flanger = 8,
    Phaser = 9,
    Chorus = 10,
    Trem = 11,
    Drive = 12,
    Volume = 13,
    Room = 14,
    Looper = 15
};

inline constexpr int kindCount = 16;

/** Unit codes of `ParamSpec::unit`; they select the value text of `format`. */
namespace unit
{
inline constexpr int ms = 0;
inline constexpr int seconds = 1;
inline constexpr int hz = 2;
inline constexpr int db = 3;
inline constexpr int percent = 4; // a fraction 0..1 shown as percent
inline constexpr int choice = 5;  // index into ParamSpec::choices
inline constexpr int ratio = 6;
inline constexpr int octaves = 7;
inline constexpr int rate = 8; // modulation rate in Hz
inline constexpr int quality = 9;
inline constexpr int semitones = 10;
inline constexpr int cents = 11;
inline constexpr int number = 12;
} // namespace unit

/** One parameter of an effect, or one control of a parametric amplifier model. */
struct ParamSpec
{
    const char* key = "";   // stored as "fx_" + key in presets and project state
    const char* label = ""; // German source text, translated by whoever shows it
    float min = 0.0f;
    float max = 1.0f;
    float def = 0.0f;
    /** Value at the middle of a control's travel; the mapping is linear unless
        min < centre < max. */
    float centre = 0.0f;
    int unit = unit::number;
    /** Texts of a switch in index order; the value is the index held as a float. */
    std::vector<const char*> choices;
    /** Choice texts are shown as they stand (UTF-8), never translated. */
    bool literal = false;
};

/** The parameter table of a kind, in the order of a block's twelve parameters. A value
    outside the sixteen kinds yields the hall table. The first call builds every table. */
const std::vector<ParamSpec>& params(Kind kind);

/** The effect kind of a block type (tq::BlockType as int). Types without an effect
    (amplifier, cabinet, equaliser, plug-in) and values outside 3..19 give Hall: callers
    decide first whether a type is an effect at all. */
Kind kindOf(int blockType);

/** Names of the fifteen tempo-sync divisions; index 0 ("frei") means free running. */
const std::vector<const char*>& syncNames();

/** Length of a tempo-sync division in quarter notes; 0 for free running. Indices above 14
    read as 14, below 0 as 0. */
double syncBeats(int index);

/** Delay-line lengths of the algorithmic reverb in milliseconds: eight for the room, eight
    for the hall, eight for plate and spring. */
inline constexpr std::array<float, 24> hallLengthsMs { 12.7f, 15.1f, 16.9f, 18.7f, 21.3f, 23.9f, 26.1f, 29.3f,
                                                       31.7f, 37.9f, 41.3f, 45.1f, 53.9f, 59.3f, 67.1f, 73.7f,
                                                       9.7f,  12.3f, 14.9f, 17.1f, 20.3f, 23.9f, 27.1f, 31.3f };

/** Text of choice `index` of a switch; empty past the last choice. Literal specs and texts
    that begin with a digit are shown as they stand, all others translated. */
juce::String choiceText(const ParamSpec& spec, std::size_t index);

/** Display text of a value in the parameter's unit ("375 ms", "6.00 kHz", "+12 HT", …). */
juce::String format(const ParamSpec& spec, float value);

/** Skew factor k of a ParamSpec's control travel: log(0.5) / log((centre − min) / (max − min))
    when min < centre < max, else 1 (linear). */
double skewFactor(const ParamSpec& spec);

/** Value at a normalised control position (clamped to 0..1): min + (max − min) · v^(1/k). */
float fromNormalised(const ParamSpec& spec, float normalised);

/** Control position 0..1 of a value (clamped to the range); the inverse of fromNormalised. */
float toNormalised(const ParamSpec& spec, float value);
} // namespace tq::fx
