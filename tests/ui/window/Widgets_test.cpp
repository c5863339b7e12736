// The window's style pieces drawn into images and probed at the pixels that show a fault.
#include "tests/ui/window/WindowTestSupport.h"
#include "ui/common/LevelMeter.h"
#include "ui/common/Morvel.h"
#include "ui/common/MorvelLookAndFeel.h"
#include "ui/window/SlotView.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// JUCE measures rotary angles clockwise from 12 o'clock. The sweep runs from 225° at the lower
// left to 495° at the lower right, 270° in all, with its middle at 2π, straight up.
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float startAngle = 1.25f * pi;
constexpr float endAngle = 2.75f * pi;

using tq::test::near;

/** Yellow-to-orange gradient: full red, little blue. */
bool warm(juce::Colour c)
{
    // Red has to be exactly full: a pixel at an antialiased edge is mixed with the black
    // background and fails.
    return c.getRed() == 0xff && c.getBlue() < 0x50;
}

std::string hex(juce::Colour c)
{
    return c.toDisplayString(true).toStdString();
}

// One knob drawing and its two probes. The position is the proportion of the sweep from 0 to 1;
// the range is given separately because it decides where the value arc begins.
struct KnobCase
{
    const char* name;
    double minimum, maximum;
    float position;
    bool enabled;
    float offsets[2]; // angles from 12 o'clock to probe on the arc
    bool valueArc[2]; // expected: value gradient (true) or bare track (false)
};

// Calls the drawing method directly with the given position. The slider's own value is never set;
// it supplies the range and the enabled state. The opaque black ground gives pixels outside the
// knob a known colour.
juce::Image drawKnob(MorvelLookAndFeel& laf, const KnobCase& c)
{
    juce::Slider slider;
    slider.setRange(c.minimum, c.maximum);
    slider.setEnabled(c.enabled);
    juce::Image image(juce::Image::ARGB, 100, 100, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::black);
    laf.drawRotarySlider(g, 0, 0, 100, 100, c.position, startAngle, endAngle, slider);
    return image;
}
} // namespace

TEST(MorvelLookAndFeel, KnobValueArcGrowsFromItsOriginAndOnlyWhenEnabled)
{
    // 100 × 100: centre (50, 50), radius 47, track 5 px at radius 44.5.
    const KnobCase cases[] = {
        { "symmetric at zero", -10, 10, 0.5f, true, { 2 * pi - 0.3f, 2 * pi + 0.3f }, { false, false } },
        { "symmetric turned right", -10, 10, 0.75f, true, { 2 * pi - 0.3f, 2 * pi + 0.3f }, { false, true } },
        { "symmetric turned left", -10, 10, 0.25f, true, { 2 * pi - 0.3f, 2 * pi + 0.3f }, { true, false } },
        { "from zero at minimum", 0, 10, 0.0f, true, { startAngle + 0.3f, endAngle - 0.3f }, { false, false } },
        { "from zero halfway", 0, 10, 0.5f, true, { startAngle + 0.3f, endAngle - 0.3f }, { true, false } },
        { "disabled", 0, 10, 0.9f, false, { startAngle + 0.3f, endAngle - 0.6f }, { false, false } },
    };
    MorvelLookAndFeel laf;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto image = drawKnob(laf, c);
        for (int i = 0; i < 2; ++i)
        {
            // Sine gives x and negative cosine gives y, because the angle starts at 12 o'clock and
            // y grows downwards. For 2π + 0.3 this is pixel (63, 7), in the middle of the track,
            // where truncation to whole pixels does no harm.
            const auto px = image.getPixelAt(int(50.0f + 44.5f * std::sin(c.offsets[i])),
                                             int(50.0f - 44.5f * std::cos(c.offsets[i])));
            if (c.valueArc[i])
                EXPECT_TRUE(warm(px)) << i << " " << hex(px);
            else
                EXPECT_TRUE(near(px, juce::Colour(morvel::trackBlue))) << i << " " << hex(px);
        }
    }
}

