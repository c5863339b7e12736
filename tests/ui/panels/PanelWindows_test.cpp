// Panels in windows of their own: the gate's call-out box and the block preset's name dialog.
#include "ui/panels/BlockBar.h"
#include "ui/panels/GatePanel.h"

#include "PanelTestSupport.h"
#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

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

#if TQ_TEST_XTEST
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace
{
struct DragWindow : juce::Component, juce::DragAndDropContainer
{
};

/** The pointer of the X server, moved and pressed as a user would. */
struct Pointer
{
    Pointer() : display(XOpenDisplay(nullptr)) {}
    ~Pointer()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    // Each step waits until a JUCE component has received the event, not for a fixed time: on
    // a loaded machine the X server's events can take longer than any pause. (JUCE's own
    // pointer position is read live from the server, so it cannot tell.)
    void moveTo(juce::Point<int> p)
    {
        XTestFakeMotionEvent(display, -1, p.x, p.y, 0);
        settle([&] { return seen.last == p; });
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(display, 1, down ? True : False, 0);
        settle([&] { return seen.down == down; });
    }
    void settle(std::function<bool()> handled = [] { return true; })
    {
        XSync(display, False);
        tq::test::pumpUntil(handled);
        // Then what the event set off (the drag image follows on a timer).
        for (int i = 0; i < 10; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }

    struct Seen : juce::MouseListener
    {
        void mouseMove(const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
        void mouseDrag(const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
        void mouseDown(const juce::MouseEvent& e) override
        {
            down = true;
            last = e.getScreenPosition();
        }
        void mouseUp(const juce::MouseEvent& e) override
        {
            down = false;
            last = e.getScreenPosition();
        }
        juce::Point<int> last;
        bool down = false;
    };
    Display* display;
    Seen seen;
    struct Listening
    {
        explicit Listening(Seen& s) : seen(s) { juce::Desktop::getInstance().addGlobalMouseListener(&seen); }
        ~Listening() { juce::Desktop::getInstance().removeGlobalMouseListener(&seen); }
        Seen& seen;
    } listening { seen };
};
} // namespace

TEST(PanelWindows, TilesDraggedWithThePointerInADragContainer)
{
    // The pointer belongs to the whole X server: a window another test opens under it takes
    // its events, so this test runs on a server of its own (tests/CMakeLists.txt).
    if (std::getenv("TQ_OWN_X_SERVER") == nullptr)
        GTEST_SKIP() << "needs an X server of its own";
    Pointer pointer;
    ASSERT_NE(pointer.display, nullptr);
    TonquaderProcessor processor;
    clearChain(processor);
    const int first = processor.engine.addBlock(tq::Delay, tq::Front, -1, -1);
    const int second = processor.engine.addBlock(tq::Reverb, tq::Front, -1, -1);
    const int third = processor.engine.addBlock(tq::Chorus, tq::Front, -1, -1);
    DragWindow window;
    window.setBounds(100, 100, 900, 300);
    BlockBar bar(processor);
    window.addAndMakeVisible(bar);
    bar.setBounds(0, 60, 900, 156);
    window.addToDesktop(0);
    window.setVisible(true);
    bool alt = false;
    bar.altDown = [&] { return alt; };
    bar.layout();
    pointer.settle();
    auto screen = [&](juce::Point<int> p) { return bar.localPointToGlobal(p); };
    auto tileOf = [&](int slot) {
        for (const auto& t : bar.tiles)
            if (t.blockId == slot)
                return t.bounds;
        return juce::Rectangle<int>();
    };

    // Dragged 12 px left of the bar: kept (and no drop, since that is outside the bar).
    const auto start = tileOf(second).getCentre();
    pointer.moveTo(screen(start));
    pointer.button(true);
    EXPECT_EQ(bar.dragSlot, second);
    pointer.moveTo(screen(start + juce::Point<int>(8, 0)));
    ASSERT_TRUE(bar.dragging);
    EXPECT_TRUE(window.isDragAndDropActive());
    pointer.moveTo(screen({ -12, 60 }));
    EXPECT_FALSE(bar.removeOnRelease);
    pointer.button(false);
    EXPECT_EQ(processor.engine.chain.size(), 3u);
    EXPECT_EQ(placeOf(processor, second), 1);

    // 13 px left: removed on release.
    pointer.moveTo(screen(start));
    pointer.button(true);
    pointer.moveTo(screen(start + juce::Point<int>(8, 0)));
    pointer.moveTo(screen({ -13, 60 }));
    EXPECT_TRUE(bar.removeOnRelease);
    pointer.button(false);
    EXPECT_EQ(blockOf(processor, second), nullptr);
    EXPECT_EQ(processor.engine.chain.size(), 2u);

    // With Alt, the first tile copied right of itself, before the last: the copy lands there.
    bar.layout();
    const auto from = tileOf(first).getCentre();
    const juce::Point<int> to(tileOf(third).getX() + 2, tileOf(third).getCentreY());
    alt = true;
    pointer.moveTo(screen(from));
    pointer.button(true);
    pointer.moveTo(screen(from + juce::Point<int>(8, 0)));
    pointer.moveTo(screen(to));
    EXPECT_TRUE(bar.dropActive);
    EXPECT_TRUE(bar.dropCopy);
    pointer.button(false);
    alt = false;
    ASSERT_EQ(processor.engine.chain.size(), 3u);
    const int copy = processor.view.selected;
    EXPECT_EQ(placeOf(processor, first), 0);
    EXPECT_EQ(placeOf(processor, copy), 1);
    EXPECT_EQ(placeOf(processor, third), 2);
    // A drag image that flies back to its tile must land before the display goes.
    pumpUntil([] { return !juce::Desktop::getInstance().getAnimator().isAnimating(); }, 3000);
    window.removeFromDesktop();
}
#endif
