// The favourites tree and the menus of its items and of the folder tree: each menu item by
// item, and each handler by its id.
#include "BrowserFixture.h"

#include "base/I18n.h"
#include "ui/browser/Favorites.h"
#include "ui/browser/FolderColours.h"

#include <vector>

using tq::test::BrowserFixture;
using tq::test::pumpUntil;

namespace
{
// The parts of a menu item that the tests compare, copied out of the menu. Equality lets a whole
// menu be checked against a list in one expectation.
struct Item
{
    int id;
    juce::String text;
    bool enabled;
    bool operator==(const Item& o) const { return id == o.id && text == o.text && enabled == o.enabled; }
};

// Google Test finds this operator through the namespace of Item and prints a failed comparison as,
// for example, 100 "Favoriten" on.
std::ostream& operator<<(std::ostream& out, const Item& item)
{
    return out << item.id << " \"" << item.text << "\" " << (item.enabled ? "on" : "off");
}

/** The menu's items at its top level; section headers as id −1, sub-menus as id −2. */
std::vector<Item> itemsOf(const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        // Separators carry nothing to compare. Leaving them out also makes index 1 the first item
        // after the header, which several tests rely on.
        if (item.isSeparator)
            continue;
        // The header test comes first, then the sub-menu test, and only a plain item keeps its own
        // id. The negative values cannot be mistaken for the ids the handlers are given.
        const int id = item.isSectionHeader ? -1 : item.subMenu != nullptr ? -2 : item.itemID;
        items.push_back({ id, item.text, item.isEnabled });
    }
    return items;
}

// Adds stored favourites and a lookup in their tree to the browser fixture. Call store() before
// open(), so that the favourites are in the settings file before the browser first reads them.
class FavoritesFixture : public BrowserFixture
{
protected:
    /** Stores favourites: A holding a.nam and b.wav, B empty, and the top folder holding c.wav. */
    void store()
    {
        Favorites favorites;
        Favorites::Folder a, b;
        a.name = "A";
        // References are full paths. A gets the path { 0 } and B the path { 1 }; in the list of
        // all folders they are entries 1 and 2, after the top folder, hence menu ids 101 and 102.
        a.files = { file("A.wav"), file("B.wav") };
        b.name = "B";
        favorites.root.folders = { a, b };
        favorites.root.files = { file("C.wav") };
        favorites.save();
    }

    juce::String file(const char* name) const { return music.getChildFile(name).getFullPathName(); }

    // Reads the file at each call, so a text taken before an action and one taken after it show
    // whether the action changed anything.
    static juce::String storedFavorites() { return openSettings()->getValue("favorites"); }

    // Searches depth first and returns null when nothing matches. "0/" names a folder by its path,
    // "0/" plus a file path names a reference inside it, and a bare file path names a reference at
    // the top. Look items up again after a change, since rebuilding the tree can replace them.
    juce::TreeViewItem* favItem(const juce::String& uniqueName)
    {
        // The lambda calls itself, which needs a variable of a named type; `auto` could not be
        // used inside its own initialiser.
        std::function<juce::TreeViewItem*(juce::TreeViewItem*)> find =
            [&](juce::TreeViewItem* item) -> juce::TreeViewItem* {
            if (item == nullptr)
                return nullptr;
            if (item->getUniqueName() == uniqueName)
                return item;
            for (int i = 0; i < item->getNumSubItems(); ++i)
                if (auto* found = find(item->getSubItem(i)))
                    return found;
            return nullptr;
        };
        return find(browser->favoritesTree.getRootItem());
    }
};
} // namespace

TEST_F(FavoritesFixture, TheTreeShowsFoldersBeforeReferencesUnderTheTopItem)
{
    store();
    auto& b = open();
    b.showFavorites(true);
    auto* root = b.favoritesTree.getRootItem();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(b.favoritesTree.isRootItemVisible());
    // Folders A and B come first, then the one reference of the top folder.
    ASSERT_EQ(root->getNumSubItems(), 3);
    EXPECT_EQ(root->getSubItem(0)->getUniqueName(), "0/");
    EXPECT_EQ(root->getSubItem(1)->getUniqueName(), "1/");
    EXPECT_EQ(root->getSubItem(2)->getUniqueName(), file("C.wav"));
    EXPECT_EQ(root->getSubItem(0)->getSubItem(0)->getUniqueName(), "0/" + file("A.wav"));
    EXPECT_EQ(findFileItem(root, file("B.wav")), root->getSubItem(0)->getSubItem(1));
    EXPECT_EQ(findFileItem(root, file("b.wav")), nullptr) << "paths compare with case";
}

