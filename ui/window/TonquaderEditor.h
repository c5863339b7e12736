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
    void resized() override;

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

private:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    TonquaderProcessor& owner;
    // Declared before every child so that it outlives them all.
    MorvelLookAndFeel lookAndFeel;
    // The default look and feel while any window exists: one for all windows of the process.
    juce::SharedResourcePointer<morvel::FontLookAndFeel> defaultLookAndFeel;
    // False until the opening size is set: that first sizing records no scale.
    bool sizeRestored = false;
};
