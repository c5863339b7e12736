// The chain bar's editing: presses, menus, drag and drop, relinking and block presets.
#include "ui/panels/BlockBar.h"

#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "base/platform/Platform.h"
#include "engine/PluginResource.h"
#include "engine/fx/EffectRegistry.h"
#include "host/Host.h"
#include "ui/panels/PanelCommon.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace
{
// The limit also fixes the id range of the preset items: 200 to 299. The list is cut to it, the
// menu loop stops at it and the handler accepts no id beyond it, so the three stay in step only
// through this constant.
constexpr int maxPresetItems = 100;
const char* const presetExtension = "tqblock";

using panels::nameOfPath;

// Takes a plain number because the block menu counts through the lanes. A number without a case of
// its own gets the name of the back lane.
juce::String laneName(int lane)
{
    switch (lane)
    {
        case tq::Front: return i18n::tr("Vorne");
        case tq::BranchA: return i18n::tr("Zweig A");
        case tq::BranchB: return i18n::tr("Zweig B");
        default: return i18n::tr("Hinten");
    }
}

/** Place of a block within its lane, counting the blocks of the lane before it. */
int placeInLane(const std::vector<tq::BlockDesc>& chain, int slot)
{
    // The lane has to be known before anything can be counted, hence two passes. Lanes may be
    // mixed in the chain: with the lanes Front, A, Front, A, the fourth block gets place 1, since
    // only the second one shares its lane. A slot that is not in the chain gives −1.
    int lane = -1;
    for (const auto& b : chain)
        if (b.slot == slot)
            lane = b.lane;
    int place = 0;
    for (const auto& b : chain)
    {
        if (b.slot == slot)
            return place;
        if (b.lane == lane)
            ++place;
    }
    return -1;
}

juce::File absoluteFile(const juce::String& path)
{
    // juce::File expects an absolute path. Anything else, an empty string included, becomes an
    // empty File, for which existsAsFile() is false, so the menu item that depends on it is greyed
    // out.
    return juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
}

/** Item ids of a block's menu. */
struct BlockMenu
{
    // The handler tells the items apart by these numbers alone, so the ranges must not overlap:
    // the lanes count up from 10 and have to end before 20, the presets count up from 200. 0 stays
    // unused because JUCE reports it for a menu closed without a choice.
    enum : int
    {
        toggle = 1,
        duplicate = 2,
        unload = 3,
        reset = 4,
        remove = 5,
        fromCatalogue = 6,
        relink = 7,
        redownload = 8,
        /** One item per lane, by its number. */
        firstLane = 10,
        replace = 20,
        showInBrowser = 21,
        pluginWindow = 30,
        otherPlugin = 31,
        savePreset = 40,
        presetFolder = 41,
        /** One item per block preset, at most `maxPresetItems`. */
        firstPreset = 200,
    };
};

/** Item ids of the add and replace menu: one per block type, by its number. */
struct AddMenu
{
    enum : int
    {
        firstType = 100,
    };
};

/** Item ids of the on switch's MIDI menu. */
struct PowerMenu
{
    enum : int
    {
        learn = 1,
        forget = 2,
        invert = 3,
    };
};
} // namespace

// For use after a change to the chain. The tiles are rebuilt first so that the following paint and
// the next hit test both work with the new positions.
void BlockBar::relayout()
{
    layout();
    repaint();
}

//==============================================================================
// Presses

void BlockBar::mouseDown(const juce::MouseEvent& e)
{
    pressAt(e.getPosition(), panels::isPopupClick(e), e.getScreenPosition());
}

void BlockBar::pressAt(juce::Point<int> p, bool popup, juce::Point<int> screenPoint)
{
    // Each press starts without a drag, whatever the last one left behind. Only a plain press on a
    // tile outside its power square sets dragSlot below, so no drag can begin from an add button,
    // a power button or a popup click.
    dragSlot = -1;
    dragging = false;
    // Add buttons are tested before the tiles and before the kind of click is looked at, so a
    // popup click on one opens the add menu too. The −1 means that no block is being replaced.
    for (const auto& plus : pluses)
        if (plus.bounds.contains(p))
        {
            showAddMenu(plus.lane, plus.bounds, -1);
            return;
        }
    const Tile* tile = nullptr;
    for (const auto& t : tiles)
        if (t.bounds.contains(p))
        {
            tile = &t;
            break;
        }
    if (tile == nullptr)
        return;
    // The slot is copied out of the tile, and everything after the power square test works with
    // this number, not with the pointer into `tiles`.
    const int slot = tile->blockId;
    const bool onPower = powerSquare(tile->bounds).contains(p);
    if (!popup)
    {
        if (onPower)
        {
            // The block is looked up at the moment of the press, because a tile holds only
            // position and type, not whether the block is on.
            if (const auto* b = find(slot))
                processor.setBlockOn(slot, !b->on);
            repaint();
        }
        else
        {
            dragSlot = slot;
            processor.selectBlock(slot);
        }
        return;
    }
    // Selecting is no edit: no stamp.
    processor.view.selected = slot;
    processor.sendChangeMessage();
    if (onPower)
        showPowerMenu(slot, screenPoint);
    else
        showBlockMenu(slot, screenPoint);
}

