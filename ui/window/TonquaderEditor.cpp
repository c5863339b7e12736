#include "ui/window/TonquaderEditor.h"

#include "app/TonquaderProcessor.h"
#include "app/AppSettings.h"
#include "ui/window/Morvel.h"

#include <cmath>

TonquaderEditor::TonquaderEditor(TonquaderProcessor& processor) : juce::AudioProcessorEditor(processor), owner(processor)
{
    // Fonts given by name (tooltips, alert boxes, file dialogs) resolve through the default
    // look and feel only, so it must answer from the program's typeface too.
    juce::LookAndFeel::setDefaultLookAndFeel(&defaultLookAndFeel.get());
    setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(content);

    double stored = 1.0;
    if (auto settings = tq::openAppSettings())
        stored = settings->getDoubleValue("windowScale", 1.0);
    const int w = canvasWidth(owner);
    setResizable(true, true);
    setResizeLimits((3 * w) / 4, 615, 2 * w, 1640);
    getConstrainer()->setFixedAspectRatio(double(w) / canvasHeight);
    // JUCE 7.0.5 on Linux reports a display's whole area as its user area.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const juce::Rectangle<int> userArea = display != nullptr ? display->userArea : juce::Rectangle<int>();
    const float s = restoredScale(owner.view.scale, stored, display != nullptr ? &userArea : nullptr, w);
    setSize(juce::roundToInt(float(w) * s), juce::roundToInt(float(canvasHeight) * s));
    sizeRestored = true;

    addMouseListener(&editWatcher, true);
    owner.addChangeListener(this);
    i18n::changes().addChangeListener(this);
}

TonquaderEditor::~TonquaderEditor()
{
    const float scale = owner.view.scale;
    if (scale > 0.0f)
        if (auto settings = tq::openAppSettings())
            if (std::abs(settings->getDoubleValue("windowScale", 1.0) - double(scale)) > 0.001)
            {
                settings->setValue("windowScale", double(scale));
                settings->saveIfNeeded();
            }
    removeMouseListener(&editWatcher);
    i18n::changes().removeChangeListener(this);
    owner.removeChangeListener(this);
    setLookAndFeel(nullptr);
    if (defaultLookAndFeel.getReferenceCount() == 1
        && &juce::LookAndFeel::getDefaultLookAndFeel() == &defaultLookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void TonquaderEditor::EditWatcher::mark()
{
    owner.lastEditMs = juce::Time::getMillisecondCounter();
}

void TonquaderEditor::writeBlockOutput(TonquaderProcessor& processor, bool invert, double delayMs, double pan)
{
    const int selected = processor.view.selected;
    for (auto& block : processor.engine.chain)
    {
        if (block.slot != selected)
            continue;
        const float delay = float(juce::jlimit(0.0, 20.0, delayMs));
        const float panValue = float(juce::jlimit(-1.0, 1.0, pan / 100.0));
        block.invert = invert;
        block.delayMs = delay;
        block.pan = panValue;
        if (block.slot >= 0 && block.slot < int(processor.engine.controls.size()))
        {
            auto& control = processor.engine.controls[std::size_t(block.slot)];
            control.invert.exchange(invert);
            control.delayMs.exchange(delay);
            control.pan.exchange(panValue);
        }
        return;
    }
}

int TonquaderEditor::canvasWidth(const TonquaderProcessor& processor)
{
    if (!processor.view.browser)
        return 1240;
    return processor.view.browserTab ? 1600 : 1330;
}

int TonquaderEditor::sideWidth(const TonquaderProcessor& processor)
{
    if (!processor.view.browser)
        return 0;
    return processor.view.browserTab ? 600 : 330;
}

float TonquaderEditor::restoredScale(float viewScale, double storedScale, const juce::Rectangle<int>* userArea,
                                     int width)
{
    float s = viewScale > 0.0f ? viewScale : float(storedScale);
    if (!std::isfinite(s))
        s = 1.0f;
    s = juce::jlimit(0.75f, 2.0f, s);
    if (s > 1.0f && userArea != nullptr)
    {
        const float fit = std::min(float(userArea->getHeight() - 40) / float(canvasHeight),
                                   float(userArea->getWidth()) / float(width));
        s = std::min(s, std::max(1.0f, fit));
    }
    return s;
}

void TonquaderEditor::resized()
{
    const int w = canvasWidth(owner);
    if (sizeRestored && getWidth() > 0)
        owner.view.scale = float(getWidth()) / float(w);
    const float scale = float(getWidth()) / float(w);
    content.setBounds(0, 0, w, canvasHeight);
    content.setTransform(juce::AffineTransform::scale(scale));
}

namespace
{
void setupRotary(juce::Slider& slider, juce::Label& label, juce::Component& parent)
{
    slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 18);
    slider.setRotaryParameters(1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    parent.addAndMakeVisible(slider);
    label.setJustificationType(juce::Justification::centred);
    label.setFont(morvel::font(12.0f, 1));
    parent.addAndMakeVisible(label);
}
} // namespace

void TonquaderEditor::setupKnob(Knob& knob, const char* parameterId)
{
    setupRotary(knob.slider, knob.label, content);
    knob.attachment.reset(); // the old binding lets go before the new one takes the slider
    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        owner.parameters, parameterId, knob.slider);
}

void TonquaderEditor::setupLocalKnob(juce::Slider& slider, juce::Label& label)
{
    setupRotary(slider, label, content);
    slider.setScrollWheelEnabled(true);
}

void TonquaderEditor::setupToggle(juce::TextButton& button, const char* parameterId,
                                  std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>& attachment)
{
    button.setClickingTogglesState(true);
    content.addAndMakeVisible(button);
    attachment.reset();
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(owner.parameters,
                                                                                         parameterId, button);
}

void TonquaderEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1b1d21));
    juce::String status;
    bool isError = false;
    owner.readStatus(status, isError);
    auto area = getLocalBounds().reduced(24);
    g.setColour(juce::Colours::white);
    g.setFont(morvel::font(28.0f, 1));
    g.drawText("NAM Tonquader", area.removeFromTop(40), juce::Justification::centredLeft);
    g.setFont(morvel::font(15.0f, 0));
    g.setColour(isError ? juce::Colour(0xffff6b6b) : juce::Colours::lightgrey);
    g.drawText(status, area.removeFromBottom(24), juce::Justification::centredLeft);
}

void TonquaderEditor::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &i18n::changes())
        morvel::languageChanged(); // named fonts were cached on the old language's typeface
    repaint();
}
