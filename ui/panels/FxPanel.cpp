/*
 * Shows the parameters of the effect or parametric amplifier in one slot as knobs and choice
 * boxes, built at run time from its table of ParamSpec entries. setSlot() calls rebuildControls()
 * when the type or table differs and otherwise just refresh(). User input passes through edit() to
 * the processor, while a timer running 15 times a second picks up changes made elsewhere. The
 * timer also delays the costly hall rebuild until the values rest. `updating` marks programmatic
 * changes, so the control callbacks do not send them back as edits.
 */
#include "ui/panels/FxPanel.h"

#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "engine/FxResource.h"
#include "engine/NamResource.h"
#include "engine/fx/EffectRegistry.h"
#include "ui/common/Morvel.h"
#include "ui/common/SliderTooltips.h"
#include "ui/panels/PanelCommon.h"

#include <cmath>

namespace
{

/** Whether a block type has a hall that its parameters rebuild. */
bool rebuildsHall(int type)
{
    const auto* effect = tq::fx::effectOf(type);
    return effect != nullptr && effect->run.rebuild != nullptr;
}

// Literal labels are shown unchanged as UTF-8; the others serve as keys for the translation.
juce::String labelOf(const tq::fx::ParamSpec& spec)
{
    return spec.literal ? juce::String::fromUTF8(spec.label) : i18n::tr(spec.label);
}

/** Item ids of a control's MIDI-learn menu. */
struct ControlLearnMenu
{
    // The ids start at 1 because a dismissed PopupMenu answers 0, which handleLearnMenu() leaves
    // to its default case.
    enum : int
    {
        learn = 1,
        forget = 2,
        toDefault = 3,
        calibrate = 4,
        invert = 5,
    };
};
} // namespace

//==============================================================================
void FxPanel::LearnKnob::mouseDown(const juce::MouseEvent& e)
{
    // Remembers that this press opened the menu, so the drag and release that belong to it are
    // withheld from the slider too. Otherwise the slider would receive a drag without the press it
    // starts from. Without an onLearn callback the click goes to the slider as usual.
    learnClick = onLearn && panels::isPopupClick(e);
    if (learnClick)
        onLearn();
    else
        juce::Slider::mouseDown(e);
}

void FxPanel::LearnKnob::mouseDrag(const juce::MouseEvent& e)
{
    if (!learnClick)
        juce::Slider::mouseDrag(e);
}

void FxPanel::LearnKnob::mouseUp(const juce::MouseEvent& e)
{
    if (!learnClick)
        juce::Slider::mouseUp(e);
    learnClick = false;
}

void FxPanel::LearnChoice::mouseDown(const juce::MouseEvent& e)
{
    learnClick = onLearn && panels::isPopupClick(e);
    if (learnClick)
        onLearn();
    else
        juce::ComboBox::mouseDown(e);
}

void FxPanel::LearnChoice::mouseUp(const juce::MouseEvent& e)
{
    if (!learnClick)
        juce::ComboBox::mouseUp(e);
    // Cleared only after the check above, so the release that ends a menu click is still swallowed
    // and the next press starts afresh.
    learnClick = false;
}

//==============================================================================
juce::String FxPanel::tooltipFor(int type, const juce::String& key)
{
    // A linear search by key; entries with a null key are skipped. Types without an effect and
    // keys without a tip give an empty string, which means no tooltip.
    if (const auto* effect = tq::fx::effectOf(type))
        for (const auto& tip : effect->panel.tips)
            if (tip.key != nullptr && key == tip.key)
                return i18n::tr(tip.text);
    return {};
}

