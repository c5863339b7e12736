#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tq
{
/** What the user interface and the application core learn about a loaded amplifier model.
    Filled by the model loader; the engine hands out copies. A default-constructed record is the
    empty one: empty texts, 48000 Hz, every flag false, every number 0, no breakpoints. */
struct ModelInfo
{
    /** Full path of the model file. */
    juce::String file;
    /** Metadata "name", else the file name without extension. */
    juce::String name;
    /** Display label of the architecture ("A2", "WaveNet (A1)", or the file's value). */
    juce::String architecture;
    /** The file's "version". */
    juce::String version;
    /** Maker and model of the captured gear, trimmed. */
    juce::String gear;
    juce::String gearType;
    /** The capture includes a cabinet. */
    bool fullRig = false;
    juce::String modeledBy;
    /** Rate the model was made at, in Hz. */
    double sampleRate = 48000.0;
    bool a2 = false;
    /** The model can switch its size. */
    bool slimmable = false;
    std::vector<double> sizeBreakpoints;
    bool hasLoudness = false;
    /** Loudness in dB. */
    double loudness = 0.0;
    bool hasInputLevel = false;
    /** Interface input level in dBu the capture was made for. */
    double inputLevelDbu = 0.0;
    /** Loaded as a parametric model. */
    bool parametric = false;
    /** Number of parametric controls, at most 12. */
    int numControls = 0;
};
} // namespace tq
