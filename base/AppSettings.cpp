#include "base/AppSettings.h"

#include "base/FileWrite.h"
#include "base/I18n.h"
#include "base/platform/Platform.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <vector>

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

/** One whole reading of a file: its bytes, or that it could not be read within its cap. */
struct Reading
{
    bool read = false;
    juce::MemoryBlock bytes;

    bool operator==(const Reading& other) const { return read == other.read && bytes == other.bytes; }
    bool operator!=(const Reading& other) const { return !(*this == other); }
};

Reading readWhole(const juce::File& file, juce::int64 cap)
{
    Reading r;
    r.read = outside::readFileBytes(file, std::min(cap, outside::kDocumentCap), r.bytes);
    return r;
}

/** The tree of a settings file's bytes; null when the reader refuses them. The writer asks this
    too, of the bytes it is about to write, so that it never writes a file that is refused. */
std::unique_ptr<juce::XmlElement> settingsTree(const void* data, std::size_t size)
{
    auto tree = outside::parseXml(static_cast<const char*>(data), size);
    return tree != nullptr && valueCount(*tree) <= kMaxSettingsValues ? std::move(tree) : nullptr;
}

std::unique_ptr<juce::XmlElement> settingsTree(const Reading& r)
{
    return r.read ? settingsTree(r.bytes.getData(), r.bytes.getSize()) : nullptr;
}

/** Puts a file moved aside back under its name, unless another took that name meanwhile. */
bool moveBack(const juce::File& aside, const juce::File& file)
{
    return ::renameat2(AT_FDCWD, aside.getFullPathName().toRawUTF8(), AT_FDCWD, file.getFullPathName().toRawUTF8(),
                       RENAME_NOREPLACE)
           == 0;
}

/** How often a file that changes while it is read is read again before it is left alone. */
constexpr int kReadAttempts = 8;

/** The tree of a settings file. Each reading takes the file's bytes once. Every instance and
    every part of the program saves this file at any time (a new file renamed over the old), so
    a failed reading is taken for a refused file only when a second whole reading gives the same
    bytes, and again after the file has been renamed aside; a file that changed in between is
    the newer file and is read again. A refused file is renamed aside; `usable` is false when
    that failed or when the file never held still: it must then be neither read nor written.
    Null for a missing or refused file. */
std::unique_ptr<juce::XmlElement> readSettings(const juce::File& file, juce::int64 cap, bool& usable)
{
    usable = true;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt)
    {
        if (!file.exists())
            return nullptr;
        const auto first = readWhole(file, cap);
        if (auto tree = settingsTree(first))
            return tree;
        if (!file.exists())
            return nullptr;
        if (readWhole(file, cap) != first)
            continue;
        const auto aside = file.getSiblingFile(file.getFileName() + ".refused").getNonexistentSibling(false);
        if (!file.moveFileTo(aside))
        {
            usable = false;
            return nullptr;
        }
        // A save that landed between the second reading and the rename moved a newer file: it
        // goes back and is read. Should yet another save have taken the name meanwhile, the
        // moved file is older than that one and stays aside, unannounced.
        if (readWhole(aside, cap) != first)
        {
            (void) moveBack(aside, file);
            continue;
        }
        const std::lock_guard<std::mutex> hold(setAsideLock);
        setAsideNames().add(aside.getFileName());
        return nullptr;
    }
    usable = false;
    return nullptr;
}

juce::XmlElement::TextFormat valueFormat()
{
    return juce::XmlElement::TextFormat().singleLine().withoutHeader();
}

/** The value as the element JUCE's class would store it, when it is a document whose tree JUCE
    writes back as the same text; null for any other value, which is stored as text. JUCE's
    class asks its own parser; this one asks the bounded reader, whose trees JUCE writes alike. */
std::unique_ptr<juce::XmlElement> asElement(const juce::String& value)
{
    auto p = value.getCharPointer();
    p.incrementToEndOfWhitespace();
    if (*p != '<')
        return nullptr;
    auto tree = outside::parseXml(value);
    if (tree == nullptr || tree->toString(valueFormat()) != value)
        return nullptr;
    return tree;
}
} // namespace

bool isSafeXmlValue(const juce::String& value)
{
    return value.getNumBytesAsUTF8() <= static_cast<std::size_t>(kMaxDocumentValue) && outside::isSafeXml(value);
}

SettingsFile::SettingsFile(const juce::PropertiesFile::Options& optionsToUse, juce::int64 capToUse)
    : juce::PropertySet(optionsToUse.ignoreCaseOfKeyNames), options(optionsToUse), file(optionsToUse.getDefaultFile()),
      cap(std::min(capToUse, outside::kDocumentCap))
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
        // As JUCE's class reads it: an element value as the text JUCE writes from the tree,
        // any other as it stands, whatever JUCE's parser would make of it.
        const auto* element = e->getFirstChildElement();
        values.set(name, element != nullptr ? element->toString(valueFormat()) : e->getStringAttribute(valueAttribute));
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
    const auto& values = getAllProperties();
    std::vector<bool> leftOut(static_cast<std::size_t>(values.size()), false);
    bool complete = true;
    for (;;)
    {
        // The bytes of JUCE's writer in JUCE's format: JUCE's class and older versions read them.
        juce::XmlElement document(fileTag);
        for (int i = 0; i < values.size(); ++i)
        {
            if (leftOut[static_cast<std::size_t>(i)])
                continue;
            auto* e = document.createNewChildElement(valueTag);
            e->setAttribute(nameAttribute, values.getAllKeys()[i]);
            const auto& value = values.getAllValues()[i];
            if (auto element = asElement(value))
                e->addChildElement(element.release());
            else
                e->setAttribute(valueAttribute, value);
        }
        juce::MemoryOutputStream bytes;
        document.writeTo(bytes, {});
        if (static_cast<juce::int64>(bytes.getDataSize()) <= cap)
        {
            // Values that the reader takes one by one can still be refused together (nested or
            // named within its caps alone, but not inside the file's own elements; more values
            // than it reads): such a file would be set aside at the next reading, every value
            // with it, so the file that stands is kept instead.
            if (settingsTree(bytes.getData(), bytes.getDataSize()) == nullptr)
                return false;
            if (!replaceFileChecked(file, bytes.getData(), bytes.getDataSize()))
                return false;
            needsWriting = false;
            return complete;
        }
        // A file past the cap would be refused at the next reading and every value with it: the
        // longest value (a processor's state) is left out of the file instead, the rest kept.
        int longest = -1;
        for (int i = 0; i < values.size(); ++i)
            if (!leftOut[static_cast<std::size_t>(i)]
                && (longest < 0
                    || values.getAllValues()[i].getNumBytesAsUTF8()
                           > values.getAllValues()[longest].getNumBytesAsUTF8()))
                longest = i;
        if (longest < 0)
            return false;
        leftOut[static_cast<std::size_t>(longest)] = true;
        complete = false;
    }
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