TEST_F(FavoritesFixture, SelectingAReferenceLoadsItAndRevealingOneSelectsItWithoutLoading)
{
    store();
    const int cab = firstOfType(tq::Cab);
    // The selected block is the one a chosen file is loaded into, so block(cab)->file shows below
    // whether a load took place.
    processor->view.selected = cab;
    auto& b = open();
    b.showFavorites(true);
    favItem("0/" + file("A.wav"))->setSelected(true, true);
    EXPECT_EQ(block(cab)->file, file("A.wav"));

    // A marker text: had revealing the file reported anything, the status would no longer read
    // "unchanged".
    processor->setStatus("unchanged", false);
    b.revealFile(music.getChildFile("C.wav"), false);
    EXPECT_TRUE(favItem(file("C.wav"))->isSelected());
    // Revealing a file moves the selection, so the reference selected before must have lost it.
    EXPECT_FALSE(favItem("0/" + file("A.wav"))->isSelected());
    EXPECT_EQ(block(cab)->file, file("A.wav"));
    EXPECT_EQ(status(), "unchanged");

    // Favourites menu item 1 of a reference reveals it too.
    b.favoriteMenuResult(1, { 0 }, file("B.wav"), Favorites::load().allFolders());
    // The path { 0 } and the file together name the reference, because the same file may stand in
    // several folders.
    EXPECT_TRUE(favItem("0/" + file("B.wav"))->isSelected());
    EXPECT_EQ(block(cab)->file, file("A.wav"));
}

TEST_F(FavoritesFixture, TheMenuOfAReferenceOffersEveryOtherFolderToMoveTo)
{
    store();
    auto& b = open();
    juce::PopupMenu menu;
    FileBrowser::FolderList folders;
    ASSERT_TRUE(b.favoriteMenu({ 0 }, file("A.wav"), menu, folders));
    const auto top = i18n::tr("Favoriten");
    // A target's id is 100 plus its index in the list of all folders: top 0, A 1, B 2. A already
    // holds the reference, so 101 is missing and B keeps 102 instead of moving up.
    const std::vector<Item> expected {
        { -1, "A.wav", true },
        { 1, i18n::tr("Im Ordner zeigen"), true },
        { 2, i18n::tr("Aus den Favoriten entfernen (die Datei bleibt)"), true },
        { -1, i18n::tr("Verschieben nach"), true },
        { 100, top, true },
        { 102, top + " / B", true },
    };
    EXPECT_EQ(itemsOf(menu), expected);

    // A reference to a missing file cannot be shown.
    ASSERT_TRUE(b.favoriteMenu({}, file("gone.wav"), menu, folders));
    // The same menu object is filled a second time. Index 1 is the new item only if favoriteMenu
    // replaces the old contents; appended items would leave the enabled one there. The top folder
    // holds no such reference, yet the menu opens, because only the folder path has to exist.
    EXPECT_FALSE(itemsOf(menu)[1].enabled);
}

TEST_F(FavoritesFixture, TheMenuOfAFolderOffersRenameAndRemoveBelowTheTop)
{
    store();
    auto& b = open();
    juce::PopupMenu menu;
    FileBrowser::FolderList folders;
    // An empty file text asks for the menu of the folder itself, and an empty path means the top
    // folder, which can be neither renamed nor removed.
    ASSERT_TRUE(b.favoriteMenu({}, {}, menu, folders));
    EXPECT_EQ(itemsOf(menu),
              (std::vector<Item> { { -1, i18n::tr("Favoriten"), true }, { 10, i18n::tr("Neuer Ordner …"), true } }));
    ASSERT_TRUE(b.favoriteMenu({ 1 }, {}, menu, folders));
    EXPECT_EQ(itemsOf(menu), (std::vector<Item> { { -1, "B", true },
                                                  { 10, i18n::tr("Neuer Ordner …"), true },
                                                  { 11, i18n::tr("Umbenennen …"), true },
                                                  { 12, i18n::tr("Ordner entfernen (nur die Verweise)"), true } }));
    EXPECT_FALSE(b.favoriteMenu({ 2 }, {}, menu, folders)) << "a stale path opens no menu";
    // A reference's menu needs a valid folder path too, and A has no sub-folder.
    EXPECT_FALSE(b.favoriteMenu({ 0, 0 }, file("A.wav"), menu, folders));
}

