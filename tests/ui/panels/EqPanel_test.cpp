/*
 * Checks the equaliser panel against a real processor whose chain holds one Eq and one Amp block.
 * The tests change either a block's band records or the panel's widgets, call setSlot, refresh,
 * writeRow, writeHeader or showSimple, and compare the two sides. The slot number ties them
 * together: it finds the record in the chain and the engine control that keeps a second copy of
 * the bands. That control's version counter tells whether the panel wrote anything.
 */
#include "ui/panels/EqPanel.h"

#include "PanelTestSupport.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "support/EqBands.h"

#include <gtest/gtest.h>

using namespace tq::test;

namespace
{
struct Panel : testing::Test
{
    Panel()
    {
        clearChain(processor);
        eqSlot = processor.engine.addBlock(tq::Eq, tq::Front, -1, -1);
        ampSlot = processor.engine.addBlock(tq::Amp, tq::Front, -1, -1);
        panel.setSize(1000, 300);
    }
    // The reference points into the chain, so a test that writes through it goes past the panel
    // and leaves the control's version alone. The slot must be in the chain, as blockOf gives null
    // otherwise.
    eq::BandSettings& rec(int slot, int i) { return blockOf(processor, slot)->bands[static_cast<std::size_t>(i)]; }
    // Item ids are the band type plus one, because JUCE keeps id 0 for "nothing selected". Type 4
    // is therefore found under id 5.
    std::vector<int> typeIds(int row)
    {
        std::vector<int> ids;
        auto& box = panel.rows[static_cast<std::size_t>(row)].type;
        for (int i = 0; i < box.getNumItems(); ++i)
            ids.push_back(box.getItemId(i));
        return ids;
    }
    int version(int slot) { return processor.engine.controls[static_cast<std::size_t>(slot)].version.load(); }

    // Must stay above the panel, which is built from it: members are built in this order and
    // destroyed in reverse.
    TonquaderProcessor processor;
    EqPanel panel { processor };
    int eqSlot = -1;
    int ampSlot = -1;
};
} // namespace

TEST_F(Panel, ModesFollowTheBlock)
{
    // Slot -1 means no block. The eight rows stay on show but are disabled.
    panel.setSlot(-1);
    EXPECT_FALSE(panel.resetButton.isEnabled());
    EXPECT_FALSE(panel.rows[0].freq.isEnabled());
    EXPECT_TRUE(panel.rows[7].on.isVisible());

    panel.setSlot(eqSlot);
    EXPECT_FALSE(panel.blockEqMode);
    EXPECT_EQ(panel.graph.bandCount, 8);
    EXPECT_TRUE(panel.rows[7].on.isVisible());
    EXPECT_FALSE(panel.eqOnButton.isVisible());
    EXPECT_EQ(typeIds(0), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7 }));

    blockOf(processor, ampSlot)->eqSimple = false;
    // A selection left from the Eq block, so that the -1 below proves setSlot drops it.
    panel.graph.selected = 2;
    panel.setSlot(ampSlot);
    EXPECT_TRUE(panel.blockEqMode);
    EXPECT_EQ(panel.graph.selected, -1);
    EXPECT_EQ(panel.graph.bandCount, 4);
    EXPECT_TRUE(panel.rows[3].on.isVisible());
    EXPECT_FALSE(panel.rows[4].on.isVisible());
    EXPECT_TRUE(panel.eqOnButton.isVisible());
    EXPECT_FALSE(panel.knobs[0].isVisible());
    // As types these are 1 and 3 for the first row, only the bell (0) for the second and 2 and 4
    // for the fourth.
    EXPECT_EQ(typeIds(0), (std::vector<int> { 2, 4 }));
    EXPECT_EQ(typeIds(1), (std::vector<int> { 1 }));
    EXPECT_EQ(typeIds(3), (std::vector<int> { 3, 5 }));
    ASSERT_TRUE(panel.graph.allowedTypes);
    // The graph works with the types themselves, not with item ids: 4 and 2 here are ids 5 and 3
    // in the row's box.
    EXPECT_EQ(panel.graph.allowedTypes(3), (juce::Array<int> { 4, 2 }));

    // The way back matters too: the boxes must be filled again and the graph's restriction
    // removed, or the Eq block would keep the amplifier's limits.
    panel.setSlot(eqSlot);
    EXPECT_EQ(typeIds(3), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_FALSE(panel.graph.allowedTypes);
}

