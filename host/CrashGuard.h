#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

/** The guard against a plug-in that crashes the program while it is created in the program's
    own process. Before a creation starts, the plug-ins whose creation is in flight are written
    to a small record beside the settings; the record is removed once the last of them has been
    created and prepared. A record left behind at the next start names the plug-ins one of which
    took the program down: they are blacklisted and not created, so the program starts again.
    The known list also keeps, per checked plug-in, the time and size of its files as they were
    checked, so that a plug-in whose files changed since is checked again before it is created. */
namespace tq::host
{
/** This process's record, "Plugin-Erstellung-<process id>.xml" in the program's data folder:
    each running program (a second window, the state tool) keeps its own, and holds a lock on
    "Plugin-Erstellung-<process id>.lock" beside it while the record exists. */
juce::File creationRecordFile();

/** The largest record read, in bytes: a chain of 24 plug-ins needs a few KB. */
inline constexpr juce::int64 kCreationRecordCap = 1024 * 1024;

/** The most bytes of leftover records read in one start, 64 records at the cap: each is the end
    of one crashed run, and one holds a few KB. Only records that no process holds count. */
inline constexpr juce::int64 kMostLeftoverBytes = 64 * kCreationRecordCap;

/** Writes the plug-ins of `inFlight` as the record (a "CREATING" element holding one "PLUGIN"
    element per plug-in) with the checked write, or removes the record when the list is empty.
    False, with `error` set when given, when that failed. Any thread. */
bool writeCreationRecord(const juce::File& file, const std::vector<juce::PluginDescription>& inFlight,
                         juce::String* error = nullptr);

/** Reads a record written by `writeCreationRecord` through the bounded reader. False for a
    file that is missing, too long or no such record; `plugins` then holds nothing. Any thread. */
bool readCreationRecord(const juce::File& file, std::vector<juce::PluginDescription>& plugins);

/** Makes this process the one that takes the records left behind: the program calls it first
    thing in `main`. Any other process (the state tool, tests) only skips the plug-ins they
    name and leaves them, with their names for the status line, to the program's next start.
    Any thread. */
void takeLeftoverCreationRecords();

/** Handles the records that ended runs left behind in this data folder (those no live process
    holds), once: blacklists the plug-ins they name in the known list. In the process that takes
    them (`takeLeftoverCreationRecords`) the list is saved, their names kept for
    `takePluginsSkippedAtStart` and the records removed. Every creation and every lookup of the
    plug-in factory calls this first. Message thread. */
void handleLeftoverCreationRecord();

/** Names of the plug-ins that records left behind in this data folder named: they have
    been blacklisted in the known list, which is saved, and the record removed. Each leftover
    record is handled once, before any creation: the first call (the factory's or this one)
    handles it, and this returns its names only once. Empty in a process that does not take
    the records. Message thread. */
juce::StringArray takePluginsSkippedAtStart();

/** Marks the creation of a plug-in as in flight and writes the record; the leftover of the last
    run is handled first. Returns the ticket for `endCreation`. Any thread; the record always
    names every creation in flight. */
int beginCreation(const juce::PluginDescription& description);

/** The creation of this ticket has returned, preparation included: the record is written
    without it (removed when none is left). Any thread. */
void endCreation(int ticket);

//==============================================================================
/** Time and size of a plug-in's files: the latest modification of the file or of any entry of
    its bundle (folders included, so an added or removed file counts), and the bytes of all its
    files. A bundle is read to at most `kMostStampedEntries` entries. */
struct FileStamp
{
    juce::int64 timeMs = 0;
    juce::int64 size = 0;

    bool operator==(const FileStamp& other) const { return timeMs == other.timeMs && size == other.size; }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

inline constexpr int kMostStampedEntries = 10000;

/** The stamp of a file or a bundle as it is now; nothing for one that does not exist. */
std::optional<FileStamp> stampOf(const juce::File& fileOrBundle);

/** What the known list keeps of a checked plug-in: where its files are and their stamp then. */
struct CheckedFiles
{
    juce::File where;
    FileStamp stamp;
};

/** After a check added `description` from the checker's result element `checked`: its files
    are the path it is known by, or for an LV2 plug-in the bundle the checker reported
    ("bundle"), stamped now. Message thread. */
void noteChecked(const juce::PluginDescription& description, const juce::XmlElement& checked);

/** Reads what a "PLUGIN" element of the known list's file keeps of a plug-in's files
    ("checkedFile", "checkedTime", "checkedSize"); an element of an older list keeps nothing.
    Message thread. */
void readCheckedFiles(const juce::PluginDescription& description, const juce::XmlElement& listed);

/** Adds what is kept of each listed plug-in's files to the "PLUGIN" elements of the known
    list's XML before it is written. Message thread. */
void writeCheckedFiles(juce::XmlElement& list);

/** Forgets what is kept of every plug-in (the known list is read anew). Message thread. */
void forgetCheckedFiles();

/** What is kept of this plug-in's files; nothing when it was never checked by this version. */
std::optional<CheckedFiles> checkedFilesOf(const juce::PluginDescription& description);

/** True when the files of a plug-in checked by this version differ from what the check saw
    (time or size). Files that are not there now are not changed. Message thread. */
bool changedSinceChecked(const juce::PluginDescription& description);
} // namespace tq::host
