// The places list: which places show and in what order, the menus of the places, and
// reordering the user's places by dragging them.
#include "BrowserFixture.h"

#include "base/I18n.h"
#include "ui/browser/FolderColours.h"

#include <array>

using tq::test::BrowserFixture;

namespace
{
// Checks how the panel turns the "folders" and "hiddenPlaces" settings into its places list, and
// how menus and drags write them back. The list is a set of parallel arrays indexed by row (names,
// files and kind flags), with favourites and presets in the first two rows, then the user's
// places, then the standard ones. Menus are split in two: one method builds the menu and another
// acts on the chosen id, so tests can check and run items without opening a popup. Settings
// written behind an open panel show in its rows only after rebuildPlaces, while a newly opened
// panel reads them itself.
bool hasItem(const juce::PopupMenu& menu, int id)
{
    // The iterator looks at the top level only and does not enter submenus.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().itemID == id)
            return true;
    return false;
}

// Makes folders below the test's home and builds the mouse events for the places list, so that
// drags can be fed straight to the panel without a real pointer.
class PlacesFixture : public BrowserFixture
{
protected:
    juce::File folder(const juce::String& name)
    {
        // Creating a folder that exists already changes nothing, so tests may call this again
        // simply to get the path.
        const auto f = home.folder.getChildFile(name);
        f.createDirectory();
        return f;
    }

    juce::MouseEvent event(juce::Point<float> at, juce::Point<float> down, juce::ModifierKeys mods = {})
    {
        // Both the event's component and its originator are the list, so positions are in the
        // list's coordinates, as when the panel listens to the list's mouse. `down` stays the
        // press position while `at` moves, and the distance between the two is what makes a drag.
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, &browser->places, &browser->places, now, down, now, 1, true);
    }

    /** Drags row `from` of the places list to the middle of row `to` (or to a y of the list),
        then lets go. */
    void drag(int from, float toY)
    {
        auto& list = browser->places;
        const auto down = list.getRowPosition(from, true).toFloat().getCentre();
        const juce::Point<float> at { down.x, toY };
        // The first event moves 6 px towards the target, just over the 5 px that start a drag. The
        // second goes to the target itself, so the panel sees a start, a move and a release as
        // from a real mouse.
        browser->mouseDrag(event(down.translated(0.0f, toY > down.y ? 6.0f : -6.0f), down));
        browser->mouseDrag(event(at, down));
        browser->mouseUp(event(at, down));
    }

    float rowMiddle(int row) { return browser->places.getRowPosition(row, true).toFloat().getCentreY(); }

    juce::StringArray shownNames() const
    {
        juce::StringArray names;
        for (int row = 0; row < browser->placeNames.size(); ++row)
            if (browser->placeIsUser[row])
                names.add(browser->placeNames[row]);
        return names;
    }
};
} // namespace

// Five stored lines yield two user places: the missing folder, the second Amps and the relative
// path are dropped. Downloads is both a user place and a hidden standard one; hiding applies to
// the standard entry only, so it keeps its place after Amps. Desktop is hidden and does not show.
TEST_F(PlacesFixture, PlacesFollowTheSettingsInOrderAndSkipMissingRepeatedAndHiddenOnes)
{
    const auto downloads = folder("Downloads");
    const auto documents = folder("Documents");
    const auto desktop = folder("Desktop");
    const auto amps = folder("Amps");
    writeLines("folders", { amps.getFullPathName(), home.folder.getChildFile("gone").getFullPathName(),
                            amps.getFullPathName(), "relative/path", downloads.getFullPathName() });
    writeLines("hiddenPlaces", { desktop.getFullPathName(), downloads.getFullPathName() });
    auto& b = open();

    // Favourites has no folder of its own, so its row holds an empty File.
    const std::array<juce::File, 6> files { juce::File(), FileBrowser::presetFolder(), amps, downloads, documents,
                                            home.folder };
    ASSERT_EQ(b.getNumRows(), static_cast<int>(files.size()));
    for (int row = 0; row < b.getNumRows(); ++row)
        EXPECT_EQ(b.placeFiles[row], files[static_cast<std::size_t>(row)]) << row;
    // Standard places carry translated names, while a user's place shows the folder's own name.
    EXPECT_EQ(b.placeNames.joinIntoString("|"), i18n::tr("Favoriten") + "|" + i18n::tr("Presets") + "|Amps|Downloads|"
                                                    + i18n::tr("Dokumente") + "|" + i18n::tr("Benutzerordner"));
    // The user's Downloads shows once, as a user place, although a hidden standard place.
    EXPECT_TRUE(b.placeIsUser[3]);
    EXPECT_FALSE(b.placeIsUser[4]);
    EXPECT_TRUE(b.placeIsFavorites[0]);
    EXPECT_TRUE(b.placeIsPresets[1]);
    // A user place has no hide item.
    EXPECT_FALSE(hasItem(b.placeMenu(3), 2));
    // Id 1 removes a user's place and id 2 hides a standard one, so a row offers one or the other
    // according to its kind.
    EXPECT_TRUE(hasItem(b.placeMenu(3), 1));
}

