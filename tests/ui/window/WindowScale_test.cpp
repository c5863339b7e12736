/*
 * Pins down how the editor window's scale is chosen, limited, recorded and stored. The first two
 * tests call static functions of the editor with plain numbers; the next two build real editors
 * and follow the scale from the settings through `processor.view.scale` and back to the settings
 * when the editor is destroyed; the last checks fitting to a screen. The tests that build editors
 * share the "windowScale" setting with the program's own settings file, so each puts the value it
 * needs there before building one.
 */
#include "app/TonquaderProcessor.h"
#include "base/AppSettings.h"
#include "ui/window/TonquaderEditor.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace
{
// Saves before the handle goes away, because the editor and `storedScale` read through handles of
// their own.
void storeScale(double value)
{
    auto settings = tq::openAppSettings();
    settings->setValue("windowScale", value);
    settings->saveIfNeeded();
}

// Removes the key instead of storing 0, so that "nothing stored" can be told apart from a stored
// number.
void forgetScale()
{
    auto settings = tq::openAppSettings();
    settings->removeValue("windowScale");
    settings->saveIfNeeded();
}

// The stored scale, or a void var when the key is absent; `getDoubleValue` alone would give 0 for
// both an absent key and a stored 0.
juce::var storedScale()
{
    return tq::openAppSettings()->getValue("windowScale", {}).isEmpty()
               ? juce::var()
               : juce::var(tq::openAppSettings()->getDoubleValue("windowScale"));
}
} // namespace

TEST(WindowScale, RestoredScaleIsLimitedAndFitsTheDisplay)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    const juce::Rectangle<int> display(0, 0, 1440, 875);
    struct Case
    {
        const char* name;
        float view;
        double stored;
        bool withDisplay;
        int width;
        float expected;
    };
    // A view scale above 0 wins over the setting; 0 or less means none was chosen. The result lies
    // between 0.75 and 2, and a value that is not finite gives 1. On the 1440 x 875 display the
    // height leaves 835 of 820 units, about 1.018. With the catalogue open the width would allow
    // at most 1440 / 1600 = 0.9, yet 1 is expected: fitting reduces an enlarged window no further
    // than 1.
    const Case cases[] = {
        { "stored 0.5", 0.0f, 0.5, false, 1240, 0.75f },
        { "stored 3", 0.0f, 3.0, false, 1240, 2.0f },
        { "stored NaN", 0.0f, nan, false, 1240, 1.0f },
        { "stored infinity", 0.0f, inf, false, 1240, 1.0f },
        { "view beats setting", 1.25f, 1.75, false, 1240, 1.25f },
        { "negative view reads the setting", -1.0f, 1.75, false, 1240, 1.75f },
        { "display fit", 0.0f, 1.5, true, 1240, 835.0f / 820.0f },
        { "display fit, catalogue open", 0.0f, 1.5, true, 1600, 1.0f },
        { "below 1 stays", 0.0f, 0.9, true, 1240, 0.9f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(TonquaderEditor::restoredScale(c.view, c.stored, c.withDisplay ? &display : nullptr, c.width),
                    c.expected, 1e-5f);
    }
}

TEST(WindowScale, CanvasWidthFollowsTheSidePanel)
{
    TonquaderProcessor processor;
    struct Case
    {
        bool browser, catalogue;
        int width, side;
    };
    // The tab matters only while the side panel is open. An open panel also narrows the rest of
    // the window from 1240 to 1000, so the totals are 1000 + 330 and 1000 + 600.
    for (const auto& c : { Case { false, false, 1240, 0 }, Case { false, true, 1240, 0 },
                           Case { true, false, 1330, 330 }, Case { true, true, 1600, 600 } })
    {
        processor.view.browser = c.browser;
        processor.view.browserTab = c.catalogue;
        EXPECT_EQ(TonquaderEditor::canvasWidth(processor), c.width);
        EXPECT_EQ(TonquaderEditor::sideWidth(processor), c.side);
        EXPECT_EQ(TonquaderEditor::canvasWidth(processor) - c.side, c.browser ? 1000 : 1240);
    }
}