FxPanel::FxPanel(TonquaderProcessor& p) : processor(p)
{
    // Kept as a replaceable function, so rebuildHallNow() does not depend on the processor call
    // directly.
    rebuildHall = [this](int s, const std::array<float, tq::kBlockParams>& params) {
        processor.rebuildBlockHall(s, params);
    };
    // Creates one knob, one choice box and one caption for every possible parameter and adds them
    // hidden. rebuildControls() later shows the knob or the box of each pair, so no component is
    // created when the block changes.
    for (int i = 0; i < tq::kBlockParams; ++i)
    {
        auto& c = controls[static_cast<std::size_t>(i)];
        c.knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        c.knob.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f,
                                   true);
        c.knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 84, 18);
        // Lets clicks on a caption fall through to the panel, whose mouseDown() opens the learn
        // menu for it.
        c.label.setInterceptsMouseClicks(false, false);
        c.label.setJustificationType(juce::Justification::centred);
        c.label.setFont(morvel::font(12.0f, 1));
        c.knob.onValueChange = [this, i] {
            if (!updating)
                edit(i, static_cast<float>(controls[static_cast<std::size_t>(i)].knob.getValue()));
        };
        c.knob.onDragStart = [this, i] { beginGesture(i); };
        c.knob.onDragEnd = [this, i] { endGesture(i); };
        c.knob.onLearn = [this, i] { showLearnMenu(i); };
        // Choice items have the choice index plus one as their id, so the parameter value is the
        // id minus one: id 3 is sent as 2.
        c.choice.onChange = [this, i] {
            if (!updating)
                edit(i, static_cast<float>(controls[static_cast<std::size_t>(i)].choice.getSelectedId() - 1));
        };
        c.choice.onLearn = [this, i] { showLearnMenu(i); };
        addChildComponent(c.knob);
        addChildComponent(c.choice);
        addChildComponent(c.label);
    }
    meterCaption.setJustificationType(juce::Justification::centred);
    meterCaption.setFont(morvel::font(12.0f, 1));
    meterValue.setJustificationType(juce::Justification::centred);
    meterValue.setFont(morvel::font(20.0f, 1));
    meterValue.setColour(juce::Label::textColourId, juce::Colour(morvel::sunYellow));
    addChildComponent(meterCaption);
    addChildComponent(meterValue);
    tapButton.onClick = [this] { tap(hiResMs()); };
    addChildComponent(tapButton);
    for (std::size_t k = 0; k < loopButtons.size(); ++k)
    {
        loopButtons[k].setColour(juce::TextButton::buttonOnColourId,
                                 juce::Colour(k == 0 ? morvel::recordOn : morvel::softBlue));
        loopButtons[k].onClick = [this, k] { pressLoopButton(static_cast<int>(k)); };
        addChildComponent(loopButtons[k]);
    }
    retranslate();
    startTimerHz(15);
}

// The timer stops first so that no tick runs during teardown, and a pending hall rebuild is
// dropped. endGesture() does nothing for a control without an open gesture, so it can be called
// for every index.
FxPanel::~FxPanel()
{
    stopTimer();
    hallDirty = false;
    for (int i = 0; i < tq::kBlockParams; ++i)
        endGesture(i);
}

const tq::BlockDesc* FxPanel::block() const
{
    for (const auto& b : processor.chainView.chain())
        if (b.slot == slot)
            return &b;
    return nullptr;
}

// Returns the table that describes the slot's controls, or null if there is nothing to show: a
// slot out of range or not in the chain, or a type that is neither an effect nor an amplifier with
// a model layout. The address also serves as identity, because setSlot() and the timer compare it
// with `specs`.
const std::vector<tq::fx::ParamSpec>* FxPanel::tableFor(int s) const
{
    if (s < 0 || s >= tq::kMaxBlocks)
        return nullptr;
    bool present = false;
    for (const auto& b : processor.chainView.chain())
        present = present || b.slot == s;
    if (!present)
        return nullptr;
    // The control record's type follows the engine even between a change and its refresh.
    const int type = processor.chainView.controlType(s);
    if (tq::isEffectType(type))
        return &tq::fx::params(tq::fx::kindOf(type));
    if (type == tq::Amp)
        if (const auto* layout = processor.chainView.modelLayout(s))
            return &layout->specs;
    return nullptr;
}

bool FxPanel::hasBlockParam(int index) const
{
    return index >= 0 && index < static_cast<int>(processor.blockParams.size())
           && processor.blockParams[static_cast<std::size_t>(index)] != nullptr;
}

// Searches the controllers from 0 upwards, so the lowest number wins if several point to the same
// parameter. Returns −1 when none does.
int FxPanel::boundController(int index) const
{
    if (!hasBlockParam(index))
        return -1;
    for (int cc = 0; cc < 128; ++cc)
        if (processor.midiTarget[static_cast<std::size_t>(cc)].load(std::memory_order_relaxed) == index)
            return cc;
    return -1;
}

