/*
 * Shows the stored favourites as a tree of folders and file references, and edits them through
 * popup menus that answer asynchronously. A folder is addressed by its path, the list of child
 * indices that leads to it from the top; an empty path is the top folder itself. An edit does not
 * touch the tree items: it loads the favourites afresh, looks the path up, changes that copy,
 * stores it and calls rebuildFavorites, which makes new items with new paths. The folder list used
 * to build a menu travels with it to the result handler, because the menu ids are indices into
 * that list. Choosing a reference ends in FileBrowser::loadFile.
 */
#include "ui/browser/FileBrowser.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "base/platform/Platform.h"
#include "ui/browser/BrowserSettings.h"
#include "ui/browser/FolderColours.h"
#include "ui/common/Morvel.h"

#include <algorithm>
#include <utility>

namespace
{

// Ids of the favourites menus.
constexpr int kShowInFolder = 1;
constexpr int kRemoveReference = 2;
constexpr int kNewFolder = 10;
constexpr int kRenameFolder = 11;
constexpr int kRemoveFolder = 12;
// Folder entries get the id kFirstFolder plus their index in the folder list, so folders[3]
// answers with 103 and folderIndex turns that back into 3. The fixed ids start at 1 because a menu
// closed without a choice answers 0.
constexpr int kFirstFolder = 100;
constexpr int kFirstFolderColour = 200;

// A path without a slash comes back whole.
juce::String fileNameOf(const juce::String& path)
{
    return path.fromLastOccurrenceOf("/", false, false);
}

// Judged by the name alone, so it also works for a file that is gone. A name that is neither model
// nor preset counts as an impulse response.
morvel::FileKind kindOf(const juce::String& name)
{
    if (name.endsWithIgnoreCase(".nam") || name.endsWithIgnoreCase(".pnam"))
        return morvel::FileKind::model;
    if (name.endsWithIgnoreCase(".tonq"))
        return morvel::FileKind::preset;
    return morvel::FileKind::impulseResponse;
}

// Turns a menu id back into an index, or -1 when it is no folder entry. With three folders, 100 to
// 102 give 0 to 2, while 103 is too high and kRemoveReference (2 - 100 = -98) too low.
int folderIndex(int id, const FileBrowser::FolderList& folders)
{
    const int i = id - kFirstFolder;
    return i >= 0 && i < static_cast<int>(folders.size()) ? i : -1;
}
} // namespace

//==============================================================================
FavItem::FavItem(FileBrowser& owner, std::vector<int> folderPath, juce::String text, juce::String referenced)
    : browser(owner), path(std::move(folderPath)), label(std::move(text)), file(std::move(referenced))
{
}

FavItem::~FavItem() = default;

// An empty file is what marks an item as a folder throughout this class; a reference has a path
// and no children.
bool FavItem::mightContainSubItems()
{
    return file.isEmpty();
}

juce::String FavItem::getUniqueName() const
{
    // JUCE keeps no open folders or selection under an item without a name, so the top
    // item, whose path and file are both empty, gets one of its own.
    if (path.empty() && file.isEmpty())
        return "favorites";
    // The indices keep apart one file that is referenced in two folders: path {0, 2} with
    // /irs/cab.wav gives "0/2//irs/cab.wav".
    juce::String name;
    for (const int index : path)
        name << index << "/";
    return name + file;
}

int FavItem::getItemHeight() const
{
    return 22;
}

bool FavItem::canBeSelected() const
{
    return true;
}

