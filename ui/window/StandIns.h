#pragma once

// The panels the main window builds and places. The file browser is reduced to what the window
// calls, plus the folder colours the look and feel reads, until the full browser replaces it
// with the same names and members.

#include "engine/Chain.h"
#include "catalogue/panel/Tone3000Panel.h"
#include "host/panel/PluginPanel.h"
#include "ui/panels/BlockBar.h"
#include "ui/panels/EqPanel.h"
#include "ui/panels/FxPanel.h"
#include "ui/panels/TunerPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

class TonquaderProcessor;

/** The file browser of the side panel. Message thread. */
class FileBrowser : public juce::Component
{
public:
    explicit FileBrowser(TonquaderProcessor& owner) : processor(owner) {}
    /** Shows and selects an existing file; may change the root folder when allowed. */
    void revealFile(const juce::File&, bool) {}
    /** Updates the line naming the block a file would load into. */
    void refreshTarget() {}

    std::function<void()> onCollapse;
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
