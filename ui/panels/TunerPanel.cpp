/*
 * Shows the pitch of the input as a note name, a needle or strobe display and a row of string
 * buttons. A timer copies the processor's tuner ring, runs the analyzer over it and keeps the
 * result in `shown`, from which the paint methods draw. User choices are stored in
 * `processor.view` and passed on by applySettings(), which also restarts the analysis. The
 * processor is told that the tuner is open for as long as the panel exists.
 */
#include "ui/panels/TunerPanel.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "ui/common/Morvel.h"
#include "ui/panels/PanelCommon.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double halfScale = 1.1938; // ±50 cents on the needle, radians from straight up

// Keeps the sign of x: 1.25 gives 0.25 and -1.25 gives -0.25, so a falling strobe phase moves the
// stripes left without a jump at zero.
double frac(double x)
{
    return x - std::trunc(x);
}

juce::Font kerned(float height, int style, float kerning)
{
    auto f = morvel::font(height, style);
    f.setExtraKerningFactor(panels::headingKerning(kerning));
    return f;
}
} // namespace

// The order matters: the controls are filled from the stored view first, then the callbacks are
// attached, then applySettings() passes the whole state on once. The sample buffer gets its size
// before the timer that fills it starts.
TunerPanel::TunerPanel(TonquaderProcessor& p) : processor(p)
{
    title.setText(i18n::tr("STIMMGERÄT"), juce::dontSendNotification);
    title.setFont(morvel::headingFont(11.5f, 0.3f));
    title.setColour(juce::Label::textColourId, juce::Colour(panels::headingColour));
    addAndMakeVisible(title);

    const auto& list = tuner::tunings();
    // The first tuning goes in on its own because the loop compares each group with the entry
    // before; it therefore stands above the section headings.
    tuningBox.addItem(i18n::tr(list.front().name.toRawUTF8()), 1);
    for (std::size_t i = 1; i < list.size(); ++i)
    {
        if (list[i].group != list[i - 1].group)
            tuningBox.addSectionHeading(i18n::tr(list[i].group.toRawUTF8()));
        // Item ids are the list index plus one, since a combo box uses id 0 for "nothing
        // selected".
        tuningBox.addItem(i18n::tr(list[i].name.toRawUTF8()), static_cast<int>(i) + 1);
    }
    tuningBox.setTooltip(
        i18n::tr("Stimmung: Das Gerät sucht die nächstgelegene Saite. Ein Klick auf eine Saite unten hält sie fest."));
    addAndMakeVisible(tuningBox);

    a4Slider.setSliderStyle(juce::Slider::LinearBar);
    a4Slider.setRange(430.0, 450.0, 0.5);
    a4Slider.setTextBoxIsEditable(false);
    a4Slider.setDoubleClickReturnValue(true, 440.0);
    a4Slider.textFromValueFunction = [](double v) { return juce::String(v, 1) + " Hz"; };
    a4Slider.setTooltip(i18n::tr("Kammerton A4 – Mausrad, Ziehen; Doppelklick setzt auf 440 Hz zurück"));
    addAndMakeVisible(a4Slider);
    a4Label.setText(i18n::tr("Kammerton:"), juce::dontSendNotification);
    a4Label.setJustificationType(juce::Justification::centredRight);
    addAndMakeVisible(a4Label);

    muteButton.setButtonText(i18n::tr("Ausgang stumm"));
    muteButton.setClickingTogglesState(true);
    muteButton.setTooltip(i18n::tr("Schaltet den Ausgang stumm, solange das Stimmgerät offen ist"));
    addAndMakeVisible(muteButton);
    strobeButton.setButtonText("Strobe");
    strobeButton.setClickingTogglesState(true);
    strobeButton.setTooltip(i18n::tr("Strobe-Anzeige: Die Streifen laufen nach links (zu tief) oder rechts (zu hoch) "
                                     "und stehen still, wenn die Saite stimmt"));
    addAndMakeVisible(strobeButton);
    closeButton.setButtonText(i18n::tr("Schließen"));
    closeButton.setTooltip(i18n::tr("Stimmgerät schließen (Taste T)"));
    addAndMakeVisible(closeButton);

    // The tuning is stored by name, not by index, so the list may be reordered. An unknown name
    // leaves id 1, the first tuning.
    int id = 1;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].name == processor.view.tunerTuning)
            id = static_cast<int>(i) + 1;
    tuningBox.setSelectedId(id, juce::dontSendNotification);
    // The slider holds the value to 430–450 Hz in steps of 0.5, and applySettings() reads the
    // slider, so the analyzer gets the limited value.
    a4Slider.setValue(processor.view.tunerA4, juce::dontSendNotification);
    muteButton.setToggleState(processor.view.tunerMute, juce::dontSendNotification);
    strobeButton.setToggleState(processor.view.tunerStrobe, juce::dontSendNotification);

    tuningBox.onChange = [this] {
        const auto& all = tuner::tunings();
        const int index = tuningBox.getSelectedId() - 1;
        // An index outside the list, such as -1 when nothing is selected, falls back to the first
        // tuning.
        processor.view.tunerTuning =
            all[index >= 0 && index < static_cast<int>(all.size()) ? static_cast<std::size_t>(index) : 0].name;
        // A held string is an index into the old tuning's notes and would point at another note,
        // or past the end, in the new one.
        analyzer.heldString = -1;
        applySettings();
    };
    a4Slider.onValueChange = [this] {
        processor.view.tunerA4 = static_cast<float>(a4Slider.getValue());
        applySettings();
    };
    muteButton.onClick = [this] {
        processor.view.tunerMute = muteButton.getToggleState();
        applySettings();
    };
    strobeButton.onClick = [this] {
        processor.view.tunerStrobe = strobeButton.getToggleState();
        applySettings();
    };
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };

    applySettings();
    samples.assign(static_cast<std::size_t>(tuner::ringLength), 0.0f);
    processor.setTunerOpen(true);
    // Sets the starting point for the elapsed time that the first timer tick measures.
    lastTickMs = clock();
    startTimerHz(66);
}