// Draws one of three looks: a star for a folder, a file icon for a reference whose file exists, a
// dot and a changed label for one whose file is missing. The disk is asked at each paint, so a
// file that vanished shows as missing at the next repaint.
void FavItem::paintItem(juce::Graphics& g, int width, int height)
{
    // Top edge of a mark 8 pixels high, centred in the row: a height of 22 gives 7, so the dot
    // covers 7 to 15. The icon (10 high, from 6) and the star (12 high, from 5) are shifted to
    // share that centre.
    const float t = float(height) * 0.5f - 4.0f;
    const bool selected = isSelected();
    if (selected)
    {
        g.setColour(juce::Colour(morvel::softBlue));
        g.fillRoundedRectangle(0.0f, 1.0f, float(width), float(height - 2), 4.0f);
    }
    const juce::Colour textColour = selected ? juce::Colours::white : juce::Colour(morvel::cardHi);
    juce::String text = label;
    if (file.isEmpty())
    {
        g.setColour(juce::Colour(morvel::sunYellow));
        g.setFont(morvel::font(13.0f, 0));
        g.drawText(juce::String::fromUTF8("★"), juce::Rectangle<float>(2.0f, std::round(t - 2.0f), 16.0f, 12.0f),
                   juce::Justification::centred, false);
        g.setFont(morvel::font(13.0f, 1));
        g.setColour(textColour);
    }
    else if (storedFile(file).existsAsFile())
    {
        morvel::drawFileIcon(g, { 3.0f, t - 1.0f, 10.0f, 10.0f }, kindOf(file), juce::Colours::transparentBlack);
        g.setFont(morvel::font(13.0f, 0));
        g.setColour(textColour);
    }
    else
    {
        g.setColour(juce::Colour(morvel::missingMark));
        g.fillEllipse(4.0f, t, 8.0f, 8.0f);
        text = i18n::tr("{0} (fehlt)", { label });
        g.setFont(morvel::font(13.0f, 0));
        g.setColour(juce::Colour(morvel::missingText));
    }
    // Starts at 18 to clear the mark and leaves 2 pixels free on the right; a longer label ends in
    // an ellipsis.
    g.drawText(text, 18, 0, width - 20, height, juce::Justification::centredLeft, true);
}

void FavItem::itemClicked(const juce::MouseEvent& e)
{
    if (!isPopupClick(e))
    {
        // A click on the reference a menu left selected changes no selection, yet it chooses
        // the file. loadFile skips the file loaded last, so a click that selected the
        // reference loads once.
        if (file.isNotEmpty() && isSelected())
            browser.loadFile(storedFile(file));
        return;
    }
    // Without a notification itemSelectionChanged does not run, so marking the item for its menu
    // loads nothing.
    setSelected(true, true, juce::dontSendNotification);
    browser.showFavoriteMenu(path, file);
}

void FavItem::itemDoubleClicked(const juce::MouseEvent&)
{
    if (file.isEmpty())
        setOpen(!isOpen());
}

void FavItem::itemSelectionChanged(bool isNowSelected)
{
    // The reference a right-click selects shows which one its menu is for; it loads nothing.
    if (isNowSelected && file.isNotEmpty() && !popupClickHeld())
        browser.loadFile(storedFile(file));
}

//==============================================================================
void addFolderItems(FileBrowser& browser, juce::TreeViewItem& parent, const Favorites::Folder& folder,
                    std::vector<int>& path, const juce::String& search)
{
    // Folders come before references. The loop index becomes the last element of the child's path,
    // so it has to be the position in folder.folders that a later Favorites::find will walk. The
    // search hides references but no folders, so a folder without a match stays visible and
    // usable.
    for (int i = 0; i < static_cast<int>(folder.folders.size()); ++i)
    {
        const auto& child = folder.folders[static_cast<std::size_t>(i)];
        path.push_back(i);
        // The item keeps its own copy of path, which goes on changing during the walk; the parent
        // takes ownership of the item.
        auto* item = new FavItem(browser, path, child.name, {});
        parent.addSubItem(item);
        addFolderItems(browser, *item, child, path, search);
        // Undoes the push_back, so the next sibling and the references below start from this
        // folder's own path again.
        path.pop_back();
    }
    for (const auto& reference : folder.files)
    {
        // The search looks at the file name only; a match in a directory name does not count.
        const auto name = fileNameOf(reference);
        if (search.isNotEmpty() && !name.containsIgnoreCase(search))
            continue;
        // A reference carries the path of the folder that holds it, not a position of its own. The
        // menu handlers find it there by its text.
        parent.addSubItem(new FavItem(browser, path, name, reference));
    }
}

// Depth-first search for the first reference whose stored text equals path exactly; null if there
// is none or the tree has no root. Closed folders are searched too, since their items exist from
// the start. The result is not owned and dies with the next rebuildFavorites.
juce::TreeViewItem* findFileItem(juce::TreeViewItem* item, const juce::String& path)
{
    if (item == nullptr)
        return nullptr;
    if (auto* fav = dynamic_cast<FavItem*>(item); fav != nullptr && fav->file.isNotEmpty() && fav->file == path)
        return item;
    for (int i = 0; i < item->getNumSubItems(); ++i)
        if (auto* found = findFileItem(item->getSubItem(i), path))
            return found;
    return nullptr;
}