void FxPanel::setSlot(int s)
{
    // A rebuild still waiting for its pause belongs to the old slot, so it runs now; after the
    // switch the timer would apply it to the new one. A call with the same slot leaves it pending.
    if (hallDirty && s != slot)
    {
        hallDirty = false;
        rebuildHallNow(slot);
    }
    slot = s;
    const auto* b = block();
    const tq::BlockType type = b != nullptr ? b->type : tq::Eq;
    const auto* table = tableFor(s);
    // The type alone is not enough: two amplifier models share a type but can have different
    // tables, and then the controls must be built anew.
    if (type == kind && table == specs)
        refresh();
    else
        rebuildControls(type, table);
}

// Uses the parameters stored in the chain at this moment, not those of the edit that asked for the
// rebuild. If the slot is now empty, holds another kind of block or has no effect resource,
// nothing happens.
void FxPanel::rebuildHallNow(int oldSlot)
{
    for (const auto& b : processor.chainView.chain())
        if (b.slot == oldSlot && rebuildsHall(b.type) && oldSlot >= 0 && oldSlot < tq::kMaxBlocks
            && processor.chainView.effect(oldSlot) != nullptr && rebuildHall)
            rebuildHall(oldSlot, b.params);
}

// Fits the existing controls to a new table. Visibility is set before resized(), which arranges
// the panel by it, and refresh() comes last because values need the new ranges and items. A null
// table leaves `count` at 0, so the loops over the controls do nothing.
void FxPanel::rebuildControls(tq::BlockType type, const std::vector<tq::fx::ParamSpec>* table)
{
    kind = type;
    specs = table;
    count = 0;
    for (auto& c : controls)
    {
        c.knob.setVisible(false);
        c.choice.setVisible(false);
        c.label.setVisible(false);
    }
    const bool before = updating;
    updating = true;
    if (table != nullptr)
    {
        count = std::min(static_cast<int>(table->size()), tq::kBlockParams);
        for (int i = 0; i < count; ++i)
        {
            const auto& spec = (*table)[static_cast<std::size_t>(i)];
            auto& c = controls[static_cast<std::size_t>(i)];
            c.isChoice = spec.unit == tq::fx::unit::choice;
            c.choice.clear(juce::dontSendNotification);
            for (std::size_t k = 0; k < spec.choices.size(); ++k)
            {
                // Choices without text are left out, but the ids still follow the index. If the
                // second of four is empty, the ids are 1, 3 and 4, and id 3 still means index 2.
                const auto text = tq::fx::choiceText(spec, k);
                if (text.isNotEmpty())
                    c.choice.addItem(text, static_cast<int>(k) + 1);
            }
            const double lo = spec.min;
            // Guards against an empty or reversed range: min 0 and max 0 become 0 to 1. The
            // default is limited to the same range below.
            const double hi = spec.max > spec.min ? spec.max : spec.min + 1.0f;
            const bool whole = spec.unit == tq::fx::unit::semitones || spec.unit == tq::fx::unit::cents;
            c.knob.setRange(lo, hi, whole ? 1.0 : 0.0);
            c.knob.setSkewFactor(tq::fx::skewFactor(spec), false);
            c.knob.setDoubleClickReturnValue(true, juce::jlimit(lo, hi, static_cast<double>(spec.def)));
            // The formatter holds its own copy of the entry, so it does not depend on how long the
            // table lives.
            const tq::fx::ParamSpec copy = spec;
            c.knob.textFromValueFunction = [copy](double v) { return tq::fx::format(copy, static_cast<float>(v)); };
            c.knob.setVisible(!c.isChoice);
            c.choice.setVisible(c.isChoice);
            c.label.setVisible(true);
        }
    }
    const auto* effect = tq::fx::effectOf(type);
    for (auto& b : loopButtons)
        b.setVisible(effect != nullptr && effect->panel.loopButtons);
    const bool meter = effect != nullptr && effect->panel.readout != nullptr;
    meterCaption.setVisible(meter);
    meterValue.setVisible(meter);
    tapButton.setVisible(effect != nullptr && effect->panel.tapTempo);
    tapTimes.clear();
    retranslate();
    resized();
    updating = before;
    refresh();
}

