#include "host/CrashGuard.h"

#include "base/FileWrite.h"
#include "base/OutsideText.h"
#include "base/platform/Platform.h"
#include "host/Host.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <signal.h>
#include <unistd.h>

namespace tq::host
{
namespace
{
/** The creations in flight and the state of the record. Every change of the set rewrites the
    record while the lock is held, so the file never lags behind a creation that has started. */
struct Record
{
    std::mutex lock;
    std::map<int, juce::PluginDescription> inFlight;
    int nextTicket = 1;
    /** The data folder whose leftover records have been handled; a new one (tests) is handled
        again. */
    juce::String handled;
    /** Names from the leftover record, until `takePluginsSkippedAtStart` took them. */
    juce::StringArray skipped;

    std::vector<juce::PluginDescription> list() const
    {
        std::vector<juce::PluginDescription> all;
        for (const auto& [ticket, description] : inFlight)
            all.push_back(description);
        return all;
    }
};

Record& record()
{
    // Kept to the end of the process: a creation may still end while statics are destroyed.
    static auto* made = new Record();
    return *made;
}

juce::String nameOfSkipped(const juce::PluginDescription& d)
{
    if (d.name.isNotEmpty())
        return d.name;
    if (isAbsolutePath(d.fileOrIdentifier))
        return juce::File(d.fileOrIdentifier).getFileNameWithoutExtension();
    return d.fileOrIdentifier;
}

constexpr const char* kRecordPrefix = "Plugin-Erstellung-";

/** True while a process with this id exists (one of another user's counts too). */
bool processExists(int pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

/** Handles the records that ended runs left behind in the data folder, once per folder. Each
    running program keeps its own record, named by its process id: that of a program still
    running (another window, the state tool) is its creations in flight, not a leftover. Called
    with the lock held. */
void handleLeftover(Record& r)
{
    const auto folder = platform::dataFolder();
    if (r.handled == folder.getFullPathName())
        return;
    r.handled = folder.getFullPathName();
    if (!folder.isDirectory())
        return;

    bool blacklisted = false;
    int looked = 0;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, juce::String(kRecordPrefix) + "*.xml"))
    {
        if (++looked > kMostLeftoverRecords)
            break;
        const auto id = file.getFileNameWithoutExtension().substring(juce::String(kRecordPrefix).length());
        if (id.isEmpty() || id.length() > 9 || !id.containsOnly("0123456789"))
            continue;
        const int pid = id.getIntValue();
        if (pid != static_cast<int>(::getpid()) && processExists(pid))
            continue;

        std::vector<juce::PluginDescription> crashed;
        // An unreadable record can name no plug-in; it is removed all the same.
        if (readCreationRecord(file, crashed))
            for (const auto& d : crashed)
            {
                if (d.fileOrIdentifier.isEmpty())
                    continue;
                known().addToBlacklist(d.fileOrIdentifier);
                r.skipped.addIfNotAlreadyThere(nameOfSkipped(d));
                blacklisted = true;
            }
        (void) file.deleteFile();
    }
    if (blacklisted)
        saveKnown();
}

juce::String keyOf(const juce::PluginDescription& d)
{
    return d.pluginFormatName + "\n" + d.fileOrIdentifier;
}

std::map<juce::String, CheckedFiles>& checkedFiles()
{
    static auto* map = new std::map<juce::String, CheckedFiles>();
    return *map;
}

juce::File fileOf(const juce::String& path)
{
    if (path.startsWithChar('~'))
        return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
            .getChildFile(path.substring(1).trimCharactersAtStart("/"));
    if (path.startsWithChar('/'))
        return juce::File(path);
    return {};
}
} // namespace

juce::File creationRecordFile()
{
    return platform::dataFolder().getChildFile(kRecordPrefix + juce::String(static_cast<int>(::getpid())) + ".xml");
}

bool writeCreationRecord(const juce::File& file, const std::vector<juce::PluginDescription>& inFlight,
                         juce::String* error)
{
    if (inFlight.empty())
    {
        if (file.deleteFile())
            return true;
        if (error != nullptr)
            *error = "cannot remove " + file.getFullPathName();
        return false;
    }
    juce::XmlElement root("CREATING");
    for (const auto& d : inFlight)
        root.addChildElement(d.createXml().release());
    (void) file.getParentDirectory().createDirectory();
    return replaceFileChecked(file, root.toString(), error);
}

