#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** The user's favourites: a tree of named folders holding references (full paths) to files,
    never copies of them. Stored under the setting "favorites" as one line of JSON.

    A folder is addressed by its index path (indices into `folders` from the top folder down;
    the empty path is the top folder). A path fits only the favourites it was taken from, so
    every change loads them afresh, walks the path and changes nothing when it no longer fits.
    Message thread. */
class Favorites
{
public:
    struct Folder
    {
        /** The name as the user typed it; the top folder's is stored but never shown. */
        juce::String name;
        /** Sub-folders in stored order. */
        std::vector<Folder> folders;
        /** Full paths of the referenced files in the order they were added; no two are
            equal byte for byte. */
        juce::StringArray files;
    };

    /** Index path and label of one folder, as `allFolders` lists them. */
    using FolderEntry = std::pair<std::vector<int>, juce::String>;

    /** Levels of sub-folders below the top folder that are stored and read back. */
    static constexpr int maxDepth = 16;

    /** The stored favourites; an empty top folder when none are stored or the text is not a
        JSON object. A stored text that is not one leaves `readable` false. */
    static Favorites load();

    /** Stores the favourites under "favorites" and saves. The stored text is left as it was,
        and false returned, when these came from a text that could not be read (saving would
        replace all the favourites it holds with these few), when they hold a folder deeper than
        `maxDepth` (the next read would drop it), when they have no JSON form that reads back
        the same (`t3k::json::write`), or when the settings could not be written. */
    bool save() const;

    /** Every folder in pre-order with its index path and its label (the top folder's
        translated name, then " / " and each name down the path). */
    std::vector<FolderEntry> allFolders() const;

    /** The folder at an index path, or null when an index is negative or out of range. */
    Folder* find(const std::vector<int>& path);

    Folder root;
    /** False when a stored text was there but could not be read. */
    bool readable = true;
};

/** A folder as a JSON object with "name", "folders" and "files", in that order. */
juce::var folderToVar(const Favorites::Folder& folder);

/** A folder read from JSON. Sub-folders are read only up to `Favorites::maxDepth` levels below
    the top folder (`depth` counts the levels above `v`); empty and repeated file references
    are dropped. */
Favorites::Folder folderFromVar(const juce::var& v, int depth);

/** Natural order of folder names (case-insensitive, numbers by value): the order of sibling
    folders after one is added. */
bool sortByName(const Favorites::Folder& a, const Favorites::Folder& b);
