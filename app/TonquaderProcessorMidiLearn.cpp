// MIDI learn, the controller map and the directly opened MIDI input.
#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "base/AppSettings.h"
#include "base/I18n.h"

#include <algorithm>

namespace
{
/** A pedal whose measured travel is shorter than this still acts over the whole scale. */
constexpr int kMinimumSpan = 24;

// Controls count as in the host parameters: -2 is the switch, -1 the level, 0 and up the block's
// own parameters.
bool validControl(int slot, int control) noexcept
{
    return slot >= 0 && slot < tq::AmpEngine::kSlots && control >= -2 && control < tq::kBlockParams;
}
} // namespace

void TonquaderProcessor::handleController(int controller, int value) noexcept
{
    if (controller < 0 || controller >= static_cast<int>(midiTarget.size()))
        return;
    const auto cc = static_cast<std::size_t>(controller);
    const int v = std::min(value, 127);

    // Exactly one event completes a learn, even with two controllers moving at once.
    int armed = learnTarget.load();
    if (armed >= 0 && learnTarget.compare_exchange_strong(armed, -1))
    {
        midiTarget[cc].exchange(armed);
        // Both ends start at the learned value, so the travel is measured afresh and widens with
        // each new extreme.
        midiLo[cc].exchange(v);
        midiHi[cc].exchange(v);
        learnedCc.exchange(controller);
    }

    // Read after the learn step, so the event that completes a learn already moves its new
    // parameter.
    const int target = midiTarget[cc].load();
    if (target < 0 || target >= static_cast<int>(blockParams.size()))
        return;

    int lo = midiLo[cc].load(std::memory_order_relaxed);
    int hi = midiHi[cc].load(std::memory_order_relaxed);
    if (v < lo)
        midiLo[cc].store(lo = v, std::memory_order_relaxed);
    if (v > hi)
        midiHi[cc].store(hi = v, std::memory_order_relaxed);

    const int span = hi - lo;
    // With a travel of 20 to 100, the value 60 gives 40 / 80 = 0.5. Right after a learn the span
    // is 0, so the value counts on the full scale and the division by zero is avoided: 64 gives
    // about 0.504.
    float x =
        span >= kMinimumSpan ? static_cast<float>(v - lo) / static_cast<float>(span) : static_cast<float>(v) / 127.0f;
    if (midiInvert[cc].load())
        x = 1.0f - x;

    auto* parameter = blockParams[static_cast<std::size_t>(target)];
    // A switch flips at the middle; anything else follows the position.
    const float position = parameter->control == -2 ? (x >= 0.5f ? 1.0f : 0.0f) : std::clamp(x, 0.0f, 1.0f);
    parameter->value.store(position, std::memory_order_relaxed);
    parameter->apply(position);
    // Set last, so whoever sees the flag also sees the value stored before it.
    parameter->midiPending.store(true);
}

void TonquaderProcessor::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    // Control changes on any channel; everything else is for other programs.
    if (message.getRawDataSize() >= 3)
    {
        const auto* data = message.getRawData();
        // The upper four bits hold the kind of message, 0xB0 being a control change; the lower
        // four hold the channel and are masked out.
        if ((data[0] & 0xF0) == 0xB0)
            handleController(data[1] & 0x7F, data[2] & 0x7F);
    }
}

void TonquaderProcessor::startMidiLearn(int slot, int control)
{
    const int index = slot * kControlsPerSlot + control + 2;
    if (!validControl(slot, control) || index >= static_cast<int>(blockParams.size()))
        return;
    // A learn completed since the last tick is reported and its duplicates unmapped first;
    // clearing it unseen would leave two controllers on one parameter.
    takeLearnReport();
    learnTarget.exchange(index);
    setStatus(i18n::tr("MIDI-Learn: Pedal oder Regler am MIDI-Gerät bewegen …"), false);
    sendChangeMessage();
}

void TonquaderProcessor::cancelMidiLearn()
{
    // The exchange tells whether a learn was still armed. If a controller completed it just
    // before, nothing is left to cancel and no message appears.
    if (learnTarget.exchange(-1) < 0)
        return;
    setStatus(i18n::tr("MIDI-Learn abgebrochen"), false);
    sendChangeMessage();
}

void TonquaderProcessor::clearMidi(int slot, int control)
{
    if (!validControl(slot, control))
        return;
    const int index = slot * kControlsPerSlot + control + 2;
    // Goes through the whole map, so every controller on this parameter is released.
    for (auto& target : midiTarget)
        if (target.load() == index)
            target.exchange(-1);
    sendChangeMessage();
}

void TonquaderProcessor::setDirectMidiSetting(const juce::String& identifier)
{
    auto settings = tq::openAppSettings();
    settings->setValue("midiDirect", identifier);
    settings->saveIfNeeded();
    // Raised after saving, so whoever sees the new count also finds the new setting.
    directMidiGeneration.fetch_add(1);
}

void TonquaderProcessor::openDirectMidi()
{
    // Noted before the setting is read: a change arriving in between still shows as a newer
    // generation.
    directMidiGenerationSeen = directMidiGeneration.load();
    const juce::String id = tq::openAppSettings()->getValue("midiDirect");

    // A changed identifier closes the old device first. An unchanged one returns early if its
    // device is open or none is wanted; if the device could not be opened before, it is tried
    // again.
    if (id != directMidiId)
    {
        if (directMidiInput != nullptr)
        {
            directMidiInput->stop();
            directMidiInput.reset();
        }
    }
    else if (id.isEmpty() || directMidiInput != nullptr)
    {
        return;
    }

    directMidiId = id;
    if (id.isEmpty())
        return;

    juce::String name = id;
    for (const auto& device : juce::MidiInput::getAvailableDevices())
        if (device.identifier == id)
            name = device.name;

    // Messages reach handleIncomingMidiMessage only after start.
    if (auto device = juce::MidiInput::openDevice(id, this))
    {
        device->start();
        directMidiInput = std::move(device);
        setStatus(i18n::tr("MIDI-Gerät direkt: {0}", { name }), false);
    }
    else
    {
        setStatus(
            i18n::tr("MIDI-Gerät {0} lässt sich nicht öffnen (benutzt es ein anderes Programm exklusiv?)", { name }),
            true);
    }
    sendChangeMessage();
}
