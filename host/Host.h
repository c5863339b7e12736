#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

/** The program's view of the plug-ins installed on the computer: one format manager, one
    known-plug-ins list with its file, the user's favourites and preferred format, the name held
    in a plug-in identity and the menu every plug-in chooser is built from. Message thread. */
namespace tq::host
{
/** The process-wide format manager, made by `makeFormats` on the first call. */
juce::AudioPluginFormatManager& formats();

/** The format of `manager` called `name` ("VST3", "LV2"); null when it has none. */
juce::AudioPluginFormat* formatNamed(juce::AudioPluginFormatManager& manager, const juce::String& name);

/** A format manager as the program makes its own at the start: the default formats (VST3, then
    LV2 on Linux), the LV2 format also reading the bundles in `lv2Folders()` (their data files
    only, no plug-in code). The LV2 format keeps its folder of data bundles in TMPDIR, which a
    program that hosts plug-ins points at its run's own folder first thing in `main`
    (`platform::useRunTempFolderForTemporaryFiles`), so that the folder goes with the run. */
std::unique_ptr<juce::AudioPluginFormatManager> makeFormats();

/** Folders outside the LV2 format's own in which the user chose LV2 bundles, from
    "Plugin-LV2-Ordner.txt" (one absolute path per line, read once per run, with the folders
    remembered since): the format knows their plug-ins from the start, so that one added from
    there can still be created after a restart. Only folders that `isLoadableLv2Folder`; a line
    that is no UTF-8 text is skipped. */
juce::Array<juce::File> lv2Folders();

/** Adds a folder to "Plugin-LV2-Ordner.txt" unless it is listed already, is one of the LV2
    format's own folders, is not `isLoadableLv2Folder` or has a line break in its path. The list
    is read again first and written back with every line it held, in the line ends it had; a
    list that could not be read is left alone, and so is one that the folder would take past
    `kLv2FoldersCap`. Failures are not reported. */
void rememberLv2Folder(const juce::File& folder);

/** The largest data file of an LV2 bundle handed to JUCE's LV2 format, in bytes: real ones are
    a few hundred KB at most. */
inline constexpr juce::int64 kLv2DataFileCap = 16 * 1024 * 1024;

/** Whether JUCE's LV2 format may be handed this folder to read the bundles in it: a folder whose
    path lilv reads unchanged (JUCE joins the search path with ':' and lilv splits it there; lilv
    expands "$NAME" and a '~' before '/' or at the end), and whose bundles' ".ttl" files are all
    regular files of at most `kLv2DataFileCap` bytes (lilv opens them without a look: a pipe
    blocks it, a link to /dev/zero never ends). Each is read through to count its bytes, never
    only its size asked: files in /proc tell a size of 0. */
bool isLoadableLv2Folder(const juce::File& folder);

/** "Plugins.xml" in the folder of the application settings file. */
juce::File listFile();

/** The most types, and the most blacklisted entries, read from the list file. JUCE's list
    looks through every type it holds (and every blacklisted entry) for each one added, and
    puts each new type in front of all the others: time quadratic in the entries, about 1 s
    for 5,000 types and 14 s for 20,000. A system with every plug-in Debian packages lists
    a few hundred. */
inline constexpr int kMostListedTypes = 5000;
/** The most bytes of file names and identifiers read into the list, for its types and for its
    blacklisted entries each: JUCE compares whole file names in each of those looks, so 5,000
    types sharing a 1 KB name took 14 s. A hundred bytes a name for every type read. */
inline constexpr std::size_t kMostListedBytes = 512 * 1024;
/** The most types taken from the result of one check: a VST3 shell file holds a few hundred
    plug-ins at most. */
inline constexpr int kMostTypesOfOneCheck = 1000;

/** The process-wide known-plug-ins list, read again from `listFile()` whenever that path
    differs from the one it was last read from. A missing file gives an empty list, and so does
    one that cannot be read; that one is read again whenever it changed (another instance may
    have been replacing it). Of a longer list the types and blacklisted entries within
    `kMostListedTypes` and `kMostListedBytes` are read; the rest is kept for `saveKnown`. LV2
    entries of a list written before their texts were decoded (without our writer's mark) are
    read decoded. */
juce::KnownPluginList& known();

/** Writes the known list to `listFile()` through a checked replacement, creating its folder,
    with the entries that were not read after the list's own and the mark that its LV2 texts
    are decoded. A file that could not be read is read again first and never written over;
    when it gives the same bytes as before, it is broken and set aside as "Plugins.xml.refused"
    (numbered when that exists), and the list is written. Failures are not reported. */
void saveKnown();

/** Empties the known list's types and blacklist, with the entries of either that were not
    read. */
void clearKnownTypes();
void clearKnownBlacklist();

/** The description with its name, descriptive name and maker decoded where JUCE's LV2 host
    copied their UTF-8 bytes one per character (`text::decodeByteCopiedUtf8`); descriptions of
    other formats, and texts that are no such copy, unchanged. */
juce::PluginDescription withLv2TextsDecoded(juce::PluginDescription description);

/** The name a hosted instance shows: its own, decoded as above for an LV2 plug-in. */
juce::String shownName(const juce::AudioPluginInstance& instance);

/** Whether a hosted instance has anything a window could show: an editor of its own, or a
    parameter for the generic one. Message thread. */
bool hasControls(const juce::AudioPluginInstance& instance);

/** The plug-in name held in a plug-in identity (a "PLUGIN" element as text); empty when the
    text is no readable description. */
juce::String nameOf(const juce::String& identity);

/** The plug-in format ("VST3", "LV2") held in a plug-in identity; empty when the text is no
    readable description. */
juce::String formatOf(const juce::String& identity);

/** False for instruments, for anything whose name contains "Tonquader" in any case and for a
    plug-in whose file is on the known list's blacklist (skipped after a crash or hidden). */
bool isUsable(const juce::PluginDescription& description);

/** The process-wide favourite keys, loaded from "Plugin-Favoriten.txt" (at most 1 MiB) on
    first use (and again when the settings folder changed). The caller may change the list and
    then calls `saveFavourites`. */
juce::StringArray& favourites();

/** Writes the favourites through a checked replacement (between keys the line end the file had,
    CR LF in a new one; none after the last), with the lines of the file that were no text after
    them; a file that could not be read is never written over. A key that would not read back as
    it is (a line break in it, blank) is taken out of the list first. A file that would be longer
    than `kFavouritesCap` is not written, as when the write fails. Failures are not reported. */
void saveFavourites();

/** Manufacturer, " | ", name. */
juce::String favouriteKey(const juce::PluginDescription& description);

/** "AudioUnit", "VST3" or "LV2" from "Plugin-Format.txt", read at every call through the bounded
    reader; empty when the file is missing, no regular file of at most `kPreferredFormatCap`
    bytes of UTF-8 text, or holds anything else. */
juce::String preferredFormat();

/** A plug-in chooser's menu: entries in menu order, the one at index i has id firstId + i. */
struct PluginMenu
{
    juce::PopupMenu menu;
    juce::Array<juce::PluginDescription> items;
    int firstId = 1000;

