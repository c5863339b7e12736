#include "host/Scanner.h"

#include "base/AppSettings.h"
#include "base/I18n.h"
#include "base/OutsideText.h"
#include "base/platform/Platform.h"
#include "host/CrashGuard.h"
#include "host/Host.h"
#include "host/LilvNotes.h"

#include <lilv/lilv.h>

#include <map>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tq::host
{
namespace
{
juce::File& helperOverride()
{
    static juce::File path;
    return path;
}

double pingLimit = 45000.0;

std::map<juce::String, bool>& checked()
{
    static std::map<juce::String, bool> map;
    return map;
}

/** This run's own folder for the files shared with the checker: inside the user's private
    temporary folder, so no other user can plant or read them, and removed when the program
    ends. */
juce::File runFolder()
{
    return platform::runTempFolder();
}

/** A folder of its own for one check, in `runFolder()`: the checker's temporary folder, which
    JUCE's LV2 format fills and a crashing checker leaves behind. Invalid when it cannot be
    made. */
juce::File makeCheckFolder()
{
    const auto root = runFolder();
    if (root == juce::File())
        return {};
    auto pattern = root.getChildFile("check-XXXXXX").getFullPathName().toStdString();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return juce::File(juce::String::fromUTF8(pattern.c_str()));
}

juce::File executableFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
}

juce::String blockedMessage(const juce::File& checker)
{
    return i18n::tr("Suche abgebrochen: Das Prüfprogramm startet nicht – vielleicht blockiert es ein Virenscanner. "
                    "Es liegt hier: {0}",
                    { checker.getFullPathName() });
}

bool isInstrumentBundle(const juce::String& path)
{
    const auto info = juce::File(path).getChildFile("Contents/Resources/moduleinfo.json");
    if (!info.existsAsFile())
        return false;
    const auto text = info.loadFileAsString();
    return text.contains("Instrument") && !text.contains("\"Fx");
}

juce::File crashListFile()
{
    return listFile().getSiblingFile("Plugins-Sonde.txt");
}

/** The longest crash list read: a line per plug-in that crashed a check. */
constexpr juce::int64 kCrashListCap = 1024 * 1024;

/** Reads an LV2 bundle's data files into `world`; no plug-in code runs. */
void loadLv2Bundle(LilvWorld* world, const juce::File& bundle)
{
    const auto path = juce::File::addTrailingSeparator(bundle.getFullPathName());
    if (LilvNode* uri = lilv_new_file_uri(world, nullptr, path.toRawUTF8()))
    {
        lilv_world_load_bundle(world, uri);
        lilv_node_free(uri);
    }
}

/** LV2 plug-ins found in bundles chosen by hand, with the folder of their bundle. The format
    keeps every bundle it has read, so a later scan of the standard folders lists them too and
    has to give the checker the same folder. */
std::map<juce::String, juce::File>& lv2FolderOfPlugin()
{
    static std::map<juce::String, juce::File> map;
    return map;
}

juce::File lv2FolderOf(const juce::String& uri)
{
    const auto found = lv2FolderOfPlugin().find(uri);
    return found != lv2FolderOfPlugin().end() ? found->second : juce::File();
}

/** The bundle a chosen file or folder lies in (a plug-in's library inside a ".vst3" or ".lv2"
    folder), else the item itself. */
juce::File bundleHolding(const juce::File& item)
{
    auto folder = item.getParentDirectory();
    // A VST3 library lies three levels down: Name.vst3/Contents/x86_64-linux/Name.so.
    for (int level = 0; level < 3 && folder != folder.getParentDirectory(); ++level)
    {
        const auto extension = folder.getFileExtension().toLowerCase();
        if (extension == ".vst3" || extension == ".lv2")
            return folder;
        folder = folder.getParentDirectory();
    }
    return item;
}

/** Whether an earlier check of this file listed a shell, a file that holds many plug-ins. */
bool reportedAsShell(const juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier)
{
    for (const auto& type : known().getTypes())
        if (type.hasSharedContainer && type.fileOrIdentifier == fileOrIdentifier
            && type.pluginFormatName == format.getName())
            return true;
    return false;
}

/** Whether a description read from a check's result belongs to the plug-in that was checked:
    a result never adds or replaces types of other files. */
bool describesCheckedPlugin(const juce::PluginDescription& description, const Scanner::Job& job)
{
    return description.fileOrIdentifier == job.fileOrIdentifier
           && description.pluginFormatName == job.format->getName();
}
} // namespace