TunerPanel::~TunerPanel()
{
    // First, so the audio path stops feeding the ring and muting before the panel goes.
    processor.setTunerOpen(false);
    stopTimer();
}

// The tuning the analyzer works with, its index limited to the list. The list must hold at least
// one entry, or there is nothing to return.
const tuner::Tuning& TunerPanel::currentTuning() const
{
    const auto& list = tuner::tunings();
    return list[static_cast<std::size_t>(juce::jlimit(0, static_cast<int>(list.size()) - 1, analyzer.tuningIndex))];
}

// Takes the settings from the controls, not from the stored view, so a callback has to run after
// its control has changed. Every call restarts the analysis, even one for the mute or strobe
// button.
void TunerPanel::applySettings()
{
    analyzer.tuningIndex = std::max(0, tuningBox.getSelectedId() - 1);
    analyzer.a4 = a4Slider.getValue();
    processor.setTunerMute(muteButton.getToggleState());
    analyzer.reset();
    // Copied after the reset, so that the display does not go on showing a reading made with the
    // old settings.
    shown = analyzer.reading;
    repaint();
}

// Runs at 66 Hz. Each tick advances the strobe phase from the latest reading; every third tick,
// about 22 times a second, also analyses the ring and repaints the whole panel.
void TunerPanel::timerCallback()
{
    const double now = clock();
    // Limited to 0.2 s, so the stripes do not leap after the message thread has been held up, and
    // to zero should the clock step back.
    const double dt = juce::jlimit(0.0, 0.2, (now - lastTickMs) / 1000.0);
    lastTickMs = now;
    if (shown.valid && shown.note >= 0)
    {
        // The phase counts periods of the widest stripes: 10 cents sharp adds 0.2 * 10 = 2 periods
        // a second, and the limit of 60 cents caps it at 12.
        strobePhase += 0.2 * juce::jlimit(-60.0, 60.0, shown.cents) * dt;
        // Keeps the phase small so it loses no precision over time. Dropping multiples of 1024 is
        // invisible, because the phase times 1, 2 or 4 then still changes by whole periods.
        strobePhase -= 1024.0 * std::trunc(strobePhase / 1024.0);
    }
    const int n = ticks++;
    if (n % 3 == 2)
    {
        const int pos = processor.chainView.readTunerRing(samples);
        // The mask brings the position into the ring's index range before the analyzer uses it.
        analyzer.analyze(samples.data(), pos & tuner::ringMask, processor.chainView.hostRate(), now);
        shown = analyzer.reading;
        repaint();
    }
    else if (strobeButton.getToggleState())
    {
        // Between analyses only the stripes have moved, so the text and string buttons need no
        // repaint.
        repaint(strobeArea.getIntersection(getLocalBounds()));
    }
}