TEST_F(FavoritesFixture, MovingIntoAFolderThatHoldsThePathLeavesOneEntry)
{
    store();
    auto& b = open();
    // Puts A.wav into B as well, so that the move below meets a target that already holds it.
    b.addToFavorites(music.getChildFile("A.wav"), { 1 });
    const auto folders = Favorites::load().allFolders();
    // 102 is entry 2 of the list, the path { 1 } of B. The reference leaves A, and B still has it
    // once.
    b.favoriteMenuResult(102, { 0 }, file("A.wav"), folders);
    const auto favorites = Favorites::load();
    EXPECT_EQ(favorites.root.folders[0].files, juce::StringArray(file("B.wav")));
    EXPECT_EQ(favorites.root.folders[1].files, juce::StringArray(file("A.wav")));

    // Moving into the top folder and removing, by id.
    b.favoriteMenuResult(100, { 1 }, file("A.wav"), folders);
    // The list taken earlier still fits, as only references have moved since and no folder has. Id
    // 100 is its entry 0, the top folder, where the moved reference goes behind C.wav.
    b.favoriteMenuResult(2, { 0 }, file("B.wav"), folders);
    const auto after = Favorites::load();
    EXPECT_EQ(after.root.files, juce::StringArray(file("C.wav"), file("A.wav")));
    EXPECT_TRUE(after.root.folders[0].files.isEmpty());
    EXPECT_TRUE(after.root.folders[1].files.isEmpty());
}

TEST_F(FavoritesFixture, AddingAFileTwiceKeepsOneReferenceAndReportsBothTimes)
{
    store();
    auto& b = open();
    b.setRoot(music);
    FileBrowser::FolderList folders;
    // fileMenu also fills `folders`, and fileMenuResult needs that same list to turn an id back
    // into a folder. All three folders are offered here, since a file in the folder tree belongs
    // to no favourites folder.
    const auto menu = b.fileMenu(music.getChildFile("C.wav"), folders);
    const auto top = i18n::tr("Favoriten");
    EXPECT_EQ(itemsOf(menu), (std::vector<Item> { { -1, "C.wav", true },
                                                  { 1, i18n::tr("Im Ordner zeigen"), true },
                                                  { -1, i18n::tr("Zu den Favoriten"), true },
                                                  { 100, top, true },
                                                  { 101, top + " / A", true },
                                                  { 102, top + " / B", true } }));
    for (int round = 0; round < 2; ++round)
    {
        // Resets the status each round, so the second report cannot be the one left over from the
        // first.
        processor->setStatus("before", false);
        b.fileMenuResult(102, music.getChildFile("C.wav"), folders);
        juce::String text;
        // Starts as true, so the false expected below has to come from readStatus.
        bool error = true;
        processor->readStatus(text, error);
        EXPECT_EQ(text, i18n::tr("Zu den Favoriten: {0}", { "C.wav" }));
        EXPECT_FALSE(error);
    }
    EXPECT_EQ(Favorites::load().root.folders[1].files, juce::StringArray(file("C.wav")));

    // A folder's menu opens it and colours it, and cannot be added.
    const auto folderMenu = itemsOf(b.fileMenu(music.getChildFile("sub"), folders));
    ASSERT_EQ(folderMenu.size(), 3u);
    EXPECT_EQ(folderMenu[1], (Item { 1, i18n::tr("Im Dateimanager öffnen"), true }));
    EXPECT_EQ(folderMenu[2], (Item { -2, i18n::tr("Ordnerfarbe"), true }));
    // The colour rows start at id 200: 203 is row 3, the green, and 200 is the default row, which
    // removes the colour again.
    b.fileMenuResult(203, music.getChildFile("sub"), folders);
    EXPECT_EQ(folderColours().colourOf(music.getChildFile("sub").getFullPathName()).getARGB(), 0xff5fd38au);
    b.fileMenuResult(200, music.getChildFile("sub"), folders);
    EXPECT_EQ(folderColours().colourOf(music.getChildFile("sub").getFullPathName()).getAlpha(), 0);
}