void BlockBar::mouseDoubleClick(const juce::MouseEvent& e)
{
    for (const auto& t : tiles)
        if (t.bounds.contains(e.getPosition()))
        {
            // Both presses of a double click have already gone through pressAt, and each of them
            // switched the block there. Switching here as well would add an unwanted third change,
            // so only the rest of the tile reacts.
            if (powerSquare(t.bounds).contains(e.getPosition()))
                return;
            if (const auto* b = find(t.blockId))
                processor.setBlockOn(t.blockId, !b->on);
            repaint();
            return;
        }
}

//==============================================================================
// Block menu

juce::Array<juce::File> BlockBar::presetFiles(int slot) const
{
    juce::Array<juce::File> files;
    // Calling an empty std::function throws, so each service is tested before use. Without a
    // folder service the list simply stays empty.
    if (!services.blockPresetFolderFor)
        return files;
    const auto folder = services.blockPresetFolderFor(slot);
    if (folder.getFullPathName().isEmpty() || !folder.isDirectory())
        return files;
    files = folder.findChildFiles(juce::File::findFiles, false, juce::String("*.") + presetExtension);
    // Sorting comes before cutting, so it is the path order that decides which files stay, not the
    // order in which the file system lists them. With 130 files the last 30 are removed. The
    // comparison is case-sensitive: "Zoom" comes before "amp".
    std::sort(files.begin(), files.end(),
              [](const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
    if (files.size() > maxPresetItems)
        files.removeRange(maxPresetItems, files.size() - maxPresetItems);
    return files;
}

juce::PopupMenu BlockBar::blockMenu(int slot, const juce::Array<juce::File>& presets) const
{
    juce::PopupMenu menu;
    const auto* b = find(slot);
    if (b == nullptr)
        return menu;
    const auto type = b->type;
    // The repair items come first, above everything that depends on the type. The test below runs
    // from left to right, so the origin is only asked for when both services are connected.
    if (isMissing(*b))
    {
        menu.addSectionHeader(i18n::tr("Datei fehlt: {0}", { b->missingFile }));
        menu.addItem(BlockMenu::relink, i18n::tr("Neu verknüpfen …"));
        if (services.redownload && services.hasCatalogueOrigin && services.hasCatalogueOrigin(b->missingFile))
            menu.addItem(BlockMenu::redownload, i18n::tr("Von TONE3000 neu herunterladen"));
        menu.addSeparator();
    }
    if (type == tq::Amp || type == tq::Cab)
    {
        menu.addItem(BlockMenu::fromCatalogue, i18n::tr("Aus TONE3000-Katalog wählen …"));
        menu.addSeparator();
    }
    if (type == tq::Plugin)
    {
        // The slot is limited to the valid range before the lookup. Without an instance, or with
        // one that has no controls, the window item stays visible but greyed out, while choosing
        // another plug-in is still possible.
        const auto instance = processor.chainView.plugin(juce::jlimit(0, tq::kMaxBlocks - 1, slot));
        menu.addItem(BlockMenu::pluginWindow, i18n::tr("Plugin-Fenster öffnen"),
                     instance != nullptr && tq::host::hasControls(*instance));
        menu.addItem(BlockMenu::otherPlugin, i18n::tr("Anderes Plugin wählen …"));
        menu.addSeparator();
    }
    menu.addItem(BlockMenu::toggle, b->on ? i18n::tr("Ausschalten") : i18n::tr("Einschalten"));
    menu.addItem(BlockMenu::replace, i18n::tr("Ersetzen durch …"));
    menu.addItem(BlockMenu::duplicate, i18n::tr("Duplizieren"));
    // The lane number is part of the id: lane 2 becomes item 12, and the handler subtracts 10
    // again. The block's own lane is left out.
    for (int lane = 0; lane < tq::kLaneCount; ++lane)
        if (lane != b->lane)
            menu.addItem(BlockMenu::firstLane + lane, i18n::tr("Verschieben nach: {0}", { laneName(lane) }));
    if (tq::isFileType(type))
    {
        // Both file items are listed for every file type and only greyed out when they cannot
        // work: showing needs a file that exists on disk, unloading needs a loaded one.
        menu.addItem(BlockMenu::showInBrowser, i18n::tr("Im Browser zeigen"), absoluteFile(b->file).existsAsFile());
        menu.addItem(BlockMenu::unload, i18n::tr("Datei entladen"), isLoaded(slot));
    }
    if (type != tq::Plugin)
        menu.addItem(BlockMenu::reset, (type == tq::Amp || type == tq::Cab || type == tq::Eq)
                                           ? i18n::tr("EQ zurücksetzen")
                                           : i18n::tr("Regler zurücksetzen"));
    // An empty folder path means that this block has no presets, and the whole section is left
    // out, even if a list was passed in. A folder that does not exist yet still gets the save
    // item.
    const auto folder = services.blockPresetFolderFor ? services.blockPresetFolderFor(slot) : juce::File();
    if (folder.getFullPathName().isNotEmpty() && type != tq::Looper)
    {
        menu.addSeparator();
        menu.addSectionHeader(i18n::tr("Block-Presets"));
        // The position in the list becomes the id, so presets[3] is item 203. The limit is applied
        // again here because the list comes from the caller and could be longer.
        for (int i = 0; i < std::min(presets.size(), maxPresetItems); ++i)
            menu.addItem(BlockMenu::firstPreset + i, presets[i].getFileNameWithoutExtension());
        menu.addItem(BlockMenu::savePreset, i18n::tr("Als Block-Preset speichern …"));
        if (!presets.isEmpty())
            menu.addItem(BlockMenu::presetFolder, i18n::tr("Block-Preset-Ordner zeigen"));
    }
    menu.addSeparator();
    menu.addItem(BlockMenu::remove, i18n::tr("Block entfernen"));
    return menu;
}

void BlockBar::showBlockMenu(int slot, juce::Point<int> screenPoint)
{
    if (find(slot) == nullptr)
        return;
    // The menu is answered later, after this function has returned. The callback shares ownership
    // of the very list the menu was built from, so item 203 still means the same file even if the
    // folder has changed in the meantime.
    const auto presets = std::make_shared<juce::Array<juce::File>>(presetFiles(slot));
    // The bar can be deleted while the menu is open. The SafePointer then turns null and the
    // answer is dropped.
    juce::Component::SafePointer<BlockBar> self(this);
    blockMenu(slot, *presets)
        .showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this).withTargetScreenArea(
                           juce::Rectangle<int>(screenPoint.x, screenPoint.y, 1, 1)),
                       [self, slot, screenPoint, presets](int result) {
                           if (self != nullptr)
                               self->handleBlockMenu(slot, result, screenPoint, *presets);
                       });
}

