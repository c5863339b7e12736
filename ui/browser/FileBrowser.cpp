/*
 * Runs the browser panel: a list of places, a search field and two trees in the same spot, one for
 * a folder on disk and one for the favourites, of which setRoot and showFavorites show one at a
 * time. Choosing a file in either tree goes through loadFile, which hands presets to the processor
 * and other files to a block. The field lastLoaded stops the same file from loading twice, and
 * revealedPath marks a selection the program made itself, which must not load. Folders are listed
 * in the background, so a reveal may have to wait for its row. The raw preview is a stored setting
 * that applyRaw turns into the processor's preview slot while the browser is showing.
 */
#include "ui/browser/FileBrowser.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "ui/browser/BrowserSettings.h"
#include "ui/common/Morvel.h"

#include <algorithm>
#include <utility>

namespace
{

// Searches by the slot number, not by the position in the chain, and returns null if no block has
// it. The pointer refers into chain, so it must not be used after the chain changes.
const tq::BlockDesc* findBlock(const std::vector<tq::BlockDesc>& chain, int slot)
{
    const auto found =
        std::find_if(chain.begin(), chain.end(), [slot](const tq::BlockDesc& b) { return b.slot == slot; });
    return found != chain.end() ? &*found : nullptr;
}

bool isPreset(const juce::File& file)
{
    return file.hasFileExtension("tonq");
}

void styleTree(juce::TreeView& tree)
{
    tree.setColour(juce::TreeView::backgroundColourId, juce::Colour(morvel::treeBackground));
    tree.setColour(juce::TreeView::linesColourId, juce::Colour(morvel::cardLine2));
}
} // namespace

//==============================================================================
FileBrowser::Filter::Filter() : juce::FileFilter("Tonquader") {}

bool FileBrowser::Filter::isFileSuitable(const juce::File& file) const
{
    // The list is separated by semicolons and compared without regard to case, so CAB.WAV passes
    // too.
    if (!file.hasFileExtension("nam;pnam;wav;aif;aiff;flac;tonq"))
        return false;
    const auto text = getSearch();
    return text.isEmpty() || file.getFileName().containsIgnoreCase(text);
}

// Folders pass even during a search, so matching files further down can still be reached.
bool FileBrowser::Filter::isDirectorySuitable(const juce::File&) const
{
    return true;
}

// The lock is needed because the filter can be asked while a folder is listed on another thread.
// getSearch returns a copy made under the same lock, so a reader keeps a whole string even if the
// text changes right after.
void FileBrowser::Filter::setSearch(const juce::String& text)
{
    const std::lock_guard<std::mutex> guard(lock);
    search = text;
}

juce::String FileBrowser::Filter::getSearch() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return search;
}

