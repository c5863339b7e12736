#include "engine/EffectParams.h"

#include "base/I18n.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tq::fx
{
namespace
{
ParamSpec number(const char* key, const char* label, float min, float max, float def, float centre,
                 int unitCode)
{
    ParamSpec p;
    p.key = key;
    p.label = label;
    p.min = min;
    p.max = max;
    p.def = def;
    p.centre = centre;
    p.unit = unitCode;
    return p;
}

// A switch spans 0 .. number of choices − 1 and is never skewed.
ParamSpec choice(const char* key, const char* label, float def, std::vector<const char*> texts)
{
    ParamSpec p = number(key, label, 0.0f, static_cast<float>(texts.size()) - 1.0f, def, 0.0f,
                         unit::choice);
    p.choices = std::move(texts);
    return p;
}

const std::vector<ParamSpec>& delayParams()
{
    static const std::vector<ParamSpec> table {
        number("time", "Zeit", 10.0f, 2000.0f, 375.0f, 400.0f, unit::ms),
        choice("sync", "Sync", 0.0f, syncNames()),
        choice("mode", "Modus", 1.0f, { "Stereo", "Ping-Pong", "Mono" }),
        number("feedback", "Feedback", 0.0f, 1.1f, 0.35f, 0.0f, unit::percent),
        number("lowCut", "Low Cut", 20.0f, 2000.0f, 120.0f, 200.0f, unit::hz),
        number("highCut", "High Cut", 1000.0f, 20000.0f, 6000.0f, 5000.0f, unit::hz),
        number("drive", "Sättigung", 0.0f, 24.0f, 0.0f, 0.0f, unit::db),
        number("wow", "Leiern", 0.0f, 1.0f, 0.15f, 0.0f, unit::percent),
        number("width", "Breite", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
        number("mix", "Mix", 0.0f, 1.0f, 0.3f, 0.0f, unit::percent),
    };
    return table;
}

const std::vector<ParamSpec>& hallParams()
{
    static const std::vector<ParamSpec> table {
        choice("type", "Typ", 1.0f, { "Raum", "Halle", "Platte", "Feder" }),
        number("size", "Größe", 0.0f, 1.0f, 0.55f, 0.0f, unit::percent),
        number("decay", "Nachhall", 0.2f, 20.0f, 2.0f, 2.5f, unit::seconds),
        number("predelay", "Predelay", 0.0f, 250.0f, 10.0f, 50.0f, unit::ms),
        number("damping", "Dämpfung", 0.0f, 1.0f, 0.45f, 0.0f, unit::percent),
        number("lowCut", "Low Cut", 20.0f, 1000.0f, 100.0f, 150.0f, unit::hz),
        number("highCut", "High Cut", 1000.0f, 20000.0f, 8000.0f, 6000.0f, unit::hz),
        number("width", "Breite", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
        number("mix", "Mix", 0.0f, 1.0f, 0.25f, 0.0f, unit::percent),
    };
    return table;
}

const std::vector<ParamSpec>& compParams()
{
    static const std::vector<ParamSpec> table {
        number("threshold", "Schwelle", -60.0f, 0.0f, -20.0f, 0.0f, unit::db),
        number("ratio", "Ratio", 1.0f, 20.0f, 4.0f, 4.0f, unit::ratio),
        number("attack", "Attack", 0.1f, 100.0f, 10.0f, 10.0f, unit::ms),
        number("release", "Release", 10.0f, 1000.0f, 150.0f, 150.0f, unit::ms),
        number("knee", "Knie", 0.0f, 12.0f, 6.0f, 0.0f, unit::db),
        number("makeup", "Make-up", 0.0f, 24.0f, 0.0f, 0.0f, unit::db),
        number("tone", "Ton", -6.0f, 6.0f, 0.0f, 0.0f, unit::db),
        number("mix", "Mix", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
    };
    return table;
}

const std::vector<ParamSpec>& filterParams()
{
    static const std::vector<ParamSpec> table {
        choice("type", "Typ", 0.0f, { "Wah", "Tiefpass", "Bandpass", "Hochpass" }),
        choice("mode", "Steuerung", 1.0f, { "Fest", "Anschlag", "Hüllkurve", "LFO" }),
        number("freq", "Frequenz", 100.0f, 8000.0f, 450.0f, 1000.0f, unit::hz),
        number("range", "Umfang", -4.0f, 4.0f, 2.5f, 0.0f, unit::octaves),
        number("sens", "Empfindlichkeit", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
        number("velocity", "Anschlagdynamik", 0.0f, 1.0f, 0.0f, 0.0f, unit::percent),
        number("attack", "Anstieg", 1.0f, 500.0f, 15.0f, 40.0f, unit::ms),
        number("decay", "Abfall", 20.0f, 3000.0f, 250.0f, 300.0f, unit::ms),
        number("rate", "LFO-Tempo", 0.05f, 10.0f, 1.5f, 1.0f, unit::rate),
        number("reso", "Resonanz", 0.5f, 15.0f, 5.0f, 3.0f, unit::quality),
        number("mix", "Mix", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
    };
    return table;
}

const std::vector<ParamSpec>& irParams()
{
    static const std::vector<ParamSpec> table {
        choice("reverse", "Richtung", 0.0f, { "Vorwärts", "Rückwärts" }),
        number("length", "Länge", 0.05f, 1.0f, 1.0f, 0.0f, unit::percent),
        number("size", "Größe", 0.5f, 2.0f, 1.0f, 1.0f, unit::percent),
        number("predelay", "Predelay", 0.0f, 250.0f, 0.0f, 50.0f, unit::ms),
        number("lowCut", "Low Cut", 20.0f, 1000.0f, 100.0f, 150.0f, unit::hz),
        number("highCut", "High Cut", 1000.0f, 20000.0f, 12000.0f, 6000.0f, unit::hz),
        number("width", "Breite", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
        number("mix", "Nass", 0.0f, 1.0f, 0.3f, 0.0f, unit::percent),
        number("dry", "Direkt", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
    };
    return table;
}

const std::vector<ParamSpec>& wahParams()
{
    static const std::vector<ParamSpec> table {
        choice("model", "Modell", 0.0f, { "Klassisch", "Vox", "Weit", "Bass" }),
        number("pedal", "Pedal", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
        number("low", "Ferse", 150.0f, 1000.0f, 420.0f, 400.0f, unit::hz),
        number("high", "Spitze", 800.0f, 5000.0f, 2200.0f, 2000.0f, unit::hz),
        number("reso", "Resonanz", 1.0f, 15.0f, 5.0f, 4.0f, unit::quality),
        number("mix", "Mix", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
    };
    return table;
}

const std::vector<ParamSpec>& pitchParams()
{
    static const std::vector<ParamSpec> table {
        number("shift", "Intervall", -24.0f, 24.0f, 12.0f, 0.0f, unit::semitones),
        number("fine", "Fein", -50.0f, 50.0f, 0.0f, 0.0f, unit::cents),
        number("voice2", "2. Stimme", -24.0f, 24.0f, 0.0f, 0.0f, unit::semitones),
        number("pedal", "Pedal", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
        number("glide", "Gleiten", 0.0f, 500.0f, 30.0f, 60.0f, unit::ms),
        number("grain", "Körnung", 15.0f, 100.0f, 40.0f, 40.0f, unit::ms),
        number("mix", "Mix", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
    };
    return table;
}

const std::vector<ParamSpec>& octParams()
{
    static const std::vector<ParamSpec> table {
        number("sub1", "Oktave tiefer", 0.0f, 1.0f, 0.6f, 0.0f, unit::percent),
        number("sub2", "2 Oktaven tiefer", 0.0f, 1.0f, 0.0f, 0.0f, unit::percent),
        number("up", "Oktave höher", 0.0f, 1.0f, 0.0f, 0.0f, unit::percent),
        number("dry", "Direkt", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
        number("tone", "Ton", 200.0f, 5000.0f, 1200.0f, 1000.0f, unit::hz),
        number("lowCut", "Low Cut", 20.0f, 1000.0f, 20.0f, 150.0f, unit::hz),
        number("soft", "Weich", 0.0f, 1.0f, 0.6f, 0.0f, unit::percent),
    };
    return table;
}

const std::vector<ParamSpec>& flangerParams()
{
    static const std::vector<ParamSpec> table {
        number("rate", "Tempo", 0.02f, 5.0f, 0.25f, 0.5f, unit::rate),
        number("depth", "Tiefe", 0.0f, 1.0f, 0.7f, 0.0f, unit::percent),
        number("manual", "Verzögerung", 0.3f, 8.0f, 1.5f, 2.0f, unit::ms),
        number("feedback", "Feedback", -0.95f, 0.95f, 0.5f, 0.0f, unit::percent),
        number("width", "Breite", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
        number("mix", "Mix", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
    };
    return table;
}

const std::vector<ParamSpec>& phaserParams()
{
    static const std::vector<ParamSpec> table {
        choice("stages", "Stufen", 1.0f, { "4", "6", "8", "12" }),
        number("rate", "Tempo", 0.02f, 8.0f, 0.5f, 0.8f, unit::rate),
        number("depth", "Tiefe", 0.0f, 1.0f, 0.8f, 0.0f, unit::percent),
        number("centre", "Frequenz", 200.0f, 4000.0f, 800.0f, 900.0f, unit::hz),
        number("feedback", "Feedback", -0.9f, 0.9f, 0.4f, 0.0f, unit::percent),
        number("width", "Breite", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
        number("mix", "Mix", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
    };
    return table;
}

const std::vector<ParamSpec>& chorusParams()
{
    static const std::vector<ParamSpec> table {
        choice("mode", "Modus", 0.0f, { "Chorus", "Vibrato", "Dimension" }),
        number("rate", "Tempo", 0.05f, 8.0f, 0.8f, 1.0f, unit::rate),
        number("depth", "Tiefe", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
        number("delay", "Verzögerung", 3.0f, 30.0f, 12.0f, 10.0f, unit::ms),
        number("width", "Breite", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
        number("mix", "Mix", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
    };
    return table;
}

const std::vector<ParamSpec>& tremParams()
{
    static const std::vector<ParamSpec> table {
        choice("shape", "Form", 0.0f, { "Sinus", "Dreieck", "Rechteck", "Harmonisch" }),
        choice("sync", "Sync", 0.0f, syncNames()),
        number("rate", "Tempo", 0.5f, 15.0f, 5.0f, 4.0f, unit::rate),
        number("depth", "Tiefe", 0.0f, 1.0f, 0.6f, 0.0f, unit::percent),
        number("width", "Stereo", 0.0f, 1.0f, 0.0f, 0.0f, unit::percent),
    };
    return table;
}

const std::vector<ParamSpec>& driveParams()
{
    static const std::vector<ParamSpec> table {
        choice("type", "Typ", 1.0f, { "Boost", "Overdrive", "Distortion", "Fuzz" }),
        number("drive", "Gain", 0.0f, 40.0f, 12.0f, 0.0f, unit::db),
        number("tone", "Ton", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
        number("level", "Pegel", -24.0f, 12.0f, 0.0f, 0.0f, unit::db),
        number("mix", "Mix", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
    };
    return table;
}

const std::vector<ParamSpec>& volumeParams()
{
    static const std::vector<ParamSpec> table {
        choice("curve", "Kurve", 0.0f, { "Logarithmisch", "Linear" }),
        number("pedal", "Pedal", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
        number("minimum", "Minimum", -60.0f, 0.0f, -60.0f, 0.0f, unit::db),
    };
    return table;
}

const std::vector<ParamSpec>& roomParams()
{
    static const std::vector<ParamSpec> table {
        number("width", "Breite", 0.0f, 2.0f, 1.0f, 0.0f, unit::percent),
        number("amount", "Raum", 0.0f, 1.0f, 0.3f, 0.0f, unit::percent),
        number("size", "Größe", 0.0f, 1.0f, 0.4f, 0.0f, unit::percent),
        number("crossfeed", "Kopfhörer", 0.0f, 1.0f, 0.0f, 0.0f, unit::percent),
        number("level", "Pegel", -12.0f, 12.0f, 0.0f, 0.0f, unit::db),
    };
    return table;
}

const std::vector<ParamSpec>& looperParams()
{
    static const std::vector<ParamSpec> table {
        choice("mode", "Looper", 0.0f, { "Stopp", "Aufnahme", "Overdub", "Wiedergabe", "Löschen" }),
        number("level", "Loop-Pegel", -24.0f, 6.0f, 0.0f, 0.0f, unit::db),
        number("dry", "Direkt", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
    };
    return table;
}

// Nearest integer, halves to the even neighbour (the default rounding mode).
float rounded(float value) { return std::nearbyint(value); }

// Fixed-point text with exactly `decimals` digits after the point.
juce::String fixed(float value, int decimals) { return juce::String(static_cast<double>(value), decimals); }

// The library's general number text (up to six significant digits). Adding +0 turns a
// negative zero into zero, so a rounded −0.4 shows as "0", not "-0".
juce::String general(float value) { return juce::String(static_cast<double>(value) + 0.0, 0); }

juce::String utf8(const char* text) { return text != nullptr ? juce::String::fromUTF8(text) : juce::String(); }

juce::String switchText(const ParamSpec& spec, float value)
{
    if (spec.choices.empty())
        return {};
    // Compared as floats first, so NaN and huge values never reach an integer conversion.
    const float r = rounded(value);
    const auto last = spec.choices.size() - 1;
    std::size_t index = 0;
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
    static const std::array<const std::vector<ParamSpec>*, kindCount> tables {
        &delayParams(),   &hallParams(),   &compParams(),    &filterParams(),
        &irParams(),      &wahParams(),    &pitchParams(),   &octParams(),
        &flangerParams(), &phaserParams(), &chorusParams(),  &tremParams(),
        &driveParams(),   &volumeParams(), &roomParams(),    &looperParams(),
    };
    const int i = static_cast<int>(kind);
    return *tables[static_cast<std::size_t>(i >= 0 && i < kindCount ? i : static_cast<int>(Kind::Hall))];
}

Kind kindOf(int blockType)
{
    // Indexed by block type − 3; the plug-in type (17) has no effect and reads as Hall.
    static constexpr int kinds[17] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1, 14, 15 };
    if (blockType < 3 || blockType > 19)
        return Kind::Hall;
    return static_cast<Kind>(kinds[blockType - 3]);
}

const std::vector<const char*>& syncNames()
{
    static const std::vector<const char*> names { "frei",   "1/32", "1/16 T", "1/16",  "1/16 .",
                                                  "1/8 T",  "1/8",  "1/8 .",  "1/4 T", "1/4",
                                                  "1/4 .",  "1/2 T", "1/2",   "1/2 .", "1/1" };
    return names;
}

double syncBeats(int index)
{
    static constexpr double beats[15] = { 0.0,       0.125, 1.0 / 6.0, 0.25, 0.375,
                                          1.0 / 3.0, 0.5,   0.75,      2.0 / 3.0, 1.0,
                                          1.5,       4.0 / 3.0, 2.0,   3.0,  4.0 };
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
    case unit::ms:
        return (value < 100.0f ? fixed(value, 1) : general(rounded(value))) + " ms";
    case unit::seconds:
        return fixed(value, value < 10.0f ? 2 : 1) + " s";
    case unit::hz:
        if (value >= 1000.0f)
            return fixed(value / 1000.0f, value < 10000.0f ? 2 : 1) + " kHz";
        return general(rounded(value)) + " Hz";
    case unit::db:
        return fixed(value, 1) + " dB";
    case unit::percent:
        return general(rounded(value * 100.0f)) + " %";
    case unit::ratio:
        if (value >= 19.95f)
            return juce::String::fromUTF8("∞ : 1");
        return fixed(value, 1) + " : 1";
    case unit::octaves:
        return (value > 0.005f ? "+" : "") + fixed(value, 1) + " " + i18n::tr("Okt.");
    case unit::rate:
        return fixed(value, value < 1.0f ? 2 : 1) + " Hz";
    case unit::quality:
        return "Q " + fixed(value, 1);
    case unit::semitones:
    {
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
    case unit::cents:
        return (value > 0.5f ? "+" : "") + general(rounded(value)) + " ct";
    case unit::number:
        return spec.max - spec.min < 50.0f ? fixed(value, 1) : general(value);
    case unit::choice:
    default:
        return switchText(spec, value);
    }
}

double skewFactor(const ParamSpec& spec)
{
    if (!(spec.min < spec.centre && spec.centre < spec.max))
        return 1.0;
    const double proportion = (static_cast<double>(spec.centre) - spec.min)
                              / (static_cast<double>(spec.max) - spec.min);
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
    if (!(range > 0.0))
        return 0.0f;
    const double v = !(value > spec.min) ? spec.min : std::min(static_cast<double>(value), static_cast<double>(spec.max));
    const double n = std::clamp((v - spec.min) / range, 0.0, 1.0);
    const double k = skewFactor(spec);
    return static_cast<float>(k != 1.0 ? std::pow(n, k) : n);
}
} // namespace tq::fx