// Loads the stored values without notification and then works out which knobs are inactive. It
// needs both a block and a table, since the loops read `specs` by index.
void FxPanel::refresh()
{
    const auto* b = block();
    if (b == nullptr || specs == nullptr)
        return;
    const bool before = updating;
    updating = true;
    for (int i = 0; i < count; ++i)
    {
        auto& c = controls[static_cast<std::size_t>(i)];
        const float v = valueShown(i, *b);
        if (c.isChoice)
            c.choice.setSelectedId(static_cast<int>(std::lround(v)) + 1, juce::dontSendNotification);
        else
            c.knob.setValue(v, juce::dontSendNotification);
    }
    // Everything is enabled first, because a knob that was inactive for the previous values may be
    // active now. Only the keys named for the current parameters are then disabled.
    for (auto& c : controls)
        c.knob.setEnabled(true);
    if (const auto* effect = tq::fx::effectOf(kind); effect != nullptr && effect->panel.inactive != nullptr)
        for (const auto* key : effect->panel.inactive(b->params).keys)
            for (int i = 0; key != nullptr && i < count; ++i)
                if (juce::String((*specs)[static_cast<std::size_t>(i)].key) == key)
                {
                    controls[static_cast<std::size_t>(i)].knob.setEnabled(false);
                    break;
                }
    updating = before;
}

bool FxPanel::hasTransport() const
{
    const auto* effect = tq::fx::effectOf(kind);
    return effect != nullptr && effect->panel.loopButtons;
}

// Returns the stored parameter except for the looper's first control, which shows the transport.
// There a press not yet taken up wins over the published state: pressed 2 shows 2, while pressed
// −1 shows what the looper reports.
float FxPanel::valueShown(int i, const tq::BlockDesc& b) const
{
    if (i == 0 && hasTransport())
        if (const auto* state = processor.chainView.effect(slot); state != nullptr && state->type == tq::Looper)
        {
            const int pressed = state->looper.pressed.load(std::memory_order_relaxed);
            return static_cast<float>(pressed >= 0 ? pressed
                                                   : state->looper.publishedState.load(std::memory_order_relaxed));
        }
    return b.params[static_cast<std::size_t>(i)];
}

void FxPanel::edit(int index, float value)
{
    // The looper's mode box is one more set of transport buttons.
    if (index == 0 && hasTransport())
    {
        processor.pressLooper(slot, static_cast<int>(std::lround(value)));
        refresh();
        processor.sendChangeMessage();
        return;
    }
    processor.setBlockFx(slot, index, value);
    // Only the first `rebuildParams` parameters shape the hall; with a value of 3, indices 0 to 2
    // mark it and index 3 does not. Each such edit sets the time anew, so the timer counts its
    // pause from the last one.
    if (const auto* effect = tq::fx::effectOf(kind); effect != nullptr && index < effect->panel.rebuildParams)
    {
        hallDirty = true;
        hallEditMs = millis();
    }
    refresh();
    processor.sendChangeMessage();
}

// `dragging` is set even for a control without a host parameter, because it also keeps the timer
// from reloading values under the user's hand.
void FxPanel::beginGesture(int i)
{
    dragging = i;
    // Position in the processor's flat list: each slot has kControlsPerSlot entries, and the
    // block's own parameters start after the first two. Parameter 3 of slot 2 is at 2 *
    // kControlsPerSlot + 5.
    const int index = slot * TonquaderProcessor::kControlsPerSlot + i + 2;
    if (slot >= 0 && slot < tq::kMaxBlocks && hasBlockParam(index))
    {
        auto* param = processor.blockParams[static_cast<std::size_t>(index)];
        // The flag pairs begin with end: a host gesture is opened once, and endGesture() closes it
        // only if it was opened.
        if (!param->uiGesture)
        {
            param->uiGesture = true;
            param->beginChangeGesture();
        }
    }
}

