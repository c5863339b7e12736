/*
 * Turns the favourites tree into JSON text in the settings and back. Loading parses the text and
 * builds folders recursively down to a fixed depth; saving first checks that the tree would
 * survive that same reading and only then touches the settings. Folders are reached through index
 * paths, which `allFolders` hands out and `find` walks.
 */
#include "ui/browser/Favorites.h"

#include "base/I18n.h"
#include "catalogue/JsonReader.h"
#include "catalogue/JsonWriter.h"
#include "ui/browser/BrowserSettings.h"

#include <algorithm>

namespace
{
// Levels below the top folder that are read back; deeper ones, in a text from elsewhere, are
// dropped at the next save.
constexpr int kMaxDepth = Favorites::maxDepth;

// Levels of sub-folders under this one: 0 for a folder without any, 2 for a folder holding A that
// holds B.
int depthBelow(const Favorites::Folder& folder)
{
    int deepest = 0;
    for (const auto& child : folder.folders)
        deepest = std::max(deepest, 1 + depthBelow(child));
    return deepest;
}

// `path` is shared by the whole recursion: each child's index is pushed before its entry is copied
// out and popped after its subtree, so the caller gets it back unchanged. The second folder inside
// the first gets {0, 1}.
void collect(const Favorites::Folder& folder, std::vector<int>& path, const juce::String& label,
             std::vector<Favorites::FolderEntry>& out)
{
    for (int i = 0; i < static_cast<int>(folder.folders.size()); ++i)
    {
        const auto& child = folder.folders[static_cast<std::size_t>(i)];
        path.push_back(i);
        const auto childLabel = label + " / " + child.name;
        out.emplace_back(path, childLabel);
        collect(child, path, childLabel, out);
        path.pop_back();
    }
}
} // namespace

Favorites Favorites::load()
{
    Favorites favorites;
    // The settings file comes from outside: its text goes through the bounded reader, as a
    // reply would (JUCE's parser recurses once per level and pools every name it meets).
    const auto text = openSettings()->getValue("favorites");
    // Anything but an object leaves the top folder empty. `readable` then stays true only if there
    // was no text at all, so a first start can save while an unreadable text blocks saving.
    const auto parsed = t3k::json::read(text.toRawUTF8(), text.getNumBytesAsUTF8());
    // JUCE counts an array as an object too; only an object holds favourites.
    if (parsed.getDynamicObject() != nullptr)
        favorites.root = folderFromVar(parsed, 0);
    else
        favorites.readable = text.isEmpty();
    return favorites;
}

bool Favorites::save() const
{
    juce::String text;
    // The text is built completely before the settings are opened, so a refusal here leaves the
    // stored favourites untouched.
    if (!readable || depthBelow(root) > kMaxDepth || !t3k::json::write(folderToVar(root), text))
        return false;
    auto settings = openSettings();
    settings->setValue("favorites", text);
    return settings->saveIfNeeded();
}

std::vector<Favorites::FolderEntry> Favorites::allFolders() const
{
    std::vector<FolderEntry> out;
    const auto top = i18n::tr("Favoriten");
    out.emplace_back(std::vector<int> {}, top);
    std::vector<int> path;
    collect(root, path, top, out);
    return out;
}

// The pointer leads into this object's own vectors, so adding or removing folders can invalidate
// it; walk the path again after such a change.
Favorites::Folder* Favorites::find(const std::vector<int>& path)
{
    Folder* folder = &root;
    for (const int index : path)
    {
        if (index < 0 || index >= static_cast<int>(folder->folders.size()))
            return nullptr;
        folder = &folder->folders[static_cast<std::size_t>(index)];
    }
    return folder;
}

juce::var folderToVar(const Favorites::Folder& folder)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("name", folder.name);
    juce::Array<juce::var> folders;
    for (const auto& child : folder.folders)
        folders.add(folderToVar(child));
    object->setProperty("folders", folders);
    juce::Array<juce::var> files;
    for (const auto& file : folder.files)
        files.add(file);
    object->setProperty("files", files);
    // The var takes over the object and counts references to it, so the unique pointer has to let
    // go.
    return juce::var(object.release());
}

// Missing or wrongly typed properties read as empty instead of failing. A folder at depth 16 still
// gets its files but no sub-folders, which matches the limit `save` checks.
Favorites::Folder folderFromVar(const juce::var& v, int depth)
{
    Favorites::Folder folder;
    folder.name = v.getProperty("name", {}).toString();
    if (depth < kMaxDepth)
        if (const auto* folders = v.getProperty("folders", {}).getArray())
            for (const auto& child : *folders)
                folder.folders.push_back(folderFromVar(child, depth + 1));
    if (const auto* files = v.getProperty("files", {}).getArray())
        for (const auto& file : *files)
        {
            const auto path = file.toString();
            if (path.isNotEmpty() && !folder.files.contains(path))
                folder.files.add(path);
        }
    return folder;
}

// Equal names give false both ways, as a sort's comparison must; "Take 2" comes before "Take 10".
bool sortByName(const Favorites::Folder& a, const Favorites::Folder& b)
{
    return a.name.compareNatural(b.name) < 0;
}
