#include "host/Host.h"

#include "base/AppSettings.h"
#include "base/FileWrite.h"
#include "base/I18n.h"
#include "base/OutsideText.h"
#include "base/StrictUtf8.h"
#include "base/Utf8Repair.h"
#include "base/platform/Platform.h"
#include "host/CrashGuard.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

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

/** The mark our writer puts on the known list: its LV2 texts are stored decoded. A list without
    it was written before the repair, with JUCE's byte-per-character copies. */
constexpr const char* kTextsMark = "lv2Texts";
constexpr const char* kTextsDecoded = "utf8";

bool existsAtAll(const juce::File& file)
{
    struct stat info = {};
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0;
}

/** The bytes of a regular file of at most `cap` bytes, read once; false for anything else
    (missing, a folder, a device or pipe, longer, unreadable, or cut while read). */
bool readCapped(const juce::File& file, juce::int64 cap, std::string& bytes)
{
    bytes.clear();
    juce::MemoryBlock block;
    if (!outside::readFileBytes(file, cap, block))
        return false;
    bytes.assign(static_cast<const char*>(block.getData()), block.getSize());
    return true;
}

/** Device, inode, size and modification time: what changes when a file is replaced or written. */
juce::String statIdentity(const juce::File& file)
{
    struct stat info = {};
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return juce::String(static_cast<juce::int64>(info.st_dev)) + ":"
           + juce::String(static_cast<juce::int64>(info.st_ino)) + ":"
           + juce::String(static_cast<juce::int64>(info.st_size)) + ":"
           + juce::String(static_cast<juce::int64>(info.st_mtim.tv_sec)) + "."
           + juce::String(static_cast<juce::int64>(info.st_mtim.tv_nsec));
}

/** The lines of a text file's bytes: LF, CR LF and (with `loneCr`) CR end a line; a last line
    without an end counts, an empty last one does not. */
template <typename Visit>
void forEachLine(std::string_view bytes, bool loneCr, Visit&& visit)
{
    std::size_t start = 0;
    while (start < bytes.size())
    {
        std::size_t end = start;
        while (end < bytes.size() && bytes[end] != '\n' && !(loneCr && bytes[end] == '\r'))
            ++end;
        auto line = bytes.substr(start, end - start);
        if (!loneCr && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        visit(line);
        start = end + 1;
        if (loneCr && end < bytes.size() && bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n')
            ++start;
    }
}

/** The line as text when it is strict UTF-8 without a zero byte (which would end a JUCE text). */
bool lineAsText(std::string_view line, juce::String& text)
{
    if (line.find('\0') != std::string_view::npos || !outside::isStrictUtf8(line.data(), line.size()))
        return false;
    text = juce::String::fromUTF8(line.data(), static_cast<int>(line.size()));
    return true;
}

std::string_view withoutByteOrderMark(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xef\xbb\xbf")
        bytes.remove_prefix(3);
    return bytes;
}

/** Whether lilv reads the path as it is: JUCE joins the LV2 search path with ':' and lilv
    splits it there again, and lilv expands "$NAME" and a '~' before '/' or at the end. */
bool reachesLilvUnchanged(const juce::String& path)
{
    return !path.containsChar(':') && !path.containsChar('$') && !path.contains("~/") && !path.endsWithChar('~');
}

/** Whether the regular file at `path` holds at most `cap` bytes, counted by reading it through
    (to `cap` and one byte at most): files in /proc tell a size of 0 and hold gigabytes. Opened
    without waiting for a writer, should it have become a pipe since it was looked at. True when
    it cannot be opened at all: its reader fails on it just the same. */
bool holdsAtMost(const std::string& path, juce::int64 cap)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct stat info = {};
    bool fits = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= cap;
    std::vector<char> buffer(fits ? 64 * 1024 : 0);
    juce::int64 total = 0;
    while (fits)
    {
        const auto got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            fits = got == 0;
            break;
        }
        total += static_cast<juce::int64>(got);
        fits = total <= cap;
    }
    ::close(fd);
    return fits;
}