void FxPanel::endGesture(int i)
{
    const int index = slot * TonquaderProcessor::kControlsPerSlot + i + 2;
    if (slot >= 0 && slot < tq::kMaxBlocks && hasBlockParam(index))
    {
        auto* param = processor.blockParams[static_cast<std::size_t>(index)];
        if (param->uiGesture)
        {
            param->uiGesture = false;
            param->endChangeGesture();
        }
    }
    // Leaves the mark alone if another control is being dragged by now.
    if (dragging == i)
        dragging = -1;
}

// Turns clicks into a time in milliseconds. A pause of more than 2500 ms starts a new series, a
// single tap changes nothing, and with at most five taps kept the result follows the last four
// intervals.
void FxPanel::tap(double t)
{
    if (!tapTimes.empty() && t - tapTimes.back() > 2500.0)
        tapTimes.clear();
    tapTimes.push_back(t);
    if (tapTimes.size() > 5)
        tapTimes.erase(tapTimes.begin());
    if (tapTimes.size() < 2)
        return;
    // The mean interval depends only on the first and last tap: taps at 0, 500 and 1010 give 1010
    // / 2 = 505 ms.
    const double interval = (tapTimes.back() - tapTimes.front()) / static_cast<double>(tapTimes.size() - 1);
    panels::stampEdit(processor);
    // Writes by fixed position, so an effect with panel.tapTempo must keep its time in
    // milliseconds in parameter 0 and accept 0 for parameter 1.
    processor.setBlockFx(slot, 1, 0.0f);
    processor.setBlockFx(slot, 0, static_cast<float>(juce::jlimit(10.0, 2000.0, interval)));
    refresh();
    processor.sendChangeMessage();
}

// Takes the same path as the mode box: edit() sees index 0 on an effect with transport buttons and
// presses the looper instead of storing a parameter.
void FxPanel::pressLoopButton(int k)
{
    if (k < 0 || k >= static_cast<int>(loopButtonModes.size()))
        return;
    edit(0, static_cast<float>(loopButtonModes[static_cast<std::size_t>(k)]));
}

// Writes the captions and notes what they show in `labelState`. An armed parameter takes
// precedence over its controller number, in text as well as colour. `specs` is read without a
// check, which holds because `count` is 0 whenever there is no table.
void FxPanel::updateLabels()
{
    juce::String state;
    const int learn = processor.learnTarget.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
    {
        const int index = slot * TonquaderProcessor::kControlsPerSlot + i + 2;
        const bool valid = slot >= 0 && slot < tq::kMaxBlocks;
        const int cc = valid ? boundController(index) : -1;
        const bool armed = valid && hasBlockParam(index) && learn == index;
        // One entry per control, with L for armed: no binding, CC 7, then armed without a binding
        // give "-1,7,-1L,". timerCallback() builds the same text to detect changes, so both
        // formats must stay identical.
        state << cc << (armed ? "L" : "") << ",";
        auto text = labelOf((*specs)[static_cast<std::size_t>(i)]);
        if (armed)
            text << " (MIDI?)";
        else if (cc >= 0)
            text << "  CC " << cc;
        auto& label = controls[static_cast<std::size_t>(i)].label;
        label.setText(text, juce::dontSendNotification);
        if (armed)
            label.setColour(juce::Label::textColourId, juce::Colour(morvel::sunYellow));
        else if (cc >= 0)
            label.setColour(juce::Label::textColourId, juce::Colour(morvel::arrowBlue));
        else
            label.removeColour(juce::Label::textColourId);
    }
    labelState = state;
}

