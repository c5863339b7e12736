// Needs the 1440 x 875 X server the window tests start for the tests named MainWindowOnADisplay.
#include "app/TonquaderProcessor.h"
#include "support/MessageLoop.h"
#include "tests/ui/window/WindowTestSupport.h"
#include "ui/window/StandaloneContent.h"
#include "ui/window/TonquaderEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace
{
using R = juce::Rectangle<int>;

using tq::test::pump;

/** JUCE asks for the window-manager atoms only if they exist, and a fresh X server has none:
    a window put on the desktop would fail on them. Made through the X library JUCE loads too. */
void makeWindowManagerAtoms()
{
    // Any missing piece (library, symbol or server) ends the attempt with false, and the result is
    // not acted on: a machine without X can still run the other tests.
    const bool made = [] {
        void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return false;
        using Open = void* (*) (const char*);
        using Intern = unsigned long (*)(void*, const char*, int);
        using Sync = int (*)(void*, int);
        // The signatures are written out by hand because no X header is included, so they must
        // match Xlib's C ones: pointers for the display, unsigned long for an atom and int for its
        // Bool.
        auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<Intern>(dlsym(x11, "XInternAtom"));
        auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
        if (open == nullptr || intern == nullptr || sync == nullptr)
            return false;
        // A null name makes Xlib take the server from the DISPLAY variable.
        void* display = open(nullptr);
        if (display == nullptr)
            return false;
        for (const char* name :
             { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
               "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            intern(display, name, 0);
        sync(display, 0);
        // Left open: a fresh X server forgets its atoms when its last client leaves.
        return true;
    }();
    juce::ignoreUnused(made);
}

// The positions and sizes expected below hold for this exact screen, so any other size, or no
// display at all, means a skip. GTEST_SKIP returns from the function it stands in, which is why
// each test calls it itself.
bool onTestScreen()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return display != nullptr && display->userArea == R(0, 0, 1440, 875);
}

// JUCE looks the atoms up once, when it first opens the display: before any test runs.
const bool atomsMade = [] {
    if (std::getenv("DISPLAY") != nullptr)
        makeWindowManagerAtoms();
    return true;
}();

/** A top-level window around the editor, as the standalone host puts it. */
struct HostWindow : juce::Component
{
    // Works as a pair with childBoundsChanged: the host takes the child's size, and its own resize
    // puts the child back at the corner. This settles because setting bounds that are already in
    // place triggers no further callback. Before a child is added there is nothing to move.
    void resized() override
    {
        if (auto* child = getChildComponent(0))
            child->setTopLeftPosition(0, 0);
    }
    void childBoundsChanged(juce::Component* child) override { setSize(child->getWidth(), child->getHeight()); }
};

/** The standalone program's window: a title bar and resizable borders around the content. */
struct ProgramWindow : juce::DocumentWindow
{
    ProgramWindow(TonquaderProcessor& processor, juce::Value& mute)
        : juce::DocumentWindow("NAM Tonquader", juce::Colour(0xff1b1d21), juce::DocumentWindow::closeButton)
    {
        // With JUCE drawing the title bar, the bar lies inside the component's bounds, so the
        // window sizes compared with the screen include it.
        setUsingNativeTitleBar(false);
        setResizable(true, false);
        // The window deletes the content, and the true makes it follow the content's size, which
        // is how resizing the editor can resize the window.
        setContentOwned(new StandaloneContent(processor, mute, {}), true);
    }
    TonquaderEditor& editor() const
    {
        return *dynamic_cast<TonquaderEditor*>(dynamic_cast<StandaloneContent*>(getContentComponent())->getEditor());
    }
    void closeButtonPressed() override {}
};
} // namespace

TEST(MainWindowOnADisplay, TheEditorTakesTheKeysWhenItsWindowIsShownOrActiveAgain)
{
    if (!onTestScreen())
        GTEST_SKIP() << "no 1440 x 875 display";
    TonquaderProcessor processor;
    juce::Value mute(false);
    ProgramWindow window(processor, mute);
    window.setTopLeftPosition(20, 10);
    window.setVisible(true);
    auto& editor = window.editor();
    // Focus changes arrive through the message loop, hence the wait. The false asks for the editor
    // itself, so focus on one of its children would not count.
    EXPECT_TRUE(tq::test::pumpUntil([&] { return editor.hasKeyboardFocus(false); })) << "when first shown";

    // The window itself takes the focus, as when it becomes active with nothing inside focused.
    window.grabKeyboardFocus();
    EXPECT_TRUE(tq::test::pumpUntil([&] { return editor.hasKeyboardFocus(false); })) << "when active again";
    ASSERT_TRUE(editor.hasKeyboardFocus(false));

    // Its keys reach the editor: T opens the tuner.
    juce::ComponentPeer* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    // Handing the key to the peer takes the route of a real key press from there on: it goes to
    // the component with the focus, so the ASSERT above has to hold first.
    peer->handleKeyPress(juce::KeyPress('t', {}, 't'));
    EXPECT_NE(editor.tunerPanel, nullptr);
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_EQ(editor.tunerPanel, nullptr);
}

TEST(MainWindowOnADisplay, TheWindowShrinksToFitTheScreenAndStaysOnIt)
{
    if (!onTestScreen())
        GTEST_SKIP() << "no 1440 x 875 display";
    // At 1.05 the editor is 1302 x 861, which alone would fit in 875; the title bar and borders
    // make the window too tall. At 1.0 its 820 needs the mute notice as well to go over. The
    // catalogue case is too wide instead.
    const struct
    {
        const char* name;
        float scale;
        bool catalogue;
        bool muted;
    } cases[] = {
        { "too tall at the start", 1.05f, false, false },
        { "too tall with the mute notice", 1.0f, false, true },
        { "the catalogue opening", 1.0f, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TonquaderProcessor processor;
        juce::Value mute(c.muted);
        ProgramWindow window(processor, mute);
        auto& editor = window.editor();
        editor.setSize(juce::roundToInt(1240 * c.scale), juce::roundToInt(820 * c.scale));
        window.setTopLeftPosition(100, 0);
        window.setVisible(true);
        pump(50);
        if (c.catalogue)
        {
            processor.view.browserTab = true;
            editor.setBrowserOpen(true);
        }
        // Read after the catalogue has opened but before the fit, so a difference at the end can
        // come from the fit alone.
        const float chosen = processor.view.scale;
        if (c.catalogue)
        {
            EXPECT_GT(window.getWidth(), 1440) << "wider than the screen before the fit";
            editor.standaloneFixUp();
        }
        else
        {
            EXPECT_GT(window.getHeight(), 875) << "taller than the screen before the fit";
            editor.fitOnDisplay();
        }
        const auto bounds = window.getScreenBounds();
        EXPECT_TRUE(R(0, 0, 1440, 875).contains(bounds)) << bounds.toString();
        // The proportions are kept, so one side limits the size and a single edge has to touch the
        // screen's.
        EXPECT_TRUE(bounds.getRight() == 1440 || bounds.getBottom() == 875) << "as large as fits";
        // The tolerance covers rounding to whole pixels. The canvas width is asked for because it
        // grows with the catalogue while the height stays 820.
        EXPECT_NEAR(double(editor.getWidth()) / editor.getHeight(),
                    double(TonquaderEditor::canvasWidth(processor)) / 820.0, 0.01);
        EXPECT_EQ(processor.view.scale, chosen) << "the user's scale stays recorded";
    }
}

TEST(MainWindowOnADisplay, WideningForTheCatalogueKeepsTheWindowOnTheScreen)
{
    if (!onTestScreen())
        GTEST_SKIP() << "no 1440 x 875 display";
    // With the catalogue the canvas is 1600 wide, so 0.75 gives 1200. From x = 480 that would end
    // at 1680, so the window moves left to 1440 - 1200 = 240; from x = 20 it ends at 1220 and
    // stays. At 1.0 the 1600 exceeds the screen and is cut to 1440 at x = 0.
    const struct
    {
        float scale;
        int x;
        int expectedX;
        int expectedWidth;
    } cases[] = { { 0.75f, 480, 240, 1200 }, { 1.0f, 150, 0, 1440 }, { 0.75f, 20, 20, 1200 } };
    for (const auto& c : cases)
    {
        TonquaderProcessor processor;
        TonquaderEditor editor(processor);
        editor.setSize(juce::roundToInt(1240 * c.scale), juce::roundToInt(820 * c.scale));
        HostWindow host;
        host.addAndMakeVisible(editor);
        // Adding a child does not report its bounds, so the first size is set here; later changes
        // arrive through childBoundsChanged.
        host.setSize(editor.getWidth(), editor.getHeight());
        host.setTopLeftPosition(c.x, 10);
        // No style flags means no title bar or border, so the host is exactly as wide as the
        // editor.
        host.addToDesktop(0);
        host.setVisible(true);
        pump(50);
        processor.view.browserTab = true;
        editor.setBrowserOpen(true);
        editor.standaloneFixUp();
        EXPECT_EQ(host.getX(), c.expectedX) << c.scale << " " << c.x;
        EXPECT_EQ(host.getY(), 10);
        EXPECT_EQ(host.getWidth(), c.expectedWidth) << "as wide as the screen at most";
        // The host does not own the editor, so the two are separated before both leave scope.
        host.removeChildComponent(&editor);
    }
}

TEST(MainWindowOnADisplay, FocusGoesBackToTheWindowButTextFieldsKeepIt)
{
    if (!onTestScreen())
        GTEST_SKIP() << "no 1440 x 875 display";
    TonquaderProcessor processor;
    TonquaderEditor editor(processor);
    editor.setSize(1240, 820);
    editor.addToDesktop(0);
    editor.setVisible(true);
    pump(50);

    // Without this the button might refuse the focus, and the test would not show that the editor
    // takes it back.
    editor.newButton.setWantsKeyboardFocus(true);
    editor.newButton.grabKeyboardFocus();
    EXPECT_TRUE(tq::test::pumpUntil([&] { return editor.hasKeyboardFocus(false); })) << "back on the window";

    juce::TextEditor field;
    field.setBounds(10, 10, 100, 24);
    editor.content.addAndMakeVisible(field);
    field.grabKeyboardFocus();
    EXPECT_TRUE(tq::test::pumpUntil([&] { return field.hasKeyboardFocus(false); }));
    EXPECT_FALSE(editor.tunerPanel != nullptr);
    // The field is a local that the content does not own, so it is taken out before it is
    // destroyed.
    editor.content.removeChildComponent(&field);
    editor.removeFromDesktop();
}

TEST(MainWindowOnADisplay, AMenuOpenWhenTheWindowGoesDoesNothing)
{
    if (!onTestScreen())
        GTEST_SKIP() << "no 1440 x 875 display";
    TonquaderProcessor processor;
    // Held by pointer so that the editor can be destroyed in mid-test while the processor, which
    // it refers to, lives on.
    auto editor = std::make_unique<TonquaderEditor>(processor);
    editor->setSize(1240, 820);
    editor->addToDesktop(0);
    editor->setVisible(true);
    pump(50);
    editor->showMenu();
    editor->showPresetMenu();
    pump(50);
    editor.reset(); // the menus close with it and their results find no window
    // Gives the closed menus' callbacks time to arrive after the editor has gone, which is the
    // moment this test is about.
    pump(100);
    EXPECT_FALSE(processor.view.browser);
}
