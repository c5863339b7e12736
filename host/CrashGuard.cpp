#include "host/CrashGuard.h"

#include "base/FileWrite.h"
#include "base/OutsideText.h"
#include "base/platform/Platform.h"
#include "host/Host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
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
    /** The lock held beside the record while it exists, and its path; -1 while none is held. */
    int lockFd = -1;
    std::string lockPath;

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

/** Whether this process takes the records left behind (the program) or only reads them. */
std::atomic<bool> takesLeftovers { false };

/** The lock file beside a record: its holder is the process whose creations the record names.
    The record itself is replaced by every write, so it cannot carry the lock. */
std::string lockPathOf(const juce::File& recordFile)
{
    return recordFile.withFileExtension("lock").getFullPathName().toStdString();
}

/** Opens the lock file at `path` (made when missing, never through a link) and takes its lock,
    waiting for it when `wait`. -1 when it cannot be had, or when the file at the path is no
    longer the one locked: whoever held it removed it meanwhile, and a new one takes its place. */
int lockRecordFile(const std::string& path, bool wait)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    int locked = 0;
    while ((locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR)
    {
    }
    struct stat byPath = {}, byLock = {};
    if (locked == 0 && ::fstat(fd, &byLock) == 0 && ::lstat(path.c_str(), &byPath) == 0
        && byPath.st_ino == byLock.st_ino && byPath.st_dev == byLock.st_dev)
        return fd;
    ::close(fd);
    return -1;
}

/** True when no process holds the lock file at `path` (or there is none). Only looks: nothing
    is made or removed. */
bool holderless(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

/** Gives up the lock beside this process's record, removing its file: nobody else removes a
    lock file that is held, so the one at the path is still ours. Called with the mutex held. */
void releaseRecordLock(Record& r)
{
    if (r.lockFd < 0)
        return;
    (void) ::unlink(r.lockPath.c_str());
    ::close(r.lockFd);
    r.lockFd = -1;
    r.lockPath.clear();
}

/** Writes this process's record of the creations in flight. While it names any, the lock beside
    it is held (taken before the record is first written), so that no other process takes it
    for one that was left behind; a process whose id is handed out again later holds nothing.
    Called with the mutex held. */
void writeRecord(Record& r)
{
    const auto file = creationRecordFile();
    const auto all = r.list();
    if (!all.empty())
    {
        const auto path = lockPathOf(file);
        if (r.lockFd >= 0 && r.lockPath != path)
            releaseRecordLock(r); // the data folder moved (tests do that)
        (void) file.getParentDirectory().createDirectory();
        // A taker holds the lock only while it removes a leftover and its lock file; then the
        // file is gone and a new one is made.
        for (int attempt = 0; attempt < 8 && r.lockFd < 0; ++attempt)
            if ((r.lockFd = lockRecordFile(path, true)) >= 0)
                r.lockPath = path;
    }
    // A record that cannot be written (or held) leaves the plug-in unguarded, not uncreated.
    (void) writeCreationRecord(file, all);
    if (all.empty())
        releaseRecordLock(r);
}

/** Handles the records that ended runs left behind in the data folder, once per folder. Each
    running program keeps its own record, named by its process id and held under the lock beside
    it while the program lives; a record without a holder is left behind, whatever runs under
    its id now. The newest are read first, within `kMostLeftoverBytes`: names that are no
    record's and records still held cost nothing, so no number of them hides a real one. The
    program takes them (blacklists their plug-ins in the saved list, keeps their names for the
    status line, removes them); any other process only skips their plug-ins. Called with the
    lock held. */
void handleLeftover(Record& r)
{
    const auto folder = platform::dataFolder();
    if (r.handled == folder.getFullPathName())
        return;
    r.handled = folder.getFullPathName();
    if (!folder.isDirectory())
        return;
    const bool taking = takesLeftovers.load();

    struct Leftover
    {
        juce::File record;
        std::string lockPath;
        juce::int64 size = 0;
        juce::int64 timeMs = 0;
    };
    std::vector<Leftover> leftovers;
    std::map<juce::String, bool> ids; // with a record, or only a lock file
    const juce::String prefix(kRecordPrefix);
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, prefix + "*"))
    {
        const auto extension = file.getFileExtension();
        const auto id = file.getFileNameWithoutExtension().substring(prefix.length());
        if ((extension != ".xml" && extension != ".lock") || id.isEmpty() || id.length() > 9
            || !id.containsOnly("0123456789"))
            continue;
        ids[id] = ids[id] || extension == ".xml";
    }
    for (const auto& [id, hasRecord] : ids)
    {
        Leftover l;
        l.record = folder.getChildFile(prefix + id + ".xml");
        l.lockPath = lockPathOf(l.record);
        if (!holderless(l.lockPath))
            continue;
        if (hasRecord)
        {
            l.size = l.record.getSize();
            l.timeMs = l.record.getLastModificationTime().toMilliseconds();
        }
        else if (!taking)
            continue;
        leftovers.push_back(std::move(l));
    }
    std::stable_sort(leftovers.begin(), leftovers.end(),
                     [](const Leftover& a, const Leftover& b) { return a.timeMs > b.timeMs; });

    bool blacklisted = false;
    juce::int64 budget = kMostLeftoverBytes;
    for (const auto& l : leftovers)
    {
        // One longer than the cap is refused unread.
        const auto cost = l.size <= kCreationRecordCap ? l.size : 0;
        if (cost > budget)
            continue;
        int lock = -1;
        if (taking && (lock = lockRecordFile(l.lockPath, false)) < 0)
            continue; // taken by a run meanwhile, or by another start
        budget -= cost;
        std::vector<juce::PluginDescription> crashed;
        // An unreadable record can name no plug-in; it is removed all the same.
        if (cost > 0 && readCreationRecord(l.record, crashed))
            for (const auto& d : crashed)
            {
                if (d.fileOrIdentifier.isEmpty())
                    continue;
                known().addToBlacklist(d.fileOrIdentifier);
                if (taking)
                    r.skipped.addIfNotAlreadyThere(nameOfSkipped(d));
                blacklisted = true;
            }
        if (taking)
        {
            (void) l.record.deleteFile();
            (void) ::unlink(l.lockPath.c_str());
            ::close(lock);
        }
    }
    if (blacklisted && taking)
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

void takeLeftoverCreationRecords()
{
    takesLeftovers.store(true);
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
    writeRecord(r);
    return ticket;
}

void endCreation(int ticket)
{
    auto& r = record();
    const std::lock_guard<std::mutex> hold(r.lock);
    if (r.inFlight.erase(ticket) == 0)
        return;
    writeRecord(r);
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
