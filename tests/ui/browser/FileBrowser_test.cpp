// The browser panel on the screen: selecting loads, revealing does not, the raw double click,
// the raw-preview slot, the target line, the first view and the keyboard paths.
#include "BrowserFixture.h"

#include "base/I18n.h"
#include "ui/browser/Favorites.h"

#include <array>

using tq::test::BrowserFixture;
using tq::test::pumpUntil;

// The tests drive a browser panel through clicks, keys, dialogs and direct calls, then compare
// what the tree shows with what the processor and the settings hold. A load goes from the tree or
// loadFile into the block named by processor->view.selected, so a test that checks a load selects
// the block first. Listings, button clicks, menus and dialogs finish later on the message loop,
// and the tests pump it before they look at the outcome. The raw-preview choice and the settings
// live outside the panel, so they survive browser.reset() and reach the next panel opened.
TEST_F(BrowserFixture, EverySelectionLoadsAndARevealedSelectionDoesNot)
{
    const int cab = firstOfType(tq::Cab);
    processor->view.selected = cab;
    auto& b = open();
    b.setRoot(music);
    // The four entries are A.wav, B.wav, C.wav and the folder sub. They have to be in the list
    // before itemFor can find their rows.
    ASSERT_TRUE(listed(4));

    // A, B and A again: the third selection loads A although A was loaded before.
    for (const char* name : { "A.wav", "B.wav", "A.wav" })
    {
        SCOPED_TRACE(name);
        const auto file = music.getChildFile(name);
        auto* item = itemFor(file);
        ASSERT_NE(item, nullptr);
        // The second argument deselects the other rows first, so going back to A is a real change
        // of selection. Setting an already selected row again would send no notification.
        item->setSelected(true, true);
        EXPECT_EQ(block(cab)->file, file.getFullPathName());
        EXPECT_EQ(processor->view.selected, cab);
    }

    // Revealing B selects it in the tree without loading it.
    processor->setStatus("unchanged", false);
    b.revealFile(music.getChildFile("B.wav"), true);
    // The reveal takes effect only once the tree can select the row, hence the wait. Comparing at
    // once could still see the selection left by the loop.
    ASSERT_TRUE(pumpUntil([&] { return b.fileTree.getSelectedFile(0) == music.getChildFile("B.wav"); }));
    // A is the last file the loop loaded. Had the reveal gone through the loading path, the block
    // would hold B now.
    EXPECT_EQ(block(cab)->file, music.getChildFile("A.wav").getFullPathName());
    EXPECT_EQ(status(), "unchanged");
    EXPECT_TRUE(b.revealedPath.isEmpty()) << "the revealed selection has arrived";

    // The arrow keys move the selection, and every selection loads.
    b.fileTree.keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    // Down moves from the revealed B to the next file, C. The load has to be done when keyPressed
    // returns, as nothing is pumped in between.
    EXPECT_EQ(b.fileTree.getSelectedFile(0), music.getChildFile("C.wav"));
    EXPECT_EQ(block(cab)->file, music.getChildFile("C.wav").getFullPathName());
}

