#pragma once

#include "engine/AmpEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tq
{
/** One slot's hosted plug-in, shared with every runtime that contains the block. */
struct AmpEngine::PluginResource
{
    /** Prepares the instance for a rate (Hz) and largest chunk (samples): main buses set to the
        first pair it takes of (stereo, stereo), (mono, stereo), (mono, mono), then the work
        buffer and MIDI storage sized so the audio thread allocates nothing. Message thread,
        while no published runtime holds the resource. May throw what the plug-in throws. */
    void prepare(double rate, int block);

    std::shared_ptr<juce::AudioPluginInstance> instance;
    /** Work buffer of the audio thread, max(2, inputs, outputs) channels × preparedBlock. */
    juce::AudioBuffer<float> buffer;
    /** Passed with every chunk, kept empty. */
    juce::MidiBuffer midi;
    double preparedRate = 0.0;
    int preparedBlock = 0;
    /** The instance's latency in samples, refreshed by housekeeping. */
    int latency = 0;
    /** Channels of the first input and output bus; 0 when the bus is missing. */
    int numInputs = 2;
    int numOutputs = 2;
};
} // namespace tq
