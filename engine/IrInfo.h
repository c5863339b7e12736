#pragma once

#include <juce_core/juce_core.h>

namespace tq
{
/** What the user interface learns about a loaded impulse-response file. Passed by value. */
struct IrInfo
{
    /** Full path of the file. */
    juce::String path;
    /** File name without extension. */
    juce::String name;
    /** The file's sample rate in Hz. */
    double sampleRate = 0.0;
    /** Channels used: 1 or 2. */
    int channels = 0;
    /** Length of the part read, in milliseconds. */
    double lengthMs = 0.0;
};
} // namespace tq
