/*
 * Builds the main window and scales a fixed canvas of controls to whatever size the window has.
 * The constructor sets up controls, texts and listeners and restores the size last; resized()
 * places everything in canvas units and leaves the scaling to one transform. Global controls are
 * bound to parameters by attachments, while the block controls call the processor for the selected
 * slot. The side panels and the tuner exist only while open, and their own close requests come
 * back through the message loop. In the standalone program a later step unmutes the input once and
 * fits the window on the display.
 */
#include "ui/window/TonquaderEditor.h"

#include "app/BlockParameter.h"
#include "app/GlobalParameters.h"
#include "app/StandaloneHost.h"
#include "app/TonquaderProcessor.h"
#include "base/AppSettings.h"
#include "base/I18n.h"
#include "base/platform/Platform.h"
#include "catalogue/Records.h"
#include "engine/NamResource.h"
#include "ui/browser/FolderColours.h"
#include "ui/common/Morvel.h"
#include "ui/window/ValueTexts.h"

#include <algorithm>
#include <cmath>

#ifndef TQ_PROGRAM_VERSION
// Used when the build passes no version.
#define TQ_PROGRAM_VERSION "0.0.0"
#endif

namespace
{
constexpr const char* makerName = "Morvel Werk";

/** Letter spacing of the window's captions; Hindi is drawn unspaced. */
float captionKerning()
{
    return i18n::current() == i18n::Lang::hi ? 0.0f : 0.3f;
}

// Works on its own copy of the font, so the caller's font keeps its spacing.
juce::Font kerned(juce::Font font, float kerning)
{
    font.setExtraKerningFactor(kerning);
    return font;
}

// Sets a knob up as a horizontal bar with its caption right-aligned, and binds it to a parameter.
// The value box gets no size of its own. A parameter id that tq::globals::find() does not know
// keeps the double-click value the attachment gave it.
void setupBar(TonquaderEditor::Knob& knob, juce::Component& parent, TonquaderProcessor& processor,
              const char* parameterId, float labelHeight, int labelStyle)
{
    knob.slider.setSliderStyle(juce::Slider::LinearBar);
    knob.slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 0, 0);
    parent.addAndMakeVisible(knob.slider);
    knob.label.setFont(morvel::font(labelHeight, labelStyle));
    knob.label.setJustificationType(juce::Justification::centredRight);
    parent.addAndMakeVisible(knob.label);
    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(processor.parameters,
                                                                                             parameterId, knob.slider);
    knob.slider.setTextBoxIsEditable(false);
    // After the attachment, which set the default as read back through the normalised range,
    // a few float steps off the exact one.
    if (const auto* global = tq::globals::find(parameterId))
        knob.slider.setDoubleClickReturnValue(true, static_cast<double>(global->initial));
}
} // namespace

// The processor's editor is made beside the window, so the application core below it never
// names the window.
juce::AudioProcessorEditor* TonquaderProcessor::createEditor()
{
    // The caller owns the new editor, as JUCE expects of createEditor().
    return new TonquaderEditor(*this);
}

TonquaderEditor::TonquaderEditor(TonquaderProcessor& processor)
    : juce::AudioProcessorEditor(processor), audioProcessor(processor), editWatcher(processor),
      tooltipWindow(this, 600), menuButton(),
      gateMore("gateMore", juce::Colour(morvel::moreArrow), juce::Colours::white, juce::Colour(morvel::moreArrowDown)),
      inMeter(&processor.chainView.inputPeak()), outMeter(&processor.chainView.outputPeak()), chainBar(processor),
      eqPanel(processor), fxPanel(processor), pluginPanel(processor)
{
    tooltipWindow.setName("tooltip");
    chainBar.setName("Blockkette");

    // Fonts given by name (tooltips, alert boxes, file dialogs) resolve through the default
    // look and feel only, so it must answer from the program's typeface too.
    juce::LookAndFeel::setDefaultLookAndFeel(&defaultLookAndFeel.get());
    lookAndFeel.folderColour = [](const juce::String& path) { return folderColours().colourOf(path); };
    setLookAndFeel(&lookAndFeel);
    // Controls are children of the content rather than of the window, so the single transform set
    // in resized() scales them together.
    addAndMakeVisible(content);
    // The second argument extends the watcher to nested children, so mouse events on the controls
    // reach it too.
    addMouseListener(&editWatcher, true);
    setWantsKeyboardFocus(TonquaderProcessor::shortcutsEnabled());
    juce::Desktop::getInstance().addFocusChangeListener(this);

    setupControls();
    setupBottomRow();

    // The status stays: a state restored before the window opened may have reported on it.
    setTexts();
    content.sendLookAndFeelChange();

    audioProcessor.addChangeListener(this);
    i18n::changes().addChangeListener(this);
    t3k::CaptureInfo::changes().addChangeListener(this);

    // Bodies of the chain bar's requests that need only the side panel and the plug-in panel.
    chainBar.onShowInBrowser = [this](const juce::File& file) {
        // The tab is chosen first, because setBrowserOpen() reads it to decide which of the two
        // panels to build.
        audioProcessor.view.browserTab = false;
        setBrowserOpen(true);
        if (browser != nullptr)
            browser->revealFile(file, true);
    };
    chainBar.onPluginWindow = [this](int slot, bool choose) {
        // Selecting comes first, so the panel and the window both work on the block the request
        // names.
        audioProcessor.selectBlock(slot);
        if (!choose)
        {
            pluginPanel.openWindow(slot);
            return;
        }
        pluginPanel.slot = slot;
        pluginPanel.refresh();
        pluginPanel.choosePlugin(false);
    };
    chainBar.onChooseFromCatalogue = [this](int slot) { pickCapture(slot); };
    menuButton.onClick = [this] { showMenu(); };
    presetButton.onClick = [this] { showPresetMenu(); };
    newButton.onClick = [this] { confirmNewPreset(); };
    saveButton.onClick = [this] { savePresetAs(); };
    gateMore.onClick = [this] { showGatePanel(); };
    loadButton.onClick = [this] { chooseFile(); };

    // The opening size. The view's scale wins over the stored one; the first sizing records
    // nothing, since it is not the user's choice.
    double stored = 1.0;
    if (auto settings = tq::openAppSettings())
        stored = settings->getDoubleValue("windowScale", 1.0);
    // The window has no width yet, so this builds the panel without sizing anything. It has to
    // come before canvasWidth() is used for the limits and the opening size.
    if (audioProcessor.view.browser)
        setBrowserOpen(true);
    const int w = canvasWidth(audioProcessor);
    setResizable(true, true);
    // Limits from 0.75 to 2 times the canvas: 930 to 2480 wide for a canvas of 1240. The fixed
    // heights 615 and 1640 are the same factors of 820.
    setResizeLimits((3 * w) / 4, 615, 2 * w, 1640);
    getConstrainer()->setFixedAspectRatio(double(w) / canvasHeight);
    // JUCE 7.0.5 on Linux reports a display's whole area as its user area.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const juce::Rectangle<int> userArea = display != nullptr ? display->userArea : juce::Rectangle<int>();
    const float s = restoredScale(audioProcessor.view.scale, stored, display != nullptr ? &userArea : nullptr, w);
    setSize(juce::roundToInt(float(w) * s), juce::roundToInt(float(canvasHeight) * s));
    // From here on resized() records the window's scale in the view, and the destructor stores it.
    sizeRestored = true;
    refresh();
    // Eight times a second timerCallback() brings the undo, redo and interface controls in line
    // with state that can change without a callback to this window.
    startTimerHz(8);
}