void BlockBar::handleBlockMenu(int slot, int result, juce::Point<int> screenPoint,
                               const juce::Array<juce::File>& presets)
{
    const auto* b = find(slot);
    // 0 means the menu was closed without a choice. The block is looked up again because it may
    // have been removed while the menu was open.
    if (result == 0 || b == nullptr)
        return;
    panels::stampEdit(processor);
    // Preset ids form a range and are handled before the switch. An id within the range but past
    // the end of the list loads nothing; for example, 205 with three presets gives index 5.
    if (result >= BlockMenu::firstPreset && result < BlockMenu::firstPreset + maxPresetItems)
    {
        const int i = result - BlockMenu::firstPreset;
        if (i < presets.size() && services.loadBlockPreset)
        {
            juce::String error;
            if (!services.loadBlockPreset(slot, presets[i], error))
                processor.setStatus(error, true);
        }
        relayout();
        return;
    }
    // Cases that hand over to another menu, dialog or window return directly, since no block has
    // changed yet. Cases that end with break go on to the relayout at the end.
    switch (result)
    {
        case BlockMenu::replace:
        {
            // The lane is copied because the add menu opens from a later message, when `b` may no
            // longer be valid. Posting it lets this menu's callback finish first. The screen point
            // is made local because showAddMenu converts its area back to screen coordinates.
            const auto lane = b->lane;
            juce::Component::SafePointer<BlockBar> self(this);
            juce::MessageManager::callAsync([self, lane, slot, screenPoint] {
                if (self != nullptr)
                    self->showAddMenu(lane, { self->getLocalPoint(nullptr, screenPoint), { 1, 1 } }, slot);
            });
            return;
        }
        case BlockMenu::showInBrowser:
            if (onShowInBrowser)
                onShowInBrowser(absoluteFile(b->file));
            return;
        case BlockMenu::savePreset: saveBlockPreset(slot); return;
        case BlockMenu::presetFolder:
            if (services.blockPresetFolderFor)
            {
                // Through the platform opener: the folder name can carry a plug-in's own name,
                // which must never reach a shell.
                juce::String error;
                if (!tq::platform::open(services.blockPresetFolderFor(slot).getFullPathName(),
                                        tq::platform::OpenTarget::folder, &error))
                    processor.setStatus(error, true);
            }
            return;
        case BlockMenu::pluginWindow:
        case BlockMenu::otherPlugin:
            if (onPluginWindow)
                onPluginWindow(slot, result == BlockMenu::otherPlugin);
            return;
        case BlockMenu::fromCatalogue:
            if (onChooseFromCatalogue)
                onChooseFromCatalogue(slot);
            return;
        case BlockMenu::relink: chooseRelink(slot); return;
        case BlockMenu::duplicate:
        {
            // A negative result means that no copy was made; the selection then stays on the
            // original.
            const int copy = processor.duplicateBlock(slot);
            if (copy >= 0)
                processor.selectBlock(copy);
            break;
        }
        // An empty File stands for "no file": loading it is how the block is unloaded.
        case BlockMenu::unload: processor.loadIntoBlock(slot, juce::File()); break;
        case BlockMenu::reset: processor.resetBlockEq(slot); break;
        case BlockMenu::remove: processor.removeBlock(slot); break;
        case BlockMenu::redownload:
            if (services.redownload)
                services.redownload(slot);
            break;
        case BlockMenu::toggle: processor.setBlockOn(slot, !b->on); break;
        default:
            // The lane items have no case of their own and arrive here. Ids outside their range
            // are ignored, so the cast below only sees lane numbers from 0 to kLaneCount − 1.
            if (result < BlockMenu::firstLane || result >= BlockMenu::firstLane + tq::kLaneCount)
                return;
            processor.moveBlock(slot, static_cast<tq::Lane>(result - BlockMenu::firstLane), -1);
            break;
    }
    relayout();
}

