#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace tq
{
class AmpEngine;
}

/** One host parameter of a block slot: on/off (control −2), level (−1) or parameter p1 … p12
    (0 … 11). It keeps only its normalised position; its value lives in the slot's control
    record in the engine, where host automation, MIDI and the user interface meet.

    For now it stores the position only: mapping to the control record, names and texts per
    block type follow with the block-parameter work. */
class BlockParameter : public juce::AudioProcessorParameterWithID
{
public:
    BlockParameter(tq::AmpEngine& engine, int slot, int control);

    /** "b<slot+1>_on", "b<slot+1>_level" or "b<slot+1>_p<control+1>". */
    static juce::String idFor(int slot, int control);

    float getValue() const override;
    void setValue(float newValue) override;
    float getDefaultValue() const override;
    juce::String getName(int maximumStringLength) const override;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isBoolean() const override;
    juce::String getText(float normalisedValue, int maximumStringLength) const override;
    float getValueForText(const juce::String& text) const override;

    const int slot;
    const int control;
    std::atomic<bool> midiPending { false };
    bool midiGesture = false;
    bool uiGesture = false;
    std::uint32_t lastMidiMs = 0;
    tq::AmpEngine* engine;
    std::atomic<float> value;
};