void TonquaderEditor::setupControls()
{
    setupMakerLink();
    setupTopButtons();
    setupHeader();
    setupCardButtons();
    setupBlockOutput();
    setupBlockKnobs();
    // resized() puts these three panels into nearly the same area, so at most one should be
    // visible at a time; among visible ones the last added lies on top.
    content.addAndMakeVisible(eqPanel);
    content.addAndMakeVisible(fxPanel);
    content.addAndMakeVisible(pluginPanel);
}

void TonquaderEditor::setupMakerLink()
{
    // A clickable area over the badge and the wordmark, which the content paints: no text of
    // its own, and no address for JUCE's opener, which goes through a shell.
    makerLink.setButtonText({});
    makerLink.setTooltip(makerPage);
    // The platform layer hands the address to xdg-open without a shell.
    makerLink.onClick = [] { tq::platform::open(makerPage, tq::platform::OpenTarget::webPage); };
    content.addAndMakeVisible(makerLink);

    versionLabel.setJustificationType(juce::Justification::centredRight);
    versionLabel.setFont(morvel::font(11.5f, 1));
    versionLabel.setColour(juce::Label::textColourId, juce::Colour(morvel::cardText));
    content.addAndMakeVisible(versionLabel);
}

void TonquaderEditor::setupTopButtons()
{
    browserButton.onClick = [this] { setBrowserOpen(!audioProcessor.view.browser); };
    // Whether the tuner is open is told by the panel's existence alone, with no separate flag.
    tunerButton.onClick = [this] { setTunerOpen(tunerPanel == nullptr); };
    for (auto* tab : { &filesTab, &catalogueTab, &controlsTab, &eqTab })
        tab->setColour(juce::TextButton::buttonOnColourId, juce::Colour(morvel::tabOn));
    filesTab.onClick = [this] {
        // A click on the tab already shown does nothing. The null check still lets the click
        // through when the view names this tab but its panel has not been built.
        if (audioProcessor.view.browserTab || browser == nullptr)
        {
            audioProcessor.view.browserTab = false;
            setBrowserOpen(true);
        }
    };
    catalogueTab.onClick = [this] {
        if (!audioProcessor.view.browserTab || catalogue == nullptr)
        {
            audioProcessor.view.browserTab = true;
            setBrowserOpen(true);
        }
    };
    controlsTab.onClick = [this] {
        // Only the choice is stored here; refresh() brings the panels in line with it.
        showModelControls = true;
        refresh();
    };
    eqTab.onClick = [this] {
        showModelControls = false;
        refresh();
    };
    setupUndoButtons();
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &browserButton, &tunerButton, &controlsTab, &eqTab, &filesTab, &catalogueTab, &menuButton, &undoButton,
             &redoButton, &presetButton, &newButton, &saveButton })
        content.addAndMakeVisible(c);
    // The side-panel tabs show only while the side panel is open (setBrowserOpen).
    filesTab.setVisible(false);
    catalogueTab.setVisible(false);
}

void TonquaderEditor::setupUndoButtons()
{
    // Both handlers hold a copy of this and call it after their step, since an undo can fill the
    // redo stack and the other way round. The buttons then change at once instead of at the next
    // timer tick.
    const auto updateUndo = [this] {
        const bool canUndo = !audioProcessor.undoStack.empty();
        const bool canRedo = !audioProcessor.redoStack.empty();
        if (undoButton.isEnabled() != canUndo)
            undoButton.setEnabled(canUndo);
        if (redoButton.isEnabled() != canRedo)
            redoButton.setEnabled(canRedo);
    };
    undoButton.onClick = [this, updateUndo] {
        audioProcessor.undo();
        updateUndo();
    };
    redoButton.onClick = [this, updateUndo] {
        audioProcessor.redo();
        updateUndo();
    };
    undoButton.setEnabled(!audioProcessor.undoStack.empty());
    redoButton.setEnabled(!audioProcessor.redoStack.empty());
}

void TonquaderEditor::setupHeader()
{
    // The order is the order on screen: resized() places header knob i at i times 66, and the
    // gate's arrow relies on the gate being second.
    const char* headerIds[] = { "input", "gate", "pan", "limiter", "output" };
    for (std::size_t i = 0; i < headerKnobs.size(); ++i)
        setupKnob(headerKnobs[i], headerIds[i]);

    juce::Path arrow;
    // A triangle 10 wide and 6 high pointing down, since y grows downwards.
    arrow.addTriangle(0.0f, 0.0f, 10.0f, 0.0f, 5.0f, 6.0f);
    gateMore.setShape(arrow, true, true, false);
    gateMore.setOnColours(juce::Colour(morvel::moreArrow), juce::Colours::white, juce::Colour(morvel::moreArrowDown));
    gateMore.setOutline(juce::Colours::transparentBlack, 0.0f);
    gateMore.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    content.addAndMakeVisible(gateMore);

    content.addAndMakeVisible(inMeter);
    content.addAndMakeVisible(outMeter);
    for (auto* label : { &inLabel, &outLabel })
    {
        label->setJustificationType(juce::Justification::centred);
        label->setFont(morvel::font(9.5f, 1));
        label->setColour(juce::Label::textColourId, juce::Colour(morvel::cardText));
        label->setBorderSize({});
        // Clicks on the caption go to what lies beneath it.
        label->setInterceptsMouseClicks(false, false);
        content.addAndMakeVisible(*label);
    }
    content.addAndMakeVisible(chainBar);
    content.addAndMakeVisible(slotView);
}