void FileBrowser::rebuildFavorites()
{
    const auto favorites = Favorites::load();
    std::unique_ptr<juce::XmlElement> state;
    // The open folders and the scroll position have to be read while the old items still exist.
    // The first call finds no root and has nothing to keep.
    if (favoritesTree.getRootItem() != nullptr)
        state = favoritesTree.getOpennessState(true);
    // The tree view does not own its root. It must let go of the old one before the assignment
    // below deletes it, or it would hold a dangling pointer.
    favoritesTree.setRootItem(nullptr);
    favoritesRoot = std::make_unique<FavItem>(*this, std::vector<int> {}, i18n::tr("Favoriten"), juce::String());
    std::vector<int> path;
    addFolderItems(*this, *favoritesRoot, favorites.root, path, filter.getSearch());
    favoritesTree.setRootItem(favoritesRoot.get());
    // Opened before the saved state is applied, so a top item the user had closed is closed again.
    favoritesRoot->setOpen(true);
    if (state != nullptr)
        favoritesTree.restoreOpennessState(*state, true);
}

//==============================================================================
void FileBrowser::showFavoriteMenu(const std::vector<int>& path, const juce::String& file)
{
    juce::PopupMenu menu;
    FolderList folders;
    if (!favoriteMenu(path, file, menu, folders))
        return;
    // The menu answers later, when the browser may be gone and a rebuild may have deleted the item
    // that was clicked. Hence the safe pointer, and copies of path, file and folders in the
    // callback.
    juce::Component::SafePointer<FileBrowser> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options(), [self, path, file, folders](int id) {
        if (self != nullptr && id != 0)
            self->favoriteMenuResult(id, path, file, folders);
    });
}

// Fills menu and folders without showing anything. Returns false, with both untouched, when path
// leads to no folder.
bool FileBrowser::favoriteMenu(const std::vector<int>& path, const juce::String& file, juce::PopupMenu& menu,
                               FolderList& folders)
{
    auto favorites = Favorites::load();
    const auto* folder = favorites.find(path);
    if (folder == nullptr)
        return false;
    // favoriteMenuResult must get this same list; in another one the ids could name other folders.
    folders = favorites.allFolders();
    menu = juce::PopupMenu();
    if (file.isNotEmpty())
    {
        menu.addSectionHeader(fileNameOf(file));
        // The entry is greyed out while the file is missing.
        menu.addItem(kShowInFolder, i18n::tr("Im Ordner zeigen"), storedFile(file).existsAsFile());
        menu.addItem(kRemoveReference, i18n::tr("Aus den Favoriten entfernen (die Datei bleibt)"));
        menu.addSectionHeader(i18n::tr("Verschieben nach"));
        // The folder that already holds the reference is left out, but the others keep their
        // index: with three folders and the reference in the second, the ids are 100 and 102.
        for (int i = 0; i < static_cast<int>(folders.size()); ++i)
            if (folders[static_cast<std::size_t>(i)].first != path)
                menu.addItem(kFirstFolder + i, folders[static_cast<std::size_t>(i)].second);
        return true;
    }
    menu.addSectionHeader(path.empty() ? i18n::tr("Favoriten") : folder->name);
    // A new folder would lie one level below path, so the entry is greyed out once path has
    // maxDepth indices. addFavoriteFolder checks the same limit again.
    menu.addItem(kNewFolder, i18n::tr("Neuer Ordner …"), static_cast<int>(path.size()) < Favorites::maxDepth);
    // The top folder can be neither renamed nor removed.
    if (!path.empty())
    {
        menu.addItem(kRenameFolder, i18n::tr("Umbenennen …"));
        menu.addItem(kRemoveFolder, i18n::tr("Ordner entfernen (nur die Verweise)"));
    }
    return true;
}

