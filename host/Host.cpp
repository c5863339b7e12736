#include "host/Host.h"

#include "base/AppSettings.h"
#include "base/I18n.h"
#include "base/OutsideText.h"

#include <algorithm>
#include <memory>

namespace tq::host
{
namespace
{
juce::File settingsFolder()
{
    return appSettingsOptions().getDefaultFile().getParentDirectory();
}

juce::File favouritesFile()
{
    return settingsFolder().getChildFile("Plugin-Favoriten.txt");
}

std::unique_ptr<juce::XmlElement> readXml(const juce::File& file)
{
    return outside::parseXmlFile(file);
}

void writeText(const juce::File& file, const juce::String& text)
{
    (void) file.getParentDirectory().createDirectory();
    (void) file.replaceWithText(text, false, false, nullptr);
}

bool available(const juce::PluginDescription& d)
{
    if (!isAbsolutePath(d.fileOrIdentifier))
        return true;
    return juce::File(d.fileOrIdentifier).exists();
}

bool samePlugin(const juce::PluginDescription& a, const juce::PluginDescription& b)
{
    return a.name == b.name && a.manufacturerName == b.manufacturerName;
}
} // namespace

bool isAbsolutePath(const juce::String& fileOrIdentifier)
{
    return fileOrIdentifier.startsWithChar('/') || fileOrIdentifier.startsWithChar('~');
}

juce::AudioPluginFormatManager& formats()
{
    // Built on first use and kept until the program ends; addDefaultFormats asserts when it
    // runs twice, so it runs inside the one construction.
    static juce::AudioPluginFormatManager* manager = [] {
        auto* made = new juce::AudioPluginFormatManager();
        made->addDefaultFormats();
        return made;
    }();
    return *manager;
}

juce::File listFile()
{
    return settingsFolder().getChildFile("Plugins.xml");
}

juce::KnownPluginList& known()
{
    static juce::KnownPluginList* list = new juce::KnownPluginList();
    static juce::String loadedFrom;

    const juce::String path = listFile().getFullPathName();
    if (path.equalsIgnoreCase(loadedFrom))
        return *list;
    loadedFrom = path;

    list->clear();
    list->clearBlacklistedFiles();
    const auto xml = readXml(juce::File(path));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("KNOWNPLUGINS"))
        return *list;
    for (auto* child : xml->getChildIterator())
    {
        if (child->hasTagName("BLACKLISTED"))
        {
            list->addToBlacklist(child->getStringAttribute("id"));
            continue;
        }
        juce::PluginDescription description;
        if (description.loadFromXml(*child))
            list->addType(description);
    }
    return *list;
}

void saveKnown()
{
    // KnownPluginList::createXml writes the types, then the blacklist, in list order.
    if (const auto xml = known().createXml())
    {
        const auto file = listFile();
        (void) file.getParentDirectory().createDirectory();
        (void) xml->writeTo(file);
    }
}

namespace
{
juce::PluginDescription describedBy(const juce::String& identity)
{
    const auto xml = outside::parseXml(identity);
    juce::PluginDescription description;
    if (xml == nullptr || !description.loadFromXml(*xml))
        return {};
    return description;
}
} // namespace

juce::String nameOf(const juce::String& identity)
{
    return describedBy(identity).name;
}

juce::String formatOf(const juce::String& identity)
{
    return describedBy(identity).pluginFormatName;
}

bool isUsable(const juce::PluginDescription& description)
{
    return !description.isInstrument && !description.name.containsIgnoreCase("Tonquader");
}

juce::StringArray& favourites()
{
    static juce::StringArray* list = new juce::StringArray();
    static juce::String loadedFrom;

    // Like the known list, read again only when the settings folder moved (tests do that).
    const auto file = favouritesFile();
    if (file.getFullPathName() == loadedFrom)
        return *list;
    loadedFrom = file.getFullPathName();
    list->clear();
    if (file.existsAsFile())
    {
        // CR LF, LF and CR all end a line; lines are kept as they stand, blank ones dropped.
        const auto text = file.loadFileAsString().replace("\r\n", "\n").replace("\r", "\n");
        for (const auto& line : juce::StringArray::fromLines(text))
            if (line.trim().isNotEmpty())
                list->add(line);
    }
    return *list;
}