void TonquaderEditor::setupCardButtons()
{
    // The card: file buttons, then the block-output row, then the block knobs.
    prevFileButton.onClick = [this] { audioProcessor.stepFile(selectedSlot(), -1); };
    nextFileButton.onClick = [this] { audioProcessor.stepFile(selectedSlot(), +1); };
    // The unload request is a load of the empty File.
    unloadButton.onClick = [this] { audioProcessor.loadIntoBlock(selectedSlot(), juce::File()); };
    blockOnButton.onClick = [this] {
        // The block's current state is looked up in the chain, so the click inverts what is in
        // force now. With no matching block nothing happens. The return leaves the loop straight
        // after the call, so the iteration does not go on over a chain the call may have changed.
        for (const auto& block : audioProcessor.chainView.chain())
            if (block.slot == audioProcessor.view.selected)
            {
                audioProcessor.setBlockOn(block.slot, !block.on);
                return;
            }
    };
    for (auto* b : { &loadButton, &prevFileButton, &nextFileButton, &unloadButton, &blockOnButton })
        content.addAndMakeVisible(b);
}

void TonquaderEditor::setupBlockOutput()
{
    invertButton.setButtonText(juce::String::fromUTF8("Ø"));
    invertButton.setClickingTogglesState(true);
    // Invert, delay and pan share one setter of the processor, so a change of any of them sends
    // all three.
    invertButton.onClick = [this] { pushBlockOutput(); };
    content.addAndMakeVisible(invertButton);

    normalizeBlockButton.setClickingTogglesState(true);
    normalizeBlockButton.onClick = [this] {
        // Block normalising has its own setter and is not part of pushBlockOutput(). The button
        // has already toggled when this runs, so its state is the new value.
        audioProcessor.setBlockNormalize(selectedSlot(), normalizeBlockButton.getToggleState());
        refresh();
    };
    content.addAndMakeVisible(normalizeBlockButton);

    setupDelaySlider(delaySlider);
    delaySlider.onValueChange = [this] { pushBlockOutput(); };
    content.addAndMakeVisible(delaySlider);
    setupPanSlider(panSlider);
    panSlider.onValueChange = [this] { pushBlockOutput(); };
    content.addAndMakeVisible(panSlider);

    outputLabel.setFont(morvel::font(12.0f, 1));
    content.addAndMakeVisible(outputLabel);
}

void TonquaderEditor::setupBlockKnobs()
{
    // These knobs have no attachments: they belong to whichever block is selected, so each change
    // handler looks up the slot when the value changes.
    for (std::size_t i = 0; i < blockSliders.size(); ++i)
        setupLocalKnob(blockSliders[i], blockLabels[i]);
    auto& input = blockSliders[0];
    input.setRange(-24.0, 24.0, 0.1);
    input.setDoubleClickReturnValue(true, 0.0);
    input.textFromValueFunction = [](double v) { return valueText::inputGain(v); };
    input.onValueChange = [this] { audioProcessor.setBlockInput(selectedSlot(), float(blockSliders[0].getValue())); };
    auto& level = blockSliders[1];
    level.setRange(-36.0, 12.0, 0.1);
    level.setDoubleClickReturnValue(true, 0.0);
    level.textFromValueFunction = [](double v) { return valueText::level(v); };
    level.onValueChange = [this] { audioProcessor.setBlockLevel(selectedSlot(), float(blockSliders[1].getValue())); };
    // A drag is one host gesture. levelGesture remembers the parameter it began on, so the end
    // does not depend on the slot selected by then.
    level.onDragStart = [this] { levelGesture.begin(audioProcessor, selectedSlot()); };
    level.onDragEnd = [this] { levelGesture.end(); };
    auto& size = blockSliders[2];
    size.setRange(0.0, 100.0, 1.0);
    size.setDoubleClickReturnValue(true, 100.0);
    size.textFromValueFunction = [](double v) { return valueText::modelSize(v); };
    size.onValueChange = [this] {
        // The knob counts in percent and the processor in 0 to 1: 75 becomes 0.75.
        const float q = juce::jlimit(0.0f, 1.0f, float(blockSliders[2].getValue() / 100.0));
        audioProcessor.setBlockSize(selectedSlot(), q);
    };
    // Assigning a text function does not refresh the text already shown, so each knob is asked to
    // redraw it once its function and range are in place.
    for (auto& slider : blockSliders)
        slider.updateText();
}

void TonquaderEditor::setupBottomRow()
{
    setupToggle(normalizeButton, "normalize", normalizeAttachment);
    // Every state change counts: clicks, and the host's or an undo step's changes of the
    // parameter arriving through the attachment.
    normalizeButton.onStateChange = [this] {
        const bool on = normalizeButton.getToggleState();
        if (normalizeBlockButton.isEnabled() != on)
            normalizeBlockButton.setEnabled(on);
    };
    // The attachment set the toggle before the handler above existed, so the starting state has to
    // be carried over by hand.
    normalizeBlockButton.setEnabled(normalizeButton.getToggleState());
    setupToggle(calibrateButton, "calibrate", calibrateAttachment);

    setupBar(interfaceKnob, content, audioProcessor, "interface", 12.5f, 0);
    interfaceKnob.slider.setEnabled(calibrateButton.getToggleState()); // the timer keeps it so
    // Level and pan alternate, A before B. resized() depends on this order: indexes 0 and 2 get a
    // caption and a slider, 1 and 3 a slider only.
    const char* branchIds[] = { "levelA", "panA", "levelB", "panB" };
    for (std::size_t i = 0; i < branchKnobs.size(); ++i)
        setupBar(branchKnobs[i], content, audioProcessor, branchIds[i], 12.0f, 1);

    // Mute A and B latch on click; their attachments below are made after this setup and then keep
    // button and parameter equal.
    for (auto* mute : { &muteAButton, &muteBButton })
    {
        mute->setButtonText("M");
        mute->setClickingTogglesState(true);
        mute->setColour(juce::TextButton::buttonOnColourId, juce::Colour(morvel::sunOrange));
        mute->setColour(juce::TextButton::textColourOnId, juce::Colours::white);
        content.addAndMakeVisible(*mute);
    }
    muteAAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(audioProcessor.parameters,
                                                                                             "muteA", muteAButton);
    muteBAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(audioProcessor.parameters,
                                                                                             "muteB", muteBButton);
}