//==============================================================================
FileBrowser::FileBrowser(TonquaderProcessor& owner) : processor(owner)
{
    listThread.startThread(juce::Thread::Priority::low);
    listingWatcher.onChange = [this] {
        // Asynchronous: the tree's own items may hear of the new listing after this listener.
        juce::MessageManager::callAsync([self = juce::WeakReference<FileBrowser>(this)] {
            if (self != nullptr)
                self->selectRevealed();
        });
    };
    // The destructor has to remove this listener again.
    directoryList.addChangeListener(&listingWatcher);

    titleLabel.setText(i18n::tr("BROWSER"), juce::dontSendNotification);
    titleLabel.setFont(morvel::headingFont(11.5f, 0.3f));
    titleLabel.setColour(juce::Label::textColourId, juce::Colour(morvel::arrowBlue));
    targetLine.setFont(morvel::font(12.0f, 2));
    targetLine.setColour(juce::Label::textColourId, juce::Colour(morvel::cardText));
    pathLine.setFont(morvel::font(11.5f, 0));
    pathLine.setColour(juce::Label::textColourId, juce::Colour(morvel::cardText));
    pathLine.setMinimumHorizontalScale(0.6f);

    blockControlsButton.setButtonText(i18n::tr("Mit Block-Reglern"));
    blockControlsButton.setTooltip(i18n::tr("Captures und IRs klingen mit Eingang, Pegel und EQ des Blocks."));
    rawButton.setButtonText(i18n::tr("Roh"));
    rawButton.setTooltip(i18n::tr("Captures und IRs klingen ohne Eingang, Pegel und EQ des Blocks – die "
                                  "Einstellungen bleiben erhalten. Doppelklick auf eine Datei lädt sie roh: die "
                                  "Block-Regler werden dann neutral gestellt."));
    for (auto* button : { &blockControlsButton, &rawButton })
        button->setColour(juce::TextButton::buttonOnColourId, juce::Colour(morvel::softBlue));
    // Both buttons store the setting first; refreshTarget then reads it back through applyRaw and
    // sets the toggle states.
    blockControlsButton.onClick = [this] {
        setRawPreview(false);
        refreshTarget();
    };
    rawButton.onClick = [this] {
        setRawPreview(true);
        refreshTarget();
    };

    collapseButton.setButtonText(i18n::tr("Zuklappen"));
    collapseButton.onClick = [this] {
        if (onCollapse)
            onCollapse();
    };

    upButton.setButtonText(i18n::tr("Ordner hoch"));
    // The button has two roles: among the favourites it adds a folder at the top level, otherwise
    // it goes up one directory.
    upButton.onClick = [this] {
        if (showingFavorites)
        {
            // Capturing this is enough here, because askName calls back only while the browser
            // exists.
            askName(i18n::tr("Neuer Favoriten-Ordner"), {}, [this](juce::String name) { addFavoriteFolder({}, name); });
            return;
        }
        const auto parent = currentRoot.getParentDirectory();
        // The parent of a file system root is that root itself, so going up ends there.
        if (parent != currentRoot)
            setRoot(parent);
    };

    addButton.setButtonText(i18n::tr("+ Ordner"));
    addButton.setTooltip(i18n::tr("Eigenen Ordner zu den Orten hinzufügen (gilt für alle Instanzen). Rechtsklick "
                                  "auf einen Ort: entfernen oder ausblenden."));
    addButton.onClick = [this] { addFolder(); };

    searchField.setTextToShowWhenEmpty(i18n::tr("Suchen …"), juce::Colour(morvel::cardText));
    searchField.setFont(morvel::font(13.0f, 0));
    searchField.setColour(juce::TextEditor::backgroundColourId, juce::Colour(morvel::deepNavy));
    searchField.setColour(juce::TextEditor::outlineColourId, juce::Colour(morvel::cardLine2));
    searchField.setColour(juce::TextEditor::textColourId, juce::Colours::white);
    searchField.onTextChange = [this] {
        // The filter must have the new text before refresh lists the folder again. The directory
        // is refreshed even while the favourites are shown, so the hidden tree matches the search
        // when it comes back.
        filter.setSearch(searchField.getText().trim());
        directoryList.refresh();
        if (showingFavorites)
            rebuildFavorites();
    };
    // Return moves the focus to whichever tree is visible, so the arrow keys can go through the
    // matches at once.
    searchField.onReturnKey = [this] {
        if (showingFavorites)
            favoritesTree.grabKeyboardFocus();
        else
            fileTree.grabKeyboardFocus();
    };

    places.setModel(this);
    places.setRowHeight(22);
    places.setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    places.setTooltip(i18n::tr("Eigene Orte lassen sich mit der Maus an eine andere Stelle ziehen. Rechtsklick: "
                               "sortieren, entfernen, Farbe"));
    // The second argument includes the child components, so clicks on the rows arrive here as
    // well.
    places.addMouseListener(this, true);

    fileTree.addListener(this);
    styleTree(fileTree);
    fileTree.setColour(juce::DirectoryContentsDisplayComponent::highlightColourId, juce::Colour(morvel::softBlue));
    fileTree.setColour(juce::DirectoryContentsDisplayComponent::highlightedTextColourId, juce::Colour(morvel::cardHi));
    fileTree.setColour(juce::DirectoryContentsDisplayComponent::textColourId, juce::Colours::white);
    fileTree.setDragAndDropDescription({});
    fileTree.setItemHeight(22);
    fileTree.setTooltip(i18n::tr("Markieren lädt sofort – auch mit den Pfeiltasten ↑ ↓. ← → klappt Ordner zu und "
                                 "auf. Rechtsklick: zu den Favoriten.")
                        + "\n" + i18n::tr("Orange = NAM-Modell, blau = Boxen-IR (.wav), grüne Raute = Preset."));

    styleTree(favoritesTree);
    // The top item has to be visible: its menu is where a folder at the top level is added.
    favoritesTree.setRootItemVisible(true);
    favoritesTree.setDefaultOpenness(true);
    favoritesTree.setIndentSize(16);
    favoritesTree.setTooltip(i18n::tr("Favoriten verweisen nur auf die echten Dateien. Rechtsklick: Ordner anlegen, "
                                      "umbenennen, Verweise verschieben oder entfernen."));

    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &collapseButton, &targetLine, &rawButton,
                                                             &blockControlsButton, &places, &addButton, &upButton,
                                                             &searchField, &pathLine, &fileTree })
        addAndMakeVisible(c);
    // Added hidden, since both trees share the same bounds.
    addChildComponent(favoritesTree);

    // The places must exist before the root is chosen below: setRoot looks the folder up in
    // placeFiles, and the fallback is taken from there.
    rebuildPlaces();
    rebuildFavorites();

    auto& view = processor.view;
    // A view without a root of its own starts with the one remembered in the settings.
    if (view.browserRoot.isEmpty())
        view.browserRoot = openSettings()->getValue("lastBrowserRoot");
    // "favorites" is a marker in place of a path and has to be tested before the text is read as a
    // file.
    if (view.browserRoot == "favorites")
        showFavorites(true);
    else
    {
        const auto stored = storedFile(view.browserRoot);
        // A remembered folder that no longer exists is replaced by the second place.
        setRoot(stored.isDirectory() ? stored : placeFiles[1]);
    }
}