    /** Copies the entry of a menu id into `description`; false, leaving it alone, for an id
        outside the entries. */
    bool pick(int menuId, juce::PluginDescription& description) const;
};

/** The menu of usable known plug-ins (`isUsable`) grouped by manufacturer, one entry per
    plug-in and format (the preferred format's only, when it has the plug-in); with
    `favouritesOnly` just the favourites. */
PluginMenu buildMenu(bool favouritesOnly);

/** True when a file-or-identifier names a file system entry ("/..." or "~..."). */
bool isAbsolutePath(const juce::String& fileOrIdentifier);

/** The longest LV2 folder list read: a few folders of a few hundred bytes each. */
inline constexpr juce::int64 kLv2FoldersCap = 1024 * 1024;
/** The longest favourites file read: a few hundred keys of a few dozen bytes each. */
inline constexpr juce::int64 kFavouritesCap = 1024 * 1024;
/** The longest "Plugin-Format.txt" read: it holds one word; as long as the other list files. */
inline constexpr juce::int64 kPreferredFormatCap = 1024 * 1024;

/** The readers of the list files over bytes, for tests and fuzzing. */
namespace detail
{
/** Entries of the known list file that the list does not hold, in file order. */
struct UnreadEntries
{
    juce::OwnedArray<juce::XmlElement> types, blacklisted;
};

/** Adds the types and blacklisted entries of a known list document to `list` within the caps,
    keeping the types it holds already, and the rest to `unread`; false when the bytes are no
    known list. */
bool readKnownDocument(std::string_view bytes, juce::KnownPluginList& list, UnreadEntries& unread);

/** The known list document `saveKnown` writes. */
std::unique_ptr<juce::XmlElement> knownDocument(const juce::KnownPluginList& list, const UnreadEntries& unread);

/** The absolute folder paths of "Plugin-LV2-Ordner.txt"'s bytes, each once, in order: lines end
    at LF or CR LF, and a line that is no UTF-8 text is skipped. */
juce::StringArray lv2FolderLines(std::string_view bytes);

/** The keys of "Plugin-Favoriten.txt"'s bytes: lines end at CR LF, LF or CR, blank ones are
    dropped, and those that are no UTF-8 text go to `otherLines` as they stand. */
juce::StringArray favouriteLines(std::string_view bytes, std::vector<std::string>& otherLines);
} // namespace detail
} // namespace tq::host