juce::PopupMenu FxPanel::learnMenu(int i) const
{
    juce::PopupMenu menu;
    if (i < 0 || i >= count || slot < 0 || specs == nullptr)
        return menu;
    const int index = slot * TonquaderProcessor::kControlsPerSlot + i + 2;
    const int cc = boundController(index);
    const bool armed = hasBlockParam(index) && processor.learnTarget.load() == index;
    menu.addSectionHeader(labelOf((*specs)[static_cast<std::size_t>(i)]));
    menu.addItem(ControlLearnMenu::learn,
                 armed ? i18n::tr("MIDI-Learn abbrechen") : i18n::tr("MIDI lernen (Pedal oder Regler bewegen) …"));
    menu.addItem(ControlLearnMenu::forget,
                 cc >= 0 ? i18n::tr("MIDI-Zuordnung entfernen (CC {0})", { juce::String(cc) })
                         : i18n::tr("MIDI-Zuordnung entfernen"),
                 cc >= 0);
    juce::String calibrate = i18n::tr("Pedal-Weg neu einmessen");
    bool inverted = false;
    if (cc >= 0)
    {
        const int lo = processor.midiLo[static_cast<std::size_t>(cc)].load();
        const int hi = processor.midiHi[static_cast<std::size_t>(cc)].load();
        // The measured travel is named only if it spans at least 24 steps, such as 10 to 120.
        // Right after a calibration starts, the values are 127 and 0, so the difference is
        // negative and the plain text is used.
        if (hi - lo >= 24)
            calibrate = i18n::tr("Pedal-Weg neu einmessen (bisher {0}–{1})", { juce::String(lo), juce::String(hi) });
        inverted = processor.midiInvert[static_cast<std::size_t>(cc)].load();
    }
    menu.addItem(ControlLearnMenu::calibrate, calibrate, cc >= 0);
    menu.addItem(ControlLearnMenu::invert, i18n::tr("Pedal-Richtung umkehren"), cc >= 0, inverted);
    menu.addSeparator();
    menu.addItem(ControlLearnMenu::toDefault, i18n::tr("Auf Standardwert"));
    return menu;
}

// Runs after the menu closes, when the panel may already show another slot. It therefore works
// with the slot and default value from when the menu was opened.
void FxPanel::handleLearnMenu(int i, int result, int slotThen, float defaultThen)
{
    if (slotThen < 0 || slotThen >= tq::kMaxBlocks || i < 0 || i >= tq::kBlockParams)
        return;
    const int index = slotThen * TonquaderProcessor::kControlsPerSlot + i + 2;
    const int cc = boundController(index);
    switch (result)
    {
        case ControlLearnMenu::learn:
            if (hasBlockParam(index) && processor.learnTarget.load() == index)
                processor.cancelMidiLearn();
            else
                processor.startMidiLearn(slotThen, i);
            break;
        case ControlLearnMenu::forget: processor.clearMidi(slotThen, i); break;
        case ControlLearnMenu::toDefault:
            // The saved default came from the table of that slot, so it is applied only while the
            // panel still shows it.
            if (slot == slotThen)
            {
                processor.setBlockFx(slotThen, i, defaultThen);
                refresh();
                processor.sendChangeMessage();
            }
            break;
        case ControlLearnMenu::calibrate:
            if (cc >= 0)
            {
                // Lowest 127 and highest 0: the next pedal movement measures the travel anew.
                processor.midiLo[static_cast<std::size_t>(cc)].exchange(127);
                processor.midiHi[static_cast<std::size_t>(cc)].exchange(0);
                processor.setStatus(i18n::tr("Pedal-Weg: das Pedal jetzt einmal ganz durchtreten und zurücknehmen"),
                                    false);
                processor.sendChangeMessage();
            }
            break;
        case ControlLearnMenu::invert:
            if (cc >= 0)
            {
                auto& flag = processor.midiInvert[static_cast<std::size_t>(cc)];
                flag.exchange(!flag.load());
            }
            break;
        default: return;
    }
    updateLabels();
}

void FxPanel::showLearnMenu(int i)
{
    if (i < 0 || i >= count || slot < 0 || specs == nullptr)
        return;
    const int slotThen = slot;
    const float def = (*specs)[static_cast<std::size_t>(i)].def;
    // The menu answers asynchronously and the panel may be gone by then; the SafePointer turns
    // null in that case.
    juce::Component::SafePointer<FxPanel> self(this);
    learnMenu(i).showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(&controls[static_cast<std::size_t>(i)].label),
        [self, i, slotThen, def](int result) {
            if (self != nullptr)
                self->handleLearnMenu(i, result, slotThen, def);
        });
}

void FxPanel::mouseDown(const juce::MouseEvent& e)
{
    if (!panels::isPopupClick(e))
        return;
    // Captions do not take clicks themselves, so their areas are tested here. Stopping at `count`
    // leaves out hidden captions from an earlier block.
    for (int i = 0; i < count; ++i)
        if (controls[static_cast<std::size_t>(i)].label.getBounds().contains(e.getPosition()))
        {
            showLearnMenu(i);
            return;
        }
}

