/*
 * Checks the plugin window's layout, painting, control values and lifetime by driving a
 * TonquaderEditor on a TonquaderProcessor. Tests that need a window build the processor first and
 * the editor on it, so the editor is destroyed before the processor it points into. The state in
 * processor.view, set before the editor is built, decides which side panel it opens with. Layout
 * is checked in design coordinates, 820 high and 1240, 1330 or 1600 wide, which the content
 * component's transform scales to the window. Clicks made with triggerClick arrive as messages, so
 * the message loop must run before their effects are checked, while synchronous slider changes and
 * callbacks called by hand act at once.
 */
#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "base/AppSettings.h"
#include "tests/ui/window/WindowTestSupport.h"
#include "ui/common/Morvel.h"
#include "ui/window/TonquaderEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using R = juce::Rectangle<int>;

// Takes the value in the parameter's own unit and normalises it, since setValueNotifyingHost
// expects 0 to 1. The ASSERT returns from this helper alone: with an unknown id the failure is
// recorded, but the calling test carries on.
void setParameter(TonquaderProcessor& processor, const char* id, float plainValue)
{
    auto* p = processor.parameters.getParameter(id);
    ASSERT_NE(p, nullptr) << id;
    p->setValueNotifyingHost(p->convertTo0to1(plainValue));
}

// Picks the view state whose design width is the given one: 1240 has no side panel, 1330 the file
// browser, 1600 the catalogue. Call it before building the editor, which takes the state over when
// it is constructed.
void openView(TonquaderProcessor& processor, int width)
{
    processor.view.browser = width != 1240;
    processor.view.browserTab = width == 1600;
}

/** The window painted into an image of its own size. */
juce::Image snapshot(TonquaderEditor& editor)
{
    // Cleared to transparent, so a pixel the window doesn't paint reads as transparent and not as
    // leftover memory.
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g(image);
    editor.paintEntireComponent(g, true);
    return image;
}

using tq::test::near;

// Follows one parameter and sorts its new values by whether a change gesture was open when they
// came. A drag reported properly to the host leaves all its values in inside and none in outside.
struct ParameterLog : juce::AudioProcessorListener
{
    // The host's parameter index, not the position in blockParams. Real indices start at 0, so -1
    // matches nothing until a test sets it.
    int index = -1;
    int begun = 0, ended = 0, open = 0;
    std::vector<float> inside, outside;
    // Keeps index, so one log serves several drags. Call it between gestures: if one were still
    // open, its end would take open to -1.
    void reset()
    {
        begun = ended = open = 0;
        inside.clear();
        outside.clear();
    }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int i, float v) override
    {
        if (i == index)
            (open > 0 ? inside : outside).push_back(v);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int i) override
    {
        if (i == index)
        {
            ++begun;
            ++open;
        }
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int i) override
    {
        if (i == index)
        {
            ++ended;
            --open;
        }
    }
};
} // namespace