void FileBrowser::favoriteMenuResult(int id, const std::vector<int>& path, const juce::String& file,
                                     const FolderList& folders)
{
    if (file.isNotEmpty())
    {
        if (id == kShowInFolder)
            revealFile(storedFile(file), true);
        else if (id == kRemoveReference)
            removeReference(path, file);
        else if (const int i = folderIndex(id, folders); i >= 0)
            moveReference(path, file, folders[static_cast<std::size_t>(i)].first);
        return;
    }
    juce::Component::SafePointer<FileBrowser> self(this);
    if (id == kNewFolder)
        askName(i18n::tr("Neuer Favoriten-Ordner"), {}, [self, path](juce::String name) {
            if (self != nullptr)
                self->addFavoriteFolder(path, name);
        });
    else if (id == kRenameFolder && !path.empty())
    {
        // The stored name is read again to fill the text field. The folder pointer ends with this
        // local copy, so the callback takes the path instead.
        auto favorites = Favorites::load();
        if (const auto* folder = favorites.find(path))
            askName(i18n::tr("Ordner umbenennen"), folder->name, [self, path](juce::String name) {
                if (self != nullptr)
                    self->renameFavoriteFolder(path, name);
            });
    }
    else if (id == kRemoveFolder)
        removeFavoriteFolder(path);
}

void FileBrowser::removeReference(const std::vector<int>& path, const juce::String& file)
{
    auto favorites = Favorites::load();
    auto* folder = favorites.find(path);
    if (folder == nullptr)
        return;
    // Removes each entry equal to file from this one folder; the file on disk and references in
    // other folders stay.
    folder->files.removeString(file);
    storeFavorites(favorites);
    rebuildFavorites();
}

void FileBrowser::moveReference(const std::vector<int>& from, const juce::String& file, const std::vector<int>& to)
{
    auto favorites = Favorites::load();
    // Both folders are looked up before anything changes, so a path that leads nowhere leaves the
    // favourites as they were.
    auto* source = favorites.find(from);
    auto* target = favorites.find(to);
    if (source == nullptr || target == nullptr)
        return;
    // If the target already has the reference, the move only removes it from the source and no
    // duplicate arises.
    if (!target->files.contains(file))
        target->files.add(file);
    // The two walks may have found the same folder; removing from it would lose the reference.
    if (source != target)
        source->files.removeString(file);
    storeFavorites(favorites);
    rebuildFavorites();
}

void FileBrowser::addFavoriteFolder(const std::vector<int>& parent, const juce::String& name)
{
    auto favorites = Favorites::load();
    auto* folder = favorites.find(parent);
    // A folder below the deepest level would be dropped when the favourites are read again.
    if (folder == nullptr || static_cast<int>(parent.size()) >= Favorites::maxDepth)
    {
        rebuildFavorites();
        return;
    }
    Favorites::Folder added;
    added.name = name;
    folder->folders.push_back(std::move(added));
    // Sorting can shift the siblings: if the new folder lands at 0, the one that was there becomes
    // 1. The paths in the existing items are then out of date until rebuildFavorites replaces
    // them.
    std::stable_sort(folder->folders.begin(), folder->folders.end(), sortByName);
    storeFavorites(favorites);
    rebuildFavorites();
}

void FileBrowser::renameFavoriteFolder(const std::vector<int>& path, const juce::String& name)
{
    auto favorites = Favorites::load();
    // An empty path is the top folder, whose label does not come from the favourites. The tree is
    // rebuilt in either case, so it shows the stored state even when nothing was renamed.
    if (auto* folder = favorites.find(path); folder != nullptr && !path.empty())
    {
        folder->name = name;
        storeFavorites(favorites);
    }
    rebuildFavorites();
}

void FileBrowser::removeFavoriteFolder(const std::vector<int>& path)
{
    // The top folder has no parent to be removed from, and pop_back and back need at least one
    // index.
    if (path.empty())
        return;
    auto favorites = Favorites::load();
    // Splits the path into the parent and the child's index in it: {1, 2} means child 2 of folder
    // {1}.
    auto parentPath = path;
    parentPath.pop_back();
    auto* parent = favorites.find(parentPath);
    const int index = path.back();
    if (parent == nullptr || index < 0 || index >= static_cast<int>(parent->folders.size()))
        return;
    // Takes the subfolders and their references along; the files on disk are not touched.
    parent->folders.erase(parent->folders.begin() + index);
    storeFavorites(favorites);
    rebuildFavorites();
}

//==============================================================================
void FileBrowser::showFileMenu(const juce::File& file)
{
    FolderList folders;
    auto menu = fileMenu(file, folders);
    juce::Component::SafePointer<FileBrowser> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options(), [self, file, folders](int id) {
        if (self != nullptr && id != 0)
            self->fileMenuResult(id, file, folders);
    });
}

