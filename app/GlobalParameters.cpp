#include "app/GlobalParameters.h"

#include "base/I18n.h"
#include "app/TonquaderProcessor.h"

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
    return value > -0.05f ? i18n::tr("Aus") : oneDecimal(value) + " dB";
}

juce::String gateRangeText(float value)
{
    return value <= -89.5f ? i18n::tr("ganz zu") : plainNumber(value) + " dB";
}

juce::String timeText(float value)
{
    if (value < 10.0f)
        return oneDecimal(value) + " ms";
    if (value < 1000.0f)
        return juce::String(static_cast<int>(std::nearbyint(value))) + " ms"; // ties to even
    return juce::String(value / 1000.0f, 2) + " s";
}

juce::String panText(float value)
{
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
} // namespace tq::globals

juce::AudioProcessorValueTreeState::ParameterLayout TonquaderProcessor::createLayout()
{
    using Float = juce::AudioParameterFloat;
    using Bool = juce::AudioParameterBool;
    using Text = juce::String (*)(float);
    namespace g = tq::globals;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    const auto addFloat = [&layout](const char* id, const juce::String& name, float lo, float hi, float step,
                                    float centre, float initial, const char* label, Text text)
    {
        juce::NormalisableRange<float> range(lo, hi, step);
        // A centre of 0 means a linear range; the three skewed ranges centre elsewhere.
        if (centre != 0.0f && centre > lo && centre < hi)
            range.setSkewForCentre(centre);
        auto attributes = juce::AudioParameterFloatAttributes()
                              .withLabel(label)
                              .withStringFromValueFunction([text](float v, int) { return text(v); });
        layout.add(std::make_unique<Float>(juce::ParameterID(id, 1), name, range, initial, attributes));
    };
    const auto addBool = [&layout](const char* id, const juce::String& name, bool initial)
    { layout.add(std::make_unique<Bool>(juce::ParameterID(id, 1), name, initial)); };

    addFloat("input", i18n::tr("Eingang"), -24.0f, 24.0f, 0.1f, 0.0f, 0.0f, "dB", g::dbText);
    addFloat("gate", "Gate", -100.0f, -20.0f, 0.1f, 0.0f, -100.0f, "", g::gateText);
    addFloat("output", i18n::tr("Ausgang"), -36.0f, 12.0f, 0.1f, 0.0f, 0.0f, "dB", g::dbText);
    addBool("normalize", i18n::tr("Lautheit angleichen"), true);
    addBool("calibrate", i18n::tr("Eingang kalibrieren"), false);
    addFloat("interface", i18n::tr("Interface-Pegel"), -6.0f, 30.0f, 0.1f, 0.0f, 12.0f, "dBu", g::dbuText);
    addFloat("levelA", i18n::tr("Zweig A Pegel"), -36.0f, 12.0f, 0.1f, 0.0f, 0.0f, "dB", g::dbText);
    addFloat("panA", i18n::tr("Zweig A Balance"), -1.0f, 1.0f, 0.01f, 0.0f, 0.0f, "", g::panText);
    addFloat("levelB", i18n::tr("Zweig B Pegel"), -36.0f, 12.0f, 0.1f, 0.0f, 0.0f, "dB", g::dbText);
    addFloat("panB", i18n::tr("Zweig B Balance"), -1.0f, 1.0f, 0.01f, 0.0f, 0.0f, "", g::panText);
    addFloat("pan", i18n::tr("Panorama"), -1.0f, 1.0f, 0.01f, 0.0f, 0.0f, "", g::panText);
    addFloat("limiter", "Limiter", -24.0f, 0.0f, 0.1f, 0.0f, 0.0f, "", g::limiterText);
    addFloat("gateRange", i18n::tr("Gate Absenkung"), -90.0f, 0.0f, 0.5f, 0.0f, -90.0f, "", g::gateRangeText);
    addFloat("gateAttack", i18n::tr("Gate Attack"), 0.1f, 50.0f, 0.0f, 3.0f, 1.0f, "", g::timeText);
    addFloat("gateHold", i18n::tr("Gate Hold"), 0.0f, 500.0f, 0.0f, 60.0f, 50.0f, "", g::timeText);
    addFloat("gateRelease", i18n::tr("Gate Release"), 5.0f, 2000.0f, 0.0f, 150.0f, 60.0f, "", g::timeText);
    addBool("muteA", i18n::tr("Zweig A stumm"), false);
    addBool("muteB", i18n::tr("Zweig B stumm"), false);
    return layout;
}