/** The LV2 plug-ins of some folders, read from their bundles' data files in a world of its own
    (no plug-in code runs): their URIs, bundles and names. JUCE's LV2 format gives its plug-ins'
    URIs as their names and garbles texts beyond ASCII, and reading its own world again makes
    lilv warn once for every plug-in it holds. A plug-in's data is read when its name is first
    asked for. */
class Lv2Index
{
public:
    explicit Lv2Index(const juce::Array<juce::File>& folders) : world(lilv_world_new())
    {
        if (world == nullptr)
            return;
        // In the order given: of two bundles declaring one plug-in the first counts, as in the
        // format's search path.
        for (const auto& folder : folders)
            for (const auto& bundle : folder.findChildFiles(juce::File::findDirectories, false, "*.lv2"))
                loadLv2Bundle(world, bundle);
    }
    ~Lv2Index()
    {
        if (world != nullptr)
            lilv_world_free(world);
    }
    Lv2Index(const Lv2Index&) = delete;
    Lv2Index& operator=(const Lv2Index&) = delete;

    /** Every plug-in's URI with the bundle that declares it. */
    std::vector<std::pair<juce::String, juce::File>> plugins() const
    {
        std::vector<std::pair<juce::String, juce::File>> result;
        if (world == nullptr)
            return result;
        const LilvPlugins* all = lilv_world_get_all_plugins(world);
        for (LilvIter* i = lilv_plugins_begin(all); !lilv_plugins_is_end(all, i); i = lilv_plugins_next(all, i))
        {
            const LilvPlugin* plugin = lilv_plugins_get(all, i);
            result.emplace_back(juce::String::fromUTF8(lilv_node_as_uri(lilv_plugin_get_uri(plugin))),
                                bundleOf(plugin));
        }
        return result;
    }

    /** The plug-in's name; empty when none of the folders declares it or it has none. */
    juce::String nameOf(const juce::String& uri) const
    {
        if (world == nullptr)
            return {};
        juce::String name;
        if (LilvNode* node = lilv_new_uri(world, uri.toRawUTF8()))
        {
            if (const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node))
                if (LilvNode* text = lilv_plugin_get_name(plugin))
                {
                    name = juce::String::fromUTF8(lilv_node_as_string(text));
                    lilv_node_free(text);
                }
            lilv_node_free(node);
        }
        return name;
    }

private:
    static juce::File bundleOf(const LilvPlugin* plugin)
    {
        juce::File bundle;
        if (char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr))
        {
            bundle = juce::File(juce::String::fromUTF8(path));
            lilv_free(path);
        }
        return bundle;
    }

    LilvWorld* world;
};

