/*
 * Draws the response curves of one equaliser block and turns pointer gestures into edits of its
 * bands. An edit looks the block up by slot, copies one band's settings, changes the copy and
 * hands it to commitBand, which writes it, repaints and reports the change. The geometry rests on
 * plotWidth and plotHeight: xOfFreq and yOfGain place grid lines and nodes, while freqAt and
 * gainAt run the same mappings backwards for the pointer. A press on a node has to set `dragging`
 * before a drag can move anything, and the release clears it. `selected` outlives the gesture and
 * steers the wheel when no node is near the pointer.
 */
#include "ui/panels/EqGraph.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "ui/common/Morvel.h"
#include "ui/panels/PanelCommon.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
// Filter design and curve evaluation both use this rate. They must stay equal, or the drawn corner
// frequencies would shift against the band settings.
constexpr double graphRate = 48000.0;
// Plot origin inside the component. plotWidth subtracts the same 30 as a literal, so the two have
// to change together.
constexpr float left = 30.0f;
constexpr float top = 8.0f;
} // namespace

// The index is the band's type number, and the code below relies on this order: types 0 to 2 use
// the gain, 3 and 4 offer a slope. The texts are the source strings handed to i18n::tr.
const char* const EqGraph::typeNames[7] = { "Glocke", "Tiefen-Kuhschwanz", "Höhen-Kuhschwanz", "Low Cut", "High Cut",
                                            "Notch",  "Bandpass" };

EqGraph::EqGraph(TonquaderProcessor& p) : processor(p) {}

EqGraph::~EqGraph()
{
    onSelect = nullptr;
    onChange = nullptr;
    allowedTypes = nullptr;
    setTooltip({});
}

juce::Colour EqGraph::bandColour(int band)
{
    return juce::Colour(morvel::eqBandColours[static_cast<std::size_t>(juce::jlimit(0, 7, band))]);
}

juce::String EqGraph::freqText(double hz)
{
    if (hz < 1000.0)
        return juce::String(juce::roundToInt(hz)) + " Hz";
    // Two decimals below 10 kHz and one from there on, so 1234 Hz reads "1.23 kHz" and 12345 Hz
    // reads "12.3 kHz".
    return juce::String(hz / 1000.0, hz < 10000.0 ? 2 : 1) + " kHz";
}

namespace
{
// Multiplies the complex responses of the sections and converts the magnitude of the product to dB
// once at the end.
double cascadeGainDb(const eq::Cascade& cascade, double frequency)
{
    if (cascade.count <= 0)
        return 0.0;
    // Maps the frequency onto the analogue axis with the bilinear tangent. The cap just under 24
    // kHz, half of graphRate, keeps the tangent away from its pole.
    const double w = std::tan(juce::MathConstants<double>::pi * std::min(frequency, 23995.2) / graphRate);
    std::complex<double> h(1.0, 0.0);
    for (int i = 0; i < cascade.count; ++i)
    {
        const auto& s = cascade.sections[static_cast<std::size_t>(i)];
        // Frequency relative to the section's own corner, so omega is 1 where w equals g. A
        // first-order section then gives a magnitude of 1/√2, about -3 dB, as low-pass and as
        // high-pass alike.
        const double omega = w / s.g;
        const std::complex<double> js(0.0, omega);
        // The second-order case mixes input, band and low outputs through m0, m1 and m2. At omega
        // 0 it tends to m0 + m2, and far above the corner to m0 alone.
        if (s.firstOrder)
            h *= (s.highPass ? js : std::complex<double>(1.0, 0.0)) / (1.0 + js);
        else
            h *= s.m0
                 + std::complex<double>(s.m2, s.m1 * omega) / std::complex<double>(1.0 - omega * omega, s.k * omega);
    }
    // The floor of 1e-9 bounds the result at -180 dB, since a perfect notch would otherwise ask
    // for the logarithm of zero.
    return 20.0 * std::log10(std::max(std::abs(h), 1e-9));
}

/** Item ids of a band's menu. */
struct BandMenu
{
    // Zero stays unused because JUCE reports a dismissed menu with that result.
    enum : int
    {
        /** One item per filter type 0 … 6, in `typeNames` order. */
        firstType = 1,
        /** One item per slope of `eq::kSlopes`; ten ids are kept for them. */
        firstSlope = 20,
        // Also the exclusive upper end of the slope ids in handleBandMenu, so an id from 20 to 29
        // is read as a slope.
        off = 30,
    };
};
} // namespace