TEST_F(FavoritesFixture, NewFoldersAreSortedNaturallyAndRenamedInPlace)
{
    auto& b = open();
    // The names are added out of order, so neither the order of adding nor a plain text sort would
    // give 9, 10, b.
    for (const char* name : { "10", "9", "b" })
        b.addFavoriteFolder({}, name);
    auto favorites = Favorites::load();
    ASSERT_EQ(favorites.root.folders.size(), 3u);
    EXPECT_EQ(favorites.root.folders[0].name, "9");
    EXPECT_EQ(favorites.root.folders[1].name, "10");
    EXPECT_EQ(favorites.root.folders[2].name, "b");

    // "zz" would sort behind the others, so finding it at index 0 shows that renaming does not
    // sort again.
    b.renameFavoriteFolder({ 0 }, "zz");
    favorites = Favorites::load();
    EXPECT_EQ(favorites.root.folders[0].name, "zz") << "a renamed folder keeps its place";

    b.addFavoriteFolder({ 2 }, "inner");
    // The list is now zz, 10, b, so { 2 } is b. It goes together with the sub-folder just made in
    // it.
    b.removeFavoriteFolder({ 2 });
    favorites = Favorites::load();
    ASSERT_EQ(favorites.root.folders.size(), 2u);
    EXPECT_EQ(favorites.root.folders[1].name, "10");
}

TEST_F(FavoritesFixture, AStalePathChangesNothing)
{
    store();
    auto& b = open();
    const auto before = storedFavorites();
    const auto folders = Favorites::load().allFolders();
    b.moveReference({ 5 }, file("A.wav"), { 1 });
    // The source is valid here and only the target is not. The target must be found before the
    // reference is taken out of A, or the reference would be lost.
    b.moveReference({ 0 }, file("A.wav"), { 0, 3 });
    b.removeReference({ -1 }, file("A.wav"));
    b.removeFavoriteFolder({ 7 });
    // The empty path is the top folder, which cannot be removed.
    b.removeFavoriteFolder({});
    b.addToFavorites(music.getChildFile("A.wav"), { 4 });
    // 109 and 142 stand for entries 9 and 42 of a list that has three, so the handlers must check
    // the index before they use it.
    b.favoriteMenuResult(109, { 0 }, file("A.wav"), folders);
    b.fileMenuResult(142, music.getChildFile("A.wav"), folders);
    EXPECT_EQ(storedFavorites(), before);

    // Another instance removes folder A after this one took its menu: moving to B now walks
    // to nothing at path 1 and changes nothing.
    Favorites other;
    Favorites::Folder onlyB;
    onlyB.name = "B";
    other.root.folders = { onlyB };
    // Saved past the open browser, which still works with the list it took before.
    other.save();
    const auto changed = storedFavorites();
    // B now stands at { 0 }, so the source path leads to B, which holds no A.wav either.
    b.favoriteMenuResult(102, { 0 }, file("A.wav"), folders);
    EXPECT_EQ(storedFavorites(), changed);
}

TEST_F(FavoritesFixture, AFolderNamedWithABellKeepsEveryFavourite)
{
    auto& b = open();
    const auto bell = "Bell " + juce::String::charToString(7);
    // Each of the three calls must be able to read what the one before it wrote. If the first save
    // produced a text the reader refuses, neither reference below could be added.
    b.addFavoriteFolder({}, bell);
    b.addToFavorites(music.getChildFile("A.wav"), {});
    b.addToFavorites(music.getChildFile("B.wav"), { 0 });
    const auto favorites = Favorites::load();
    EXPECT_TRUE(favorites.readable);
    ASSERT_EQ(favorites.root.folders.size(), 1u);
    EXPECT_EQ(favorites.root.folders[0].name, bell);
    EXPECT_EQ(favorites.root.folders[0].files, juce::StringArray(file("B.wav")));
    EXPECT_EQ(favorites.root.files, juce::StringArray(file("A.wav")));
}

