#pragma once

#include "engine/Chain.h"
#include "engine/dsp/Equaliser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

class TonquaderProcessor;

/** The frequency response of the shown block's equaliser bands, 20 Hz … 20 kHz by ±24 dB,
    where the user drags, double-clicks and turns the wheel on band nodes. It keeps no copy of
    the bands: every paint and gesture reads the block record anew. Message thread. */
class EqGraph : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit EqGraph(TonquaderProcessor& processor);
    ~EqGraph() override;

    /** Filter type names (German source texts) by type 0 … 6. */
    static const char* const typeNames[7];
    /** A band's colour; indices past 7 take band 7's. */
    static juce::Colour bandColour(int band);
    /** "200 Hz", "1.23 kHz", "12.3 kHz". */
    static juce::String freqText(double hz);

    /** Gain in dB of one band's filter at a frequency, designed at 48 kHz with the band's own
        gain and evaluated from its sections' analogue prototypes; 0 dB for no section. Pure;
        any thread. */
    static double bandGainDb(const eq::BandSettings& band, double frequency);
    /** The same at many frequencies, designing the filter once; adds each gain to `sum`. */
    static void addBandCurveDb(const eq::BandSettings& band, const std::vector<double>& frequencies,
                               std::vector<double>& curve, std::vector<double>& sum);
    /** The frequencies of the curve points for a plot width: N + 1 points with
        N = max(64, ⌊width⌋ / 2), from 20 Hz to 20 kHz on a log scale. */
    static std::vector<double> curveFrequencies(float plotWidth);

    /** Plot size and the mappings between the plot and frequency (Hz) or gain (dB). The
        pointer mappings give nothing when the plot has no width or height to divide by. */
    float plotWidth() const;
    float plotHeight() const;
    float xOfFreq(double hz) const;
    float yOfGain(double db) const;
    std::optional<float> freqAt(float x) const;
    std::optional<float> gainAt(float y) const;

    /** Node position of a band of the shown block. */
    juce::Point<float> nodePos(int band) const;
    /** The on band among the shown ones whose node is nearest and closer than 12 px; the
        lower band on a tie; −1 none. */
    int hitTest(juce::Point<float> p) const;

    /** Writes band `index` of the shown block (record, then the slot's control record),
        repaints and reports `onChange`. Nothing without a block or for an index past 7. */
    void commitBand(int index, const eq::BandSettings& band);

    /** The band menu and its result handler (menu id). */
    juce::PopupMenu bandMenu(int band) const;
    void handleBandMenu(int band, int result);
    void showBandMenu(int band);

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;

    /** The pointer gestures by position and modifiers, so tests can drive them headless. */
    void pressAt(juce::Point<float> p, bool popup);
    void dragTo(juce::Point<float> p, bool shift);
    void doubleClickAt(juce::Point<float> p);
    void wheelAt(juce::Point<float> p, float delta);

    TonquaderProcessor& processor;
    int slot = -1;
    int bandCount = 8;
    int selected = -1;
    int hovered = -1;
    int dragging = -1;
    bool gainOnly = false;
    std::function<void(int)> onSelect;
    std::function<void()> onChange;
    std::function<juce::Array<int>(int band)> allowedTypes;

private:
    const tq::BlockDesc* block() const;
    bool typeAllowed(int band, int type) const;
};
