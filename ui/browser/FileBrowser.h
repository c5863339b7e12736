#pragma once

#include "ui/browser/Favorites.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TonquaderProcessor;

/** The file tab of the main window's side area: places, a folder tree filtered to models,
    impulse responses and presets, or the favourites tree. Selecting a file loads it into the
    block that fits it, except the selection a right-click makes for its menu; a double click
    with the raw preview on also sets that block's controls to neutral.

    Message thread, except `Filter`, which the directory thread "Tonquader Browser" also reads.
    Menus, choosers and name dialogs are asynchronous and do nothing once the panel is gone. */
class FileBrowser : public juce::Component, public juce::FileBrowserListener, public juce::ListBoxModel
{
public:
    /** Which files the folder tree shows: models, impulse responses and presets whose name
        contains the search text (any case). Folders always show. */
    class Filter : public juce::FileFilter
    {
    public:
        Filter();
        bool isFileSuitable(const juce::File& file) const override;
        bool isDirectorySuitable(const juce::File& file) const override;
        /** Replaces the search text (message thread); the listing thread may be reading the
            old one, hence the lock. */
        void setSearch(const juce::String& text);
        juce::String getSearch() const;

    private:
        mutable std::mutex lock;
        juce::String search;
    };

    /** Index path and label of a favourites folder, as the menus list them. */
    using FolderList = std::vector<Favorites::FolderEntry>;

    explicit FileBrowser(TonquaderProcessor& processor);
    ~FileBrowser() override;

    /** Set by the main window: called by the collapse button. */
    std::function<void()> onCollapse;

    // Component
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    // Folder tree
    void selectionChanged() override;
    void fileClicked(const juce::File& file, const juce::MouseEvent& e) override;
    void fileDoubleClicked(const juce::File& file) override;
    void browserRootChanged(const juce::File& newRoot) override;

    // Places list
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& e) override;

    /** Shows an existing folder in the tree (leaving the favourites view) and remembers it. */
    void setRoot(const juce::File& folder);
    /** Shows the favourites tree and remembers it. */
    void showFavorites(bool show);
    /** Selects an existing file (not a folder) without loading it; outside the folder shown,
        only when `mayChangeRoot` is true does the tree move to the file's folder. */
    void revealFile(const juce::File& file, bool mayChangeRoot);
    /** Updates the line naming the block a file would load into, then the raw preview. */
    void refreshTarget();
    /** Rebuilds the places list from the settings. */
    void rebuildPlaces();
    /** Loads a file into the block that fits it (a preset replaces the chain); the file loaded
        last is not loaded again. */
    void loadFile(const juce::File& file);
    /** Makes the buttons and the engine's raw-preview slot follow the setting "rawPreview". */
    void applyRaw();
    /** Lets the user choose a folder and adds it as a place. */
    void addFolder();
    /** Rebuilds the favourites tree, keeping open folders, selection and scroll position. */
    void rebuildFavorites();
    /** Sorts the user's places by folder name. */
    void sortUserFoldersByName();

    // Menus: each is built by a function and answered by a handler that takes the item id.

    /** Opens the menu of a favourites folder (file empty) or reference, asynchronously. */
    void showFavoriteMenu(const std::vector<int>& path, const juce::String& file);
    /** The menu of a favourites item with the folder list taken with it; false, and no menu,
        when the path no longer leads to a folder. */
    bool favoriteMenu(const std::vector<int>& path, const juce::String& file, juce::PopupMenu& menu,
                      FolderList& folders);
    void favoriteMenuResult(int id, const std::vector<int>& path, const juce::String& file, const FolderList& folders);

    /** Opens the context menu of a file or folder of the folder tree, asynchronously. */
    void showFileMenu(const juce::File& file);
    juce::PopupMenu fileMenu(const juce::File& file, FolderList& folders);
    void fileMenuResult(int id, const juce::File& file, const FolderList& folders);

    /** The menu of the presets place. */
    juce::PopupMenu presetFolderMenu();
    void presetFolderMenuResult(int id);

    /** The menu of a user or standard place. */
    juce::PopupMenu placeMenu(int row);
    void placeMenuResult(int id, const juce::File& place, bool isUser);

    // What the menu items do.
    void showInFolder(const juce::File& file);
    void removeReference(const std::vector<int>& path, const juce::String& file);
    void moveReference(const std::vector<int>& from, const juce::String& file, const std::vector<int>& to);
    void addToFavorites(const juce::File& file, const std::vector<int>& folder);
    void addFavoriteFolder(const std::vector<int>& parent, const juce::String& name);
    void renameFavoriteFolder(const std::vector<int>& path, const juce::String& name);
    void removeFavoriteFolder(const std::vector<int>& path);
    /** Saves changed favourites; when they cannot be saved, the status line says so and the
        stored ones stay as they were. */
    bool storeFavorites(const Favorites& favorites);
    void removePlace(const juce::File& place);
    void hidePlace(const juce::File& place);
    void showHiddenPlaces();
    void choosePresetFolder();
    void resetPresetFolder();

    /** Asks for a name in a small modal dialog; `onName` gets the trimmed text only after OK
        (or Return), while the panel exists, and when the text is not blank. */
    void askName(const juce::String& title, const juce::String& initialText, std::function<void(juce::String)> onName);

    // Settings that need no panel.
    static juce::File presetFolder();
    static juce::File defaultPresetFolder();
    static void setPresetFolder(const juce::File& folder);
    static void setRawPreview(bool on);
    static bool rawPreview();
    static void setFolderColour(const juce::File& folder, juce::Colour colour);
    static void addColourMenu(juce::PopupMenu& menu, const juce::File& folder, int firstId);
    /** Applies a choice of the colour menu added with `firstId`; false for another item. */
    bool applyColourMenu(int id, const juce::File& folder, int firstId);

    // Members, in this order: the tree goes before the listing, the listing before its thread.
    TonquaderProcessor& processor;
    juce::TimeSliceThread listThread { "Tonquader Browser" };
    Filter filter;
    juce::DirectoryContentsList directoryList { &filter, listThread };
    juce::FileTreeComponent fileTree { directoryList };
    juce::ListBox places;
    juce::Array<juce::File> placeFiles;
    juce::StringArray placeNames;
    juce::Array<bool> placeIsUser, placeIsFavorites, placeIsPresets;
    juce::File currentRoot;
    juce::Label titleLabel, targetLine, pathLine;
    juce::TextEditor searchField;
    juce::TextButton upButton, addButton, collapseButton, blockControlsButton, rawButton;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::File lastLoaded;
    juce::String revealedPath;
    /** Selects the revealed file again once a new listing has rebuilt the tree's items: JUCE 7
        drops a pending selection when the listing has finished but its change message has not
        yet rebuilt them, and the reveal would then be lost. */
    struct ListingWatcher : juce::ChangeListener
    {
        std::function<void()> onChange;
        void changeListenerCallback(juce::ChangeBroadcaster*) override { onChange(); }
    } listingWatcher;
    juce::TreeView favoritesTree;
    std::unique_ptr<juce::TreeViewItem> favoritesRoot;
    bool showingFavorites = false;
    int dragFrom = -1, dragTo = -1;

