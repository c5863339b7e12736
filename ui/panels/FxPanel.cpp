#include "ui/panels/FxPanel.h"

#include "app/BlockParameter.h"
#include "base/I18n.h"
#include "app/TonquaderProcessor.h"
#include "engine/FxResource.h"
#include "engine/NamResource.h"
#include "ui/panels/PanelCommon.h"
#include "ui/common/Morvel.h"

#include <cmath>
#include <map>

namespace
{
constexpr juce::uint32 boundColour = 0xff8fd0ff;

/** (block type, parameter key) → German tooltip source text. */
const std::map<std::pair<int, std::string>, const char*>& tooltipTable()
{
    static const std::map<std::pair<int, std::string>, const char*> table {
        { { tq::Delay, "time" }, "Abstand der Echos (gleitet bei Änderungen wie ein Bandecho)" },
        { { tq::Delay, "sync" }, "Echos im festen Tempo (120 BPM) statt freier Zeit" },
        { { tq::Delay, "mode" }, "Stereo: rechts etwas später · Ping-Pong: Echos springen hin und her · Mono" },
        { { tq::Delay, "feedback" }, "Wie viele Wiederholungen. Über 100 % schwingt es sich auf (begrenzt)" },
        { { tq::Delay, "lowCut" }, "Tiefen der Echos absenken – jede Wiederholung wird dünner" },
        { { tq::Delay, "highCut" }, "Höhen der Echos absenken – jede Wiederholung wird dunkler" },
        { { tq::Delay, "drive" }, "Bandsättigung im Rückkopplungsweg" },
        { { tq::Delay, "wow" }, "Leichtes Leiern wie bei einem alten Bandecho" },
        { { tq::Delay, "width" }, "Stereobreite der Echos" },
        { { tq::Delay, "mix" }, "Lautstärke der Echos, das trockene Signal bleibt gleich" },
        { { tq::Reverb, "type" }, "Raum: kurz und dicht · Halle: groß und weich · Platte: hell und dicht · Feder: wie im "
                                  "Gitarrenverstärker" },
        { { tq::Reverb, "size" }, "Größe des Raums" },
        { { tq::Reverb, "decay" }, "Nachhallzeit (bis der Hall um 60 dB abgeklungen ist)" },
        { { tq::Reverb, "predelay" }, "Pause vor dem Hall – hält den Anschlag klar" },
        { { tq::Reverb, "damping" }, "Wie schnell die Höhen im Hall verklingen" },
        { { tq::Reverb, "lowCut" }, "Tiefen aus dem Hall nehmen, damit es nicht matscht" },
        { { tq::Reverb, "highCut" }, "Höhen aus dem Hall nehmen" },
        { { tq::Reverb, "width" }, "Stereobreite des Halls" },
        { { tq::Reverb, "mix" }, "Lautstärke des Halls, das trockene Signal bleibt gleich" },
        { { tq::Comp, "threshold" }, "Ab diesem Pegel wird leiser gemacht" },
        { { tq::Comp, "ratio" }, "Wie stark: 4 : 1 heißt, 4 dB über der Schwelle werden zu 1 dB" },
        { { tq::Comp, "attack" }, "Wie schnell er zupackt. Länger lässt den Anschlag durch (mehr Biss)" },
        { { tq::Comp, "release" }, "Wie schnell er wieder loslässt" },
        { { tq::Comp, "knee" }, "Weicher Übergang um die Schwelle" },
        { { tq::Comp, "makeup" }, "Pegel nach der Kompression wieder anheben" },
        { { tq::Comp, "tone" }, "Klangregelung nach der Kompression (Tilt-EQ um 800 Hz): rechts heller, links wärmer" },
        { { tq::Comp, "mix" }, "Unter 100 %: das unbearbeitete Signal kommt dazu (parallele Kompression)" },
        { { tq::Filter, "type" }, "Wah: Resonanzspitze wie ein Wah-Pedal · Tiefpass · Bandpass · Hochpass" },
        { { tq::Filter, "mode" }, "Fest: wie ein stehendes Pedal · Anschlag: folgt der Lautstärke (Touch-Wah) · "
                                  "Hüllkurve: fährt bei jedem neuen Ton auf und ab · LFO: Auto-Wah" },
        { { tq::Filter, "freq" }, "Grundfrequenz (bei „Fest“ die Pedalstellung)" },
        { { tq::Filter, "range" }, "Wie weit die Steuerung die Frequenz verschiebt (negativ: nach unten)" },
        { { tq::Filter, "sens" }, "Wie leicht Anschlag und Hüllkurve ansprechen" },
        { { tq::Filter, "velocity" }, "Nur Hüllkurve: wie stark die Lautstärke des Anschlags den Weg bestimmt – leise "
                                      "angeschlagen fährt es weniger weit (wie Velocity beim Synth)" },
        { { tq::Filter, "attack" }, "Anschlag: wie schnell es folgt · Hüllkurve: wie schnell sie nach oben fährt" },
        { { tq::Filter, "decay" }, "Wie schnell es danach wieder zurückgeht" },
        { { tq::Filter, "rate" }, "Tempo des LFO" },
        { { tq::Filter, "reso" }, "Resonanz – höher klingt quäkiger" },
        { { tq::Filter, "mix" }, "Anteil des gefilterten Signals" },
        { { tq::IrHall, "reverse" }, "Rückwärts: der Hall schwillt an statt abzuklingen" },
        { { tq::IrHall, "length" }, "Hall-IR kürzen (mit weichem Ausklang)" },
        { { tq::IrHall, "size" }, "IR strecken oder stauchen – größer klingt länger und dunkler" },
        { { tq::IrHall, "predelay" }, "Pause vor dem Hall – hält den Anschlag klar" },
        { { tq::IrHall, "lowCut" }, "Tiefen aus dem Hall nehmen, damit es nicht matscht" },
        { { tq::IrHall, "highCut" }, "Höhen aus dem Hall nehmen" },
        { { tq::IrHall, "width" }, "Stereobreite des Halls" },
        { { tq::IrHall, "mix" }, "Nass: Lautstärke des Halls (Wet)" },
        { { tq::IrHall, "dry" }, "Direkt: Lautstärke des trockenen Signals (Dry) – auf 0 % mit Nass 100 % ist der Hall "
                                 "ganz nass" },
        { { tq::Wah, "model" }, "Klassisch: typisches Gitarren-Wah · Vox: enger und quäkiger · Weit: großer Weg · "
                                "Bass: tiefer, für Bass und Drop-Tunings" },
        { { tq::Wah, "pedal" }, "Pedalstellung von Ferse (0 %) bis Spitze (100 %). Rechtsklick: MIDI-Learn für ein "
                                "Expression-Pedal" },
        { { tq::Wah, "low" }, "Frequenz bei ganz zurückgenommenem Pedal (Ferse)" },
        { { tq::Wah, "high" }, "Frequenz bei durchgetretenem Pedal (Spitze)" },
        { { tq::Wah, "reso" }, "Resonanz – höher klingt quäkiger und schmaler" },
        { { tq::Wah, "mix" }, "Anteil des Wah-Signals" },
        { { tq::Pitch, "shift" }, "Verschiebung in Halbtönen (12 = eine Oktave höher, -12 = eine tiefer)" },
        { { tq::Pitch, "fine" }, "Feinstimmung in Cent – ein paar Cent bei 0 HT und 50 % Mix ergeben einen "
                                 "Doppler-Effekt" },
        { { tq::Pitch, "voice2" }, "Zweite Stimme in Halbtönen (±0 = aus), z. B. +7 für Quinten oder +4 für Terzen" },
        { { tq::Pitch, "pedal" }, "Wie ein Whammy-Pedal: 0 % = Originaltonhöhe, 100 % = volles Intervall. Rechtsklick: "
                                  "MIDI-Learn für ein Expression-Pedal" },
        { { tq::Pitch, "glide" }, "Wie weich Tonhöhenänderungen (Pedal, Intervall) gleiten" },
        { { tq::Pitch, "grain" }, "Länge der Körner: kurz für hohe Töne und schnelles Spiel, lang für tiefe Töne und "
                                  "Akkorde" },
        { { tq::Pitch, "mix" }, "Anteil der verschobenen Stimmen – 100 % nur verschoben (Whammy), 50 % Harmonizer" },
        { { tq::Octaver, "sub1" }, "Eine Oktave tiefer (analoger Oktaver, am besten mit Einzeltönen)" },
        { { tq::Octaver, "sub2" }, "Zwei Oktaven tiefer" },
        { { tq::Octaver, "up" }, "Eine Oktave höher (aus dem Pitch-Shifter, ohne Originalsignal)" },
        { { tq::Octaver, "dry" }, "Lautstärke des Originalsignals" },
        { { tq::Octaver, "tone" }, "Höhen der Oktavstimmen" },
        { { tq::Octaver, "lowCut" }, "Nimmt den Oktavstimmen die tiefsten Tiefen (das Originalsignal bleibt, wie es ist) "
                                     "– zusammen mit Ton ein Bandpass" },
        { { tq::Octaver, "soft" }, "Form der Unteroktaven: 0 % = Rechteck wie ein analoger Oktaver (summt obenrum), "
                                   "100 % = rund und fast ohne Obertöne" },
        { { tq::Flanger, "rate" }, "Tempo der Bewegung" },
        { { tq::Flanger, "depth" }, "Wie weit die Verzögerung schwankt" },
        { { tq::Flanger, "manual" }, "Grundverzögerung – kürzer klingt höher und metallischer" },
        { { tq::Flanger, "feedback" }, "Rückkopplung: stärkerer, singender Kammfilter (negativ: hohler Klang)" },
        { { tq::Flanger, "width" }, "Versatz der Bewegung auf der rechten Seite" },
        { { tq::Flanger, "mix" }, "Anteil des Effektsignals (50 % = stärkste Auslöschungen)" },
        { { tq::Phaser, "stages" }, "Anzahl der Allpass-Stufen: 4 sanft wie ein kleines Pedal, 12 tief und dicht" },
        { { tq::Phaser, "rate" }, "Tempo der Bewegung" },
        { { tq::Phaser, "depth" }, "Wie weit die Frequenz wandert" },
        { { tq::Phaser, "centre" }, "Mittenfrequenz, um die sich alles bewegt" },
        { { tq::Phaser, "feedback" }, "Rückkopplung: ausgeprägtere Kerben (negativ: andere Klangfarbe)" },
        { { tq::Phaser, "width" }, "Versatz der Bewegung auf der rechten Seite" },
        { { tq::Phaser, "mix" }, "Anteil des Effektsignals (50 % = klassischer Phaser)" },
        { { tq::Chorus, "mode" }, "Chorus: zusätzliche, leicht verstimmte Stimmen · Vibrato: nur die modulierte Tonhöhe "
                                  "· Dimension: breit und räumlich, ohne Schwimmen" },
        { { tq::Chorus, "rate" }, "Tempo der Bewegung" },
        { { tq::Chorus, "depth" }, "Wie stark die Tonhöhe schwankt" },
        { { tq::Chorus, "delay" }, "Grundverzögerung der Stimmen" },
        { { tq::Chorus, "width" }, "Stereobreite" },
        { { tq::Chorus, "mix" }, "Anteil des Effektsignals (bei Vibrato ohne Bedeutung)" },
        { { tq::Tremolo, "shape" }, "Sinus: weich · Dreieck · Rechteck: abgehackt · Harmonisch: Tiefen und Höhen "
                                    "abwechselnd, wie bei alten Fender-Verstärkern" },
        { { tq::Tremolo, "sync" }, "Im festen Tempo (120 BPM) statt freiem Tempo" },
        { { tq::Tremolo, "rate" }, "Tempo des Tremolos" },
        { { tq::Tremolo, "depth" }, "Wie tief die Lautstärke absinkt" },
        { { tq::Tremolo, "width" }, "Gegenlauf der rechten Seite – 100 % ist Auto-Pan" },
        { { tq::Drive, "type" }, "Boost: sauber lauter · Overdrive: weich mit Mittenbuckel · Distortion: hart · Fuzz: "
                                 "kaputt und fett" },
        { { tq::Drive, "drive" }, "Verzerrung" },
        { { tq::Drive, "tone" }, "Dunkel bis hell" },
        { { tq::Drive, "level" }, "Ausgangspegel" },
        { { tq::Drive, "mix" }, "Anteil des verzerrten Signals (unter 100 % bleibt mehr Anschlag)" },
        { { tq::Volume, "curve" }, "Logarithmisch: natürlicher Pedalweg · Linear: gleichmäßiger Weg" },
        { { tq::Volume, "pedal" }, "Pedalstellung. Rechtsklick: MIDI-Learn für ein Expression-Pedal (für Swells)" },
        { { tq::Volume, "minimum" }, "Lautstärke bei zurückgenommenem Pedal (-60 dB = stumm)" },
        { { tq::Room, "width" }, "Stereobreite: 0 % mono, 100 % unverändert, 200 % extra breit" },
        { { tq::Room, "amount" }, "Frühe Reflexionen eines kleinen Raums – klingt, als stünde die Box im Zimmer" },
        { { tq::Room, "size" }, "Größe des Raums: klein und eng bis groß und offen" },
        { { tq::Room, "crossfeed" }, "Für Kopfhörer: etwas von der anderen Seite dazu, wie bei Boxen im Raum" },
        { { tq::Room, "level" }, "Ausgangspegel" },
        { { tq::Looper, "mode" }, "Aufnahme startet eine neue Schleife, Wiedergabe oder Overdub schließt sie. "
                                  "Rechtsklick: MIDI-Learn für einen Fußschalter" },
        { { tq::Looper, "level" }, "Lautstärke der Schleife" },
        { { tq::Looper, "dry" }, "Lautstärke des laufenden Spiels" },
    };
    return table;
}

juce::String labelOf(const tq::fx::ParamSpec& spec)
{
    return spec.literal ? juce::String::fromUTF8(spec.label) : i18n::tr(spec.label);
}
} // namespace