// A popup click has to select the row without loading, and a plain click on that selected row has
// to load all the same. The second half matters because the selection does not change then, so a
// load tied only to selection changes would miss it.
TEST_F(BrowserFixture, APopupClickOnAFileOpensItsMenuAndLoadsNothing)
{
    const int cab = firstOfType(tq::Cab);
    processor->view.selected = cab;
    auto& b = open();
    b.setRoot(music);
    ASSERT_TRUE(listed(4));
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    const auto loaded = [&] { return block(cab)->file; };
    // An open popup menu counts as a modal component, so the count tells whether a menu is up
    // without knowing which one.
    const auto menuOpen = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; };

    click(b.fileTree, *itemFor(music.getChildFile("A.wav")), left);
    ASSERT_EQ(loaded(), music.getChildFile("A.wav").getFullPathName()) << "a click loads";

    struct Case
    {
        const char* name;
        const char* file;
        // The held keys are kept apart from the mouse button because they go to two places: the
        // global modifier state and the event itself.
        juce::ModifierKeys keys, buttons;
    };
    const Case cases[] = {
        { "right button", "B.wav", {}, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier) },
        { "Ctrl and the left button", "C.wav", juce::ModifierKeys(juce::ModifierKeys::ctrlModifier), left },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // This is A in the first case and B in the second, since each case ends by loading its own
        // file.
        const auto before = loaded();
        const auto file = music.getChildFile(c.file);
        // Code that asks JUCE for the current modifiers, not the event, must see Ctrl too. The
        // state is global, so it is cleared right after the click; otherwise the plain click below
        // would count as a Ctrl click.
        juce::ModifierKeys::currentModifiers = c.keys;
        click(b.fileTree, *itemFor(file), c.buttons.withFlags(c.keys.getRawFlags()));
        juce::ModifierKeys::currentModifiers = {};
        EXPECT_TRUE(pumpUntil(menuOpen)) << "the file's menu opens";
        EXPECT_EQ(loaded(), before) << "and nothing loads";
        EXPECT_EQ(b.fileTree.getSelectedFile(0), file) << "the row shows which file the menu is for";
        juce::PopupMenu::dismissAllActiveMenus();
        // Dismissing finishes on the message loop. The menu has to be gone before the plain click,
        // and before the next case waits for a menu of its own.
        ASSERT_TRUE(pumpUntil([&] { return !menuOpen(); }));

        click(b.fileTree, *itemFor(file), left);
        EXPECT_EQ(loaded(), file.getFullPathName()) << "a click on the row afterwards loads its file";
    }
}

// The second argument of revealFile says whether the root may change. With false the root stays on
// sub although A.wav lies outside it; with true it becomes the file's parent folder, and the row
// is selected once that folder is listed.
TEST_F(BrowserFixture, ARevealOutsideTheFolderMovesTheTreeOnlyWhenAllowed)
{
    auto& b = open();
    b.setRoot(music.getChildFile("sub"));
    const auto a = music.getChildFile("A.wav");
    b.revealFile(a, false);
    EXPECT_EQ(b.currentRoot, music.getChildFile("sub"));
    b.revealFile(a, true);
    EXPECT_EQ(b.currentRoot, music);
    EXPECT_TRUE(pumpUntil([&] { return b.fileTree.getSelectedFile(0) == a; }));

    // Missing files and folders are ignored.
    b.revealFile(music.getChildFile("gone.wav"), true);
    b.revealFile(music.getChildFile("sub"), true);
    EXPECT_EQ(b.currentRoot, music);
    // Nothing was loaded in this test, so lastLoaded got A from the reveals alone. The missing
    // file and the folder must not overwrite it.
    EXPECT_EQ(b.lastLoaded, a);
}

// Loading a preset changes the blocks' files, and revealing one of them must not pull the tree
// away from the presets the user is browsing.
TEST_F(BrowserFixture, APresetLoadedFromTheTreeKeepsTheTreeOnItsFolder)
{
    const auto presets = home.folder.getChildFile("presets");
    ASSERT_TRUE(presets.createDirectory());
    const auto preset = presets.getChildFile("Clean.tonq");
    ASSERT_TRUE(preset.replaceWithText("<not a preset/>"));
    auto& b = open();
    b.setRoot(presets);
    b.loadFile(preset);
    // The path is recorded although the text in the file is no preset, so lastLoaded tells what
    // was asked for, not what was read successfully.
    EXPECT_EQ(b.lastLoaded, preset);
    // The same call with true moved the root in the test above. Here the last loaded file is a
    // preset, and that has to outweigh the permission.
    b.revealFile(music.getChildFile("A.wav"), true);
    EXPECT_EQ(b.currentRoot, presets);
}