// Stores the window scale, then detaches the window from everything that could still call it, and
// only then deletes the panels. The look and feel is released last, since panels and menus may
// draw with it until they are gone.
TonquaderEditor::~TonquaderEditor()
{
    const float scale = audioProcessor.view.scale;
    // A scale of zero or below means that none was recorded, so the stored one stays.
    if (scale > 0.0f)
        if (auto settings = tq::openAppSettings())
            if (std::abs(settings->getDoubleValue("windowScale", 1.0) - double(scale)) > 0.001)
            {
                settings->setValue("windowScale", double(scale));
                settings->saveIfNeeded();
            }
    // An open menu draws with this window's look and feel; it must not outlive it.
    juce::PopupMenu::dismissAllActiveMenus();
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    removeMouseListener(&editWatcher);
    audioProcessor.removeChangeListener(this);
    i18n::changes().removeChangeListener(this);
    t3k::CaptureInfo::changes().removeChangeListener(this);
    // The tuner first: its destructor tells the engine the tuner is closed.
    tunerPanel.reset();
    browser.reset();
    catalogue.reset();
    // JUCE needs a component to let go of its look and feel before that object is destroyed, and
    // lookAndFeel is a member of this window.
    setLookAndFeel(nullptr);
    // A count of 1 means this window is the last holder of the shared object. The default is reset
    // only then, and only if it still is this object, so other open windows and a default set by
    // someone else are left alone.
    if (defaultLookAndFeel.getReferenceCount() == 1
        && &juce::LookAndFeel::getDefaultLookAndFeel() == &defaultLookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void TonquaderEditor::EditWatcher::mark()
{
    // A running millisecond counter, good for measuring how long ago the last edit was, not a time
    // of day.
    owner.lastEditMs = juce::Time::getMillisecondCounter();
}

// Checks the view's selection against the chain, so a slot whose block is no longer there counts
// as no selection and gives -1.
int TonquaderEditor::selectedSlot() const
{
    for (const auto& block : audioProcessor.chainView.chain())
        if (block.slot == audioProcessor.view.selected)
            return block.slot;
    return -1;
}

// Reads the three controls as they stand, so they must show the selected block's values before one
// of them is changed; otherwise the other two would overwrite the block's settings.
void TonquaderEditor::pushBlockOutput()
{
    writeBlockOutput(audioProcessor, invertButton.getToggleState(), delaySlider.getValue(), panSlider.getValue());
}

// Converts from the controls' units and clamps: delay to 0 to 20 ms, pan from percent to -1 to 1.
// A pan of 50 becomes 0.5, and 150 ends at 1.
void TonquaderEditor::writeBlockOutput(TonquaderProcessor& processor, bool invert, double delayMs, double pan)
{
    const float delay = float(juce::jlimit(0.0, 20.0, delayMs));
    const float panValue = float(juce::jlimit(-1.0, 1.0, pan / 100.0));
    processor.setBlockOutput(processor.view.selected, invert, delay, panValue);
}

// Canvas width in unscaled units. It goes with sideWidth(): taking the side panel off leaves 1240
// when closed and 1000 with either tab (1330 - 330 and 1600 - 600). A change to one function needs
// the matching change in the other.
int TonquaderEditor::canvasWidth(const TonquaderProcessor& processor)
{
    if (!processor.view.browser)
        return 1240;
    return processor.view.browserTab ? 1600 : 1330;
}

int TonquaderEditor::sideWidth(const TonquaderProcessor& processor)
{
    if (!processor.view.browser)
        return 0;
    return processor.view.browserTab ? 600 : 330;
}

float TonquaderEditor::restoredScale(float viewScale, double storedScale, const juce::Rectangle<int>* userArea,
                                     int width)
{
    // The view's scale wins when it is positive; zero means none was set, and the stored one is
    // used.
    float s = viewScale > 0.0f ? viewScale : float(storedScale);
    // Has to come before the clamp, because NaN fails every comparison and would pass through
    // jlimit() unchanged.
    if (!std::isfinite(s))
        s = 1.0f;
    s = juce::jlimit(0.75f, 2.0f, s);
    // The display can pull an enlarged window back, but not below 1. For a canvas of 1240 by 820,
    // a scale of 1.5 on a 1920 by 1080 display meets min(1040 / 820, 1920 / 1240) = 1.27 and opens
    // at that. The 40 pixels are kept free in height.
    if (s > 1.0f && userArea != nullptr)
    {
        const float fit = std::min(float(userArea->getHeight() - 40) / float(canvasHeight),
                                   float(userArea->getWidth()) / float(width));
        s = std::min(s, std::max(1.0f, fit));
    }
    return s;
}

// Lays out caption, mute, level and pan for branch A and again for B, from left to right. Widths
// and gaps are taken from the room that remains, so when it runs short the cells at the right
// shrink first, down to zero, and nothing passes the end. Closed, the row needs 492 + 34 = 526 of
// 620 pixels; open, 436 + 32 = 468 of 470.
std::array<juce::Rectangle<int>, 8> TonquaderEditor::branchRow(int x0, int room, bool open)
{
    const int label = open ? 52 : 60, mute = 22, level = open ? 80 : 92, pan = open ? 64 : 72;
    const int wanted[8] = { label, mute, level, pan, label, mute, level, pan };
    std::array<juce::Rectangle<int>, 8> row;
    int x = x0;
    int left = std::max(0, room);
    for (std::size_t i = 0; i < row.size(); ++i)
    {
        if (i > 0)
        {
            // The wider gap before cell 4 separates branch A from branch B.
            const int gap = std::min(left, i == 4 ? (open ? 8 : 10) : 4);
            x += gap;
            left -= gap;
        }
        const int w = std::min(left, wanted[i]);
        row[i] = { x, 763, w, 30 };
        x += w;
        left -= w;
    }
    return row;
}

// Places everything in canvas units, measured from the left by the side panel's width d and from
// the right by the canvas width a. It also serves as the plain layout step after a panel is opened
// or closed, so it has to work with any of the optional panels absent.
void TonquaderEditor::resized()
{
    const int a = canvasWidth(audioProcessor);
    const int d = sideWidth(audioProcessor);
    // Recorded only after the opening size is set, and not while fitOnDisplay() forces a size;
    // both cases have sizeRestored false.
    if (sizeRestored && getWidth() > 0)
        audioProcessor.view.scale = float(getWidth()) / float(a);
    content.setBounds(0, 0, a, canvasHeight);
    if (getWidth() > 0) // before the first sizing there is nothing to scale to
        content.setTransform(juce::AffineTransform::scale(float(getWidth()) / float(a)));

    // The content paints its three boxes from these areas, and the controls below are placed to
    // lie inside them.
    content.chainArea = { d + 16, 110, a - d - 32, 156 };
    content.cardArea = { d + 16, 274, a - d - 32, 468 };
    content.footerArea = { d + 16, 750, a - d - 32, 56 };

    makerLink.setBounds(18, 8, 330, 92);
    versionLabel.setBounds(a - 876, 36, 176, 18);
    menuButton.setBounds(a - 690, 30, 38, 30);
    tunerButton.setBounds(a - 644, 30, 116, 30);
    browserButton.setBounds(a - 520, 30, 112, 30);
    undoButton.setBounds(a - 764, 68, 32, 26);
    // The subtitle ends 8 units before the undo button and is at most 520 wide: 348 on the closed
    // canvas, 438 with the files tab, and 520 instead of 708 with the catalogue.
    content.subtitleArea = { 120, 76, std::clamp(undoButton.getX() - 8 - 120, 0, 520), 18 };
    redoButton.setBounds(a - 728, 68, 32, 26);
    presetButton.setBounds(a - 690, 68, 140, 26);
    newButton.setBounds(a - 544, 68, 50, 26);
    saveButton.setBounds(a - 488, 68, 80, 26);
    for (int i = 0; i < 5; ++i)
    {
        headerKnobs[std::size_t(i)].label.setBounds(a - 392 + 66 * i, 6, 66, 16);
        headerKnobs[std::size_t(i)].slider.setBounds(a - 388 + 66 * i, 22, 58, 80);
    }
    // Sits at the right end of the gate's caption, which spans a - 326 to a - 260. Moving the
    // header knobs means moving this too.
    gateMore.setBounds(a - 276, 9, 12, 10);
    inMeter.setBounds(a - 50, 16, 12, 72);
    outMeter.setBounds(a - 28, 16, 12, 72);
    // Each caption centred under its meter, side by side without overlapping.
    inLabel.setBounds(a - 55, 89, 22, 12);
    outLabel.setBounds(a - 33, 89, 22, 12);

    if (d > 0)
    {
        // Two equal tabs with 6 units between them, flush with the panel below. For d = 330, half
        // is 153: the tabs cover 16 to 166 and 172 to 322, and the panel 16 to 322.
        const int half = (d - 24) / 2;
        filesTab.setBounds(16, 110, half - 3, 28);
        catalogueTab.setBounds(half + 19, 110, d - half - 27, 28);
        if (browser != nullptr)
            browser->setBounds(16, 144, d - 24, 662);
        if (catalogue != nullptr)
            catalogue->setBounds(16, 144, d - 24, 662);
    }

    chainBar.setBounds(content.chainArea);
    // The card's left column runs from d + 30 to d + 336 and the panels start at d + 356;
    // Content::paint() draws the dividing line between them at d + 342.
    slotView.setBounds(d + 30, 304, 306, 156);
    for (int i = 0; i < 3; ++i)
    {
        blockLabels[std::size_t(i)].setBounds(d + 30 + 74 * i, 470, 74, 16);
        blockSliders[std::size_t(i)].setBounds(d + 29 + 74 * i, 488, 76, 104);
    }
    blockOnButton.setBounds(d + 258, 514, 78, 36);
    normalizeBlockButton.setBounds(d + 258, 558, 78, 26);
    loadButton.setBounds(d + 30, 610, 110, 32);
    prevFileButton.setBounds(d + 146, 610, 40, 32);
    nextFileButton.setBounds(d + 190, 610, 40, 32);
    unloadButton.setBounds(d + 236, 610, 100, 32);
    outputLabel.setBounds(d + 30, 656, 64, 26);
    invertButton.setBounds(d + 94, 656, 34, 26);
    delaySlider.setBounds(d + 134, 656, 98, 26);
    panSlider.setBounds(d + 238, 656, 98, 26);
    controlsTab.setBounds(a - 194, 280, 90, 22);
    eqTab.setBounds(a - 100, 280, 70, 22);
    eqPanel.setBounds(d + 356, 304, a - d - 386, 426);
    const auto eq = eqPanel.getBounds();
    // Starts 8 units lower than the equaliser but ends at the same bottom edge.
    fxPanel.setBounds(eq.getX(), eq.getY() + 8, eq.getWidth(), std::max(0, eq.getHeight() - 8));
    pluginPanel.setBounds(fxPanel.getBounds());

    // With the side panel open the main area is 240 units narrower, so the footer controls take
    // narrower places.
    const bool open = d > 0;
    normalizeButton.setBounds(open ? juce::Rectangle<int>(d + 30, 763, 140, 30)
                                   : juce::Rectangle<int>(30, 763, 170, 30));
    calibrateButton.setBounds(open ? juce::Rectangle<int>(d + 176, 763, 140, 30)
                                   : juce::Rectangle<int>(208, 763, 170, 30));
    interfaceKnob.label.setBounds(open ? juce::Rectangle<int>(d + 320, 763, 70, 30)
                                       : juce::Rectangle<int>(382, 763, 76, 30));
    interfaceKnob.slider.setBounds(open ? juce::Rectangle<int>(d + 394, 763, 96, 30)
                                        : juce::Rectangle<int>(464, 763, 110, 30));
    const int x0 = open ? d + 500 : 590;
    // The row may extend to 30 units before the canvas edge. Its eight cells are handed out in the
    // order branchRow() defines; the pans take one cell each and have no caption cell.
    const auto row = branchRow(x0, a - 30 - x0, open);
    branchKnobs[0].label.setBounds(row[0]);
    muteAButton.setBounds(row[1]);
    branchKnobs[0].slider.setBounds(row[2]);
    branchKnobs[1].slider.setBounds(row[3]);
    branchKnobs[2].label.setBounds(row[4]);
    muteBButton.setBounds(row[5]);
    branchKnobs[2].slider.setBounds(row[6]);
    branchKnobs[3].slider.setBounds(row[7]);

    if (tunerPanel != nullptr)
    {
        // The tuner covers the whole card. It is raised on every layout, since panels added later
        // would lie above it; false keeps it from taking the keyboard focus.
        tunerPanel->setBounds(content.cardArea);
        tunerPanel->toFront(false);
    }
}

// Empty because the content paints the whole canvas, which the transform stretches over the
// window.
void TonquaderEditor::paint(juce::Graphics&) {}

// Finds the room for the status text to the right of the heading, or an empty rectangle when less
// than 81 units remain. A chain area 1208 wide at x 16 with a heading of 600 leaves 580; capped at
// 540, this gives a box from 690 to 1210, 14 units inside the right edge.
juce::Rectangle<int> TonquaderEditor::statusBox(juce::Rectangle<int> chainArea, int headingWidth)
{
    const int avail = chainArea.getWidth() - headingWidth - 28;
    if (avail < 81)
        return {};
    const int sw = std::min(avail, 540);
    return { chainArea.getRight() - sw + 6, chainArea.getY() + 5, sw - 20, 18 };
}

// Paints from back to front: background, top strip, branding, boxes, captions, status and drop
// highlight. Child components draw after this, so even the highlight lies beneath the chain bar
// and shows around its edge.
void TonquaderEditor::Content::paint(juce::Graphics& g)
{
    const float w = float(getWidth());
    const float h = float(getHeight());
    const float kerning = captionKerning();

    // A radial gradient from the middle of the top edge that reaches its last colour at 0.8 of the
    // height.
    juce::ColourGradient background(juce::Colour(morvel::buttonTop), w / 2.0f, 0.0f, juce::Colour(morvel::deepNavy),
                                    w / 2.0f, 0.8f * h, true);
    background.addColour(0.55, juce::Colour(morvel::buttonBottom));
    g.setGradientFill(background);
    g.fillAll();

    juce::ColourGradient strip(juce::Colour(morvel::sunYellow), 0.0f, 0.0f, juce::Colour(morvel::softBlue), w, 0.0f,
                               false);
    strip.addColour(0.5, juce::Colour(morvel::sunOrange));
    g.setGradientFill(strip);
    g.fillRect(0.0f, 0.0f, w, 3.0f);

    if (badge != nullptr)
        badge->drawWithin(g, { 18.0f, 10.0f, 86.0f, 86.0f }, juce::RectanglePlacement::centred, 1.0f);

    const juce::Rectangle<int> wordmarkArea(120, 10, 260, 48);
    // Skips the layout of the wordmark when a partial repaint does not touch it.
    if (g.getClipBounds().intersects(wordmarkArea))
    {
        const auto name = juce::String(makerName);
        const auto font = kerned(morvel::font(38.0f, 1), -0.01f);
        juce::AttributedString wordmark;
        wordmark.setJustification(juce::Justification::centredLeft);
        wordmark.setWordWrap(juce::AttributedString::none);
        // The name splits at its first space: the part up to and including the space is white, the
        // rest blue. Keeping the space in the first part preserves the gap between the words.
        wordmark.append(name.upToFirstOccurrenceOf(" ", true, false), font, juce::Colours::white);
        wordmark.append(name.fromFirstOccurrenceOf(" ", false, false), font, juce::Colour(morvel::softBlue));
        wordmark.draw(g, wordmarkArea.toFloat());
    }

    const auto title = i18n::tr("NAM TONQUADER");
    const auto titleFont = kerned(morvel::font(13.5f, 1), kerning);
    const float tw = titleFont.getStringWidthFloat(title);
    // The title is centred in a band at least 208 wide that starts at 120, with a rule on each
    // side. A text 100 wide starts at 174; the rules then run from 120 to 166 and 282 to 328, each
    // 8 units off the text. Long translations widen the band and leave at least 6 units of rule.
    const float pw = std::max(tw + 64.0f, 208.0f);
    const int x0 = juce::roundToInt(120.0f + (pw - tw) / 2.0f);
    g.setFont(titleFont);
    g.setColour(juce::Colour(morvel::arrowBlue));
    // 71 is the baseline of the text, not its top.
    g.drawSingleLineText(title, x0, 71);
    g.setColour(juce::Colour(morvel::titleRule));
    g.fillRect(120.0f, 66.0f, std::max(float(x0) - 128.0f, 6.0f), 1.0f);
    g.fillRect(float(x0) + tw + 8.0f, 66.0f, std::max(120.0f + pw - float(x0) - tw - 8.0f, 6.0f), 1.0f);

    g.setColour(juce::Colour(morvel::cardText));
    g.setFont(morvel::font(12.0f, 2));
    g.drawText(i18n::tr("Neural-Amp-Modeler-Captures (A1 und A2), Boxen-IRs und EQs als freie Signalkette"),
               subtitleArea, juce::Justification::centredLeft, true);

    for (const auto& area : { chainArea, cardArea, footerArea })
    {
        // The areas are filled in by resized(), so one that is still empty draws nothing.
        if (area.getWidth() < 1 || area.getHeight() < 1)
            continue;
        g.setColour(juce::Colour(morvel::panelBody));
        g.fillRoundedRectangle(area.toFloat(), 12.0f);
        g.setColour(juce::Colour(morvel::trackBlue));
        // Half a unit inwards, so the one-unit outline lies within the box rather than across its
        // edge.
        g.drawRoundedRectangle(float(area.getX()) + 0.5f, float(area.getY()) + 0.5f,
                               std::max(0.0f, float(area.getWidth()) - 1.0f),
                               std::max(0.0f, float(area.getHeight()) - 1.0f), 12.0f, 1.0f);
    }

    const auto captionFont = morvel::headingFont(11.5f, 0.3f);
    g.setColour(juce::Colour(morvel::arrowBlue));
    g.setFont(captionFont);
    g.drawText(cardCaption, juce::Rectangle<int>(cardArea.getX() + 14, cardArea.getY() + 8, 600, 16),
               juce::Justification::centredLeft, true);
    g.drawText(panelCaption, juce::Rectangle<int>(cardArea.getX() + 340, cardArea.getY() + 8, 300, 16),
               juce::Justification::centredLeft, true);

    g.setColour(juce::Colour(morvel::trackBlue));
    g.fillRect(cardArea.getX() + 326, cardArea.getY() + 14, 1, cardArea.getHeight() - 28);

    // The chain bar draws its heading at its top left; the status line takes the room beside it.
    const int headingWidth = int(std::ceil(captionFont.getStringWidthFloat(
        i18n::tr("SIGNALKETTE – KLICKEN WÄHLT, ZIEHEN VERSCHIEBT, RECHTSKLICK FÜR MEHR"))));
    if (const auto box = statusBox(chainArea, headingWidth); !box.isEmpty())
    {
        g.setColour(juce::Colour(statusIsError ? morvel::errorText : morvel::cardText));
        g.setFont(morvel::font(12.0f, statusIsError ? 1 : 2));
        g.drawFittedText(statusText, box, juce::Justification::centredRight, 1, 0.8f);
    }

    if (dropHighlight)
    {
        const auto r = chainArea.expanded(4).toFloat();
        const auto grown = r.withSize(std::max(0.0f, r.getWidth()), std::max(0.0f, r.getHeight()));
        g.setColour(juce::Colour(morvel::dropHighlight));
        g.fillRoundedRectangle(grown, 14.0f);
        g.setColour(juce::Colour(morvel::softBlue));
        g.drawRoundedRectangle(grown, 14.0f, 2.0f);
    }
}

// Each control is touched only when its state differs, so an idle window costs a few comparisons
// per tick.
void TonquaderEditor::timerCallback()
{
    const bool canUndo = !audioProcessor.undoStack.empty();
    const bool canRedo = !audioProcessor.redoStack.empty();
    const bool calibrating = calibrateButton.getToggleState();
    if (undoButton.isEnabled() != canUndo)
        undoButton.setEnabled(canUndo);
    if (redoButton.isEnabled() != canRedo)
        redoButton.setEnabled(canRedo);
    if (interfaceKnob.slider.isEnabled() != calibrating)
        interfaceKnob.slider.setEnabled(calibrating);
}

namespace
{
/** The close request a side panel or the tuner gets: it runs on a later turn of the message
    loop, so the panel is never deleted inside its own click, and not at all once the window
    is gone. */
std::function<void()> closeRequest(TonquaderEditor& window, bool tuner)
{
    return [safe = juce::Component::SafePointer<TonquaderEditor>(&window), tuner] {
        // The inner function holds copies of both values, because the outer one belongs to the
        // panel and is destroyed with it when the close runs.
        juce::MessageManager::callAsync([safe, tuner] {
            if (safe == nullptr)
                return;
            if (tuner)
                safe->setTunerOpen(false);
            else
                safe->setBrowserOpen(false);
        });
    };
}
} // namespace

// Brings the side panel in line with the wanted state and the view's tab, then resizes the window
// so that the scale stays and the width changes. Afterwards at most one of browser and catalogue
// exists. At scale 1, opening the catalogue from a closed panel takes the window from 1240 to
// 1600.
void TonquaderEditor::setBrowserOpen(bool open)
{
    auto& view = audioProcessor.view;
    // The scale of the canvas as last laid out: the tab buttons change the view's tab before
    // they call this, so the view no longer tells the old canvas width.
    const int oldWidth = content.getWidth() > 0 ? content.getWidth() : canvasWidth(audioProcessor);
    const float s = getWidth() > 0 ? float(getWidth()) / float(oldWidth) : 1.0f;
    // Set before anything below runs, since canvasWidth() and sideWidth() read it.
    view.browser = open;
    if (open && !view.browserTab)
    {
        if (browser == nullptr)
        {
            browser = std::make_unique<FileBrowser>(audioProcessor);
            browser->onCollapse = closeRequest(*this, false);
            content.addAndMakeVisible(*browser);
            // Only a newly built browser jumps to the selected block's file; one that is already
            // open keeps its place.
            for (const auto& b : audioProcessor.chainView.chain())
                if (b.slot == view.selected && b.file.isNotEmpty())
                    if (const juce::File file(b.file); file.existsAsFile())
                        browser->revealFile(file, TonquaderProcessor::browserFollowsBlock());
        }
        if (catalogue != nullptr)
        {
            content.removeChildComponent(catalogue.get());
            catalogue.reset();
        }
    }
    else if (open)
    {
        if (browser != nullptr)
        {
            content.removeChildComponent(browser.get());
            browser.reset(); // gone before the catalogue is built
        }
        if (catalogue == nullptr)
        {
            catalogue = std::make_unique<Tone3000Panel>(audioProcessor);
            catalogue->onCollapse = closeRequest(*this, false);
            content.addAndMakeVisible(*catalogue);
        }
    }
    else
    {
        for (auto* panel : std::initializer_list<juce::Component*> { browser.get(), catalogue.get() })
            if (panel != nullptr)
                content.removeChildComponent(panel);
        browser.reset();
        catalogue.reset();
    }
    browserButton.setToggleState(open, juce::dontSendNotification);
    filesTab.setVisible(open);
    catalogueTab.setVisible(open);
    // The tabs show which panel really exists, and no click handler is triggered by that.
    filesTab.setToggleState(browser != nullptr, juce::dontSendNotification);
    catalogueTab.setToggleState(catalogue != nullptr, juce::dontSendNotification);

    const int w = canvasWidth(audioProcessor);
    // The constrainer gets the new canvas's limits and shape before setSize() asks for the new
    // size: 997 to 2660 for a width of 1330. The scale s was taken at the top, before these calls
    // can change the window.
    setResizeLimits((3 * w) / 4, 615, 2 * w, 1640);
    getConstrainer()->setFixedAspectRatio(double(w) / canvasHeight);
    if (getWidth() > 0)
        setSize(juce::roundToInt(float(w) * s), juce::roundToInt(float(canvasHeight) * s));
    // Needed on its own, because setSize() lays nothing out when the size is unchanged and is
    // skipped while the window has no width.
    resized();
    refresh();

    // Runs on a later turn of the message loop, outside the resize in progress, and through a safe
    // pointer, since the window may be closed by then.
    if (audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_Standalone
        || tq::standalone::inputMute() != nullptr)
        juce::MessageManager::callAsync([safe = juce::Component::SafePointer<TonquaderEditor>(this)] {
            if (safe != nullptr)
                safe->standaloneFixUp();
        });
}

// Switches the host's input on the first time the program gets here and returns true only when it
// did. Without settings it does nothing, because the step could not be remembered and would
// override the user's mute at every start.
bool TonquaderEditor::unmuteInputOnce(juce::Value* mute, const std::function<void()>& saveDeviceState)
{
    if (mute == nullptr)
        return false;
    auto settings = tq::openAppSettings();
    if (settings == nullptr || settings->getBoolValue("standaloneInputOpened", false))
        return false;
    mute->setValue(false);
    settings->setValue("standaloneInputOpened", true);
    settings->saveIfNeeded();
    // The host writes its mute only when it quits; a crash before that would start the next
    // run muted with this step already spent.
    if (saveDeviceState)
        saveDeviceState();
    return true;
}

namespace
{
/** The display `bounds` overlaps most; on equal areas the later one. Null without displays. */
const juce::Displays::Display* displayOverlappedMost(juce::Rectangle<int> bounds)
{
    const juce::Displays::Display* best = nullptr;
    // Starting at -1 lets a display with no overlap count, so a window lying off every screen
    // still gets one: the last in the list.
    int bestArea = -1;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        const auto overlap = display.totalArea.getIntersection(bounds);
        const int area = overlap.getWidth() * overlap.getHeight();
        if (area >= bestArea)
        {
            bestArea = area;
            best = &display;
        }
    }
    return best;
}
} // namespace

void TonquaderEditor::keepOnDisplay(juce::Component& window)
{
    if (!window.isOnDesktop())
        return;
    const auto bounds = window.getScreenBounds();
    const auto* best = displayOverlappedMost(bounds);
    if (best == nullptr)
        return;
    // JUCE 7.0.5 on Linux reports a display's whole area as its user area.
    const auto u = best->userArea;
    // The outer max wins, so a window larger than the display keeps its left and top edges visible
    // and overhangs on the right and bottom. On a display from 0 to 1920, a window 1330 wide at
    // 800 moves to 590.
    const int x = std::max(u.getX(), std::min(bounds.getX(), u.getRight() - bounds.getWidth()));
    const int y = std::max(u.getY(), std::min(bounds.getY(), u.getBottom() - bounds.getHeight()));
    if (x != bounds.getX() || y != bounds.getY())
        window.setTopLeftPosition(x, y);
}

// Reduces a scale until the canvas and the frame around it fit the display, but not below 0.75,
// the smallest size the resize limits allow. It never enlarges. For a canvas of 1330 by 820 on
// 1366 by 768 without a frame, 1.0 becomes 768 / 820 = 0.94.
float TonquaderEditor::fittedScale(float scale, int width, juce::Rectangle<int> userArea, juce::Point<int> frame)
{
    const float fit = std::min(float(userArea.getWidth() - frame.x) / float(width),
                               float(userArea.getHeight() - frame.y) / float(canvasHeight));
    return std::max(0.75f, std::min(scale, fit));
}

void TonquaderEditor::fitOnDisplay()
{
    auto* window = getTopLevelComponent();
    // Without a separate top-level window around the editor there is no frame to measure and no
    // window to move.
    if (window == this || !window->isOnDesktop() || getWidth() <= 0)
        return;
    if (const auto* display = displayOverlappedMost(window->getScreenBounds()))
    {
        const int w = canvasWidth(audioProcessor);
        const float scale = float(getWidth()) / float(w);
        // Whatever the window adds around the editor, such as a title bar or the mute notice,
        // takes room from the display too.
        const juce::Point<int> frame(window->getWidth() - getWidth(), window->getHeight() - getHeight());
        const float fitted = fittedScale(scale, w, display->userArea, frame);
        if (fitted < scale)
        {
            // The screen forces this size; the user's scale stays for a larger screen.
            const juce::ScopedValueSetter<bool> unrecorded(sizeRestored, false);
            setSize(juce::roundToInt(float(w) * fitted), juce::roundToInt(float(canvasHeight) * fitted));
        }
    }
    // Comes after the shrinking, so the position is worked out from the final size.
    keepOnDisplay(*window);
}

void TonquaderEditor::standaloneFixUp()
{
    unmuteInputOnce(tq::standalone::inputMute(), [] { tq::standalone::saveDeviceState(); });
    // An editor without a parent has no surrounding window to fit yet.
    if (getParentComponent() == nullptr)
        return;
    fitOnDisplay();
}

// Creates or deletes the tuner panel; a call for the state already in force leaves the panel alone
// but still repeats the layout and focus steps. Creating and deleting also opens and closes the
// engine's tuner feed, through the panel's constructor and destructor.
void TonquaderEditor::setTunerOpen(bool open)
{
    if (open && tunerPanel == nullptr)
    {
        tunerPanel = std::make_unique<TunerPanel>(audioProcessor);
        tunerPanel->onClose = closeRequest(*this, true);
        content.addAndMakeVisible(*tunerPanel);
    }
    else if (!open && tunerPanel != nullptr)
    {
        content.removeChildComponent(tunerPanel.get());
        tunerPanel.reset();
    }
    tunerButton.setToggleState(open, juce::dontSendNotification);
    resized();
    // Gives the keyboard back to the window after the panel came or went. JUCE wants a component
    // to be showing before it grabs the focus, hence the checks.
    if (getWantsKeyboardFocus() && isEnabled() && isShowing())
        grabKeyboardFocus();
}

namespace
{
void setupRotary(juce::Slider& slider, juce::Label& label, juce::Component& parent)
{
    slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 18);
    // Angles run clockwise from the top: 225 to 495 degrees, a sweep of 270 with the gap at the
    // bottom. The last argument stops the knob at its ends instead of letting it wrap round.
    slider.setRotaryParameters(1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    parent.addAndMakeVisible(slider);
    label.setJustificationType(juce::Justification::centred);
    label.setFont(morvel::font(12.0f, 1));
    parent.addAndMakeVisible(label);
}
} // namespace

// Makes a rotary knob whose value lives in a parameter; the attachment supplies the range and the
// default.
void TonquaderEditor::setupKnob(Knob& knob, const char* parameterId)
{
    setupRotary(knob.slider, knob.label, content);
    knob.attachment.reset(); // the old binding lets go before the new one takes the slider
    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(audioProcessor.parameters,
                                                                                             parameterId, knob.slider);
}

// The counterpart of setupKnob() without a parameter: range, default and change handler have to be
// set by the caller, as setupBlockKnobs() does.
void TonquaderEditor::setupLocalKnob(juce::Slider& slider, juce::Label& label)
{
    setupRotary(slider, label, content);
    slider.setScrollWheelEnabled(true);
}

void TonquaderEditor::setupToggle(juce::TextButton& button, const char* parameterId,
                                  std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>& attachment)
{
    // The button must latch by itself, because the attachment passes the toggle state on to the
    // parameter.
    button.setClickingTogglesState(true);
    content.addAndMakeVisible(button);
    // As in setupKnob(), an old binding is dropped before a new one takes the button, so two never
    // act on it together.
    attachment.reset();
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(audioProcessor.parameters,
                                                                                        parameterId, button);
}
