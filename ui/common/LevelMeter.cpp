/*
 * Shows a linear peak value as a bar that jumps up and sinks slowly, with a held peak line. The
 * timer reads the source, updates level, peak and hold count, then requests a repaint. Painting
 * changes none of them, so the fall speed follows the timer rate, not the number of redraws.
 */
#include "ui/common/LevelMeter.h"

#include "ui/common/Morvel.h"

#include <cmath>

LevelMeter::LevelMeter(const std::atomic<float>* src) : source(src)
{
    startTimerHz(30);
}

LevelMeter::~LevelMeter()
{
    stopTimer();
}

float LevelMeter::yOf(float gain, float h)
{
    // Zero has no finite logarithm, so it goes straight to the scale's bottom.
    float d = gain > 0.0f ? 20.0f * std::log10(gain) : -60.0f;
    d = juce::jlimit(-60.0f, 6.0f, d);
    return h - h * (d + 60.0f) / 66.0f;
}

void LevelMeter::timerCallback()
{
    const float s = source != nullptr ? source->load(std::memory_order_relaxed) : 0.0f;
    level = s > level ? s : level * 0.85f;
    if (s >= peak)
    {
        peak = s;
        holdTicks = 45; // 1.5 s at 30 Hz
    }
    else
    {
        if (holdTicks <= 0)
            peak *= 0.92f;
        --holdTicks;
    }
    repaint();
}

void LevelMeter::paint(juce::Graphics& g)
{
    const float w = float(getWidth());
    const float h = float(getHeight());
    g.setColour(juce::Colour(morvel::deepNavy));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 4.0f);

    const float b = 3.0f + std::max(0.0f, h - 6.0f);
    const float bw = std::max(0.0f, w - 6.0f);
    // At silence yOf returns h, below the bar's inset bottom; for h = 66 the limit turns 66 into
    // 63, an empty bar.
    const float t = std::min(yOf(level, h), b);
    juce::ColourGradient grad(juce::Colour(morvel::softBlue), 0.0f, b, juce::Colour(morvel::clipRed), 0.0f,
                              yOf(1.4f, h), false);
    grad.addColour(0.7, juce::Colour(morvel::sunYellow));
    g.setGradientFill(grad);
    g.fillRoundedRectangle(3.0f, t, bw, std::max(0.0f, b - t), 2.0f);

    g.setColour(peak > 1.0f ? juce::Colour(morvel::clipRed) : juce::Colours::white);
    g.fillRect(3.0f, yOf(peak, h) - 1.0f, bw, 2.0f);

    g.setColour(juce::Colour(morvel::cardLine2));
    g.fillRect(0.0f, h - h * 60.0f / 66.0f, w, 1.0f);
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(0.0f, w - 1.0f), std::max(0.0f, h - 1.0f), 4.0f, 1.0f);
}
