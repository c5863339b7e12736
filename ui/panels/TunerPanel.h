#pragma once

#include "engine/tuner/PitchAnalyzer.h"
#include "engine/tuner/Tunings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class TonquaderProcessor;

/** The tuner overlay of the main window. While it exists the engine feeds its tuner ring; a
    66 Hz timer analyses the ring on every third tick and otherwise only moves the strobe.
    Settings live in the processor's view state. Message thread. */
class TunerPanel : public juce::Component, public juce::Timer
{
public:
    explicit TunerPanel(TonquaderProcessor& processor);
    /** Stops the ring feed before anything else goes. */
    ~TunerPanel() override;

    /** Hands tuning, reference and mute to the analyser and the engine; forgets the history. */
    void applySettings();

    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** Called by the close button; the owner deletes the panel. */
    std::function<void()> onClose;

    /** Left edge of string button i of n in a row, and the button width. */
    static int stringButtonWidth(int rowWidth, int n);
    static int stringButtonX(juce::Rectangle<int> row, int n, int i);
    /** The deviation colour of a reading. */
    static juce::Colour deviationColour(const tuner::Reading& reading);

    TonquaderProcessor& processor;
    tuner::Analyzer analyzer;
    tuner::Reading shown;
    std::vector<float> samples;
    juce::Label title;
    juce::ComboBox tuningBox;
    juce::Slider a4Slider;
    juce::Label a4Label;
    juce::TextButton muteButton;
    juce::TextButton strobeButton;
    juce::TextButton closeButton;
    double strobePhase = 0.0;
    double lastTickMs = 0.0;
    int ticks = 0;
    juce::Rectangle<int> needleArea, strobeArea, stringRow;
    /** High-resolution milliseconds; tests replace it. */
    std::function<double()> clock { [] { return juce::Time::getMillisecondCounterHiRes(); } };

private:
    const tuner::Tuning& currentTuning() const;
    void paintNeedle(juce::Graphics& g, juce::Colour deviation) const;
    void paintStrobe(juce::Graphics& g, juce::Colour deviation) const;
    void paintStrings(juce::Graphics& g, juce::Colour deviation) const;
};
