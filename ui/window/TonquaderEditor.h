#pragma once

#include "ui/window/FontLayer.h"
#include "ui/window/MorvelLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TonquaderProcessor;

/** The processor's editor: for now a plain 1240 × 820 canvas with the program's name and
    status line, until the main window takes its place. Message thread. */
class TonquaderEditor : public juce::AudioProcessorEditor, private juce::ChangeListener
{
public:
    explicit TonquaderEditor(TonquaderProcessor& processor);
    ~TonquaderEditor() override;

    void paint(juce::Graphics& g) override;

private:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    TonquaderProcessor& owner;
    // Declared before every child so that it outlives them all.
    MorvelLookAndFeel lookAndFeel;
    // The default look and feel while any window exists: one for all windows of the process.
    juce::SharedResourcePointer<morvel::FontLookAndFeel> defaultLookAndFeel;
};