// Both modes run the same steps: load A, change the block from outside, double-click A. The file
// must come back either way; only the raw mode may also reset input, level and EQ.
TEST_F(BrowserFixture, ARawDoubleClickLoadsAgainAndSetsTheBlocksControlsToNeutral)
{
    const int cab = firstOfType(tq::Cab);
    processor->view.selected = cab;
    auto& b = open();
    b.setRoot(music);
    const auto a = music.getChildFile("A.wav");

    for (const bool raw : { true, false })
    {
        SCOPED_TRACE(raw ? "Roh" : "Mit Block-Reglern");
        FileBrowser::setRawPreview(raw);
        b.loadFile(a);
        // The block moves on to another file behind the panel's back; the double click on
        // the file the panel loaded last must load it again all the same.
        processor->loadIntoBlock(cab, music.getChildFile("B.wav"));
        // block() hands out a read-only record, so the cast lets the test set values directly. The
        // engine keeps its own copy in controls, which writeControl brings into line; without it
        // the raw checks on the input gain and EQ would prove nothing.
        auto* record = const_cast<tq::BlockDesc*>(block(cab));
        record->input = -6.0f;
        record->eqOn = true;
        processor->engine.writeControl(*record);
        processor->setBlockLevel(cab, -3.0f);

        b.fileDoubleClicked(a);
        // The record is looked up again so that the checks do not rest on a pointer taken before
        // the load.
        record = const_cast<tq::BlockDesc*>(block(cab));
        EXPECT_EQ(record->file, a.getFullPathName());
        const auto& control = processor->engine.controls[static_cast<std::size_t>(cab)];
        if (raw)
        {
            EXPECT_EQ(record->input, 0.0f);
            // The record holds decibels but inputGain is a linear factor, so 0 dB reads as 1.0.
            // levelDb stays in decibels and reads as 0.0.
            EXPECT_EQ(control.inputGain.load(), 1.0f);
            EXPECT_EQ(record->level, 0.0f);
            EXPECT_EQ(control.levelDb.load(), 0.0f);
            EXPECT_FALSE(record->eqOn);
            EXPECT_FALSE(control.eqOn.load());
        }
        else
        {
            EXPECT_EQ(record->input, -6.0f);
            // -6 dB is 10^(-6/20), about 0.5012, which lies within 0.001 of 0.501.
            EXPECT_NEAR(control.inputGain.load(), 0.501f, 0.001f);
            EXPECT_EQ(record->level, -3.0f);
            EXPECT_TRUE(record->eqOn);
        }
    }
}

