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
    /** A knob with its caption and, once bound, its host-parameter attachment. Members are
        destroyed in reverse order, so the attachment goes before the slider it listens to. */
    struct Knob
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    /** Marks the time of every click, release and wheel turn in the window, so the undo
        history can tell the user's edits from other changes. Drags and moves are not watched. */
    class EditWatcher : public juce::MouseListener
    {
    public:
        explicit EditWatcher(TonquaderProcessor& processor) : owner(processor) {}
        void mouseDown(const juce::MouseEvent&) override { mark(); }
        void mouseUp(const juce::MouseEvent&) override { mark(); }
        void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override { mark(); }

    private:
        void mark();
        TonquaderProcessor& owner;
    };

    /** Writes the selected block's output polarity, delay (ms, limited to 0 … 20) and pan
        (−100 … 100, stored as −1 … 1) into its record and its slot's control; nothing when no
        block is selected. No rebuild, no status. Message thread. */
    static void writeBlockOutput(TonquaderProcessor& processor, bool invert, double delayMs, double pan);

    /** The scaled canvas every child of the window lives on. */
    class Content : public juce::Component
    {
    };

    explicit TonquaderEditor(TonquaderProcessor& processor);
    ~TonquaderEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    // Declared before every child so that it outlives them all.
    MorvelLookAndFeel lookAndFeel;

public:

    /** Canvas height; every size is a whole multiple of the scale of this canvas. */
    static constexpr int canvasHeight = 820;
    /** Canvas width W and side-panel width d for a view: 1240 × 0 with the side panel
        closed, 1330 × 330 with the file browser, 1600 × 600 with the catalogue. */
    static int canvasWidth(const TonquaderProcessor& processor);
    static int sideWidth(const TonquaderProcessor& processor);

    /** The window scale to open with: the view's own when above 0, else the stored one;
        non-finite gives 1; limited to [0.75, 2]; above 1 also to what fits the display's
        user area (never below 1). No display: null. */
    static float restoredScale(float viewScale, double storedScale, const juce::Rectangle<int>* userArea,
                               int width);

    /** A rotary knob on the canvas bound to a host parameter (replacing any earlier binding). */
    void setupKnob(Knob& knob, const char* parameterId);
    /** A rotary knob on the canvas that the window drives itself; the wheel turns it. */
    void setupLocalKnob(juce::Slider& slider, juce::Label& label);
    /** A toggling button on the canvas bound to a host parameter (replacing any earlier binding). */
    void setupToggle(juce::TextButton& button, const char* parameterId,
                     std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>& attachment);

    Content content;

private:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    TonquaderProcessor& owner;
    EditWatcher editWatcher { owner };
    // The default look and feel while any window exists: one for all windows of the process.
    juce::SharedResourcePointer<morvel::FontLookAndFeel> defaultLookAndFeel;
    // False until the opening size is set: that first sizing records no scale.
    bool sizeRestored = false;
};