TEST(MorvelLookAndFeel, KnobPointerIsWhiteWhenEnabledAndGreyWhenDisabled)
{
    MorvelLookAndFeel laf;
    for (bool enabled : { true, false })
    {
        // The probe fields stay empty because drawKnob() does not read them; the half-way position
        // turns the pointer straight up.
        const KnobCase c { "pointer", -1, 1, 0.5f, enabled, {}, {} };
        const auto image = drawKnob(laf, c);
        // Pointing straight up: the body radius is 38, the pointer spans radii 35 … 14.
        const auto px = image.getPixelAt(50, 25);
        EXPECT_TRUE(near(px, enabled ? juce::Colours::white : juce::Colour(morvel::cardText))) << hex(px);
    }
}

TEST(MorvelLookAndFeel, HorizontalSliderFillsUpToTheThumbOnlyWhenEnabled)
{
    MorvelLookAndFeel laf;
    for (bool enabled : { true, false })
    {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        juce::Slider slider;
        slider.setEnabled(enabled);
        juce::Image image(juce::Image::ARGB, 200, 20, true);
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
        // The thumb is placed at x = 100 of 200. The probes at 50, 150 and 100 thus hit the filled
        // part, the empty track and the thumb. When disabled, the first two show the same track
        // colour.
        laf.drawLinearSlider(g, 0, 0, 200, 20, 100.0f, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider);
        const auto filled = image.getPixelAt(50, 10);
        if (enabled)
            EXPECT_TRUE(warm(filled)) << hex(filled);
        else
            EXPECT_TRUE(near(filled, juce::Colour(morvel::trackBlue))) << hex(filled);
        EXPECT_TRUE(near(image.getPixelAt(150, 10), juce::Colour(morvel::trackBlue)));
        EXPECT_TRUE(near(image.getPixelAt(100, 10), enabled ? juce::Colours::white : juce::Colour(morvel::cardText)));
    }
}

TEST(MorvelLookAndFeel, BarSliderFillsFromZeroOnASymmetricRangeElseFromTheLeft)
{
    struct Case
    {
        const char* name;
        double minimum, maximum;
        bool filledAt60;
    };
    // The thumb stands at x = 150 in both cases. On -10 … 10 zero lies at x = 100, so the fill
    // covers 100 to 150 and leaves x = 60 bare; on 0 … 10 it covers 0 to 150. The probe at 125 is
    // filled and the one at 175 bare either way.
    const Case cases[] = { { "symmetric", -10, 10, false }, { "from zero", 0, 10, true } };
    MorvelLookAndFeel laf;
    const auto navy = juce::Colour(morvel::deepNavy);
    // The fill is translucent, so the expected pixel is the colour laid over the navy ground and
    // not the fill colour itself.
    const auto fill = navy.overlaidWith(juce::Colour(0x612aa7ffu));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::Slider slider(juce::Slider::LinearBar, juce::Slider::NoTextBox);
        slider.setLookAndFeel(&laf);
        slider.setRange(c.minimum, c.maximum);
        slider.setBounds(0, 0, 200, 20);
        juce::Image image(juce::Image::ARGB, 200, 20, true);
        {
            juce::Graphics g(image);
            g.fillAll(juce::Colours::black);
            laf.drawLinearSlider(g, 0, 0, 200, 20, 150.0f, 0.0f, 200.0f, juce::Slider::LinearBar, slider);
        }
        EXPECT_TRUE(near(image.getPixelAt(125, 10), fill)) << hex(image.getPixelAt(125, 10));
        EXPECT_TRUE(near(image.getPixelAt(60, 10), c.filledAt60 ? fill : navy)) << hex(image.getPixelAt(60, 10));
        EXPECT_TRUE(near(image.getPixelAt(175, 10), navy));
        // The slider lets go of the shared look-and-feel before it is destroyed at the end of the
        // pass.
        slider.setLookAndFeel(nullptr);
    }
}