//==============================================================================
void FxPanel::LearnKnob::mouseDown(const juce::MouseEvent& e)
{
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
    learnClick = false;
}

//==============================================================================
juce::String FxPanel::tooltipFor(int type, const juce::String& key)
{
    const auto& table = tooltipTable();
    const auto it = table.find({ type, key.toStdString() });
    return it == table.end() ? juce::String() : i18n::tr(it->second);
}

FxPanel::FxPanel(TonquaderProcessor& p) : processor(p)
{
    rebuildHall = [this](int s, const std::array<float, tq::kBlockParams>& params) {
        processor.rebuildBlockHall(s, params);
    };
    for (int i = 0; i < tq::kBlockParams; ++i)
    {
        auto& c = controls[static_cast<std::size_t>(i)];
        c.knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        c.knob.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f,
                                   true);
        c.knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 84, 18);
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
                                 juce::Colour(k == 0 ? 0xffe0384fu : morvel::softBlue));
        loopButtons[k].onClick = [this, k] { pressLoopButton(static_cast<int>(k)); };
        addChildComponent(loopButtons[k]);
    }
    retranslate();
    startTimerHz(15);
}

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
    if (hallDirty && s != slot)
    {
        hallDirty = false;
        rebuildHallNow(slot);
    }
    slot = s;
    const auto* b = block();
    const tq::BlockType type = b != nullptr ? b->type : tq::Eq;
    const auto* table = tableFor(s);
    if (type == kind && table == specs)
        refresh();
    else
        rebuildControls(type, table);
}

