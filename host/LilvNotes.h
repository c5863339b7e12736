#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

namespace tq::host
{
/** Runs `read`, a call that has JUCE's LV2 format read bundles through lilv, with lilv's note
    that it read a plug-in's bundle again ("lilv_world_add_plugin(): warning: Reloading plugin
    <uri>") kept off the standard error stream. lilv writes its notes straight to the stream,
    with no hook, and JUCE's format reads every bundle of a folder again when it searches the
    folder: one line per plug-in, which says nothing wrong. Everything else written to the
    stream meanwhile, by lilv or by another thread, is passed on after the call, in its order.
    Returns the URIs of the notes held back, which `lv2ReadsAgain` also counts. Message
    thread. */
juce::StringArray readLv2Quietly(const std::function<void()>& read);

/** How many times in this run `readLv2Quietly` held back the note of each plug-in (by URI):
    how often its bundle was read again. Message thread. */
const std::map<juce::String, int>& lv2ReadsAgain();
} // namespace tq::host
