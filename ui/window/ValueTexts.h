#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Value texts of the window's own controls, and the sliders of the block-output row.
    Message thread. */
namespace valueText
{
/** Block input gain in dB: "+3.0 dB", "0.0 dB" (0.04), "-6.0 dB". */
juce::String inputGain(double dB);
/** Block level in dB, one decimal. */
juce::String level(double dB);
/** Model size in percent, whole numbers. */
juce::String modelSize(double percent);
/** Delay in ms: two decimals below 10, else one. */
juce::String delay(double ms);
/** Reads a typed delay: digits, "." and "," only ("," as the decimal point); 0 when none. */
double delayFromText(const juce::String& text);
/** Pan: the translation of "Mitte" at 0, else "L n" or "R n". */
juce::String pan(double value);
/** Reads a typed pan: its digits, negative when the text starts with "L" in either case
    (a minus sign is dropped with every other character). */
double panFromText(const juce::String& text);
} // namespace valueText

/** The block's output delay: a bar from 0 to 20 ms, 3 ms at its middle. */
void setupDelaySlider(juce::Slider& slider);
/** The block's pan: a bar from L 100 to R 100. */
void setupPanSlider(juce::Slider& slider);