// Shares the row among n buttons with 8 px gaps, up to 86 px each: six strings in 600 px would get
// 93 and are held to 86, in 400 px they get 60. n must not be zero; the callers rule out a tuning
// without notes first.
int TunerPanel::stringButtonWidth(int rowWidth, int n)
{
    return std::min(86, (rowWidth - 8 * (n - 1)) / n);
}

// Left edge of button i, with the group centred in the row. For a row at x = 16, 600 px wide, and
// six strings, the group is 6 * 86 + 5 * 8 = 556 px wide, so button 0 starts at 16 + 300 - 278 =
// 38 and button 1 at 132.
int TunerPanel::stringButtonX(juce::Rectangle<int> row, int n, int i)
{
    const int b = stringButtonWidth(row.getWidth(), n);
    const int t = n * b + 8 * (n - 1);
    return row.getX() + row.getWidth() / 2 - t / 2 + i * (b + 8);
}

// Holds the clicked string, or returns to automatic choice when it was already held. The hit areas
// come from the same two helpers as the painted buttons, so a layout change in the helpers moves
// both together.
void TunerPanel::mouseUp(const juce::MouseEvent& event)
{
    const auto& tuning = currentTuning();
    const int n = static_cast<int>(tuning.notes.size());
    // A chromatic tuning has no strings to click, and the width helper would divide by zero.
    if (n == 0)
        return;
    const int b = stringButtonWidth(stringRow.getWidth(), n);
    const auto p = event.getPosition();
    for (int i = 0; i < n; ++i)
    {
        const juce::Rectangle<int> button(stringButtonX(stringRow, n, i), stringRow.getY(), b, stringRow.getHeight());
        if (button.contains(p))
        {
            analyzer.heldString = analyzer.heldString == i ? -1 : i;
            // Starts the analysis afresh, so a reading made under the previous string choice does
            // not linger.
            analyzer.reset();
            shown = analyzer.reading;
            repaint();
            return;
        }
    }
}

// Splits the panel into header, middle and string row. `needleArea` on the left holds the note
// name and its texts, while `strobeArea` on the right holds whichever meter is active, needle or
// strobe. The limits keep widths and heights of the header and the two areas from going negative
// in a very small panel.
void TunerPanel::resized()
{
    const int W = std::max(0, getWidth() - 32);
    const int H = std::max(0, getHeight() - 20);
    const int hr = std::min(30, H);
    const int g = std::min(10, H - hr);
    const int C = H - hr - g;

    juce::Rectangle<int> header(16, 10, W, hr);
    title.setBounds(header.getX(), header.getY(), std::min(130, W), hr);
    // Cuts a component and then its gap off the right end of the header, taking no more than is
    // left. The calls therefore run from right to left, and when space runs short the tuning box,
    // being last, shrinks first.
    auto fromRight = [&header](juce::Component& c, int width, int gap) {
        c.setBounds(header.removeFromRight(std::min(width, header.getWidth())));
        header.removeFromRight(std::min(gap, header.getWidth()));
    };
    fromRight(closeButton, 100, 8);
    fromRight(muteButton, 140, 8);
    fromRight(strobeButton, 70, 16);
    fromRight(a4Slider, 100, 4);
    fromRight(a4Label, 84, 12);
    fromRight(tuningBox, 280, 0);

    const int halfUp = (W + 1) / 2;
    // Above 252 px of middle height, half the surplus moves the note block down: a height of 400
    // gives 74. The meter on the right keeps its place.
    const int v = std::max(0, (C - 252) / 2);
    needleArea = { 26, 10 + hr + g + v, std::max(0, halfUp - 20), std::max(0, std::max(0, C - 96) - v) };
    // Ends 12 px above the string row; a middle section under 105 px leaves no height for a meter.
    strobeArea = { 26 + halfUp, hr + g + 14, std::max(0, W / 2 - 20), C >= 105 ? C - 104 : 0 };
    stringRow = { 16, H - 78, W, 58 };
}