TEST(MorvelLookAndFeel, SliderLayoutByStyle)
{
    struct Case
    {
        const char* name;
        juce::Slider::SliderStyle style;
        int w, h;
        juce::Rectangle<int> slider, text;
    };
    // A bar uses the full area for both parts. A rotary gives its text the lowest 20 pixels, and a
    // horizontal slider gives it the right-hand 74: 200 - 74 leaves 126. If there is less room,
    // the text takes all of it and the slider part shrinks to zero, never below.
    const Case cases[] = {
        { "bar", juce::Slider::LinearBar, 120, 22, { 0, 0, 120, 22 }, { 0, 0, 120, 22 } },
        { "rotary", juce::Slider::RotaryVerticalDrag, 80, 90, { 0, 0, 80, 70 }, { 0, 70, 80, 20 } },
        { "short rotary", juce::Slider::Rotary, 40, 15, { 0, 0, 40, 0 }, { 0, 0, 40, 15 } },
        { "horizontal", juce::Slider::LinearHorizontal, 200, 20, { 0, 0, 126, 20 }, { 126, 0, 74, 20 } },
        { "narrow horizontal", juce::Slider::LinearHorizontal, 50, 20, { 0, 0, 0, 20 }, { 0, 0, 50, 20 } },
    };
    MorvelLookAndFeel laf;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The text box is asked for on the left, yet the horizontal cases expect it on the right:
        // the layout follows the slider's style and not this argument.
        juce::Slider slider(c.style, juce::Slider::TextBoxLeft);
        slider.setSize(c.w, c.h);
        const auto layout = laf.getSliderLayout(slider);
        EXPECT_EQ(layout.sliderBounds, c.slider);
        EXPECT_EQ(layout.textBoxBounds, c.text);
    }
}

