#include "host/HostPluginFactory.h"

#include "host/Host.h"

namespace tq::host
{
namespace
{
/** A plug-in the checker put on the blacklist crashed or hung while it was loaded; creating it
    in this process would take the program down, so it counts as not found. */
bool blacklisted(const juce::String& fileOrIdentifier)
{
    return known().getBlacklistedFiles().contains(fileOrIdentifier);
}

bool pathExists(const juce::String& fileOrIdentifier)
{
    if (fileOrIdentifier.startsWithChar('~'))
        return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
            .getChildFile(fileOrIdentifier.substring(1).trimCharactersAtStart("/"))
            .exists();
    return juce::File(fileOrIdentifier).exists();
}

/** The description to create for a stored one: an exact entry of the known list, else the same
    plug-in by name (preferring the stored format), else the stored one when its file still
    exists. False when none is usable. */
bool findDescription(const juce::PluginDescription& stored, juce::PluginDescription& found)
{
    juce::Array<juce::PluginDescription> entries;
    for (const auto& type : known().getTypes())
        if (!blacklisted(type.fileOrIdentifier))
            entries.add(type);

    for (const auto& e : entries)
        if (e.fileOrIdentifier == stored.fileOrIdentifier && e.deprecatedUid == stored.deprecatedUid
            && e.uniqueId == stored.uniqueId)
        {
            found = e;
            return true;
        }

    const juce::PluginDescription* first = nullptr;
    const juce::PluginDescription* sameFormat = nullptr;
    for (const auto& e : entries)
        if (e.name == stored.name && e.manufacturerName == stored.manufacturerName)
        {
            if (first == nullptr)
                first = &e;
            if (e.pluginFormatName == stored.pluginFormatName)
                sameFormat = &e;
        }
    if (sameFormat != nullptr || first != nullptr)
    {
        found = sameFormat != nullptr ? *sameFormat : *first;
        return true;
    }

    const auto& id = stored.fileOrIdentifier;
    if (id.isEmpty() || blacklisted(id))
        return false;
    if (isAbsolutePath(id) && !pathExists(id))
        return false;
    for (auto* format : formats().getFormats())
        if (format->getName() == stored.pluginFormatName && format->doesPluginStillExist(stored))
        {
            found = stored;
            return true;
        }
    return false;
}

class KnownListFactory final : public PluginFactory
{
public:
    bool find(const juce::PluginDescription& stored, juce::PluginDescription& found) override
    {
        return findDescription(stored, found);
    }

    void create(const juce::PluginDescription& description, double rate, int block, Created created) override
    {
        formats().createPluginInstanceAsync(description, rate, block, std::move(created));
    }
};
} // namespace

PluginFactory& pluginFactory()
{
    static KnownListFactory factory;
    return factory;
}
} // namespace tq::host