//==============================================================================
// Add and replace menu

juce::PopupMenu BlockBar::addMenu(tq::Lane lane, int replaceSlot) const
{
    juce::PopupMenu menu;
    // One menu serves both purposes. With a block to replace, the heading names its type; if none
    // is found, as with −1 from an add button, it names the lane the new block goes to.
    const auto* old = find(replaceSlot);
    if (old != nullptr)
        menu.addSectionHeader(i18n::tr("{0} ersetzen durch", { tq::blockTypeName(old->type) }));
    else
        menu.addSectionHeader(i18n::tr("Neuer Block – {0}", { laneName(lane) }));
    auto item = [&](int type, const char* text) {
        // When replacing, the block's present type is ticked and disabled, so it shows what is
        // there but cannot be picked. For a new block each type is enabled.
        const bool own = old != nullptr && old->type == type;
        menu.addItem(AddMenu::firstType + type, i18n::tr(text), !own, own);
    };
    item(tq::Amp, "Verstärker (NAM-Modell)");
    item(tq::Cab, "Box (Impulsantwort)");
    item(tq::Eq, "EQ");
    menu.addSectionHeader(i18n::tr("Fremde Plugins"));
    item(tq::Plugin, "Plugin (VST3/LV2) …");
    // The effects by their rows' sections and places; the modulation section opens the
    // second column.
    const char* const sections[] = { "Pedale", "Tonhöhe", "Modulation", "Raum", "Werkzeuge" };
    const auto& effects = tq::fx::effects();
    for (int group = 0; group < static_cast<int>(std::size(sections)); ++group)
    {
        if (group == static_cast<int>(tq::fx::MenuGroup::modulation))
            menu.addColumnBreak();
        menu.addSectionHeader(i18n::tr(sections[group]));
        // Pointers to the registry's own rows are sorted, not copies. The sort is stable, so
        // effects with the same place keep the order of the registry.
        std::vector<const tq::fx::Effect*> listed;
        for (const auto& effect : effects)
            if (static_cast<int>(effect.menu.group) == group)
                listed.push_back(&effect);
        std::stable_sort(listed.begin(), listed.end(),
                         [](const auto* a, const auto* b) { return a->menu.place < b->menu.place; });
        for (const auto* effect : listed)
            item(effect->type, effect->menu.text);
    }
    return menu;
}

void BlockBar::showAddMenu(tq::Lane lane, juce::Rectangle<int> area, int replaceSlot)
{
    juce::Component::SafePointer<BlockBar> self(this);
    addMenu(lane, replaceSlot)
        .showMenuAsync(
            juce::PopupMenu::Options().withTargetComponent(this).withTargetScreenArea(localAreaToGlobal(area)),
            [self, lane, replaceSlot](int result) {
                if (self != nullptr)
                    self->handleAddMenu(lane, replaceSlot, result);
            });
}

void BlockBar::handleAddMenu(tq::Lane lane, int replaceSlot, int result)
{
    // Block types are numbered from 100, so 103 is type 3. The test also drops 0, the menu closed
    // without a choice, and keeps the cast below within the known types.
    if (result < AddMenu::firstType || result >= AddMenu::firstType + tq::kBlockTypeCount)
        return;
    const auto type = static_cast<tq::BlockType>(result - AddMenu::firstType);
    panels::stampEdit(processor);
    // Stays −1 unless a block was added, replaced or kept, and so decides below whether something
    // gets selected and whether a plug-in is asked for.
    int resulting = -1;
    if (replaceSlot < 0)
    {
        resulting = processor.addBlock(type, lane, -1);
        if (resulting < 0)
            processor.setStatus(i18n::tr("Mehr als {0} Blöcke gehen nicht", { "24" }), true);
        else
            processor.view.selected = resulting;
    }
    else if (const auto* old = find(replaceSlot))
    {
        if (old->type != type)
            resulting = processor.replaceBlock(replaceSlot, type);
        else
        {
            // Choosing the same type keeps the block and its settings but still counts as a
            // result. For a plug-in block this means that the choice of a plug-in opens for the
            // existing block.
            resulting = replaceSlot;
        }
        if (resulting >= 0)
            processor.view.selected = resulting;
    }
    processor.sendChangeMessage();
    relayout();
    // A plug-in block needs a plug-in chosen as well. This comes last, when the block is in the
    // chain, selected and laid out.
    if (type == tq::Plugin && resulting >= 0 && onPluginWindow)
        onPluginWindow(resulting, true);
}

