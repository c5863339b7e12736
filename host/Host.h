#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The program's view of the plug-ins installed on the computer: one format manager, one
    known-plug-ins list with its file, the user's favourites and preferred format, the name held
    in a plug-in identity and the menu every plug-in chooser is built from. Message thread. */
namespace tq::host
{
/** The process-wide format manager, made by `makeFormats` on the first call. */
juce::AudioPluginFormatManager& formats();

/** A format manager as the program makes its own at the start: the default formats (VST3, then
    LV2 on Linux), the LV2 format also reading the bundles in `lv2Folders()` (their data files
    only, no plug-in code). The LV2 format keeps its folder of data bundles in
    `platform::runTempFolder()`, which goes when the run ends. */
std::unique_ptr<juce::AudioPluginFormatManager> makeFormats();

/** Folders outside the LV2 format's own in which the user chose LV2 bundles, from
    "Plugin-LV2-Ordner.txt" (one absolute path per line, read at every call): the format knows
    their plug-ins from the start, so that one added from there can still be created after a
    restart. Only folders that exist. */
juce::Array<juce::File> lv2Folders();

/** Adds a folder to "Plugin-LV2-Ordner.txt" unless it is listed already or is one of the LV2
    format's own folders; failures are not reported. */
void rememberLv2Folder(const juce::File& folder);

/** "Plugins.xml" in the folder of the application settings file. */
juce::File listFile();

/** The most types, and the most blacklisted entries, read from the list file. JUCE's list
    looks through every type it holds (and every blacklisted entry) for each one added, and
    puts each new type in front of all the others: time quadratic in the entries, about 1 s
    for 5,000 types and 14 s for 20,000. A system with every plug-in Debian packages lists
    a few hundred. */
inline constexpr int kMostListedTypes = 5000;
/** The most types taken from the result of one check: a VST3 shell file holds a few hundred
    plug-ins at most. */
inline constexpr int kMostTypesOfOneCheck = 1000;

/** The process-wide known-plug-ins list, read again from `listFile()` whenever that path
    differs from the one it was last read from. A missing or malformed file gives an empty
    list; of a longer one the first `kMostListedTypes` types and blacklisted entries are read.
    LV2 entries an earlier version wrote with byte-copied names are read decoded. */
juce::KnownPluginList& known();

/** Writes the known list to `listFile()`, creating its folder; failures are not reported. */
void saveKnown();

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

/** False for instruments and for anything whose name contains "Tonquader" in any case. */
bool isUsable(const juce::PluginDescription& description);

/** The process-wide favourite keys, loaded from "Plugin-Favoriten.txt" on first use (and again
    when the settings folder changed). The
    caller may change the list and then calls `saveFavourites`. */
juce::StringArray& favourites();

/** Writes the favourites (CR LF between keys, none after the last); failures are not
    reported. */
void saveFavourites();

/** Manufacturer, " | ", name. */
juce::String favouriteKey(const juce::PluginDescription& description);

/** "AudioUnit", "VST3" or "LV2" from "Plugin-Format.txt", read at every call; empty when the
    file is missing or holds anything else. */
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

/** The menu of usable known plug-ins grouped by manufacturer, one entry per plug-in and
    format (the preferred format's only, when it has the plug-in); with `favouritesOnly` just
    the favourites. */
PluginMenu buildMenu(bool favouritesOnly);

/** True when a file-or-identifier names a file system entry ("/..." or "~..."). */
bool isAbsolutePath(const juce::String& fileOrIdentifier);
} // namespace tq::host