TEST_F(FavoritesFixture, FavouritesThatCouldNotBeReadAreNeverSavedOver)
{
    // What an older writer left: "\a" for a BEL, which the reader refuses.
    const juce::String unreadable =
        R"({"name":"","folders":[{"name":"Bell \a","folders":[],"files":["/m/a.wav"]}],"files":[]})";
    {
        // The inner block closes this handle before the browser opens the settings for itself.
        auto settings = openSettings();
        settings->setValue("favorites", unreadable);
        settings->saveIfNeeded();
    }
    auto& b = open();
    b.showFavorites(true);
    b.addToFavorites(music.getChildFile("A.wav"), {});
    EXPECT_EQ(storedFavorites(), unreadable);
    // The refusal is not silent: the status names the favourites as what could not be saved.
    EXPECT_EQ(status(), i18n::tr("Konnte nicht speichern: {0}", { i18n::tr("Favoriten") }));
    // Adding a folder is a second way to a save and must be refused in the same way.
    b.addFavoriteFolder({}, "New");
    EXPECT_EQ(storedFavorites(), unreadable);
}

TEST_F(FavoritesFixture, NoFolderIsMadeBelowTheDeepestLevelThatIsReadBack)
{
    Favorites favorites;
    auto* folder = &favorites.root;
    std::vector<int> path;
    for (int level = 1; level <= Favorites::maxDepth; ++level)
    {
        folder->folders.push_back({});
        // Steps down into the folder just added. The pointer stays valid because nothing more is
        // added to the list that holds it. The path gains one 0 per level and ends with maxDepth
        // of them.
        folder = &folder->folders.back();
        folder->name = juce::String(level);
        path.push_back(0);
    }
    ASSERT_TRUE(favorites.save());
    auto& b = open();
    const auto before = storedFavorites();

    juce::PopupMenu menu;
    FileBrowser::FolderList folders;
    ASSERT_TRUE(b.favoriteMenu(path, {}, menu, folders));
    // The item is still listed, but disabled, at the deepest level.
    EXPECT_EQ(itemsOf(menu)[1], (Item { 10, i18n::tr("Neuer Ordner …"), false }));
    // The handler has to refuse by itself as well. A folder saved one level deeper would be cut
    // off at the next load, with everything put into it.
    b.addFavoriteFolder(path, "too deep");
    EXPECT_EQ(storedFavorites(), before);

    // One level up a new folder would lie exactly at maxDepth, which is still read back.
    path.pop_back();
    ASSERT_TRUE(b.favoriteMenu(path, {}, menu, folders));
    EXPECT_EQ(itemsOf(menu)[1], (Item { 10, i18n::tr("Neuer Ordner …"), true }));
}

TEST_F(FavoritesFixture, TheSearchKeepsFoldersAndTheirOpenness)
{
    store();
    auto& b = open();
    b.showFavorites(true);
    favItem("1/")->setOpen(false);
    // Of the three files only A.wav contains this text, and only if case is ignored.
    b.searchField.setText("a.WAV", true); // the text editor reports its change asynchronously
    ASSERT_TRUE(pumpUntil([&] { return favItem(file("C.wav")) == nullptr; }));
    auto* a = favItem("0/");
    ASSERT_NE(a, nullptr);
    // B has no match, being empty, but folders stay visible during a search.
    ASSERT_NE(favItem("1/"), nullptr);
    EXPECT_EQ(a->getNumSubItems(), 1);
    EXPECT_EQ(favItem(file("C.wav")), nullptr);
    // B was closed before the search and A was not; filtering must neither open the one nor close
    // the other.
    EXPECT_FALSE(favItem("1/")->isOpen());
    EXPECT_TRUE(a->isOpen());

    // Clearing the text brings back all references, and B must still be closed after this second
    // change.
    b.searchField.setText({}, true);
    ASSERT_TRUE(pumpUntil([&] { return favItem(file("C.wav")) != nullptr; }));
    EXPECT_EQ(favItem("0/")->getNumSubItems(), 2);
    EXPECT_NE(favItem(file("C.wav")), nullptr);
    EXPECT_FALSE(favItem("1/")->isOpen());
}