TEST(WindowScale, OpeningSizeRecordsNothingAndLaterResizesRecordTheScale)
{
    TonquaderProcessor processor;
    storeScale(1.5);
    // Zero stands for "no scale chosen yet", which makes the editor take the stored 1.5.
    processor.view.scale = 0.0f;
    auto editor = std::make_unique<TonquaderEditor>(processor);
    const float s = TonquaderEditor::restoredScale(0.0f, 1.5, nullptr, 1240);
    // On a machine with a display the opening size depends on that display, so the exact 1240 x
    // 1.5 by 820 x 1.5 is checked only without one.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        EXPECT_EQ(editor->getWidth(), 1860);
        EXPECT_EQ(editor->getHeight(), 1230);
    }
    // Holds with a display too, since fitting can only shrink the window; the half pixel allows
    // for rounding to whole pixels.
    EXPECT_LE(float(editor->getWidth()), 1240.0f * s + 0.5f);
    EXPECT_EQ(processor.view.scale, 0.0f) << "the opening size is not a user's choice";
    EXPECT_TRUE(editor->isResizable());
    const auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    // The limits are the 1240 x 820 canvas times 0.75 and times 2.
    EXPECT_EQ(constrainer->getMinimumWidth(), 930);
    EXPECT_EQ(constrainer->getMaximumWidth(), 2480);
    EXPECT_EQ(constrainer->getMinimumHeight(), 615);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1640);
    EXPECT_NEAR(constrainer->getFixedAspectRatio(), 1240.0 / 820.0, 1e-9);

    // The recorded scale is the width over 1240: 1860 gives 1.5 and 1550 gives 1.25. Each size
    // keeps the fixed aspect ratio.
    editor->setSize(1240, 820);
    EXPECT_FLOAT_EQ(processor.view.scale, 1.0f);
    editor->setSize(1860, 1230);
    EXPECT_FLOAT_EQ(processor.view.scale, 1.5f);
    editor->setSize(1550, 1025);
    EXPECT_FLOAT_EQ(processor.view.scale, 1.25f);
    // Destroying the editor is what writes the scale, so the setting can be read only after this.
    editor.reset();
    EXPECT_EQ(storedScale(), juce::var(1.25));
}

TEST(WindowScale, ClosingStoresTheScaleOnlyWhenItChanged)
{
    struct Case
    {
        const char* name;
        float viewScale;
        juce::var before;
        juce::var after;
    };
    // A scale of 0 writes nothing, and neither does one within 0.001 of the stored value: 1.2
    // against 1.2005 differs by 0.0005. The last case expects `double(1.2f)`, as the float widened
    // to double is not exactly 1.2.
    const Case cases[] = {
        { "never resized", 0.0f, juce::var(), juce::var() },
        { "within 0.001", 1.2f, juce::var(1.2005), juce::var(1.2005) },
        { "changed", 1.2f, juce::var(1.25), juce::var(double(1.2f)) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.before.isVoid())
            forgetScale();
        else
            storeScale(double(c.before));
        TonquaderProcessor processor;
        {
            // The inner block ends the editor before the setting is read, and before the processor
            // it refers to.
            TonquaderEditor editor(processor);
            processor.view.scale = c.viewScale; // as a project restore leaves it
        }
        const auto after = storedScale();
        if (c.after.isVoid())
            EXPECT_TRUE(after.isVoid());
        else
            EXPECT_NEAR(double(after), double(c.after), 1e-9);
    }
    forgetScale();
}

TEST(WindowScale, FittedScaleKeepsTheWholeWindowOnTheScreen)
{
    // The standalone window adds 8 pixels of borders and a 26-pixel title bar.
    const juce::Point<int> frame(8, 34);
    struct Case
    {
        const char* name;
        float scale;
        int width;
        juce::Rectangle<int> screen;
        float expected;
    };
    // Each expected value is the tighter of (screen width - 8) / canvas width and (screen height -
    // 34) / 820, unless the requested scale is already smaller. For 1366 x 768 the height decides:
    // 734 / 820 is about 0.895, while the width would allow 1358 / 1240.
    const Case cases[] = {
        { "1366 x 768", 1.0f, 1240, { 0, 0, 1366, 768 }, 734.0f / 820.0f },
        { "1440 x 900 with the catalogue", 1.0f, 1600, { 0, 0, 1440, 900 }, 1432.0f / 1600.0f },
        { "fits already", 1.0f, 1240, { 0, 0, 1920, 1080 }, 1.0f },
        { "a scale that fits stays", 1.5f, 1330, { 0, 0, 2560, 1440 }, 1.5f },
        { "the largest scale on a large screen", 2.0f, 1330, { 0, 0, 2560, 1440 }, 1406.0f / 820.0f },
        { "a second screen's area", 1.0f, 1240, { 1920, 0, 1366, 768 }, 734.0f / 820.0f },
        { "never below the smallest scale", 1.0f, 1600, { 0, 0, 800, 600 }, 0.75f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const float s = TonquaderEditor::fittedScale(c.scale, c.width, c.screen, frame);
        EXPECT_NEAR(s, c.expected, 1e-5f);
        // At the 0.75 floor the window may be larger than the screen: 1600 x 0.75 is 1200 pixels
        // on a screen 800 wide.
        if (c.expected > 0.75f)
        {
            EXPECT_LE(juce::roundToInt(float(c.width) * s) + frame.x, c.screen.getWidth());
            EXPECT_LE(juce::roundToInt(820.0f * s) + frame.y, c.screen.getHeight());
        }
    }
}
