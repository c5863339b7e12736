#pragma once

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
};