// The slot holds the index of the block to preview raw, or -1 for none. It must go back to -1
// whenever the panel is hidden or destroyed, another kind of block is selected or the mode is
// switched off; otherwise the engine would keep treating a block as previewed with no panel
// showing it.
TEST_F(BrowserFixture, TheRawPreviewSlotIsSetOnlyWhileThePanelShowsAnAmpOrCabinet)
{
    const int amp = firstOfType(tq::Amp);
    const int delay = processor->engine.addBlock(tq::Delay, tq::Front, -1, -1);
    // A negative index means the block could not be added, and selecting it would make the later
    // checks meaningless.
    ASSERT_GE(delay, 0);
    FileBrowser::setRawPreview(true);
    processor->view.selected = amp;
    auto& b = open();
    // The reference points into the engine, not the panel, so it can still be read after
    // browser.reset() below.
    auto& slot = processor->engine.rawPreviewSlot;

    // Changing view.selected does not tell the panel anything by itself; refreshTarget reads the
    // selection and updates slot, line and colour.
    b.refreshTarget();
    EXPECT_EQ(slot.load(), amp);
    EXPECT_EQ(b.targetLine.findColour(juce::Label::textColourId).getARGB(), 0xffff7a2au);
    EXPECT_TRUE(b.rawButton.getToggleState());
    EXPECT_FALSE(b.blockControlsButton.getToggleState());

    processor->view.selected = delay;
    b.refreshTarget();
    EXPECT_EQ(slot.load(), -1);
    EXPECT_EQ(b.targetLine.findColour(juce::Label::textColourId).getARGB(), 0xffa9bbd6u);
    // With a delay selected there is no single target to name, so the line falls back to the
    // general hint.
    EXPECT_EQ(b.targetLine.getText(), i18n::tr("Lädt in den gewählten Block; .nam in Verstärker, IRs in Boxen"));

    processor->view.selected = amp;
    b.refreshTarget();
    b.setVisible(false);
    // Hiding and showing write the slot at once, without a refreshTarget call or a pumped message.
    EXPECT_EQ(slot.load(), -1) << "hidden";
    b.setVisible(true);
    EXPECT_EQ(slot.load(), amp) << "shown again";

    b.blockControlsButton.triggerClick();
    // triggerClick only posts the click. The result of the wait is ignored because the expectation
    // after it fails with the actual slot value if the time runs out.
    pumpUntil([&] { return slot.load() == -1; }, 1000);
    EXPECT_EQ(slot.load(), -1);
    EXPECT_FALSE(FileBrowser::rawPreview());
    b.rawButton.triggerClick();
    pumpUntil([&] { return slot.load() == amp; }, 1000);
    EXPECT_EQ(slot.load(), amp);

    browser.reset();
    EXPECT_EQ(slot.load(), -1) << "destroyed";
    // Only the slot belongs to the panel's lifetime. The choice was switched on again by the last
    // click and must still be on for the next panel.
    EXPECT_TRUE(FileBrowser::rawPreview()) << "the setting stays on";
}

TEST_F(BrowserFixture, TheTargetLineNamesTheBlockAndItsLane)
{
    const int cab = firstOfType(tq::Cab);
    // The cabinet moves into a branch so that the two halves of the test differ in lane as well as
    // in block type.
    processor->engine.moveBlock(cab, tq::BranchA, -1);
    processor->view.selected = cab;
    auto& b = open();
    b.refreshTarget();
    // {0} takes the block's name and {1} its lane. The expected text goes through the same
    // translation call as the panel's, so the check does not depend on the language set.
    EXPECT_EQ(b.targetLine.getText(), i18n::tr("Lädt in: {0} ({1})", { i18n::tr("Box"), i18n::tr("Zweig A") }));
    processor->view.selected = firstOfType(tq::Amp);
    b.refreshTarget();
    EXPECT_EQ(b.targetLine.getText(), i18n::tr("Lädt in: {0} ({1})", { i18n::tr("Verstärker"), i18n::tr("Vorne") }));
}

// The table fixes the order of precedence: the project's root, then the stored setting, then the
// preset folder if it exists, and last an empty tree. A stored path that is missing or relative
// counts as unusable and falls through to the next step.
TEST_F(BrowserFixture, TheFirstViewFollowsTheStoredRoot)
{
    const auto presets = FileBrowser::presetFolder();
    struct Case
    {
        const char* name;
        juce::String viewRoot;
        juce::String stored;
        bool makePresets;
        // An empty File stands for no root, both for the favourites view and for the empty tree.
        juce::File expectedRoot;
        bool favorites;
    };
    const std::array<Case, 6> cases { {
        { "stored favourites", "", "favorites", false, {}, true },
        { "stored folder", "", music.getFullPathName(), false, music, false },
        { "the project's root wins", music.getChildFile("sub").getFullPathName(), music.getFullPathName(), false,
          music.getChildFile("sub"), false },
        { "missing root: preset folder", "", music.getChildFile("gone").getFullPathName(), true, presets, false },
        { "relative root: preset folder", "", "music", true, presets, false },
        { "neither exists: empty tree", "", music.getChildFile("gone").getFullPathName(), false, {}, false },
    } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The folder is removed first so that makePresets alone decides whether the fallback
        // exists, whatever the case before left behind.
        presets.deleteRecursively();
        if (c.makePresets)
        {
            ASSERT_TRUE(presets.createDirectory());
        }
        auto settings = openSettings();
        settings->setValue("lastBrowserRoot", c.stored);
        // The value is written out and the settings closed before the panel opens, so the panel
        // finds it when it reads the settings itself.
        settings->saveIfNeeded();
        settings.reset();
        processor->view.browserRoot = c.viewRoot;

        auto& b = open();
        EXPECT_EQ(b.showingFavorites, c.favorites);
        EXPECT_EQ(b.currentRoot, c.expectedRoot);
        if (c.favorites)
        {
            EXPECT_TRUE(b.places.isRowSelected(0));
            // One button serves both views: it adds a folder among the favourites and climbs in
            // the folder tree, so its text has to follow the view.
            EXPECT_EQ(b.upButton.getButtonText(), i18n::tr("+ Favoriten-Ordner"));
            EXPECT_TRUE(b.favoritesTree.isVisible());
            EXPECT_FALSE(b.fileTree.isVisible());
        }
        else
        {
            EXPECT_EQ(b.upButton.getButtonText(), i18n::tr("Ordner hoch"));
        }
        // The first view is chosen when a panel opens, so the next case needs a new one.
        browser.reset();
    }
}