void FxPanel::rebuildHallNow(int oldSlot)
{
    for (const auto& b : processor.chainView.chain())
        if (b.slot == oldSlot && b.type == tq::IrHall && oldSlot >= 0 && oldSlot < tq::kMaxBlocks
            && processor.chainView.effect(oldSlot) != nullptr && rebuildHall)
            rebuildHall(oldSlot, b.params);
}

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
                const auto text = tq::fx::choiceText(spec, k);
                if (text.isNotEmpty())
                    c.choice.addItem(text, static_cast<int>(k) + 1);
            }
            const double lo = spec.min;
            const double hi = spec.max > spec.min ? spec.max : spec.min + 1.0f;
            const bool whole = spec.unit == tq::fx::unit::semitones || spec.unit == tq::fx::unit::cents;
            c.knob.setRange(lo, hi, whole ? 1.0 : 0.0);
            c.knob.setSkewFactor(tq::fx::skewFactor(spec), false);
            c.knob.setDoubleClickReturnValue(true, juce::jlimit(lo, hi, static_cast<double>(spec.def)));
            const tq::fx::ParamSpec copy = spec;
            c.knob.textFromValueFunction = [copy](double v) { return tq::fx::format(copy, static_cast<float>(v)); };
            c.knob.setVisible(!c.isChoice);
            c.choice.setVisible(c.isChoice);
            c.label.setVisible(true);
        }
    }
    for (auto& b : loopButtons)
        b.setVisible(type == tq::Looper);
    const bool meter = type == tq::Comp || type == tq::Filter || type == tq::Looper;
    meterCaption.setVisible(meter);
    meterValue.setVisible(meter);
    tapButton.setVisible(type == tq::Delay);
    tapTimes.clear();
    retranslate();
    resized();
    updating = before;
    refresh();
}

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
        const float v = b->params[static_cast<std::size_t>(i)];
        if (c.isChoice)
            c.choice.setSelectedId(static_cast<int>(std::lround(v)) + 1, juce::dontSendNotification);
        else
            c.knob.setValue(v, juce::dontSendNotification);
    }
    for (auto& c : controls)
        c.knob.setEnabled(true);
    auto disable = [this](std::initializer_list<int> indices) {
        for (const int i : indices)
            controls[static_cast<std::size_t>(i)].knob.setEnabled(false);
    };
    const auto& p = b->params;
    auto keyIndex = [this](const char* key) {
        for (int i = 0; i < count; ++i)
            if (juce::String((*specs)[static_cast<std::size_t>(i)].key) == key)
                return i;
        return -1;
    };
    auto disableKeys = [&](std::initializer_list<const char*> keys) {
        for (const auto* key : keys)
            if (const int i = keyIndex(key); i >= 0)
                disable({ i });
    };
    if (kind == tq::Delay && std::lround(p[1]) != 0)
        disableKeys({ "time" });
    else if (kind == tq::Filter)
    {
        const long mode = std::lround(p[1]);
        if (mode == 0)
            disableKeys({ "range", "sens", "velocity", "attack", "decay", "rate" });
        else if (mode == 1)
            disableKeys({ "rate", "velocity" });
        else if (mode == 2)
            disableKeys({ "rate" });
        else if (mode == 3)
            disableKeys({ "sens", "velocity", "attack", "decay" });
        else
            disableKeys({ "velocity" });
    }
    else if (kind == tq::Chorus)
    {
        const long mode = std::lround(p[0]);
        if (mode == 1)
            disableKeys({ "mix" });
        else if (mode == 2)
            disableKeys({ "delay" });
    }
    else if (kind == tq::Tremolo && std::lround(p[1]) != 0)
        disableKeys({ "rate" });
    updating = before;
}

