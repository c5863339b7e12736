#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

/** A peak meter from −60 dB to +6 dB with a held peak line. Reads its source, a linear peak
    the audio thread publishes, 30 times a second for its whole life, also when hidden.
    Message thread. */
class LevelMeter : public juce::Component, public juce::Timer
{
public:
    explicit LevelMeter(const std::atomic<float>* source);
    ~LevelMeter() override;

    void paint(juce::Graphics& g) override;
    void timerCallback() override;

    /** Height of a linear value on a scale h pixels high. */
    static float yOf(float gain, float h);

    const std::atomic<float>* source;
    float level = 0.0f;
    float peak = 0.0f;
    int holdTicks = 0;
};