namespace
{
/** When this program started: the process-wide LV2 format read its folders later. */
const juce::Time programStarted = juce::Time::getCurrentTime();

/** A folder's bundles and their modification times, as one text. */
juce::String lv2FolderState(const juce::File& folder)
{
    auto bundles = folder.findChildFiles(juce::File::findDirectories, false, "*.lv2");
    bundles.sort();
    juce::String state = juce::String(folder.getLastModificationTime().toMilliseconds());
    for (const auto& bundle : bundles)
        state << "\n" << bundle.getFileName() << " " << bundle.getLastModificationTime().toMilliseconds();
    return state;
}

/** Whether anything in a folder changed after `time` (with a margin for the file system's
    coarser clock). */
bool lv2FolderChangedSince(const juce::File& folder, juce::Time time)
{
    const auto since = time - juce::RelativeTime::seconds(2.0);
    if (folder.getLastModificationTime() >= since)
        return true;
    for (const auto& bundle : folder.findChildFiles(juce::File::findDirectories, false, "*.lv2"))
        if (bundle.getLastModificationTime() >= since)
            return true;
    return false;
}

/** Each folder's state when the process-wide LV2 format last read it, or was last found up to
    date with it. */
std::map<juce::String, juce::String>& lv2FoldersAsRead()
{
    static std::map<juce::String, juce::String> map;
    return map;
}

/** Has the process-wide LV2 format read again, in one search, those of `folders` that changed
    since it read them (since the program started, for a folder it was not seen reading) or that
    declare a plug-in it does not know (`declared`: URIs with their bundles). Folders without
    change are left alone: reading one again makes lilv print a warning for each plug-in in it. */
void refreshLv2Format(juce::AudioPluginFormat& format, const juce::Array<juce::File>& folders,
                      const std::vector<std::pair<juce::String, juce::File>>& declared)
{
    juce::Array<juce::File> stale;
    std::map<juce::String, juce::String> now;
    for (const auto& folder : folders)
    {
        const auto state = lv2FolderState(folder);
        now[folder.getFullPathName()] = state;
        const auto read = lv2FoldersAsRead().find(folder.getFullPathName());
        if (read != lv2FoldersAsRead().end() ? read->second != state : lv2FolderChangedSince(folder, programStarted))
            stale.addIfNotAlreadyThere(folder);
    }
    for (const auto& [uri, bundle] : declared)
    {
        juce::PluginDescription description;
        description.pluginFormatName = format.getName();
        description.fileOrIdentifier = uri;
        if (!format.doesPluginStillExist(description) && folders.contains(bundle.getParentDirectory()))
            stale.addIfNotAlreadyThere(bundle.getParentDirectory());
    }
    if (!stale.isEmpty())
    {
        juce::FileSearchPath path; // added whole: the text form would split a name at ';'
        for (const auto& folder : stale)
            path.add(folder);
        // Every bundle of these folders is read again, and lilv notes each plug-in it meets
        // again on the terminal.
        (void) readLv2Quietly([&] { (void) format.searchPathsForPlugins(path, true, true); });
    }
    for (const auto& [folder, state] : now)
        lv2FoldersAsRead()[folder] = state;
}
} // namespace

juce::StringArray lv2PluginsOfBundle(const juce::File& bundle)
{
    juce::StringArray uris;
    LilvWorld* world = lilv_world_new();
    if (world == nullptr)
        return uris;
    loadLv2Bundle(world, bundle);
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    for (LilvIter* i = lilv_plugins_begin(plugins); !lilv_plugins_is_end(plugins, i); i = lilv_plugins_next(plugins, i))
        uris.add(juce::String::fromUTF8(lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(plugins, i)))));
    lilv_world_free(world);
    return uris;
}

juce::File scanHelper()
{
    if (helperOverride() != juce::File())
        return helperOverride().existsAsFile() ? helperOverride() : juce::File();
    const auto here = executableFolder();
    for (const auto& folder : { here, here.getSiblingFile("Helpers"), here.getSiblingFile("Resources") })
    {
        const auto candidate = folder.getChildFile("Tonquader Sonde");
        if (candidate.existsAsFile())
            return candidate;
    }
    return {};
}

void setScanHelperOverride(const juce::File& checker)
{
    helperOverride() = checker;
}

void setPingLimitMs(double milliseconds)
{
    pingLimit = milliseconds;
}