//==============================================================================
// MIDI menu of the on switch

juce::PopupMenu BlockBar::powerMenu(int slot) const
{
    juce::PopupMenu menu;
    // The parameters of all slots lie in one list, kControlsPerSlot for each slot, and the on
    // switch is the first of its group. Slot 2 therefore has its switch at 2 × kControlsPerSlot.
    const int index = slot * TonquaderProcessor::kControlsPerSlot;
    const int cc = powerController(slot);
    // The conditions run from left to right: range of the slot, then size of the list, then the
    // entry itself. The list is therefore only read at a valid index.
    const bool exists = slot >= 0 && slot < tq::kMaxBlocks && index < static_cast<int>(processor.blockParams.size())
                        && processor.blockParams[static_cast<std::size_t>(index)] != nullptr;
    // While this very switch is waiting for a controller, the learn item becomes its cancel item.
    // handlePowerMenu makes the same comparison again when the answer arrives, so it acts on the
    // state at that time.
    const bool learning = exists && processor.learnTarget.load() == index;
    menu.addSectionHeader(i18n::tr("An/Aus per MIDI"));
    menu.addItem(PowerMenu::learn,
                 learning ? i18n::tr("MIDI-Learn abbrechen") : i18n::tr("MIDI-Learn (Fußschalter drücken) …"));
    menu.addItem(PowerMenu::forget,
                 cc >= 0 ? i18n::tr("MIDI-Zuordnung entfernen (CC {0})", { juce::String(cc) })
                         : i18n::tr("MIDI-Zuordnung entfernen"),
                 cc >= 0);
    if (cc >= 0)
        menu.addItem(PowerMenu::invert, i18n::tr("Fußschalter-Richtung umkehren"), true,
                     processor.midiInvert[static_cast<std::size_t>(cc)].load());
    return menu;
}

void BlockBar::showPowerMenu(int slot, juce::Point<int> screenPoint)
{
    juce::Component::SafePointer<BlockBar> self(this);
    powerMenu(slot).showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this).withTargetScreenArea(
                                      juce::Rectangle<int>(screenPoint.x, screenPoint.y, 1, 1)),
                                  [self, slot](int result) {
                                      if (self != nullptr)
                                          self->handlePowerMenu(slot, result);
                                  });
}

void BlockBar::handlePowerMenu(int slot, int result)
{
    const int index = slot * TonquaderProcessor::kControlsPerSlot;
    const bool exists = slot >= 0 && slot < tq::kMaxBlocks && index < static_cast<int>(processor.blockParams.size())
                        && processor.blockParams[static_cast<std::size_t>(index)] != nullptr;
    if (result == PowerMenu::learn)
    {
        if (exists && processor.learnTarget.load() == index)
            processor.cancelMidiLearn();
        else
            processor.startMidiLearn(slot, -2);
    }
    else if (result == PowerMenu::forget)
    {
        processor.clearMidi(slot, -2);
    }
    else if (result == PowerMenu::invert)
    {
        // The controller is looked up again because the mapping may have changed while the menu
        // was open. The direction is stored by controller number, not by slot.
        if (const int cc = powerController(slot); cc >= 0)
        {
            auto& flag = processor.midiInvert[static_cast<std::size_t>(cc)];
            flag.exchange(!flag.load());
        }
    }
    if (result != 0)
        repaint();
}

//==============================================================================
// Drag and drop

juce::Rectangle<int> BlockBar::nearZone() const
{
    // For a bar of 800 × 60 the zone runs from −12 to 812 across and from −46 to 106 down. The
    // margin keeps a slightly careless drag from removing a block.
    return getLocalBounds().expanded(12, 46);
}

