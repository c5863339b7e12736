/*
 * Builds the equaliser editor for one chain slot and keeps its controls, the response graph and
 * the processor's settings for that block in step. setSlot() picks the layout, either eight rows
 * or a header with four rows or three knobs, and then refresh() copies the block's settings into
 * the controls. In the other direction the control callbacks run writeRow(), writeHeader() or
 * writeSimpleBands(), which look the block up anew and hand the values to the processor. Both
 * directions share `updating`: refresh() raises it, and those write methods return at once while
 * it is up.
 */
#include "ui/panels/EqPanel.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "ui/common/Morvel.h"
#include "ui/panels/PanelCommon.h"

#include <algorithm>

namespace
{
// Double-click targets, indexed by row: row 0 goes back to 80 Hz with Q 0.707, row 1 to 200 Hz
// with Q 0.9. Both arrays need one entry per row because setupRow() indexes them with the row
// number.
constexpr float rowFreqs[8] = { 80.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 3500.0f, 6000.0f, 9000.0f };
constexpr float rowQs[8] = { 0.707f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.707f };
// Opacity for the controls of a switched-off band or block equaliser. It does not disable them;
// refresh() decides that separately with setEnabled().
constexpr float dimmed = 0.45f;

const char* const longGraphTip = "Doppelklick: neues Band (oder Gain eines Punkts auf 0). Ziehen: Frequenz und Gain. "
                                 "Mausrad auf einem Punkt: Güte (Q). Rechtsklick: Filtertyp, Steilheit, ausschalten.";
const char* const simpleGraphTip =
    "Punkte nach oben oder unten ziehen: Bass, Mitten, Höhen. Doppelklick auf einen Punkt: zurück auf 0.";

/** Cuts `n` (or what is left) off the left of `area`. */
juce::Rectangle<int> take(juce::Rectangle<int>& area, int n)
{
    return area.removeFromLeft(std::min(n, area.getWidth()));
}

// Reads a band as one of the simple view's knobs. The gain counts only if the band is on and has
// the type that knob writes; a band of type 3 with 6 dB, asked for as type 1, gives 0.
float gainIf(const eq::BandSettings& band, int type)
{
    return band.on && band.type == type ? band.gain : 0.0f;
}
} // namespace

// Wires the controls but shows no block yet, since `slot` starts at −1 and setSlot() has to
// follow. retranslate() runs last because it also fills the type and slope boxes, which setupRow()
// leaves empty.
EqPanel::EqPanel(TonquaderProcessor& p) : processor(p), graph(p)
{
    addAndMakeVisible(graph);
    graph.setTooltip(i18n::tr(longGraphTip));
    // The selection lives in graph.selected alone. The panel repaints along with the graph because
    // paint() draws the highlight behind the selected row.
    graph.onSelect = [this](int band) {
        graph.selected = band;
        graph.repaint();
        repaint();
    };
    graph.onChange = [this] { refresh(); };
    for (int i = 0; i < 8; ++i)
        setupRow(i);

    eqOnButton.setClickingTogglesState(true);
    eqOnButton.onClick = [this] { writeHeader(); };
    preButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    simpleButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    postButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    paramButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    // writeHeader() reads the pair through postButton only, so both handlers set that toggle first
    // and then write. The refresh() at the end of writeHeader() lights the right one of the two
    // from the stored state.
    preButton.onClick = [this] {
        postButton.setToggleState(false, juce::dontSendNotification);
        writeHeader();
    };
    postButton.onClick = [this] {
        postButton.setToggleState(true, juce::dontSendNotification);
        writeHeader();
    };
    simpleButton.onClick = [this] { showSimple(true); };
    paramButton.onClick = [this] { showSimple(false); };
    for (auto* c : std::initializer_list<juce::Component*> { &eqOnButton, &preButton, &postButton, &simpleButton,
                                                             &paramButton, &eqLevel, &eqLevelLabel })
        addChildComponent(c);

    setupKnob(eqLevel);
    eqLevel.onValueChange = [this] { writeHeader(); };
    eqLevelLabel.setJustificationType(juce::Justification::centred);
    eqLevelLabel.setFont(morvel::font(12.0f, 1));
    for (std::size_t i = 0; i < knobs.size(); ++i)
    {
        setupKnob(knobs[i]);
        // Moving one knob sends all three gains, because writeSimpleBands() replaces the whole
        // band layout at once.
        knobs[i].onValueChange = [this] {
            writeSimpleBands(static_cast<float>(knobs[0].getValue()), static_cast<float>(knobs[1].getValue()),
                             static_cast<float>(knobs[2].getValue()));
        };
        knobLabels[i].setJustificationType(juce::Justification::centred);
        knobLabels[i].setFont(morvel::font(12.0f, 1));
        addChildComponent(knobs[i]);
        addChildComponent(knobLabels[i]);
    }

    resetButton.onClick = [this] {
        processor.resetBlockEq(slot);
        refresh();
    };
    addAndMakeVisible(resetButton);
    retranslate();
}