// Child bounds are compared in the content's own coordinates, so the same table has to hold at
// both scales. A layout that multiplied positions by the scale itself would pass at 1.0 and fail
// at 1.5.
TEST(MainWindow, EveryChildSitsOnTheCanvasAtEveryWidthAndScale)
{
    for (const int width : { 1240, 1330, 1600 })
        for (const float scale : { 1.0f, 1.5f })
        {
            SCOPED_TRACE(juce::String(width) + " x " + juce::String(scale));
            TonquaderProcessor processor;
            openView(processor, width);
            TonquaderEditor editor(processor);
            // Width 1330 at scale 1.5 gives a window of 1995 x 1230.
            const int windowWidth = juce::roundToInt(float(width) * scale);
            const int windowHeight = juce::roundToInt(820.0f * scale);
            editor.setSize(windowWidth, windowHeight);
            // The scale follows from the window size, so a size that didn't take would make each
            // later comparison meaningless; hence ASSERT and not EXPECT.
            ASSERT_EQ(editor.getWidth(), windowWidth);
            ASSERT_EQ(editor.getHeight(), windowHeight);

            const int a = width;
            // Design pixels the side panel takes on the left. 1330 - 330 and 1600 - 600 both leave
            // 1000 for the rest, against 1240 with no panel, which is why the two open layouts can
            // share one set of offsets from d.
            const int d = width == 1240 ? 0 : width == 1330 ? 330 : 600;
            const bool open = d > 0;
            EXPECT_EQ(editor.content.getBounds(), R(0, 0, a, 820));
            EXPECT_TRUE(editor.content.getTransform() == juce::AffineTransform::scale(scale));
            // Three stacked frames with 16 pixels at the sides and 8 between them: the chain ends
            // at 266, the card runs from 274 to 742 and the footer from 750 to 806.
            EXPECT_EQ(editor.content.chainArea, R(d + 16, 110, a - d - 32, 156));
            EXPECT_EQ(editor.content.cardArea, R(d + 16, 274, a - d - 32, 468));
            EXPECT_EQ(editor.content.footerArea, R(d + 16, 750, a - d - 32, 56));
            EXPECT_EQ(editor.content.cardArea.getRight(), a - 16);

            const auto* limits = editor.getConstrainer();
            // Resizing is held between 0.75 and 2 times the design size. The integer division
            // rounds down: 3 * 1330 / 4 is 997, not 997.5. The limits depend on the open panel, so
            // they must be renewed whenever the design width changes.
            EXPECT_EQ(limits->getMinimumWidth(), (3 * a) / 4);
            EXPECT_EQ(limits->getMaximumWidth(), 2 * a);
            EXPECT_EQ(limits->getMinimumHeight(), 615);
            EXPECT_EQ(limits->getMaximumHeight(), 1640);
            EXPECT_NEAR(limits->getFixedAspectRatio(), double(a) / 820.0, 1e-9);

            // One row of the expected layout; the name only serves the failure message.
            struct Child
            {
                const char* name;
                juce::Component* component;
                R bounds;
            };
            auto& e = editor;
            // Header controls hang on the right edge a, block controls on the panel's edge d:
            // loadButton stands at x 30, 360 and 630 for the three widths. The footer row has two
            // sets of numbers, because with a panel open it has 968 pixels instead of 1208 and its
            // controls must be narrower and closer together.
            std::vector<Child> children {
                { "makerLink", &e.makerLink, { 18, 8, 330, 92 } },
                { "versionLabel", &e.versionLabel, { a - 876, 36, 176, 18 } },
                { "menuButton", &e.menuButton, { a - 690, 30, 38, 30 } },
                { "tunerButton", &e.tunerButton, { a - 644, 30, 116, 30 } },
                { "browserButton", &e.browserButton, { a - 520, 30, 112, 30 } },
                { "undoButton", &e.undoButton, { a - 764, 68, 32, 26 } },
                { "redoButton", &e.redoButton, { a - 728, 68, 32, 26 } },
                { "presetButton", &e.presetButton, { a - 690, 68, 140, 26 } },
                { "newButton", &e.newButton, { a - 544, 68, 50, 26 } },
                { "saveButton", &e.saveButton, { a - 488, 68, 80, 26 } },
                { "gateMore", &e.gateMore, { a - 276, 9, 12, 10 } },
                { "inMeter", &e.inMeter, { a - 50, 16, 12, 72 } },
                { "outMeter", &e.outMeter, { a - 28, 16, 12, 72 } },
                { "inLabel", &e.inLabel, { a - 55, 89, 22, 12 } },
                { "outLabel", &e.outLabel, { a - 33, 89, 22, 12 } },
                { "chainBar", &e.chainBar, { d + 16, 110, a - d - 32, 156 } },
                { "slotView", &e.slotView, { d + 30, 304, 306, 156 } },
                { "blockOnButton", &e.blockOnButton, { d + 258, 514, 78, 36 } },
                { "normalizeBlockButton", &e.normalizeBlockButton, { d + 258, 558, 78, 26 } },
                { "loadButton", &e.loadButton, { d + 30, 610, 110, 32 } },
                { "prevFileButton", &e.prevFileButton, { d + 146, 610, 40, 32 } },
                { "nextFileButton", &e.nextFileButton, { d + 190, 610, 40, 32 } },
                { "unloadButton", &e.unloadButton, { d + 236, 610, 100, 32 } },
                { "outputLabel", &e.outputLabel, { d + 30, 656, 64, 26 } },
                { "invertButton", &e.invertButton, { d + 94, 656, 34, 26 } },
                { "delaySlider", &e.delaySlider, { d + 134, 656, 98, 26 } },
                { "panSlider", &e.panSlider, { d + 238, 656, 98, 26 } },
                { "controlsTab", &e.controlsTab, { a - 194, 280, 90, 22 } },
                { "eqTab", &e.eqTab, { a - 100, 280, 70, 22 } },
                { "eqPanel", &e.eqPanel, { d + 356, 304, a - d - 386, 426 } },
                { "fxPanel", &e.fxPanel, { d + 356, 312, a - d - 386, 418 } },
                { "pluginPanel", &e.pluginPanel, { d + 356, 312, a - d - 386, 418 } },
                { "normalizeButton", &e.normalizeButton, open ? R(d + 30, 763, 140, 30) : R(30, 763, 170, 30) },
                { "calibrateButton", &e.calibrateButton, open ? R(d + 176, 763, 140, 30) : R(208, 763, 170, 30) },
                { "interfaceLabel", &e.interfaceKnob.label, open ? R(d + 320, 763, 70, 30) : R(382, 763, 76, 30) },
                { "interfaceKnob", &e.interfaceKnob.slider, open ? R(d + 394, 763, 96, 30) : R(464, 763, 110, 30) },
                { "label A", &e.branchKnobs[0].label, open ? R(d + 500, 763, 52, 30) : R(590, 763, 60, 30) },
                { "muteAButton", &e.muteAButton, open ? R(d + 556, 763, 22, 30) : R(654, 763, 22, 30) },
                { "level A", &e.branchKnobs[0].slider, open ? R(d + 582, 763, 80, 30) : R(680, 763, 92, 30) },
                { "pan A", &e.branchKnobs[1].slider, open ? R(d + 666, 763, 64, 30) : R(776, 763, 72, 30) },
                { "label B", &e.branchKnobs[2].label, open ? R(d + 738, 763, 52, 30) : R(858, 763, 60, 30) },
                { "muteBButton", &e.muteBButton, open ? R(d + 794, 763, 22, 30) : R(922, 763, 22, 30) },
                { "level B", &e.branchKnobs[2].slider, open ? R(d + 820, 763, 80, 30) : R(948, 763, 92, 30) },
                { "pan B", &e.branchKnobs[3].slider, open ? R(d + 904, 763, 64, 30) : R(1044, 763, 72, 30) },
            };
            // Header labels sit edge to edge at a pitch of 66; each knob is 58 wide, leaving 4
            // pixels on either side under its label. At width 1240 the labels start at 848, 914
            // and so on up to 1112.
            for (int i = 0; i < 5; ++i)
            {
                children.push_back(
                    { "header label", &e.headerKnobs[std::size_t(i)].label, { a - 392 + 66 * i, 6, 66, 16 } });
                children.push_back(
                    { "header knob", &e.headerKnobs[std::size_t(i)].slider, { a - 388 + 66 * i, 22, 58, 80 } });
            }
            // The block knobs are 76 wide at a pitch of 74, so neighbours overlap by 2 pixels.
            // That is intended here and no rounding slip.
            for (int i = 0; i < 3; ++i)
            {
                children.push_back({ "block label", &e.blockLabels[std::size_t(i)], { d + 30 + 74 * i, 470, 74, 16 } });
                children.push_back(
                    { "block knob", &e.blockSliders[std::size_t(i)], { d + 29 + 74 * i, 488, 76, 104 } });
            }
            // The two tabs split the panel's width with 6 pixels between them. For d = 330 the
            // panel is 306 wide: files runs from 16 to 166, catalogue from 172 to 322, flush with
            // the panel's right edge.
            if (open)
            {
                children.push_back({ "filesTab", &e.filesTab, { 16, 110, (d - 24) / 2 - 3, 28 } });
                children.push_back(
                    { "catalogueTab", &e.catalogueTab, { (d - 24) / 2 + 19, 110, d - (d - 24) / 2 - 27, 28 } });
                // The cast gives both branches of the conditional a common type, as the two panels
                // are different classes.
                juce::Component* side =
                    width == 1330 ? static_cast<juce::Component*>(e.browser.get()) : e.catalogue.get();
                // Must stop here on null, since the loop below dereferences each component in the
                // table.
                ASSERT_NE(side, nullptr);
                children.push_back({ "side panel", side, { 16, 144, d - 24, 662 } });
            }
            for (const auto& c : children)
            {
                EXPECT_EQ(c.component->getBounds(), c.bounds) << c.name;
                // Bounds are relative to the parent, so the numbers above mean something only if
                // the parent is the content component.
                EXPECT_EQ(c.component->getParentComponent(), &editor.content) << c.name;
            }
            // The tabs are permanent members that are shown and hidden, while the panels exist
            // only as long as they are open, and never both at once.
            EXPECT_EQ(e.filesTab.isVisible(), open);
            EXPECT_EQ(e.catalogueTab.isVisible(), open);
            EXPECT_EQ(e.browser != nullptr, width == 1330);
            EXPECT_EQ(e.catalogue != nullptr, width == 1600);
            // The pan knobs of the branches carry no caption.
            EXPECT_TRUE(e.branchKnobs[1].label.getBounds().isEmpty());
            EXPECT_TRUE(e.branchKnobs[3].label.getBounds().isEmpty());

            // Opened last, because the panel is created on demand and has to land in front of
            // children that already exist. In JUCE the highest child index is painted on top.
            e.setTunerOpen(true);
            ASSERT_NE(e.tunerPanel, nullptr);
            EXPECT_EQ(e.tunerPanel->getBounds(), editor.content.cardArea);
            EXPECT_EQ(editor.content.getIndexOfChildComponent(e.tunerPanel.get()),
                      editor.content.getNumChildComponents() - 1)
                << "the tuner covers the card";
            EXPECT_TRUE(e.tunerButton.getToggleState());
        }
}