// Limits are inclusive and ignore direction: 3 cents either way counts as in tune, 4 to 15 cents
// gives yellow. Without a reading the neutral text colour is returned.
juce::Colour TunerPanel::deviationColour(const tuner::Reading& reading)
{
    if (!reading.valid || reading.note < 0)
        return juce::Colour(morvel::cardText);
    const double c = std::abs(reading.cents);
    return juce::Colour(c <= 3.0 ? morvel::inTune : c <= 15.0 ? morvel::sunYellow : morvel::outOfTune);
}

// Draws from `shown` and the analyzer's settings without changing either. The deviation colour is
// worked out once and handed to the meter and the strings, so they agree within one frame.
void TunerPanel::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setGradientFill(juce::ColourGradient(juce::Colour(morvel::buttonBottom), 0.0f, 0.0f,
                                           juce::Colour(morvel::deepNavy), 0.0f, bounds.getHeight(), false));
    g.fillRoundedRectangle(bounds, 12.0f);
    g.setColour(juce::Colour(morvel::trackBlue));
    g.drawRoundedRectangle(bounds.reduced(0.5f), 12.0f, 1.0f);

    const auto& tuning = currentTuning();
    const bool valid = shown.valid && shown.note >= 0;
    const auto deviation = deviationColour(shown);
    const auto L = needleArea;

    // Note name, centred a little left of the area's middle so the octave fits beside it.
    const auto nameFont = morvel::font(96.0f, 1);
    const juce::String name = valid ? tuner::noteName(shown.note, tuning.flat, false) : juce::String::fromUTF8("–");
    const int tw = nameFont.getStringWidth(name);
    const int centre = L.getX() + L.getWidth() / 2 - 14;
    g.setFont(nameFont);
    // The large note name turns to the in-tune colour only once the reading is steady; a merely
    // close pitch stays white, while the meter already shows its deviation.
    g.setColour(!valid         ? juce::Colour(morvel::cardText)
                : shown.steady ? juce::Colour(morvel::inTune)
                               : juce::Colours::white);
    g.drawText(name, centre - tw / 2 - 4, L.getY(), tw + 8, 110, juce::Justification::centred, false);
    if (valid)
    {
        g.setFont(morvel::font(26.0f, 1));
        g.setColour(juce::Colour(morvel::arrowBlue));
        // MIDI octave numbering, where note 69 is A4: 69 / 12 - 1 = 4 in whole numbers.
        g.drawText(juce::String(shown.note / 12 - 1), centre + tw / 2 + 6, L.getY() + 56, 40, 34,
                   juce::Justification::centredLeft, false);
    }

    g.setFont(morvel::font(14.0f, 0));
    g.setColour(juce::Colour(morvel::cardHi));
    juce::String info = i18n::tr("Saite anschlagen …");
    if (valid)
    {
        const int cents = juce::jlimit(-999, 999, static_cast<int>(std::lround(shown.cents)));
        // Equal temperament from the chosen A4: note 40 at 440 Hz gives 440 * 2^(-29 / 12), shown
        // as 82.4 Hz.
        const double target = analyzer.a4 * std::pow(2.0, (shown.note - 69) / 12.0);
        // The plus sign follows the unrounded cents, so 0.3 reads "+0" and -0.3 reads "0".
        info = juce::String(shown.frequency, 1) + " Hz   " + (shown.cents >= 0.0 ? "+" : "") + juce::String(cents)
               + " ct   " + i18n::tr("Ziel") + " " + tuner::noteName(shown.note, tuning.flat, true) + " ("
               + juce::String(target, 1) + " Hz)";
    }
    g.drawText(info, L.getX(), L.getY() + 112, L.getWidth(), 20, juce::Justification::centred, true);

    if (valid && shown.steady)
    {
        g.setFont(kerned(13.0f, 1, 0.2f));
        g.setColour(juce::Colour(morvel::inTune));
        g.drawText(i18n::tr("GESTIMMT"), L.getX(), L.getY() + 134, L.getWidth(), 18, juce::Justification::centred,
                   true);
    }

    if (strobeButton.getToggleState())
        paintStrobe(g, deviation);
    else
        paintNeedle(g, deviation);

    if (!tuning.notes.empty())
        paintStrings(g, deviation);
    else
    {
        g.setFont(morvel::font(12.5f, 2));
        g.setColour(juce::Colour(morvel::cardText));
        g.drawText(i18n::tr("Chromatisch: erkennt jeden Ton – für jede Stimmung und jedes Instrument"), stringRow,
                   juce::Justification::centred, true);
    }

    const int Ht = getHeight();
    g.setColour(juce::Colour(morvel::trackBlue));
    g.fillRoundedRectangle(16.0f, static_cast<float>(Ht - 22), 120.0f, 6.0f, 3.0f);
    // The square root lifts quiet input into view: a level of 0.01 fills 0.1 * 2.6 = 26 % of the
    // bar, and about 0.15 already fills it.
    const float fill = 120.0f * std::min(1.0f, std::sqrt(std::max(0.0f, shown.level)) * 2.6f);
    // A bar in the duller colour tells the player that the input is below the analyzer's minimum
    // level.
    g.setColour(juce::Colour(shown.level >= analyzer.minLevel ? morvel::softBlue : morvel::cardLine2));
    g.fillRoundedRectangle(16.0f, static_cast<float>(Ht - 22), fill, 6.0f, 3.0f);
    g.setFont(morvel::font(10.5f, 0));
    g.setColour(juce::Colour(morvel::cardText));
    g.drawText(i18n::tr("Eingang"), 142, Ht - 27, 80, 16, juce::Justification::centredLeft, true);
}

