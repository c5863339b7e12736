/*
 * Builds the places list from the settings "folders" and "hiddenPlaces", draws it, and answers its
 * clicks, menus and row drags. Five parallel arrays describe the rows and are refilled together,
 * so handlers change the stored lines and then rebuild instead of editing the arrays. Menus answer
 * later, so their callbacks hold the folder and not its row number. A drag passes through three
 * methods: `mouseDrag` notes the source and target rows, `paintOverChildren` draws the marker, and
 * `mouseUp` moves the stored line.
 */
#include "ui/browser/FileBrowser.h"

#include "base/I18n.h"
#include "ui/browser/BrowserSettings.h"
#include "ui/browser/FolderColours.h"
#include "ui/common/Morvel.h"

#include <algorithm>

namespace
{

// Ids of the place menus.
constexpr int kChoosePresetFolder = 1;
constexpr int kDefaultPresetFolder = 2;
// Starts at 1 again because the preset menu has its own handler. 0 must stay unused: JUCE reports
// it for a menu closed without a choice.
constexpr int kRemovePlace = 1;
constexpr int kHidePlace = 2;
constexpr int kShowHidden = 3;
constexpr int kSortPlaces = 4;
// The colour ids run from here to 206 and must not meet the ids above.
constexpr int kFirstPlaceColour = 200;

// A drag starts only once the mouse has moved this far, so a click stays a click.
constexpr float kDragThreshold = 5.0f;
} // namespace

// The order is fixed: favourites, presets, user places, standard places. The user rows thus form
// one unbroken block, which dragging relies on when it limits the target to the range from
// `firstUserRow` to `lastUserRow`.
void FileBrowser::rebuildPlaces()
{
    placeFiles.clear();
    placeNames.clear();
    placeIsUser.clear();
    placeIsFavorites.clear();
    placeIsPresets.clear();
    auto add = [this](const juce::File& file, const juce::String& name, bool user, bool favorites, bool presets) {
        placeFiles.add(file);
        placeNames.add(name);
        placeIsUser.add(user);
        placeIsFavorites.add(favorites);
        placeIsPresets.add(presets);
    };
    add({}, i18n::tr("Favoriten"), false, true, false);
    add(presetFolder(), i18n::tr("Presets"), false, false, true);

    const auto hidden = readLines("hiddenPlaces");
    auto addFolder = [&](const juce::File& folder, const juce::String& name, bool user) {
        // The first entry for a folder wins. A user place that is also the Downloads folder
        // therefore appears once, as a user place, and a place equal to the preset folder is not
        // listed a second time.
        if (folder.getFullPathName().isEmpty() || !folder.isDirectory() || placeFiles.contains(folder))
            return;
        // Hiding applies to standard places only; a user place shows even if its path is among the
        // hidden ones.
        if (!user && hidden.contains(folder.getFullPathName()))
            return;
        add(folder, name, user, false, false);
    };
    for (const auto& line : readLines("folders"))
    {
        const auto folder = storedFile(line);
        addFolder(folder, folder.getFileName(), true);
    }
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    addFolder(home.getChildFile("Downloads"), i18n::tr("Downloads"), false);
    addFolder(juce::File::getSpecialLocation(juce::File::userDocumentsDirectory), i18n::tr("Dokumente"), false);
    addFolder(juce::File::getSpecialLocation(juce::File::userDesktopDirectory), i18n::tr("Schreibtisch"), false);
    addFolder(home, i18n::tr("Benutzerordner"), false);

    // Must follow the filling of the arrays, because the list box asks `getNumRows` for the new
    // count here.
    places.updateContent();
    places.repaint();
    resized();
}

int FileBrowser::getNumRows()
{
    return placeFiles.size();
}

void FileBrowser::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // A list box may ask to paint rows beyond the last one to fill its area.
    if (row < 0 || row >= placeFiles.size())
        return;
    if (selected)
    {
        g.setColour(juce::Colour(morvel::selectionFill));
        g.fillRoundedRectangle(2.0f, 1.0f, float(width - 4), float(height - 2), 4.0f);
    }
    const bool favorites = placeIsFavorites[row];
    const bool presets = placeIsPresets[row];
    const bool user = placeIsUser[row];
    // Favourites and presets keep their fixed colours. For the other rows a stored folder colour
    // goes before the default for user or standard places.
    juce::Colour colour;
    if (favorites)
        colour = juce::Colour(morvel::sunOrange);
    else if (presets)
        colour = juce::Colour(morvel::presetGreen);
    else if (const auto stored = folderColours().colourOf(placeFiles[row].getFullPathName()); stored.getAlpha() != 0)
        colour = stored;
    else
        colour = juce::Colour(user ? morvel::sunYellow : morvel::cardHi);
    const char* marker = favorites ? "♥ " : presets ? "◆ " : user ? "★ " : "· ";
    g.setFont(morvel::font(13.0f, favorites || presets || user ? 1 : 0));
    g.setColour(colour);
    g.drawText(juce::String::fromUTF8(marker) + placeNames[row], 8, 0, width - 12, height,
               juce::Justification::centredLeft, true);
}