void saveFavourites()
{
    writeText(favouritesFile(), favourites().joinIntoString("\r\n"));
}

juce::String favouriteKey(const juce::PluginDescription& description)
{
    return description.manufacturerName + " | " + description.name;
}

juce::String preferredFormat()
{
    const auto file = settingsFolder().getChildFile("Plugin-Format.txt");
    if (!file.existsAsFile())
        return {};
    const auto name = file.loadFileAsString().trim();
    if (name == "AudioUnit" || name == "VST3" || name == "LV2")
        return name;
    return {};
}

bool PluginMenu::pick(int menuId, juce::PluginDescription& description) const
{
    const int index = menuId - firstId;
    if (index < 0 || index >= items.size())
        return false;
    description = items.getReference(index);
    return true;
}

PluginMenu buildMenu(bool favouritesOnly)
{
    auto entries = known().getTypes();
    const auto& favs = favourites();
    for (int i = entries.size(); --i >= 0;)
    {
        const auto& d = entries.getReference(i);
        if (!isUsable(d) || (favouritesOnly && !favs.contains(favouriteKey(d))))
            entries.remove(i);
    }

    std::vector<juce::PluginDescription> sorted(entries.begin(), entries.end());
    std::vector<bool> present;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const juce::PluginDescription& a, const juce::PluginDescription& b) {
                         if (const int c = a.manufacturerName.compareIgnoreCase(b.manufacturerName); c != 0)
                             return c < 0;
                         if (const int c = a.name.compareIgnoreCase(b.name); c != 0)
                             return c < 0;
                         if (const int c = a.pluginFormatName.compare(b.pluginFormatName); c != 0)
                             return c < 0;
                         return available(a) && !available(b);
                     });

    std::vector<juce::PluginDescription> unique;
    for (const auto& d : sorted)
        if (unique.empty() || unique.back().pluginFormatName != d.pluginFormatName || !samePlugin(unique.back(), d))
            unique.push_back(d);

    const auto preferred = preferredFormat();
    if (preferred.isNotEmpty())
    {
        for (int i = static_cast<int>(unique.size()); --i >= 0;)
        {
            const auto& d = unique[static_cast<std::size_t>(i)];
            if (d.pluginFormatName == preferred)
                continue;
            const bool hasPreferred = std::any_of(unique.begin(), unique.end(), [&](const juce::PluginDescription& o) {
                return o.pluginFormatName == preferred && samePlugin(o, d);
            });
            if (hasPreferred)
                unique.erase(unique.begin() + i);
        }
    }

    PluginMenu result;
    juce::String previousMaker;
    for (std::size_t i = 0; i < unique.size(); ++i)
    {
        const auto& d = unique[i];
        const auto maker = d.manufacturerName.isNotEmpty() ? d.manufacturerName : i18n::tr("Unbekannter Hersteller");
        if (i == 0 || maker != previousMaker)
            result.menu.addSectionHeader(maker);
        previousMaker = maker;
        result.items.add(d);

        juce::String label;
        if (!favouritesOnly && favs.contains(favouriteKey(d)))
            label << juce::String::fromUTF8("\xe2\x98\x85 ");
        label << d.name;
        const auto twins = std::count_if(unique.begin(), unique.end(),
                                         [&](const juce::PluginDescription& o) { return samePlugin(o, d); });
        if (twins >= 2)
            label << " (" << d.pluginFormatName << ")";
        result.menu.addItem(result.firstId + static_cast<int>(i), label, true, false);
    }
    return result;
}
} // namespace tq::host
