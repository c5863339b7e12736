#pragma once

#include "ui/panels/EqGraph.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class TonquaderProcessor;

/** The equaliser of the selected block: the response graph, eight band rows and a reset
    button; for amplifier and cabinet blocks also the switches of their block equaliser, its
    level and a simple three-knob view. Filling the controls never writes back (`updating`).
    Message thread. */
class EqPanel : public juce::Component
{
public:
    /** One band row, left to right. */
    struct Row
    {
        juce::TextButton on;
        juce::ComboBox type;
        juce::ComboBox slope;
        juce::Slider freq, gain, q;
    };

    explicit EqPanel(TonquaderProcessor& processor);
    ~EqPanel() override;

    /** Shows the block of a slot (−1 for none). */
    void setSlot(int slot);
    /** Loads the shown block's settings into every control without notifications. */
    void refresh();
    /** Every text and tooltip in the current language. */
    void retranslate();
    /** Refills a row's type choice for the mode, keeping its selection. */
    void fillTypes(int row);
    /** Row i's band from its controls into the record and the slot's control record. */
    void writeRow(int row);
    /** The block equaliser's switches and level into the record, through the processor. */
    void writeHeader();
    /** The simple view's band layout with the three gains into the record. */
    void writeSimpleBands(float bass, float mid, float treble);
    /** Switches the block equaliser to the simple or the parametric view. */
    void showSimple(bool simpleView);

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** The band layout of the simple view for three gains in dB. */
    static std::array<eq::BandSettings, 8> simpleBands(float bass, float mid, float treble);

    TonquaderProcessor& processor;
    EqGraph graph;
    std::array<Row, 8> rows;
    juce::TextButton resetButton;
    juce::TextButton eqOnButton;
    juce::TextButton preButton, postButton;
    juce::TextButton simpleButton, paramButton;
    juce::Slider eqLevel;
    juce::Label eqLevelLabel;
    std::array<juce::Slider, 3> knobs;
    std::array<juce::Label, 3> knobLabels;
    int slot = -1;
    bool updating = false;
    bool blockEqMode = false;
    bool simple = true;

private:
    void setupRow(int row);
    void setupKnob(juce::Slider& knob);
    void selectRow(int row);
    const tq::BlockDesc* block() const;
    void layoutRows(int x, int y, int w, int rowHeight, int typeWidth, int slopeWidth, int count);
    void updateGraphTooltip();
};