double EqGraph::bandGainDb(const eq::BandSettings& band, double frequency)
{
    return cascadeGainDb(eq::design(band, band.gain, graphRate), frequency);
}

void EqGraph::addBandCurveDb(const eq::BandSettings& band, const std::vector<double>& frequencies,
                             std::vector<double>& curve, std::vector<double>& sum)
{
    const auto cascade = eq::design(band, band.gain, graphRate);
    curve.resize(frequencies.size());
    // New entries start at zero but existing ones are kept, which lets calls for several bands
    // accumulate. The caller has to begin a new total with a zeroed vector. `curve` in contrast is
    // overwritten on each call.
    sum.resize(frequencies.size(), 0.0);
    for (std::size_t k = 0; k < frequencies.size(); ++k)
    {
        curve[k] = cascadeGainDb(cascade, frequencies[k]);
        // Adding decibels corresponds to multiplying gains, which is what filters in series do.
        sum[k] += curve[k];
    }
}

std::vector<double> EqGraph::curveFrequencies(float plotWidth)
{
    // One interval per two pixels, with at least 64 so that even an empty plot yields a valid
    // curve. A width of 801 gives 400 intervals and 401 points.
    const int n = std::max(64, static_cast<int>(std::floor(std::max(0.0f, plotWidth))) / 2);
    std::vector<double> out(static_cast<std::size_t>(n) + 1);
    for (int k = 0; k <= n; ++k)
        out[static_cast<std::size_t>(k)] = 20.0 * std::pow(1000.0, static_cast<double>(k) / n);
    return out;
}

float EqGraph::plotWidth() const
{
    // Leaves 30 px on the left for the gain labels and 8 px on the right: a component 400 wide has
    // a plot of 384 + 8 - 30 = 362. The clamps turn a tiny component into a width of 0 rather than
    // a negative one.
    return static_cast<float>(std::max(0, std::max(0, getWidth() - 16) + 8 - 30));
}

float EqGraph::plotHeight() const
{
    // Leaves 8 px above and 20 px below, where the frequency labels go: a height of 200 gives 184
    // - 12 = 172.
    return static_cast<float>(std::max(0, std::max(0, getHeight() - 16) - 12));
}

float EqGraph::xOfFreq(double hz) const
{
    // The range spans a factor of 1000, so 200 Hz lies a third of the way across. Nothing is
    // clamped here, and a frequency outside the range lands outside the plot.
    return left + static_cast<float>(std::log(hz / 20.0) / std::log(1000.0)) * plotWidth();
}

float EqGraph::yOfGain(double db) const
{
    const float half = plotHeight() / 2.0f;
    // Screen y grows downwards, so +24 dB is the top edge, 0 dB the middle and -24 dB the bottom
    // edge.
    return top + half - static_cast<float>(db / 24.0) * half;
}

std::optional<float> EqGraph::freqAt(float x) const
{
    const float pw = plotWidth();
    if (!(pw > 0.0f))
        return std::nullopt;
    // A pointer beyond the plot is pinned to its edge, so a drag that leaves the graph holds 20 Hz
    // or 20 kHz.
    const float u = juce::jlimit(0.0f, 1.0f, (x - left) / pw);
    return 20.0f * std::pow(1000.0f, u);
}

std::optional<float> EqGraph::gainAt(float y) const
{
    const float half = plotHeight() / 2.0f;
    if (!(half > 0.0f) || !std::isfinite(y))
        return std::nullopt;
    // Inverse of yOfGain. With a plot 172 high, half is 86, and y = 50 gives 44 / 86 * 24 = 12.28,
    // which is rounded to 12.3 dB below.
    const float g = (top + half - y) / half * 24.0f;
    if (g < -24.0f)
        return -24.0f;
    return std::round(10.0f * std::min(g, 24.0f)) / 10.0f;
}

// Finds the chain entry that carries this graph's slot, or null if there is none. Every caller
// checks for null before it touches a band.
const tq::BlockDesc* EqGraph::block() const
{
    for (const auto& b : processor.chainView.chain())
        if (b.slot == slot)
            return &b;
    return nullptr;
}

