// Needs the 1440 x 875 X server the window tests start for the tests named MainWindowOnADisplay.
#include "app/TonquaderProcessor.h"
#include "support/MessageLoop.h"
#include "tests/ui/window/WindowTestSupport.h"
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
    const bool made = []
    {
        void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return false;
        using Open = void* (*)(const char*);
        using Intern = unsigned long (*)(void*, const char*, int);
        using Sync = int (*)(void*, int);
        auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<Intern>(dlsym(x11, "XInternAtom"));
        auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
        if (open == nullptr || intern == nullptr || sync == nullptr)
            return false;
        void* display = open(nullptr);
        if (display == nullptr)
            return false;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN" })
            intern(display, name, 0);
        sync(display, 0);
        // Left open: a fresh X server forgets its atoms when its last client leaves.
        return true;
    }();
    juce::ignoreUnused(made);
}

bool onTestScreen()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return display != nullptr && display->userArea == R(0, 0, 1440, 875);
}

// JUCE looks the atoms up once, when it first opens the display: before any test runs.
const bool atomsMade = []
{
    if (std::getenv("DISPLAY") != nullptr)
        makeWindowManagerAtoms();
    return true;
}();

/** A top-level window around the editor, as the standalone host puts it. */
struct HostWindow : juce::Component
{
    void resized() override
    {
        if (auto* child = getChildComponent(0))
            child->setTopLeftPosition(0, 0);
    }
    void childBoundsChanged(juce::Component* child) override { setSize(child->getWidth(), child->getHeight()); }
};
} // namespace

TEST(MainWindowOnADisplay, WideningForTheCatalogueKeepsTheWindowOnTheScreen)
{
    if (!onTestScreen())
        GTEST_SKIP() << "no 1440 x 875 display";
    const struct
    {
        float scale;
        int x;
        int expectedX;
    } cases[] = { { 0.75f, 480, 240 }, { 1.0f, 150, 0 }, { 0.75f, 20, 20 } };
    for (const auto& c : cases)
    {
        TonquaderProcessor processor;
        TonquaderEditor editor(processor);
        editor.setSize(juce::roundToInt(1240 * c.scale), juce::roundToInt(820 * c.scale));
        HostWindow host;
        host.addAndMakeVisible(editor);
        host.setSize(editor.getWidth(), editor.getHeight());
        host.setTopLeftPosition(c.x, 10);
        host.addToDesktop(0);
        host.setVisible(true);
        pump(50);
        processor.view.browserTab = true;
        editor.setBrowserOpen(true);
        editor.standaloneFixUp();
        EXPECT_EQ(host.getX(), c.expectedX) << c.scale << " " << c.x;
        EXPECT_EQ(host.getY(), 10);
        EXPECT_EQ(host.getWidth(), juce::roundToInt(1600 * c.scale));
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

    editor.newButton.setWantsKeyboardFocus(true);
    editor.newButton.grabKeyboardFocus();
    EXPECT_TRUE(tq::test::pumpUntil([&] { return editor.hasKeyboardFocus(false); })) << "back on the window";

    juce::TextEditor field;
    field.setBounds(10, 10, 100, 24);
    editor.content.addAndMakeVisible(field);
    field.grabKeyboardFocus();
    EXPECT_TRUE(tq::test::pumpUntil([&] { return field.hasKeyboardFocus(false); }));
    EXPECT_FALSE(editor.tunerPanel != nullptr);
    editor.content.removeChildComponent(&field);
    editor.removeFromDesktop();
}

TEST(MainWindowOnADisplay, AMenuOpenWhenTheWindowGoesDoesNothing)
{
    if (!onTestScreen())
        GTEST_SKIP() << "no 1440 x 875 display";
    TonquaderProcessor processor;
    auto editor = std::make_unique<TonquaderEditor>(processor);
    editor->setSize(1240, 820);
    editor->addToDesktop(0);
    editor->setVisible(true);
    pump(50);
    editor->showMenu();
    editor->showPresetMenu();
    pump(50);
    editor.reset(); // the menus close with it and their results find no window
    pump(100);
    EXPECT_FALSE(processor.view.browser);
}