// The graph is declared before the rows and buttons and is therefore destroyed after them.
// Clearing its callbacks keeps a late call from running refresh() on controls that no longer
// exist.
EqPanel::~EqPanel()
{
    graph.onSelect = nullptr;
    graph.onChange = nullptr;
}

void EqPanel::setupKnob(juce::Slider& knob)
{
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    // The angles run from 1.25π to 2.75π, a sweep of 270 degrees whose middle, 2π, points straight
    // up. With the symmetric range of ±24 that puts 0 dB at the top.
    knob.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 18);
    knob.setRange(-24.0, 24.0, 0.1);
    knob.setDoubleClickReturnValue(true, 0.0);
    knob.textFromValueFunction = [](double v) { return panels::gainText(v); };
    // Drops the unit and other text before parsing, so a typed "+3.5 dB" becomes "+3.5" and then
    // 3.5. Input without digits gives 0.
    knob.valueFromTextFunction = [](const juce::String& text) {
        return text.retainCharacters("+-.0123456789").getDoubleValue();
    };
}

void EqPanel::setupRow(int i)
{
    auto& row = rows[static_cast<std::size_t>(i)];
    row.on.setButtonText(juce::String(i + 1));
    row.on.setClickingTogglesState(true);
    row.on.setColour(juce::TextButton::buttonOnColourId, EqGraph::bandColour(i));
    row.on.setColour(juce::TextButton::textColourOnId, juce::Colour(morvel::deepNavy));
    row.on.onClick = [this, i] {
        selectRow(i);
        writeRow(i);
    };
    row.type.setScrollWheelEnabled(true);
    row.type.onChange = [this, i] {
        // writeRow() checks the flag as well, but without this return a programmatic change of the
        // box would still move the selection to this row.
        if (updating)
            return;
        selectRow(i);
        writeRow(i);
    };
    row.slope.setScrollWheelEnabled(true);
    row.slope.onChange = [this, i] { writeRow(i); };

    for (auto* s : { &row.freq, &row.gain, &row.q })
    {
        s->setSliderStyle(juce::Slider::LinearBar);
        s->setTextBoxIsEditable(false);
        s->onValueChange = [this, i] { writeRow(i); };
        s->onDragStart = [this, i] { selectRow(i); };
    }
    row.freq.setRange(20.0, 20000.0);
    // Puts 1000 Hz in the middle of the bar. On a linear scale from 20 to 20000 Hz the range below
    // 1000 Hz would take up only about a twentieth of its length.
    row.freq.setSkewFactorFromMidPoint(1000.0);
    row.freq.setDoubleClickReturnValue(true, rowFreqs[i]);
    row.freq.textFromValueFunction = [](double v) { return EqGraph::freqText(v); };
    row.gain.setRange(-24.0, 24.0);
    row.gain.setDoubleClickReturnValue(true, 0.0);
    row.gain.textFromValueFunction = [](double v) { return panels::gainText(v); };
    row.q.setRange(0.1, 10.0);
    row.q.setSkewFactorFromMidPoint(1.0);
    row.q.setDoubleClickReturnValue(true, rowQs[i]);
    row.q.textFromValueFunction = [](double v) { return "Q " + juce::String(v, 2); };

    for (auto* c :
         std::initializer_list<juce::Component*> { &row.on, &row.type, &row.slope, &row.freq, &row.gain, &row.q })
        addAndMakeVisible(c);
}

void EqPanel::selectRow(int row)
{
    graph.selected = row;
    graph.repaint();
    repaint();
}

