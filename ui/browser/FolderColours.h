#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <map>

/** The colour the user gave each folder, by the folder's full path (compared byte for byte).
    Read from the setting "folderColours" once per process; a colour another instance sets
    shows here only after a restart. Message thread. */
struct FolderColours
{
    /** The folder's colour, transparent black when none is stored. */
    juce::Colour colourOf(const juce::String& path) const;

    std::map<juce::String, juce::Colour> colours;
    bool loaded = false;
};

/** The process-wide folder colours, filled from the settings on the first call. */
FolderColours& folderColours();

/** One choice of the folder-colour menu. */
struct FolderColourChoice
{
    /** German source text. */
    const char* name;
    /** 0 for the default yellow: no colour stored. */
    juce::uint32 argb;
};

/** The seven choices of the folder-colour menu, in menu order. */
extern const std::array<FolderColourChoice, 7> kFolderColours;

/** Parses a stored "folderColours" value into `out` (later lines for a path win): the path is
    the text before a line's last tab, the colour every hexadecimal digit after it (the last
    eight count). Lines without a tab are skipped. */
void parseFolderColours(const juce::StringArray& lines, std::map<juce::String, juce::Colour>& out);
