/*
 * Serves the effects' parameter tables, turns values into display text and maps them to and from a
 * control's travel. The tables come from the effect registry through a cache of pointers filled
 * once. Text for a value is chosen by unit; switch values are first reduced to a valid index and
 * then looked up as choice text. Both mapping directions take their curve from skewFactor, so a
 * change there moves them together.
 */
#include "engine/EffectParams.h"

#include "base/I18n.h"
#include "engine/fx/EffectRegistry.h"

#include <algorithm>
#include <cmath>

namespace tq::fx
{
namespace
{
// Nearest integer, halves to the even neighbour (the default rounding mode).
float rounded(float value)
{
    return std::nearbyint(value);
}

// Fixed-point text with exactly `decimals` digits after the point.
juce::String fixed(float value, int decimals)
{
    // Needs at least one decimal: with zero the library switches to its general number text, which
    // general() uses on purpose.
    return juce::String(static_cast<double>(value), decimals);
}

// The library's general number text (up to six significant digits). Adding +0 turns a
// negative zero into zero, so a rounded −0.4 shows as "0", not "-0".
juce::String general(float value)
{
    return juce::String(static_cast<double>(value) + 0.0, 0);
}

juce::String utf8(const char* text)
{
    return text != nullptr ? juce::String::fromUTF8(text) : juce::String();
}

juce::String switchText(const ParamSpec& spec, float value)
{
    if (spec.choices.empty())
        return {};
    // Compared as floats first, so NaN and huge values never reach an integer conversion.
    const float r = rounded(value);
    const auto last = spec.choices.size() - 1;
    std::size_t index = 0;
    // Both ends clamp: with three choices, 1.4 picks index 1, 2.5 rounds to 2, 7 stops at 2 and −3
    // stays at 0. NaN fails both tests and keeps index 0.
    if (r >= static_cast<float>(last))
        index = last;
    else if (r > 0.0f)
        index = static_cast<std::size_t>(r);
    return choiceText(spec, index);
}
} // namespace

const std::vector<ParamSpec>& params(Kind kind)
{
    // Every table is built on the first call, in kind order, so that later calls from any
    // thread only read.
    static const std::array<const std::vector<ParamSpec>*, kindCount> tables = [] {
        // Position k in the registry is taken as the kind's number, so its rows must stay in the
        // order of Kind. Only addresses are kept, so the registry's tables must not move.
        std::array<const std::vector<ParamSpec>*, kindCount> built {};
        for (std::size_t k = 0; k < built.size(); ++k)
            built[k] = &effects()[k].params();
        return built;
    }();
    const int i = static_cast<int>(kind);
    return *tables[static_cast<std::size_t>(i >= 0 && i < kindCount ? i : static_cast<int>(Kind::Hall))];
}

Kind kindOf(int blockType)
{
    const auto* row = effectOf(blockType);
    return row != nullptr ? row->kind : Kind::Hall;
}

const std::vector<const char*>& syncNames()
{
    static const std::vector<const char*> names { "frei",  "1/32", "1/16 T", "1/16",  "1/16 .", "1/8 T", "1/8", "1/8 .",
                                                  "1/4 T", "1/4",  "1/4 .",  "1/2 T", "1/2",    "1/2 .", "1/1" };
    return names;
}

double syncBeats(int index)
{
    // Parallel to syncNames. A triplet lasts two thirds of its plain note and a dotted note one
    // and a half times: 1/8 is 0.5, 1/8 T is 1/3, 1/8 . is 0.75.
    static constexpr double beats[15] = { 0.0,       0.125, 1.0 / 6.0, 0.25,      0.375, 1.0 / 3.0, 0.5, 0.75,
                                          2.0 / 3.0, 1.0,   1.5,       4.0 / 3.0, 2.0,   3.0,       4.0 };
    return beats[std::clamp(index, 0, 14)];
}

juce::String choiceText(const ParamSpec& spec, std::size_t index)
{
    if (index >= spec.choices.size())
        return {};
    const char* text = spec.choices[index];
    if (spec.literal || text == nullptr)
        return utf8(text);
    if (text[0] >= '0' && text[0] <= '9')
        return utf8(text);
    return i18n::tr(text);
}

juce::String format(const ParamSpec& spec, float value)
{
    switch (spec.unit)
    {
        case unit::ms: return (value < 100.0f ? fixed(value, 1) : general(rounded(value))) + " ms";
        case unit::seconds: return fixed(value, value < 10.0f ? 2 : 1) + " s";
        case unit::hz:
            if (value >= 1000.0f)
                return fixed(value / 1000.0f, value < 10000.0f ? 2 : 1) + " kHz";
            return general(rounded(value)) + " Hz";
        case unit::db: return fixed(value, 1) + " dB";
        case unit::percent: return general(rounded(value * 100.0f)) + " %";
        case unit::ratio:
            // From 19.95 on, one decimal would read 20.0, so infinity is shown instead; 19.9 still
            // appears as a number.
            if (value >= 19.95f)
                return juce::String::fromUTF8("∞ : 1");
            return fixed(value, 1) + " : 1";
        case unit::octaves: return (value > 0.005f ? "+" : "") + fixed(value, 1) + " " + i18n::tr("Okt.");
        case unit::rate: return fixed(value, value < 1.0f ? 2 : 1) + " Hz";
        case unit::quality: return "Q " + fixed(value, 1);
        case unit::semitones:
        {
            // The sign is chosen after rounding: 2.6 gives +3, −2.6 gives -3, and −0.4 becomes a
            // zero that fails both tests and shows as ±0.
            const float r = rounded(value);
            juce::String text;
            if (r >= 1.0f)
                text = "+" + general(r);
            else if (r < 0.0f)
                text = "-" + general(-r);
            else
                text = juce::String::fromUTF8("±0");
            return text + " " + i18n::tr("HT");
        }
        case unit::cents: return (value > 0.5f ? "+" : "") + general(rounded(value)) + " ct";
        case unit::number: return spec.max - spec.min < 50.0f ? fixed(value, 1) : general(value);
        case unit::choice:
        default: return switchText(spec, value);
    }
}

double skewFactor(const ParamSpec& spec)
{
    if (!(spec.min < spec.centre && spec.centre < spec.max))
        return 1.0;
    // The check above keeps the proportion strictly between 0 and 1, so both logarithms are
    // negative and k is positive. A range of 0 to 100 with centre 25 gives proportion 0.25 and k =
    // 0.5: toNormalised puts 25 at 0.25^0.5 = 0.5, and fromNormalised returns 100 · 0.5² = 25.
    const double proportion =
        (static_cast<double>(spec.centre) - spec.min) / (static_cast<double>(spec.max) - spec.min);
    return std::log(0.5) / std::log(proportion);
}

float fromNormalised(const ParamSpec& spec, float normalised)
{
    // The negated test also sends NaN to 0.
    const double x = !(normalised > 0.0f) ? 0.0 : std::min(1.0, static_cast<double>(normalised));
    const double range = static_cast<double>(spec.max) - spec.min;
    const double k = skewFactor(spec);
    const double shaped = x > 0.0 && k != 1.0 ? std::pow(x, 1.0 / k) : x;
    return static_cast<float>(spec.min + range * shaped);
}

float toNormalised(const ParamSpec& spec, float value)
{
    const double range = static_cast<double>(spec.max) - spec.min;
    // An empty or reversed range, or one with NaN, has no travel to divide by and reads as
    // position 0.
    if (!(range > 0.0))
        return 0.0f;
    const double v =
        !(value > spec.min) ? spec.min : std::min(static_cast<double>(value), static_cast<double>(spec.max));
    const double n = std::clamp((v - spec.min) / range, 0.0, 1.0);
    const double k = skewFactor(spec);
    return static_cast<float>(k != 1.0 ? std::pow(n, k) : n);
}
} // namespace tq::fx