void FxPanel::retranslate()
{
    tapButton.setButtonText(i18n::tr("Tap"));
    tapButton.setTooltip(i18n::tr("Im Takt mehrmals klicken: stellt die Delay-Zeit ein"));
    const char* loopTexts[5] = { "Aufnahme", "Overdub", "Wiedergabe", "Stopp", "Löschen" };
    for (std::size_t k = 0; k < loopButtons.size(); ++k)
        loopButtons[k].setButtonText(i18n::tr(loopTexts[k]));
    const bool before = updating;
    updating = true;
    for (int i = 0; i < count && specs != nullptr; ++i)
    {
        const auto& spec = (*specs)[static_cast<std::size_t>(i)];
        auto& c = controls[static_cast<std::size_t>(i)];
        // The items are rebuilt in the new language and the selection is restored by id, which
        // does not depend on the text. `updating` and the silent calls keep this from counting as
        // an edit.
        const int id = c.choice.getSelectedId();
        c.choice.clear(juce::dontSendNotification);
        for (std::size_t k = 0; k < spec.choices.size(); ++k)
        {
            const auto text = tq::fx::choiceText(spec, k);
            if (text.isNotEmpty())
                c.choice.addItem(text, static_cast<int>(k) + 1);
        }
        c.choice.setSelectedId(id, juce::dontSendNotification);
        c.knob.updateText();
        // Parametric amplifier controls carry no tooltip.
        const auto tip = tq::isEffectType(kind) ? tooltipFor(kind, spec.key) : juce::String();
        c.knob.setTooltip(tip);
        c.choice.setTooltip(tip);
    }
    updating = before;
    morvel::matchSliderTextBoxTooltips(*this);
    labelState = {};
    if (specs != nullptr)
        updateLabels();
    const auto* effect = tq::fx::effectOf(kind);
    const char* caption = effect != nullptr ? effect->panel.readoutCaption : nullptr;
    meterCaption.setText(i18n::tr(caption != nullptr ? caption : "Stellung"), juce::dontSendNotification);
}

// Places the choice boxes in a line at the top, then the tap and loop buttons, and the knobs in a
// grid below. The visibility of the buttons decides the heights, so it has to be set before this
// runs.
void FxPanel::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    int x = 0;
    bool anyChoice = false;
    for (int i = 0; i < count; ++i)
    {
        auto& c = controls[static_cast<std::size_t>(i)];
        if (!c.isChoice)
            continue;
        anyChoice = true;
        c.label.setBounds(x, 0, 170, 16);
        c.label.setJustificationType(juce::Justification::centredLeft);
        c.choice.setBounds(x, 20, 170, 30);
        x += 186;
    }
    if (tapButton.isVisible())
    {
        tapButton.setBounds(x, 20, 90, 30);
        x += 90;
    }
    int top = 0;
    if (loopButtons[0].isVisible())
    {
        // With at least 384 left, the five buttons stand beside the choice boxes: with W 600 and
        // one box, d is 414 and each button is (414 − 24) / 5 = 78 wide. With less they get a line
        // of their own, and the knobs start at 102 instead of 66.
        const int d = W - x;
        int start = 0, y = 0, b = 0;
        if (d > 383)
        {
            b = std::min(110, (d - 24) / 5);
            start = x;
            y = 20;
            top = std::min(H, 66);
        }
        else
        {
            b = std::min(110, (W - 24) / 5);
            start = 0;
            y = 56;
            top = std::min(H, 102);
        }
        for (int k = 0; k < 5; ++k)
            loopButtons[static_cast<std::size_t>(k)].setBounds(start + k * (b + 6), y, b, 30);
    }
    else
    {
        top = (anyChoice || tapButton.isVisible()) ? std::min(H, 66) : 0;
    }
    int k = 0;
    for (int i = 0; i < count; ++i)
    {
        auto& c = controls[static_cast<std::size_t>(i)];
        if (c.isChoice)
            continue;
        // Five cells per line, each 120 by 134. `k` counts knobs only, so choice boxes leave no
        // holes: the eighth knob has k = 7 and sits at 240 in the second line.
        const int cx = (k % 5) * 120;
        const int cy = top + (k / 5) * 134;
        c.label.setJustificationType(juce::Justification::centred);
        c.label.setBounds(cx, cy, 120, 16);
        c.knob.setBounds(cx + 18, cy + 18, 84, 108);
        ++k;
    }
    // The readout takes the next free cell after the last knob, for example the second cell of the
    // second line after six knobs.
    const int cx = (k % 5) * 120;
    const int cy = top + (k / 5) * 134;
    meterCaption.setBounds(cx, cy, 120, 16);
    meterValue.setBounds(cx, cy + 50, 120, 28);
}