// A directory gets the colour entries, an existing file the favourites folders. A path that is
// neither keeps only the first entry.
juce::PopupMenu FileBrowser::fileMenu(const juce::File& file, FolderList& folders)
{
    folders = Favorites::load().allFolders();
    juce::PopupMenu menu;
    menu.addSectionHeader(file.getFileName());
    const bool folder = file.isDirectory();
    menu.addItem(kShowInFolder, folder ? i18n::tr("Im Dateimanager öffnen") : i18n::tr("Im Ordner zeigen"));
    if (folder)
        addColourMenu(menu, file, kFirstFolderColour);
    if (file.existsAsFile())
    {
        menu.addSectionHeader(i18n::tr("Zu den Favoriten"));
        for (int i = 0; i < static_cast<int>(folders.size()); ++i)
            menu.addItem(kFirstFolder + i, folders[static_cast<std::size_t>(i)].second);
    }
    return menu;
}

void FileBrowser::fileMenuResult(int id, const juce::File& file, const FolderList& folders)
{
    // The order matters: applyColourMenu sees the id first and tells whether it took it, and only
    // an id it leaves is read as a favourites folder.
    if (id == kShowInFolder)
        showInFolder(file);
    else if (!applyColourMenu(id, file, kFirstFolderColour))
        if (const int i = folderIndex(id, folders); i >= 0)
            addToFavorites(file, folders[static_cast<std::size_t>(i)].first);
}

void FileBrowser::showInFolder(const juce::File& file)
{
    // The desktop's opener gets the folder as one argument; a file is shown by opening the
    // folder that holds it.
    const auto folder = file.isDirectory() ? file : file.getParentDirectory();
    // Also covers a file deleted meanwhile: its folder still opens as long as that exists.
    if (folder.isDirectory())
        tq::platform::open(folder.getFullPathName(), tq::platform::OpenTarget::folder);
}

void FileBrowser::addToFavorites(const juce::File& file, const std::vector<int>& path)
{
    auto favorites = Favorites::load();
    auto* folder = favorites.find(path);
    if (folder == nullptr)
        return;
    // Stores the full path as the reference, once per folder.
    if (!folder->files.contains(file.getFullPathName()))
        folder->files.add(file.getFullPathName());
    // The tree is rebuilt even if saving failed, so it shows what load returns. The success
    // message waits for stored, or it would replace the error that storeFavorites has just put on
    // the status line.
    const bool stored = storeFavorites(favorites);
    rebuildFavorites();
    if (stored)
        processor.setStatus(i18n::tr("Zu den Favoriten: {0}", { file.getFileName() }), false);
}

// Reports a failure on the status line itself, so callers may ignore the result.
bool FileBrowser::storeFavorites(const Favorites& favorites)
{
    if (favorites.save())
        return true;
    processor.setStatus(i18n::tr("Konnte nicht speichern: {0}", { i18n::tr("Favoriten") }), true);
    return false;
}

//==============================================================================
void FileBrowser::askName(const juce::String& title, const juce::String& initialText,
                          std::function<void(juce::String)> onName)
{
    // Not freed here: the last argument of enterModalState makes JUCE delete the window once it is
    // dismissed.
    auto* window = new juce::AlertWindow(title, {}, juce::MessageBoxIconType::NoIcon, this);
    window->addTextEditor("name", initialText);
    window->addButton(i18n::tr("OK"), 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton(i18n::tr("Abbrechen"), 0, juce::KeyPress(juce::KeyPress::escapeKey));
    juce::Component::SafePointer<FileBrowser> self(this);
    juce::Component::SafePointer<juce::AlertWindow> dialog(window);
    // onName runs only after OK, and only while the browser still exists, so callers may rely on
    // that.
    window->enterModalState(true, juce::ModalCallbackFunction::create([self, dialog, onName](int result) {
                                if (self == nullptr || dialog == nullptr || result != 1)
                                    return;
                                // Surrounding spaces are cut off, and a name of spaces alone
                                // counts as no name: onName is not called.
                                const auto text = dialog->getTextEditorContents("name").trim();
                                if (text.isNotEmpty() && onName)
                                    onName(text);
                            }),
                            true);
}
