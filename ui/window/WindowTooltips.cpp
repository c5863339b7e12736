/*
 * Holds tips back by returning an empty text from getTipFor until the pointer leaves the first
 * position read.
 */
#include "ui/window/WindowTooltips.h"

#include <utility>

WindowTooltips::WindowTooltips(juce::Component* parent, int millisecondsBeforeTipAppears, PointerPosition position)
    : juce::TooltipWindow(parent, millisecondsBeforeTipAppears), pointer(std::move(position))
{
    if (!pointer)
        pointer = [] { return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition(); };
}

juce::String WindowTooltips::getTipFor(juce::Component& component)
{
    // Once moved, the pointer is the user's: from then on tips behave as JUCE's.
    return pointerHasMoved() ? juce::TooltipWindow::getTipFor(component) : juce::String();
}

bool WindowTooltips::pointerHasMoved()
{
    if (!moved)
    {
        // The first call compares the position with itself and so yields false; once moved is
        // true, the pointer is not read again.
        const auto now = pointer();
        if (!restingAt)
            restingAt = now;
        moved = now != *restingAt;
    }
    return moved;
}
