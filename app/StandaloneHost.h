#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

/** What the main window may reach of the standalone host that runs the processor. JUCE 7's
    `StandalonePluginHolder::getInstance()` finds only a holder inside JUCE's own window
    class, and this program builds its own window, so the host registers here instead. */
namespace tq::standalone
{
/** The host's input-mute value (its "shouldMuteInput" setting); null while the program does
    not run in the standalone host. Setting it to false unmutes the audio input. Message
    thread. */
juce::Value* inputMute();

/** Registers the host's input-mute value, or clears it with null before the host goes.
    Message thread. */
void setInputMute(juce::Value* value);

/** Has the host save its audio device state (the input mute among it) at once; nothing
    while no host registered a saver. Message thread. */
void saveDeviceState();

/** Registers how the host saves its device state, or clears it with an empty function.
    Message thread. */
void setDeviceStateSaver(std::function<void()> saver);
} // namespace tq::standalone
