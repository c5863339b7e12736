#pragma once

// The panels the main window builds and places, reduced to what the window calls: the chain
// bar, the block panels, the tuner, the file browser, the plug-in panel and the catalogue
// panel, plus the folder colours the look and feel reads. Each is an empty component built
// with the processor; the full panels replace these with the same names and members.

#include "engine/Chain.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

class TonquaderProcessor;

/** The chain bar. Message thread. */
class BlockBar : public juce::Component
{
public:
    /** A block's tile, in bar coordinates. */
    struct Tile
    {
        int blockId = -1;
        tq::BlockType type = tq::Amp;
        tq::Lane lane = tq::Front;
        int indexInLane = 0;
        juce::Rectangle<int> bounds;
    };

    explicit BlockBar(TonquaderProcessor& owner) : processor(owner) {}

    /** Rebuilds the tiles from the chain for the bar's size; does not repaint. */
    void layout() {}

    std::function<void(int slot)> onChooseFromCatalogue;
    std::function<void(const juce::File&)> onShowInBrowser;
    std::function<void(int slot, bool choose)> onPluginWindow;
    TonquaderProcessor& processor;
    std::vector<Tile> tiles;
};

/** The block equaliser panel. Message thread. */
class EqPanel : public juce::Component
{
public:
    explicit EqPanel(TonquaderProcessor& owner) : processor(owner) {}
    /** Shows the equaliser of a slot's block (−1: none). */
    void setSlot(int s) { slot = s; }
    /** Reloads the selected block's settings without notifications. */
    void refresh() {}
    /** Sets the panel's texts in the current language. */
    void retranslate() {}

    TonquaderProcessor& processor;
    int slot = -1;
};

/** The effect and model-control panel. Message thread. */
class FxPanel : public juce::Component
{
public:
    explicit FxPanel(TonquaderProcessor& owner) : processor(owner) {}
    void setSlot(int s) { slot = s; }
    void refresh() {}
    void retranslate() {}

    TonquaderProcessor& processor;
    int slot = -1;
};

/** The tuner overlay; its owner places it. Opening it opens the engine's tuner feed,
    closing it closes the feed. Message thread. */
class TunerPanel : public juce::Component
{
public:
    explicit TunerPanel(TonquaderProcessor& owner);
    ~TunerPanel() override;

    std::function<void()> onClose;
    TonquaderProcessor& processor;
};

/** The file browser of the side panel. Message thread. */
class FileBrowser : public juce::Component
{
public:
    explicit FileBrowser(TonquaderProcessor& owner) : processor(owner) {}
    /** Shows and selects an existing file; may change the root folder when allowed. */
    void revealFile(const juce::File&, bool) {}
    /** Updates the line naming the block a file would load into. */
    void refreshTarget() {}
    /** Reads the places list ("folders" among them) again. */
    void rebuildPlaces() {}
    /** Shows a folder as the tree's root. */
    void setRoot(const juce::File&) {}

    /** The preset folder: the setting "presetFolder" when it is an absolute path, else the
        default one. */
    static juce::File presetFolder();
    /** Documents/Tonquader/Presets. */
    static juce::File defaultPresetFolder();
    /** Stores the preset folder; the empty File means the default one. */
    static void setPresetFolder(const juce::File& folder);

    std::function<void()> onCollapse;
    TonquaderProcessor& processor;
};

/** The lines stored under a settings key; blank lines are dropped. */
juce::StringArray readLines(const char* key);
/** Stores lines under a settings key and saves. */
void writeLines(const char* key, const juce::StringArray& lines);

/** The hosted plug-in panel. Message thread. */
class PluginPanel : public juce::Component
{
public:
    explicit PluginPanel(TonquaderProcessor& owner) : processor(owner) {}
    void refresh() {}
    void retranslate() {}
    /** Opens or raises the editor window of the plug-in in a slot. */
    void openWindow(int) {}
    /** Opens the plug-in chooser for `slot`. */
    void choosePlugin(bool) {}

    TonquaderProcessor& processor;
    int slot = -1;
};

/** The catalogue panel of the side panel. Message thread. */
class Tone3000Panel : public juce::Component
{
public:
    explicit Tone3000Panel(TonquaderProcessor& owner) : processor(owner)
    {
        for (const char* gear : { "Alle Arten", "Verstärker", "Verstärker + Box", "Pedal", "Box (IR)", "Studiogerät" })
            gearBox.addItem(juce::String::fromUTF8(gear), gearBox.getNumItems() + 1);
        gearBox.setSelectedItemIndex(0, juce::dontSendNotification);
    }
    /** Updates the line naming the block a download goes into. */
    void refreshTarget() {}
    /** Closes an open capture detail, back to the grid. */
    void closeDetail() {}
    /** Loads the chosen list again from its first page (`fresh`) or the next page. */
    void reload(bool) {}

    std::function<void()> onCollapse;
    juce::ComboBox gearBox;
    juce::Label statusLine;
    TonquaderProcessor& processor;
};

/** Colours of folders by full path, as the file browser stores them. Message thread. */
struct FolderColours
{
    std::map<juce::String, juce::Colour> colours;
    bool loaded = false;
};

/** The one map of folder colours; empty until the file browser fills it. */
FolderColours& folderColours();