TEST(MorvelIcons, FileKindsAndTheirColours)
{
    struct Case
    {
        const char* name;
        bool directory;
        juce::Colour folderColour;
        morvel::FileKind kind;
        juce::Colour centre;
    };
    // Extensions are compared without regard to case, and anything unknown, such as .txt, counts
    // as an impulse response. A transparent folder colour selects the default yellow; any other
    // colour replaces it.
    const Case cases[] = {
        { "folder", true, juce::Colours::transparentBlack, morvel::FileKind::folder, juce::Colour(morvel::sunYellow) },
        { "folder", true, juce::Colour(0xff3fbf5fu), morvel::FileKind::folder, juce::Colour(0xff3fbf5fu) },
        { "Clean.NAM", false, {}, morvel::FileKind::model, juce::Colour(morvel::sunOrange) },
        { "lead.pnam", false, {}, morvel::FileKind::model, juce::Colour(morvel::sunOrange) },
        { "LIVE.TONQ", false, {}, morvel::FileKind::preset, juce::Colour(morvel::presetGreen) },
        { "cab.wav", false, {}, morvel::FileKind::impulseResponse, juce::Colour(morvel::softBlue) },
        { "notes.txt", false, {}, morvel::FileKind::impulseResponse, juce::Colour(morvel::softBlue) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Whether the entry is a folder is passed in, so the table's names need not exist on disk.
        const auto kind = morvel::fileKindOf(juce::File("/tmp").getChildFile(c.name), c.directory);
        EXPECT_EQ(kind, c.kind);
        juce::Image image(juce::Image::ARGB, 20, 20, true);
        {
            juce::Graphics g(image);
            g.fillAll(juce::Colours::black);
            morvel::drawFileIcon(g, { 4.0f, 4.0f, 99.0f, 99.0f }, kind, c.folderColour);
        }
        EXPECT_TRUE(near(image.getPixelAt(9, 9), c.centre)) << hex(image.getPixelAt(9, 9));
        EXPECT_TRUE(near(image.getPixelAt(16, 16), juce::Colours::black)); // drawn 10 × 10, whatever the area
    }
}

TEST(LevelMeter, RunsAt30HzForItsWholeLifeAndHoldsItsPeak)
{
    // The meter reads this value through a pointer, so it is declared first and outlives the
    // meter.
    std::atomic<float> source { 0.0f };
    LevelMeter meter(&source);
    EXPECT_TRUE(meter.isTimerRunning());
    // Integer division gives 33 ms.
    EXPECT_EQ(meter.getTimerInterval(), 1000 / 30);
    meter.setVisible(false);
    EXPECT_TRUE(meter.isTimerRunning());

    source = 1.5f;
    // Ticks are made by hand. JUCE delivers timer callbacks through the message loop, which does
    // not run in this test, so no extra tick can upset the counts.
    meter.timerCallback();
    EXPECT_FLOAT_EQ(meter.level, 1.5f);
    EXPECT_FLOAT_EQ(meter.peak, 1.5f);
    source = 0.5f;
    // 45 ticks at 30 Hz hold the peak for about 1.5 seconds.
    for (int i = 0; i < 45; ++i)
        meter.timerCallback();
    EXPECT_FLOAT_EQ(meter.peak, 1.5f) << "held for 45 ticks";
    // The shown level falls by 0.85 a tick and jumps back up to the source when below it.
    EXPECT_LE(meter.level, 0.5f);
    // The level may be caught just after a fall or just after a jump, so a range from 0.425 to 0.5
    // is checked, with a little room for float rounding.
    EXPECT_GE(meter.level, 0.5f * 0.85f - 1e-6f);
    meter.timerCallback();
    // The 46th tick is the first to let the peak fall, to 1.38; the next one takes it to about
    // 1.27.
    EXPECT_FLOAT_EQ(meter.peak, 1.5f * 0.92f);
    meter.timerCallback();
    EXPECT_FLOAT_EQ(meter.peak, 1.5f * 0.92f * 0.92f);

    source = 1.4f; // at or above the held peak: the hold starts again
    meter.timerCallback();
    EXPECT_FLOAT_EQ(meter.peak, 1.4f);
    // A restarted hold has its full count again; the tick that restarts it does not use one up.
    EXPECT_EQ(meter.holdTicks, 45);
    source = 0.0f;
    meter.timerCallback();
    // With a silent source the level falls by one step to 1.19 and does not drop straight to zero.
    EXPECT_FLOAT_EQ(meter.level, 1.4f * 0.85f);
}

TEST(LevelMeter, SilenceDrawsNoBarAndAClippedPeakLineIsRedUntilItFalls)
{
    std::atomic<float> source { 0.0f };
    LevelMeter meter(&source);
    meter.setSize(20, 100);
    // Every call paints into a new image, so nothing from an earlier state can remain in the
    // pixels.
    auto render = [&meter] {
        juce::Image image(juce::Image::ARGB, 20, 100, true);
        juce::Graphics g(image);
        meter.paint(g);
        return image;
    };
    meter.timerCallback();
    auto image = render();
    EXPECT_TRUE(near(image.getPixelAt(10, 60), juce::Colour(morvel::deepNavy))) << "no bar";
    EXPECT_TRUE(near(image.getPixelAt(10, 96), juce::Colour(morvel::deepNavy))) << "peak line at the bottom";

    source = 1.5f;
    meter.timerCallback();
    // Uses the meter's own mapping from level to row, so the probe hits the line wherever the
    // scale puts it.
    const int peakRow = int(LevelMeter::yOf(1.5f, 100.0f));
    EXPECT_TRUE(near(render().getPixelAt(10, peakRow), juce::Colour(morvel::clipRed)));

    source = 0.0f;
    int ticks = 0;
    // The limit ends the loop if the peak never falls, and the tick count then fails instead of
    // the test hanging.
    while (meter.peak > 1.0f && ticks < 200)
    {
        meter.timerCallback();
        ++ticks;
    }
    // The peak stands still for 45 ticks and then needs five falling ones: about 1.07 after the
    // fourth, 0.99 after the fifth.
    EXPECT_EQ(ticks, 45 + 5); // 1.5 · 0.92^5 ≤ 1 < 1.5 · 0.92^4
    while (meter.peak > 0.5f) // clear of the 0 dB mark
        meter.timerCallback();
    image = render();
    EXPECT_TRUE(near(image.getPixelAt(10, int(LevelMeter::yOf(meter.peak, 100.0f))), juce::Colours::white));
}

namespace
{
/** Counts repaints of the component it is attached to. */
struct RepaintCounter : juce::CachedComponentImage
{
    // Points to the test's own counter, which must live as long as this object is attached.
    int* count;
    explicit RepaintCounter(int* c) : count(c) {}
    void paint(juce::Graphics&) override {}
    // JUCE reports a repaint of the whole component here and one of a part through invalidate(),
    // so both have to count. Returning true lets the repaint go on as usual.
    bool invalidateAll() override
    {
        ++*count;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++*count;
        return true;
    }
    void releaseResources() override {}
};
} // namespace

TEST(SlotView, SetRepaintsOnlyOnAChange)
{
    SlotView card;
    EXPECT_FALSE(card.image.isValid());
    EXPECT_TRUE(card.title.isEmpty() && card.badge.isEmpty() && card.lines.isEmpty());
    EXPECT_TRUE(card.placeholder);

    int repaints = 0;
    // JUCE drops repaints of a component that is invisible or has no area, so without size and
    // visibility the counter would stay at zero whatever set() does.
    card.setSize(300, 120);
    card.setVisible(true);
    // The card takes ownership of the counter object, so the test does not delete it.
    card.setCachedComponentImage(new RepaintCounter(&repaints));
    repaints = 0; // attaching invalidates once

    struct Step
    {
        const char* title;
        juce::StringArray lines;
        const char* badge;
        bool placeholder;
        // A running total over all steps so far, not the number for this step.
        int repaintsAfter;
    };
    // The first step repeats the defaults and must cost nothing. The second changes all four
    // values and still costs one repaint. After that a single value changes at a time, so a field
    // left out of the comparison would show up as a missing count.
    const Step steps[] = {
        { "", {}, "", true, 0 },
        { "Plexi", { "48 kHz" }, "A2", false, 1 },
        { "Plexi", { "48 kHz" }, "A2", false, 1 },
        { "Plexi", { "44.1 kHz" }, "A2", false, 2 },
        { "Plexi", { "44.1 kHz" }, "", false, 3 },
        { "Plexi", { "44.1 kHz" }, "", true, 4 },
        { "Plexi", { "44.1 kHz" }, "", true, 4 },
    };
    for (const auto& s : steps)
    {
        card.set(s.title, s.lines, s.badge, s.placeholder);
        EXPECT_EQ(repaints, s.repaintsAfter) << s.title << " " << s.lines.joinIntoString(",");
    }
    // Detaching deletes the counter object while the variable it points to still exists.
    card.setCachedComponentImage(nullptr);
}

TEST(SlotView, DrawsOnlyTheLinesThatLeaveFourteenPixels)
{
    // 95 high: content 79, title 28 and gap 4 leave 47 → lines of 17 and 17, then 13 is too little.
    SlotView card;
    card.setSize(300, 95);
    // Full-block characters fill their cells, so a probe inside a line meets text colour and not a
    // gap between letters.
    const juce::String block = juce::String::fromUTF8("██████████");
    card.set("Plexi", { block, block, block, block }, "", false);
    juce::Image image(juce::Image::ARGB, 300, 95, true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
        card.paint(g);
    }
    const auto text = juce::Colour(morvel::cardHi);
    // With 8 pixels of margin, a title of 28 and a gap of 4, the lines cover rows 40 to 57 and 57
    // to 74, and these two probes lie near their middles.
    EXPECT_TRUE(near(image.getPixelAt(20, 48), text, 8)) << hex(image.getPixelAt(20, 48));
    EXPECT_TRUE(near(image.getPixelAt(20, 65), text, 8)) << hex(image.getPixelAt(20, 65));
    // Row 84 is where a third line of 13 pixels would be. The wider tolerance of 40 makes the
    // check stricter here, as even a colour roughly like the text would fail it.
    EXPECT_FALSE(near(image.getPixelAt(20, 84), text, 40)) << hex(image.getPixelAt(20, 84));
}
