/*
 * Converts between the host's normalised positions and the real values in the engine's per-slot
 * control records. Controls −2 and −1 are the switch and the level; numbers from 0 index a
 * parameter table, which spec looks up from the slot's current block type on each call, so the
 * same object changes range and name when the block changes. A host write enters through setValue,
 * which keeps the position and passes it to apply; apply converts it with toReal and writes the
 * record. getValue returns the kept position and does not consult the record.
 */
#include "app/BlockParameter.h"

#include "app/GlobalParameters.h"
#include "base/I18n.h"
#include "engine/AmpEngine.h"
#include "engine/EffectParams.h"
#include "engine/NamResource.h"
#include "engine/fx/EffectRegistry.h"

#include <algorithm>
#include <cmath>

namespace tq
{
// The built-in effects' names come from their rows in the effect registry.
const std::array<const char*, 20> blockTypeNames = [] {
    std::array<const char*, 20> names {};
    names[Amp] = "Verstärker";
    names[Cab] = "Box";
    names[Eq] = "Profi-EQ";
    names[Plugin] = "Plugin";
    // Names are placed by type number, so the order of the registry's rows does not matter.
    for (const auto& effect : fx::effects())
        names[static_cast<std::size_t>(effect.type)] = effect.name;
    return names;
}();

juce::String blockTypeName(int type)
{
    // The array access is unchecked, so a number such as −1 (an empty slot) is swapped for Eq
    // first.
    const bool known = type >= 0 && type < static_cast<int>(blockTypeNames.size());
    return i18n::tr(blockTypeNames[static_cast<std::size_t>(known ? type : static_cast<int>(Eq))]);
}
} // namespace tq

namespace
{
// Both are negative so that they cannot collide with a parameter index, which starts at 0.
constexpr int kOnOff = -2;
constexpr int kLevel = -1;

float initialValue(int control)
{
    if (control == kOnOff)
        return 1.0f;
    // 0.75 of the level's travel is 48 × 0.75 − 36 = 0 dB, so a new slot neither boosts nor cuts.
    return control == kLevel ? 0.75f : 0.0f;
}

/** Clamps to 0 … 1; a NaN stays a NaN. */
float unit(float x) noexcept
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}
} // namespace

BlockParameter::BlockParameter(tq::AmpEngine& owner, int slotIndex, int controlIndex)
    : juce::AudioProcessorParameterWithID(juce::ParameterID(idFor(slotIndex, controlIndex), 2),
                                          idFor(slotIndex, controlIndex)),
      slot(slotIndex), control(controlIndex), engine(&owner), value(initialValue(controlIndex))
{
}

juce::String BlockParameter::idFor(int slotIndex, int controlIndex)
{
    // Slots and parameters count from 0 but their ids from 1: slot 0 with control 2 gives "b1_p3".
    const juce::String prefix = "b" + juce::String(slotIndex + 1) + "_";
    if (controlIndex == kOnOff)
        return prefix + "on";
    if (controlIndex == kLevel)
        return prefix + "level";
    return prefix + "p" + juce::String(controlIndex + 1);
}

int BlockParameter::blockType() const noexcept
{
    // An out-of-range slot reads as empty, which also keeps the array index below valid.
    if (slot < 0 || slot >= tq::AmpEngine::kSlots)
        return -1;
    return engine->controls[static_cast<std::size_t>(slot)].type.load(std::memory_order_relaxed);
}

const tq::fx::ParamSpec* BlockParameter::spec() const noexcept
{
    if (control < 0 || control >= tq::kBlockParams)
        return nullptr;
    const int type = blockType();
    // An amp's parameters come from the layout published for its slot, not from a table fixed by
    // type; there may be no layout, or one with fewer entries than this control number.
    if (type == tq::Amp)
    {
        // The engine keeps every layout until it goes, so one swapped out meanwhile stays valid.
        const auto* layout = engine->slotLayout[static_cast<std::size_t>(slot)].load(std::memory_order_acquire);
        if (layout == nullptr || control >= static_cast<int>(layout->specs.size()))
            return nullptr;
        return &layout->specs[static_cast<std::size_t>(control)];
    }
    if (!tq::isEffectType(type))
        return nullptr;
    const auto& table = tq::fx::params(tq::fx::kindOf(type));
    return control < static_cast<int>(table.size()) ? &table[static_cast<std::size_t>(control)] : nullptr;
}

float BlockParameter::toReal(float normalised) const noexcept
{
    const float x = unit(normalised);
    // Linear in dB: 0 gives −36, 0.75 gives 0 and 1 gives +12.
    if (control == kLevel)
        return 48.0f * x - 36.0f;
    if (control == kOnOff)
        return x >= 0.5f ? 1.0f : 0.0f;
    if (const auto* s = spec())
        return tq::fx::fromNormalised(*s, x);
    return x;
}

