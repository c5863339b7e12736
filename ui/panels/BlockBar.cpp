/*
 * Lays out and paints the signal chain as tiles in four lanes: a front, two parallel branches and
 * a back, joined by connector lines. layout() derives the tiles, plus buttons, lane areas and the
 * split and join points from the chain; painting and hit tests read those results and look the
 * block up again by its slot. It therefore has to run again when the chain or the size changes,
 * and until then a tile whose block has gone is skipped in painting. The processor is held by
 * reference, also inside the service callbacks, so it must outlive the bar.
 */
#include "ui/panels/BlockBar.h"

#include "app/Rescue.h"

#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "catalogue/Records.h"
#include "engine/IrResource.h"
#include "engine/PluginResource.h"
#include "engine/fx/EffectRegistry.h"
#include "host/Host.h"
#include "ui/common/Morvel.h"
#include "ui/panels/PanelCommon.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::String sep = juce::String::fromUTF8(" · ");

/** The catalogue record of a block's file; empty for a relative or empty path. */
t3k::CaptureInfo captureOf(const juce::String& path)
{
    if (!juce::File::isAbsolutePath(path))
        return {};
    return t3k::CaptureInfo::forFile(juce::File(path));
}

using panels::nameOfPath;

void connector(juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, bool dashed)
{
    juce::Path p;
    p.startNewSubPath(a);
    // Both control points of the curve share the middle x, so it leaves and arrives horizontally:
    // from (100, 60) to (140, 20) they are (120, 60) and (120, 20). Ends at the same height get a
    // straight line.
    if (a.y == b.y)
        p.lineTo(b);
    else
    {
        const float mx = (a.x + b.x) / 2.0f;
        p.cubicTo(mx, a.y, mx, b.y, b.x, b.y);
    }
    if (dashed)
    {
        juce::Path dashes;
        const float pattern[] = { 4.0f, 4.0f };
        // This yields the outline of the dashes, which has to be filled, not stroked. The 2 is the
        // number of entries in pattern.
        juce::PathStrokeType(1.5f).createDashedStroke(dashes, p, pattern, 2);
        g.fillPath(dashes);
    }
    else
    {
        g.strokePath(p, juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}
} // namespace

BlockBar::BlockBar(TonquaderProcessor& p) : processor(p)
{
    setName("Blockkette");
    services.blockPresetFolderFor = [&p](int slot) { return p.blockPresetFolderFor(slot); };
    services.saveBlockPreset = [&p](int slot, const juce::String& name, juce::String& error) {
        return p.saveBlockPreset(slot, name, error);
    };
    services.loadBlockPreset = [&p](int slot, const juce::File& file, juce::String& error) {
        return p.loadBlockPreset(slot, file, error);
    };
    services.redownload = [&p](int slot) { p.redownload(slot); };
    services.hasCatalogueOrigin = [](const juce::String& missingPath) {
        // The origin packs two numbers into one value and both must be there: the low 32 bits at
        // least 1, the part above them not 0. 0x500000007 passes; 0x500000000 and 0x7 do not.
        const auto origin = tq::rescue::originOfPath(missingPath);
        return (origin & 0xffffffff) >= 1 && (origin >> 32) != 0;
    };
    services.findMoved = [](const juce::String& missingPath, const juce::File& folder) {
        return tq::rescue::find(missingPath, 0, {}, { folder });
    };
}

BlockBar::~BlockBar()
{
    pluses.clear();
    tiles.clear();
    relinkChooser.reset();
    onPluginWindow = nullptr;
    onShowInBrowser = nullptr;
    onChooseFromCatalogue = nullptr;
}

juce::Rectangle<int> BlockBar::powerSquare(const juce::Rectangle<int>& b)
{
    // The click area spans x + 4 to x + 28, 3 px more on each side than the 18 px circle that
    // paint() draws at x + 7. Both find the centre with the same integer division, so change them
    // together.
    const int cy = b.getY() + b.getHeight() / 2;
    return { b.getX() + 4, cy - 12, 24, 24 };
}

// Gives nullptr for a slot that is not in the chain. The pointer leads into the chain itself, so
// fetch it anew instead of keeping it across a change.
const tq::BlockDesc* BlockBar::find(int slot) const
{
    for (const auto& b : processor.chainView.chain())
        if (b.slot == slot)
            return &b;
    return nullptr;
}

// The pointer leads into tiles and is dead after the next layout().
const BlockBar::Tile* BlockBar::tileOf(int slot) const
{
    for (const auto& t : tiles)
        if (t.blockId == slot)
            return &t;
    return nullptr;
}

bool BlockBar::isLoaded(int slot) const
{
    // Covers models and responses; whether a plugin block has its plugin is asked separately in
    // tileTitle().
    return processor.chainView.hasModel(slot) || processor.chainView.hasResponse(slot);
}

bool BlockBar::isLoading(int slot) const
{
    return processor.chainView.isLoading(slot);
}

bool BlockBar::isMissing(const tq::BlockDesc& block) const
{
    // A remembered missing file stops counting once a model or response sits in the slot.
    return block.missingFile.isNotEmpty() && !isLoaded(block.slot);
}

int BlockBar::powerController(int slot) const
{
    if (slot < 0 || slot >= tq::kMaxBlocks)
        return -1;
    // Parameters lie in runs of kControlsPerSlot, and the first of a run is the one looked up
    // here, so slot 2 starts at 2 * kControlsPerSlot. A null entry or an index past the end gives
    // -1.
    const int index = slot * TonquaderProcessor::kControlsPerSlot;
    if (index >= static_cast<int>(processor.blockParams.size())
        || processor.blockParams[static_cast<std::size_t>(index)] == nullptr)
        return -1;
    // If several controllers target the parameter, the lowest number wins. Relaxed loads are
    // enough because each entry is used on its own and vouches for no other data.
    for (int cc = 0; cc < 128; ++cc)
        if (processor.midiTarget[static_cast<std::size_t>(cc)].load(std::memory_order_relaxed) == index)
            return cc;
    return -1;
}

void BlockBar::resized()
{
    layout();
}

void BlockBar::layout()
{
    tiles.clear();
    pluses.clear();
    const int W = getWidth();
    const int H = std::max(getHeight(), 38);

    std::array<std::vector<const tq::BlockDesc*>, 4> lanes;
    // A lane value outside 0 to 3 is clamped so that it cannot index past the array. Within a lane
    // the chain's order is kept.
    for (const auto& b : processor.chainView.chain())
        lanes[static_cast<std::size_t>(juce::jlimit(0, 3, static_cast<int>(b.lane)))].push_back(&b);
    branchBUsed = !lanes[2].empty();

    // The branches lie one above the other, so just the longer one adds columns. The row ends at
    // 180 + n * (width + 8). With W 800 and 5 columns, u is (776 - 218) / 5 = 111, tiles are 103
    // wide and the row ends at 735. Widths stay within 84 to 168: 7 columns give u 79, so tiles
    // stay at 84 and the row reaches 824, past the right edge.
    const int n = static_cast<int>(lanes[0].size() + std::max(lanes[1].size(), lanes[2].size()) + lanes[3].size());
    int width = 140;
    if (n > 0)
    {
        const int u = (std::max(0, W - 24) - 218) / n;
        width = u < 92 ? 84 : std::min(u, 176) - 8;
    }
    // Puts the centre of the front and back tiles midway between the branches. For H 150 it lies
    // at 84, between branch A's 51 and branch B's 117.
    const int frontY = (H - 28) / 2;

    // Returns the x after the last tile and its 8 px gap, or x unchanged for an empty lane; the
    // lane's plus goes there.
    auto place = [&](std::size_t lane, int x, int y) {
        int index = 0;
        for (const auto* b : lanes[lane])
        {
            tiles.push_back({ b->slot, b->type, static_cast<tq::Lane>(lane), index++, { x, y, width, 46 } });
            x += width + 8;
        }
        return x;
    };

    // The order matters, since each lane starts where the one before ended, and the back lane
    // waits for the longer branch. Of the 56 px between lanes the plus takes 30, and the split or
    // join point sits in the middle of the other 26.
    const int xF = place(0, 38, frontY);
    const int xA = place(1, xF + 56, 28);
    const int xB = place(2, xF + 56, H - 56);
    const int xM = std::max(xA, xB);
    const int xK = place(3, xM + 56, frontY);
    pluses.push_back({ tq::Front, { xF, frontY + 8, 30, 30 } });
    pluses.push_back({ tq::BranchA, { xA, 36, 30, 30 } });
    pluses.push_back({ tq::BranchB, { xB, H - 48, 30, 30 } });
    pluses.push_back({ tq::Back, { xK, frontY + 8, 30, 30 } });
    // An area reaches from the lane's start to the right edge of its plus. Both branch areas end
    // at xM + 30, so paint() can lead them to the join point from the same x.
    laneArea[0] = { 38, frontY, xF + 30 - 38, 46 };
    laneArea[1] = { xF + 56, 28, xM - xF - 26, 46 };
    laneArea[2] = { xF + 56, H - 56, xM - xF - 26, 46 };
    laneArea[3] = { xM + 56, frontY, xK + 30 - (xM + 56), 46 };
    splitPoint = { xF + 43, frontY + 23 };
    joinPoint = { xM + 43, frontY + 23 };
}

juce::String BlockBar::tileTitle(const Tile& tile) const
{
    const auto* b = find(tile.blockId);
    if (b == nullptr)
        return {};
    const int slot = b->slot;
    // Loading is tested before missing, so a block whose file is just being loaded is not reported
    // as missing. paint() keeps the same precedence for the warning colour.
    if (isLoading(slot))
        return i18n::tr("lädt …");
    if (isMissing(*b))
        return i18n::tr("fehlt: {0}", { b->missingTitle.isNotEmpty() ? b->missingTitle : nameOfPath(b->missingFile) });
    if (tq::isFileType(b->type) && isLoaded(slot))
    {
        const auto info = captureOf(b->file);
        if (info.id > 0)
            return info.title;
    }
    const bool validSlot = slot >= 0 && slot < tq::kMaxBlocks;
    switch (b->type)
    {
        case tq::Amp: return isLoaded(slot) ? processor.chainView.modelInfo(slot).name : i18n::tr("leer");
        case tq::Cab:
        case tq::IrHall:
            if (validSlot)
                if (const auto* ir = processor.chainView.responseInfo(slot))
                    return ir->name;
            return i18n::tr("leer");
        case tq::Plugin:
            // A missing plugin is reported in this case and not by isMissing(): the block names a
            // plugin, but its slot holds no instance.
            if (validSlot)
                if (const auto instance = processor.chainView.plugin(slot))
                    return tq::host::shownName(*instance);
            if (b->plugin.isNotEmpty())
                return i18n::tr("fehlt: {0}", { tq::host::nameOf(b->plugin) });
            return i18n::tr("leer");
        case tq::Eq:
        {
            const auto on = std::count_if(b->bands.begin(), b->bands.end(), [](const auto& band) { return band.on; });
            if (on == 1)
                return i18n::tr("1 Band");
            if (on == 0)
                return i18n::tr("flach");
            return i18n::tr("{0} Bänder", { juce::String(static_cast<int>(on)) });
        }
        case tq::Looper:
            // What the looper does, in the words of its mode's choices; its mode parameter
            // keeps "Aufnahme" while a take that filled the buffers plays.
            if (const int state = processor.chainView.looperState(slot); state >= 0)
                return tq::fx::choiceText(tq::fx::params(tq::fx::Kind::Looper).front(),
                                          static_cast<std::size_t>(state));
            break;
        default: break;
    }
    return tq::fx::summary(b->type, b->params);
}

juce::String BlockBar::tooltipAt(juce::Point<int> p) const
{
    // The power squares lie inside the tiles, so they have to be tested first, or the tile's text
    // would win. Points outside the tiles, the plus buttons included, get no tooltip.
    for (const auto& t : tiles)
        if (powerSquare(t.bounds).contains(p))
        {
            auto text = i18n::tr("Block an/aus (auch Doppelklick auf den Block oder Leertaste). Rechtsklick: "
                                 "MIDI-Learn für einen Fußschalter");
            if (const int cc = powerController(t.blockId); cc >= 0)
                text << " (CC " << cc << ")";
            return text;
        }
    for (const auto& t : tiles)
        if (t.bounds.contains(p))
            return i18n::tr("Ziehen verschiebt den Block, mit {0} entsteht eine Kopie. Weit aus der Kette "
                            "herausziehen entfernt ihn.",
                            { juce::String::fromUTF8("Alt (⌥)") });
    return {};
}

juce::String BlockBar::getTooltip()
{
    // JUCE asks for a tooltip without giving a position, so the mouse is read from the desktop;
    // nullptr as the source means screen coordinates.
    const auto screen = juce::Desktop::getInstance().getMousePosition();
    return tooltipAt(getLocalPoint(nullptr, screen));
}

void BlockBar::mouseMove(const juce::MouseEvent& e)
{
    int hovered = -1;
    for (const auto& t : tiles)
        if (powerSquare(t.bounds).contains(e.getPosition()))
            hovered = t.blockId;
    // Mouse moves come in quick succession, so the bar is repainted just when the hovered circle
    // changes. hoverPower holds a slot, not a tile index, and so stays valid through a new layout.
    if (hovered != hoverPower)
    {
        hoverPower = hovered;
        setMouseCursor(hovered >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
        repaint();
    }
}

void BlockBar::mouseExit(const juce::MouseEvent&)
{
    if (hoverPower >= 0)
    {
        hoverPower = -1;
        setMouseCursor(juce::MouseCursor::NormalCursor);
        repaint();
    }
}

void BlockBar::paint(juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();
    const juce::Colour line2(morvel::cardLine2);
    const juce::Colour cardText(morvel::cardText);

    g.setFont(morvel::headingFont(11.5f, 0.3f));
    g.setColour(juce::Colour(panels::headingColour));
    g.drawText(i18n::tr("SIGNALKETTE – KLICKEN WÄHLT, ZIEHEN VERSCHIEBT, RECHTSKLICK FÜR MEHR"), 14, 6,
               std::max(0, W - 28), 16, juce::Justification::centredLeft, true);

    const auto& A = laneArea[1];
    const auto& B = laneArea[2];
    const auto split = splitPoint.toFloat();
    const auto join = joinPoint.toFloat();
    auto centreLeft = [](const juce::Rectangle<int>& r) {
        return juce::Point<float>(static_cast<float>(r.getX()), static_cast<float>(r.getY() + r.getHeight() / 2));
    };
    auto centreRight = [](const juce::Rectangle<int>& r) {
        return juce::Point<float>(static_cast<float>(r.getRight()), static_cast<float>(r.getY() + r.getHeight() / 2));
    };
    // The connectors come first so that tiles and pluses cover what runs beneath them: the first
    // line goes from x 4 to the split point, under the whole front lane. An empty branch B is
    // dashed.
    g.setColour(line2);
    connector(g, { 4.0f, split.y }, split, false);
    connector(g, split, centreLeft(A), false);
    connector(g, centreRight(A), join, false);
    g.setColour(branchBUsed ? line2 : juce::Colour(morvel::trackBlue));
    connector(g, split, centreLeft(B), !branchBUsed);
    connector(g, centreRight(B), join, !branchBUsed);
    g.setColour(line2);
    connector(g, join, { static_cast<float>(W - 4), split.y }, false);

    g.setFont(morvel::font(10.5f, 1));
    g.setColour(cardText);
    const int aCentre = A.getY() + A.getHeight() / 2;
    const int bCentre = B.getY() + B.getHeight() / 2;
    g.drawText("A", A.getX() - 18, aCentre - 20, 14, 12, juce::Justification::centred, false);
    g.drawText("B", B.getX() - 18, bCentre + 8, 14, 12, juce::Justification::centred, false);

    const int selected = find(processor.view.selected) != nullptr ? processor.view.selected : -1;
    for (const auto& t : tiles)
    {
        const auto* b = find(t.blockId);
        if (b == nullptr)
            continue;
        const auto r = t.bounds.toFloat();
        const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
        const float cy = static_cast<float>(t.bounds.getY() + t.bounds.getHeight() / 2);
        const bool on = b->on;
        const bool isSelected = b->slot == selected;
        const bool hovered = b->slot == hoverPower;
        const auto accent = panels::accentOf(b->type);

        g.setGradientFill(juce::ColourGradient(juce::Colour(morvel::buttonTop), x, y, juce::Colour(morvel::deepNavy), x,
                                               y + h, false));
        g.fillRoundedRectangle(r, 7.0f);
        // The cast selects withAlpha's 0 to 255 overload; the other takes 0.0 to 1.0. 0xe6 is
        // about 90 % and 0x59 about 35 %.
        g.setColour(accent.withAlpha(static_cast<juce::uint8>(on ? 0xe6 : 0x59)));
        g.fillRoundedRectangle(x, y, 4.0f, h, 2.0f);
        g.setColour(isSelected ? juce::Colours::white : line2);
        g.drawRoundedRectangle(x + 0.5f, y + 0.5f, std::max(0.0f, w - 1.0f), std::max(0.0f, h - 1.0f), 7.0f,
                               isSelected ? 2.0f : 1.0f);

        const juce::Rectangle<float> circle(x + 7.0f, cy - 9.0f, 18.0f, 18.0f);
        if (on)
            g.setColour(accent.withAlpha(static_cast<juce::uint8>(hovered ? 0xff : 0xd9)));
        else
            g.setColour(juce::Colour(hovered ? morvel::cardLine2 : morvel::deepNavy));
        g.fillEllipse(circle);
        if (on)
        {
            // Goes a third of the way to white: 90 becomes 255 - 165 * 2 / 3 = 145, and 255 stays
            // 255.
            auto brighten = [](juce::uint8 c) { return static_cast<juce::uint8>(255 - (255 - c) * 2 / 3); };
            g.setColour(
                juce::Colour(brighten(accent.getRed()), brighten(accent.getGreen()), brighten(accent.getBlue())));
        }
        else
            g.setColour(juce::Colour(hovered ? morvel::arrowBlue : morvel::cardLine2));
        g.drawEllipse(x + 7.6f, cy - 8.4f, 16.8f, 16.8f, 1.2f);
        juce::Path symbol;
        // The two angles add up to a full turn, which centres the gap on the top, about 40 degrees
        // to each side. The upright stroke needs its own sub-path, or a line would tie it to the
        // arc.
        symbol.addCentredArc(x + 16.0f, cy, 4.5f, 4.5f, 0.0f, 0.6911504f, 5.592035f, true);
        symbol.startNewSubPath(x + 16.0f, cy - 5.5f);
        symbol.lineTo(x + 16.0f, cy);
        g.setColour(on ? juce::Colour(morvel::deepNavy) : hovered ? juce::Colours::white : cardText);
        g.strokePath(symbol, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        if (powerController(b->slot) >= 0)
        {
            g.setColour(juce::Colour(morvel::sunYellow));
            g.fillEllipse(x + 21.0f, cy - 10.0f, 5.0f, 5.0f);
        }

        auto text = juce::Rectangle<int>(t.bounds.getX() + 30, t.bounds.getY() + 5,
                                         std::max(t.bounds.getWidth() - 36, 0), std::max(t.bounds.getHeight() - 10, 0));
        if ((b->type == tq::Amp || b->type == tq::Cab) && isLoaded(b->slot) && t.bounds.getWidth() >= 110)
        {
            const auto picture = captureOf(b->file).image();
            if (picture.isValid())
            {
                const int s = std::min(t.bounds.getWidth(), 46);
                const juce::Rectangle<float> area(x + w - static_cast<float>(s) + 5.0f, y + 5.0f,
                                                  static_cast<float>(std::max(s - 10, 0)), std::max(h - 10.0f, 0.0f));
                // Undoes the clip and the opacity at the end of this block, so the title drawn
                // later is not cut to the picture.
                juce::Graphics::ScopedSaveState save(g);
                juce::Path clip;
                clip.addRoundedRectangle(area, 4.0f);
                g.reduceClipRegion(clip);
                g.setOpacity(on ? 1.0f : 0.4f);
                // The larger ratio makes the picture cover the area, and the clip cuts off the
                // rest. For a 36 x 36 area a 400 x 200 picture has ratios 0.09 and 0.18, so it is
                // drawn 72 x 36 and loses 18 px at each side.
                const float scale = std::max(area.getWidth() / static_cast<float>(picture.getWidth()),
                                             area.getHeight() / static_cast<float>(picture.getHeight()));
                const float pw = static_cast<float>(picture.getWidth()) * scale;
                const float ph = static_cast<float>(picture.getHeight()) * scale;
                g.drawImage(picture, juce::Rectangle<float>(pw, ph).withCentre(area.getCentre()),
                            juce::RectanglePlacement::stretchToFit);
                // The text now ends 7 px before the picture.
                text.setWidth(std::max(0, text.getWidth() - 42));
            }
        }

        const bool missing = isMissing(*b) && !isLoading(b->slot);
        g.setColour(missing ? juce::Colour(morvel::warning) : on ? juce::Colours::white : cardText);
        g.setFont(morvel::font(13.0f, 1));
        const int titleH = std::min(text.getHeight(), 19);
        g.drawFittedText(tileTitle(t), text.getX(), text.getY(), text.getWidth(), titleH,
                         juce::Justification::centredLeft, 1, 0.75f);

        juce::String sub = tq::blockTypeName(b->type);
        if (b->type == tq::Amp && isLoaded(b->slot))
        {
            const auto info = processor.chainView.modelInfo(b->slot);
            sub << sep << (info.parametric ? i18n::tr("parametrisch") : juce::String(info.a2 ? "A2" : "A1"));
        }
        if (tq::hasSwitchableEq(b->type) && b->eqOn)
        {
            // eqOn alone does not earn the mark. The level, or the gain of a band that is on, must
            // exceed 0.05 in size; a band that is on with a type above 2 counts whatever its gain.
            bool active = std::abs(b->eqLevel) > 0.05f;
            for (const auto& band : b->bands)
                active = active || (band.on && (band.type > 2 || std::abs(band.gain) > 0.05f));
            if (active)
                sub << (b->eqPost ? sep + "EQ" : sep + "Pre-EQ");
        }
        g.setColour(on ? juce::Colour(morvel::arrowBlue) : juce::Colour(morvel::dimText));
        g.setFont(morvel::font(11.0f, 0));
        g.drawFittedText(sub, text.getX(), text.getY() + titleH, text.getWidth(), text.getHeight() - titleH,
                         juce::Justification::centredLeft, 1, 0.8f);
    }

    for (const auto& plus : pluses)
    {
        const auto r = plus.bounds.toFloat();
        g.setColour(juce::Colour(morvel::deepNavy));
        g.fillEllipse(r);
        g.setColour(line2);
        g.drawEllipse(r.getX() + 0.5f, r.getY() + 0.5f, r.getWidth() - 1.0f, r.getHeight() - 1.0f, 1.0f);
        g.setColour(juce::Colour(morvel::arrowBlue));
        g.fillRect(juce::Rectangle<float>(12.0f, 2.0f).withCentre(r.getCentre()));
        g.fillRect(juce::Rectangle<float>(2.0f, 12.0f).withCentre(r.getCentre()));
        if (plus.lane == tq::BranchB && !branchBUsed)
        {
            g.setFont(morvel::font(11.0f, 2));
            g.setColour(cardText);
            g.drawText(i18n::tr("Parallelzweig"), plus.bounds.getX() + 36, plus.bounds.getY(), 110,
                       plus.bounds.getHeight(), juce::Justification::centredLeft, true);
        }
    }

    // An empty marker draws nothing even while a drop is active. For a copy, the badge's centre
    // lies 9 px above the marker, which leaves 2 px between them.
    if (dropActive && dropMarker.getWidth() > 0 && dropMarker.getHeight() > 0)
    {
        const juce::Colour colour(dropCopy ? morvel::presetGreen : morvel::sunYellow);
        g.setColour(colour);
        g.fillRoundedRectangle(dropMarker.toFloat(), 2.0f);
        if (dropCopy)
        {
            const juce::Point<float> c(dropMarker.toFloat().getCentreX(), static_cast<float>(dropMarker.getY()) - 9.0f);
            g.fillEllipse(juce::Rectangle<float>(14.0f, 14.0f).withCentre(c));
            g.setColour(juce::Colour(morvel::deepNavy));
            g.fillRect(juce::Rectangle<float>(8.0f, 2.0f).withCentre(c));
            g.fillRect(juce::Rectangle<float>(2.0f, 8.0f).withCentre(c));
        }
    }

    if (removeOnRelease)
    {
        // Painted last so that the shade covers the finished tile. If the dragged slot has no
        // tile, the rectangle is empty and the message still appears.
        const auto* t = tileOf(dragSlot);
        const auto r = t != nullptr ? t->bounds.toFloat() : juce::Rectangle<float>();
        g.setColour(juce::Colour(morvel::removeShade));
        g.fillRoundedRectangle(r, 7.0f);
        g.setColour(juce::Colour(morvel::warning));
        g.drawRoundedRectangle(r, 7.0f, 2.0f);
        g.setFont(morvel::font(12.5f, 1));
        const int lineH = std::min(H, 22);
        g.drawText(i18n::tr("Loslassen entfernt den Block"), 14, H - lineH, std::max(W - 28, 0), lineH,
                   juce::Justification::centredRight, true);
    }
}