void FileBrowser::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    if (row < 0 || row >= placeFiles.size())
        return;
    const bool popup = isPopupClick(e);
    // The menus below answer after this method has returned, when the panel may be gone; the safe
    // pointer then reads as null.
    juce::Component::SafePointer<FileBrowser> self(this);
    if (placeIsFavorites[row])
    {
        if (popup)
            showFavoriteMenu({}, {});
        else
            showFavorites(true);
        return;
    }
    if (placeIsPresets[row])
    {
        // `setRoot` shows only an existing folder, so the preset folder is created before it is
        // opened.
        presetFolder().createDirectory();
        if (popup)
            presetFolderMenu().showMenuAsync(juce::PopupMenu::Options(), [self](int id) {
                if (self != nullptr && id != 0)
                    self->presetFolderMenuResult(id);
            });
        else
            setRoot(presetFolder());
        return;
    }
    if (popup)
    {
        // Folder and kind are copied now, because the list may be rebuilt while the menu is open
        // and the row could then stand for another place.
        const auto place = placeFiles[row];
        const bool user = placeIsUser[row];
        placeMenu(row).showMenuAsync(juce::PopupMenu::Options(), [self, place, user](int id) {
            if (self != nullptr && id != 0)
                self->placeMenuResult(id, place, user);
        });
    }
    else
        setRoot(placeFiles[row]);
}

//==============================================================================
juce::PopupMenu FileBrowser::presetFolderMenu()
{
    juce::PopupMenu menu;
    menu.addItem(kChoosePresetFolder, i18n::tr("Preset-Ordner wählen …"));
    menu.addItem(kDefaultPresetFolder, i18n::tr("Standard-Ordner für Presets"),
                 presetFolder() != defaultPresetFolder());
    return menu;
}

void FileBrowser::presetFolderMenuResult(int id)
{
    if (id == kChoosePresetFolder)
        choosePresetFolder();
    else if (id == kDefaultPresetFolder)
        resetPresetFolder();
}

void FileBrowser::choosePresetFolder()
{
    // The chooser is a member because it has to outlive this method while its dialog is open.
    chooser = std::make_unique<juce::FileChooser>(i18n::tr("Preset-Ordner wählen"), presetFolder());
    juce::Component::SafePointer<FileBrowser> self(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                         [self](const juce::FileChooser& chosen) {
                             const auto folder = chosen.getResult();
                             // A cancelled dialog yields an empty file, and the setting stays as
                             // it is.
                             if (self == nullptr || folder.getFullPathName().isEmpty())
                                 return;
                             setPresetFolder(folder);
                             self->rebuildPlaces();
                             self->setRoot(presetFolder());
                         });
}

void FileBrowser::resetPresetFolder()
{
    setPresetFolder({});
    rebuildPlaces();
    setRoot(presetFolder());
}

juce::PopupMenu FileBrowser::placeMenu(int row)
{
    juce::PopupMenu menu;
    if (row < 0 || row >= placeFiles.size())
        return menu;
    if (placeIsUser[row])
        menu.addItem(kRemovePlace, i18n::tr("Ort entfernen"));
    else
        menu.addItem(kHidePlace, i18n::tr("Aus der Liste ausblenden"));
    menu.addItem(kShowHidden, i18n::tr("Ausgeblendete Orte wieder zeigen"), !readLines("hiddenPlaces").isEmpty());
    // Counts stored lines, not visible rows, so lines of missing folders count too.
    menu.addItem(kSortPlaces, i18n::tr("Eigene Orte nach Namen sortieren"), readLines("folders").size() > 1);
    addColourMenu(menu, placeFiles[row], kFirstPlaceColour);
    return menu;
}

// Ids 1 and 2 count only together with the matching kind of place. Whatever is left goes to the
// colour menu, which ignores ids outside its range.
void FileBrowser::placeMenuResult(int id, const juce::File& place, bool isUser)
{
    if (id == kRemovePlace && isUser)
        removePlace(place);
    else if (id == kHidePlace && !isUser)
        hidePlace(place);
    else if (id == kShowHidden)
        showHiddenPlaces();
    else if (id == kSortPlaces)
        sortUserFoldersByName();
    else
        applyColourMenu(id, place, kFirstPlaceColour);
}

void FileBrowser::removePlace(const juce::File& place)
{
    auto lines = readLines("folders");
    // Removes every line equal to the path, so a folder stored twice does not come back on the
    // rebuild.
    lines.removeString(place.getFullPathName());
    writeLines("folders", lines);
    rebuildPlaces();
}

void FileBrowser::hidePlace(const juce::File& place)
{
    auto hidden = readLines("hiddenPlaces");
    if (!hidden.contains(place.getFullPathName()))
        hidden.add(place.getFullPathName());
    writeLines("hiddenPlaces", hidden);
    rebuildPlaces();
    if (!showingFavorites)
        setRoot(currentRoot);
}

