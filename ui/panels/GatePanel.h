#pragma once

#include "ui/common/Knob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class TonquaderProcessor;

/** The five noise-gate knobs (threshold, range, attack, hold, release), bound to the host
    parameters "gate", "gateRange", "gateAttack", "gateHold" and "gateRelease". Shown by the
    main window in a call-out box that owns it. Message thread. */
class GatePanel : public juce::Component
{
public:
    static constexpr int panelWidth = 476;
    static constexpr int panelHeight = 128;

    /** Builds and binds the knobs, with captions and tooltips, and takes its size. */
    explicit GatePanel(TonquaderProcessor& processor);

    void resized() override;

    std::array<Knob, 5> knobs;
};