FileBrowser::~FileBrowser()
{
    // Ends the raw preview, which would otherwise outlast the browser in the processor.
    processor.setRawPreviewSlot(-1);
    directoryList.removeChangeListener(&listingWatcher);
    // The tree view does not own its root item, so it lets go of it before the members are
    // destroyed.
    favoritesTree.setRootItem(nullptr);
    fileTree.removeListener(this);
    places.removeMouseListener(this);
    places.setModel(nullptr);
    // Waits up to 2000 ms for the listing thread to end.
    listThread.stopThread(2000);
}

//==============================================================================
void FileBrowser::paint(juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour(juce::Colour(morvel::panelBody));
    g.fillRoundedRectangle(area, 12.0f);
    g.setColour(juce::Colour(morvel::trackBlue));
    // Half a pixel inwards, the outline of width 1 lies within the bounds instead of being cut off
    // at the edge.
    g.drawRoundedRectangle(area.reduced(0.5f), 12.0f, 1.0f);
}

void FileBrowser::resized()
{
    auto area = getLocalBounds().reduced(12, 8);
    area.setWidth(std::max(0, area.getWidth()));
    const int w = area.getWidth();
    // Cuts a strip off the top, never higher than what is left: in a low window the last strips
    // shrink to nothing. The order of the calls is therefore the order on screen.
    auto band = [&area](int height) { return area.removeFromTop(std::min(height, area.getHeight())); };

    auto title = band(24);
    collapseButton.setBounds(title.removeFromRight(std::min(w, 92)));
    titleLabel.setBounds(title);
    targetLine.setBounds(band(20));
    band(4);
    auto raw = band(24);
    // A third of the width, but at least 60: with w = 300 this button gets 100, the gap 6 and the
    // other button the remaining 194.
    rawButton.setBounds(raw.removeFromRight(std::min(w, std::max(60, w / 3))));
    raw.removeFromRight(std::min(6, raw.getWidth()));
    blockControlsButton.setBounds(raw);
    band(6);
    // Shows four to seven rows whatever the number of places: two places still get 22 * 4 + 4 = 92
    // pixels, nine get 22 * 7 + 4 = 158 and scroll.
    const int rows = juce::jlimit(4, 7, getNumRows());
    places.setBounds(band(22 * rows + 4));
    band(6);
    auto buttons = band(28);
    addButton.setBounds(buttons.removeFromLeft(std::min(w, (w - 6) / 2)));
    buttons.removeFromLeft(std::min(6, buttons.getWidth()));
    upButton.setBounds(buttons);
    band(6);
    searchField.setBounds(band(28));
    band(4);
    pathLine.setBounds(band(18));
    // The rest goes to both trees alike, so switching between them needs no new layout.
    fileTree.setBounds(area);
    favoritesTree.setBounds(area);
}