TEST_F(FavoritesFixture, ARebuildKeepsTheOpenFolderAndTheSelectedReference)
{
    store();
    auto& b = open();
    b.showFavorites(true);
    favItem("0/")->setOpen(false);
    favItem("1/")->setOpen(true);
    // Selects without notification, so that setting up the test loads nothing.
    favItem(file("C.wav"))->setSelected(true, true, juce::dontSendNotification);
    // Changing the favourites makes the tree show the new folder, so the items are looked up again
    // below and not kept from before.
    b.addFavoriteFolder({ 1 }, "new");
    EXPECT_FALSE(favItem("0/")->isOpen());
    EXPECT_TRUE(favItem("1/")->isOpen());
    EXPECT_TRUE(favItem(file("C.wav"))->isSelected());
    EXPECT_NE(favItem("1/0/"), nullptr);
}

TEST_F(FavoritesFixture, AMissingReferenceIsDrawnGreyAndItsFileMayReturn)
{
    store();
    auto& b = open();
    b.showFavorites(true);
    // The tree was built while the file was still there, so its item now refers to a missing one.
    ASSERT_TRUE(music.getChildFile("C.wav").deleteFile());
    juce::Image image(juce::Image::ARGB, 306, 662, true);
    {
        juce::Graphics g(image);
        // Painting into an image runs the drawing code of the items without needing a window on
        // the screen.
        b.paintEntireComponent(g, true);
    }
    // The lookup returns the general tree item type; the cast gives access to the folder path and
    // file that favoriteMenu needs.
    const auto* item = dynamic_cast<FavItem*>(favItem(file("C.wav")));
    ASSERT_NE(item, nullptr);
    juce::PopupMenu menu;
    FileBrowser::FolderList folders;
    ASSERT_TRUE(b.favoriteMenu(item->path, item->file, menu, folders));
    EXPECT_FALSE(itemsOf(menu)[1].enabled);
    writeImpulse(music.getChildFile("C.wav"));
    // Whether the file exists is checked each time a menu is built, so a file that returns can be
    // shown again without rebuilding the tree.
    ASSERT_TRUE(b.favoriteMenu(item->path, item->file, menu, folders));
    EXPECT_TRUE(itemsOf(menu)[1].enabled);
}

TEST_F(FavoritesFixture, ARightClickSelectsAReferenceWithoutLoadingAndADoubleClickTogglesAFolder)
{
    store();
    const int cab = firstOfType(tq::Cab);
    processor->view.selected = cab;
    auto& b = open();
    b.showFavorites(true);
    const auto before = block(cab)->file;
    auto* reference = favItem("0/" + file("B.wav"));
    ASSERT_NE(reference, nullptr);
    const auto now = juce::Time::getCurrentTime();
    // An event made by hand, as a single right click, to call the item's handlers directly.
    const juce::MouseEvent right(juce::Desktop::getInstance().getMainMouseSource(), {},
                                 juce::ModifierKeys::rightButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &b.favoritesTree, &b.favoritesTree, now, {}, now, 1, false);
    reference->itemClicked(right);
    EXPECT_TRUE(reference->isSelected());
    EXPECT_EQ(block(cab)->file, before) << "the menu's selection loads nothing";
    // The click has asked for a menu; it is dismissed so that the check for an open menu below
    // does not find this one.
    juce::PopupMenu::dismissAllActiveMenus();

    // The same through the window, as the mouse clicks.
    const auto menuOpen = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; };
    auto* other = favItem("0/" + file("A.wav"));
    ASSERT_NE(other, nullptr);
    click(b.favoritesTree, *other, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
    EXPECT_TRUE(pumpUntil(menuOpen)) << "the reference's menu opens";
    EXPECT_TRUE(other->isSelected());
    EXPECT_EQ(block(cab)->file, before) << "a right-click loads nothing";
    juce::PopupMenu::dismissAllActiveMenus();
    // Waits until the menu is gone, so that the left click goes to the tree and not to an open
    // menu.
    ASSERT_TRUE(pumpUntil([&] { return !menuOpen(); }));
    click(b.favoritesTree, *other, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    // The right click has already selected this reference, so the selection does not change now.
    // The click itself has to load the file.
    EXPECT_EQ(block(cab)->file, file("A.wav")) << "a click on the reference afterwards loads it";

    auto* folder = favItem("0/");
    ASSERT_TRUE(folder->isOpen());
    // The right-button event is used again, as the toggle does not depend on the button. The
    // second call must undo the first.
    folder->itemDoubleClicked(right);
    EXPECT_FALSE(folder->isOpen());
    folder->itemDoubleClicked(right);
    EXPECT_TRUE(folder->isOpen());
}
