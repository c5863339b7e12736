#pragma once
// A plug-in description as the known list holds one: a stereo effect of the given identity.
#include <juce_audio_processors/juce_audio_processors.h>

namespace tq::test
{
inline juce::PluginDescription plugin(const juce::String& name, const juce::String& maker, const juce::String& format,
                                      const juce::String& file, int uid = 1)
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.manufacturerName = maker;
    d.pluginFormatName = format;
    d.fileOrIdentifier = file;
    d.uniqueId = uid;
    d.deprecatedUid = uid;
    d.category = "Fx";
    d.version = "1.0";
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    return d;
}
} // namespace tq::test
