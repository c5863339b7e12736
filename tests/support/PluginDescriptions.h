#pragma once
// Plug-in descriptions as the known list holds them, and identities as the engine stores them.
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

/** A plug-in identity as the engine stores one: the description's XML on one line. */
inline juce::String identityOf(const juce::PluginDescription& d)
{
    return d.createXml()->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
} // namespace tq::test