void FxPanel::edit(int index, float value)
{
    processor.setBlockFx(slot, index, value);
    if (kind == tq::IrHall && index <= 2)
    {
        hallDirty = true;
        hallEditMs = millis();
    }
    refresh();
    processor.sendChangeMessage();
}

void FxPanel::beginGesture(int i)
{
    dragging = i;
    const int index = slot * TonquaderProcessor::kControlsPerSlot + i + 2;
    if (slot >= 0 && slot < tq::kMaxBlocks && hasBlockParam(index))
    {
        auto* param = processor.blockParams[static_cast<std::size_t>(index)];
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
    if (dragging == i)
        dragging = -1;
}

void FxPanel::tap(double t)
{
    if (!tapTimes.empty() && t - tapTimes.back() > 2500.0)
        tapTimes.clear();
    tapTimes.push_back(t);
    if (tapTimes.size() > 5)
        tapTimes.erase(tapTimes.begin());
    if (tapTimes.size() < 2)
        return;
    const double interval = (tapTimes.back() - tapTimes.front()) / static_cast<double>(tapTimes.size() - 1);
    panels::stampEdit(processor);
    processor.setBlockFx(slot, 1, 0.0f);
    processor.setBlockFx(slot, 0, static_cast<float>(juce::jlimit(10.0, 2000.0, interval)));
    refresh();
    processor.sendChangeMessage();
}

void FxPanel::pressLoopButton(int k)
{
    if (k < 0 || k >= static_cast<int>(loopButtonModes.size()))
        return;
    processor.setBlockFx(slot, 0, static_cast<float>(loopButtonModes[static_cast<std::size_t>(k)]));
    refresh();
}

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
            label.setColour(juce::Label::textColourId, juce::Colour(boundColour));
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
    menu.addItem(1, armed ? i18n::tr("MIDI-Learn abbrechen") : i18n::tr("MIDI lernen (Pedal oder Regler bewegen) …"));
    menu.addItem(2, cc >= 0 ? i18n::tr("MIDI-Zuordnung entfernen (CC {0})", { juce::String(cc) })
                            : i18n::tr("MIDI-Zuordnung entfernen"),
                 cc >= 0);
    juce::String calibrate = i18n::tr("Pedal-Weg neu einmessen");
    bool inverted = false;
    if (cc >= 0)
    {
        const int lo = processor.midiLo[static_cast<std::size_t>(cc)].load();
        const int hi = processor.midiHi[static_cast<std::size_t>(cc)].load();
        if (hi - lo >= 24)
            calibrate = i18n::tr("Pedal-Weg neu einmessen (bisher {0}–{1})", { juce::String(lo), juce::String(hi) });
        inverted = processor.midiInvert[static_cast<std::size_t>(cc)].load();
    }
    menu.addItem(4, calibrate, cc >= 0);
    menu.addItem(5, i18n::tr("Pedal-Richtung umkehren"), cc >= 0, inverted);
    menu.addSeparator();
    menu.addItem(3, i18n::tr("Auf Standardwert"));
    return menu;
}

