#pragma once

#include "engine/Chain.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class TonquaderProcessor;

/** The chain bar ("Blockkette"): the whole signal chain as tiles in four lanes (front, the
    parallel branches A above and B below, back), each lane followed by an add button. Here the
    user selects blocks, switches them, opens their menus, drags them to move, copy (Alt) or
    remove them (far out of the bar), relinks missing files and handles block presets. The bar
    keeps no copy of the chain: it reads the engine through the processor whenever it lays out
    or paints. Message thread. */
class BlockBar : public juce::Component, public juce::DragAndDropTarget, public juce::TooltipClient
{
public:
    struct Tile
    {
        int blockId = -1;
        tq::BlockType type = tq::Amp;
        tq::Lane lane = tq::Front;
        int indexInLane = 0;
        juce::Rectangle<int> bounds;
    };

    struct Plus
    {
        tq::Lane lane = tq::Front;
        juce::Rectangle<int> bounds;
    };

    /** What the bar needs of the application core beyond the processor's own operations:
        block presets, re-downloading a catalogue capture and finding a moved file. The main
        window connects them; while one is empty its menu items stay away (presets, re-download)
        or it falls back to looking for the same file name (finding). */
    struct Services
    {
        /** The folder of the block presets of a slot's block type; empty for none. */
        std::function<juce::File(int slot)> blockPresetFolderFor;
        /** Saves the block of a slot under a name (a legal file name); false with `error` set. */
        std::function<bool(int slot, const juce::String& name, juce::String& error)> saveBlockPreset;
        /** Loads a block preset file into a slot; false with `error` set. */
        std::function<bool(int slot, const juce::File& file, juce::String& error)> loadBlockPreset;
        /** Downloads a slot's missing catalogue capture again. */
        std::function<void(int slot)> redownload;
        /** Whether a missing file came from the catalogue: an entry id of 1 or more and a
            model id other than 0. */
        std::function<bool(const juce::String& missingPath)> hasCatalogueOrigin;
        /** A moved file looked for in one folder (no size check, no digest); an invalid or
            missing file when not found. */
        std::function<juce::File(const juce::String& missingPath, const juce::File& folder)> findMoved;
    };

    explicit BlockBar(TonquaderProcessor& processor);
    ~BlockBar() override;

    /** Tiles, add buttons, lane areas, split and join points from the chain for the bar's
        current size. Does not repaint. */
    void layout();
    /** The first line of a tile: loading, missing file, capture title, model or response
        name, plug-in name, band count, what a looper does or a summary of the effect's
        settings. */
    juce::String tileTitle(const Tile& tile) const;
    /** The tooltip at a point of the bar. */
    juce::String tooltipAt(juce::Point<int> p) const;

    // Menus: each built by a function and answered by a handler, by menu id.
    juce::PopupMenu blockMenu(int slot, const juce::Array<juce::File>& presets) const;
    void handleBlockMenu(int slot, int result, juce::Point<int> screenPoint, const juce::Array<juce::File>& presets);
    juce::PopupMenu addMenu(tq::Lane lane, int replaceSlot) const;
    void handleAddMenu(tq::Lane lane, int replaceSlot, int result);
    juce::PopupMenu powerMenu(int slot) const;
    void handlePowerMenu(int slot, int result);
    /** The block presets listed for a slot: at most 100 "*.tqblock" files of its folder, by
        path. */
    juce::Array<juce::File> presetFiles(int slot) const;

    void showAddMenu(tq::Lane lane, juce::Rectangle<int> area, int replaceSlot);
    void showBlockMenu(int slot, juce::Point<int> screenPoint);
    void showPowerMenu(int slot, juce::Point<int> screenPoint);
    void chooseRelink(int slot);
    /** The relink result: loads the chosen file and any other missing file of its folder. */
    void relinkChosen(int slot, const juce::File& chosen);
    /** The name dialog of a new block preset. */
    void saveBlockPreset(int slot);
    /** A name entered in the dialog: saves at once or asks before replacing. */
    void presetNameEntered(int slot, const juce::String& name);
    /** The preset file a name would be saved as; invalid for a name that gives no file name. */
    juce::File presetTarget(int slot, const juce::String& name) const;

    /** Drop geometry: the lane under a point and the place within it. */
    tq::Lane laneAt(juce::Point<int> p) const;
    int placeAt(tq::Lane lane, int px) const;
    /** The bar enlarged by 12 px left and right and 46 px above and below. */
    juce::Rectangle<int> nearZone() const;
    /** The drag-out rules for a pointer position and the state of the Alt key. */
    void dragMovedTo(juce::Point<int> p, bool alt);
    void releasedAt(juce::Point<int> p, bool alt);
    /** Moves (or with `copy` duplicates) a block to the lane and place under a point. */
    void dropBlock(int slot, juce::Point<int> p, bool copy);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    juce::String getTooltip() override;

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    /** Press handling by position, so tests can drive it headless. */
    void pressAt(juce::Point<int> p, bool popup, juce::Point<int> screenPoint);

    std::function<void(int slot)> onChooseFromCatalogue;
    std::function<void(const juce::File&)> onShowInBrowser;
    std::function<void(int slot, bool choose)> onPluginWindow;
    std::unique_ptr<juce::FileChooser> relinkChooser;
    int hoverPower = -1;
    TonquaderProcessor& processor;
    std::vector<Tile> tiles;
    std::vector<Plus> pluses;
    std::array<juce::Rectangle<int>, 4> laneArea {};
    juce::Point<int> splitPoint;
    juce::Point<int> joinPoint;
    bool branchBUsed = false;
    int dragSlot = -1;
    bool dragging = false;
    bool dropActive = false;
    bool dropCopy = false;
    bool removeOnRelease = false;
    int dropLane = 0;
    int dropIndex = 0;
    juce::Rectangle<int> dropMarker;

    Services services;
    /** The Alt key's state now; tests replace it. */
    std::function<bool()> altDown { [] { return juce::ModifierKeys::getCurrentModifiersRealtime().isAltDown(); } };

    /** The power button's square of a tile. */
    static juce::Rectangle<int> powerSquare(const juce::Rectangle<int>& bounds);

private:
    const tq::BlockDesc* find(int slot) const;
    bool isLoaded(int slot) const;
    bool isLoading(int slot) const;
    bool isMissing(const tq::BlockDesc& block) const;
    /** The lowest controller mapped to a slot's on switch, −1 none. */
    int powerController(int slot) const;
    const Tile* tileOf(int slot) const;
    void relayout();
};
