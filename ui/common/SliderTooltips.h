#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace morvel
{
/** Gives the text box of every slider below `root` its slider's tooltip. JUCE copies a
    slider's tooltip into its text box only when it makes the box (at a change of look and
    feel), and the box answers the mouse over the slider's value, or over all of a bar: a
    tooltip set later, in another language, would not show there. Message thread. */
inline void matchSliderTextBoxTooltips(juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* slider = dynamic_cast<juce::Slider*>(child))
        {
            for (auto* part : slider->getChildren())
                if (auto* box = dynamic_cast<juce::SettableTooltipClient*>(part))
                    box->setTooltip(slider->getTooltip());
            continue;
        }
        matchSliderTextBoxTooltips(*child);
    }
}
} // namespace morvel