// Draws the dial in `strobeArea`, pivoting just above its bottom edge. With no valid reading the
// scale and hub remain, but the pointer is left out.
void TunerPanel::paintNeedle(juce::Graphics& g, juce::Colour deviation) const
{
    const auto S = strobeArea.toFloat();
    const juce::Point<float> c(S.getCentreX(), S.getBottom() - 6.0f);
    // The 40 px kept free above and beside the arc make room for the numbers, which sit 16 px
    // outside it.
    const float r = std::min(S.getHeight() - 40.0f, S.getWidth() / 2.0f - 40.0f);
    if (r <= 0.0f)
        return;
    auto arc = [&](float from, float to, float width, juce::Colour colour) {
        juce::Path p;
        p.addCentredArc(c.x, c.y, r, r, 0.0f, from, to, true);
        g.setColour(colour);
        g.strokePath(p, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };
    arc(static_cast<float>(-halfScale), static_cast<float>(halfScale), 6.0f, juce::Colour(morvel::trackBlue));
    // Marks ±3 cents, the same limit as in deviationColour(); the two have to change together, or
    // the pointer's colour would contradict the zone.
    const float zone = static_cast<float>(3.0 / 50.0 * halfScale);
    arc(-zone, zone, 8.0f, juce::Colour(morvel::inTune));

    // Turns an angle from straight up, clockwise positive, into a point. The cosine is subtracted
    // because y grows downwards; this matches the angles the arcs use.
    auto at = [&c](double angle, float radius) {
        return juce::Point<float>(c.x + radius * static_cast<float>(std::sin(angle)),
                                  c.y - radius * static_cast<float>(std::cos(angle)));
    };
    g.setFont(morvel::font(11.0f, 0));
    // A tick every 5 cents, longer at multiples of 10 and longest at zero. Numbers stand at -50,
    // -25, 0, 25 and 50; the remainder test works for negative values too.
    for (int cents = -50; cents <= 50; cents += 5)
    {
        const double angle = cents / 50.0 * halfScale;
        const float len = cents == 0 ? 16.0f : cents % 10 == 0 ? 11.0f : 6.0f;
        const auto colour = cents == 0 ? juce::Colours::white : juce::Colour(morvel::cardText);
        g.setColour(colour);
        g.drawLine(juce::Line<float>(at(angle, r - 10.0f - len), at(angle, r - 10.0f)), cents == 0 ? 2.0f : 1.2f);
        if (cents % 25 == 0)
        {
            const auto p = at(angle, r + 16.0f);
            g.drawText((cents > 0 ? "+" : "") + juce::String(cents), juce::Rectangle<float>(40.0f, 14.0f).withCentre(p),
                       juce::Justification::centred, false);
        }
    }
    g.setColour(juce::Colour(morvel::cardText));
    g.drawText(i18n::tr("zu tief"), juce::Rectangle<float>(S.getX(), S.getBottom() - 18.0f, 90.0f, 16.0f),
               juce::Justification::centredLeft, true);
    g.drawText(i18n::tr("zu hoch"), juce::Rectangle<float>(S.getRight() - 90.0f, S.getBottom() - 18.0f, 90.0f, 16.0f),
               juce::Justification::centredRight, true);

    const bool valid = shown.valid && shown.note >= 0;
    if (valid)
    {
        // Beyond 50 cents the pointer rests at the end of the scale. At +20 cents it leans 0.4 *
        // 1.1938 = 0.48 radians to the right.
        const double angle = juce::jlimit(-50.0, 50.0, shown.cents) / 50.0 * halfScale;
        g.setColour(deviation);
        g.drawLine(juce::Line<float>(c, at(angle, r - 4.0f)), 4.0f);
    }
    g.setColour(valid ? deviation : juce::Colour(morvel::cardLine2));
    g.fillEllipse(juce::Rectangle<float>(14.0f, 14.0f).withCentre(c));
}

// Three bands of stripes drift with the strobe phase, right when sharp and left when flat. The
// bands are skipped when the area is too low, but the captions are still drawn.
void TunerPanel::paintStrobe(juce::Graphics& g, juce::Colour deviation) const
{
    const auto I =
        strobeArea.toFloat().withTrimmedLeft(10.0f).withTrimmedRight(10.0f).withTrimmedTop(6.0f).withTrimmedBottom(
            6.0f);
    const float hb = std::min(34.0f, (I.getHeight() - 56.0f) / 3.0f);
    const bool valid = shown.valid && shown.note >= 0;
    // The cast picks the overload that takes alpha as 0–255; 0xe6 is about 90 % opaque.
    const auto stripe = !valid         ? juce::Colour(morvel::cardLine2)
                        : shown.steady ? juce::Colour(morvel::inTuneStripe)
                                       : deviation.withAlpha(static_cast<juce::uint8>(0xe6));
    if (hb > 0.0f)
    {
        // Centres the three bands together with the two 8 px gaps between them.
        const float top = I.getY() + (I.getHeight() - (3.0f * hb + 16.0f)) / 2.0f;
        for (int band = 0; band < 3; ++band)
        {
            const juce::Rectangle<float> area(I.getX(), top + static_cast<float>(band) * (hb + 8.0f), I.getWidth(), hb);
            g.setColour(juce::Colour(morvel::deepNavy));
            g.fillRoundedRectangle(area, 6.0f);
            const float period = 56.0f / static_cast<float>(1 << band);
            // Periods are 56, 28 and 14 px, and doubling the phase per band makes them all move
            // equally far. A phase of 0.25 shifts the first two by 14 px; the third has moved a
            // full period and looks unshifted.
            const float shift = period * static_cast<float>(frac(strobePhase * static_cast<double>(1 << band)));
            // Restores the clip region after each band; otherwise the next band would be clipped
            // to this one and vanish.
            juce::Graphics::ScopedSaveState save(g);
            g.reduceClipRegion(area.toNearestInt());
            g.setColour(stripe);
            // Starts a period early so that stripes entering from the left are drawn in part; the
            // clip removes what lies outside.
            for (float x = I.getX() - period + shift; x < I.getRight(); x += period)
                g.fillRect(x, area.getY(), period / 2.0f, hb);
        }
    }
    g.setFont(morvel::font(11.0f, 0));
    g.setColour(juce::Colour(morvel::cardText));
    g.drawText(juce::String::fromUTF8("◀ ") + i18n::tr("zu tief"),
               juce::Rectangle<float>(I.getX(), I.getBottom() - 18.0f, 120.0f, 16.0f), juce::Justification::centredLeft,
               true);
    g.drawText(i18n::tr("zu hoch") + juce::String::fromUTF8(" ▶"),
               juce::Rectangle<float>(I.getRight() - 120.0f, I.getBottom() - 18.0f, 120.0f, 16.0f),
               juce::Justification::centredRight, true);
    if (valid)
    {
        g.setFont(morvel::font(12.5f, 1));
        const auto line = juce::Rectangle<float>(I.getX(), I.getY(), I.getWidth(), 18.0f);
        if (shown.steady)
        {
            g.setColour(juce::Colour(morvel::inTune));
            g.drawText(i18n::tr("steht – gestimmt"), line, juce::Justification::centred, true);
        }
        else
        {
            g.setColour(juce::Colour(morvel::cardHi));
            g.drawText((shown.cents >= 0.0 ? "+" : "") + juce::String(shown.cents, 1) + " ct", line,
                       juce::Justification::centred, true);
        }
    }
}

// Needs a tuning with at least one note, which paint() checks. The string the reading belongs to
// gets a tinted fill, a held one a thicker yellow frame, and one button can show both.
void TunerPanel::paintStrings(juce::Graphics& g, juce::Colour deviation) const
{
    const auto& tuning = currentTuning();
    const int n = static_cast<int>(tuning.notes.size());
    const int b = stringButtonWidth(stringRow.getWidth(), n);
    const bool valid = shown.valid && shown.note >= 0;
    for (int i = 0; i < n; ++i)
    {
        const juce::Rectangle<float> button(static_cast<float>(stringButtonX(stringRow, n, i)),
                                            static_cast<float>(stringRow.getY()), static_cast<float>(b),
                                            static_cast<float>(stringRow.getHeight()));
        const bool target = valid && shown.string == i;
        const bool held = analyzer.heldString == i;
        g.setColour(target ? deviation.withAlpha(static_cast<juce::uint8>(0x40)) : juce::Colour(morvel::buttonBottom));
        g.fillRoundedRectangle(button, 8.0f);
        g.setColour(held ? juce::Colour(morvel::sunYellow) : target ? deviation : juce::Colour(morvel::cardLine2));
        g.drawRoundedRectangle(button.reduced(0.5f), 8.0f, held ? 2.0f : 1.0f);
        g.setFont(morvel::font(17.0f, 1));
        g.setColour(target ? juce::Colours::white : juce::Colour(morvel::cardHi));
        g.drawText(tuner::noteName(tuning.notes[static_cast<std::size_t>(i)], tuning.flat, true),
                   button.withHeight(button.getHeight() - 14.0f), juce::Justification::centred, true);
        g.setFont(morvel::font(10.5f, 0));
        g.setColour(juce::Colour(morvel::cardText));
        // Numbers run down from left to right: with six notes the first button is string 6 and the
        // last is string 1.
        g.drawText(i18n::tr("{0}. Saite", { juce::String(n - i) }), button.withTrimmedTop(button.getHeight() - 20.0f),
                   juce::Justification::centred, true);
    }
    g.setFont(morvel::font(11.5f, 2));
    g.setColour(juce::Colour(morvel::cardText));
    g.drawText(analyzer.heldString >= 0 ? i18n::tr("Saite festgehalten – nochmal klicken für automatisch")
                                        : i18n::tr("Automatische Saitenwahl – Klick auf eine Saite hält sie fest"),
               stringRow.getX(), stringRow.getBottom() + 4, stringRow.getWidth(), 16, juce::Justification::centred,
               true);
}