void FileBrowser::showHiddenPlaces()
{
    writeLines("hiddenPlaces", {});
    rebuildPlaces();
}

void FileBrowser::sortUserFoldersByName()
{
    auto lines = readLines("folders");
    // Compares the text after the last slash, ignoring case and reading digits as numbers: "/z/Amp
    // 2" comes before "/a/Amp 10". Places with equal names keep their stored order.
    std::stable_sort(lines.begin(), lines.end(), [](const juce::String& a, const juce::String& b) {
        return a.fromLastOccurrenceOf("/", false, false).compareNatural(b.fromLastOccurrenceOf("/", false, false)) < 0;
    });
    writeLines("folders", lines);
    rebuildPlaces();
}

//==============================================================================
int FileBrowser::firstUserRow() const
{
    return placeIsUser.indexOf(true);
}

int FileBrowser::lastUserRow() const
{
    for (int row = placeIsUser.size(); --row >= 0;)
        if (placeIsUser[row])
            return row;
    return -1;
}

void FileBrowser::mouseDrag(const juce::MouseEvent& e)
{
    // Events can come from the list box or a component inside it, so the position is converted to
    // list coordinates before rows are looked up.
    if (e.eventComponent != &places && !places.isParentOf(e.eventComponent))
        return;
    const auto event = e.getEventRelativeTo(&places);
    if (dragFrom < 0)
    {
        // The dragged row is the one under the press, not under the pointer now, which may have
        // reached a neighbour by the time the threshold is passed. Only user places can be
        // dragged.
        const auto down = event.mouseDownPosition;
        if (down.x < 0.0f || down.x >= float(places.getWidth()))
            return;
        const int row = places.getRowContainingPosition(juce::roundToInt(down.x), juce::roundToInt(down.y));
        if (row < 0 || row >= placeIsUser.size() || !placeIsUser[row]
            || event.getDistanceFromDragStart() < kDragThreshold)
            return;
        dragFrom = row;
    }
    const int y = event.getPosition().y;
    // The fixed x of 8 keeps the row lookup working when the pointer strays sideways out of the
    // list.
    int row = places.getRowContainingPosition(8, y);
    // No row is found above the list or below its last row; the target is then the nearer end of
    // the user block.
    if (row < 0)
        row = y < 0 ? firstUserRow() : lastUserRow();
    // With user rows 2 to 4, a pointer over row 0 gives 2 and one over row 7 gives 4, so a place
    // cannot land among the fixed rows.
    dragTo = juce::jlimit(firstUserRow(), lastUserRow(), row);
    repaint();
}

void FileBrowser::mouseUp(const juce::MouseEvent& e)
{
    // A plain click never set `dragFrom`, so it ends here without touching the settings.
    if (dragFrom < 0 || (e.eventComponent != &places && !places.isParentOf(e.eventComponent)))
        return;
    const auto dragged = placeFiles[dragFrom];
    // The list leaves out lines of missing and repeated folders, so the row shown at the
    // marker is found among the stored lines by its folder rather than by its row number.
    const auto target = dragTo >= 0 ? placeFiles[dragTo] : juce::File();
    // Cleared before the rebuild and repaint so that the marker disappears and the row numbers are
    // not applied to the new list.
    dragFrom = dragTo = -1;

    auto lines = readLines("folders");
    int from = -1;
    int to = -1;
    for (int i = 0; i < lines.size(); ++i)
    {
        if (from < 0 && storedFile(lines[i]) == dragged)
            from = i;
        if (to < 0 && target != juce::File() && storedFile(lines[i]) == target)
            to = i;
    }
    // If either folder is no longer among the stored lines, the order stays unchanged.
    if (from >= 0 && to >= 0)
    {
        // The line takes the target's index: in A, B, C, moving 0 to 2 gives B, C, A, and moving 2
        // to 0 gives C, A, B.
        lines.move(from, to);
        writeLines("folders", lines);
    }
    rebuildPlaces();
    // The shown folder may now sit in a different row, so its row is selected anew, without
    // scrolling the list.
    if (!showingFavorites && currentRoot != juce::File())
        if (const int row = placeFiles.indexOf(currentRoot); row >= 0)
            places.selectRow(row, true, true);
    repaint();
}

void FileBrowser::paintOverChildren(juce::Graphics& g)
{
    if (dragFrom < 0 || dragTo < 0)
        return;
    const auto row = getLocalArea(&places, places.getRowPosition(dragTo, true)).toFloat();
    // Matches the move in `mouseUp`: a row dragged from 2 to 4 ends up after row 4, so the line is
    // at that row's bottom; dragged from 4 to 2 it ends up before row 2, so the line is at its
    // top.
    const float y = (dragTo <= dragFrom ? row.getY() : row.getBottom()) - 1.0f;
    g.setColour(juce::Colour(morvel::sunYellow));
    g.fillRoundedRectangle(row.getX() + 4.0f, y, row.getWidth() - 8.0f, 2.5f, 1.0f);
}