void FxPanel::handleLearnMenu(int i, int result, int slotThen, float defaultThen)
{
    if (slotThen < 0 || slotThen >= tq::kMaxBlocks || i < 0 || i >= tq::kBlockParams)
        return;
    const int index = slotThen * TonquaderProcessor::kControlsPerSlot + i + 2;
    const int cc = boundController(index);
    switch (result)
    {
        case 1:
            if (hasBlockParam(index) && processor.learnTarget.load() == index)
                processor.cancelMidiLearn();
            else
                processor.startMidiLearn(slotThen, i);
            break;
        case 2:
            processor.clearMidi(slotThen, i);
            break;
        case 3:
            if (slot == slotThen)
            {
                processor.setBlockFx(slotThen, i, defaultThen);
                refresh();
                processor.sendChangeMessage();
            }
            break;
        case 4:
            if (cc >= 0)
            {
                // Lowest 127 and highest 0: the next pedal movement measures the travel anew.
                processor.midiLo[static_cast<std::size_t>(cc)].exchange(127);
                processor.midiHi[static_cast<std::size_t>(cc)].exchange(0);
                processor.setStatus(
                    i18n::tr("Pedal-Weg: das Pedal jetzt einmal ganz durchtreten und zurücknehmen"), false);
                processor.sendChangeMessage();
            }
            break;
        case 5:
            if (cc >= 0)
            {
                auto& flag = processor.midiInvert[static_cast<std::size_t>(cc)];
                flag.exchange(!flag.load());
            }
            break;
        default:
            return;
    }
    updateLabels();
}