// Finds the shown block by slot number, not by its position in the chain. The result is null for
// slot −1 or a slot the chain does not hold. The pointer leads into the processor's data, so
// callers fetch it for each action and do not store it.
const tq::BlockDesc* EqPanel::block() const
{
    for (const auto& b : processor.chainView.chain())
        if (b.slot == slot)
            return &b;
    return nullptr;
}

// Brings mode, graph and controls over to another slot. The order matters: fillTypes() depends on
// `blockEqMode`, refresh() selects from the lists it fills, and resized() needs the mode as well
// as the `simple` flag that refresh() sets.
void EqPanel::setSlot(int s)
{
    slot = s;
    const auto* b = block();
    const bool mode = b != nullptr && tq::hasSwitchableEq(b->type);
    if (mode != blockEqMode)
    {
        blockEqMode = mode;
        for (int i = 0; i < 8; ++i)
            fillTypes(i);
    }
    graph.bandCount = blockEqMode ? 4 : 8;
    // These are the same sets of types that fillTypes() offers in the rows: 1 and 3 for band 0, 2
    // and 4 for band 3, 0 for the two between. Change both places together, or graph and rows will
    // allow different types.
    if (blockEqMode)
        graph.allowedTypes = [](int band) {
            if (band == 0)
                return juce::Array<int> { 3, 1 };
            if (band == 3)
                return juce::Array<int> { 4, 2 };
            return juce::Array<int> { 0 };
        };
    else
        graph.allowedTypes = nullptr;
    graph.selected = -1;
    graph.slot = s;
    graph.repaint();
    refresh();
    // Called even though refresh() may already have done so, because refresh() lays out only when
    // `simple` changes, not when the header appears or disappears.
    resized();
}

void EqPanel::fillTypes(int i)
{
    auto& box = rows[static_cast<std::size_t>(i)].type;
    const int id = box.getSelectedId();
    box.clear(juce::dontSendNotification);
    juce::Array<int> types;
    if (!blockEqMode)
        types = { 0, 1, 2, 3, 4, 5, 6 };
    else if (i == 0)
        types = { 1, 3 };
    else if (i == 3)
        types = { 2, 4 };
    else
        types = { 0 };
    // Item ids are the type plus one, because JUCE reserves id 0 for "nothing selected". Type 3
    // therefore has id 4, whatever its position in the list.
    for (const int t : types)
        box.addItem(i18n::tr(EqGraph::typeNames[t]), t + 1);
    // If the old id is not in the new list, the box ends up without a selection. In setSlot() the
    // refresh() that follows then selects the stored type.
    box.setSelectedId(id, juce::dontSendNotification);
}

void EqPanel::updateGraphTooltip()
{
    graph.setTooltip(i18n::tr(graph.gainOnly ? simpleGraphTip : longGraphTip));
}