void BlockBar::mouseDrag(const juce::MouseEvent& e)
{
    if (!dragging)
    {
        // Small movements during a click do not start a drag: a distance of 5.4 rounds to 5 and is
        // ignored, 5.6 rounds to 6 and starts it.
        if (dragSlot < 0 || juce::roundToInt(e.getDistanceFromDragStart()) < 6)
            return;
        auto* container = juce::DragAndDropContainer::findParentDragContainerFor(this);
        const auto* tile = tileOf(dragSlot);
        if (container == nullptr || tile == nullptr)
            return;
        dragging = true;
        const auto image = createComponentSnapshot(tile->bounds, true, 1.0f);
        // The text "block:" plus the slot is all that a drop target learns about the drag;
        // isInterestedInDragSource and itemDropped rely on the same prefix. The picture is a
        // snapshot of the tile.
        container->startDragging("block:" + juce::String(dragSlot), this, juce::ScaledImage(image), true, nullptr,
                                 &e.source);
        return;
    }
    dragMovedTo(e.getPosition(), e.mods.isAltDown() || altDown());
}

void BlockBar::dragMovedTo(juce::Point<int> p, bool alt)
{
    // Back near the bar, a pending removal is called off and the cursor restored. The drop marker
    // is not handled here but in itemDragMove.
    if (nearZone().contains(p))
    {
        if (removeOnRelease)
        {
            removeOnRelease = false;
            setMouseCursor(juce::MouseCursor::NormalCursor);
            repaint();
        }
        return;
    }
    // Outside the zone, Alt means copying, and a copy dragged away must not remove the original.
    // Only a change of state goes further, so cursor and painting are left alone while the pointer
    // merely moves.
    const bool wanted = !alt;
    if (wanted == removeOnRelease)
        return;
    removeOnRelease = wanted;
    if (wanted)
    {
        dropActive = false;
        setMouseCursor(juce::MouseCursor::CrosshairCursor);
    }
    else
    {
        setMouseCursor(juce::MouseCursor::NormalCursor);
    }
    repaint();
}

void BlockBar::mouseUp(const juce::MouseEvent& e)
{
    releasedAt(e.getPosition(), e.mods.isAltDown() || altDown());
}

void BlockBar::releasedAt(juce::Point<int> p, bool alt)
{
    // The position and Alt are tested again at the release, since either can have changed after
    // the last drag event. Pressing Alt just before letting go therefore keeps the block.
    if (dragging && removeOnRelease && dragSlot >= 0 && !nearZone().contains(p) && !alt)
    {
        panels::stampEdit(processor);
        processor.removeBlock(dragSlot);
        processor.setStatus(i18n::tr("Block entfernt – Strg+Z holt ihn zurück"), false);
        layout();
    }
    // From here on the drag state is cleared whether or not a block was removed, so that a plain
    // click ends just as cleanly as a drag.
    if (removeOnRelease)
        setMouseCursor(juce::MouseCursor::NormalCursor);
    removeOnRelease = false;
    dragSlot = -1;
    dragging = false;
    repaint();
}

bool BlockBar::isInterestedInDragSource(const SourceDetails& details)
{
    return details.description.toString().startsWith("block:");
}

tq::Lane BlockBar::laneAt(juce::Point<int> p) const
{
    // Only the branches have an upper and a lower half; in front of and behind them the height
    // does not matter. With A from x = 200 to 500, anything below 187 is the front lane and
    // anything above 513 the back lane.
    const auto& A = laneArea[1];
    const auto& B = laneArea[2];
    if (p.x < A.getX() - 13)
        return tq::Front;
    if (p.x > A.getX() + A.getWidth() + 13)
        return tq::Back;
    // The border is halfway between the centres of the two branch lanes. With centres at 34 and 94
    // it lies at 64, and a point exactly on it belongs to A.
    const int middle = (A.getY() + A.getHeight() / 2 + B.getY() + B.getHeight() / 2) / 2;
    return p.y > middle ? tq::BranchB : tq::BranchA;
}

int BlockBar::placeAt(tq::Lane lane, int px) const
{
    // A tile counts as passed once the point is beyond its centre. With centres at 130 and 200, x
    // = 90 gives place 0, 150 gives 1 and 210 gives 2. An empty lane gives 0. The dragged tile
    // itself is counted like the others.
    int place = 0;
    for (const auto& t : tiles)
        if (t.lane == lane && t.bounds.getX() + t.bounds.getWidth() / 2 < px)
            place = t.indexInLane + 1;
    return place;
}

void BlockBar::itemDragMove(const SourceDetails& details)
{
    const auto p = details.localPosition;
    dropActive = true;
    // The drag details carry no modifier keys, so Alt is read directly. This happens on each move,
    // so the display follows the key during the drag.
    dropCopy = altDown();
    const auto lane = laneAt(p);
    dropLane = lane;
    dropIndex = placeAt(lane, p.x);
    const Tile* at = nullptr;
    const Tile* last = nullptr;
    for (const auto& t : tiles)
        if (t.lane == lane)
        {
            last = &t;
            if (t.indexInLane == dropIndex)
                at = &t;
        }
    const auto& area = laneArea[static_cast<std::size_t>(lane)];
    // The marker stands 4 px before the tile that would follow, or 4 px after the last one, or at
    // the start of an empty lane. It is 4 px wide and centred there: for a tile at x = 100 it
    // covers 94 to 98.
    const int mx = at != nullptr ? at->bounds.getX() - 4 : last != nullptr ? last->bounds.getRight() + 4 : area.getX();
    dropMarker = { mx - 2, area.getY() - 2, 4, 50 };
    repaint();
}