TEST_F(Panel, RefreshWritesNothingBack)
{
    panel.setSlot(eqSlot);
    // Type 4 and slope 3 have to appear as ids 5 and 4.
    rec(eqSlot, 2) = band(4, 5000.0f, 0.0f, 0.707f, 3);
    const int before = version(eqSlot);
    panel.refresh();
    EXPECT_EQ(version(eqSlot), before);
    EXPECT_EQ(panel.rows[2].type.getSelectedId(), 5);
    EXPECT_EQ(panel.rows[2].slope.getSelectedId(), 4);
    EXPECT_FALSE(panel.rows[2].gain.isEnabled()) << "no gain for a cut";
    EXPECT_TRUE(panel.rows[2].slope.isEnabled());
    // Type 5 uses neither gain nor slope, so both controls are disabled.
    rec(eqSlot, 2).type = 5;
    panel.refresh();
    EXPECT_FALSE(panel.rows[2].gain.isEnabled());
    EXPECT_FALSE(panel.rows[2].slope.isEnabled());
    rec(eqSlot, 2).on = false;
    panel.refresh();
    // A band that is off is dimmed, except for its switch, which is needed to turn it on again.
    EXPECT_NEAR(panel.rows[2].freq.getAlpha(), 0.45f, 0.01f);
    EXPECT_FLOAT_EQ(panel.rows[2].on.getAlpha(), 1.0f);
}

TEST_F(Panel, RowWritesGoToTheRecordAndTheControl)
{
    panel.setSlot(eqSlot);
    auto& row = panel.rows[1];
    // Set without notification, so that writeRow alone does the writing and the version rises by
    // exactly one.
    row.on.setToggleState(true, juce::dontSendNotification);
    row.freq.setValue(345.0, juce::dontSendNotification);
    const int before = version(eqSlot);
    panel.writeRow(1);
    EXPECT_EQ(version(eqSlot), before + 1);
    EXPECT_TRUE(rec(eqSlot, 1).on);
    EXPECT_NEAR(rec(eqSlot, 1).freq, 345.0f, 0.01f);
    std::array<eq::BandSettings, 8> copy {};
    // The edit has to reach the control's own copy as well as the record.
    processor.engine.controls[static_cast<std::size_t>(eqSlot)].copyBands(copy);
    EXPECT_NEAR(copy[1].freq, 345.0f, 0.01f);

    // With id 0, taking one off would give type -1; the row has to write 0 instead.
    row.type.setSelectedId(0, juce::dontSendNotification);
    row.slope.setSelectedId(0, juce::dontSendNotification);
    panel.writeRow(1);
    EXPECT_EQ(rec(eqSlot, 1).type, 0) << "no selection is a bell";
    EXPECT_EQ(rec(eqSlot, 1).slope, 0);

    EXPECT_DOUBLE_EQ(panel.rows[7].freq.getDoubleClickReturnValue(), 9000.0);
    EXPECT_NEAR(panel.rows[7].q.getDoubleClickReturnValue(), 0.707, 1e-6);
    // The sign follows the rounded value: 0.04 becomes 0.0 without a plus, 0.06 becomes +0.1.
    EXPECT_EQ(panel.rows[0].gain.getTextFromValue(0.04), "0.0 dB");
    EXPECT_EQ(panel.rows[0].gain.getTextFromValue(0.06), "+0.1 dB");
    EXPECT_EQ(panel.rows[0].gain.getTextFromValue(-6.0), "-6.0 dB");
    EXPECT_EQ(panel.rows[0].q.getTextFromValue(0.7), "Q 0.70");
}