void EqPanel::refresh()
{
    // The old value is restored at the end instead of plain false, so a nested call does not lift
    // the guard of an outer one.
    const bool before = updating;
    updating = true;
    const auto* b = block();
    const bool wasSimple = simple;
    simple = b != nullptr && blockEqMode && b->eqSimple;
    const bool simpleView = blockEqMode && simple;

    for (auto* c : std::initializer_list<juce::Component*> { &eqOnButton, &preButton, &postButton, &simpleButton,
                                                             &paramButton, &eqLevel, &eqLevelLabel })
        c->setVisible(blockEqMode);
    for (std::size_t i = 0; i < knobs.size(); ++i)
    {
        knobs[i].setVisible(simpleView);
        knobLabels[i].setVisible(simpleView);
    }
    if (graph.gainOnly != simpleView)
    {
        graph.gainOnly = simpleView;
        updateGraphTooltip();
        graph.repaint();
    }

    if (blockEqMode && b != nullptr)
    {
        eqOnButton.setToggleState(b->eqOn, juce::dontSendNotification);
        preButton.setToggleState(!b->eqPost, juce::dontSendNotification);
        postButton.setToggleState(b->eqPost, juce::dontSendNotification);
        simpleButton.setToggleState(simple, juce::dontSendNotification);
        paramButton.setToggleState(!simple, juce::dontSendNotification);
        eqLevel.setValue(b->eqLevel, juce::dontSendNotification);
        // The pairs of band and type (0 and 1, 1 and 0, 3 and 2) must match the entries that
        // simpleBands() switches on. Otherwise the knobs would jump to 0 after writing.
        knobs[0].setValue(gainIf(b->bands[0], 1), juce::dontSendNotification);
        knobs[1].setValue(gainIf(b->bands[1], 0), juce::dontSendNotification);
        knobs[2].setValue(gainIf(b->bands[3], 2), juce::dontSendNotification);
        const float alpha = b->eqOn ? 1.0f : dimmed;
        graph.setAlpha(alpha);
        eqLevel.setAlpha(alpha);
        for (auto& k : knobs)
            k.setAlpha(alpha);
    }
    else
    {
        graph.setAlpha(1.0f);
    }

    // `simple` also decides the geometry in resized(), so a change made elsewhere in the record
    // needs a new layout, not just new values.
    if (simple != wasSimple)
        resized();

    for (int i = 0; i < 8; ++i)
    {
        auto& row = rows[static_cast<std::size_t>(i)];
        const bool visible = !simpleView && i < (blockEqMode ? 4 : 8);
        for (auto* c :
             std::initializer_list<juce::Component*> { &row.on, &row.type, &row.slope, &row.freq, &row.gain, &row.q })
        {
            c->setVisible(visible);
            c->setEnabled(b != nullptr);
        }
        // Without a block the rows keep their last values but are already disabled, so there is
        // nothing to load.
        if (b == nullptr)
            continue;
        const auto& band = b->bands[static_cast<std::size_t>(i)];
        row.on.setToggleState(band.on, juce::dontSendNotification);
        row.type.setSelectedId(band.type + 1, juce::dontSendNotification);
        row.slope.setSelectedId(band.slope + 1, juce::dontSendNotification);
        row.freq.setValue(band.freq, juce::dontSendNotification);
        row.gain.setValue(band.gain, juce::dontSendNotification);
        row.q.setValue(band.q, juce::dontSendNotification);
        // Narrows the enabling done above: gain applies to types 0 to 2, slope to the cut types 3
        // and 4. Changing a band's type thus switches the two controls on the next refresh.
        row.gain.setEnabled(band.type >= 0 && band.type <= 2);
        row.slope.setEnabled(band.type == 3 || band.type == 4);
        const float alpha = band.on ? 1.0f : dimmed;
        for (auto* c : std::initializer_list<juce::Component*> { &row.type, &row.slope, &row.freq, &row.gain, &row.q })
            c->setAlpha(alpha);
    }
    resetButton.setEnabled(b != nullptr);
    graph.repaint();
    repaint();
    updating = before;
}

// Starts from a copy of the stored band, replaces its fields with the row's control values and
// hands it to panels::writeBand(). The refresh() afterwards updates dimming and enabled controls
// to suit the new type and on state.
void EqPanel::writeRow(int i)
{
    if (updating || i < 0 || i >= 8)
        return;
    const auto* b = block();
    if (b == nullptr)
        return;
    const auto& row = rows[static_cast<std::size_t>(i)];
    auto band = b->bands[static_cast<std::size_t>(i)];
    band.on = row.on.getToggleState();
    const int typeId = row.type.getSelectedId();
    // Turns the item id back into a type and limits it to 0–6: id 4 gives 3, a missing selection
    // gives 0. The slope below works the same way with a limit of 5.
    band.type = typeId <= 0 ? 0 : std::min(typeId, 7) - 1;
    const int slopeId = row.slope.getSelectedId();
    band.slope = slopeId <= 0 ? 0 : std::min(slopeId, 6) - 1;
    band.freq = static_cast<float>(row.freq.getValue());
    band.gain = static_cast<float>(row.gain.getValue());
    band.q = static_cast<float>(row.q.getValue());
    panels::writeBand(processor, slot, i, band);
    graph.repaint();
    refresh();
}

void EqPanel::writeHeader()
{
    if (updating)
        return;
    const auto* b = block();
    if (b == nullptr)
        return;
    processor.setBlockEq(b->slot, eqOnButton.getToggleState(), postButton.getToggleState(),
                         static_cast<float>(eqLevel.getValue()));
    refresh();
}