void FileBrowser::visibilityChanged()
{
    // The preview slot depends on isShowing, so hiding the browser ends the raw preview and
    // showing it sets it again.
    applyRaw();
}

//==============================================================================
void FileBrowser::setRoot(const juce::File& folder)
{
    // Anything but an existing directory is ignored, and the present view stays.
    if (!folder.isDirectory())
        return;
    if (showingFavorites)
    {
        showingFavorites = false;
        fileTree.setVisible(true);
        favoritesTree.setVisible(false);
        upButton.setButtonText(i18n::tr("Ordner hoch"));
    }
    currentRoot = folder;
    // Choosing the folder already listed does not list it again.
    if (folder != directoryList.getDirectory())
    {
        directoryList.clear();
        directoryList.setDirectory(folder, true, true);
        // The tree's top item keeps the folder it was made for, and it is the one that finds
        // a file to select: it is made anew for the new folder.
        fileTree.refresh();
    }
    pathLine.setText(folder.getFullPathName(), juce::dontSendNotification);
    processor.view.browserRoot = folder.getFullPathName();
    rememberLastRoot(processor.view.browserRoot);

    // A folder that is no place gives -1, and then no row stays marked. The row that stands for
    // the favourites is left out too.
    const int row = placeFiles.indexOf(folder);
    if (row >= 0 && !placeIsFavorites[row])
        places.selectRow(row, true, true);
    else
        places.deselectAllRows();
}

void FileBrowser::showFavorites(bool)
{
    // currentRoot stays as it was, so the dialog of addFolder still opens there.
    showingFavorites = true;
    processor.view.browserRoot = "favorites";
    rememberLastRoot("favorites");
    pathLine.setText(i18n::tr("Favoriten – verweisen nur auf die echten Dateien"), juce::dontSendNotification);
    places.selectRow(0, true, true);
    rebuildFavorites();
    fileTree.setVisible(false);
    favoritesTree.setVisible(true);
    upButton.setButtonText(i18n::tr("+ Favoriten-Ordner"));
}

//==============================================================================
void FileBrowser::selectionChanged()
{
    // Called for selections by the user and by the program alike. A selection that matches
    // revealedPath is the one revealFile asked for: it uses the mark up and loads nothing.
    const auto file = fileTree.getSelectedFile(0);
    if (revealedPath.isNotEmpty() && storedFile(revealedPath) == file)
    {
        revealedPath.clear();
        return;
    }
    // The row a right-click selects shows which file its menu is for; it loads nothing.
    if (file.existsAsFile() && !popupClickHeld())
    {
        revealedPath.clear(); // another file was chosen: the reveal is over
        loadFile(file);
    }
}

// Runs after each change of the listing. revealFile may ask for a file whose row does not exist
// yet, so the selection is tried again here until selectionChanged clears revealedPath.
void FileBrowser::selectRevealed()
{
    if (revealedPath.isEmpty() || showingFavorites)
        return;
    const auto file = storedFile(revealedPath);
    if (file.existsAsFile() && file.isAChildOf(currentRoot) && fileTree.getSelectedFile(0) != file)
        fileTree.setSelectedFile(file);
}

void FileBrowser::fileClicked(const juce::File& file, const juce::MouseEvent& e)
{
    if (isPopupClick(e))
    {
        // Folders get a menu as well, but a file deleted since it was listed gets none.
        if (file.exists())
            showFileMenu(file);
    }
    else if (file.existsAsFile() && fileTree.getSelectedFile(0) == file)
    {
        // A click on the row a menu left selected changes no selection, yet it chooses the
        // file. loadFile skips the file loaded last, so a click that selected its row loads
        // once.
        loadFile(file);
    }
}

void FileBrowser::fileDoubleClicked(const juce::File& file)
{
    if (file.isDirectory())
    {
        setRoot(file);
        return;
    }
    // The first click has already loaded the file. Forgetting it makes loadFile load it once more
    // instead of skipping it.
    lastLoaded = juce::File();
    loadFile(file);
    // Must come after loadFile, which may select another block: doubleClickRaw works on the
    // selected one.
    doubleClickRaw(file);
}