bool scanHelperWorks(const juce::File& checker)
{
    const auto key = checker.getFullPathName();
    if (const auto found = checked().find(key); found != checked().end() && found->second)
        return true;

    const auto folder = runFolder();
    if (folder == juce::File())
        return false;
    const auto answerFolder = folder.getChildFile("Tonquader Sonde");
    (void) answerFolder.createDirectory();
    const auto answer = answerFolder.getNonexistentChildFile("ping", ".txt", false);

    bool ok = false;
    {
        ChildProcess ping;
        if (ping.start({ key, "--ping", answer.getFullPathName() }))
        {
            const auto started = juce::Time::getMillisecondCounterHiRes();
            while (ping.isRunning() && juce::Time::getMillisecondCounterHiRes() - started < pingLimit)
                juce::Thread::sleep(2);
            if (!ping.isRunning())
                ok = answer.existsAsFile() && answer.loadFileAsString() == "ok";
        }
        // The child object kills and reaps a checker that still runs.
    }
    (void) answer.deleteFile();
    if (ok)
        checked()[key] = true;
    return ok;
}

juce::String displayName(juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier)
{
    const auto name = format.getNameOfPluginFromIdentifier(fileOrIdentifier);
    if (isAbsolutePath(name))
        return juce::File(name).getFileNameWithoutExtension();
    return name;
}

//==============================================================================
Scanner::Scanner() = default;

Scanner::~Scanner()
{
    stopTimer();
    // The job is neither finished nor blacklisted: the plug-in is examined again next time.
    child.reset();
    if (resultFile != juce::File())
        (void) resultFile.deleteFile();
    removeCheckFolder();
}

void Scanner::removeCheckFolder()
{
    // Only once the child has ended: what it wrote there goes with it, crashed or not.
    if (checkFolder != juce::File())
        (void) checkFolder.deleteRecursively();
    checkFolder = juce::File();
}

void Scanner::begin()
{
    jobs.clear();
    next = 0;
    crashed.clear();
    openErrors.clear();
    unopened.clear();
    lv2Index.reset();
    auto& list = known();
    typesAtBegin = list.getNumTypes();

    // The crash list an earlier version's checker left: read within a cap, and added to the
    // blacklist only up to the list's own cap (JUCE's list compares each addition with every
    // entry it holds). A file too long to read is left where it is.
    const auto crashList = crashListFile();
    juce::MemoryBlock bytes;
    if (crashList.existsAsFile() && outside::readFileBytes(crashList, kCrashListCap, bytes))
    {
        std::vector<std::string> notText;
        const auto lines = detail::favouriteLines(
            std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize()), notText);
        const auto& held = list.getBlacklistedFiles();
        std::unordered_set<juce::String> blacklisted(held.begin(), held.end());
        for (const auto& line : lines)
        {
            if (line.trim().isEmpty() || blacklisted.size() >= static_cast<std::size_t>(kMostListedTypes))
                continue;
            if (blacklisted.insert(line).second)
                list.addToBlacklist(line);
            crashed.addIfNotAlreadyThere(juce::File::createFileWithoutCheckingPath(line).getFileNameWithoutExtension());
        }
        (void) crashList.deleteFile();
    }
}

bool Scanner::upToDate(juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier,
                       const juce::File& lv2Bundle) const
{
    auto& list = known();
    if (format.getName() != "LV2")
        return list.isListingUpToDate(fileOrIdentifier, format);

    // JUCE marks every LV2 plug-in for rescanning. The time it lists for one is its bundle's,
    // read here without asking the format, which would build the plug-in's texts from lilv's
    // bytes (and assert on any beyond ASCII): a listed type whose bundle time is the one now is
    // unchanged.
    for (const auto& type : list.getTypes())
        if (type.fileOrIdentifier == fileOrIdentifier && type.pluginFormatName == "LV2")
            return lv2Bundle.isDirectory() && type.lastFileModTime == lv2Bundle.getLastModificationTime();
    return false;
}