TEST_F(BrowserFixture, ThePlacesListIsFourToSevenRowsHighAndTheTreeTakesTheRest)
{
    auto& b = open();
    for (const int extra : { 0, 2, 8 })
    {
        SCOPED_TRACE(extra);
        juce::StringArray lines;
        for (int i = 0; i < extra; ++i)
        {
            const auto folder = home.folder.getChildFile("place" + juce::String(i));
            ASSERT_TRUE(folder.createDirectory());
            lines.add(folder.getFullPathName());
        }
        writeLines("folders", lines);
        b.rebuildPlaces();
        // A row is 22 px and the list adds 4. Four rows give 92 px and seven give 158; with eight
        // extra places the height stops at 158 and the list scrolls.
        const int rows = juce::jlimit(4, 7, b.getNumRows());
        EXPECT_EQ(b.places.getHeight(), 22 * rows + 4);
        // The tree ends 8 px above the panel's lower edge at 662, however high the places list is.
        EXPECT_EQ(b.fileTree.getBottom(), 662 - 8);
        // The gaps and rows between the two lists add up to 90 px, so a longer places list pushes
        // the tree's top down by exactly its own growth.
        EXPECT_EQ(b.fileTree.getY(), b.places.getBottom() + 6 + 28 + 6 + 28 + 4 + 18);
    }
}

TEST_F(BrowserFixture, ReturnInTheSearchFieldHandsTheKeyboardToTheTreeShown)
{
    auto& b = open();
    b.setRoot(music);
    // The window must hold the display's focus before its children can.
    b.toFront(true);
    ASSERT_TRUE(pumpUntil([&] { return b.getPeer() != nullptr && b.getPeer()->isFocused(); }));
    b.searchField.grabKeyboardFocus();
    b.searchField.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    // The argument true also accepts focus on a child of the tree, which is where it may land.
    EXPECT_TRUE(pumpUntil([&] { return b.fileTree.hasKeyboardFocus(true); }, 2000));

    // This hides the folder tree, so Return now has to pick the other tree. Focus given to the
    // hidden one would be lost to the user.
    b.showFavorites(true);
    b.searchField.grabKeyboardFocus();
    b.searchField.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_TRUE(pumpUntil([&] { return b.favoritesTree.hasKeyboardFocus(true); }, 2000));
}

TEST_F(BrowserFixture, TheSearchFiltersTheFolderTreeButKeepsFolders)
{
    auto& b = open();
    b.setRoot(music);
    ASSERT_TRUE(listed(4));
    b.searchField.setText("b", true);
    // The lower-case search still finds B.wav, while A.wav and C.wav drop out. Together with the
    // folder that leaves two of the four entries.
    ASSERT_TRUE(listed(2));
    EXPECT_NE(itemFor(music.getChildFile("sub")), nullptr);
    EXPECT_NE(itemFor(music.getChildFile("B.wav")), nullptr);
    // A search of blanks only counts as no search, so all four entries come back.
    b.searchField.setText("  ", true);
    EXPECT_TRUE(listed(4));
}