TEST_F(Panel, SimpleAndParametricViews)
{
    auto* amp = blockOf(processor, ampSlot);
    amp->eqSimple = false;
    rec(ampSlot, 0) = band(1, 100.0f, 4.0f, 0.707f);
    rec(ampSlot, 1) = band(0, 650.0f, -2.0f, 0.7f);
    // A high cut has no gain to show as treble, so the simple view sets this band anew, with 3200
    // Hz in place of 8000.
    rec(ampSlot, 3) = band(4, 8000.0f, 0.0f, 0.707f);
    // Band 6 lies beyond the four bands of an amplifier block and is switched off by the simple
    // view.
    rec(ampSlot, 6) = band(0, 6000.0f, 3.0f, 0.9f);
    panel.setSlot(ampSlot);
    panel.showSimple(true);
    EXPECT_TRUE(amp->eqSimple);
    EXPECT_TRUE(panel.knobs[0].isVisible());
    EXPECT_NEAR(panel.knobs[0].getValue(), 4.0, 1e-9);
    EXPECT_NEAR(panel.knobs[1].getValue(), -2.0, 1e-9);
    EXPECT_NEAR(panel.knobs[2].getValue(), 0.0, 1e-9) << "a high cut is no treble";
    EXPECT_FALSE(rec(ampSlot, 6).on);
    EXPECT_FLOAT_EQ(rec(ampSlot, 3).freq, 3200.0f);
    EXPECT_TRUE(panel.graph.gainOnly);
    EXPECT_FALSE(panel.rows[0].on.isVisible());

    // The synchronous notification runs the panel's handler within this call. The third knob
    // drives band 3; band 2 has no knob and is off afterwards.
    panel.knobs[2].setValue(5.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(rec(ampSlot, 3).gain, 5.0f);

    panel.showSimple(false);
    EXPECT_FALSE(amp->eqSimple);
    EXPECT_TRUE(rec(ampSlot, 0).on);
    EXPECT_TRUE(rec(ampSlot, 1).on);
    EXPECT_FALSE(rec(ampSlot, 2).on);
    EXPECT_TRUE(rec(ampSlot, 3).on);
    EXPECT_TRUE(panel.rows[0].on.isVisible());

    rec(ampSlot, 0) = band(3, 80.0f, 0.0f, 0.707f);
    panel.showSimple(true);
    EXPECT_NEAR(panel.knobs[0].getValue(), 0.0, 1e-9) << "a low cut gives bass 0";

    blockOf(processor, eqSlot)->eqSimple = false;
    // A copy by value, to compare with after showSimple.
    const auto eqBands = blockOf(processor, eqSlot)->bands;
    panel.setSlot(eqSlot);
    panel.showSimple(true);
    EXPECT_FALSE(blockOf(processor, eqSlot)->eqSimple) << "only amplifier and cabinet blocks";
    EXPECT_FLOAT_EQ(blockOf(processor, eqSlot)->bands[0].freq, eqBands[0].freq);
}

TEST_F(Panel, HeaderSwitchesAndDimming)
{
    blockOf(processor, ampSlot)->eqSimple = true;
    panel.setSlot(ampSlot);
    int changes = 0;
    processor.engine.onChange = [&] { ++changes; };
    const auto bands = blockOf(processor, ampSlot)->bands;
    panel.eqOnButton.setToggleState(false, juce::dontSendNotification);
    panel.writeHeader();
    EXPECT_FALSE(blockOf(processor, ampSlot)->eqOn);
    EXPECT_FALSE(processor.engine.controls[static_cast<std::size_t>(ampSlot)].eqOn.load());
    EXPECT_EQ(changes, 1);
    EXPECT_NEAR(panel.graph.getAlpha(), 0.45f, 0.01f);
    EXPECT_NEAR(panel.knobs[1].getAlpha(), 0.45f, 0.01f);
    EXPECT_NEAR(panel.eqLevel.getAlpha(), 0.45f, 0.01f);
    for (std::size_t i = 0; i < bands.size(); ++i)
        EXPECT_EQ(blockOf(processor, ampSlot)->bands[i].freq, bands[i].freq);

    // triggerClick only posts the click, so the message loop has to run before its effect can be
    // checked.
    panel.preButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_FALSE(blockOf(processor, ampSlot)->eqPost);
    EXPECT_TRUE(panel.preButton.getToggleState());
    panel.postButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(blockOf(processor, ampSlot)->eqPost);
    // The callback refers to a local counter, while the processor lives on after the test body.
    processor.engine.onChange = nullptr;
}

TEST_F(Panel, NarrowPanelsStackTheRows)
{
    blockOf(processor, ampSlot)->eqSimple = false;
    panel.setSlot(eqSlot);
    // At 700 pixels the rows go above the graph, at 900 to its right.
    panel.setSize(700, 400);
    EXPECT_LT(panel.rows[7].on.getBottom(), panel.graph.getY());
    panel.setSize(900, 400);
    EXPECT_GE(panel.rows[0].on.getX(), panel.graph.getRight());
    panel.setSlot(ampSlot);
    panel.setSize(700, 400);
    EXPECT_EQ(panel.eqOnButton.getBounds(), juce::Rectangle<int>(0, 0, 80, 28));
    EXPECT_LT(panel.rows[3].on.getBottom(), panel.graph.getY());
    // Written past the panel, so refresh has to notice the new view and lay it out again.
    blockOf(processor, ampSlot)->eqSimple = true;
    panel.refresh();
    EXPECT_GE(panel.knobs[0].getX(), panel.graph.getRight()) << "the simple view is always side by side";

    juce::Image image(juce::Image::ARGB, 700, 400, true);
    juce::Graphics g(image);
    // Only runs the paint code once; no pixel is compared.
    panel.paintEntireComponent(g, false);
}