void Scanner::start()
{
    if (running)
        return;
    begin();
    auto& list = known();
    const auto& blacklist = list.getBlacklistedFiles();
    // The format knows the plug-ins of the folders chosen in earlier runs; the checker needs
    // their folder to find them.
    for (const auto& folder : lv2Folders())
        for (const auto& bundle : folder.findChildFiles(juce::File::findDirectories, false, "*.lv2"))
            for (const auto& uri : lv2PluginsOfBundle(bundle))
                if (lv2FolderOf(uri) == juce::File())
                    lv2FolderOfPlugin()[uri] = folder;
    for (auto* format : formats().getFormats())
    {
        // LV2 plug-ins are listed from a world of the scan's own, read once; the format reads
        // only folders that changed since it last did.
        juce::StringArray found;
        std::map<juce::String, juce::File> lv2Bundles;
        if (format->getName() == "LV2")
        {
            juce::Array<juce::File> folders;
            const auto own = format->getDefaultLocationsToSearch();
            for (int i = 0; i < own.getNumPaths(); ++i)
                folders.addIfNotAlreadyThere(own[i]);
            for (const auto& folder : lv2Folders())
                folders.addIfNotAlreadyThere(folder);
            lv2Index = std::make_unique<Lv2Index>(folders);
            const auto plugins = lv2Index->plugins();
            refreshLv2Format(*format, folders, plugins);
            for (const auto& [uri, bundle] : plugins)
            {
                found.add(uri);
                lv2Bundles[uri] = bundle;
            }
        }
        else
        {
            found = format->searchPathsForPlugins(format->getDefaultLocationsToSearch(), true, true);
        }
        const bool vst3 = format->getName() == "VST3";
        for (const auto& id : found)
        {
            if (blacklist.contains(id) || upToDate(*format, id, lv2Bundles[id]))
                continue;
            if (displayName(*format, id).containsIgnoreCase("Tonquader"))
                continue;
            if (vst3 && id.replaceCharacter('\\', '/').containsIgnoreCase("/VST3/Steinberg/"))
                continue;
            if (format->getName() == "AudioUnit" && (id.contains("/aumu,") || id.contains("/augn,")))
                continue;
            if (vst3 && isInstrumentBundle(id))
                continue;
            jobs.push_back({ format, id, format->getName() == "LV2" ? lv2FolderOf(id) : juce::File() });
        }
    }
    run();
}

