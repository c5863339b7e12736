/*
 * Formats the global parameters' values as text, copies their raw values into the engine's
 * Settings and builds the host's parameter layout. The copy and the layout both walk kTable, so
 * raw value i has to belong to row i. A compile-time check ties each row to one Settings field and
 * its default, which lets the other code pick the field by testing a single pointer.
 */
#include "app/GlobalParameters.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace tq::globals
{
namespace
{
juce::String oneDecimal(float value)
{
    return juce::String(value, 1);
}

/** General notation with up to six significant digits and no trailing zeros ("-45.5"). */
juce::String plainNumber(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return juce::String(text);
}
} // namespace

juce::String dbText(float value)
{
    return oneDecimal(value) + " dB";
}

juce::String gateText(float value)
{
    return value <= -99.5f ? i18n::tr("Aus") : plainNumber(value) + " dB";
}

juce::String limiterText(float value)
{
    // Values that would round to "-0.0" count as off: −0.04 reads "Aus", −0.1 reads "-0.1 dB".
    return value > -0.05f ? i18n::tr("Aus") : oneDecimal(value) + " dB";
}

juce::String gateRangeText(float value)
{
    return value <= -89.5f ? i18n::tr("ganz zu") : plainNumber(value) + " dB";
}

juce::String timeText(float value)
{
    // Precision falls as times grow: 3 gives "3.0 ms", 62.5 gives "62 ms" and 1500 gives "1.50 s".
    if (value < 10.0f)
        return oneDecimal(value) + " ms";
    if (value < 1000.0f)
        return juce::String(static_cast<int>(std::nearbyint(value))) + " ms"; // ties to even
    return juce::String(value / 1000.0f, 2) + " s";
}

juce::String panText(float value)
{
    // Rounding comes before the side is chosen, so −0.004 reads "Mitte" instead of "L 0", while
    // −0.25 reads "L 25".
    const int n = static_cast<int>(std::nearbyint(value * 100.0f));
    if (n == 0)
        return i18n::tr("Mitte");
    if (n < 0)
        return i18n::tr("L") + " " + juce::String(-n);
    return i18n::tr("R") + " " + juce::String(n);
}

juce::String dbuText(float value)
{
    return oneDecimal(value) + " dBu";
}

void copyInto(const std::array<float, kCount>& values, Settings& settings) noexcept
{
    for (std::size_t i = 0; i < kCount; ++i)
    {
        const auto& g = kTable[i];
        // Testing one pointer is enough, because rowsAgreeWithSettings rejects a row with both or
        // neither set.
        if (g.flag != nullptr)
            settings.*g.flag = values[i] > 0.5f;
        else
            settings.*g.level = values[i];
    }
}

namespace
{
/** Every row feeds one field, a number with its value text; the engine's `Settings` start out
    at the same defaults, since its tests and tools run it without the processor. */
constexpr bool rowsAgreeWithSettings()
{
    constexpr Settings fresh {};
    for (const auto& g : kTable)
    {
        // The first test fails when both field pointers are set or both are null; the second
        // demands a text function for numbers and none for switches.
        if ((g.level == nullptr) == (g.flag == nullptr) || (g.text == nullptr) != (g.level == nullptr))
            return false;
        // The comparison is exact, so a default changed in Settings must be changed in kTable too,
        // or the build stops.
        if (g.flag != nullptr ? fresh.*g.flag != (g.initial > 0.5f) : fresh.*g.level != g.initial)
            return false;
    }
    return true;
}
static_assert(rowsAgreeWithSettings(), "each global feeds one Settings field with the same default");
} // namespace
} // namespace tq::globals

juce::AudioProcessorValueTreeState::ParameterLayout TonquaderProcessor::createLayout()
{
    using Float = juce::AudioParameterFloat;
    using Bool = juce::AudioParameterBool;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& g : tq::globals::kTable)
    {
        const juce::String name = g.translatedName ? i18n::tr(g.name) : juce::String(g.name);
        if (g.flag != nullptr)
        {
            layout.add(std::make_unique<Bool>(juce::ParameterID(g.id, 1), name, g.initial > 0.5f));
            continue;
        }
        juce::NormalisableRange<float> range(g.lo, g.hi, g.step);
        // A centre of 0 means a linear range; the three skewed ranges centre elsewhere.
        if (g.centre != 0.0f && g.centre > g.lo && g.centre < g.hi)
            range.setSkewForCentre(g.centre);
        // The lambda copies the function pointer, so it holds no reference to the loop's row; the
        // length limit hosts pass is ignored.
        auto attributes = juce::AudioParameterFloatAttributes().withLabel(g.label).withStringFromValueFunction(
            [text = g.text](float v, int) { return text(v); });
        layout.add(std::make_unique<Float>(juce::ParameterID(g.id, 1), name, range, g.initial, attributes));
    }
    return layout;
}
