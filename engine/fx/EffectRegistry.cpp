/*
 * Describes each effect in one table row and finds the row for a block type or a kind. A row joins
 * parameter specs, a summary function, texts, a menu place, panel hints and a runner whose
 * function pointers call the effect's part inside an FxResource. A spec's position is its index in
 * the value array that summaries, inactive-key functions and effects read, so a moved spec has to
 * be followed in all of them. A type-to-row map is worked out at compile time, and static_asserts
 * stop the build when rows, kinds and types disagree.
 */
#include "engine/fx/EffectRegistry.h"

#include "base/I18n.h"
#include "engine/FxResource.h"

#include <cmath>
#include <utility>

namespace tq::fx
{
namespace
{
// The four floats are minimum, maximum, default and skew centre, in that order, and are easily
// swapped since they share a type. The delay time, for instance, spans 10 to 2000, starts at 375
// and has its centre at 400. A centre of 0 stands for no skew; the ranges that cross zero use it.
ParamSpec number(const char* key, const char* label, float min, float max, float def, float centre, int unitCode)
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
    // The maximum is taken from texts.size() before the list is moved into the spec; after the
    // move the size could not be relied on. Three texts give a range of 0 to 2, so the value is
    // the index of its text. An empty list would give -1, below the minimum.
    ParamSpec p = number(key, label, 0.0f, static_cast<float>(texts.size()) - 1.0f, def, 0.0f, unit::choice);
    p.choices = std::move(texts);
    return p;
}

/** The pieces of a summary: value texts of a block's parameters. */
struct Shown
{
    // Both members refer to the arguments of the summary call, so a Shown is good for the length
    // of that call and must not be stored.
    const std::vector<ParamSpec>& specs;
    const std::array<float, kBlockParams>& p;

    /** The value text of parameter k; empty past the table. */
    juce::String operator()(std::size_t k) const { return k < specs.size() ? format(specs[k], p[k]) : juce::String(); }

    /** The tempo-sync division of parameter `sync` when one is chosen, else the value text of
        parameter `free`. */
    juce::String syncOr(std::size_t sync, std::size_t free) const
    {
        // Entry 0 of a sync list means free time, so a value that rounds to 0 or less shows the
        // free parameter. For the delay, syncOr(1, 0) with p[1] = 0 gives the text of the time.
        if (std::lround(p[sync]) < 1)
            return (*this)(free);
        const auto& names = syncNames();
        // The index goes straight into names, so a value past the end of the list is held at the
        // last name. Values below 1 have already returned, so it is the upper bound that matters
        // here.
        const auto index =
            static_cast<std::size_t>(juce::jlimit(0L, static_cast<long>(names.size()) - 1, std::lround(p[sync])));
        return juce::String::fromUTF8(names[index]);
    }

