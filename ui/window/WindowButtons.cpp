/*
 * Draws the window's small buttons as vector shapes. Each paintButton takes its rectangle from
 * insetByHalf, has paintBody lay down the gradient, press shade and outline, then draws its icon
 * last so that the body does not cover it.
 */
#include "ui/window/WindowButtons.h"

#include "ui/common/Morvel.h"

#include <cmath>

namespace
{
/** Body, press shade and outline shared by the window's small buttons. */
void paintBody(juce::Graphics& g, const juce::Rectangle<float>& r, bool outlineHot, bool down)
{
    g.setGradientFill(juce::ColourGradient(juce::Colour(morvel::buttonTop), 0.0f, 0.0f,
                                           juce::Colour(morvel::buttonBottom), 0.0f, r.getHeight(), false));
    g.fillRoundedRectangle(r, 6.0f);
    if (down)
    {
        g.setColour(juce::Colour(morvel::pressShade));
        g.fillRoundedRectangle(r, 6.0f);
    }
    g.setColour(juce::Colour(outlineHot ? morvel::softBlue : morvel::cardLine2));
    g.drawRoundedRectangle(r, 6.0f, 1.0f);
}

juce::Rectangle<float> insetByHalf(const juce::Component& c)
{
    // The half-pixel inset keeps the 1 px outline inside the component: at width 30 the stroke
    // covers 0 to 30. The clamp stops a zero-sized component from giving a negative size.
    return { 0.5f, 0.5f, std::max(0.0f, float(c.getWidth()) - 1.0f), std::max(0.0f, float(c.getHeight()) - 1.0f) };
}
} // namespace

void MenuButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto r = insetByHalf(*this);
    paintBody(g, r, highlighted, down);
    g.setColour(highlighted ? juce::Colours::white : juce::Colour(morvel::cardHi));
    // Bars take half the body's width up to 18: a 40 px body gives 18, not 20.
    const float q = std::min(r.getWidth() / 2.0f, 18.0f);
    const float left = 0.5f + r.getWidth() / 2.0f - q / 2.0f;
    const float cy = 0.5f + r.getHeight() / 2.0f;
    for (float top : { cy - 7.0f, cy - 1.0f, cy + 5.0f })
        g.fillRoundedRectangle(left, top, q, 2.2f, 1.1f);
}

void UndoButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto r = insetByHalf(*this);
    const bool enabled = isEnabled();
    paintBody(g, r, highlighted && enabled, down);
    if (!enabled)
        g.setColour(juce::Colour(morvel::disabledIcon));
    else
        g.setColour(highlighted ? juce::Colours::white : juce::Colour(morvel::cardHi));

    // The sign mirrors angles and horizontal offsets, so redo is the undo arrow flipped about cx.
    const float d = redo ? -1.0f : 1.0f;
    const float cx = 0.5f + r.getWidth() / 2.0f;
    const float cy = 0.5f + r.getHeight() / 2.0f + 1.0f;
    const float ra = 0.26f * std::min(r.getWidth(), r.getHeight());
    juce::Path arc;
    arc.addCentredArc(cx, cy, ra, ra, 0.0f, -1.9f * d, 1.3f * d, true);
    g.strokePath(arc, juce::PathStrokeType(1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // Arc angles run clockwise from twelve o'clock, hence sine for x and negated cosine for y.
    // This is the arc's start, left of centre for undo, where the head sits.
    const float px = cx + ra * std::sin(-1.9f * d);
    const float py = cy - ra * std::cos(-1.9f * d);
    juce::Path head;
    head.addTriangle(px - 4.5f * d, py - 3.0f, px + d, py - 4.0f, px - d, py + 2.5f);
    g.fillPath(head);
}