bool readCreationRecord(const juce::File& file, std::vector<juce::PluginDescription>& plugins)
{
    plugins.clear();
    const auto xml = outside::parseXmlFile(file, kCreationRecordCap);
    if (xml == nullptr || !xml->hasTagName("CREATING"))
        return false;
    for (auto* child : xml->getChildIterator())
    {
        juce::PluginDescription d;
        if (d.loadFromXml(*child))
            plugins.push_back(d);
    }
    return true;
}

void handleLeftoverCreationRecord()
{
    auto& r = record();
    const std::lock_guard<std::mutex> hold(r.lock);
    handleLeftover(r);
}

juce::StringArray takePluginsSkippedAtStart()
{
    auto& r = record();
    const std::lock_guard<std::mutex> hold(r.lock);
    handleLeftover(r);
    auto names = r.skipped;
    r.skipped.clear();
    return names;
}

int beginCreation(const juce::PluginDescription& description)
{
    auto& r = record();
    const std::lock_guard<std::mutex> hold(r.lock);
    handleLeftover(r);
    const int ticket = r.nextTicket++;
    r.inFlight[ticket] = description;
    // A record that cannot be written leaves the plug-in unguarded, not uncreated.
    (void) writeCreationRecord(creationRecordFile(), r.list());
    return ticket;
}

void endCreation(int ticket)
{
    auto& r = record();
    const std::lock_guard<std::mutex> hold(r.lock);
    if (r.inFlight.erase(ticket) == 0)
        return;
    (void) writeCreationRecord(creationRecordFile(), r.list());
}

//==============================================================================
std::optional<FileStamp> stampOf(const juce::File& fileOrBundle)
{
    if (fileOrBundle == juce::File() || !fileOrBundle.exists())
        return std::nullopt;
    FileStamp stamp;
    stamp.timeMs = fileOrBundle.getLastModificationTime().toMilliseconds();
    if (!fileOrBundle.isDirectory())
    {
        stamp.size = fileOrBundle.getSize();
        return stamp;
    }
    int entries = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(
             fileOrBundle, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
    {
        if (++entries > kMostStampedEntries)
            break;
        stamp.timeMs = std::max(stamp.timeMs, entry.getModificationTime().toMilliseconds());
        if (!entry.isDirectory())
            stamp.size += entry.getFileSize();
    }
    return stamp;
}

void noteChecked(const juce::PluginDescription& description, const juce::XmlElement& checked)
{
    auto where = fileOf(description.fileOrIdentifier);
    if (where == juce::File())
        where = fileOf(checked.getStringAttribute("bundle"));
    const auto stamp = stampOf(where);
    if (!stamp.has_value())
    {
        checkedFiles().erase(keyOf(description));
        return;
    }
    checkedFiles()[keyOf(description)] = { where, *stamp };
}

void readCheckedFiles(const juce::PluginDescription& description, const juce::XmlElement& listed)
{
    const auto where = fileOf(listed.getStringAttribute("checkedFile"));
    if (where == juce::File() || !listed.hasAttribute("checkedTime") || !listed.hasAttribute("checkedSize"))
        return;
    const auto size = listed.getStringAttribute("checkedSize");
    if (!size.containsOnly("0123456789") || size.length() > 18)
        return;
    CheckedFiles kept;
    kept.where = where;
    kept.stamp.timeMs = listed.getStringAttribute("checkedTime").getHexValue64();
    kept.stamp.size = size.getLargeIntValue();
    checkedFiles()[keyOf(description)] = kept;
}

void writeCheckedFiles(juce::XmlElement& list)
{
    for (auto* element : list.getChildWithTagNameIterator("PLUGIN"))
    {
        juce::PluginDescription d;
        if (!d.loadFromXml(*element))
            continue;
        const auto found = checkedFiles().find(keyOf(d));
        if (found == checkedFiles().end())
            continue;
        element->setAttribute("checkedFile", found->second.where.getFullPathName());
        element->setAttribute("checkedTime", juce::String::toHexString(found->second.stamp.timeMs));
        element->setAttribute("checkedSize", juce::String(found->second.stamp.size));
    }
}

void forgetCheckedFiles()
{
    checkedFiles().clear();
}

std::optional<CheckedFiles> checkedFilesOf(const juce::PluginDescription& description)
{
    const auto found = checkedFiles().find(keyOf(description));
    if (found == checkedFiles().end())
        return std::nullopt;
    return found->second;
}

bool changedSinceChecked(const juce::PluginDescription& description)
{
    const auto kept = checkedFilesOf(description);
    if (!kept.has_value())
        return false;
    // Files that are not there now (a disk not mounted) are away, not changed: a check would
    // find nothing and drop the plug-in from the list.
    const auto now = stampOf(kept->where);
    return now.has_value() && *now != kept->stamp;
}
} // namespace tq::host