TEST_F(PlacesFixture, HidingAStandardPlaceHoldsInEveryInstanceUntilShownAgain)
{
    const auto documents = folder("Documents");
    auto& b = open();
    ASSERT_TRUE(b.placeFiles.contains(documents));
    const int row = b.placeFiles.indexOf(documents);
    auto menu = b.placeMenu(row);
    EXPECT_TRUE(hasItem(menu, 2));
    EXPECT_FALSE(hasItem(menu, 1));

    b.placeMenuResult(2, documents, false);
    EXPECT_FALSE(b.placeFiles.contains(documents));
    // A second panel on the same processor reads the stored list when it is built, which shows
    // that hiding is not kept in the first panel alone.
    FileBrowser other(*processor);
    EXPECT_FALSE(other.placeFiles.contains(documents));

    // Result 3 brings back all the hidden places, not just the one whose menu was used: the menu
    // here is that of the home folder.
    b.placeMenuResult(3, home.folder, false);
    EXPECT_TRUE(b.placeFiles.contains(documents));
    EXPECT_TRUE(readLines("hiddenPlaces").isEmpty());
}

TEST_F(PlacesFixture, ThePlaceMenuEnablesItsItemsByTheSettings)
{
    auto& b = open();
    const int homeRow = b.placeFiles.indexOf(home.folder);
    ASSERT_GE(homeRow, 0);
    // The menu is built anew for each query because the enabled state is fixed when the menu is
    // made.
    auto enabled = [&](int id) {
        const auto menu = b.placeMenu(homeRow);
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().itemID == id)
                return it.getItem().isEnabled;
        return false;
    };
    // With no hidden places there is nothing to show again, and with no user places nothing to
    // sort.
    EXPECT_FALSE(enabled(3));
    EXPECT_FALSE(enabled(4));
    // The path need not exist: one stored line is enough to enable item 3.
    writeLines("hiddenPlaces", { "/nowhere" });
    writeLines("folders", { folder("b").getFullPathName(), folder("a").getFullPathName() });
    EXPECT_TRUE(enabled(3));
    EXPECT_TRUE(enabled(4));

    b.placeMenuResult(4, home.folder, false);
    // Result 4 sorts the user's places by name, so the stored b, a becomes a, b.
    EXPECT_EQ(readLines("folders"), juce::StringArray(folder("a").getFullPathName(), folder("b").getFullPathName()));

    // Ids from 200 on pick a colour for the place. 205 stores one, and 200 takes it away, after
    // which the colour reads as fully transparent.
    b.placeMenuResult(205, home.folder, false);
    EXPECT_EQ(folderColours().colourOf(home.folder.getFullPathName()).getARGB(), 0xffb08cffu);
    b.placeMenuResult(200, home.folder, false);
    EXPECT_EQ(folderColours().colourOf(home.folder.getFullPathName()).getAlpha(), 0);

    b.placeMenuResult(1, folder("a"), true);
    EXPECT_EQ(readLines("folders"), juce::StringArray(folder("b").getFullPathName()));
}

TEST_F(PlacesFixture, TheDefaultPresetFolderItemIsOffUntilAnotherFolderIsChosen)
{
    auto& b = open();
    auto resetEnabled = [&] {
        const auto menu = b.presetFolderMenu();
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().itemID == 2)
                return it.getItem().isEnabled;
        // Returning true for a missing item makes the first expectation fail if the menu has no
        // item 2 at all.
        return true;
    };
    EXPECT_FALSE(resetEnabled());
    const auto mine = folder("MyPresets");
    FileBrowser::setPresetFolder(mine);
    // Setting the preset folder is a static call that does not refresh an open panel, so the rows
    // are rebuilt before row 1 is compared.
    b.rebuildPlaces();
    EXPECT_EQ(b.placeFiles[1], mine);
    EXPECT_TRUE(resetEnabled());
    b.presetFolderMenuResult(2);
    EXPECT_EQ(FileBrowser::presetFolder(), FileBrowser::defaultPresetFolder());
    // The reset stores an empty text and not the default path, so the default is worked out again
    // on each query.
    EXPECT_EQ(openSettings()->getValue("presetFolder"), "");
    EXPECT_FALSE(resetEnabled());
}

TEST_F(PlacesFixture, AClickOnThePresetsPlaceMakesTheFolderThenShowsIt)
{
    auto& b = open();
    const auto presets = FileBrowser::presetFolder();
    // The folder must not exist yet, or the clicks could not be shown to make it.
    ASSERT_FALSE(presets.exists());
    const auto middle = b.places.getRowPosition(1, true).toFloat().getCentre();
    b.listBoxItemClicked(1, event(middle, middle, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)));
    EXPECT_TRUE(presets.isDirectory()) << "a right click makes it too, before its menu opens";
    juce::PopupMenu::dismissAllActiveMenus();
    // The right click has already made the folder, so it is deleted to let the plain click prove
    // the same on its own.
    ASSERT_TRUE(presets.deleteRecursively());
    b.listBoxItemClicked(1, event(middle, middle));
    EXPECT_TRUE(presets.isDirectory());
    EXPECT_EQ(b.currentRoot, presets);
    EXPECT_TRUE(b.places.isRowSelected(1));

    b.listBoxItemClicked(0, event(middle, middle));
    EXPECT_TRUE(b.showingFavorites);
}

