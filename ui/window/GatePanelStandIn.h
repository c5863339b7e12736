#pragma once

// The gate panel the main window shows in a call-out box, reduced to what the window uses.

#include "ui/window/TonquaderEditor.h"

#include <array>

/** The five noise-gate knobs. Message thread. */
class GatePanel : public juce::Component
{
public:
    void resized() override
    {
        for (int i = 0; i < int(knobs.size()); ++i)
        {
            knobs[std::size_t(i)].label.setBounds(8 + 92 * i, 6, 92, 16);
            knobs[std::size_t(i)].slider.setBounds(14 + 92 * i, 22, 80, 100);
        }
    }

    std::array<TonquaderEditor::Knob, 5> knobs;
};
