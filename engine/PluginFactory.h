#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace tq
{
/** Where the engine gets hosted plug-ins from. The engine knows plug-ins only as stored
    descriptions; which plug-ins are installed, which crashed the checker and how an instance is
    made belong to the plug-in host above it, which provides this. Message thread. */
class PluginFactory
{
public:
    using Created = std::function<void(std::unique_ptr<juce::AudioPluginInstance>, const juce::String& error)>;

    virtual ~PluginFactory() = default;

    /** The description to create for a stored one: false when no usable plug-in matches. */
    virtual bool find(const juce::PluginDescription& stored, juce::PluginDescription& found) = 0;

    /** Creates an instance asynchronously; `created` may be called before this returns. */
    virtual void create(const juce::PluginDescription& description, double rate, int block, Created created) = 0;
};
} // namespace tq
