#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The info card of the selected block: cover picture, title, badge and info lines, or a
    hint when no block is selected. Message thread. */
class SlotView : public juce::Component
{
public:
    ~SlotView() override = default;

    void paint(juce::Graphics& g) override;

    /** Stores the texts and repaints, only when one of them changed: the window calls this on
        every refresh. */
    void set(const juce::String& newTitle, const juce::StringArray& newLines, const juce::String& newBadge,
             bool newPlaceholder);

    juce::Image image;
    juce::String title;
    juce::String badge;
    juce::StringArray lines;
    bool placeholder = true;
};
