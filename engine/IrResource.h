#pragma once

#include "engine/AmpEngine.h"
#include "engine/IrInfo.h"
#include "engine/dsp/Convolver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace tq
{
/** One slot's impulse response, shared between the engine's `ir` array and the runtimes. */
struct AmpEngine::IrResource
{
    /** Description of the file. */
    IrInfo info;
    /** The normalised response at the file's rate, kept so it can be rebuilt for another
        chain rate; empty in an information record. */
    juce::AudioBuffer<float> source;
    double sourceRate = 0.0;
    /** Built for `rate`; null in an information record. */
    std::unique_ptr<Convolver> convolver;
    /** The chain rate the convolver was built for. */
    double rate = 0.0;
    /** True for the information record of a hall response (no source, no convolver). */
    bool infoOnly = false;
};
} // namespace tq