float BlockParameter::toNorm(float real) const noexcept
{
    // Values outside the range stop at its ends: +20 dB would give 56 / 48 and becomes 1.
    if (control == kLevel)
        return unit((real + 36.0f) / 48.0f);
    if (control == kOnOff)
        return real >= 0.5f ? 1.0f : 0.0f;
    if (const auto* s = spec())
        return tq::fx::toNormalised(*s, real);
    return unit(real);
}

void BlockParameter::apply(float normalised) noexcept
{
    // The clamp in toReal lets a NaN through, so it has to be stopped here.
    if (!std::isfinite(normalised))
        return;
    const int type = blockType();
    // Beyond skipping empty slots, this guards the index below, since blockType returns −1 for a
    // bad slot number.
    if (type < 0)
        return;
    auto& record = engine->controls[static_cast<std::size_t>(slot)];
    if (control == kOnOff)
    {
        record.on.exchange(toReal(normalised) > 0.5f);
        return;
    }
    if (control == kLevel)
    {
        const float db = toReal(normalised);
        record.levelDb.exchange(db);
        // The linear gain is derived from the same dB value, so the two fields describe one level
        // and must be changed together.
        record.levelGain.exchange(tq::gainOfDb(db));
        return;
    }
    if (spec() != nullptr)
        record.setParam(control, toReal(normalised));
}

float BlockParameter::getValue() const
{
    return value.load(std::memory_order_relaxed);
}

void BlockParameter::setValue(float newValue)
{
    if (!std::isfinite(newValue))
        return;
    // The position is kept even when apply writes nothing, for example while the slot is empty.
    value.store(newValue, std::memory_order_relaxed);
    apply(newValue);
}

float BlockParameter::getDefaultValue() const
{
    if (control < 0)
        return initialValue(control);
    // The default follows the block now in the slot, so it can change during a session.
    if (const auto* s = spec())
        return tq::fx::toNormalised(*s, s->def);
    return 0.0f;
}

juce::String BlockParameter::getName(int maximumStringLength) const
{
    const int type = blockType();
    const juce::String prefix = type < 0 ? i18n::tr("Platz {0} (frei)", { juce::String(slot + 1) })
                                         : tq::blockTypeName(type) + " " + juce::String(slot + 1);
    juce::String name;
    if (control == kLevel)
        name = i18n::tr("Pegel");
    else if (control == kOnOff)
        name = i18n::tr("An");
    else if (const auto* s = spec())
        name = s->literal ? juce::String::fromUTF8(s->label) : i18n::tr(s->label);
    else
        name = juce::String::fromUTF8("–");
    // The limit applies to the joined text. A cab in slot index 1 with the level control reads
    // "Box 2: Pegel".
    return (prefix + ": " + name).substring(0, maximumStringLength);
}

juce::String BlockParameter::getLabel() const
{
    // The level's text from getText already ends in its unit, so a label would show it twice.
    return {};
}

int BlockParameter::getNumSteps() const
{
    return control == kOnOff ? 2 : juce::AudioProcessorParameterWithID::getNumSteps();
}

bool BlockParameter::isBoolean() const
{
    return control == kOnOff;
}

juce::String BlockParameter::getText(float normalisedValue, int maximumStringLength) const
{
    juce::String text;
    if (control == kLevel)
        text = tq::globals::dbText(toReal(normalisedValue));
    else if (control == kOnOff)
        text = normalisedValue >= 0.5f ? i18n::tr("An") : i18n::tr("Aus");
    else if (const auto* s = spec())
        text = tq::fx::format(*s, toReal(normalisedValue));
    else
        text = juce::String::fromUTF8("–");
    return text.substring(0, maximumStringLength);
}

float BlockParameter::getValueForText(const juce::String& text) const
{
    if (control == kOnOff)
    {
        if (text == i18n::tr("An"))
            return 1.0f;
        // Text that is not a number reads as 0, so "Aus" switches off and "1" switches on.
        return text.getFloatValue() > 0.5f ? 1.0f : 0.0f;
    }
    // Dropping letters and spaces removes the unit: "-3.0 dB" becomes −3, which toNorm maps to 33
    // / 48 = 0.6875 for the level.
    float v = text.retainCharacters("-+0123456789.").getFloatValue();
    const auto* s = spec();
    if (s != nullptr && s->unit == tq::fx::unit::percent)
        v *= 0.01f;
    return toNorm(v);
}