// The listener interface requires this method; the root is changed through setRoot instead.
void FileBrowser::browserRootChanged(const juce::File&) {}

void FileBrowser::doubleClickRaw(const juce::File& file)
{
    // Sets input and level of the selected block to 0 and turns its EQ off. Does nothing unless
    // raw preview is on and the block's EQ can be switched, and nothing for a preset.
    const int slot = processor.view.selected;
    const auto* block = findBlock(processor.chainView.chain(), slot);
    if (block == nullptr || !rawPreview() || !tq::hasSwitchableEq(block->type) || isPreset(file))
        return;
    processor.setBlockInput(slot, 0.0f);
    processor.setBlockLevel(slot, 0.0f);
    // setBlockLevel may have touched the chain; look the record up again.
    if ((block = findBlock(processor.chainView.chain(), slot)) == nullptr)
        return;
    // Only the switch changes; eqPost and eqLevel are handed back as they are in the record, so
    // the EQ settings survive.
    processor.setBlockEq(slot, false, block->eqPost, block->eqLevel);
    processor.sendChangeMessage();
}

//==============================================================================
void FileBrowser::loadFile(const juce::File& file)
{
    // Ignores an empty path, a missing file and the file loaded last. The last case lets a click
    // and the selection it causes both call this and still load once.
    if (file.getFullPathName().isEmpty() || !file.existsAsFile() || file == lastLoaded)
        return;
    // Set before the result is known, so choosing the same file again does not retry it; a
    // double-click does, since it clears this field.
    lastLoaded = file;
    if (isPreset(file))
    {
        juce::String error; // the processor reports on the status line itself
        processor.loadPreset(file, error);
        return;
    }
    const int slot = processor.targetBlockFor(file);
    // A negative slot means that no block takes this file.
    if (slot < 0)
        return;
    // The block becomes the selected one, which is what refreshTarget, applyRaw and doubleClickRaw
    // go by.
    processor.view.selected = slot;
    processor.loadIntoBlock(slot, file);
}

void FileBrowser::revealFile(const juce::File& file, bool mayChangeRoot)
{
    // Marks a file in the visible tree without loading it. If it is not there, mayChangeRoot
    // decides whether the browser may move to its folder.
    if (!file.existsAsFile())
        return;
    // While the folder of the preset loaded last is shown, other files are not revealed and the
    // preset stays marked.
    if (isPreset(lastLoaded) && !showingFavorites && currentRoot == lastLoaded.getParentDirectory())
        return;
    // Both fields must be set before anything is selected below, or the selection would load the
    // file.
    lastLoaded = file;
    revealedPath = file.getFullPathName();

    if (showingFavorites)
    {
        if (auto* item = findFileItem(favoritesRoot.get(), file.getFullPathName()))
        {
            // Without a notification, so FavItem does not load the file.
            item->setSelected(true, true, juce::dontSendNotification);
            favoritesTree.scrollToKeepItemVisible(item);
            return;
        }
    }
    else if (currentRoot != juce::File() && file.isAChildOf(currentRoot))
    {
        fileTree.setSelectedFile(file);
        return;
    }
    // revealedPath stays set: if a folder that holds the file is opened later, selectRevealed
    // still marks it there.
    if (!mayChangeRoot)
        return;
    setRoot(file.getParentDirectory());
    fileTree.setSelectedFile(file);
}

//==============================================================================
void FileBrowser::refreshTarget()
{
    // Names the block that files load into, by type and lane, or gives a general hint when the
    // selected block takes no files.
    const auto* block = findBlock(processor.chainView.chain(), processor.view.selected);
    if (block != nullptr && tq::isFileType(block->type))
    {
        const char* type = block->type == tq::Amp ? "Verstärker" : block->type == tq::Cab ? "Box" : "IR-Hall";
        static constexpr const char* lanes[] = { "Vorne", "Zweig A", "Zweig B", "Hinten" };
        // Keeps the index within the four names: a lane of 5 would read as 3.
        const int lane = juce::jlimit(0, 3, static_cast<int>(block->lane));
        targetLine.setText(i18n::tr("Lädt in: {0} ({1})", { i18n::tr(type), i18n::tr(lanes[lane]) }),
                           juce::dontSendNotification);
    }
    else
        targetLine.setText(i18n::tr("Lädt in den gewählten Block; .nam in Verstärker, IRs in Boxen"),
                           juce::dontSendNotification);
    // The selected block may have changed, and the preview slot has to follow it.
    applyRaw();
}

