#pragma once

#include "catalogue/Records.h"
#include "ui/browser/FileBrowser.h"
#include "ui/catalogue/Tone3000Panel.h"
#include "ui/common/FontLayer.h"
#include "ui/common/Knob.h"
#include "ui/common/LevelMeter.h"
#include "ui/common/MorvelLookAndFeel.h"
#include "ui/panels/BlockBar.h"
#include "ui/panels/EqPanel.h"
#include "ui/panels/FxPanel.h"
#include "ui/panels/TunerPanel.h"
#include "ui/plugins/PluginPanel.h"
#include "ui/window/LevelGesture.h"
#include "ui/window/SlotView.h"
#include "ui/window/WindowButtons.h"
#include "ui/window/WindowTooltips.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

class TonquaderProcessor;

/** The main window: the processor's editor. Builds the header, the chain bar, the card of the
    selected block with the block panels, and the bottom row on one canvas 820 pixels high,
    scaled as a whole to the window. Message thread.

    Children are public so that the side panels, the menus and the tests reach them by the
    names of the layout. */
class TonquaderEditor : public juce::AudioProcessorEditor,
                        public juce::FileDragAndDropTarget,
                        public juce::DragAndDropContainer,
                        public juce::ChangeListener,
                        public juce::FocusChangeListener,
                        public juce::Timer
{
public:
    using Knob = ::Knob;

    /** Marks the time of every click, release and wheel turn in the window, so the undo
        history can tell the user's edits from other changes. Drags and moves are not watched. */
    class EditWatcher : public juce::MouseListener
    {
    public:
        explicit EditWatcher(TonquaderProcessor& processor) : owner(processor) {}
        void mouseDown(const juce::MouseEvent&) override { mark(); }
        void mouseUp(const juce::MouseEvent&) override { mark(); }
        void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override { mark(); }

    private:
        void mark();
        TonquaderProcessor& owner;
    };

    /** The scaled canvas every child of the window lives on; paints the background, header,
        panel frames, captions, status line and drop highlight. */
    class Content : public juce::Component
    {
    public:
        void paint(juce::Graphics& g) override;

        /** The maker's badge; none is shipped, so it stays empty. */
        std::unique_ptr<juce::Drawable> badge;
        juce::Rectangle<int> chainArea, cardArea, footerArea;
        /** The subtitle's box under the title; it ends before the undo button. */
        juce::Rectangle<int> subtitleArea { 120, 76, 520, 18 };
        juce::String statusText, cardCaption, panelCaption;
        bool statusIsError = false;
        bool dropHighlight = false;
    };

    explicit TonquaderEditor(TonquaderProcessor& processor);
    ~TonquaderEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void timerCallback() override;
    void globalFocusChanged(juce::Component* focused) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    bool keyPressed(const juce::KeyPress& key) override;

    /** Selects the block before (−1) or after (+1) the selected one in chain order, staying
        at the ends; with none selected, counts from the first block. */
    void selectNeighbourBlock(int direction);
    /** Takes the "shortcuts" setting: wants the keyboard focus (and takes it) or lets go. */
    void applyShortcutSetting();
    /** Shows the loaded preset's name (or "Presets") on the preset button. */
    void updatePresetName();
    /** Reports the preset folder and shows it in an open file browser. */
    void presetFolderChanged();

    /** Caption upper-casing: the general rule, then accented Latin and Cyrillic letters
        that it leaves alone. "ß" is kept. */
    static juce::String upper(const juce::String& text);
    /** The card line naming a catalogue capture and its creator. */
    static juce::String captureLine(const juce::File& file, const t3k::CaptureInfo& info);

    /** The one-time unmuting of the standalone input and the fit of the top-level window
        into its display, run after the side panel opened or closed. */
    void standaloneFixUp();
    /** Unmutes the input through `mute` the first time this settings file sees it, then has
        the device state saved at once (so a crash before quitting does not lose it). True when
        it unmuted. */
    static bool unmuteInputOnce(juce::Value* mute, const std::function<void()>& saveDeviceState);
    /** Moves `window` (keeping its size) into the user area of the display it overlaps most. */
    static void keepOnDisplay(juce::Component& window);
    /** The largest scale up to `scale` at which the canvas `width` × 820 with `frame` around
        it (what the top-level window adds: title bar, borders, notices) fits `userArea`; never
        below 0.75, the smallest scale the window takes. */
    static float fittedScale(float scale, int width, juce::Rectangle<int> userArea, juce::Point<int> frame);
    /** Shrinks the window when its top-level window does not fit the user area of the display
        it overlaps most, then moves it inside. The scale the user chose stays recorded. */
    void fitOnDisplay();

    // Menus and commands. Each menu is built by a function and answered by another, so both
    // can be driven without a display.
    void showMenu();
    void showPresetMenu();
    void choosePresetFolder();
    void confirmNewPreset();
    void savePresetAs();
    void chooseFile();
    void showGatePanel();
    /** Opens the catalogue for an amplifier or cabinet block, filtered to its kind. */
    void pickCapture(int slot);

    juce::PopupMenu buildMenu(const juce::Array<juce::MidiDeviceInfo>& midiDevices) const;
    void handleMenu(int id, const juce::Array<juce::MidiDeviceInfo>& midiDevices);
    /** Every "*.tonq" below `folder`, sorted by full path without regard to case. */
    static juce::Array<juce::File> presetFiles(const juce::File& folder);
    juce::PopupMenu buildPresetMenu(const juce::File& folder, const juce::Array<juce::File>& files) const;
    void handlePresetMenu(int id, const juce::File& folder, const juce::Array<juce::File>& files);
    /** The reset the new-preset question confirms. */
    void applyNewPreset();
    /** Where the save dialog starts: the last preset when its folder still exists, else
        "Mein Sound.tonq" in the preset folder (created when missing). */
    juce::File saveDialogStart() const;

    struct FileDialog
    {
        juce::String title;
        juce::File start;
        juce::String filter;
        int slot = -1;
    };
    /** Title, start and filter of the file dialog for the selected block; slot −1 when the
        block takes no file or none is selected. */
    FileDialog fileDialogForSelection() const;

    /** Sets every language-dependent text of the window, then refreshes. */
    void retranslate();
    /** Pushes the processor's state into every child without notifications. */
    void refresh();
    /** Opens (on the view's tab) or closes the side panel and lays the window out again. */
    void setBrowserOpen(bool open);
    /** Opens or closes the tuner over the block card. */
    void setTunerOpen(bool open);
    /** Hands the block-output row (polarity, delay, pan) to the selected block. */
    void pushBlockOutput();

    /** Writes the selected block's output polarity, delay (ms, limited to 0 … 20) and pan
        (−100 … 100, stored as −1 … 1) into its record and its slot's control; nothing when no
        block is selected. No rebuild, no status. Message thread. */
    static void writeBlockOutput(TonquaderProcessor& processor, bool invert, double delayMs, double pan);

    /** The maker's web page, opened from the header's wordmark and the main menu. */
    static constexpr const char* makerPage = "https://morvelwerk.de";

    /** Canvas height; every size is a whole multiple of the scale of this canvas. */
    static constexpr int canvasHeight = 820;
    /** Canvas width W and side-panel width d for a view: 1240 × 0 with the side panel
        closed, 1330 × 330 with the file browser, 1600 × 600 with the catalogue. */
    static int canvasWidth(const TonquaderProcessor& processor);
    static int sideWidth(const TonquaderProcessor& processor);

    /** The window scale to open with: the view's own when above 0, else the stored one;
        non-finite gives 1; limited to [0.75, 2]; above 1 also to what fits the display's
        user area (never below 1). No display: null. */
    static float restoredScale(float viewScale, double storedScale, const juce::Rectangle<int>* userArea, int width);

    /** The branch row of the bottom row, left to right: label A, mute A, level A, pan A,
        label B, mute B, level B, pan B. Starts at x0 and shares `room` pixels; each entry and
        gap takes what it wants of what is left. `open`: the narrower widths of the side-panel
        layout. */
    static std::array<juce::Rectangle<int>, 8> branchRow(int x0, int room, bool open);

    /** Where the status line goes beside the chain bar's heading (`headingWidth` pixels):
        right-aligned, at most 520 wide; empty when less than 81 pixels are left. */
    static juce::Rectangle<int> statusBox(juce::Rectangle<int> chainArea, int headingWidth);

    /** A rotary knob on the canvas bound to a host parameter (replacing any earlier binding). */
    void setupKnob(Knob& knob, const char* parameterId);
    /** A rotary knob on the canvas that the window drives itself; the wheel turns it. */
    void setupLocalKnob(juce::Slider& slider, juce::Label& label);
    /** A toggling button on the canvas bound to a host parameter (replacing any earlier binding). */
    void setupToggle(juce::TextButton& button, const char* parameterId,
                     std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>& attachment);

    // Members in construction order; every attachment follows the control it attaches to.
    TonquaderProcessor& audioProcessor;
    EditWatcher editWatcher;
    // The default look and feel while any window exists (one for all windows of the process):
    // fonts given by name resolve through it only.
    juce::SharedResourcePointer<morvel::FontLookAndFeel> defaultLookAndFeel;
    MorvelLookAndFeel lookAndFeel;
    Content content;
    WindowTooltips tooltipWindow;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::HyperlinkButton makerLink;
    juce::Label versionLabel;
    juce::TextButton browserButton;
    juce::TextButton tunerButton;
    juce::TextButton controlsTab;
    juce::TextButton eqTab;
    bool showModelControls = true;
    MenuButton menuButton;
    UndoButton undoButton { false };
    UndoButton redoButton { true };
    juce::TextButton presetButton;
    juce::TextButton newButton;
    juce::TextButton saveButton;
    std::unique_ptr<TunerPanel> tunerPanel;
    std::unique_ptr<FileBrowser> browser;
    std::unique_ptr<Tone3000Panel> catalogue;
    juce::TextButton filesTab;
    juce::TextButton catalogueTab;
    std::array<Knob, 5> headerKnobs;
    juce::ShapeButton gateMore;
    LevelMeter inMeter;
    LevelMeter outMeter;
    juce::Label inLabel, outLabel;
    BlockBar chainBar;
    SlotView slotView;
    juce::TextButton loadButton, prevFileButton, nextFileButton, unloadButton, blockOnButton;
    std::array<juce::Slider, 3> blockSliders;
    std::array<juce::Label, 3> blockLabels;
    // Ends a level drag's host gesture on the parameter it began on, also if the window goes
    // mid-drag.
    LevelGesture levelGesture;
    juce::TextButton invertButton;
    juce::TextButton normalizeBlockButton;
    juce::Slider delaySlider;
    juce::Slider panSlider;
    juce::Label outputLabel;
    EqPanel eqPanel;
    FxPanel fxPanel;
    PluginPanel pluginPanel;
    int panelSlot = -2;
    juce::String revealedFile;
    int revealedSlot = -2;
    // False until the opening size is set: that first sizing records no scale.
    bool sizeRestored = false;
    juce::TextButton normalizeButton;
    juce::TextButton calibrateButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> normalizeAttachment, calibrateAttachment;
    Knob interfaceKnob;
    std::array<Knob, 4> branchKnobs;
    juce::TextButton muteAButton, muteBButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> muteAAttachment, muteBAttachment;

private:
    /** Slot of the selected block, −1 when no chain entry has the view's selection. */
    int selectedSlot() const;
    /** Loads a preset file, reporting on the status line. */
    void loadPresetFile(const juce::File& file);
    /** Writes the current chain and settings into a preset file the save dialog returned. */
    void savePresetFile(const juce::File& file);
    void refreshCard(const tq::BlockDesc* block);
    /** `retranslate` without resetting the status line: the window opening on a processor
        shows the status the processor already has. */
    void setTexts();
    void setupControls();
    // The steps of setupControls, in its order, which is the order the controls stack in.
    /** The maker's badge link and the version. */
    void setupMakerLink();
    /** Side-panel, tuner, tab, undo, menu and preset buttons. */
    void setupTopButtons();
    void setupUndoButtons();
    /** The global knobs of the header, the gate's arrow, the meters, the chain bar and the
        slot view. */
    void setupHeader();
    /** The card's file buttons and block switch. */
    void setupCardButtons();
    /** The block-output row: polarity, normalisation, delay and pan. */
    void setupBlockOutput();
    /** The block knobs: input, level and model size. */
    void setupBlockKnobs();
    void setupBottomRow();
};
