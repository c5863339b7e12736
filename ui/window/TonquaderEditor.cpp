#include "ui/window/TonquaderEditor.h"

#include "app/TonquaderProcessor.h"
#include "ui/window/Morvel.h"

TonquaderEditor::TonquaderEditor(TonquaderProcessor& processor) : juce::AudioProcessorEditor(processor), owner(processor)
{
    // Fonts given by name (tooltips, alert boxes, file dialogs) resolve through the default
    // look and feel only, so it must answer from the program's typeface too.
    juce::LookAndFeel::setDefaultLookAndFeel(&defaultLookAndFeel.get());
    setLookAndFeel(&lookAndFeel);
    setSize(1240, 820);
    owner.addChangeListener(this);
    i18n::changes().addChangeListener(this);
}

TonquaderEditor::~TonquaderEditor()
{
    i18n::changes().removeChangeListener(this);
    owner.removeChangeListener(this);
    setLookAndFeel(nullptr);
    if (defaultLookAndFeel.getReferenceCount() == 1
        && &juce::LookAndFeel::getDefaultLookAndFeel() == &defaultLookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void TonquaderEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1b1d21));
    juce::String status;
    bool isError = false;
    owner.readStatus(status, isError);
    auto area = getLocalBounds().reduced(24);
    g.setColour(juce::Colours::white);
    g.setFont(morvel::font(28.0f, 1));
    g.drawText("NAM Tonquader", area.removeFromTop(40), juce::Justification::centredLeft);
    g.setFont(morvel::font(15.0f, 0));
    g.setColour(isError ? juce::Colour(0xffff6b6b) : juce::Colours::lightgrey);
    g.drawText(status, area.removeFromBottom(24), juce::Justification::centredLeft);
}

void TonquaderEditor::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &i18n::changes())
        morvel::languageChanged(); // named fonts were cached on the old language's typeface
    repaint();
}
