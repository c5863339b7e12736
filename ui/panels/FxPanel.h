#pragma once

#include "engine/Chain.h"
#include "engine/EffectParams.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

class TonquaderProcessor;

/** The parameters of the selected effect block, or the controls of a parametric amplifier
    model: up to twelve knobs and choice boxes with captions, each learnable from a MIDI
    controller through its context menu; tap tempo for delays, transport buttons for the looper
    and a live readout for compressor, filter and looper. A 15 Hz timer follows changes made
    elsewhere and debounces hall rebuilds of impulse-response reverbs. Message thread. */
class FxPanel : public juce::Component, public juce::Timer
{
public:
    /** A knob whose popup click asks for its learn menu instead of turning it. */
    class LearnKnob : public juce::Slider
    {
    public:
        void mouseDown(const juce::MouseEvent& e) override;
        void mouseDrag(const juce::MouseEvent& e) override;
        void mouseUp(const juce::MouseEvent& e) override;
        std::function<void()> onLearn;

    private:
        bool learnClick = false;
    };

    /** A choice box whose popup click asks for its learn menu instead of opening. */
    class LearnChoice : public juce::ComboBox
    {
    public:
        void mouseDown(const juce::MouseEvent& e) override;
        void mouseUp(const juce::MouseEvent& e) override;
        std::function<void()> onLearn;

    private:
        bool learnClick = false;
    };

    struct Control
    {
        LearnKnob knob;
        LearnChoice choice;
        juce::Label label;
        bool isChoice = false;
    };

    /** Value each looper button writes into the looper's "mode": record, overdub, play, stop,
        clear. */
    static constexpr std::array<int, 5> loopButtonModes { 1, 2, 3, 0, 4 };

    explicit FxPanel(TonquaderProcessor& processor);
    ~FxPanel() override;

    /** Shows the block of a slot (−1 for none); a pending hall rebuild of the previous slot
        happens now. */
    void setSlot(int slot);
    /** The block's values into the controls without notifications, then the enabling rules. */
    void refresh();
    /** Every text and tooltip in the current language. */
    void retranslate();
    /** Captions with their MIDI state. */
    void updateLabels();

    /** The learn menu of control i and its result handler; `slotThen` and `defaultThen` are
        the slot shown and the parameter's default when the menu opened. */
    juce::PopupMenu learnMenu(int control) const;
    void handleLearnMenu(int control, int result, int slotThen, float defaultThen);
    void showLearnMenu(int control);

    /** One tap of the tap-tempo button at a time in milliseconds. */
    void tap(double nowMs);
    /** Looper button k: the looper acts on it at its next block, even when its mode already
        holds the button's value; no undo step. The mode box shows what the looper does and
        acts as the buttons do. */
    void pressLoopButton(int k);

    /** The parameter table of a slot as the engine has it now: an effect's, a parametric
        amplifier's layout, or null. */
    const std::vector<tq::fx::ParamSpec>* tableFor(int slot) const;
    /** The lowest controller bound to block parameter `index`, −1 none. */
    int boundController(int index) const;
    /** Whether block parameter `index` exists (slot 0–23, p −2 … 11, a parameter object). */
    bool hasBlockParam(int index) const;
    /** The tooltip of an effect's parameter by block type and key; empty when it has none. */
    static juce::String tooltipFor(int type, const juce::String& key);

    void mouseDown(const juce::MouseEvent& e) override;
    void resized() override;
    void timerCallback() override;

    TonquaderProcessor& processor;
    int slot = -1;
    tq::BlockType kind = tq::Eq;
    const std::vector<tq::fx::ParamSpec>* specs = nullptr;
    std::array<Control, tq::kBlockParams> controls;
    int count = 0;
    bool updating = false;
    int dragging = -1;
    juce::String labelState;
    juce::Label meterCaption;
    juce::Label meterValue;
    juce::TextButton tapButton;
    std::vector<double> tapTimes;
    std::array<juce::TextButton, 5> loopButtons;
    bool hallDirty = false;
    juce::uint32 hallEditMs = 0;

    /** Millisecond counter of the hall debounce and high-resolution clock of the taps; tests
        replace them. */
    std::function<juce::uint32()> millis { [] { return juce::Time::getMillisecondCounter(); } };
    std::function<double()> hiResMs { [] { return juce::Time::getMillisecondCounterHiRes(); } };
    /** Rebuilds the hall of an impulse-response reverb slot from its parameters. */
    std::function<void(int slot, const std::array<float, tq::kBlockParams>& params)> rebuildHall;

private:
    void rebuildControls(tq::BlockType type, const std::vector<tq::fx::ParamSpec>* table);
    const tq::BlockDesc* block() const;
    /** True for a block with transport buttons (the looper). */
    bool hasTransport() const;
    /** The value control i shows: the block's parameter, but for the looper's mode what the
        looper does, or a press it has not yet taken. */
    float valueShown(int i, const tq::BlockDesc& b) const;
    void edit(int index, float value);
    void beginGesture(int index);
    void endGesture(int index);
    void rebuildHallNow(int oldSlot);
};