// The callback runs only for Return with something other than blanks in the field, and it gets the
// name trimmed: "  Clean  " arrives as "Clean". In the other cases the answer keeps its starting
// value "none", which proves that the callback was not called at all, not even with an empty name.
TEST_F(BrowserFixture, TheNameDialogAnswersOnlyOkWithAName)
{
    auto& b = open();
    struct Case
    {
        const char* name;
        const char* text;
        int key;
        bool answered;
    };
    const std::array<Case, 4> cases { {
        { "Return", "  Clean  ", juce::KeyPress::returnKey, true },
        { "Escape", "Clean", juce::KeyPress::escapeKey, false },
        { "blank", "   ", juce::KeyPress::returnKey, false },
        { "empty", "", juce::KeyPress::returnKey, false },
    } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::String answer = "none";
        b.askName("Title", "start", [&](juce::String name) { answer = name; });
        // askName returns while the dialog is still open, so the dialog is found as the current
        // modal component and the answer arrives later through the callback.
        auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->getTextEditorContents("name"), "start");
        alert->getTextEditor("name")->setText(c.text);
        // AlertWindow's own keyPressed is not public. Calling it through Component is allowed, and
        // being virtual it still reaches the window's handling of Return and Escape.
        static_cast<juce::Component*>(alert)->keyPressed(juce::KeyPress(c.key));
        // The answer is given when the modal state ends, so comparing before that would see "none"
        // in every case.
        ASSERT_TRUE(pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
        EXPECT_EQ(answer, c.answered ? juce::String("Clean") : juce::String("none"));
    }

    // A dialog still open when the panel goes answers nothing.
    bool called = false;
    b.askName("Title", "x", [&](juce::String) { called = true; });
    auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
    ASSERT_NE(alert, nullptr);
    browser.reset();
    // The window outlives the panel. Return with the valid name "x" would normally answer, so only
    // the panel's absence can keep the callback from running.
    static_cast<juce::Component*>(alert)->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; });
    EXPECT_FALSE(called);
}

TEST_F(BrowserFixture, TheUpButtonClimbsFoldersAndAddsFavouriteFoldersInTheFavouritesView)
{
    auto& b = open();
    b.setRoot(music.getChildFile("sub"));
    b.upButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return b.currentRoot == music; }, 2000));
    // Climbing stores the new root twice: in the view, which belongs to the project, and in the
    // settings, which serve as the fallback for a view without a root.
    EXPECT_EQ(processor->view.browserRoot, music.getFullPathName());
    EXPECT_EQ(openSettings()->getValue("lastBrowserRoot"), music.getFullPathName());
    b.fileDoubleClicked(music.getChildFile("sub"));
    EXPECT_EQ(b.currentRoot, music.getChildFile("sub"));

    b.setRoot(juce::File("/"));
    b.upButton.triggerClick();
    // Nothing is expected to change, so there is no condition to wait for. The loop runs for the
    // full 100 ms to let the posted click arrive before the root is compared.
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(b.currentRoot, juce::File("/"));

    b.showFavorites(true);
    b.upButton.triggerClick();
    ASSERT_TRUE(pumpUntil([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 2000));
    auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
    ASSERT_NE(alert, nullptr);
    alert->getTextEditor("name")->setText("Clean");
    static_cast<juce::Component*>(alert)->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    // Loading the favourites anew shows that the folder was stored, not merely added to the tree
    // on the screen.
    const auto favorites = Favorites::load();
    ASSERT_EQ(favorites.root.folders.size(), 1u);
    EXPECT_EQ(favorites.root.folders[0].name, "Clean");
}