void BlockBar::itemDragExit(const SourceDetails&)
{
    dropActive = false;
    repaint();
}

void BlockBar::itemDropped(const SourceDetails& details)
{
    dropActive = false;
    const auto text = details.description.toString();
    if (!text.startsWith("block:"))
        return;
    // The slot comes from the drag's text, not from dragSlot, so the drop still works if
    // releasedAt has already cleared that field.
    dropBlock(text.fromFirstOccurrenceOf("block:", false, false).getIntValue(), details.localPosition, altDown());
}

void BlockBar::dropBlock(int slot, juce::Point<int> p, bool copy)
{
    const auto lane = laneAt(p);
    const int place = placeAt(lane, p.x);
    const auto* b = find(slot);
    // The block can have disappeared during the drag. The relayout then only removes the marker
    // and brings the tiles up to date.
    if (b == nullptr)
    {
        relayout();
        return;
    }
    panels::stampEdit(processor);
    if (!copy)
    {
        processor.moveBlock(slot, lane, place);
        processor.view.selected = slot;
        processor.sendChangeMessage();
    }
    else
    {
        // Lane and place are noted before duplicating, because that changes the chain they are
        // read from.
        const auto ownLane = b->lane;
        const int ownPlace = placeInLane(processor.chainView.chain(), slot);
        const int duplicate = processor.duplicateBlock(slot);
        if (duplicate < 0)
            processor.setStatus(i18n::tr("Mehr als {0} Blöcke gehen nicht", { "24" }), true);
        else
        {
            // The copy already sits right after the original, so a target right of the
            // original counts one more block before it.
            processor.moveBlock(duplicate, lane, lane == ownLane && place > ownPlace ? place + 1 : place);
            processor.view.selected = duplicate;
            processor.sendChangeMessage();
            const auto* made = find(duplicate);
            processor.setStatus(i18n::tr("Kopie: {0}", { tq::blockTypeName(made != nullptr ? made->type : tq::Eq) }),
                                false);
        }
    }
    relayout();
}

//==============================================================================
// Relinking a missing file

void BlockBar::chooseRelink(int slot)
{
    const auto* b = find(slot);
    if (b == nullptr)
        return;
    const auto missing = b->missingFile;
    juce::File start;
    if (missing.startsWith("~") || missing.startsWith("/"))
    {
        // The dialog should open as near as possible to where the file was, so the path is climbed
        // until a folder exists. If /media/disk is gone, /media/disk/amps/a.nam leads to /media. A
        // root directory is its own parent, which ends the loop.
        auto folder = juce::File(missing).getParentDirectory();
        while (!folder.isDirectory())
        {
            const auto parent = folder.getParentDirectory();
            if (parent == folder)
                break;
            folder = parent;
        }
        // If the climb only ends at the root, it says nothing about the old place, and the browser
        // folder or the home directory is used instead.
        if (folder.isDirectory() && folder.getParentDirectory() != folder)
            start = folder;
    }
    if (start == juce::File())
    {
        const auto root = processor.view.browserRoot;
        start = (root.startsWith("~") || root.startsWith("/"))
                    ? juce::File(root)
                    : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    }
    const auto title = i18n::tr("Ersatz für {0} wählen", { nameOfPath(missing) });
    const juce::String patterns = b->type == tq::Amp ? "*.nam;*.pnam" : "*.wav;*.aif;*.aiff;*.flac";
    // Kept as a member because launchAsync returns at once and the chooser has to live until its
    // callback has run. A new call replaces the previous chooser.
    relinkChooser = std::make_unique<juce::FileChooser>(title, start, patterns);
    juce::Component::SafePointer<BlockBar> self(this);
    relinkChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                               [self, slot](const juce::FileChooser& chooser) {
                                   if (self != nullptr)
                                       self->relinkChosen(slot, chooser.getResult());
                               });
}