// Produces all eight bands, with only bands 0, 1 and 3 switched on. These lie within the four rows
// of the parametric view, so after switching over the user finds the three knobs there as ordinary
// bands.
std::array<eq::BandSettings, 8> EqPanel::simpleBands(float bass, float mid, float treble)
{
    struct Entry
    {
        bool on;
        int type;
        float freq, gain, q;
    };
    const Entry entries[8] = {
        { true, 1, 120.0f, bass, 0.707f },    { true, 0, 650.0f, mid, 0.7f },      { false, 0, 2000.0f, 0.0f, 1.0f },
        { true, 2, 3200.0f, treble, 0.707f }, { false, 0, 2000.0f, 0.0f, 0.9f },   { false, 0, 3500.0f, 0.0f, 0.9f },
        { false, 0, 6000.0f, 0.0f, 0.9f },    { false, 4, 9000.0f, 0.0f, 0.707f },
    };
    std::array<eq::BandSettings, 8> bands {};
    for (std::size_t i = 0; i < bands.size(); ++i)
    {
        bands[i].on = entries[i].on;
        bands[i].type = entries[i].type;
        bands[i].freq = entries[i].freq;
        bands[i].gain = entries[i].gain;
        bands[i].q = entries[i].q;
        bands[i].slope = 1;
    }
    return bands;
}

// Skips refresh(), unlike the other write methods, because the knobs already show what was sent
// and only the curve has to be redrawn.
void EqPanel::writeSimpleBands(float bass, float mid, float treble)
{
    if (updating)
        return;
    const auto* b = block();
    if (b == nullptr)
        return;
    processor.setBlockBands(b->slot, simpleBands(bass, mid, treble));
    graph.repaint();
}

void EqPanel::showSimple(bool simpleView)
{
    const auto* b = block();
    if (b == nullptr || !tq::hasSwitchableEq(b->type))
        return;
    // Entering the simple view rewrites the bands: gains that fit a knob are kept, while other
    // frequencies, Q values and types give way to the fixed layout. A cut of type 3 on band 0
    // becomes a bass band at 0 dB. Going back to the parametric view leaves the bands as they are.
    if (simpleView)
        processor.setBlockBands(b->slot,
                                simpleBands(gainIf(b->bands[0], 1), gainIf(b->bands[1], 0), gainIf(b->bands[3], 2)));
    processor.setBlockEqSimple(b->slot, simpleView);
    refresh();
    resized();
}

void EqPanel::retranslate()
{
    const juce::String suffix = juce::String::fromUTF8(" – ") + i18n::tr("Mausrad, Ziehen oder Doppelklick (zurück)");
    updateGraphTooltip();
    resetButton.setButtonText(i18n::tr("EQ zurücksetzen"));
    resetButton.setTooltip(i18n::tr("Alle Bänder dieses Blocks aus und auf Anfang"));
    for (int i = 0; i < 8; ++i)
    {
        auto& row = rows[static_cast<std::size_t>(i)];
        row.on.setTooltip(i18n::tr("Band ein/aus"));
        // Clearing the box loses its selection, so the id is saved and set again. Both steps send
        // no notification, which would otherwise run writeRow() just for a change of language.
        const int slopeId = row.slope.getSelectedId();
        row.slope.clear(juce::dontSendNotification);
        for (int s = 0; s < static_cast<int>(eq::kSlopes.size()); ++s)
            row.slope.addItem(juce::String(eq::kSlopes[static_cast<std::size_t>(s)]) + " " + i18n::tr("dB/Okt"), s + 1);
        row.slope.setSelectedId(slopeId, juce::dontSendNotification);
        row.slope.setTooltip(i18n::tr("Steilheit (nur Low Cut und High Cut)"));
        row.freq.setTooltip(i18n::tr("Frequenz") + suffix);
        row.gain.setTooltip(i18n::tr("Gain") + suffix);
        row.q.setTooltip(i18n::tr("Güte (Q): klein = breit, groß = schmal") + suffix);
        fillTypes(i);
    }
    eqOnButton.setButtonText(i18n::tr("EQ an"));
    eqOnButton.setTooltip(i18n::tr("EQ dieses Blocks ein- und ausschalten (der Block selbst bleibt an)"));
    preButton.setButtonText(i18n::tr("Pre"));
    preButton.setTooltip(i18n::tr("EQ vor dem Verstärker bzw. der Box: formt, was hineingeht"));
    postButton.setButtonText(i18n::tr("Post"));
    postButton.setTooltip(i18n::tr("EQ nach dem Verstärker bzw. der Box: formt den fertigen Klang"));
    simpleButton.setButtonText(i18n::tr("Einfach"));
    simpleButton.setTooltip(i18n::tr("Drei Regler: Bass, Mitten, Höhen"));
    paramButton.setButtonText(i18n::tr("Parametrisch"));
    paramButton.setTooltip(i18n::tr("Tiefen (Low Cut oder Kuhschwanz), zwei Mitten, Höhen (High Cut oder Kuhschwanz)"));
    eqLevelLabel.setText(i18n::tr("EQ-Pegel"), juce::dontSendNotification);
    eqLevel.setTooltip(i18n::tr("Lautstärke des EQ – gleicht Anhebungen und Absenkungen aus"));
    const char* names[3] = { "Bass", "Mitten", "Höhen" };
    for (std::size_t i = 0; i < knobLabels.size(); ++i)
        knobLabels[i].setText(i18n::tr(names[i]), juce::dontSendNotification);
    for (auto& k : knobs)
        k.updateText();
    eqLevel.updateText();
    repaint();
}

