// Panels in windows of their own: the gate's call-out box and the block preset's name dialog.
#include "ui/panels/BlockBar.h"
#include "ui/panels/GatePanel.h"

#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "PanelTestSupport.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace tq::test;

TEST(PanelWindows, GateCallOutClosesOnEscapeAndDeletesThePanel)
{
    TonquaderProcessor processor;
    juce::Component parent;
    parent.setSize(800, 500);
    parent.addToDesktop(0);
    parent.setVisible(true);
    auto gate = std::make_unique<GatePanel>(processor);
    EXPECT_EQ(gate->getWidth(), 476);
    EXPECT_EQ(gate->getHeight(), 128);
    EXPECT_EQ(gate->knobs[1].slider.getBounds(), juce::Rectangle<int>(14 + 92, 22, 80, 100));
    EXPECT_EQ(gate->knobs[4].label.getBounds(), juce::Rectangle<int>(8 + 4 * 92, 6, 92, 16));
    juce::Component::SafePointer<GatePanel> watch(gate.get());
    auto& box = juce::CallOutBox::launchAsynchronously(std::move(gate), { 300, 20, 40, 20 }, &parent);
    box.setArrowSize(16.0f);
    ASSERT_NE(watch.getComponent(), nullptr);
    box.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_TRUE(pumpUntil([&] { return watch == nullptr; }, 3000));

    // The knobs drive their host parameters.
    GatePanel panel(processor);
    panel.knobs[0].slider.setValue(panel.knobs[0].slider.getMaximum(), juce::sendNotificationSync);
    auto* p = processor.parameters.getParameter("gate");
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->getValue(), 1.0f, 1e-4f);
    parent.removeFromDesktop();
}

TEST(PanelWindows, PresetNameDialogTakesTheFocus)
{
    TonquaderProcessor processor;
    clearChain(processor);
    const int slot = processor.engine.addBlock(tq::Drive, tq::Front, -1, -1);
    juce::Component parent;
    parent.setSize(800, 300);
    BlockBar bar(processor);
    parent.addAndMakeVisible(bar);
    bar.setBounds(0, 0, 800, 156);
    parent.addToDesktop(0);
    parent.setVisible(true);
    bar.saveBlockPreset(slot);
    auto* dialog = dynamic_cast<juce::AlertWindow*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
    ASSERT_NE(dialog, nullptr);
    auto* editor = dialog->getTextEditor("name");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getText(), tq::blockTypeName(tq::Drive));
    pumpUntil([&] { return editor->hasKeyboardFocus(false); }, 2000);
    EXPECT_TRUE(editor->hasKeyboardFocus(false));
    juce::Component::SafePointer<juce::Component> watch(dialog);
    dialog->exitModalState(0);
    EXPECT_TRUE(pumpUntil([&] { return watch == nullptr; }, 3000)) << "the dialog deletes itself";
    parent.removeFromDesktop();
}