/** Whether every ".ttl" file of every bundle in the folder is a regular file within the cap: lilv
    reads each entry of a folder on its search path as a bundle and opens its data files without
    a look at what they are, and reads them to their end. */
bool bundleDataFilesAreSmallRegularFiles(const juce::File& folder)
{
    const auto path = folder.getFullPathName().toStdString();
    DIR* const outer = ::opendir(path.c_str());
    if (outer == nullptr)
        return false;
    bool fine = true;
    while (fine)
    {
        const dirent* entry = ::readdir(outer);
        if (entry == nullptr)
            break;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // opendir opens with O_DIRECTORY: anything but a folder (a pipe too) fails at once.
        const auto bundle = path + "/" + entry->d_name;
        DIR* const inner = ::opendir(bundle.c_str());
        if (inner == nullptr)
            continue;
        while (const dirent* file = ::readdir(inner))
        {
            const std::string_view fileName(file->d_name);
            if (fileName.size() < 4 || fileName.substr(fileName.size() - 4) != ".ttl")
                continue;
            struct stat info = {};
            const auto dataFile = bundle + "/" + file->d_name;
            // A dangling link is no danger: lilv fails to open it.
            if (::stat(dataFile.c_str(), &info) == 0
                && (!S_ISREG(info.st_mode) || info.st_size > kLv2DataFileCap
                    || !holdsAtMost(dataFile, kLv2DataFileCap)))
            {
                fine = false;
                break;
            }
        }
        ::closedir(inner);
    }
    ::closedir(outer);
    return fine;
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

juce::AudioPluginFormat* formatNamed(juce::AudioPluginFormatManager& manager, const juce::String& name)
{
    for (auto* format : manager.getFormats())
        if (format->getName() == name)
            return format;
    return nullptr;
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

namespace
{
/** The folder list as read at the start of this run (and again when the settings folder moves;
    tests do that), with the folders this run remembered added. */
struct Lv2FolderList
{
    juce::String loadedFrom;
    juce::StringArray paths;
};

Lv2FolderList& lv2FolderList()
{
    static auto* list = new Lv2FolderList();
    const auto file = lv2FoldersFile().getFullPathName();
    if (list->loadedFrom != file)
    {
        list->loadedFrom = file;
        std::string bytes;
        list->paths =
            readCapped(juce::File(file), kLv2FoldersCap, bytes) ? detail::lv2FolderLines(bytes) : juce::StringArray();
    }
    return *list;
}
} // namespace

namespace detail
{
juce::StringArray lv2FolderLines(std::string_view bytes)
{
    juce::StringArray paths;
    std::unordered_set<juce::String> seen;
    forEachLine(bytes, false, [&](std::string_view line) {
        // Only what this program writes: absolute paths. A line that is no text is skipped
        // alone; the writer keeps it.
        juce::String path;
        if (lineAsText(line, path) && path.startsWithChar('/'))
        {
            path = juce::File(path).getFullPathName();
            if (seen.insert(path).second)
                paths.add(path);
        }
    });
    return paths;
}
} // namespace detail

bool isLoadableLv2Folder(const juce::File& folder)
{
    return reachesLilvUnchanged(folder.getFullPathName()) && folder.isDirectory()
           && bundleDataFilesAreSmallRegularFiles(folder);
}

juce::Array<juce::File> lv2Folders()
{
    juce::Array<juce::File> folders;
    for (const auto& path : lv2FolderList().paths)
    {
        const juce::File folder(path);
        if (isLoadableLv2Folder(folder))
            folders.add(folder);
    }
    return folders;
}

void rememberLv2Folder(const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    // A line holds one path: one with a line break in it could not be read back.
    if (path.containsAnyOf("\r\n") || !isLoadableLv2Folder(folder))
        return;
    juce::AudioPluginFormatManager& manager = formats();
    if (auto* lv2 = formatNamed(manager, "LV2"))
    {
        const auto own = lv2->getDefaultLocationsToSearch();
        for (int i = 0; i < own.getNumPaths(); ++i)
            if (own[i] == folder)
                return;
    }
    // Read again, as another instance may have added a folder; a list that could not be read
    // is never written over. Every line read is written back as it stood.
    const auto file = lv2FoldersFile();
    std::string bytes;
    if (existsAtAll(file) && !readCapped(file, kLv2FoldersCap, bytes))
        return;
    auto& remembered = lv2FolderList();
    if (auto lines = detail::lv2FolderLines(bytes); !lines.contains(path))
    {
        // In the line ends the list has: CR LF ones are not changed to LF, nor LF ones grown.
        const auto firstEnd = bytes.find('\n');
        const char* lineEnd =
            firstEnd != std::string::npos && firstEnd > 0 && bytes[firstEnd - 1] == '\r' ? "\r\n" : "\n";
        if (!bytes.empty() && bytes.back() != '\n')
            bytes += bytes.back() == '\r' ? "\n" : lineEnd;
        bytes += path.toStdString() + lineEnd;
        // The list as the next start reads it: never one that it refuses or reads otherwise.
        lines.add(path);
        if (static_cast<juce::int64>(bytes.size()) > kLv2FoldersCap || detail::lv2FolderLines(bytes) != lines)
            return;
        (void) file.getParentDirectory().createDirectory();
        if (!replaceFileChecked(file, bytes.data(), bytes.size()))
            return;
    }
    remembered.paths.addIfNotAlreadyThere(path);
}

juce::File listFile()
{
    return settingsFolder().getChildFile("Plugins.xml");
}

namespace
{
/** What identifies a type to JUCE's list (`PluginDescription::isDuplicateOf`). */
juce::String identityOf(const juce::PluginDescription& d)
{
    return d.fileOrIdentifier + "\n" + juce::String(d.deprecatedUid) + "\n" + juce::String(d.uniqueId);
}

/** The known list and what the process knows of its file. */
struct KnownListState
{
    juce::KnownPluginList list;
    juce::String loadedFrom;
    /** Entries of the file that the list does not hold, in file order, written back after the
        list's own: past a cap, or no description. A list is never written back shorter. */
    detail::UnreadEntries unread;
    /** The file exists but could not be read: it is read again when it changes, and never
        written over while it cannot be read. */
    bool unreadable = false;
    /** Of the last failed read: the file's identity before it, and a digest of its bytes when
        they could be read at all. */
    juce::String failedIdentity;
    bool failedBytesRead = false;
    std::size_t failedDigest = 0, failedSize = 0;
    /** The blacklisted entries of the file as this process last read or wrote it: one found
        there later that is not among them was added by another process since. */
    std::unordered_set<juce::String> blacklistInFile;
};

KnownListState& knownState()
{
    static auto* state = new KnownListState();
    return *state;
}

/** Reads the list file into the list, keeping what the list holds already (this run's own
    entries win over the file's). False, with the file's identity and a digest of what was read
    of it kept, when the file exists and could not be read. */
bool readKnownFile(KnownListState& state, const juce::File& file)
{
    state.failedIdentity = statIdentity(file);
    if (!existsAtAll(file))
        return true;
    std::string bytes;
    state.failedBytesRead = readCapped(file, outside::kDocumentCap, bytes);
    if (state.failedBytesRead && detail::readKnownDocument(bytes, state.list, state.unread))
    {
        state.failedIdentity = {};
        for (const auto& id : state.list.getBlacklistedFiles())
            state.blacklistInFile.insert(id);
        for (const auto* entry : state.unread.blacklisted)
            state.blacklistInFile.insert(entry->getStringAttribute("id"));
        return true;
    }
    state.failedDigest = std::hash<std::string> {}(bytes);
    state.failedSize = bytes.size();
    return false;
}

/** After a failed read: reads the file again. When `saving` and the file gives the same bytes
    as the failed read (or is the same unreadable file), it is broken, not being written: it is
    set aside as "Plugins.xml.refused", so that the list can be written. True when the list may
    now be written. */
bool readKnownAgain(KnownListState& state, const juce::File& file, bool saving)
{
    const bool readBefore = state.failedBytesRead;
    const auto digestBefore = state.failedDigest, sizeBefore = state.failedSize;
    const auto identityBefore = state.failedIdentity;
    if (readKnownFile(state, file))
    {
        state.unreadable = false;
        return true;
    }
    const bool same = state.failedBytesRead
                          ? readBefore && state.failedDigest == digestBefore && state.failedSize == sizeBefore
                          : !readBefore && state.failedIdentity == identityBefore;
    if (!saving || !same)
        return false;
    const auto aside = file.getSiblingFile(file.getFileName() + ".refused").getNonexistentSibling(false);
    if (!file.moveFileTo(aside))
        return false;
    state.unreadable = false;
    return true;
}
} // namespace

namespace detail
{
bool readKnownDocument(std::string_view bytes, juce::KnownPluginList& list, UnreadEntries& unread)
{
    const auto xml = outside::parseXml(bytes.data(), bytes.size());
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("KNOWNPLUGINS"))
        return false;
    const bool decoded = xml->getStringAttribute(kTextsMark) == kTextsDecoded;

    // The caps count what the list holds already (a list read again after a failed read),
    // whose entries win over the file's.
    std::unordered_set<juce::String> held, blacklistHeld;
    std::size_t typeBytes = 0, blacklistBytes = 0;
    for (const auto& type : list.getTypes())
    {
        held.insert(identityOf(type));
        typeBytes += type.fileOrIdentifier.getNumBytesAsUTF8();
    }
    for (const auto& id : list.getBlacklistedFiles())
    {
        blacklistHeld.insert(id);
        blacklistBytes += id.getNumBytesAsUTF8();
    }
    const auto heldBefore = held;
    int types = list.getNumTypes(), blacklisted = static_cast<int>(blacklistHeld.size());
    const auto fits = [](int count, std::size_t bytesHeld, std::size_t more) {
        return count < kMostListedTypes && bytesHeld + more <= kMostListedBytes;
    };

    for (auto* child : xml->getChildIterator())
    {
        if (child->hasTagName("BLACKLISTED"))
        {
            const auto id = child->getStringAttribute("id");
            const auto size = id.getNumBytesAsUTF8();
            if (blacklistHeld.count(id) != 0)
                continue;
            if (fits(blacklisted, blacklistBytes, size))
            {
                list.addToBlacklist(id);
                blacklistHeld.insert(id);
                ++blacklisted;
                blacklistBytes += size;
            }
            else
                unread.blacklisted.add(new juce::XmlElement(*child));
            continue;
        }
        juce::PluginDescription description;
        if (!description.loadFromXml(*child))
        {
            unread.types.add(new juce::XmlElement(*child));
            continue;
        }
        // A list written before the repair holds JUCE's byte copies of LV2 texts; ours carries
        // the mark, and its texts stand as they are ("Tempo ×½" is no copy of anything).
        if (!decoded)
            description = withLv2TextsDecoded(description);
        const auto identity = identityOf(description);
        if (heldBefore.count(identity) != 0)
            continue;
        // A type the file lists twice is the later one, as JUCE's list has it; it counts once.
        const auto size = description.fileOrIdentifier.getNumBytesAsUTF8();
        if (held.count(identity) != 0)
        {
            readCheckedFiles(description, *child);
            list.addType(description);
        }
        else if (fits(types, typeBytes, size))
        {
            readCheckedFiles(description, *child);
            list.addType(description);
            held.insert(identity);
            ++types;
            typeBytes += size;
        }
        else
        {
            auto* kept = new juce::XmlElement(*child);
            if (!decoded && description.pluginFormatName == "LV2")
            {
                kept->setAttribute("name", description.name);
                if (kept->hasAttribute("descriptiveName"))
                    kept->setAttribute("descriptiveName", description.descriptiveName);
                kept->setAttribute("manufacturer", description.manufacturerName);
            }
            unread.types.add(kept);
        }
    }
    return true;
}

std::unique_ptr<juce::XmlElement> knownDocument(const juce::KnownPluginList& list, const UnreadEntries& unread)
{
    auto root = std::make_unique<juce::XmlElement>("KNOWNPLUGINS");
    root->setAttribute(kTextsMark, kTextsDecoded);
    const auto types = list.getTypes();
    const auto blacklist = list.getBlacklistedFiles();
    std::unordered_set<juce::String> held, blacklisted(blacklist.begin(), blacklist.end());
    for (const auto& type : types)
        held.insert(identityOf(type));

    // Built back to front: prepending is constant time, appending walks every child. The
    // list's types, then those not read, then the blacklist likewise; a kept entry that the
    // list now holds itself is left out.
    for (int i = unread.blacklisted.size(); --i >= 0;)
        if (blacklisted.count(unread.blacklisted[i]->getStringAttribute("id")) == 0)
            root->prependChildElement(new juce::XmlElement(*unread.blacklisted[i]));
    for (int i = blacklist.size(); --i >= 0;)
    {
        auto* entry = new juce::XmlElement("BLACKLISTED");
        entry->setAttribute("id", blacklist[i]);
        root->prependChildElement(entry);
    }
    for (int i = unread.types.size(); --i >= 0;)
    {
        juce::PluginDescription description;
        if (!description.loadFromXml(*unread.types[i]) || held.count(identityOf(description)) == 0)
            root->prependChildElement(new juce::XmlElement(*unread.types[i]));
    }
    for (int i = types.size(); --i >= 0;)
        root->prependChildElement(types.getReference(i).createXml().release());
    writeCheckedFiles(*root);
    return root;
}
} // namespace detail

namespace
{
/** The state with the list read from the current `listFile()`: read again whenever that path
    differs from the one it was last read from. */
KnownListState& loadedKnownState()
{
    auto& state = knownState();
    const auto file = listFile();
    if (!file.getFullPathName().equalsIgnoreCase(state.loadedFrom))
    {
        state.loadedFrom = file.getFullPathName();
        state.list.clear();
        state.list.clearBlacklistedFiles();
        state.unread = {};
        state.blacklistInFile.clear();
        forgetCheckedFiles();
        state.unreadable = !readKnownFile(state, file);
    }
    return state;
}
} // namespace

juce::KnownPluginList& known()
{
    auto& state = loadedKnownState();
    // A read that failed (another instance replacing the file while we read) is tried again
    // once the file changed, so that the list is not empty for the whole run.
    if (state.unreadable)
        if (const auto file = listFile(); statIdentity(file) != state.failedIdentity)
            (void) readKnownAgain(state, file, false);
    return state.list;
}

namespace
{
/** The lock on the known list's folder while a process reads the list back and writes it, so
    that two saves cannot each miss what the other added. Another process's save takes
    milliseconds: past a second the list is saved without. */
class ListFolderLock
{
public:
    explicit ListFolderLock(const juce::File& folder)
    {
        fd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int tries = 0; fd >= 0 && tries < 200; ++tries)
        {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                return;
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            juce::Thread::sleep(5);
        }
    }
    ~ListFolderLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ListFolderLock(const ListFolderLock&) = delete;
    ListFolderLock& operator=(const ListFolderLock&) = delete;

private:
    int fd = -1;
};

/** Blacklists the entries that another process (a start that found a plug-in crashed its last
    run) wrote into the file since this process last read or wrote it, so that writing the list
    does not take them back. What this process removed itself was in the file before and stays
    removed. A file that cannot be read adds nothing. */
void takeInBlacklistingOfOthers(KnownListState& state, const juce::File& file)
{
    std::string bytes;
    if (!existsAtAll(file) || !readCapped(file, outside::kDocumentCap, bytes))
        return;
    const auto xml = outside::parseXml(bytes.data(), bytes.size());
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("KNOWNPLUGINS"))
        return;
    for (auto* child : xml->getChildWithTagNameIterator("BLACKLISTED"))
    {
        const auto id = child->getStringAttribute("id");
        if (id.isNotEmpty() && state.blacklistInFile.insert(id).second)
            state.list.addToBlacklist(id);
    }
}
} // namespace

