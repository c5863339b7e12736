#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** Value texts and the creation-order table of the 18 global host parameters. */
namespace tq::globals
{
/** Ids of the globals in creation order; the processor's raw values follow this order. */
inline constexpr std::array<const char*, 18> kIds { "input",  "gate",       "output",     "normalize", "calibrate",
                                                    "interface", "levelA",  "panA",       "levelB",    "panB",
                                                    "pan",    "limiter",    "gateRange",  "gateAttack", "gateHold",
                                                    "gateRelease", "muteA", "muteB" };

/** Defaults of the globals in creation order (switches as 1 and 0). */
inline constexpr std::array<float, 18> kDefaults { 0.0f,   -100.0f, 0.0f, 1.0f, 0.0f, 12.0f, 0.0f, 0.0f, 0.0f,
                                                   0.0f,   0.0f,    0.0f, -90.0f, 1.0f, 50.0f, 60.0f, 0.0f, 0.0f };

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
} // namespace tq::globals
