#include "host/Host.h"

#include "base/AppSettings.h"
#include "base/I18n.h"
#include "base/OutsideText.h"
#include "base/Utf8Repair.h"
#include "host/CrashGuard.h"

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

juce::File lv2FoldersFile()
{
    return settingsFolder().getChildFile("Plugin-LV2-Ordner.txt");
}

/** The longest folder list read: a few folders of a few hundred bytes each. */
constexpr juce::int64 kLv2FoldersCap = 1024 * 1024;

juce::AudioPluginFormat* formatNamed(juce::AudioPluginFormatManager& manager, const juce::String& name)
{
    for (auto* format : manager.getFormats())
        if (format->getName() == name)
            return format;
    return nullptr;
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
    static juce::AudioPluginFormatManager* manager = makeFormats().release();
    return *manager;
}

std::unique_ptr<juce::AudioPluginFormatManager> makeFormats()
{
    auto made = std::make_unique<juce::AudioPluginFormatManager>();
    made->addDefaultFormats();
    if (auto* lv2 = formatNamed(*made, "LV2"))
    {
        const auto folders = lv2Folders();
        if (!folders.isEmpty())
        {
            juce::FileSearchPath path; // added whole: the text form would split a name at ';'
            for (const auto& folder : folders)
                path.add(folder);
            (void) lv2->searchPathsForPlugins(path, true, true);
        }
    }
    return made;
}

juce::Array<juce::File> lv2Folders()
{
    juce::Array<juce::File> folders;
    juce::String text;
    if (!outside::readTextFile(lv2FoldersFile(), kLv2FoldersCap, text))
        return folders;
    for (const auto& line : juce::StringArray::fromLines(text))
    {
        // Only what this program writes: absolute paths of folders that still exist.
        const auto path = line.trimCharactersAtEnd("\r");
        if (!path.startsWithChar('/'))
            continue;
        const juce::File folder(path);
        if (folder.isDirectory() && !folders.contains(folder))
            folders.add(folder);
    }
    return folders;
}

void rememberLv2Folder(const juce::File& folder)
{
    if (!folder.isDirectory())
        return;
    juce::AudioPluginFormatManager& manager = formats();
    if (auto* lv2 = formatNamed(manager, "LV2"))
    {
        const auto own = lv2->getDefaultLocationsToSearch();
        for (int i = 0; i < own.getNumPaths(); ++i)
            if (own[i] == folder)
                return;
    }
    juce::String text;
    (void) outside::readTextFile(lv2FoldersFile(), kLv2FoldersCap, text);
    auto lines = juce::StringArray::fromLines(text);
    lines.removeEmptyStrings();
    if (lines.contains(folder.getFullPathName()))
        return;
    lines.add(folder.getFullPathName());
    writeText(lv2FoldersFile(), lines.joinIntoString("\n") + "\n");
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
    forgetCheckedFiles();
    const auto xml = readXml(juce::File(path));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("KNOWNPLUGINS"))
        return *list;
    int types = 0, blacklisted = 0;
    for (auto* child : xml->getChildIterator())
    {
        if (child->hasTagName("BLACKLISTED"))
        {
            if (++blacklisted <= kMostListedTypes)
                list->addToBlacklist(child->getStringAttribute("id"));
            continue;
        }
        juce::PluginDescription description;
        if (types < kMostListedTypes && description.loadFromXml(*child))
        {
            readCheckedFiles(description, *child);
            list->addType(withLv2TextsDecoded(description));
            ++types;
        }
    }
    return *list;
}

void saveKnown()
{
    // KnownPluginList::createXml writes the types, then the blacklist, in list order.
    if (const auto xml = known().createXml())
    {
        writeCheckedFiles(*xml);
        const auto file = listFile();
        (void) file.getParentDirectory().createDirectory();
        (void) xml->writeTo(file);
    }
}

juce::PluginDescription withLv2TextsDecoded(juce::PluginDescription description)
{
    if (description.pluginFormatName == "LV2")
    {
        description.name = text::decodeByteCopiedUtf8(description.name);
        description.descriptiveName = text::decodeByteCopiedUtf8(description.descriptiveName);
        description.manufacturerName = text::decodeByteCopiedUtf8(description.manufacturerName);
    }
    return description;
}

juce::String shownName(const juce::AudioPluginInstance& instance)
{
    const auto name = instance.getName();
    return instance.getPluginDescription().pluginFormatName == "LV2" ? text::decodeByteCopiedUtf8(name) : name;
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
    // An earlier version keyed the favourite LV2 plug-ins by their byte-copied names, which the
    // known list now holds decoded: such a key follows its plug-in.
    for (const auto& type : known().getTypes())
    {
        if (type.pluginFormatName != "LV2")
            continue;
        const auto key = favouriteKey(type);
        const auto earlier = text::byteCopiedUtf8(key);
        if (earlier != key)
            for (auto& entry : *list)
                if (entry == earlier)
                    entry = key;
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