juce::Point<float> EqGraph::nodePos(int band) const
{
    const auto* b = block();
    if (b == nullptr || band < 0 || band >= tq::kBlockBands)
        return {};
    const auto& s = b->bands[static_cast<std::size_t>(band)];
    // Types above 2 have no gain to show, so their nodes sit on the 0 dB line whatever gain the
    // record holds.
    return { xOfFreq(s.freq), s.type <= 2 ? yOfGain(s.gain) : top + plotHeight() / 2.0f };
}

int EqGraph::hitTest(juce::Point<float> p) const
{
    const auto* b = block();
    if (b == nullptr)
        return -1;
    int best = -1;
    float bestDistance = 12.0f;
    // bandCount can be set from outside, so the smaller of the two limits keeps the index within
    // the block's band array.
    for (int i = 0; i < std::min(bandCount, tq::kBlockBands); ++i)
    {
        if (!b->bands[static_cast<std::size_t>(i)].on)
            continue;
        const float d = nodePos(i).getDistanceFrom(p);
        if (d < bestDistance) // strict: the lower band keeps a tie
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void EqGraph::commitBand(int index, const eq::BandSettings& band)
{
    // A refused write ends here, so neither the repaint nor onChange follows it.
    if (!panels::writeBand(processor, slot, index, band))
        return;
    repaint();
    if (onChange)
        onChange();
}

bool EqGraph::typeAllowed(int band, int type) const
{
    // Without a callback every type is allowed.
    return !allowedTypes || allowedTypes(band).contains(type);
}

juce::PopupMenu EqGraph::bandMenu(int band) const
{
    juce::PopupMenu menu;
    const auto* b = block();
    if (b == nullptr || band < 0 || band >= tq::kBlockBands)
        return menu;
    const auto& s = b->bands[static_cast<std::size_t>(band)];
    // Ids follow the type number, not the position in the menu, so leaving out a type that isn't
    // allowed doesn't shift the meaning of the others.
    for (int t = 0; t < 7; ++t)
        if (typeAllowed(band, t))
            menu.addItem(BandMenu::firstType + t, i18n::tr(typeNames[t]), true, s.type == t);
    if (s.type == 3 || s.type == 4)
    {
        menu.addSectionHeader(i18n::tr("Steilheit"));
        for (int i = 0; i < static_cast<int>(eq::kSlopes.size()); ++i)
            menu.addItem(BandMenu::firstSlope + i,
                         juce::String(eq::kSlopes[static_cast<std::size_t>(i)]) + " " + i18n::tr("dB/Okt"), true,
                         s.slope == i);
    }
    menu.addSeparator();
    menu.addItem(BandMenu::off, i18n::tr("Band ausschalten"));
    return menu;
}

void EqGraph::handleBandMenu(int band, int result)
{
    const auto* b = block();
    // The menu answers later, so the block may have gone since it was opened and is looked up and
    // checked again.
    if (result == 0 || b == nullptr || band < 0 || band >= tq::kBlockBands)
        return;
    panels::stampEdit(processor);
    // A copy, so the record changes through commitBand and not behind its back.
    auto s = b->bands[static_cast<std::size_t>(band)];
    if (result >= BandMenu::firstType && result < BandMenu::firstType + 7)
        s.type = result - BandMenu::firstType;
    else if (result >= BandMenu::firstSlope && result < BandMenu::off)
        s.slope = result - BandMenu::firstSlope;
    else if (result == BandMenu::off)
        s.on = false;
    else
        return;
    commitBand(band, s);
}

void EqGraph::showBandMenu(int band)
{
    // showMenuAsync returns at once and the component can be deleted while the menu is open. The
    // safe pointer then turns null and the result is dropped.
    juce::Component::SafePointer<EqGraph> self(this);
    bandMenu(band).showMenuAsync(juce::PopupMenu::Options(), [self, band](int result) {
        if (self != nullptr)
            self->handleBandMenu(band, result);
    });
}

void EqGraph::mouseMove(const juce::MouseEvent& e)
{
    const int h = hitTest(e.position);
    // Repaints just when the hovered node changes, since move events arrive in quick succession.
    if (h != hovered)
    {
        hovered = h;
        repaint();
    }
}

void EqGraph::mouseExit(const juce::MouseEvent&)
{
    hovered = -1;
    repaint();
}

void EqGraph::mouseDown(const juce::MouseEvent& e)
{
    pressAt(e.position, panels::isPopupClick(e));
}

void EqGraph::pressAt(juce::Point<float> p, bool popup)
{
    const int hit = block() != nullptr ? hitTest(p) : -1;
    // A press on empty ground keeps the current selection.
    if (hit < 0)
    {
        repaint();
        return;
    }
    // Set before the callback runs, so a listener that reads `selected` sees the new band.
    selected = hit;
    if (onSelect)
        onSelect(hit);
    // Returns before `dragging` is set, so moving the mouse after a popup click doesn't drag the
    // band. In gainOnly mode the band is selected but no menu opens.
    if (popup)
    {
        if (!gainOnly)
            showBandMenu(hit);
        repaint();
        return;
    }
    dragging = hit;
    repaint();
}

void EqGraph::mouseDrag(const juce::MouseEvent& e)
{
    dragTo(e.position, e.mods.isShiftDown());
}

// Works from the absolute pointer position, not from the distance moved, so the node's centre
// jumps to the pointer on the first drag event.
void EqGraph::dragTo(juce::Point<float> p, bool shift)
{
    const auto* b = block();
    if (b == nullptr || dragging < 0 || dragging >= tq::kBlockBands)
        return;
    // A graph too small to divide by keeps the band's old frequency and gain.
    const auto freq = freqAt(p.x);
    const auto pointerGain = gainAt(p.y);
    if (!freq || !pointerGain)
        return;
    auto s = b->bands[static_cast<std::size_t>(dragging)];
    const bool gainType = s.type >= 0 && s.type <= 2;
    const float gain = *pointerGain;
    // Horizontal movement is ignored in this mode, and bands without a gain can't be dragged at
    // all.
    if (gainOnly)
    {
        if (!gainType)
            return;
        s.gain = gain;
    }
    else
    {
        s.freq = juce::jlimit(20.0f, 20000.0f, *freq);
        // Shift holds the gain so that the drag moves the frequency alone.
        if (gainType && !shift)
            s.gain = gain;
    }
    commitBand(dragging, s);
}

void EqGraph::mouseUp(const juce::MouseEvent&)
{
    dragging = -1;
}

void EqGraph::mouseDoubleClick(const juce::MouseEvent& e)
{
    doubleClickAt(e.position);
}

void EqGraph::doubleClickAt(juce::Point<float> p)
{
    const auto* b = block();
    if (b == nullptr)
        return;
    const int hit = hitTest(p);
    if (hit >= 0)
    {
        auto s = b->bands[static_cast<std::size_t>(hit)];
        // On a node the double click resets the gain and leaves frequency, Q, type and on state as
        // they are.
        s.gain = 0.0f;
        commitBand(hit, s);
        return;
    }
    if (gainOnly)
        return;
    const auto f = freqAt(p.x);
    const auto g = gainAt(p.y);
    if (!f || !g)
        return;
    // Switches on the first band that is off and whose resulting type is allowed. If no band
    // qualifies, nothing happens.
    for (int i = 0; i < std::min(bandCount, tq::kBlockBands); ++i)
    {
        auto s = b->bands[static_cast<std::size_t>(i)];
        if (s.on)
            continue;
        const int c = s.type;
        // Keeps the stored type if it has a gain or if the click was within 0.5 dB of the zero
        // line, and otherwise falls back to type 0. A band stored as type 3 becomes type 0 for a
        // click at +6 dB but stays type 3 at +0.3 dB.
        const int t = (std::abs(*g) <= 0.5f || (c >= 0 && c <= 2)) ? c : 0;
        // A type that isn't allowed passes the turn to the next band; no other type is tried on
        // this one.
        if (!typeAllowed(i, t))
            continue;
        // Type 0 starts with a Q of 1, while other types come back with the Q they had.
        if (t == 0)
            s.q = 1.0f;
        s.on = true;
        s.type = t;
        s.freq = *f;
        s.gain = t >= 3 ? 0.0f : *g;
        commitBand(i, s);
        selected = i;
        if (onSelect)
            onSelect(i);
        return;
    }
}

void EqGraph::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Undoes a reversed scroll direction, so the sign follows the wheel's physical movement.
    wheelAt(e.position, wheel.isReversed ? -wheel.deltaY : wheel.deltaY);
}

void EqGraph::wheelAt(juce::Point<float> p, float d)
{
    const auto* b = block();
    if (b == nullptr)
        return;
    int band = hitTest(p);
    if (band < 0)
        band = selected;
    // `selected` may name a band that is off or no longer shown, so the fallback needs the same
    // checks as an index. The range tests come first because the last one reads the array.
    if (band < 0 || band >= std::min(bandCount, tq::kBlockBands) || !b->bands[static_cast<std::size_t>(band)].on)
        return;
    auto s = b->bands[static_cast<std::size_t>(band)];
    if (gainOnly)
    {
        if (s.type < 0 || s.type > 2)
            return;
        // One unit of wheel travel is 6 dB, so a delta of 0.1 moves 0 dB to +0.6 dB. Rounding
        // keeps the same 0.1 dB grid as gainAt.
        s.gain = juce::jlimit(-24.0f, 24.0f, std::round((s.gain + 6.0f * d) * 10.0f) / 10.0f);
    }
    else
    {
        // The step is a factor, so equal turns up and down cancel out until a limit is reached: a
        // delta of 0.25 multiplies Q by 1.25, and -0.25 divides it again.
        s.q = juce::jlimit(0.1f, 10.0f, s.q * std::pow(1.25f, 4.0f * d));
    }
    commitBand(band, s);
}

void EqGraph::paint(juce::Graphics& g)
{
    const float W = static_cast<float>(getWidth());
    const float H = static_cast<float>(getHeight());
    const float PW = plotWidth();
    const float PH = plotHeight();

    g.setColour(juce::Colour(morvel::graphBody));
    g.fillRoundedRectangle(0.0f, 0.0f, W, H, 8.0f);
    g.setColour(juce::Colour(morvel::trackBlue));
    // The half-pixel inset centres the 1 px outline on whole pixels and keeps it inside the
    // bounds.
    g.drawRoundedRectangle(0.5f, 0.5f, W - 1.0f, H - 1.0f, 8.0f, 1.0f);

    g.setFont(morvel::font(10.0f, 0));
    for (const int f : { 50, 100, 200, 500, 1000, 2000, 5000, 10000 })
    {
        const float x = xOfFreq(f);
        g.setColour(juce::Colour(morvel::gridLine));
        g.fillRect(x, top, 1.0f, PH);
        g.setColour(juce::Colour(morvel::gridLabel));
        g.drawText(f < 1000 ? juce::String(f) : juce::String(f / 1000) + "k",
                   juce::Rectangle<float>(x - 20.0f, PH + 9.0f, 40.0f, 11.0f), juce::Justification::centred, false);
    }
    for (const int db : { -18, -12, -6, 0, 6, 12, 18 })
    {
        const float y = yOfGain(db);
        g.setColour(juce::Colour(db == 0 ? morvel::cardLine2 : morvel::gridLine));
        g.fillRect(left, y, PW, 1.0f);
        g.setColour(juce::Colour(morvel::gridLabel));
        g.drawText((db > 0 ? "+" : "") + juce::String(db), juce::Rectangle<float>(4.0f, y - 6.0f, 24.0f, 12.0f),
                   juce::Justification::centredLeft, false);
    }

    // Checked after the grid is drawn, so an empty graph still shows its axes behind the message.
    const auto* b = block();
    if (b == nullptr)
    {
        g.setColour(juce::Colour(morvel::cardText));
        g.setFont(morvel::font(14.0f, 2));
        g.drawText(i18n::tr("Kein Block gewählt"), juce::Rectangle<float>(left, top, PW, PH),
                   juce::Justification::centred, true);
        return;
    }

    const auto freqs = curveFrequencies(PW);
    const int n = static_cast<int>(freqs.size()) - 1;
    std::vector<double> sum(freqs.size(), 0.0);
    std::vector<double> bandCurve;
    // Limits the drawn line to the plot, so a steep cut runs along the bottom edge instead of
    // across the labels.
    auto pointY = [&](double db) { return juce::jlimit(top, top + PH, yOfGain(db)); };
    // Even spacing by index agrees with xOfFreq because curveFrequencies spaces its points evenly
    // on the log scale. n is at least 64, so the division is sound.
    auto pointX = [&](int k) { return left + static_cast<float>(k) * PW / static_cast<float>(n); };
    const int shownBands = std::min(bandCount, tq::kBlockBands);
    for (int i = 0; i < shownBands; ++i)
    {
        const auto& s = b->bands[static_cast<std::size_t>(i)];
        if (!s.on)
            continue;
        // Fills bandCurve for this band's own line and adds it to `sum`, which the total curve
        // needs complete after the loop.
        addBandCurveDb(s, freqs, bandCurve, sum);
        juce::Path curve;
        for (int k = 0; k <= n; ++k)
        {
            const juce::Point<float> p(pointX(k), pointY(bandCurve[static_cast<std::size_t>(k)]));
            if (k == 0)
                curve.startNewSubPath(p);
            else
                curve.lineTo(p);
        }
        const bool isSelected = i == selected;
        // The cast selects the byte overload of withAlpha: 0xb2 is about 70 % opacity and 0x40
        // about 25 %.
        g.setColour(bandColour(i).withAlpha(static_cast<juce::uint8>(isSelected ? 0xb2 : 0x40)));
        g.strokePath(curve, juce::PathStrokeType(isSelected ? 1.6f : 1.0f));
    }

    juce::Path area, line;
    // Starts and ends on the 0 dB line, so the fill covers the space between that line and the
    // total curve, for boosts and cuts alike.
    area.startNewSubPath(left, top + PH / 2.0f);
    for (int k = 0; k <= n; ++k)
    {
        const juce::Point<float> p(pointX(k), pointY(sum[static_cast<std::size_t>(k)]));
        area.lineTo(p);
        if (k == 0)
            line.startNewSubPath(p);
        else
            line.lineTo(p);
    }
    area.lineTo(left + PW, top + PH / 2.0f);
    area.closeSubPath();
    g.setColour(juce::Colour(morvel::curveFill));
    g.fillPath(area);
    g.setGradientFill(juce::ColourGradient(juce::Colour(morvel::sunYellow), left, 0.0f, juce::Colour(morvel::sunOrange),
                                           left + PW, 0.0f, false));
    g.strokePath(line, juce::PathStrokeType(2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // A second pass, so the nodes lie on top of all the curves.
    for (int i = 0; i < shownBands; ++i)
    {
        if (!b->bands[static_cast<std::size_t>(i)].on)
            continue;
        const bool big = i == selected || i == hovered;
        const float d = big ? 18.0f : 15.0f;
        const auto node = juce::Rectangle<float>(d, d).withCentre(nodePos(i));
        g.setColour(bandColour(i));
        g.fillEllipse(node);
        if (i == selected)
        {
            g.setColour(juce::Colours::white);
            g.drawEllipse(node, 2.0f);
        }
        else
        {
            g.setColour(juce::Colour(morvel::deepNavy));
            g.drawEllipse(node, 1.0f);
        }
        g.setFont(morvel::font(10.5f, 1));
        g.setColour(juce::Colour(morvel::deepNavy));
        g.drawText(juce::String(i + 1), node, juce::Justification::centred, false);
    }

    // The selection can outlast its band being switched off, in which case no text is shown.
    if (selected >= 0 && selected < tq::kBlockBands && b->bands[static_cast<std::size_t>(selected)].on)
    {
        const auto& s = b->bands[static_cast<std::size_t>(selected)];
        // The clamp protects the name lookup from a type number outside the table.
        juce::String info = juce::String(selected + 1) + ": " + i18n::tr(typeNames[juce::jlimit(0, 6, s.type)])
                            + juce::String::fromUTF8(" · ") + freqText(s.freq);
        if (s.type >= 0 && s.type <= 2)
            info << juce::String::fromUTF8(" · ") << (s.gain > 0.0f ? "+" : "") << juce::String(s.gain, 1) << " dB";
        info << juce::String::fromUTF8(" · Q ") << juce::String(s.q, 2);
        g.setColour(juce::Colour(morvel::cardHi));
        g.setFont(morvel::font(12.0f, 1));
        g.drawText(info, juce::Rectangle<float>(36.0f, 14.0f, std::max(0.0f, PW - 12.0f), 16.0f),
                   juce::Justification::centredRight, true);
    }
}