// branchRow takes a start x, the room available and whether to use the narrow sizes, and returns
// eight boxes in the order label, mute, level, pan for A and then for B.
TEST(MainWindow, BranchRowSharesWhatRoomThereIs)
{
    const auto wide = TonquaderEditor::branchRow(590, 620, false);
    EXPECT_EQ(wide[0], R(590, 763, 60, 30));
    EXPECT_EQ(wide[7], R(1044, 763, 72, 30));

    // 150 pixels: label A 60, gap 4, mute 22, gap 4, then 60 of level A's 92 and nothing more.
    const auto narrow = TonquaderEditor::branchRow(100, 150, false);
    EXPECT_EQ(narrow[0], R(100, 763, 60, 30));
    EXPECT_EQ(narrow[1], R(164, 763, 22, 30));
    EXPECT_EQ(narrow[2], R(190, 763, 60, 30));
    // Controls past the end of the room get width 0, never a negative one.
    for (std::size_t i = 3; i < 8; ++i)
        EXPECT_EQ(narrow[i].getWidth(), 0) << i;
    // Negative room must not produce negative widths either.
    for (const auto& r : TonquaderEditor::branchRow(100, -5, true))
        EXPECT_EQ(r.getWidth(), 0);
}

TEST(MainWindow, ASidePanelKeepsTheScaleAndMovesTheCardRight)
{
    TonquaderProcessor processor;
    TonquaderEditor editor(processor);
    // 1.5 times 1240 x 820. Opening a panel must keep this factor and change the window's width,
    // not squeeze the canvas.
    editor.setSize(1860, 1230);
    const int loadX = editor.loadButton.getX();
    editor.browserButton.triggerClick();
    // triggerClick only posts a message; without this the checks below would see the state before
    // the click.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(processor.view.browser);
    ASSERT_NE(editor.browser, nullptr);
    EXPECT_EQ(editor.getWidth(), 1995) << "1330 at the same scale";
    EXPECT_FLOAT_EQ(processor.view.scale, 1.5f);
    // Positions are in design coordinates, so the shift is 330 and not 330 * 1.5 = 495.
    EXPECT_EQ(editor.loadButton.getX(), loadX + 330);
    EXPECT_TRUE(editor.browserButton.getToggleState());
    EXPECT_TRUE(editor.filesTab.getToggleState());

    // The files tab while the files show changes nothing; the catalogue tab switches.
    auto* shown = editor.browser.get();
    editor.filesTab.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    // The same pointer shows that the panel was left standing and not rebuilt, which would lose
    // what the user had done in it.
    EXPECT_EQ(editor.browser.get(), shown);
    editor.catalogueTab.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(editor.browser, nullptr);
    ASSERT_NE(editor.catalogue, nullptr);
    EXPECT_EQ(editor.getWidth(), 2400);
    EXPECT_EQ(editor.loadButton.getX(), loadX + 600);

    // The panel's own close button asks asynchronously.
    editor.catalogue->onCollapse();
    // The panel must still exist when the call returns: onCollapse belongs to it, and deleting it
    // inside the call would destroy the callback while it runs.
    EXPECT_NE(editor.catalogue, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(editor.catalogue, nullptr);
    EXPECT_FALSE(processor.view.browser);
    EXPECT_EQ(editor.getWidth(), 1860);
    EXPECT_FALSE(editor.filesTab.isVisible());
}

TEST(MainWindow, AFreshWindow)
{
    {
        TonquaderProcessor processor;
        // Emptied before the editor is built, so its undo and redo buttons have to start disabled.
        processor.undoStack.clear();
        processor.redoStack.clear();
        // A static switch that outlives this processor, set before construction because the
        // editor's keyboard focus follows from it. It is turned on again below for the second
        // window.
        TonquaderProcessor::setShortcutsEnabled(false);
        TonquaderEditor editor(processor);
        EXPECT_FALSE(editor.getWantsKeyboardFocus());
        EXPECT_EQ(editor.tunerPanel, nullptr);
        EXPECT_EQ(editor.browser, nullptr);
        EXPECT_EQ(editor.catalogue, nullptr);
        EXPECT_FALSE(editor.undoButton.isEnabled());
        EXPECT_FALSE(editor.redoButton.isEnabled());
        EXPECT_EQ(editor.content.getParentComponent(), &editor);
        EXPECT_EQ(editor.tooltipWindow.getParentComponent(), &editor);
        EXPECT_EQ(editor.tooltipWindow.getName(), "tooltip");
        EXPECT_EQ(editor.chainBar.getName(), "Blockkette");
        EXPECT_EQ(editor.menuButton.getName(), "menu");
        EXPECT_EQ(editor.undoButton.getName(), "Undo");
        EXPECT_EQ(editor.redoButton.getName(), "Redo");
        EXPECT_EQ(editor.gateMore.getName(), "gateMore");
        // The meters hold pointers into the engine, so an editor must never outlive its processor.
        EXPECT_EQ(editor.inMeter.source, &processor.engine.inputPeak);
        EXPECT_EQ(editor.outMeter.source, &processor.engine.outputPeak);
        EXPECT_EQ(&editor.getLookAndFeel(), &editor.lookAndFeel);
        // A child without a look and feel of its own finds the editor's through its parents.
        EXPECT_EQ(&editor.slotView.getLookAndFeel(), &editor.lookAndFeel);
        EXPECT_EQ(editor.lookAndFeel.findColour(juce::TooltipWindow::backgroundColourId), juce::Colour(0xff061430));
        EXPECT_EQ(editor.lookAndFeel.findColour(juce::TooltipWindow::outlineColourId), juce::Colour(0xff2f5f9e));
        EXPECT_EQ(editor.lookAndFeel.findColour(juce::TextButton::buttonColourId), juce::Colour(0x14ffffff));
        EXPECT_EQ(editor.lookAndFeel.findColour(juce::Slider::textBoxOutlineColourId), juce::Colour(0x00000000));
        EXPECT_TRUE(editor.isTimerRunning());
        // 125 ms, eight ticks a second.
        EXPECT_EQ(editor.getTimerInterval(), 125);
    }
    TonquaderProcessor::setShortcutsEnabled(true);
    {
        TonquaderProcessor processor;
        processor.view.browser = true;
        TonquaderEditor editor(processor);
        EXPECT_TRUE(editor.getWantsKeyboardFocus());
        EXPECT_NE(editor.browser, nullptr) << "the restored view had the side panel open";
        // The tolerance allows for width and height being rounded to whole pixels.
        EXPECT_NEAR(double(editor.getWidth()) / editor.getHeight(), 1330.0 / 820.0, 0.002);
    }
}

TEST(MainWindow, PaintsTheCanvas)
{
    TonquaderProcessor processor;
    TonquaderEditor editor(processor);
    // At scale 1 design coordinates are image pixels, so the probes below can use them directly.
    editor.setSize(1240, 820);
    processor.engine.inputPeak.store(0.0f);
    // Called by hand so the meter takes in the zero peak at once; a bar left from another level
    // could cover the probed pixel.
    editor.inMeter.timerCallback();
    const auto image = snapshot(editor);
    const auto& card = editor.content.cardArea;
    // x = 16 + 326 = 342, between the left column, which ends at 336, and the panels on the right,
    // which start at 356.
    EXPECT_EQ(image.getPixelAt(card.getX() + 326, 500), juce::Colour(0xff1d3b66)) << "column separator";
    // Probes on the gradient get a tolerance of 8, as pixels near a stop are already slightly
    // mixed; flat colours are compared exactly.
    EXPECT_TRUE(near(image.getPixelAt(0, 1), juce::Colour(morvel::sunYellow), 8)) << "top strip starts yellow";
    EXPECT_TRUE(near(image.getPixelAt(1239, 1), juce::Colour(morvel::softBlue), 8)) << "and ends blue";
    EXPECT_TRUE(near(image.getPixelAt(620, 1), juce::Colour(morvel::sunOrange), 8)) << "orange in the middle";
    // The middle of the 12 x 72 input meter, at (1196, 52).
    EXPECT_EQ(image.getPixelAt(1240 - 50 + 6, 16 + 36), juce::Colour(morvel::deepNavy)) << "meter body";
    EXPECT_EQ(image.getPixelAt(card.getX(), card.getCentreY()), juce::Colour(0xff1d3b66)) << "card frame";

    // Files dragged over the window: the chain frame grows a blue outline 4 pixels out.
    const auto& chain = editor.content.chainArea;
    // Shows that the spot isn't blue beforehand; otherwise the check with the highlight on would
    // prove nothing.
    EXPECT_FALSE(near(image.getPixelAt(chain.getX() - 4, chain.getCentreY()), juce::Colour(morvel::softBlue), 24));
    editor.content.dropHighlight = true;
    const auto dropping = snapshot(editor);
    EXPECT_TRUE(near(dropping.getPixelAt(chain.getX() - 4, chain.getCentreY()), juce::Colour(morvel::softBlue), 24));
    editor.content.dropHighlight = false;

    // At twice the size every probe moves with the scale.
    editor.setSize(2480, 1640);
    // The separator at x 342 now has to appear at 684.
    const auto big = snapshot(editor);
    EXPECT_EQ(big.getPixelAt(2 * (card.getX() + 326), 1000), juce::Colour(0xff1d3b66));
}

// The expected boxes follow one rule: the room is the chain width less the heading less 28, at
// most 540, and the text box is 20 narrower, starting 6 in. Heading 900 gives 1208 - 900 - 28 =
// 280, so a box 260 wide; heading 1099 leaves 81 and a box of 61; heading 1100 leaves 80, where
// the status is dropped.
TEST(MainWindow, StatusLineTakesTheRoomBesideTheChainHeading)
{
    struct Case
    {
        const char* name;
        int chainWidth, heading;
        R expected;
    };
    const Case cases[] = {
        { "wide", 1208, 520, R(16 + 1208 - 540 + 6, 115, 520, 18) },
        { "narrower than 540", 1208, 900, R(16 + 1208 - 280 + 6, 115, 260, 18) },
        { "81 left", 1208, 1099, R(16 + 1208 - 81 + 6, 115, 61, 18) },
        { "80 left: none", 1208, 1100, R() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TonquaderEditor::statusBox(R(16, 110, c.chainWidth, 156), c.heading), c.expected) << c.name;

    // Painted: the status text shows in the chain frame beside the heading.
    TonquaderProcessor processor;
    TonquaderEditor editor(processor);
    editor.setSize(1240, 820);
    processor.setStatus("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", true);
    // Carries the processor's status over to the content component, which paints it.
    editor.refresh();
    EXPECT_TRUE(editor.content.statusIsError);
    editor.chainBar.setVisible(false); // the stand-in bar paints nothing, the real one its tiles
    const auto image = snapshot(editor);
    int reddish = 0;
    // Counts reddish pixels over an area instead of probing one, because where the glyphs fall
    // depends on the font.
    for (int x = 1240 - 300; x < 1240 - 30; ++x)
        for (int y = 116; y < 132; ++y)
            if (const auto p = image.getPixelAt(x, y); p.getRed() > 150 && p.getBlue() < 140)
                ++reddish;
    EXPECT_GT(reddish, 50) << "an error shows in its red";
}

TEST(MainWindow, ControlsCarryTheirRangesTextsAndDoubleClickValues)
{
    TonquaderProcessor processor;
    TonquaderEditor editor(processor);
    // Holds references to the editor's sliders, so the editor has to outlive the table. Values are
    // in slider units, which differ from the stored ones for block pan (-100 to 100 against -1 to
    // 1) and model size (0 to 100 against 0 to 1).
    struct Case
    {
        const char* name;
        juce::Slider& slider;
        double minimum, maximum, doubleClick;
    };
    const Case cases[] = {
        { "block input", editor.blockSliders[0], -24.0, 24.0, 0.0 },
        { "block level", editor.blockSliders[1], -36.0, 12.0, 0.0 },
        { "model size", editor.blockSliders[2], 0.0, 100.0, 100.0 },
        { "delay", editor.delaySlider, 0.0, 20.0, 0.0 },
        { "pan", editor.panSlider, -100.0, 100.0, 0.0 },
        { "interface", editor.interfaceKnob.slider, -6.0, 30.0, 12.0 },
        { "level A", editor.branchKnobs[0].slider, -36.0, 12.0, 0.0 },
        { "pan A", editor.branchKnobs[1].slider, -1.0, 1.0, 0.0 },
        { "level B", editor.branchKnobs[2].slider, -36.0, 12.0, 0.0 },
        { "pan B", editor.branchKnobs[3].slider, -1.0, 1.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.slider.getMinimum(), c.minimum);
        EXPECT_DOUBLE_EQ(c.slider.getMaximum(), c.maximum);
        EXPECT_TRUE(c.slider.isDoubleClickReturnEnabled());
        EXPECT_NEAR(c.slider.getDoubleClickReturnValue(), c.doubleClick, 1e-4);
    }
    EXPECT_EQ(editor.blockSliders[0].getTextFromValue(3.0), "+3.0 dB");
    // Rounds to zero, so it must not get the plus sign of a positive value: the sign depends on
    // the rounded number.
    EXPECT_EQ(editor.blockSliders[0].getTextFromValue(0.04), "0.0 dB");
    EXPECT_EQ(editor.blockSliders[1].getTextFromValue(-6.0), "-6.0 dB");
    EXPECT_EQ(editor.blockSliders[2].getTextFromValue(0.0), "0 %");
    EXPECT_EQ(editor.delaySlider.getTextFromValue(2.5), "2.50 ms");
    EXPECT_EQ(editor.panSlider.getTextFromValue(-35.0), "L 35");
    // The letter L puts the value on the left and may be lower case; a bare "-20" loses its minus
    // and reads as 20 to the right.
    EXPECT_DOUBLE_EQ(editor.panSlider.getValueFromText("l 20"), -20.0);
    EXPECT_DOUBLE_EQ(editor.panSlider.getValueFromText("-20"), 20.0);
    EXPECT_FALSE(editor.delaySlider.isTextBoxEditable());
    EXPECT_FALSE(editor.interfaceKnob.slider.isTextBoxEditable());
    EXPECT_EQ(editor.interfaceKnob.slider.getSliderStyle(), juce::Slider::LinearBar);

    // The gate knob shows and parses the host parameter's own texts and returns to its default.
    auto* gate = processor.parameters.getParameter("gate");
    auto& gateKnob = editor.headerKnobs[1].slider;
    EXPECT_EQ(gateKnob.getTextFromValue(gateKnob.getValue()), gate->getCurrentValueAsText());
    // The default is stored normalised, while the slider works in plain values, so it has to be
    // converted before comparing.
    EXPECT_NEAR(gateKnob.getDoubleClickReturnValue(), gate->convertFrom0to1(gate->getDefaultValue()), 1e-3);

    EXPECT_EQ(editor.muteAButton.getButtonText(), "M");
    EXPECT_TRUE(editor.muteAButton.getClickingTogglesState());
    EXPECT_EQ(editor.muteAButton.findColour(juce::TextButton::buttonOnColourId), juce::Colour(morvel::sunOrange));
    EXPECT_EQ(editor.filesTab.findColour(juce::TextButton::buttonOnColourId), juce::Colour(0xff2185cc));
    // Its toggle state shows whether a panel is open and is set by the editor. If a click toggled
    // it too, button and panel could disagree.
    EXPECT_FALSE(editor.browserButton.getClickingTogglesState());
    // Both start true, so the check passes only if the label really reports false for each.
    bool clicks = true, childClicks = true;
    editor.inLabel.getInterceptsMouseClicks(clicks, childClicks);
    EXPECT_FALSE(clicks || childClicks);
}

TEST(MainWindow, CardControlsWriteTheSelectedBlock)
{
    TonquaderProcessor processor;
    TonquaderEditor editor(processor);
    ASSERT_FALSE(processor.engine.chain.empty());
    auto& block = processor.engine.chain.front();
    // Controls are indexed by slot, not by the block's position in the chain; the two can differ.
    const auto slot = std::size_t(block.slot);
    auto& control = processor.engine.controls[slot];

    // -1 stands for no selection. The card's controls can still be moved then, but must not reach
    // a block.
    processor.view.selected = -1;
    editor.blockSliders[0].setValue(6.0, juce::sendNotificationSync);
    editor.panSlider.setValue(-35.0, juce::sendNotificationSync);
    EXPECT_EQ(block.input, 0.0f) << "no selected block, nothing written";
    EXPECT_EQ(block.pan, 0.0f);

    processor.view.selected = block.slot;
    editor.blockSliders[0].setValue(6.0, juce::sendNotificationSync);
    // The slider may still stand at 6 from the write without a selection, and setValue sends
    // nothing for an unchanged value. Going on to -6 makes sure there is a change to push.
    editor.blockSliders[0].setValue(-6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(block.input, -6.0f);
    // The block keeps decibels, the engine's control a linear gain: 10^(-6/20) = 10^-0.3, about
    // 0.501.
    EXPECT_NEAR(control.inputGain.load(), std::pow(10.0f, -0.3f), 1e-6f);
    // The lowest setting is still a gain, 10^-1.2 or about 0.063, and not silence.
    editor.blockSliders[0].setValue(-24.0, juce::sendNotificationSync);
    EXPECT_NEAR(control.inputGain.load(), std::pow(10.0f, -1.2f), 1e-6f);

    editor.panSlider.setValue(-35.0, juce::sendNotificationSync);
    editor.delaySlider.setValue(2.5, juce::sendNotificationSync);
    editor.invertButton.setToggleState(true, juce::dontSendNotification);
    editor.invertButton.triggerClick(); // toggles back to off, then pushes
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    // The slider's -35 is stored as -0.35. Each value is checked twice, as the block holds the
    // setting and the control is the atomic copy in the engine; writing only one would let them
    // drift apart.
    EXPECT_FLOAT_EQ(block.pan, -0.35f);
    EXPECT_FLOAT_EQ(control.pan.load(), -0.35f);
    EXPECT_FLOAT_EQ(block.delayMs, 2.5f);
    EXPECT_FLOAT_EQ(control.delayMs.load(), 2.5f);
    EXPECT_FALSE(block.invert);

    editor.blockSliders[2].setValue(40.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(block.quality, 0.4f) << "kept even for a model that is not size-switchable";

    // Set to on silently, so that the click turns it off and the push carries false, as with
    // invert above.
    editor.normalizeBlockButton.setToggleState(true, juce::dontSendNotification);
    editor.normalizeBlockButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_FALSE(block.normalize);
    EXPECT_FALSE(control.normalize.load());
}

TEST(MainWindow, NormalizeOffFromTheHostDisablesTheBlocksButton)
{
    TonquaderProcessor processor;
    TonquaderEditor editor(processor);
    EXPECT_TRUE(editor.normalizeBlockButton.isEnabled());
    // The host's normalize switch governs the button whether or not a block is selected.
    for (const auto& selected : { -1, processor.engine.chain.front().slot })
    {
        processor.view.selected = selected;
        setParameter(processor, "normalize", 0.0f);
        // No message loop runs in between, so the button has to follow within the parameter
        // notification itself.
        EXPECT_FALSE(editor.normalizeBlockButton.isEnabled()) << selected;
        setParameter(processor, "normalize", 1.0f);
        EXPECT_TRUE(editor.normalizeBlockButton.isEnabled()) << selected;
    }
}

TEST(MainWindow, TimerFollowsTheHistoryAndCalibration)
{
    TonquaderProcessor processor;
    TonquaderEditor editor(processor);
    processor.undoStack.clear();
    processor.redoStack.clear();
    setParameter(processor, "calibrate", 0.0f);
    // Called by hand, so the test needn't wait for the 125 ms timer.
    editor.timerCallback();
    EXPECT_FALSE(editor.undoButton.isEnabled());
    EXPECT_FALSE(editor.interfaceKnob.slider.isEnabled());
    // One undo step enables undo alone; the redo stack is still empty.
    processor.undoStack.push_back(processor.takeSnapshot());
    setParameter(processor, "calibrate", 1.0f);
    editor.timerCallback();
    EXPECT_TRUE(editor.undoButton.isEnabled());
    EXPECT_FALSE(editor.redoButton.isEnabled());
    EXPECT_TRUE(editor.interfaceKnob.slider.isEnabled());
}

TEST(MainWindow, OneLevelDragIsOneGestureHoldingEveryValue)
{
    TonquaderProcessor processor;
    // The second pass moves the selection to another block, so two are needed.
    ASSERT_GE(processor.engine.chain.size(), 2u);
    const int first = processor.engine.chain[0].slot;
    const int second = processor.engine.chain[1].slot;
    processor.view.selected = first;
    TonquaderEditor editor(processor);
    ParameterLog log;
    // Each slot has 14 consecutive parameters and the level is at offset 1: slot 2 has it at 2 *
    // 14 + 1 = 29. The listener reports host indices, so that position is translated with
    // getParameterIndex.
    log.index = processor.blockParams[std::size_t(first * 14 + 1)]->getParameterIndex();
    processor.addListener(&log);

    auto& level = editor.blockSliders[1];
    for (const bool changeSelection : { false, true })
    {
        SCOPED_TRACE(changeSelection ? "selection changes mid-drag" : "plain drag");
        log.reset();
        processor.view.selected = first;
        // The drag callbacks are called directly in place of mouse events: start opens the
        // gesture, setValue sends each value, end closes it.
        level.onDragStart();
        for (const double v : { -3.0, -6.0, -9.0 })
            level.setValue(v + (changeSelection ? 0.5 : 0.0), juce::sendNotificationSync);
        // The end must close the gesture on the slot where the drag began. Looking up the
        // selection again would end one on the second slot and leave the first open for the host.
        if (changeSelection)
            processor.view.selected = second;
        level.onDragEnd();
        EXPECT_EQ(log.begun, 1);
        EXPECT_EQ(log.ended, 1);
        // Three distinct steps, three values, all while the gesture was open; a value outside it
        // would reach the host as a separate change.
        EXPECT_EQ(log.inside.size(), 3u);
        EXPECT_TRUE(log.outside.empty());
        EXPECT_FALSE(processor.blockParams[std::size_t(first * 14 + 1)]->uiGesture);
        EXPECT_FALSE(processor.blockParams[std::size_t(second * 14 + 1)]->uiGesture);
    }

    // A window that goes mid-drag ends the gesture.
    log.reset();
    processor.view.selected = first;
    {
        // A second window on the same processor. Its drag never gets an onDragEnd, so its
        // destruction has to close the gesture.
        TonquaderEditor closing(processor);
        closing.blockSliders[1].onDragStart();
    }
    EXPECT_EQ(log.begun, 1);
    EXPECT_EQ(log.ended, 1);
    EXPECT_FALSE(processor.blockParams[std::size_t(first * 14 + 1)]->uiGesture);
    // The log is destroyed before the processor, so it must be taken off the listener list first.
    processor.removeListener(&log);
}

// Runs window construction and destruction against parameter changes from another thread. It has
// few checks of its own: it passes if nothing crashes or hangs.
TEST(MainWindow, BuildsAndGoesTwentyTimesWhileParametersMove)
{
    TonquaderProcessor processor;
    std::atomic<bool> stop { false };
    // Captures stop and the processor by reference, so the thread must be joined before either
    // goes out of scope.
    std::thread mover([&] {
        // The host moves parameters from its own thread; attachments hand
        // the change to the message thread.
        int i = 0;
        while (!stop.load())
        {
            for (const char* id : { "input", "gate", "levelA", "panB", "interface", "normalize" })
                if (auto* p = processor.parameters.getParameter(id))
                    p->setValueNotifyingHost(float(i % 10) / 10.0f);
            ++i;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 20; ++i)
    {
        auto editor = std::make_unique<TonquaderEditor>(processor);
        // A new size each round, from 1240 x 820 up to 1829 x 1200, so the layout runs at changing
        // scales.
        editor->setSize(1240 + 31 * i, 820 + 20 * i);
        setParameter(processor, "output", float(-i));
        // Lets changes handed over by the other thread reach the editor while it is alive.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        // Rounds 0 and 10 open the side panel, 5 and 15 close it.
        if (i % 5 == 0)
            editor->setBrowserOpen(i % 10 == 0);
        editor.reset();
        // Messages still queued when the editor went are delivered now and must not touch it.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    stop = true;
    // Destroying a std::thread that hasn't been joined ends the program, so this has to come
    // before the end of the test.
    mover.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}

TEST(MainWindowOnADisplay, StoredScaleFitsTheScreen)
{
    // Needs the 1440 x 875 screen of the window tests' X server.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // The null check comes first, as a machine without a display has none to ask. Skipping here
    // also leaves the stored settings untouched.
    if (display == nullptr || display->userArea != R(0, 0, 1440, 875))
        GTEST_SKIP() << "no 1440 x 875 display";
    {
        // The block closes these settings, already written to disk, before the processor and the
        // editor are built.
        auto settings = tq::openAppSettings();
        settings->setValue("windowScale", 1.5);
        settings->saveIfNeeded();
    }
    TonquaderProcessor processor;
    {
        TonquaderEditor editor(processor);
        // The stored 1.5 would need 1860 x 1230, more than the screen holds. The height decides:
        // 875 less 40 leaves 835, a scale of 835 / 820, about 1.018, and the width becomes 1263.
        EXPECT_EQ(editor.getWidth(), juce::roundToInt(1240.0f * 835.0f / 820.0f));
        EXPECT_EQ(editor.getHeight(), 835);
    }
    auto settings = tq::openAppSettings();
    // Removes the stored scale again, so windows opened by later tests don't start from it.
    settings->removeValue("windowScale");
    settings->saveIfNeeded();
}
