/*
 * Checks the editor's control helpers, canvas scaling, block output and edit watcher against a
 * real processor, without putting a window on the desktop. The control tests work in both
 * directions: a parameter set through setParameter has to show in the widget, and a change to the
 * widget has to arrive in the raw parameter value. The block tests write through a static editor
 * function and then compare the chain's block with the engine control of the same slot, since one
 * write has to reach both. The undo test replaces the processor's clock and mouse query, so its
 * history steps depend on counted ticks instead of real time.
 */
#include "app/TonquaderProcessor.h"
#include "ui/window/TonquaderEditor.h"

#include <gtest/gtest.h>

namespace
{
// Takes the value in the parameter's own units and converts it, because the host call expects
// 0..1. The ASSERT leaves just this helper: with an unknown id the failure names it and the
// calling test carries on with the parameter unset.
void setParameter(TonquaderProcessor& processor, const char* id, float plainValue)
{
    auto* p = processor.parameters.getParameter(id);
    ASSERT_NE(p, nullptr) << id;
    p->setValueNotifyingHost(p->convertTo0to1(plainValue));
}
} // namespace

TEST(WindowControls, KnobFollowsItsHostParameterAndARebindLetsTheOldOneGo)
{
    TonquaderProcessor processor;
    TonquaderEditor editor(processor);
    TonquaderEditor::Knob knob;
    editor.setupKnob(knob, "input");
    EXPECT_EQ(knob.slider.getParentComponent(), &editor.content);
    EXPECT_EQ(knob.label.getParentComponent(), &editor.content);
    EXPECT_TRUE(knob.slider.isVisible() && knob.label.isVisible());
    EXPECT_EQ(knob.slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ(knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE(knob.slider.isTextBoxEditable());
    EXPECT_EQ(knob.slider.getTextBoxWidth(), 80);
    EXPECT_EQ(knob.slider.getTextBoxHeight(), 18);
    const auto rotary = knob.slider.getRotaryParameters();
    // JUCE measures these angles clockwise from the top: 1.25 pi is 225 degrees, at the lower
    // left, and 2.75 pi is 495, that is 135 degrees on the next turn, at the lower right. The
    // sweep is 270 degrees with the gap at the bottom.
    EXPECT_FLOAT_EQ(rotary.startAngleRadians, 1.25f * juce::MathConstants<float>::pi);
    EXPECT_FLOAT_EQ(rotary.endAngleRadians, 2.75f * juce::MathConstants<float>::pi);
    EXPECT_TRUE(rotary.stopAtEnd);
    EXPECT_EQ(knob.label.getJustificationType(), juce::Justification::centred);
    EXPECT_TRUE(knob.label.getFont().isBold());

    EXPECT_DOUBLE_EQ(knob.slider.getMinimum(), -24.0);
    EXPECT_DOUBLE_EQ(knob.slider.getMaximum(), 24.0);
    EXPECT_NEAR(knob.slider.getDoubleClickReturnValue(), 0.0, 1e-5); // the default, through 0..1 in float
    setParameter(processor, "input", 6.0f);
    // Read without running the message loop, so the change has to reach the slider within the
    // call.
    EXPECT_NEAR(knob.slider.getValue(), 6.0, 1e-3);
    // Synchronous notification writes the parameter before setValue returns; an asynchronous one
    // would still be pending at the next line.
    knob.slider.setValue(-3.0, juce::sendNotificationSync);
    EXPECT_NEAR(processor.parameters.getRawParameterValue("input")->load(), -3.0f, 1e-3f);

    editor.setupKnob(knob, "output");
    // 12 differs from the values used so far, so a slider still bound to the input would show it.
    // The later -2 must likewise leave this 12 alone.
    setParameter(processor, "input", 12.0f);
    EXPECT_NE(knob.slider.getValue(), 12.0) << "the old binding is gone";
    knob.slider.setValue(-2.0, juce::sendNotificationSync);
    EXPECT_NEAR(processor.parameters.getRawParameterValue("output")->load(), -2.0f, 1e-3f);
    EXPECT_NEAR(processor.parameters.getRawParameterValue("input")->load(), 12.0f, 1e-3f);
}

TEST(WindowControls, LocalKnobAndToggle)
{
    TonquaderProcessor processor;
    TonquaderEditor editor(processor);
    juce::Slider slider;
    juce::Label label;
    // JUCE sliders start with the wheel enabled; switching it off first makes the check below
    // prove that the setup turns it on.
    slider.setScrollWheelEnabled(false);
    editor.setupLocalKnob(slider, label);
    EXPECT_EQ(slider.getParentComponent(), &editor.content);
    EXPECT_TRUE(slider.isScrollWheelEnabled());
    EXPECT_EQ(slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);

    juce::TextButton button;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
    editor.setupToggle(button, "normalize", attachment);
    ASSERT_NE(attachment, nullptr);
    EXPECT_TRUE(button.getClickingTogglesState());
    EXPECT_EQ(button.getParentComponent(), &editor.content);
    // A known off state first, so that the single click below has to end in on.
    setParameter(processor, "normalize", 0.0f);
    EXPECT_FALSE(button.getToggleState());
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20); // clicks are delivered asynchronously
    EXPECT_GT(processor.parameters.getRawParameterValue("normalize")->load(), 0.5f);
    // The attachment refers to both the button and the parameter, so it goes while they still
    // exist.
    attachment.reset();
}

TEST(WindowControls, ContentIsTheCanvasScaledToTheWindow)
{
    TonquaderProcessor processor;
    TonquaderEditor editor(processor);
    // 1860 / 1240 and 1230 / 820 are both 1.5. The content keeps its 1240 x 820 bounds and the
    // transform does the enlarging, which is why getBounds and getBoundsInParent differ.
    editor.setSize(1860, 1230);
    EXPECT_EQ(editor.content.getBounds(), juce::Rectangle<int>(0, 0, 1240, 820));
    EXPECT_TRUE(editor.content.getTransform() == juce::AffineTransform::scale(1.5f));
    EXPECT_EQ(editor.content.getBoundsInParent(), juce::Rectangle<int>(0, 0, 1860, 1230));
}

TEST(WindowControls, BlockOutputGoesToTheSelectedBlockClampedAndNowhereWithoutOne)
{
    TonquaderProcessor processor;
    ASSERT_FALSE(processor.engine.chain.empty());
    const auto& block = processor.engine.chain.front();
    // Controls are indexed by the block's slot, not by its position in the chain.
    const auto slot = std::size_t(block.slot);
    const auto& control = processor.engine.controls[slot];

    // With no selection the write must change nothing; the checks compare with the defaults of a
    // new block.
    processor.view.selected = -1;
    TonquaderEditor::writeBlockOutput(processor, true, 5.0, 50.0);
    EXPECT_FALSE(block.invert);
    EXPECT_EQ(block.delayMs, 0.0f);
    EXPECT_FALSE(control.invert.load());
    EXPECT_EQ(control.pan.load(), 0.0f);

    processor.view.selected = block.slot;
    struct Case
    {
        bool invert;
        double delay, pan;
        float expectedDelay, expectedPan;
    };
    // Delay is limited to 0..20 ms, and pan comes in as percent and is stored as -1..1: -35
    // becomes -0.35, 150 becomes 1 and -250 becomes -1. The cases run on one block in turn, so the
    // second also shows that invert can be cleared again.
    for (const auto& c : { Case { true, 2.5, -35.0, 2.5f, -0.35f }, Case { false, 25.0, 150.0, 20.0f, 1.0f },
                           Case { true, -1.0, -250.0, 0.0f, -1.0f } })
    {
        TonquaderEditor::writeBlockOutput(processor, c.invert, c.delay, c.pan);
        EXPECT_EQ(block.invert, c.invert);
        EXPECT_FLOAT_EQ(block.delayMs, c.expectedDelay);
        EXPECT_FLOAT_EQ(block.pan, c.expectedPan);
        EXPECT_EQ(control.invert.load(), c.invert);
        EXPECT_FLOAT_EQ(control.delayMs.load(), c.expectedDelay);
        EXPECT_FLOAT_EQ(control.pan.load(), c.expectedPan);
    }
}

TEST(WindowControls, BlockOutputAndInputOfTheCardAreUndoSteps)
{
    TonquaderProcessor processor;
    std::uint32_t time = 100000;
    processor.clock = [&time] { return time; };
    processor.mouseButtonDown = [] { return false; };
    // Moves the clock on by 15 x 33 = 495 ms with a history update at each tick, which the test
    // counts on to turn a finished change into one undo step.
    const auto settle = [&processor, &time] {
        for (int i = 0; i < 15; ++i)
        {
            time += 33;
            processor.updateHistory(false);
        }
    };
    ASSERT_FALSE(processor.engine.chain.empty());
    const int slot = processor.engine.chain.front().slot;
    processor.view.selected = slot;
    settle(); // the history starts with this chain as its baseline
    ASSERT_TRUE(processor.undoStack.empty());

    TonquaderEditor::writeBlockOutput(processor, true, 7.5, -40.0);
    // Settling between the two edits keeps them apart; the stack sizes 1 and 2 depend on it.
    settle();
    EXPECT_EQ(processor.undoStack.size(), 1u);
    processor.setBlockInput(slot, -6.0f);
    settle();
    EXPECT_EQ(processor.undoStack.size(), 2u);

    processor.undo();
    processor.undo();
    // Fetched after the undos, since restoring a chain may replace the blocks an earlier reference
    // pointed to.
    const auto& block = processor.engine.chain.front();
    EXPECT_FALSE(block.invert);
    EXPECT_EQ(block.delayMs, 0.0f);
    EXPECT_EQ(block.pan, 0.0f);
    EXPECT_EQ(block.input, 0.0f);
    const auto& control = processor.engine.controls[std::size_t(slot)];
    EXPECT_FALSE(control.invert.load());
    EXPECT_EQ(control.delayMs.load(), 0.0f);
}

TEST(WindowControls, EditWatcherMarksClicksReleasesAndWheelTurns)
{
    TonquaderProcessor processor;
    TonquaderEditor::EditWatcher watcher(processor);
    juce::Component target;
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent event(source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target,
                                 juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
    // Zero stands for no edit seen. It is set again before each handler, so that none passes on
    // the mark of the one before.
    processor.lastEditMs = 0;
    watcher.mouseDown(event);
    EXPECT_NE(processor.lastEditMs, 0u);
    processor.lastEditMs = 0;
    watcher.mouseUp(event);
    EXPECT_NE(processor.lastEditMs, 0u);
    processor.lastEditMs = 0;
    watcher.mouseWheelMove(event, {});
    EXPECT_NE(processor.lastEditMs, 0u);
    processor.lastEditMs = 0;
    watcher.mouseDrag(event);
    watcher.mouseMove(event);
    EXPECT_EQ(processor.lastEditMs, 0u) << "drags and moves are not edits";
}
