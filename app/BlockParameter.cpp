#include "app/BlockParameter.h"

#include "engine/AmpEngine.h"

#include <algorithm>

namespace
{
float initialValue(int control)
{
    if (control == -2)
        return 1.0f;
    return control == -1 ? 0.75f : 0.0f;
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
    const juce::String prefix = "b" + juce::String(slotIndex + 1) + "_";
    if (controlIndex == -2)
        return prefix + "on";
    if (controlIndex == -1)
        return prefix + "level";
    return prefix + "p" + juce::String(controlIndex + 1);
}

float BlockParameter::getValue() const
{
    return value.load(std::memory_order_relaxed);
}

void BlockParameter::setValue(float newValue)
{
    value.store(newValue, std::memory_order_relaxed);
}

float BlockParameter::getDefaultValue() const
{
    return initialValue(control);
}

juce::String BlockParameter::getName(int maximumStringLength) const
{
    return paramID.substring(0, maximumStringLength);
}

juce::String BlockParameter::getLabel() const
{
    return {};
}

int BlockParameter::getNumSteps() const
{
    return control == -2 ? 2 : juce::AudioProcessorParameterWithID::getNumSteps();
}

bool BlockParameter::isBoolean() const
{
    return control == -2;
}

juce::String BlockParameter::getText(float normalisedValue, int maximumStringLength) const
{
    return juce::String(normalisedValue, 2).substring(0, maximumStringLength);
}

float BlockParameter::getValueForText(const juce::String& text) const
{
    return std::clamp(text.getFloatValue(), 0.0f, 1.0f);
}
