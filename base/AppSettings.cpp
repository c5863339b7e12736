#include "base/AppSettings.h"

#include "base/I18n.h"
#include "base/platform/Platform.h"

#include <mutex>

namespace tq
{
juce::PropertiesFile::Options appSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tonquader";
    options.filenameSuffix = "settings";
    // JUCE places a relative folder name under the home folder itself on Linux; the settings
    // belong in the user's configuration folder, so the folder is given as an absolute path.
    options.folderName = platform::dataFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

namespace
{
// The names of juce::PropertiesFile's XML format.
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";

std::mutex setAsideLock;
juce::StringArray& setAsideNames()
{
    static juce::StringArray* names = new juce::StringArray();
    return *names;
}

int valueCount(const juce::XmlElement& root)
{
    int count = 0;
    for (const auto* e : root.getChildIterator())
        count += e->getTagName().equalsIgnoreCase(valueTag) ? 1 : 0;
    return count;
}

/** The tree of a settings file, read once. A refused file is renamed aside; `usable` is false
    when that failed. Null for a missing or refused file. */
std::unique_ptr<juce::XmlElement> readSettings(const juce::File& file, juce::int64 cap, bool& usable)
{
    usable = true;
    if (!file.exists())
        return nullptr;
    if (auto tree = outside::parseXmlFile(file, cap); tree != nullptr && valueCount(*tree) <= kMaxSettingsValues)
        return tree;
    const auto aside = file.getSiblingFile(file.getFileName() + ".refused").getNonexistentSibling(false);
    if (!file.moveFileTo(aside))
    {
        usable = false;
        return nullptr;
    }
    const std::lock_guard<std::mutex> hold(setAsideLock);
    setAsideNames().add(aside.getFileName());
    return nullptr;
}

juce::XmlElement::TextFormat valueFormat()
{
    return juce::XmlElement::TextFormat().singleLine().withoutHeader();
}

/** True when JUCE's parser would start reading the text as markup: its first character after
    white space (by JUCE's own test) opens a tag. Any other text it gives up on at once. */
bool juceReadsAsMarkup(const juce::String& text)
{
    auto p = text.getCharPointer();
    p.incrementToEndOfWhitespace();
    return *p == '<';
}

/** The value as the element JUCE's class would store it, when it is a document whose tree JUCE
    writes back as the same text; null for any other value, which is stored as text. */
std::unique_ptr<juce::XmlElement> asElement(const juce::String& value)
{
    if (!juceReadsAsMarkup(value))
        return nullptr;
    auto tree = outside::parseXml(value);
    if (tree == nullptr || tree->toString(valueFormat()) != value)
        return nullptr;
    return tree;
}
} // namespace

SettingsFile::SettingsFile(const juce::PropertiesFile::Options& optionsToUse, juce::int64 cap)
    : juce::PropertySet(optionsToUse.ignoreCaseOfKeyNames), options(optionsToUse), file(optionsToUse.getDefaultFile())
{
    // Only the XML format is read and written: the program never stored another.
    jassert(options.storageFormat == juce::PropertiesFile::storeAsXML);
    bool usable = true;
    if (const auto tree = readSettings(file, cap, usable); tree != nullptr)
        load(*tree);
    if (!usable)
        file = juce::File();
}

SettingsFile::~SettingsFile()
{
    stopTimer();
    saveIfNeeded();
}

void SettingsFile::load(const juce::XmlElement& root)
{
    // JUCE's class matches the format's tags regardless of case, its attribute names exactly.
    if (!root.getTagName().equalsIgnoreCase(fileTag))
        return;
    auto& values = getAllProperties();
    for (const auto* e : root.getChildIterator())
    {
        const auto name = e->getStringAttribute(nameAttribute);
        if (!e->getTagName().equalsIgnoreCase(valueTag) || name.isEmpty())
            continue;
        const auto* element = e->getFirstChildElement();
        const auto text = element != nullptr ? element->toString(valueFormat()) : e->getStringAttribute(valueAttribute);
        if (!juceReadsAsMarkup(text)
            || (text.getNumBytesAsUTF8() <= static_cast<std::size_t>(kMaxDocumentValue)
                && (element != nullptr || outside::isSafeXml(text))))
            values.set(name, text);
    }
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock hold(getLock());
    return !needsWriting || save();
}

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock hold(getLock());
    return needsWriting;
}

bool SettingsFile::save()
{
    const juce::ScopedLock hold(getLock());
    stopTimer();
    if (options.doNotSave || file == juce::File() || file.isDirectory() || !file.getParentDirectory().createDirectory())
        return false;
    juce::XmlElement document(fileTag);
    const auto& values = getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = document.createNewChildElement(valueTag);
        e->setAttribute(nameAttribute, values.getAllKeys()[i]);
        const auto& value = values.getAllValues()[i];
        if (auto element = asElement(value))
            e->addChildElement(element.release());
        else
            e->setAttribute(valueAttribute, value);
    }
    if (!document.writeTo(file, {}))
        return false;
    needsWriting = false;
    return true;
}

void SettingsFile::propertyChanged()
{
    needsWriting = true;
    if (options.millisecondsBeforeSaving > 0)
        startTimer(options.millisecondsBeforeSaving);
    else if (options.millisecondsBeforeSaving == 0)
        saveIfNeeded();
}

void SettingsFile::timerCallback()
{
    saveIfNeeded();
}

bool checkSettingsFile(const juce::File& file, juce::int64 cap)
{
    bool usable = true;
    (void) readSettings(file, cap, usable);
    return usable;
}

juce::String takeSettingsNotice()
{
    (void) checkSettingsFile(appSettingsOptions().getDefaultFile(), kAppSettingsCap);
    juce::StringArray names;
    {
        const std::lock_guard<std::mutex> hold(setAsideLock);
        names.swapWith(setAsideNames());
    }
    if (names.isEmpty())
        return {};
    return i18n::tr("Einstellungsdatei unlesbar – beiseitegelegt als {0}, es gelten die Standardwerte",
                    { names.joinIntoString(", ") });
}

std::unique_ptr<SettingsFile> openAppSettings()
{
    return std::make_unique<SettingsFile>(appSettingsOptions(), kAppSettingsCap);
}
} // namespace tq