void FileBrowser::applyRaw()
{
    const bool raw = rawPreview();
    blockControlsButton.setToggleState(!raw, juce::dontSendNotification);
    rawButton.setToggleState(raw, juce::dontSendNotification);

    const auto* block = findBlock(processor.chainView.chain(), processor.view.selected);
    // Raw preview needs all four: the setting, a browser on screen, a selected block and an EQ
    // that can be switched. If one is missing, the slot becomes -1. With block 3 selected the
    // processor gets 3, and -1 as soon as the browser is hidden.
    const bool rawBlock = raw && isShowing() && block != nullptr && tq::hasSwitchableEq(block->type);
    processor.setRawPreviewSlot(rawBlock ? block->slot : -1);
    targetLine.setTooltip(rawBlock ? i18n::tr("Roh: Eingang, Pegel und EQ dieses Blocks sind beim Vorhören überbrückt.")
                                   : juce::String());
    targetLine.setColour(juce::Label::textColourId, juce::Colour(rawBlock ? morvel::sunOrange : morvel::cardText));
}

// Changes only the stored setting; the caller has to call refreshTarget or applyRaw for the
// buttons and the processor to follow.
void FileBrowser::setRawPreview(bool on)
{
    auto settings = openSettings();
    settings->setValue("rawPreview", on);
    settings->saveIfNeeded();
}

bool FileBrowser::rawPreview()
{
    return openSettings()->getBoolValue("rawPreview", false);
}

//==============================================================================
void FileBrowser::addFolder()
{
    // Kept in a member because the chooser has to live until its asynchronous dialog is closed.
    chooser = std::make_unique<juce::FileChooser>(i18n::tr("Ordner mit Modellen oder IRs"), currentRoot);
    juce::Component::SafePointer<FileBrowser> self(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                         [self](const juce::FileChooser& chosen) {
                             const auto folder = chosen.getResult();
                             // A cancelled dialog gives an empty file, which is no directory, so
                             // nothing is added.
                             if (self == nullptr || !folder.isDirectory())
                                 return;
                             // Read only now, so entries written while the dialog was open are
                             // kept.
                             auto lines = readLines("folders");
                             if (!lines.contains(folder.getFullPathName()))
                                 lines.add(folder.getFullPathName());
                             writeLines("folders", lines);
                             // The places come first, so that setRoot finds the new folder among
                             // them and marks its row.
                             self->rebuildPlaces();
                             self->setRoot(folder);
                         });
}

//==============================================================================
juce::File FileBrowser::presetFolder()
{
    // A setting that gives no file means the default folder; setPresetFolder stores an empty text
    // to return to it.
    const auto stored = storedFile(openSettings()->getValue("presetFolder"));
    return stored != juce::File() ? stored : defaultPresetFolder();
}

juce::File FileBrowser::defaultPresetFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
        .getChildFile("Tonquader")
        .getChildFile("Presets");
}

void FileBrowser::setPresetFolder(const juce::File& folder)
{
    auto settings = openSettings();
    settings->setValue("presetFolder", folder == juce::File() ? juce::String() : folder.getFullPathName());
    settings->saveIfNeeded();
}

// Ctrl with a click counts as a right-click on all platforms.
bool isPopupClick(const juce::MouseEvent& e)
{
    return e.mods.isRightButtonDown() || e.mods.isCtrlDown();
}

// Selection callbacks carry no mouse event, so the state of the mouse is asked directly. A mouse
// button has to be down: Ctrl held while moving with the arrow keys does not count, and the file
// loads.
bool popupClickHeld()
{
    for (const auto& source : juce::Desktop::getInstance().getMouseSources())
    {
        const auto mods = source.getCurrentModifiers();
        if (mods.isAnyMouseButtonDown() && (mods.isRightButtonDown() || mods.isCtrlDown()))
            return true;
    }
    return false;
}
