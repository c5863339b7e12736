#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** The window's tooltip window. It shows no tip until the pointer has moved after the window
    opened: a window that opens under a resting pointer (as at a start) would otherwise cover
    the controls beside whatever lies under it with a tip nobody asked for, such as the hint of
    the equaliser graph over the band knobs. Message thread. */
class WindowTooltips : public juce::TooltipWindow
{
public:
    /** Where the pointer is, in screen pixels. */
    using PointerPosition = std::function<juce::Point<float>()>;

    /** As `juce::TooltipWindow`; `pointer` reads the pointer's position, by default the main
        mouse source's. Where it reads at the first tip asked for is where the pointer rests;
        nothing is read before (a window built with no display asks for none). */
    WindowTooltips(juce::Component* parent, int millisecondsBeforeTipAppears, PointerPosition pointer = {});

    /** The component's tip once the pointer has moved, else nothing. */
    juce::String getTipFor(juce::Component& component) override;

    /** True once the pointer has stood anywhere but where it first rested. */
    bool pointerHasMoved();

private:
    PointerPosition pointer;
    std::optional<juce::Point<float>> restingAt;
    bool moved = false;
};
