/*
 * Turns slider values into text and typed text back into values, and sets up the delay and pan
 * bars with these functions. Only the pan's centre is translated, so its slider needs updateText()
 * after a language change.
 */
#include "ui/window/ValueTexts.h"

#include "base/I18n.h"

#include <cmath>

namespace valueText
{
juce::String inputGain(double dB)
{
    // The limit matches one decimal: 0.04 reads "0.0 dB" without a plus, 0.06 reads "+0.1 dB".
    return (dB > 0.05 ? "+" : "") + juce::String(dB, 1) + " dB";
}

juce::String level(double dB)
{
    return juce::String(dB, 1) + " dB";
}

juce::String modelSize(double percent)
{
    return juce::String(juce::roundToInt(percent)) + " %";
}

juce::String delay(double ms)
{
    return juce::String(ms, ms < 10.0 ? 2 : 1) + " ms";
}

double delayFromText(const juce::String& text)
{
    // Drops the unit and accepts a decimal comma: "3,5 ms" gives 3.5.
    return text.retainCharacters("0123456789.,").replaceCharacter(',', '.').getDoubleValue();
}

juce::String pan(double value)
{
    const int n = juce::roundToInt(value);
    if (n == 0)
        return i18n::tr("Mitte");
    return n < 0 ? "L " + juce::String(-n) : "R " + juce::String(n);
}

double panFromText(const juce::String& text)
{
    const double n = text.retainCharacters("0123456789").getDoubleValue();
    // The leading letter gives the side: "L 30" becomes -30, "R 30" and "30" become 30; text
    // without digits gives the centre.
    return text.trim().startsWithIgnoreCase("L") ? -n : n;
}
} // namespace valueText

namespace
{
void setupOutputBar(juce::Slider& slider)
{
    slider.setSliderStyle(juce::Slider::LinearBar);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, true, 80, 18);
    slider.setScrollWheelEnabled(true);
}
} // namespace

void setupDelaySlider(juce::Slider& slider)
{
    setupOutputBar(slider);
    slider.setRange(0.0, 20.0, 0.01);
    // 3 ms at the middle of the bar: 20 · 0.5^(1/k) = 3.
    slider.setSkewFactor(std::log(0.5) / std::log(3.0 / 20.0));
    slider.setDoubleClickReturnValue(true, 0.0);
    slider.textFromValueFunction = [](double v) { return valueText::delay(v); };
    slider.valueFromTextFunction = [](const juce::String& t) { return valueText::delayFromText(t); };
    // Last, so the text shown already comes from the functions just installed.
    slider.updateText();
}

void setupPanSlider(juce::Slider& slider)
{
    setupOutputBar(slider);
    slider.setRange(-100.0, 100.0, 1.0);
    slider.setDoubleClickReturnValue(true, 0.0);
    slider.textFromValueFunction = [](double v) { return valueText::pan(v); };
    slider.valueFromTextFunction = [](const juce::String& t) { return valueText::panFromText(t); };
    slider.updateText();
}
