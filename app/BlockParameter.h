#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace tq
{
class AmpEngine;

namespace fx
{
struct ParamSpec;
}

/** German display names of the 20 block types in type order, shown through i18n::tr. */
extern const std::array<const char*, 20> blockTypeNames;

/** The display name of a block type, translated; a number outside the table shows the
    equaliser's name. */
juce::String blockTypeName(int type);
} // namespace tq

/** One host parameter of a block slot: on/off (control −2), level (−1) or parameter p1 … p12
    (0 … 11). It keeps only its normalised position; its value lives in the slot's control
    record in the engine, where host automation, MIDI and the user interface meet. Its name,
    range and texts follow whatever block type occupies the slot.

    Threads: `setValue`, `apply` and the mappings run on host, audio and MIDI threads without
    a lock or an allocation; the names and texts allocate and are for host threads.
    `midiGesture`, `uiGesture` and `lastMidiMs` belong to the message thread. */
class BlockParameter : public juce::AudioProcessorParameterWithID
{
public:
    BlockParameter(tq::AmpEngine& engine, int slot, int control);

    /** "b<slot+1>_on", "b<slot+1>_level" or "b<slot+1>_p<control+1>". */
    static juce::String idFor(int slot, int control);

    /** The real value of a normalised position for the block now in the slot: dB for the
        level, 1 or 0 for on/off, the ParamSpec's range (skewed around its centre) for a
        parameter; the clamped position itself where the slot has no such parameter. */
    float toReal(float normalised) const noexcept;

    /** The normalised position of a real value; the inverse of toReal. */
    float toNorm(float real) const noexcept;

    /** Writes a normalised position into the slot's control record. Values that are not
        finite, empty slots and parameters without a spec change nothing. Any thread. */
    void apply(float normalised) noexcept;

    /** The parameter description of this control for the block now in the slot; null for
        on/off, level, an empty slot, a block without parameters or a control past its
        table. Any thread: the tables live as long as the engine. */
    const tq::fx::ParamSpec* spec() const noexcept;

    /** The block type now in the slot; −1 when it is empty. */
    int blockType() const noexcept;

    float getValue() const override;
    /** Host automation and setValueNotifyingHost: stores the position and applies it. A value
        that is not finite is ignored, so a block value never becomes NaN. */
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
    /** Set by a MIDI controller that moved the value; taken by the block synchronisation. */
    std::atomic<bool> midiPending { false };
    /** A host gesture opened for MIDI movements is open. */
    bool midiGesture = false;
    /** The effect panel holds a host gesture open while the user drags this control. */
    bool uiGesture = false;
    /** Millisecond counter of the last MIDI movement passed to the host. */
    std::uint32_t lastMidiMs = 0;
    tq::AmpEngine* engine;
    std::atomic<float> value;
};