void FxPanel::showLearnMenu(int i)
{
    if (i < 0 || i >= count || slot < 0 || specs == nullptr)
        return;
    const int slotThen = slot;
    const float def = (*specs)[static_cast<std::size_t>(i)].def;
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
    labelState = {};
    if (specs != nullptr)
        updateLabels();
    meterCaption.setText(kind == tq::Comp     ? i18n::tr("Absenkung")
                         : kind == tq::Looper ? i18n::tr("Schleife")
                                              : i18n::tr("Stellung"),
                         juce::dontSendNotification);
}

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
        const int cx = (k % 5) * 120;
        const int cy = top + (k / 5) * 134;
        c.label.setJustificationType(juce::Justification::centred);
        c.label.setBounds(cx, cy, 120, 16);
        c.knob.setBounds(cx + 18, cy + 18, 84, 108);
        ++k;
    }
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
            const float shown = c.isChoice ? static_cast<float>(c.choice.getSelectedId() - 1)
                                           : static_cast<float>(c.knob.getValue());
            const float value = b->params[static_cast<std::size_t>(i)];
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
            state << (valid ? boundController(index) : -1) << (valid && hasBlockParam(index) && learn == index ? "L" : "")
                  << ",";
        }
        if (state != labelState)
            updateLabels();
    }

    // 4. The hall, once its parameters have rested.
    if (hallDirty && millis() - hallEditMs > 150)
    {
        hallDirty = false;
        rebuildHallNow(slot);
    }

    // 5. The live readout.
    if (meterValue.isVisible())
    {
        float value = 0.0f;
        if (const auto* res = processor.chainView.effect(slot))
        {
            if (kind == tq::Comp)
                value = res->comp.gainReduction.load(std::memory_order_relaxed);
            else if (kind == tq::Filter)
                value = res->filter.modulation.load(std::memory_order_relaxed);
            else if (kind == tq::Looper)
                value = res->looper.publishedLength.load(std::memory_order_relaxed);
        }
        juce::String text;
        if (kind == tq::Looper)
            text = value <= 0.0f ? juce::String::fromUTF8("–") : juce::String(value, 1) + " s";
        else if (kind == tq::Comp)
            text = value > -0.05f ? juce::String("0.0 dB") : juce::String(value, 1) + " dB";
        else
            text = juce::String(juce::roundToInt(value * 100.0f)) + " %";
        meterValue.setText(text, juce::dontSendNotification);
        if (kind == tq::Looper && b != nullptr)
        {
            const long mode = std::lround(b->params[0]);
            loopButtons[0].setToggleState(mode == 1, juce::dontSendNotification);
            loopButtons[1].setToggleState(mode == 2, juce::dontSendNotification);
            loopButtons[2].setToggleState(mode == 3, juce::dontSendNotification);
            loopButtons[3].setToggleState(false, juce::dontSendNotification);
            loopButtons[4].setToggleState(false, juce::dontSendNotification);
        }
    }
}