// The drop lands after the target row when dragging down and before it when dragging up. From P,
// Missing, Q, R, dropping P on R gives Missing, Q, R, P, and dropping R on Q gives P, Missing, R,
// Q. Rows and stored lines do not match one to one because Missing has a line but no row, so a
// move worked out from row numbers alone would land one line off, and the missing line must
// survive it.
TEST_F(PlacesFixture, DraggingAUserPlaceMovesItWhereTheMarkerShowed)
{
    const auto p = folder("P"), q = folder("Q"), r = folder("R");
    // This folder is never created, so its line stays in the setting without showing in the list.
    const auto missing = home.folder.getChildFile("Missing").getFullPathName();
    struct Case
    {
        const char* name;
        const char* from;
        const char* to; // place whose row the mouse is let go over; "above" / "below": outside the rows
        juce::StringArray expected;
    };
    const std::array<Case, 4> cases { {
        // The missing folder's line is left out of the list: the move must still land next to
        // the place shown at the marker.
        { "down past a left-out line",
          "P",
          "R",
          { missing, q.getFullPathName(), r.getFullPathName(), p.getFullPathName() } },
        { "up", "R", "Q", { p.getFullPathName(), missing, r.getFullPathName(), q.getFullPathName() } },
        { "above the list goes to the top",
          "R",
          "above",
          { r.getFullPathName(), p.getFullPathName(), missing, q.getFullPathName() } },
        { "below the list goes to the end",
          "P",
          "below",
          { missing, q.getFullPathName(), r.getFullPathName(), p.getFullPathName() } },
    } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeLines("folders", { p.getFullPathName(), missing, q.getFullPathName(), r.getFullPathName() });
        auto& b = open();
        // Q is made the root because its row number changes in some of the cases; the selection
        // has to follow the folder, not the number.
        b.setRoot(q);
        const int from = b.placeNames.indexOf(c.from);
        ASSERT_GE(from, 0);
        const juce::String to(c.to);
        // Both outside positions miss every row by 10 px, so the panel has to pick the nearest end
        // of the user's places itself.
        const float y = to == "above"   ? -10.0f
                        : to == "below" ? float(b.places.getHeight() + 10)
                                        : rowMiddle(b.placeNames.indexOf(to));
        drag(from, y);
        EXPECT_EQ(readLines("folders"), c.expected);
        // -1 means that no drag is under way. A value left over would make the next mouse event
        // continue the finished drag.
        EXPECT_EQ(b.dragFrom, -1);
        EXPECT_EQ(b.dragTo, -1);
        EXPECT_TRUE(b.places.isRowSelected(b.placeFiles.indexOf(q))) << "the root's row is selected again";
        browser.reset();
    }
}

TEST_F(PlacesFixture, StandardPlacesAndShortMovesDoNotDrag)
{
    const auto p = folder("P"), q = folder("Q");
    folder("Documents");
    writeLines("folders", { p.getFullPathName(), q.getFullPathName() });
    auto& b = open();
    const int documents = b.placeNames.indexOf(i18n::tr("Dokumente"));
    ASSERT_GE(documents, 0);
    // Row 2 is P, the first user place, so a wrongly accepted drag would have a valid spot to drop
    // into.
    drag(documents, rowMiddle(2));
    EXPECT_EQ(readLines("folders"), juce::StringArray(p.getFullPathName(), q.getFullPathName()));

    // Less than 5 px is a click, not a drag.
    const auto down = b.places.getRowPosition(2, true).toFloat().getCentre();
    b.mouseDrag(event(down.translated(0.0f, 4.0f), down));
    EXPECT_EQ(b.dragFrom, -1);
}

// The painting runs for the whole panel and for each row on its own. No pixels are compared: the
// test shows that every kind of row can be painted with its data, including a coloured one.
TEST_F(PlacesFixture, RowsPaintInTheirColoursWithTheirMarkers)
{
    const auto amps = folder("Amps");
    writeLines("folders", { amps.getFullPathName() });
    FileBrowser::setFolderColour(amps, juce::Colour(0xff8a9bb5u));
    auto& b = open();
    juce::Image image(juce::Image::ARGB, 306, 662, true);
    juce::Graphics g(image);
    b.paintEntireComponent(g, true);
    for (int row = 0; row < b.getNumRows(); ++row)
    {
        juce::Image rowImage(juce::Image::ARGB, 280, 22, true);
        juce::Graphics rg(rowImage);
        // Row 2 is Amps, so the selected state is painted together with a folder colour.
        b.paintListBoxItem(row, rg, 280, 22, row == 2);
    }
    // The colour is kept outside the panel, so a transparent one is set to clear it for the tests
    // that follow.
    FileBrowser::setFolderColour(amps, juce::Colour(0u));
}