    /** Joins the parts of a summary; never translated. */
    static juce::String sep() { return juce::String::fromUTF8(" · "); }
};

// The keys are the ones in the effect's own parameter table, and p[1] is its sync choice.
// Delay::process likewise leaves p[0] unread as soon as sync is 1 or more.
KeyList delayInactive(const std::array<float, kBlockParams>& p)
{
    // A tempo-synced delay takes its time from the tempo.
    if (std::lround(p[1]) != 0)
        return { { "time" } };
    return {};
}

// Parameter 1 is the control mode, and each case lists what that mode has no use for. Since the
// lists name what is idle, a new parameter counts as active in all modes until it is added here.
KeyList filterInactive(const std::array<float, kBlockParams>& p)
{
    switch (std::lround(p[1]))
    {
        // A fixed filter has nothing that moves it, so the whole modulation group is idle; type,
        // freq, reso and mix stay in use.
        case 0: return { { "range", "sens", "velocity", "attack", "decay", "rate" } };
        case 1: return { { "rate", "velocity" } };
        case 2: return { { "rate" } };
        // The LFO needs its rate and the range; the parameters that react to playing fall idle.
        case 3: return { { "sens", "velocity", "attack", "decay" } };
        // The mode choice has four texts, so its values are 0 to 3 and this branch is for a value
        // outside them.
        default: return { { "velocity" } };
    }
}

KeyList chorusInactive(const std::array<float, kBlockParams>& p)
{
    const long mode = std::lround(p[0]);
    // Vibrato plays the delayed signal alone: Chorus::process sets its wet share to 1 and does not
    // read p[5].
    if (mode == 1)
        return { { "mix" } };
    // Dimension works from a fixed 3.5 ms base, so p[3] is not read in that mode.
    if (mode == 2)
        return { { "delay" } };
    return {};
}

// A synced tremolo takes its speed from the tempo, so the free rate has no say. Parameter 1 is
// sync here as in the delay, but the free value sits at index 2 and not 0.
KeyList tremoloInactive(const std::array<float, kBlockParams>& p)
{
    if (std::lround(p[1]) != 0)
        return { { "rate" } };
    return {};
}

// Reads the value Comp::process publishes at the end of a block. It is a single atomic with no
// other data tied to it, so relaxed order is enough on both sides, and the reader gets a whole
// value, at worst from an earlier block.
float compReadout(const AmpEngine::FxResource& state)
{
    return state.comp.gainReduction.load(std::memory_order_relaxed);
}

juce::String compReadoutText(float value)
{
    // Values closer to zero than 0.05 dB would round to a negative zero with one decimal, so they
    // get a fixed text. A change of -0.04 shows 0.0 dB and -3.27 shows -3.3 dB.
    return value > -0.05f ? juce::String("0.0 dB") : juce::String(value, 1) + " dB";
}

float filterReadout(const AmpEngine::FxResource& state)
{
    return state.filter.modulation.load(std::memory_order_relaxed);
}

juce::String filterReadoutText(float value)
{
    // The value is a fraction: 0.42 becomes 42 %. A negative one keeps its sign, so -0.3 reads -30
    // %.
    return juce::String(juce::roundToInt(value * 100.0f)) + " %";
}

float looperReadout(const AmpEngine::FxResource& state)
{
    return state.looper.publishedLength.load(std::memory_order_relaxed);
}

juce::String looperReadoutText(float value)
{
    // A length of zero or less shows a dash instead of 0.0 s; 12.34 shows 12.3 s.
    return value <= 0.0f ? juce::String::fromUTF8("–") : juce::String(value, 1) + " s";
}

/** The runner of an effect whose part needs only the rate to prepare and only its parameters
    to run, and that has no tail. */
template <auto part>
constexpr Runner plainRunner()
{
    // The part is a template argument and not a capture, so both lambdas stay captureless and turn
    // into plain function pointers that a constexpr table can hold. The tempo and the input target
    // are left unnamed because such a part has no use for them. The two null entries say that
    // there is no tail to wait for and nothing to rebuild.
    return { [](AmpEngine::FxResource& s, double rate, const std::array<float, kBlockParams>&) {
                (s.*part).prepare(rate);
            },
             [](AmpEngine::FxResource& s, float* left, float* right, int n, const float* params, double,
                float) noexcept { (s.*part).process(left, right, n, params); },
             nullptr, nullptr };
}

// The ringing effects count a second of silence (the IR hall its own tail) before a
// switched-off block may be skipped.
constexpr Runner delayRunner {
    [](AmpEngine::FxResource& s, double rate, const std::array<float, kBlockParams>&) { s.delay.prepare(rate); },
    [](AmpEngine::FxResource& s, float* left, float* right, int n, const float* params, double bpm,
       float inputOn) noexcept { s.delay.process(left, right, n, params, bpm, inputOn); },
    [](const AmpEngine::FxResource& s) noexcept { return s.delay.silence.count > static_cast<int>(s.preparedRate); },
    nullptr,
};

// The entries are, in order, prepare, run, tail finished and rebuild. The third compares a count
// of silent samples with the prepared rate: at 48000 the count has to pass 48000, and at other
// rates the limit moves along so that it stays one second.
constexpr Runner hallRunner {
    [](AmpEngine::FxResource& s, double rate, const std::array<float, kBlockParams>&) { s.hall.prepare(rate); },
    [](AmpEngine::FxResource& s, float* left, float* right, int n, const float* params, double,
       float inputOn) noexcept { s.hall.process(left, right, n, params, inputOn); },
    [](const AmpEngine::FxResource& s) noexcept { return s.hall.silence.count > static_cast<int>(s.preparedRate); },
    nullptr,
};

// Prepare takes the parameters along with the rate, and the fourth entry hands parameters to
// rebuild without a rate, a path the other runners leave null. The silence limit comes from
// tailSamples() instead of a fixed second, so it can follow the response in use.
constexpr Runner irHallRunner {
    [](AmpEngine::FxResource& s, double rate, const std::array<float, kBlockParams>& params) {
        s.irHall.prepare(rate, params);
    },
    [](AmpEngine::FxResource& s, float* left, float* right, int n, const float* params, double,
       float inputOn) noexcept { s.irHall.process(left, right, n, params, inputOn); },
    [](const AmpEngine::FxResource& s) noexcept { return s.irHall.silence.count > s.irHall.tailSamples(); },
    [](AmpEngine::FxResource& s, const std::array<float, kBlockParams>& params) { s.irHall.rebuild(params); },
};

// Parameter 0 is the looper's mode: the value a block is made with is stored, not pressed.
constexpr Runner looperRunner {
    [](AmpEngine::FxResource& s, double rate, const std::array<float, kBlockParams>& params) {
        s.looper.prepare(rate, params[0]);
    },
    [](AmpEngine::FxResource& s, float* left, float* right, int n, const float* params, double, float) noexcept {
        // The tempo and the input target are dropped here, and the null third entry means that the
        // looper has no tail to wait for.
        s.looper.process(left, right, n, params);
    },
    nullptr,
    nullptr,
};

// The tremolo cannot use plainRunner, which drops the tempo: its sync choice needs the BPM on each
// run.
constexpr Runner tremoloRunner {
    [](AmpEngine::FxResource& s, double rate, const std::array<float, kBlockParams>&) { s.tremolo.prepare(rate); },
    [](AmpEngine::FxResource& s, float* left, float* right, int n, const float* params, double bpm, float) noexcept {
        s.tremolo.process(left, right, n, params, bpm);
    },
    nullptr,
    nullptr,
};

// One row per effect, in the order of fx::Kind: type, kind, id, name, parameter table, summary,
// window card, place in the add menu, panel hints, runner.
constexpr std::array<Effect, kindCount> table { {
    // Delay
    Effect {
        tq::Delay,
        Kind::Delay,
        "delay",
        "Delay",
        []() -> const std::vector<ParamSpec>& {
            // The list is a function-local static: built on the first call, guarded by the
            // language against two threads building it at once, and returned by reference from
            // then on. That first call allocates, so it belongs outside the audio thread.
            // Delay::process reads p[0] to p[9] in this order. Feedback may pass 1 because a tanh
            // bounds the loop there, and 2000 ms plus the right side's 12 % is 2240 ms, well
            // inside the 6.2 s lines.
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
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            // Shows the mode, then the note value when synced or the time when free.
            return F(2) + F.sep() + F.syncOr(1, 0);
        },
        Card { "Delay", { "Bandecho mit Tempo-Sync, Stereo oder Ping-Pong.", "Ausgeschaltet klingen die Echos aus." } },
        MenuItem { MenuGroup::space, 0, "Delay" },
        PanelInfo { true,
                    false,
                    0,
                    nullptr,
                    nullptr,
                    nullptr,
                    delayInactive,
                    { {
                        { "time", "Abstand der Echos (gleitet bei Änderungen wie ein Bandecho)" },
                        { "sync", "Echos im festen Tempo (120 BPM) statt freier Zeit" },
                        { "mode", "Stereo: rechts etwas später · Ping-Pong: Echos springen hin und her · Mono" },
                        { "feedback", "Wie viele Wiederholungen. Über 100 % schwingt es sich auf (begrenzt)" },
                        { "lowCut", "Tiefen der Echos absenken – jede Wiederholung wird dünner" },
                        { "highCut", "Höhen der Echos absenken – jede Wiederholung wird dunkler" },
                        { "drive", "Bandsättigung im Rückkopplungsweg" },
                        { "wow", "Leichtes Leiern wie bei einem alten Bandecho" },
                        { "width", "Stereobreite der Echos" },
                        { "mix", "Lautstärke der Echos, das trockene Signal bleibt gleich" },
                    } } },
        delayRunner,
    },
    // Hall
    Effect {
        tq::Reverb,
        Kind::Hall,
        "reverb",
        "Hall",
        []() -> const std::vector<ParamSpec>& {
            // The row's type is Reverb, its kind Hall and its id reverb, so all three names lead
            // to this effect. Type values are positions in the list of texts, so a text inserted
            // before the end would change what an existing value selects.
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
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            // Parameters 0 and 2 are type and decay. The indices are bare numbers that the
            // compiler cannot check against the table above.
            return F(0) + F.sep() + F(2);
        },
        Card { "Hall",
               { "Raum, Halle, Platte oder Feder mit Größe und Nachhall.", "Ausgeschaltet klingt der Hall aus." } },
        MenuItem { MenuGroup::space, 1, "Hall" },
        PanelInfo {
            false,
            false,
            0,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            { {
                { "type", "Raum: kurz und dicht · Halle: groß und weich · Platte: hell und dicht · Feder: wie im "
                          "Gitarrenverstärker" },
                { "size", "Größe des Raums" },
                { "decay", "Nachhallzeit (bis der Hall um 60 dB abgeklungen ist)" },
                { "predelay", "Pause vor dem Hall – hält den Anschlag klar" },
                { "damping", "Wie schnell die Höhen im Hall verklingen" },
                { "lowCut", "Tiefen aus dem Hall nehmen, damit es nicht matscht" },
                { "highCut", "Höhen aus dem Hall nehmen" },
                { "width", "Stereobreite des Halls" },
                { "mix", "Lautstärke des Halls, das trockene Signal bleibt gleich" },
            } } },
        hallRunner,
    },
    // Kompressor
    Effect {
        tq::Comp,
        Kind::Comp,
        "comp",
        "Kompressor",
        []() -> const std::vector<ParamSpec>& {
            // Comp::process reads these as p[0] to p[7]. The ratio's top of 20 passes the 19.95
            // test there and gives a slope of -1, which holds settled peaks at the threshold
            // before make-up. A knee of 0 takes the hard branch. Attack and release start at 0.1
            // and 10 ms, above the floors of 0.05 and 1 ms that process applies.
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
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            return F(1) + F.sep() + F(0);
        },
        Card {
            "Kompressor",
            { "Gleicht die Dynamik an, macht Cleans und Leads dichter.", "Mix unter 100 %: parallele Kompression." } },
        MenuItem { MenuGroup::pedals, 3, "Kompressor" },
        PanelInfo {
            false,
            false,
            0,
            "Absenkung",
            compReadout,
            compReadoutText,
            nullptr,
            { {
                { "threshold", "Ab diesem Pegel wird leiser gemacht" },
                { "ratio", "Wie stark: 4 : 1 heißt, 4 dB über der Schwelle werden zu 1 dB" },
                { "attack", "Wie schnell er zupackt. Länger lässt den Anschlag durch (mehr Biss)" },
                { "release", "Wie schnell er wieder loslässt" },
                { "knee", "Weicher Übergang um die Schwelle" },
                { "makeup", "Pegel nach der Kompression wieder anheben" },
                { "tone", "Klangregelung nach der Kompression (Tilt-EQ um 800 Hz): rechts heller, links wärmer" },
                { "mix", "Unter 100 %: das unbearbeitete Signal kommt dazu (parallele Kompression)" },
            } } },
        plainRunner<&AmpEngine::FxResource::comp>(),
    },
    // Filter/Wah
    Effect {
        tq::Filter,
        Kind::Filter,
        "filter",
        "Filter/Wah",
        []() -> const std::vector<ParamSpec>& {
            // Mode sits at index 1, where filterInactive looks it up, and its four texts are that
            // function's cases 0 to 3. Range is in octaves and may be negative: 2.5 octaves up
            // from 450 Hz is about 2546 Hz, and -1 octave is 225 Hz.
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
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            return F(0) + F.sep() + F(1);
        },
        Card { "Filter/Wah",
               { "Wah und Filter: fest, nach Anschlag (Touch-Wah),", "mit Hüllkurve bei jedem Ton oder per LFO." } },
        MenuItem { MenuGroup::pedals, 4, "Filter/Wah" },
        PanelInfo { false,
                    false,
                    0,
                    "Stellung",
                    filterReadout,
                    filterReadoutText,
                    filterInactive,
                    { {
                        { "type", "Wah: Resonanzspitze wie ein Wah-Pedal · Tiefpass · Bandpass · Hochpass" },
                        { "mode", "Fest: wie ein stehendes Pedal · Anschlag: folgt der Lautstärke (Touch-Wah) · "
                                  "Hüllkurve: fährt bei jedem neuen Ton auf und ab · LFO: Auto-Wah" },
                        { "freq", "Grundfrequenz (bei „Fest“ die Pedalstellung)" },
                        { "range", "Wie weit die Steuerung die Frequenz verschiebt (negativ: nach unten)" },
                        { "sens", "Wie leicht Anschlag und Hüllkurve ansprechen" },
                        { "velocity", "Nur Hüllkurve: wie stark die Lautstärke des Anschlags den Weg bestimmt – leise "
                                      "angeschlagen fährt es weniger weit (wie Velocity beim Synth)" },
                        { "attack", "Anschlag: wie schnell es folgt · Hüllkurve: wie schnell sie nach oben fährt" },
                        { "decay", "Wie schnell es danach wieder zurückgeht" },
                        { "rate", "Tempo des LFO" },
                        { "reso", "Resonanz – höher klingt quäkiger" },
                        { "mix", "Anteil des gefilterten Signals" },
                    } } },
        plainRunner<&AmpEngine::FxResource::filter>(),
    },
    // IR-Hall
    Effect {
        tq::IrHall,
        Kind::Ir,
        "irhall",
        "IR-Hall",
        []() -> const std::vector<ParamSpec>& {
            // Size is a factor shown in percent, so 0.5 to 2 reads as 50 to 200 %, with the
            // neutral 1 as its centre. Wet and dry are two levels instead of one mix: dry at 0
            // takes the direct signal out while mix still sets the hall alone.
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
        },
        // A block that takes a file: the bar and the window show the loaded response instead.
        nullptr,
        Card {},
        MenuItem { MenuGroup::space, 2, "IR-Hall (eigene Hall-IR)" },
        PanelInfo { false,
                    false,
                    3,
                    nullptr,
                    nullptr,
                    nullptr,
                    nullptr,
                    { {
                        { "reverse", "Rückwärts: der Hall schwillt an statt abzuklingen" },
                        { "length", "Hall-IR kürzen (mit weichem Ausklang)" },
                        { "size", "IR strecken oder stauchen – größer klingt länger und dunkler" },
                        { "predelay", "Pause vor dem Hall – hält den Anschlag klar" },
                        { "lowCut", "Tiefen aus dem Hall nehmen, damit es nicht matscht" },
                        { "highCut", "Höhen aus dem Hall nehmen" },
                        { "width", "Stereobreite des Halls" },
                        { "mix", "Nass: Lautstärke des Halls (Wet)" },
                        { "dry", "Direkt: Lautstärke des trockenen Signals (Dry) – auf 0 % mit Nass 100 % ist der Hall "
                                 "ganz nass" },
                    } } },
        irHallRunner,
    },
    // Wah-Pedal
    Effect {
        tq::Wah,
        Kind::Wah,
        "wah",
        "Wah-Pedal",
        []() -> const std::vector<ParamSpec>& {
            // Low and high are the frequencies at the two ends of the pedal. Their ranges overlap
            // between 800 and 1000 Hz, so low can be set above high, and code that uses them
            // cannot take their order for granted.
            static const std::vector<ParamSpec> table {
                choice("model", "Modell", 0.0f, { "Klassisch", "Vox", "Weit", "Bass" }),
                number("pedal", "Pedal", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
                number("low", "Ferse", 150.0f, 1000.0f, 420.0f, 400.0f, unit::hz),
                number("high", "Spitze", 800.0f, 5000.0f, 2200.0f, 2000.0f, unit::hz),
                number("reso", "Resonanz", 1.0f, 15.0f, 5.0f, 4.0f, unit::quality),
                number("mix", "Mix", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
            };
            return table;
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            // The pedal's value text is a bare number with its unit, so its translated name is put
            // in front.
            return F(0) + F.sep() + i18n::tr("Pedal") + " " + F(1);
        },
        Card { "Wah-Pedal",
               { "Pedal per Expression-Pedal steuern: Rechtsklick auf „Pedal“ → MIDI lernen.",
                 "Den MIDI-Eingang des Pedals wählt das Menü ☰." } },
        MenuItem { MenuGroup::pedals, 0, "Wah-Pedal" },
        PanelInfo { false,
                    false,
                    0,
                    nullptr,
                    nullptr,
                    nullptr,
                    nullptr,
                    { {
                        { "model", "Klassisch: typisches Gitarren-Wah · Vox: enger und quäkiger · Weit: großer Weg · "
                                   "Bass: tiefer, für Bass und Drop-Tunings" },
                        { "pedal", "Pedalstellung von Ferse (0 %) bis Spitze (100 %). Rechtsklick: MIDI-Learn für ein "
                                   "Expression-Pedal" },
                        { "low", "Frequenz bei ganz zurückgenommenem Pedal (Ferse)" },
                        { "high", "Frequenz bei durchgetretenem Pedal (Spitze)" },
                        { "reso", "Resonanz – höher klingt quäkiger und schmaler" },
                        { "mix", "Anteil des Wah-Signals" },
                    } } },
        plainRunner<&AmpEngine::FxResource::wah>(),
    },
    // Pitch-Shifter
    Effect {
        tq::Pitch,
        Kind::Pitch,
        "pitch",
        "Pitch-Shifter",
        []() -> const std::vector<ParamSpec>& {
            // Shift and voice2 run over two octaves each way in semitones, and fine adds up to
            // half a semitone either way in cents. The defaults give one octave up at half mix,
            // with the second voice at 0, which stands for off.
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
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            // The second voice appears after a slash unless it rounds to 0: with shift 12 and
            // voice2 7 both intervals show, with voice2 at 0.4 just the first. The empty
            // juce::String gives both branches of the conditional the same type.
            return F(0) + (std::lround(p[2]) != 0 ? " / " + F(2) : juce::String()) + F.sep() + i18n::tr("Pedal") + " "
                   + F(3);
        },
        Card { "Pitch-Shifter",
               { "Whammy, Harmonizer und Detune mit zweiter Stimme. Kurze Körnung = weniger Verzögerung.",
                 "„Pedal“ per MIDI lernen und mit einem Expression-Pedal spielen." } },
        MenuItem { MenuGroup::pitch, 0, "Pitch-Shifter (Whammy, Harmonizer)" },
        PanelInfo {
            false,
            false,
            0,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            { {
                { "shift", "Verschiebung in Halbtönen (12 = eine Oktave höher, -12 = eine tiefer)" },
                { "fine", "Feinstimmung in Cent – ein paar Cent bei 0 HT und 50 % Mix ergeben einen "
                          "Doppler-Effekt" },
                { "voice2", "Zweite Stimme in Halbtönen (±0 = aus), z. B. +7 für Quinten oder +4 für Terzen" },
                { "pedal", "Wie ein Whammy-Pedal: 0 % = Originaltonhöhe, 100 % = volles Intervall. Rechtsklick: "
                           "MIDI-Learn für ein Expression-Pedal" },
                { "glide", "Wie weich Tonhöhenänderungen (Pedal, Intervall) gleiten" },
                { "grain", "Länge der Körner: kurz für hohe Töne und schnelles Spiel, lang für tiefe Töne und "
                           "Akkorde" },
                { "mix", "Anteil der verschobenen Stimmen – 100 % nur verschoben (Whammy), 50 % Harmonizer" },
            } } },
        plainRunner<&AmpEngine::FxResource::pitch>(),
    },
    // Oktaver
    Effect {
        tq::Octaver,
        Kind::Oct,
        "octaver",
        "Oktaver",
        []() -> const std::vector<ParamSpec>& {
            // There is no mix here: the three octave voices and the dry signal each have their own
            // level. The defaults play one octave down at 0.6 along with the full dry signal. Tone
            // and lowCut overlap between 200 and 1000 Hz, so lowCut can be set above tone.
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
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            // The literals name the octaves, since three bare percentages would not say which
            // voice they belong to. Dry, at index 3, is left out.
            return "-1: " + F(0) + F.sep() + "-2: " + F(1) + F.sep() + "+1: " + F(2);
        },
        Card { "Oktaver",
               { "Analoger Oktaver: eine und zwei Oktaven tiefer, eine höher.", "Klingt am besten mit Einzeltönen." } },
        MenuItem { MenuGroup::pitch, 1, "Oktaver" },
        PanelInfo {
            false,
            false,
            0,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            { {
                { "sub1", "Eine Oktave tiefer (analoger Oktaver, am besten mit Einzeltönen)" },
                { "sub2", "Zwei Oktaven tiefer" },
                { "up", "Eine Oktave höher (aus dem Pitch-Shifter, ohne Originalsignal)" },
                { "dry", "Lautstärke des Originalsignals" },
                { "tone", "Höhen der Oktavstimmen" },
                { "lowCut", "Nimmt den Oktavstimmen die tiefsten Tiefen (das Originalsignal bleibt, wie es ist) "
                            "– zusammen mit Ton ein Bandpass" },
                { "soft", "Form der Unteroktaven: 0 % = Rechteck wie ein analoger Oktaver (summt obenrum), "
                          "100 % = rund und fast ohne Obertöne" },
            } } },
        plainRunner<&AmpEngine::FxResource::octaver>(),
    },
    // Flanger
    Effect {
        tq::Flanger,
        Kind::Flanger,
        "flanger",
        "Flanger",
        []() -> const std::vector<ParamSpec>& {
            // Feedback stops at 0.95 either way, short of 1, unlike the delay's 1.1. Its skew
            // centre of 0 keeps the range even around no feedback. Manual starts at 0.3 ms, so it
            // cannot be set to zero.
            static const std::vector<ParamSpec> table {
                number("rate", "Tempo", 0.02f, 5.0f, 0.25f, 0.5f, unit::rate),
                number("depth", "Tiefe", 0.0f, 1.0f, 0.7f, 0.0f, unit::percent),
                number("manual", "Verzögerung", 0.3f, 8.0f, 1.5f, 2.0f, unit::ms),
                number("feedback", "Feedback", -0.95f, 0.95f, 0.5f, 0.0f, unit::percent),
                number("width", "Breite", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
                number("mix", "Mix", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
            };
            return table;
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            return F(0) + F.sep() + F(3);
        },
        Card { "Flanger", { "Kurze, bewegte Verzögerung mit Rückkopplung – vom Jet bis zum Metallklang.", nullptr } },
        MenuItem { MenuGroup::modulation, 1, "Flanger" },
        PanelInfo { false,
                    false,
                    0,
                    nullptr,
                    nullptr,
                    nullptr,
                    nullptr,
                    { {
                        { "rate", "Tempo der Bewegung" },
                        { "depth", "Wie weit die Verzögerung schwankt" },
                        { "manual", "Grundverzögerung – kürzer klingt höher und metallischer" },
                        { "feedback", "Rückkopplung: stärkerer, singender Kammfilter (negativ: hohler Klang)" },
                        { "width", "Versatz der Bewegung auf der rechten Seite" },
                        { "mix", "Anteil des Effektsignals (50 % = stärkste Auslöschungen)" },
                    } } },
        plainRunner<&AmpEngine::FxResource::flanger>(),
    },
    // Phaser
    Effect {
        tq::Phaser,
        Kind::Phaser,
        "phaser",
        "Phaser",
        []() -> const std::vector<ParamSpec>& {
            // The stages value is a position in the list, not a number of stages: the default 1
            // selects 6, and 3 selects 12. Code that needs the count has to map the index to it.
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
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            // The choice text is just the count, so the translated word for stages is added: index
            // 1 gives 6 and that word, then the rate.
            return F(0) + " " + i18n::tr("Stufen") + F.sep() + F(1);
        },
        Card { "Phaser", { "4 bis 12 Stufen, von sanftem Schweben bis zum tiefen Wirbel.", nullptr } },
        MenuItem { MenuGroup::modulation, 2, "Phaser" },
        PanelInfo { false,
                    false,
                    0,
                    nullptr,
                    nullptr,
                    nullptr,
                    nullptr,
                    { {
                        { "stages", "Anzahl der Allpass-Stufen: 4 sanft wie ein kleines Pedal, 12 tief und dicht" },
                        { "rate", "Tempo der Bewegung" },
                        { "depth", "Wie weit die Frequenz wandert" },
                        { "centre", "Mittenfrequenz, um die sich alles bewegt" },
                        { "feedback", "Rückkopplung: ausgeprägtere Kerben (negativ: andere Klangfarbe)" },
                        { "width", "Versatz der Bewegung auf der rechten Seite" },
                        { "mix", "Anteil des Effektsignals (50 % = klassischer Phaser)" },
                    } } },
        plainRunner<&AmpEngine::FxResource::phaser>(),
    },
    // Chorus
    Effect {
        tq::Chorus,
        Kind::Chorus,
        "chorus",
        "Chorus",
        []() -> const std::vector<ParamSpec>& {
            // Chorus::process reads these as p[0] to p[5]. The 30 ms top of delay is tied to the
            // line length there: the second voice needs 1.3 times the delay plus 5 ms, so a
            // maximum above about 42 ms would run into the end of the 60 ms lines and flatten the
            // sweep.
            static const std::vector<ParamSpec> table {
                choice("mode", "Modus", 0.0f, { "Chorus", "Vibrato", "Dimension" }),
                number("rate", "Tempo", 0.05f, 8.0f, 0.8f, 1.0f, unit::rate),
                number("depth", "Tiefe", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
                number("delay", "Verzögerung", 3.0f, 30.0f, 12.0f, 10.0f, unit::ms),
                number("width", "Breite", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
                number("mix", "Mix", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
            };
            return table;
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            // The rate is read in all three modes, while delay and mix are not, so this pair suits
            // each of them.
            return F(0) + F.sep() + F(1);
        },
        Card { "Chorus/Vibrato", { "Chorus macht breiter und voller, Vibrato bewegt nur die Tonhöhe.", nullptr } },
        MenuItem { MenuGroup::modulation, 0, "Chorus/Vibrato" },
        PanelInfo {
            false,
            false,
            0,
            nullptr,
            nullptr,
            nullptr,
            chorusInactive,
            { {
                { "mode", "Chorus: zusätzliche, leicht verstimmte Stimmen · Vibrato: nur die modulierte Tonhöhe "
                          "· Dimension: breit und räumlich, ohne Schwimmen" },
                { "rate", "Tempo der Bewegung" },
                { "depth", "Wie stark die Tonhöhe schwankt" },
                { "delay", "Grundverzögerung der Stimmen" },
                { "width", "Stereobreite" },
                { "mix", "Anteil des Effektsignals (bei Vibrato ohne Bedeutung)" },
            } } },
        plainRunner<&AmpEngine::FxResource::chorus>(),
    },
    // Tremolo
    Effect {
        tq::Tremolo,
        Kind::Trem,
        "tremolo",
        "Tremolo",
        []() -> const std::vector<ParamSpec>& {
            // Sync comes before rate in this table, so tremoloInactive tests p[1] and the summary
            // calls syncOr(1, 2). The sync texts are shared with the delay, so a new entry in
            // syncNames() widens both ranges; Delay::process caps its own index at 14.
            static const std::vector<ParamSpec> table {
                choice("shape", "Form", 0.0f, { "Sinus", "Dreieck", "Rechteck", "Harmonisch" }),
                choice("sync", "Sync", 0.0f, syncNames()),
                number("rate", "Tempo", 0.5f, 15.0f, 5.0f, 4.0f, unit::rate),
                number("depth", "Tiefe", 0.0f, 1.0f, 0.6f, 0.0f, unit::percent),
                number("width", "Stereo", 0.0f, 1.0f, 0.0f, 0.0f, unit::percent),
            };
            return table;
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            return F(0) + F.sep() + F.syncOr(1, 2);
        },
        Card { "Tremolo",
               { "Lautstärke-Schwankungen frei oder im festen Tempo (120 BPM),",
                 "harmonisch wie alte Verstärker oder als Auto-Pan." } },
        MenuItem { MenuGroup::modulation, 3, "Tremolo/Auto-Pan" },
        PanelInfo { false,
                    false,
                    0,
                    nullptr,
                    nullptr,
                    nullptr,
                    tremoloInactive,
                    { {
                        { "shape", "Sinus: weich · Dreieck · Rechteck: abgehackt · Harmonisch: Tiefen und Höhen "
                                   "abwechselnd, wie bei alten Fender-Verstärkern" },
                        { "sync", "Im festen Tempo (120 BPM) statt freiem Tempo" },
                        { "rate", "Tempo des Tremolos" },
                        { "depth", "Wie tief die Lautstärke absinkt" },
                        { "width", "Gegenlauf der rechten Seite – 100 % ist Auto-Pan" },
                    } } },
        tremoloRunner,
    },
    // Drive
    Effect {
        tq::Drive,
        Kind::Drive,
        "drive",
        "Drive",
        []() -> const std::vector<ParamSpec>& {
            // Drive::process uses the type both as an index into splitHz and as its switch value.
            // A fifth text would need a fifth split frequency, its own case and a wider limit
            // there. Drive and level are in dB: 12 dB is a gain of about 4.
            static const std::vector<ParamSpec> table {
                choice("type", "Typ", 1.0f, { "Boost", "Overdrive", "Distortion", "Fuzz" }),
                number("drive", "Gain", 0.0f, 40.0f, 12.0f, 0.0f, unit::db),
                number("tone", "Ton", 0.0f, 1.0f, 0.5f, 0.0f, unit::percent),
                number("level", "Pegel", -24.0f, 12.0f, 0.0f, 0.0f, unit::db),
                number("mix", "Mix", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
            };
            return table;
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            return F(0) + F.sep() + F(1);
        },
        Card { "Drive",
               { "Boost, Overdrive, Distortion oder Fuzz – vor dem Verstärker,",
                 "um ihn anzuschieben, oder allein für Direktsound." } },
        MenuItem { MenuGroup::pedals, 2, "Drive (Boost, Overdrive, Distortion, Fuzz)" },
        PanelInfo { false,
                    false,
                    0,
                    nullptr,
                    nullptr,
                    nullptr,
                    nullptr,
                    { {
                        { "type", "Boost: sauber lauter · Overdrive: weich mit Mittenbuckel · Distortion: hart · Fuzz: "
                                  "kaputt und fett" },
                        { "drive", "Verzerrung" },
                        { "tone", "Dunkel bis hell" },
                        { "level", "Ausgangspegel" },
                        { "mix", "Anteil des verzerrten Signals (unter 100 % bleibt mehr Anschlag)" },
                    } } },
        plainRunner<&AmpEngine::FxResource::drive>(),
    },
    // Volumen-Pedal
    Effect {
        tq::Volume,
        Kind::Volume,
        "volume",
        "Volumen-Pedal",
        []() -> const std::vector<ParamSpec>& {
            // The pedal defaults to 1, its upper end, and the minimum to -60 dB, the lowest it can
            // be set to.
            static const std::vector<ParamSpec> table {
                choice("curve", "Kurve", 0.0f, { "Logarithmisch", "Linear" }),
                number("pedal", "Pedal", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
                number("minimum", "Minimum", -60.0f, 0.0f, -60.0f, 0.0f, unit::db),
            };
            return table;
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            return i18n::tr("Pedal") + " " + F(1);
        },
        Card { "Volumen-Pedal", { "Für Swells und Pegelfahrten per Expression-Pedal über MIDI.", nullptr } },
        MenuItem { MenuGroup::pedals, 1, "Volumen-Pedal" },
        PanelInfo { false,
                    false,
                    0,
                    nullptr,
                    nullptr,
                    nullptr,
                    nullptr,
                    { {
                        { "curve", "Logarithmisch: natürlicher Pedalweg · Linear: gleichmäßiger Weg" },
                        { "pedal", "Pedalstellung. Rechtsklick: MIDI-Learn für ein Expression-Pedal (für Swells)" },
                        { "minimum", "Lautstärke bei zurückgenommenem Pedal (-60 dB = stumm)" },
                    } } },
        plainRunner<&AmpEngine::FxResource::volume>(),
    },
    // Raumklang
    Effect {
        tq::Room,
        Kind::Room,
        "room",
        "Raumklang",
        []() -> const std::vector<ParamSpec>& {
            // Width 1 leaves the image as it is, 0 is mono and 2 reads as 200 %. Crossfeed starts
            // at 0, so a new block has that part off, while amount starts at 0.3.
            static const std::vector<ParamSpec> table {
                number("width", "Breite", 0.0f, 2.0f, 1.0f, 0.0f, unit::percent),
                number("amount", "Raum", 0.0f, 1.0f, 0.3f, 0.0f, unit::percent),
                number("size", "Größe", 0.0f, 1.0f, 0.4f, 0.0f, unit::percent),
                number("crossfeed", "Kopfhörer", 0.0f, 1.0f, 0.0f, 0.0f, unit::percent),
                number("level", "Pegel", -12.0f, 12.0f, 0.0f, 0.0f, unit::db),
            };
            return table;
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            // Besides its arguments this reads a global switch, a static atomic of AmpEngine. The
            // text can therefore change while the parameters stay the same, and a summary that was
            // kept would be out of date once the switch is flipped.
            if (!AmpEngine::roomEnabled.load(std::memory_order_relaxed))
                return i18n::tr("Global aus (Menü)");
            return i18n::tr("Breite") + " " + F(0) + F.sep() + i18n::tr("Raum") + " " + F(1);
        },
        Card { "Raumklang",
               { "Breite, frühe Reflexionen und Kopfhörer-Übersprechen –", "am besten ganz am Ende der Kette." } },
        MenuItem { MenuGroup::space, 3, "Raumklang (Breite, Raum, Kopfhörer)" },
        PanelInfo { false,
                    false,
                    0,
                    nullptr,
                    nullptr,
                    nullptr,
                    nullptr,
                    { {
                        { "width", "Stereobreite: 0 % mono, 100 % unverändert, 200 % extra breit" },
                        { "amount", "Frühe Reflexionen eines kleinen Raums – klingt, als stünde die Box im Zimmer" },
                        { "size", "Größe des Raums: klein und eng bis groß und offen" },
                        { "crossfeed", "Für Kopfhörer: etwas von der anderen Seite dazu, wie bei Boxen im Raum" },
                        { "level", "Ausgangspegel" },
                    } } },
        plainRunner<&AmpEngine::FxResource::room>(),
    },
    // Looper
    Effect {
        tq::Looper,
        Kind::Looper,
        "looper",
        "Looper",
        []() -> const std::vector<ParamSpec>& {
            // Index 0 has a second reader: looperRunner passes it to prepare on its own, so the
            // mode has to stay first. Its five texts give values 0 to 4.
            static const std::vector<ParamSpec> table {
                choice("mode", "Looper", 0.0f, { "Stopp", "Aufnahme", "Overdub", "Wiedergabe", "Löschen" }),
                number("level", "Loop-Pegel", -24.0f, 6.0f, 0.0f, 0.0f, unit::db),
                number("dry", "Direkt", 0.0f, 1.0f, 1.0f, 0.0f, unit::percent),
            };
            return table;
        },
        [](const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& p) {
            const Shown F { specs, p };
            // The mode alone is shown; the loop's length reaches the panel through looperReadout,
            // as it is state of the engine and not a parameter.
            return F(0);
        },
        Card {
            "Looper",
            { "Bis 60 Sekunden: Aufnahme, Overdub, Wiedergabe.", "Die Schleife wird nicht im Projekt gespeichert." } },
        MenuItem { MenuGroup::tools, 0, "Looper" },
        PanelInfo { false,
                    true,
                    0,
                    "Schleife",
                    looperReadout,
                    looperReadoutText,
                    nullptr,
                    { {
                        { "mode", "Aufnahme startet eine neue Schleife, Wiedergabe oder Overdub schließt sie. "
                                  "Rechtsklick: MIDI-Learn für einen Fußschalter" },
                        { "level", "Lautstärke der Schleife" },
                        { "dry", "Lautstärke des laufenden Spiels" },
                    } } },
        looperRunner,
    },
} };

// effect() uses a kind's number as the row index without searching, which is right just when row k
// holds kind k. This walks the table at compile time and gives false at the first row out of
// place.
constexpr bool rowsInKindOrder()
{
    for (int k = 0; k < kindCount; ++k)
        if (static_cast<int>(table[static_cast<std::size_t>(k)].kind) != k)
            return false;
    return true;
}

// Every effect type has exactly one row, and no other type has one.
constexpr std::array<int, kBlockTypeCount> rowOfType = [] {
    // The braces set all entries to 0, which is the valid row of the first effect, so the loop
    // below overwrites them with -1 as the mark for no row.
    std::array<int, kBlockTypeCount> rows {};
    for (auto& r : rows)
        r = -1;
    // Notes each row's index under its block type; of two rows with the same type the later would
    // win. This runs at compile time, so a type outside the array would stop the build instead of
    // writing past it.
    for (int k = 0; k < kindCount; ++k)
        rows[static_cast<std::size_t>(table[static_cast<std::size_t>(k)].type)] = k;
    return rows;
}();

// Compares the map with isEffectType for all block types. A new effect type thus needs its row,
// and with it a new kind, before the program builds.
constexpr bool everyEffectTypeHasItsRow()
{
    for (int type = 0; type < kBlockTypeCount; ++type)
    {
        const int row = rowOfType[static_cast<std::size_t>(type)];
        // The two sides must agree: an effect type with -1 has no row, and a row number on any
        // other type sits in the wrong place.
        if (isEffectType(type) != (row >= 0))
            return false;
        if (row >= 0 && table[static_cast<std::size_t>(row)].type != type)
            return false;
    }
    return true;
}

// A row moved out of order fails here at build time; without the check effect() would return the
// wrong effect.
static_assert(rowsInKindOrder(), "the rows follow fx::Kind");
static_assert(everyEffectTypeHasItsRow(), "one row per effect type");
} // namespace

// The rows come in kind order, and the reference stays valid for the whole run, since the table is
// constexpr data at namespace scope.
const std::array<Effect, kindCount>& effects() noexcept
{
    return table;
}

// Block types include ones that are no effect, so null is a normal answer that callers have to
// test for. The lookup is two array reads without locks or allocation. The pointer leads into the
// static table and is not to be freed.
const Effect* effectOf(int blockType) noexcept
{
    // The range test comes first because a negative type cast to size_t would turn into a huge
    // index.
    if (blockType < 0 || blockType >= kBlockTypeCount)
        return nullptr;
    const int row = rowOfType[static_cast<std::size_t>(blockType)];
    return row >= 0 ? &table[static_cast<std::size_t>(row)] : nullptr;
}

// Unlike effectOf this has no failing answer: a kind whose number lies outside 0 to kindCount - 1
// gets the hall's row. A caller that has to notice an unknown value needs effectOf and the block
// type.
const Effect& effect(Kind kind) noexcept
{
    const int k = static_cast<int>(kind);
    return table[static_cast<std::size_t>(k >= 0 && k < kindCount ? k : static_cast<int>(Kind::Hall))];
}

// Builds a block's short text from its row: params() gives the specs, and the row's summary
// function picks the values to show. It creates juce::Strings, which can allocate, so it should be
// kept off the audio thread.
juce::String summary(int blockType, const std::array<float, kBlockParams>& params)
{
    const auto* row = effectOf(blockType);
    // The empty text covers two cases: a type that is no effect, and an effect without a summary
    // function, such as the IR hall. The order matters, since the second test reads through row.
    if (row == nullptr || row->summary == nullptr)
        return {};
    return row->summary(row->params(), params);
}
} // namespace tq::fx
