/*
 * Checks the conversion between a control's number and its text in both directions, first through
 * the plain functions and then through sliders prepared by the setup functions. The sliders must
 * give the same texts as the functions, so a typed value and a shown value agree.
 */
#include "ui/window/ValueTexts.h"

#include "base/I18n.h"

#include <gtest/gtest.h>

#include <functional>

TEST(ValueTexts, TextsAndParsers)
{
    // std::function lets one table hold differently named formatters; the name identifies the row
    // in a failure message.
    struct TextCase
    {
        const char* name;
        std::function<juce::String(double)> text;
        double value;
        const char* expected;
    };
    // The sign depends on the rounded value: 0.04 becomes "0.0 dB" without a plus, 0.06 becomes
    // "+0.1 dB". A level carries no plus at all. Delays show two decimals at 3.0 ms but one at
    // 12.5 ms, and pan is rounded to whole numbers.
    const TextCase texts[] = {
        { "gain +", valueText::inputGain, 3.0, "+3.0 dB" },
        { "gain near 0", valueText::inputGain, 0.04, "0.0 dB" },
        { "gain just above", valueText::inputGain, 0.06, "+0.1 dB" },
        { "gain -", valueText::inputGain, -6.0, "-6.0 dB" },
        { "level", valueText::level, -12.26, "-12.3 dB" },
        { "level +", valueText::level, 3.0, "3.0 dB" },
        { "size", valueText::modelSize, 62.6, "63 %" },
        { "delay short", valueText::delay, 3.0, "3.00 ms" },
        { "delay 2.5", valueText::delay, 2.5, "2.50 ms" },
        { "delay long", valueText::delay, 12.5, "12.5 ms" },
        { "pan left", valueText::pan, -35.0, "L 35" },
        { "pan right", valueText::pan, 20.4, "R 20" },
    };
    for (const auto& c : texts)
        EXPECT_EQ(c.text(c.value), c.expected) << c.name;
    // 0.3 rounds to zero, which is shown as a word without a side. It is translated, so it does
    // not fit the table of fixed texts.
    EXPECT_EQ(valueText::pan(0.3), i18n::tr("Mitte"));

    struct ParseCase
    {
        std::function<double(const juce::String&)> parse;
        const char* text;
        double expected;
    };
    // Pan takes its side from the letter, in either case and with or without blanks; a bare "-20"
    // therefore yields 20. Delay accepts a comma as decimal sign. Text without digits gives 0 in
    // both parsers.
    const ParseCase parses[] = {
        { valueText::panFromText, "R 20", 20.0 },   { valueText::panFromText, "l 20", -20.0 },
        { valueText::panFromText, " L35", -35.0 },  { valueText::panFromText, "-20", 20.0 },
        { valueText::panFromText, "Mitte", 0.0 },   { valueText::delayFromText, "2,5 ms", 2.5 },
        { valueText::delayFromText, "12.5", 12.5 }, { valueText::delayFromText, "ms", 0.0 },
    };
    for (const auto& c : parses)
        EXPECT_DOUBLE_EQ(c.parse(juce::String::fromUTF8(c.text)), c.expected) << c.text;
}

TEST(ValueTexts, DelayAndPanSlidersOfTheBlockOutputRow)
{
    juce::Slider delay;
    setupDelaySlider(delay);
    delay.setSize(200, 40);
    EXPECT_EQ(delay.getSliderStyle(), juce::Slider::LinearBar);
    EXPECT_FALSE(delay.isTextBoxEditable());
    EXPECT_EQ(delay.getMinimum(), 0.0);
    EXPECT_EQ(delay.getMaximum(), 20.0);
    EXPECT_EQ(delay.getInterval(), 0.01);
    // The scale is skewed so that 3 ms sits in the middle. A quarter of the way gives 20 · (3/20)²
    // = 0.45 ms, three quarters about 9.1 ms, leaving more travel for short delays.
    EXPECT_NEAR(delay.proportionOfLengthToValue(0.5), 3.0, 1e-9);
    EXPECT_NEAR(delay.proportionOfLengthToValue(0.25), 0.45, 0.01);
    EXPECT_NEAR(delay.proportionOfLengthToValue(0.75), 9.1, 0.05);
    EXPECT_TRUE(delay.isDoubleClickReturnEnabled());
    EXPECT_EQ(delay.getDoubleClickReturnValue(), 0.0);
    delay.setValue(2.5, juce::dontSendNotification);
    // Goes through the slider's own conversion, so it fails if the setup function does not attach
    // the formatter.
    EXPECT_EQ(delay.getTextFromValue(delay.getValue()), "2.50 ms");

    juce::Slider pan;
    setupPanSlider(pan);
    EXPECT_EQ(pan.getMinimum(), -100.0);
    EXPECT_EQ(pan.getMaximum(), 100.0);
    EXPECT_EQ(pan.getInterval(), 1.0);
    EXPECT_TRUE(pan.isDoubleClickReturnEnabled());
    EXPECT_EQ(pan.getDoubleClickReturnValue(), 0.0);
    EXPECT_EQ(pan.getValueFromText("l 20"), -20.0);
    EXPECT_EQ(pan.getTextFromValue(-35.0), "L 35");
}