void FxPanel::timerCallback()
{
    // 1. A parametric model loaded or removed, or the type changed.
    const auto* table = tableFor(slot);
    if (table != specs)
        setSlot(slot);

    // 2. Values moved elsewhere (MIDI, automation, undo), unless the user drags a knob.
    const auto* b = block();
    if (b != nullptr && b->type == kind && dragging < 0 && count > 0)
    {
        bool differs = false;
        for (int i = 0; i < count && !differs; ++i)
        {
            const auto& c = controls[static_cast<std::size_t>(i)];
            const float shown =
                c.isChoice ? static_cast<float>(c.choice.getSelectedId() - 1) : static_cast<float>(c.knob.getValue());
            const float value = valueShown(i, *b);
            // The tolerance grows with the value, about 0.001 at 1000 and 0.000001 near 0, so
            // rounding between the slider's double and the stored float does not count as a
            // change.
            differs = std::abs(shown - value) > (std::abs(shown) + 1.0f) * 1e-6f;
        }
        if (differs)
            refresh();
    }

    // 3. Captions when a binding or an armed learn changed.
    if (specs != nullptr)
    {
        juce::String state;
        const int learn = processor.learnTarget.load(std::memory_order_relaxed);
        for (int i = 0; i < count; ++i)
        {
            const int index = slot * TonquaderProcessor::kControlsPerSlot + i + 2;
            const bool valid = slot >= 0 && slot < tq::kMaxBlocks;
            state << (valid ? boundController(index) : -1)
                  << (valid && hasBlockParam(index) && learn == index ? "L" : "") << ",";
        }
        if (state != labelState)
            updateLabels();
    }

    // 4. The hall, once its parameters have rested.
    if (hallDirty && millis() - hallEditMs > 150)
    {
        // At roughly 67 ms per tick the rebuild comes a little after the limit: 134 ms after the
        // last edit is too early, the tick at 201 ms runs it.
        hallDirty = false;
        rebuildHallNow(slot);
    }

    // 5. The live readout.
    if (meterValue.isVisible())
    {
        const auto* effect = tq::fx::effectOf(kind);
        float value = 0.0f;
        const auto* res = processor.chainView.effect(slot);
        // Without an effect resource the value stays 0 and is formatted like any other. The
        // transport buttons are updated under the same visibility check, so they follow the looper
        // only if its panel also has a readout.
        if (res != nullptr && effect != nullptr && effect->panel.readout != nullptr)
            value = effect->panel.readout(*res);
        if (effect != nullptr && effect->panel.readoutText != nullptr)
            meterValue.setText(effect->panel.readoutText(value), juce::dontSendNotification);
        if (effect != nullptr && effect->panel.loopButtons && b != nullptr)
        {
            // What the looper does, not the last value its mode was given: a take that fills
            // the buffers plays while the mode still says "Aufnahme".
            const int state = processor.chainView.looperState(slot);
            loopButtons[0].setToggleState(state == tq::fx::Looper::recording, juce::dontSendNotification);
            loopButtons[1].setToggleState(state == tq::fx::Looper::overdubbing, juce::dontSendNotification);
            loopButtons[2].setToggleState(state == tq::fx::Looper::playing, juce::dontSendNotification);
            // The last two buttons act once and stand for no lasting state, so they are never lit.
            loopButtons[3].setToggleState(false, juce::dontSendNotification);
            loopButtons[4].setToggleState(false, juce::dontSendNotification);
        }
    }
}
