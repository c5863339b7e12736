#pragma once

#include "engine/Settings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <string_view>

/** The 18 global host parameters: one table of rows that the parameter layout, the copy into
    the engine's `Settings` and every list of the globals read, with their value texts. */
namespace tq::globals
{
/** "-3.0 dB": one decimal and the unit. */
juce::String dbText(float value);
/** "Aus" at −99.5 dB and below, else the plain number in dB. */
juce::String gateText(float value);
/** "Aus" above −0.05 dB, else one decimal in dB. */
juce::String limiterText(float value);
/** "ganz zu" at −89.5 dB and below, else the plain number in dB. */
juce::String gateRangeText(float value);
/** Milliseconds below one second ("3.0 ms", "500 ms"), else seconds ("1.50 s"). */
juce::String timeText(float value);
/** "Mitte", or the side and percentage ("L 25", "R 4"). */
juce::String panText(float value);
/** "12.0 dBu". */
juce::String dbuText(float value);

/** One global parameter. A number (`level` set) is a float parameter whose raw value the
    audio callback copies into that `Settings` field as it is; a switch (`flag` set) is a bool
    parameter whose field is on above 0.5. */
struct Global
{
    /** Parameter id, version 1; part of every stored state. */
    const char* id;
    /** Host name: a German source text, translated once when the layout is built unless
        `translatedName` is false (names that read the same in every language). */
    const char* name;
    bool translatedName;
    /** Range, step (0 for a continuous one) and the value the range is skewed to put in the
        middle of the travel (0 for a linear range). Unused for a switch. */
    float lo, hi, step, centre;
    /** Default; a switch's is 1 or 0. */
    float initial;
    /** Unit label shown by hosts ("" for none). */
    const char* label;
    /** Value text of a number; null for a switch. */
    juce::String (*text)(float);
    /** The `Settings` field a number feeds, or null. */
    float Settings::*level;
    /** The `Settings` field a switch feeds, or null. */
    bool Settings::*flag;
};

/** The globals in creation order: the host's parameter indices and the processor's raw values
    follow it. */
inline constexpr std::array<Global, 18> kTable { {
    { "input", "Eingang", true, -24.0f, 24.0f, 0.1f, 0.0f, 0.0f, "dB", dbText, &Settings::input, nullptr },
    { "gate", "Gate", false, -100.0f, -20.0f, 0.1f, 0.0f, -100.0f, "", gateText, &Settings::gate, nullptr },
    { "output", "Ausgang", true, -36.0f, 12.0f, 0.1f, 0.0f, 0.0f, "dB", dbText, &Settings::output, nullptr },
    { "normalize", "Lautheit angleichen", true, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, "", nullptr, nullptr,
      &Settings::normalize },
    { "calibrate", "Eingang kalibrieren", true, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, "", nullptr, nullptr,
      &Settings::calibrate },
    { "interface", "Interface-Pegel", true, -6.0f, 30.0f, 0.1f, 0.0f, 12.0f, "dBu", dbuText, &Settings::interface,
      nullptr },
    { "levelA", "Zweig A Pegel", true, -36.0f, 12.0f, 0.1f, 0.0f, 0.0f, "dB", dbText, &Settings::levelA, nullptr },
    { "panA", "Zweig A Balance", true, -1.0f, 1.0f, 0.01f, 0.0f, 0.0f, "", panText, &Settings::panA, nullptr },
    { "levelB", "Zweig B Pegel", true, -36.0f, 12.0f, 0.1f, 0.0f, 0.0f, "dB", dbText, &Settings::levelB, nullptr },
    { "panB", "Zweig B Balance", true, -1.0f, 1.0f, 0.01f, 0.0f, 0.0f, "", panText, &Settings::panB, nullptr },
    { "pan", "Panorama", true, -1.0f, 1.0f, 0.01f, 0.0f, 0.0f, "", panText, &Settings::pan, nullptr },
    { "limiter", "Limiter", false, -24.0f, 0.0f, 0.1f, 0.0f, 0.0f, "", limiterText, &Settings::limiter, nullptr },
    { "gateRange", "Gate Absenkung", true, -90.0f, 0.0f, 0.5f, 0.0f, -90.0f, "", gateRangeText, &Settings::gateRange,
      nullptr },
    { "gateAttack", "Gate Attack", true, 0.1f, 50.0f, 0.0f, 3.0f, 1.0f, "", timeText, &Settings::gateAttack, nullptr },
    { "gateHold", "Gate Hold", true, 0.0f, 500.0f, 0.0f, 60.0f, 50.0f, "", timeText, &Settings::gateHold, nullptr },
    { "gateRelease", "Gate Release", true, 5.0f, 2000.0f, 0.0f, 150.0f, 60.0f, "", timeText, &Settings::gateRelease,
      nullptr },
    { "muteA", "Zweig A stumm", true, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, "", nullptr, nullptr, &Settings::muteA },
    { "muteB", "Zweig B stumm", true, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, "", nullptr, nullptr, &Settings::muteB },
} };

/** Number of globals. */
inline constexpr std::size_t kCount = kTable.size();

/** Ids of the globals in creation order (the `id` column of `kTable`). */
inline constexpr std::array<const char*, kCount> kIds = [] {
    std::array<const char*, kCount> ids {};
    for (std::size_t i = 0; i < kCount; ++i)
        ids[i] = kTable[i].id;
    return ids;
}();

/** Defaults of the globals in creation order, switches as 1 and 0 (the `initial` column). */
inline constexpr std::array<float, kCount> kDefaults = [] {
    std::array<float, kCount> defaults {};
    for (std::size_t i = 0; i < kCount; ++i)
        defaults[i] = kTable[i].initial;
    return defaults;
}();

/** The row of the global `id`, or null when there is none. */
constexpr const Global* find(std::string_view id) noexcept
{
    for (const auto& g : kTable)
        if (id == g.id)
            return &g;
    return nullptr;
}

/** Copies one block's raw values, in creation order and all finite, into their `Settings`
    fields. Audio thread: no allocation. */
void copyInto(const std::array<float, kCount>& values, Settings& settings) noexcept;
} // namespace tq::globals
