/*
 * Reads the setting "folderColours" into a process-wide map on first use and writes the whole map
 * back whenever a colour changes. The submenu and its handler are tied by one rule: a choice's
 * menu id is `firstId` plus its row in the table, so both must be given the same `firstId`. Row 0
 * has alpha 0, which the setter takes as "remove the folder's entry". The places list looks
 * colours up while painting, so applying a choice needs a repaint but no rebuild.
 */
#include "ui/browser/FolderColours.h"

#include "base/I18n.h"
#include "ui/browser/BrowserSettings.h"
#include "ui/browser/FileBrowser.h"
#include "ui/common/Morvel.h"

#include <cstdio>

const std::array<FolderColourChoice, 7> kFolderColours { {
    { "Gelb (Standard)", 0u },
    { "Orange", 0xffff7a2au },
    { "Rot", 0xffff4d5eu },
    { "Grün", 0xff5fd38au },
    { "Blau", 0xff2aa7ffu },
    { "Violett", 0xffb08cffu },
    { "Grau", 0xff8a9bb5u },
} };

namespace
{
// −1 lets the parser pass over stray characters such as spaces or a carriage return instead of
// rejecting the line.
int hexDigit(juce::juce_wchar c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a') + 10;
    if (c >= 'A' && c <= 'F')
        return int(c - 'A') + 10;
    return -1;
}
} // namespace

juce::Colour FolderColours::colourOf(const juce::String& path) const
{
    const auto found = colours.find(path);
    return found != colours.end() ? found->second : juce::Colours::transparentBlack;
}

void parseFolderColours(const juce::StringArray& lines, std::map<juce::String, juce::Colour>& out)
{
    for (const auto& line : lines)
    {
        const int tab = line.lastIndexOfChar('\t');
        if (tab < 0)
            continue;
        // "ffff7a2a" gives 0xffff7a2a; "12ffff7a2a" gives the same, because the leading 1 and 2
        // are shifted out. Without a digit the value stays 0, which reads as no colour.
        juce::uint32 argb = 0;
        const auto colourText = line.substring(tab + 1);
        for (auto p = colourText.getCharPointer(); !p.isEmpty(); ++p)
        {
            const int digit = hexDigit(*p);
            if (digit >= 0)
                argb = (argb << 4) | juce::uint32(digit); // shifting keeps the last eight digits
        }
        out[line.substring(0, tab)] = juce::Colour(argb);
    }
}

FolderColours& folderColours()
{
    static FolderColours map;
    if (!map.loaded)
    {
        map.loaded = true;
        parseFolderColours(readLines("folderColours"), map.colours);
    }
    return map;
}

void FileBrowser::setFolderColour(const juce::File& folder, juce::Colour colour)
{
    // Going through `folderColours()` loads the stored entries first; writing back a map that had
    // not been loaded would drop the other folders' colours.
    auto& map = folderColours();
    if (colour.getAlpha() != 0)
        map.colours[folder.getFullPathName()] = colour;
    else
        map.colours.erase(folder.getFullPathName());

    juce::StringArray lines;
    for (const auto& [path, c] : map.colours)
    {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%x", unsigned(c.getARGB()));
        lines.add(path + "\t" + juce::String(hex));
    }
    writeLines("folderColours", lines);
}

void FileBrowser::addColourMenu(juce::PopupMenu& menu, const juce::File& folder, int firstId)
{
    const auto current = folderColours().colourOf(folder.getFullPathName());
    juce::PopupMenu sub;
    for (int row = 0; row < static_cast<int>(kFolderColours.size()); ++row)
    {
        const auto& choice = kFolderColours[static_cast<std::size_t>(row)];
        // Row 0 is ticked when nothing is stored. A stored colour that is not in the table leaves
        // every row unticked.
        const bool ticked = row == 0 ? current.getAlpha() == 0 : current.getARGB() == choice.argb;
        sub.addColouredItem(firstId + row, i18n::tr(choice.name),
                            juce::Colour(row == 0 ? morvel::sunYellow : choice.argb), true, ticked);
    }
    menu.addSubMenu(i18n::tr("Ordnerfarbe"), sub);
}

bool FileBrowser::applyColourMenu(int id, const juce::File& folder, int firstId)
{
    // With `firstId` 200 the ids 200 to 206 are accepted, and 202 picks row 2, "Rot".
    if (id < firstId || id >= firstId + static_cast<int>(kFolderColours.size()))
        return false;
    setFolderColour(folder, juce::Colour(kFolderColours[static_cast<std::size_t>(id - firstId)].argb));
    fileTree.repaint();
    places.repaint();
    return true;
}
