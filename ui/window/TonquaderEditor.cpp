#include "ui/window/TonquaderEditor.h"

#include "app/TonquaderProcessor.h"

TonquaderEditor::TonquaderEditor(TonquaderProcessor& processor) : juce::AudioProcessorEditor(processor), owner(processor)
{
    setSize(1240, 820);
    owner.addChangeListener(this);
}

TonquaderEditor::~TonquaderEditor()
{
    owner.removeChangeListener(this);
}

void TonquaderEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1b1d21));
    juce::String status;
    bool isError = false;
    owner.readStatus(status, isError);
    auto area = getLocalBounds().reduced(24);
    g.setColour(juce::Colours::white);
    g.setFont(28.0f);
    g.drawText("NAM Tonquader", area.removeFromTop(40), juce::Justification::centredLeft);
    g.setFont(15.0f);
    g.setColour(isError ? juce::Colour(0xffff6b6b) : juce::Colours::lightgrey);
    g.drawText(status, area.removeFromBottom(24), juce::Justification::centredLeft);
}

void TonquaderEditor::changeListenerCallback(juce::ChangeBroadcaster*)
{
    repaint();
}