void EqPanel::layoutRows(int x, int y, int w, int rh, int tw, int sw, int count)
{
    for (int i = 0; i < count; ++i)
    {
        auto& row = rows[static_cast<std::size_t>(i)];
        const int rowTop = y + i * rh;
        juce::Rectangle<int> line(x, rowTop + 2, w, std::max(0, rh - 4));
        row.on.setBounds(take(line, 34));
        take(line, 6);
        row.type.setBounds(take(line, tw));
        take(line, 6);
        // Shares what is left after the slope box and three gaps of 6 among three bars. With w
        // 540, tw 148 and sw 104 the line still has 346 here, so each bar gets (346 − 104 − 18) /
        // 3 = 74 and the slope box takes the remaining 106.
        const int c = std::max(0, (line.getWidth() - sw - 18) / 3);
        row.freq.setBounds(take(line, c));
        take(line, 6);
        row.gain.setBounds(take(line, c));
        take(line, 6);
        row.q.setBounds(take(line, c));
        take(line, 6);
        row.slope.setBounds(line);
    }
}

void EqPanel::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    int contentTop = 0;
    if (blockEqMode)
    {
        const int strip = std::min(28, H);
        juce::Rectangle<int> header(0, 0, W, strip);
        eqOnButton.setBounds(take(header, 80));
        take(header, 14);
        preButton.setBounds(take(header, 58));
        postButton.setBounds(take(header, 58));
        take(header, 14);
        simpleButton.setBounds(take(header, 84));
        paramButton.setBounds(take(header, 112));
        contentTop = strip + std::min(10, H - strip);
    }
    const int CH = H - contentTop;
    const bool simpleView = blockEqMode && simple;
    const int rowCount = blockEqMode ? 4 : 8;

    if (W > 759 || simpleView)
    {
        // The control column gets half the width, at most 520, plus 40: a W of 800 gives 440 and
        // leaves 360 for the graph and its gap. The simple view uses this side-by-side layout at
        // every width.
        const int SW = std::min(W, std::min(W / 2, 520) + 40);
        const int LW = W - SW;
        graph.setBounds(0, contentTop, LW - std::min(12, LW), CH);
        const int resetW = std::min(150, SW);
        const int resetH = std::min(26, CH);
        resetButton.setBounds(W - resetW, contentTop + CH - resetH, resetW, resetH);
        const int left = CH - resetH;
        const int R = left - std::min(6, left);
        if (simpleView)
        {
            const int KW = std::min(SW, 440);
            const int blockX = LW + (SW - KW) / 2;
            const int blockTop = contentTop + (R - 122) / 2;
            int x = blockX;
            int remaining = KW;
            juce::Slider* sliders[4] = { &knobs[0], &knobs[1], &knobs[2], &eqLevel };
            juce::Label* labels[4] = { &knobLabels[0], &knobLabels[1], &knobLabels[2], &eqLevelLabel };
            for (int c = 0; c < 4; ++c)
            {
                const int cw = std::min(KW / 4, remaining);
                labels[c]->setBounds(x, blockTop, cw, 16);
                sliders[c]->setBounds(x + (cw - 76) / 2, blockTop + 18, 76, 104);
                x += cw;
                remaining -= cw;
            }
        }
        else
        {
            const int hh = std::min(18, R);
            const int rest = R - hh;
            // Divides by eight even when four rows are shown, so the height left below them can
            // hold the level knob. With 200 left, each row is 25 high and four rows take 100.
            const int rh = std::min(30, rest / 8);
            layoutRows(LW, contentTop + hh, SW, rh, 148, 104, rowCount);
            if (blockEqMode)
            {
                const int rowsH = std::min(rest, rowCount * rh);
                const int below = rest - rowsH;
                const int y = contentTop + hh + rowsH + std::min(12, below);
                const int lw = std::min(SW, 110);
                eqLevelLabel.setBounds(LW, y, lw, 16);
                eqLevel.setBounds(LW + (lw - 76) / 2, y + 18, 76, 104);
            }
        }
    }
    else
    {
        const int rh = blockEqMode ? 30 : 26;
        const int rowsBlock = std::min(CH, rowCount * rh + 18);
        layoutRows(0, contentTop + 18, W, rh, 136, 96, rowCount);
        const int afterRows = CH - rowsBlock;
        const int gap = std::min(10, afterRows);
        // Stacked layout: with H 400 and eight rows, the rows and headings take 226, the gap 10,
        // and R is 164. Reset button and spacing use 32 of that, so the graph is 132 high.
        const int restTop = contentTop + rowsBlock + gap;
        const int R = afterRows - gap;
        if (blockEqMode)
        {
            const int cw = std::min(W, 130);
            const int cx = W - cw;
            const int resetH = std::min(26, R);
            resetButton.setBounds(cx, restTop + R - resetH, cw, resetH);
            const int labelH = std::min(16, R);
            eqLevelLabel.setBounds(cx, restTop, cw, labelH);
            eqLevel.setBounds(cx + (cw - 76) / 2, restTop + labelH + std::min(2, std::max(0, R - labelH)), 76, 104);
            const int gw = W - cw;
            graph.setBounds(0, restTop, gw - std::min(12, gw), R);
        }
        else
        {
            const int resetW = std::min(150, W);
            const int resetH = std::min(26, R);
            resetButton.setBounds(W - resetW, restTop + R - resetH, resetW, resetH);
            const int left = R - resetH;
            graph.setBounds(0, restTop, W, left - std::min(6, left));
        }
    }
}