void BlockBar::relinkChosen(int slot, const juce::File& chosen)
{
    // A cancelled dialog gives an empty File and fails the first test. The block is checked too,
    // since it may have been removed while the dialog was open.
    if (chosen.getFullPathName().isNotEmpty() && chosen.existsAsFile() && find(slot) != nullptr)
    {
        panels::stampEdit(processor);
        processor.loadIntoBlock(slot, chosen);
        const auto folder = chosen.getParentDirectory();
        int found = 0;
        std::vector<std::pair<int, juce::File>> hits;
        for (const auto& b : processor.chainView.chain())
        {
            // The chosen block is skipped because it has just been given its file, and blocks with
            // nothing missing need no search.
            if (b.slot == slot || b.missingFile.isEmpty())
                continue;
            juce::File hit;
            if (services.findMoved)
                hit = services.findMoved(b.missingFile, folder);
            else
                hit = folder.getChildFile(nameOfPath(b.missingFile));
            if (hit.getFullPathName().isNotEmpty() && hit.existsAsFile())
                hits.emplace_back(b.slot, hit);
        }
        // Loading can change the chain's records: collect first, then load.
        for (const auto& [other, file] : hits)
        {
            processor.relinkBlock(other, file);
            ++found;
        }
        // The count covers the other blocks only. If none was found, this message is left out and
        // the status stays as loading the chosen file left it.
        if (found > 0)
            processor.setStatus(i18n::tr("Neu verknüpft: {0} und {1} weitere aus demselben Ordner",
                                         { chosen.getFileName(), juce::String(found) }),
                                false);
    }
    relayout();
}

//==============================================================================
// Block presets

juce::File BlockBar::presetTarget(int slot, const juce::String& name) const
{
    if (!services.blockPresetFolderFor)
        return {};
    const auto folder = services.blockPresetFolderFor(slot);
    // Characters that file names cannot carry are dropped here, path separators among them: "Lead
    // #1" becomes "Lead 1", and "a/b" becomes "ab".
    const auto legal = juce::File::createLegalFileName(name.trim());
    // createLegalFileName keeps dots: "." and ".." would name the folder or its parent.
    if (folder.getFullPathName().isEmpty() || legal.isEmpty() || legal.containsOnly("."))
        return {};
    const auto target = folder.getChildFile(legal + "." + presetExtension);
    // A last check that the file lies directly in the preset folder; any other result gives an
    // empty File, which presetNameEntered treats as a refusal.
    return target.getParentDirectory() == folder ? target : juce::File();
}

void BlockBar::saveBlockPreset(int slot)
{
    const auto* b = find(slot);
    if (b == nullptr)
        return;
    // The suggested name is the plug-in's own for a plug-in block and the name of the type for the
    // others.
    const auto initial = b->type == tq::Plugin ? tq::host::nameOf(b->plugin) : tq::blockTypeName(b->type);
    auto* window =
        new juce::AlertWindow(i18n::tr("Als Block-Preset speichern"), i18n::tr("Name des Presets für diesen Block:"),
                              juce::MessageBoxIconType::NoIcon, this);
    window->addTextEditor("name", initial);
    window->addButton(i18n::tr("Speichern"), 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton(i18n::tr("Abbrechen"), 0, juce::KeyPress(juce::KeyPress::escapeKey));
    juce::Component::SafePointer<BlockBar> self(this);
    juce::Component::SafePointer<juce::AlertWindow> dialog(window);
    // The window is created with new and deletes itself when dismissed, which is what the last
    // argument asks for. The callback reads the text while the window still exists, and both
    // SafePointers guard against either side having gone earlier.
    window->enterModalState(true, juce::ModalCallbackFunction::create([self, dialog, slot](int result) {
                                if (result != 1 || self == nullptr || dialog == nullptr)
                                    return;
                                self->presetNameEntered(slot, dialog->getTextEditorContents("name"));
                            }),
                            true);
    if (auto* editor = window->getTextEditor("name"))
        editor->grabKeyboardFocus();
}

void BlockBar::presetNameEntered(int slot, const juce::String& name)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty() || find(slot) == nullptr)
        return;
    const auto target = presetTarget(slot, trimmed);
    if (target == juce::File())
        return;
    // The path is worked out once and captured, so the file that is saved is the same one the
    // question about replacing was about. The lambda holds a bare `this`, so a later call must
    // first check that the bar still exists.
    auto save = [this, slot, trimmed, target] {
        if (!services.saveBlockPreset)
            return;
        juce::String error;
        // The service gets the cleaned file name, while the message shows the name as typed. Only
        // the last extension is removed, so "v1.2.tqblock" gives "v1.2".
        if (services.saveBlockPreset(slot, target.getFileNameWithoutExtension(), error))
            processor.setStatus(i18n::tr("Block-Preset gespeichert: {0}", { trimmed }), false);
        else
            processor.setStatus(error, true);
    };
    if (!target.existsAsFile())
    {
        save();
        return;
    }
    juce::Component::SafePointer<BlockBar> self(this);
    juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, i18n::tr("Block-Preset ersetzen?"),
                                       i18n::tr("„{0}“ gibt es schon. Ersetzen?", { trimmed }), i18n::tr("Ersetzen"),
                                       i18n::tr("Abbrechen"), this,
                                       juce::ModalCallbackFunction::create([self, save](int result) {
                                           // The question is answered later, so the SafePointer is
                                           // tested before save() touches the bar. Any answer but
                                           // the confirmation leaves the existing preset as it is.
                                           if (result == 1 && self != nullptr)
                                               save();
                                       }));
}