void Scanner::collect(const juce::File& item, int depth)
{
    const auto extension = item.getFileExtension().toLowerCase();
    const juce::String formatName = extension == ".vst3"        ? "VST3"
                                    : extension == ".component" ? "AudioUnit"
                                    : extension == ".lv2"       ? "LV2"
                                                                : "";
    auto* format = formatName.isNotEmpty() ? formatNamed(formats(), formatName) : nullptr;

    // An LV2 plug-in is a URI, not a file: its bundle is read for the plug-ins it declares.
    if (format != nullptr && formatName == "LV2")
    {
        if (item.isDirectory())
            collectLv2Bundle(*format, item);
        return;
    }
    if (format != nullptr)
    {
        const auto path = item.getFullPathName();
        if (displayName(*format, path).containsIgnoreCase("Tonquader"))
            return;
        known().removeFromBlacklist(path);
        if (!upToDate(*format, path))
            jobs.push_back({ format, path, {} });
        return;
    }
    if (depth <= 7 && item.isDirectory())
        for (const auto& entry :
             item.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
            collect(entry, depth + 1);
}

void Scanner::collectLv2Bundle(juce::AudioPluginFormat& format, const juce::File& bundle)
{
    // The program's own format reads the bundle's folder too (data files only), so that a plug-in
    // found there can be created in this run. A folder the format would misread or hang in is
    // not handed to it, now or at a later start: its bundles count as failed.
    const auto folder = bundle.getParentDirectory();
    if (!isLoadableLv2Folder(folder))
    {
        crashed.addIfNotAlreadyThere(bundle.getFileNameWithoutExtension());
        return;
    }
    const auto uris = lv2PluginsOfBundle(bundle);
    if (!lv2FoldersRead.contains(folder.getFullPathName()))
    {
        std::vector<std::pair<juce::String, juce::File>> declared;
        for (const auto& uri : uris)
            declared.emplace_back(uri, bundle);
        refreshLv2Format(format, { folder }, declared);
        lv2FoldersRead.add(folder.getFullPathName());
    }
    // Remembered for the next start, when the format knows only its own folders again.
    rememberLv2Folder(folder);
    for (const auto& uri : uris)
    {
        if (displayName(format, uri).containsIgnoreCase("Tonquader"))
            continue;
        known().removeFromBlacklist(uri);
        lv2FolderOfPlugin()[uri] = folder;
        if (!upToDate(format, uri, bundle))
            jobs.push_back({ &format, uri, folder });
    }
}

void Scanner::startItems(const juce::Array<juce::File>& items)
{
    if (running)
        return;
    begin();
    lv2FoldersRead.clear();
    for (const auto& item : items)
        collect(bundleHolding(item), 0);
    run();
}

void Scanner::run()
{
    error.clear();
    if (!jobs.empty())
    {
        const auto checker = scanHelper();
        if (checker == juce::File())
        {
            const auto here = executableFolder();
            const auto expected =
                here.getParentDirectory().getFileName() == "Contents" ? here.getSiblingFile("Helpers") : here;
            error = i18n::tr("Suche abgebrochen: Das Prüfprogramm „Tonquader Sonde“ fehlt. Es gehört hierhin: {0}\n"
                             "Manche Virenscanner verschieben es in die Quarantäne – dann dort wiederherstellen und "
                             "freigeben. Sonst den Tonquader neu installieren (Zip vorher ganz entpacken).",
                             { expected.getChildFile("Tonquader Sonde").getFullPathName() });
        }
        else if (!scanHelperWorks(checker))
        {
            error = blockedMessage(checker);
        }
        if (error.isNotEmpty())
            jobs.clear();
    }
    running = true;
    startTimer(20);
}

void Scanner::timerCallback()
{
    if (child != nullptr)
    {
        if (child->isRunning())
        {
            const double elapsed = juce::Time::getMillisecondCounterHiRes() - startedMs;
            if (elapsed > limitMs)
            {
                child->kill();
                finishJob(false);
            }
            return;
        }
        finishJob(true);
        if (next % 10 == 0)
            saveKnown();
        return;
    }

    if (next < jobs.size())
    {
        const auto& job = jobs[next];
        if (onProgress)
            onProgress(static_cast<float>((static_cast<double>(next) + 0.5) / static_cast<double>(jobs.size())),
                       nameOf(job));
        const auto checker = scanHelper();
        const auto folder = runFolder();
        resultFile =
            folder != juce::File() ? folder.getNonexistentChildFile("tonquader-sonde", ".xml", false) : juce::File();
        checkFolder = makeCheckFolder();
        child = std::make_unique<ChildProcess>();
        juce::StringArray arguments { checker.getFullPathName(), job.format->getName(), job.fileOrIdentifier,
                                      resultFile.getFullPathName() };
        if (job.lv2Folder != juce::File())
            arguments.add(job.lv2Folder.getFullPathName());
        if (checker != juce::File() && resultFile != juce::File() && checkFolder != juce::File()
            && child->start(arguments, { "TMPDIR=" + checkFolder.getFullPathName() }))
        {
            startedMs = juce::Time::getMillisecondCounterHiRes();
            // The name of a file says nothing about it: only a shell reported by the format
            // gets the longer limit.
            limitMs = reportedAsShell(*job.format, job.fileOrIdentifier) ? std::max(shellTimeoutMs, pluginTimeoutMs)
                                                                         : pluginTimeoutMs;
            return;
        }
        child.reset();
        resultFile = juce::File();
        removeCheckFolder();
        error = blockedMessage(checker);
        next = jobs.size();
        return;
    }

    stopTimer();
    running = false;
    saveKnown();
    if (onProgress)
        onProgress(1.0f, {});
    if (onFinished)
        onFinished(std::max(0, known().getNumTypes() - typesAtBegin), crashed);
}

void Scanner::finishJob(bool exited)
{
    const auto job = jobs[next];
    bool failed = !exited;
    bool notOpened = false;
    if (exited)
    {
        // A checker that wrote its result and then crashed while unloading the plug-in is
        // judged by its result alone: a signal counts as exit code 0.
        if (child->exitCode() != 0)
            failed = true;
        else
        {
            const auto xml = outside::parseXmlFile(resultFile, outside::kCheckerResultCap);
            if (xml == nullptr)
                failed = true;
            else
            {
                auto& list = known();
                for (const auto& type : list.getTypes())
                    if (type.fileOrIdentifier == job.fileOrIdentifier && type.pluginFormatName == job.format->getName())
                        list.removeType(type);
                int taken = 0;
                juce::StringArray unopenedHere;
                for (auto* element : xml->getChildIterator())
                {
                    juce::PluginDescription description;
                    if (element->hasTagName(kUnopenedTag))
                    {
                        // Described, but the format could not create it: never listed.
                        juce::XmlElement asType(*element);
                        asType.setTagName("PLUGIN");
                        if (unopenedHere.size() < kMostTypesOfOneCheck && description.loadFromXml(asType)
                            && describesCheckedPlugin(description, job))
                        {
                            unopenedHere.add(description.name);
                            openErrors.add(description.name + ": " + element->getStringAttribute("error"));
                        }
                        continue;
                    }
                    if (taken < kMostTypesOfOneCheck && description.loadFromXml(*element)
                        && describesCheckedPlugin(description, job))
                    {
                        list.addType(description);
                        noteChecked(description, *element);
                        ++taken;
                    }
                }
                // A file none of whose plug-ins opens is skipped as a crashed one is; of a file
                // holding others that open, only those are listed.
                if (taken == 0 && !unopenedHere.isEmpty())
                    failed = notOpened = true;
                else
                    for (const auto& name : unopenedHere)
                    {
                        crashed.addIfNotAlreadyThere(name);
                        unopened.addIfNotAlreadyThere(name);
                    }
            }
        }
    }
    child.reset();
    (void) resultFile.deleteFile();
    resultFile = juce::File();
    removeCheckFolder();
    if (failed)
    {
        known().addToBlacklist(job.fileOrIdentifier);
        crashed.addIfNotAlreadyThere(nameOf(job));
        if (notOpened)
            unopened.addIfNotAlreadyThere(nameOf(job));
    }
    ++next;
}

juce::String Scanner::nameOf(const Job& job)
{
    if (job.format->getName() != "LV2")
        return displayName(*job.format, job.fileOrIdentifier);
    if (lv2Index == nullptr)
    {
        // Every folder a job of this scan can come from: the format's own, those chosen in
        // earlier runs and in this one.
        juce::Array<juce::File> folders;
        const auto own = job.format->getDefaultLocationsToSearch();
        for (int i = 0; i < own.getNumPaths(); ++i)
            folders.addIfNotAlreadyThere(own[i]);
        for (const auto& folder : lv2Folders())
            folders.addIfNotAlreadyThere(folder);
        for (const auto& j : jobs)
            if (j.lv2Folder != juce::File())
                folders.addIfNotAlreadyThere(j.lv2Folder);
        lv2Index = std::make_unique<Lv2Index>(folders);
    }
    const auto name = lv2Index->nameOf(job.fileOrIdentifier);
    return name.isNotEmpty() ? name : job.fileOrIdentifier;
}
} // namespace tq::host
