/*
 * Fills a row of five rotary knobs from parallel lists of parameter ids, captions and tooltips,
 * then leaves it to each knob's attachment to keep slider and host parameter in step.
 */
#include "ui/panels/GatePanel.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "ui/common/Morvel.h"

GatePanel::GatePanel(TonquaderProcessor& processor)
{
    // The three lists share one index, which is also the knob's place from left to right, so a new
    // order has to be made in all three alike.
    static constexpr const char* ids[] = { "gate", "gateRange", "gateAttack", "gateHold", "gateRelease" };
    const juce::String captions[] = { i18n::tr("Schwelle"), i18n::tr("Absenkung"), "Attack", "Hold", "Release" };
    const juce::String tips[] = {
        i18n::tr("Ab welchem Pegel das Gate aufgeht (derselbe Regler wie „Gate“ oben). Ganz links = aus"),
        i18n::tr("Wie weit das Gate zumacht. Ganz links: ganz zu, weiter rechts bleibt etwas Rest (natürlicher)"),
        i18n::tr("Wie schnell das Gate aufgeht"),
        i18n::tr("Wie lange es nach dem letzten Ton noch offen bleibt"),
        i18n::tr("Wie langsam es danach zugeht – länger klingt weicher"),
    };
    for (std::size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = knobs[i];
        knob.slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        // Angles run clockwise from the top: 225° to 495°, a 270° sweep from lower left to lower
        // right, where the knob stops.
        knob.slider.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f,
                                        true);
        knob.slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 18);
        knob.slider.setTooltip(tips[i]);
        knob.label.setText(captions[i], juce::dontSendNotification);
        knob.label.setJustificationType(juce::Justification::centred);
        knob.label.setFont(morvel::font(12.0f, 1));
        addAndMakeVisible(knob.slider);
        addAndMakeVisible(knob.label);
        // An id without a parameter leaves its knob visible but unbound.
        if (processor.parameters.getParameter(ids[i]) != nullptr)
            knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
                processor.parameters, ids[i], knob.slider);
    }
    setSize(panelWidth, panelHeight);
}

void GatePanel::resized()
{
    for (std::size_t i = 0; i < knobs.size(); ++i)
    {
        // Columns are 92 px apart: the fifth slider starts at 14 + 368 = 382 and ends at 462,
        // inside the 476 px width.
        const int x = static_cast<int>(i) * 92;
        knobs[i].label.setBounds(8 + x, 6, 92, 16);
        knobs[i].slider.setBounds(14 + x, 22, 80, 100);
    }
}