private:
    /** Index of the first user place in the list, or −1 when there is none. */
    int firstUserRow() const;
    int lastUserRow() const;
    void doubleClickRaw(const juce::File& file);
    void selectRevealed();

    JUCE_DECLARE_WEAK_REFERENCEABLE(FileBrowser)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FileBrowser)
};

/** One row of the favourites tree: a folder (empty `file`) or a reference to a file. */
class FavItem : public juce::TreeViewItem
{
public:
    FavItem(FileBrowser& browser, std::vector<int> path, juce::String label, juce::String file);
    ~FavItem() override;

    bool mightContainSubItems() override;
    /** Each index of `path` followed by "/", then `file`: open folders and selection are
        kept across rebuilds by index path and file path. */
    juce::String getUniqueName() const override;
    int getItemHeight() const override;
    bool canBeSelected() const override;
    void paintItem(juce::Graphics& g, int width, int height) override;
    void itemClicked(const juce::MouseEvent& e) override;
    void itemDoubleClicked(const juce::MouseEvent& e) override;
    void itemSelectionChanged(bool isNowSelected) override;

    FileBrowser& browser;
    /** A folder's own path, or the path of the folder holding a reference. */
    std::vector<int> path;
    juce::String label;
    juce::String file;
};

/** Fills `parent` with the items of one favourites folder: its sub-folders first, then the
    references whose file name contains `search` (any case; all when it is empty). */
void addFolderItems(FileBrowser& browser, juce::TreeViewItem& parent, const Favorites::Folder& folder,
                    std::vector<int>& path, const juce::String& search);

/** The first item, depth first from `item` itself, that references exactly this path. */
juce::TreeViewItem* findFileItem(juce::TreeViewItem* item, const juce::String& path);

/** A popup-menu click: the right button, or any click with Ctrl held. */
bool isPopupClick(const juce::MouseEvent& e);

/** A popup-menu click is being pressed right now, as `isPopupClick` reads it. The trees select
    the row under a press before they report the click, so a selection made meanwhile is the
    menu's and must load nothing. */
bool popupClickHeld();