void saveKnown()
{
    // Not through `known()`: a file that failed to read is read once more here, and set aside
    // only when that read gives the bytes of the earlier one.
    auto& state = loadedKnownState();
    const auto file = listFile();
    (void) file.getParentDirectory().createDirectory();
    const ListFolderLock lock(file.getParentDirectory());
    if (state.unreadable && !readKnownAgain(state, file, true))
        return;
    takeInBlacklistingOfOthers(state, file);
    const auto xml = detail::knownDocument(state.list, state.unread);
    if (!replaceFileChecked(file, xml->toString()))
        return;
    state.blacklistInFile.clear();
    for (auto* entry : xml->getChildWithTagNameIterator("BLACKLISTED"))
        state.blacklistInFile.insert(entry->getStringAttribute("id"));
}

void clearKnownTypes()
{
    known().clear();
    knownState().unread.types.clear();
}

void clearKnownBlacklist()
{
    known().clearBlacklistedFiles();
    knownState().unread.blacklisted.clear();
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

bool hasControls(const juce::AudioPluginInstance& instance)
{
    return instance.hasEditor() || !instance.getParameters().isEmpty();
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

namespace
{
bool usableBesidesTheBlacklist(const juce::PluginDescription& description)
{
    return !description.isInstrument && !description.name.containsIgnoreCase("Tonquader");
}
} // namespace

bool isUsable(const juce::PluginDescription& description)
{
    return usableBesidesTheBlacklist(description)
           && !known().getBlacklistedFiles().contains(description.fileOrIdentifier);
}

namespace
{
struct FavouritesState
{
    juce::StringArray keys;
    juce::String loadedFrom;
    /** The file exists but could not be read (too long, no regular file): never written over. */
    bool unreadable = false;
    /** Lines that are no text, written back as they stood. */
    std::vector<std::string> otherLines;
    /** What ends a line in the file (CR LF in a new one): written back alike, so that the file
        never grows for it. */
    std::string lineEnd = "\r\n";
};

FavouritesState& favouritesState()
{
    static auto* state = new FavouritesState();
    return *state;
}
} // namespace

namespace detail
{
juce::StringArray favouriteLines(std::string_view bytes, std::vector<std::string>& otherLines)
{
    juce::StringArray keys;
    // CR LF, LF and CR all end a line; lines are kept as they stand, blank ones dropped.
    forEachLine(withoutByteOrderMark(bytes), true, [&](std::string_view line) {
        juce::String key;
        if (!lineAsText(line, key))
            otherLines.emplace_back(line);
        else if (key.trim().isNotEmpty())
            keys.add(key);
    });
    return keys;
}
} // namespace detail

juce::StringArray& favourites()
{
    auto& state = favouritesState();
    auto* list = &state.keys;

    // Like the known list, read again only when the settings folder moved (tests do that).
    const auto file = favouritesFile();
    if (file.getFullPathName() == state.loadedFrom)
        return *list;
    state.loadedFrom = file.getFullPathName();
    list->clear();
    state.otherLines.clear();
    std::string bytes;
    state.unreadable = existsAtAll(file) && !readCapped(file, kFavouritesCap, bytes);
    *list = detail::favouriteLines(bytes, state.otherLines);
    state.lineEnd = "\r\n";
    if (const auto end = bytes.find_first_of("\r\n"); end != std::string::npos)
        state.lineEnd = bytes[end] == '\n' ? "\n" : bytes.compare(end, 2, "\r\n") == 0 ? "\r\n" : "\r";
    // An earlier version keyed the favourite LV2 plug-ins by their byte-copied names, which the
    // known list now holds decoded: such a key follows its plug-in.
    std::unordered_map<juce::String, juce::String> renamed;
    for (const auto& type : known().getTypes())
    {
        if (type.pluginFormatName != "LV2")
            continue;
        const auto key = favouriteKey(type);
        if (const auto earlier = text::byteCopiedUtf8(key); earlier != key)
            renamed.emplace(earlier, key);
    }
    if (!renamed.empty())
        for (auto& entry : *list)
            if (const auto found = renamed.find(entry); found != renamed.end())
                entry = found->second;
    return *list;
}

void saveFavourites()
{
    auto& keys = favourites();
    const auto& state = favouritesState();
    if (state.unreadable)
        return;
    // A key is one line of text that is not blank; any other would come back as something else
    // (a plug-in name with a line break in it as several keys), so it is taken out.
    for (int i = keys.size(); --i >= 0;)
    {
        const auto bytes = keys[i].toStdString();
        juce::String back;
        if (bytes.find_first_of("\r\n") != std::string::npos || !lineAsText(bytes, back) || back != keys[i]
            || keys[i].trim().isEmpty())
            keys.remove(i);
    }
    std::string text;
    for (const auto& key : keys)
        text += (text.empty() ? "" : state.lineEnd) + key.toStdString();
    for (const auto& line : state.otherLines)
        text += (text.empty() ? "" : state.lineEnd) + line;
    // The reader takes one byte-order mark off the start: a first key that starts with U+FEFF
    // keeps it behind another.
    if (text.compare(0, 3, "\xef\xbb\xbf") == 0)
        text.insert(0, "\xef\xbb\xbf");
    // The file as the next start reads it: never one that it refuses (too long) or reads
    // otherwise. Not written, as when the write fails.
    std::vector<std::string> otherLines;
    if (static_cast<juce::int64>(text.size()) > kFavouritesCap || detail::favouriteLines(text, otherLines) != keys
        || otherLines != state.otherLines)
        return;
    const auto file = favouritesFile();
    (void) file.getParentDirectory().createDirectory();
    (void) replaceFileChecked(file, text.data(), text.size());
}

juce::String favouriteKey(const juce::PluginDescription& description)
{
    return description.manufacturerName + " | " + description.name;
}

juce::String preferredFormat()
{
    // Through the bounded reader: a pipe or a link to an endless device in its place is refused
    // at once.
    juce::String text;
    if (!outside::readTextFile(settingsFolder().getChildFile("Plugin-Format.txt"), kPreferredFormatCap, text))
        return {};
    const auto name = text.trim();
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
    const auto& favouriteList = favourites();
    const std::unordered_set<juce::String> favs(favouriteList.begin(), favouriteList.end());
    // Skipped plug-ins (crashed, not opened, hidden) are offered by the scan menu's re-admission
    // alone, wherever they were skipped.
    const auto& blacklist = known().getBlacklistedFiles();
    const std::unordered_set<juce::String> skipped(blacklist.begin(), blacklist.end());
    for (int i = entries.size(); --i >= 0;)
    {
        const auto& d = entries.getReference(i);
        if (!usableBesidesTheBlacklist(d) || skipped.count(d.fileOrIdentifier) != 0
            || (favouritesOnly && favs.count(favouriteKey(d)) == 0))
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
        if (!favouritesOnly && favs.count(favouriteKey(d)) != 0)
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