void EqPanel::paint(juce::Graphics& g)
{
    const int visibleRows = blockEqMode && simple ? 0 : blockEqMode ? 4 : 8;
    if (graph.selected >= 0 && graph.selected < visibleRows)
    {
        const auto& row = rows[static_cast<std::size_t>(graph.selected)];
        // layoutRows() insets each row by 2 at top and bottom; expanding by 2 fills that space
        // again, so the highlight covers the full row height.
        const auto area = row.on.getBounds().getUnion(row.slope.getBounds()).expanded(4, 2).toFloat();
        // The cast selects the overload of withAlpha() that counts from 0 to 255; 0x1f is 31,
        // about 12 percent.
        g.setColour(EqGraph::bandColour(graph.selected).withAlpha(static_cast<juce::uint8>(0x1f)));
        g.fillRoundedRectangle(area, 5.0f);
    }
    if (visibleRows > 0 && rows[0].on.isVisible())
    {
        auto font = morvel::font(10.5f, 1);
        font.setExtraKerningFactor(panels::headingKerning(0.2f));
        g.setFont(font);
        g.setColour(juce::Colour(panels::headingColour));
        const auto& row = rows[0];
        // The first row's controls start 20 below the content top in both layouts when there is
        // enough height, 18 for the heading strip and 2 for the inset. The text therefore begins 3
        // below that top and ends inside the strip.
        const int y = row.on.getY() - 17;
        auto heading = [&](const char* text, const juce::Component& c, int width) {
            g.drawText(i18n::tr(text), c.getX(), y, width, 14, juce::Justification::centredLeft, true);
        };
        heading("BAND", row.on, 60);
        heading("TYP", row.type, 100);
        heading("FREQ.", row.freq, 60);
        heading("GAIN", row.gain, 100);
        heading("GÜTE", row.q, 100);
        heading("STEILHEIT", row.slope, 100);
    }
}
