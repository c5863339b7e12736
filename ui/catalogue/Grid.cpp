// The catalogue's card grid and the drawing it shares with the detail view.
#include "ui/catalogue/Tone3000Panel.h"

#include "base/I18n.h"
#include "base/platform/Platform.h"
#include "ui/common/Morvel.h"

#include <cmath>

namespace t3k
{
// Draws the catalogue's cards three to a row and supplies the label texts, the cover drawing and
// the page opening that go with them. cardBounds is the one source of card geometry for painting,
// hovering and clicking, so the three agree on where a card lies. The panel fills `tones` and
// `message`; the grid paints the message when there are no tones and hands a clicked tone to
// `onOpen`. Covers are requested while painting, and a picture that arrives later causes another
// paint.
juce::String formatText(const Tone& tone)
{
    const auto& f = tone.format;
    if (f == "nam")
        return "NAM";
    if (f == "ir")
        return "IR";
    if (f == "aida-x")
        return "AIDA-X";
    if (f == "proteus")
        return "Proteus";
    if (f == "aa-snapshot")
        return "Snapshot";
    // A format without a label of its own shows its id in capitals, so "xyz" reads "XYZ" and an
    // empty format stays empty.
    return f.toUpperCase();
}

juce::String countText(const Tone& tone)
{
    // Only "ir" tones are counted by irsCount; the rest use modelsCount. Zero takes the plural
    // text, as in "0 IRs".
    if (tone.format == "ir")
        return tone.irsCount == 1 ? i18n::tr("1 IR") : i18n::tr("{0} IRs", { juce::String(tone.irsCount) });
    return tone.modelsCount == 1 ? i18n::tr("1 Modell") : i18n::tr("{0} Modelle", { juce::String(tone.modelsCount) });
}

juce::String licenceText(const juce::String& license)
{
    if (license == "t3k")
        return "TONE3000";
    // The id is accepted with the letter o as well as with the digit zero.
    if (license == "cco" || license == "cc0")
        return "CC0";
    return license.toUpperCase();
}

void drawCover(juce::Graphics& g, const juce::Image& picture, juce::Rectangle<float> area, const juce::String& gear,
               float corner)
{
    // Restores the clip on both ways out, so what the caller draws next is not cut to the cover's
    // rounded shape.
    const juce::Graphics::ScopedSaveState saved(g);
    juce::Path clip;
    clip.addRoundedRectangle(area, corner);
    g.reduceClipRegion(clip);

    if (picture.isValid())
    {
        // The larger ratio fills the area without gaps. A 400 x 200 picture in a 100 x 100 area
        // gets max(0.25, 0.5) = 0.5, is drawn 200 x 100, and the clip removes 50 on the left and
        // right. An invalid image has width 0, so the check above also guards the division.
        const float s =
            juce::jmax(area.getWidth() / (float) picture.getWidth(), area.getHeight() / (float) picture.getHeight());
        const auto centre = area.getCentre();
        g.drawImageTransformed(
            picture, juce::AffineTransform::scale(s).translated(centre.x - (float) picture.getWidth() * s * 0.5f,
                                                                centre.y - (float) picture.getHeight() * s * 0.5f));
        return;
    }

    g.setGradientFill(juce::ColourGradient(juce::Colour(morvel::buttonTop), area.getTopLeft(),
                                           juce::Colour(morvel::deepNavy), area.getBottomRight(), false));
    g.fillRect(area);
    // Capitals are set here for the letters whose upper case depends on the platform.
    auto text = gearName(gear).toUpperCase();
    for (const auto& [lower, upper] :
         { std::pair { "ä", "Ä" }, { "ö", "Ö" }, { "ü", "Ü" }, { "é", "É" }, { "è", "È" }, { "á", "Á" } })
        text = text.replace(utf8(lower), utf8(upper));
    g.setColour(juce::Colour(morvel::cardLine2));
    g.setFont(morvel::font(juce::jmin(0.16f * area.getHeight(), 26.0f), 1));
    g.drawText(text, area.reduced(8.0f), juce::Justification::centred, true);
}

// Returns a reference so that a caller can assign the hook. It is shared by the whole process and
// starts empty, which leaves openWebPage with the platform call.
std::function<bool(const juce::String&)>& webPageHook()
{
    static std::function<bool(const juce::String&)> hook;
    return hook;
}

bool openWebPage(const juce::String& address)
{
    if (const auto& hook = webPageHook())
        return hook(address);
    return tq::platform::open(address, tq::platform::OpenTarget::webPage);
}
} // namespace t3k

Tone3000Panel::Grid::Grid(t3k::Client& c) : client(c) {}

Tone3000Panel::Grid::~Grid() = default;

int Tone3000Panel::Grid::cardWidth() const
{
    // Three columns with two gaps of 10: a width of 320 gives cards of 100. layoutContent repeats
    // this formula for the grid's height, so change both together.
    return (getWidth() - 20) / 3;
}

juce::Rectangle<int> Tone3000Panel::Grid::cardBounds(int index) const
{
    const int t = cardWidth();
    // With t = 100, index 4 is column 1, row 1: x 110, y 170, 100 wide, 160 high. The 60 below the
    // cover square hold the texts, and the row step of t + 70 leaves a gap of 10.
    return { (t + 10) * (index % 3), (t + 70) * (index / 3), t, t + 60 };
}

int Tone3000Panel::Grid::cardAt(juce::Point<int> position) const
{
    for (int i = 0; i < tones.size(); ++i)
        if (cardBounds(i).contains(position))
            return i;
    // The gaps between cards belong to no card.
    return -1;
}

void Tone3000Panel::Grid::mouseMove(const juce::MouseEvent& e)
{
    const int i = cardAt(e.getPosition());
    setMouseCursor(i >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    // Moves within one card cause no repaint.
    if (i != hover)
    {
        hover = i;
        repaint();
    }
}

void Tone3000Panel::Grid::mouseExit(const juce::MouseEvent&)
{
    hover = -1;
    repaint();
}

void Tone3000Panel::Grid::mouseUp(const juce::MouseEvent& e)
{
    const int i = cardAt(e.getPosition());
    if (i >= 0 && onOpen)
    {
        const auto entry = tones[i]; // the callback may replace `tones`
        onOpen(entry);
    }
}

void Tone3000Panel::Grid::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    if (tones.isEmpty())
    {
        g.setColour(juce::Colour(morvel::cardText));
        g.setFont(morvel::font(13.5f, 2));
        g.drawFittedText(message, { 16, 20, juce::jmax(w - 32, 0), juce::jmin(juce::jmax(h - 40, 0), 80) },
                         juce::Justification::centredTop, 4);
        return;
    }
    // 23 is the smallest width that gives a card at least one pixel: (23 - 20) / 3 = 1.
    if (w < 23)
        return;

    const auto clip = g.getClipBounds();
    const int t = cardWidth();
    const int tw = juce::jmax(t - 16, 0);
    for (int i = 0; i < tones.size(); ++i)
    {
        const auto card = cardBounds(i);
        // Cards scrolled out of view are skipped before their picture is requested.
        if (!card.intersects(clip))
            continue;
        const auto& tone = tones.getReference(i);
        const auto x = (float) card.getX();
        const auto y = (float) card.getY();
        const bool hovered = i == hover;

        g.setColour(juce::Colour(hovered ? morvel::buttonTop : morvel::buttonBottom));
        g.fillRoundedRectangle(card.toFloat(), 8.0f);
        g.setColour(juce::Colour(hovered ? morvel::softBlue : morvel::trackBlue));
        g.drawRoundedRectangle(x + 0.5f, y + 0.5f, juce::jmax((float) t - 1.0f, 0.0f),
                               juce::jmax((float) t + 59.0f, 0.0f), 8.0f, 1.0f);

        // The callback ignores the image it receives and only repaints; the next paint asks for it
        // again. The SafePointer covers a grid deleted in the meantime.
        const auto picture = client.images.get(tone.images.isEmpty() ? juce::String() : tone.images[0],
                                               [safe = juce::Component::SafePointer<Grid>(this)](juce::Image) {
                                                   if (auto* grid = safe.getComponent())
                                                       grid->repaint();
                                               });
        t3k::drawCover(g, picture, { x + 5.0f, y + 5.0f, (float) (t - 10), (float) (t - 10) }, tone.gear, 6.0f);

        const bool loadable = tone.format == "nam" || tone.format == "ir";
        const auto badge = loadable ? t3k::gearName(tone.gear)
                                    : t3k::formatText(tone) + juce::String::fromUTF8(" – ") + i18n::tr("nicht ladbar");
        const auto badgeFont = morvel::font(10.5f, 1);
        // Text width plus 7 on each side, capped so that the badge keeps 11 from both card edges:
        // at most 78 on a card of 100.
        const int b = juce::jmin((int) std::ceil(badgeFont.getStringWidthFloat(badge)) + 14, t - 22);
        g.setColour(juce::Colour(morvel::badgeShade));
        g.fillRoundedRectangle(x + 11.0f, y + 11.0f, (float) b, 18.0f, 9.0f);
        g.setColour(juce::Colour(loadable ? morvel::sunYellow : morvel::sunOrange));
        g.setFont(badgeFont);
        g.drawText(badge, card.getX() + 18, card.getY() + 11, juce::jmax(b - 14, 0), 18,
                   juce::Justification::centredLeft, true);

        g.setColour(juce::Colours::white);
        g.setFont(morvel::font(12.5f, 1));
        g.drawFittedText(tone.title, card.getX() + 8, card.getY() + t + 2, tw, 32, juce::Justification::topLeft, 2,
                         0.85f);

        const auto small = morvel::font(11.0f, 0);
        g.setFont(small);
        const auto count = t3k::countText(tone);
        // The count is measured first and the creator gets the rest, so a long name is shortened
        // before it can run into the count. With tw = 84 and c = 40, the name has 44.
        const int c = juce::jmin((int) std::ceil(small.getStringWidthFloat(count)) + 2, tw);
        g.setColour(juce::Colour(morvel::cardText));
        g.drawText(count, card.getX() + 8 + tw - c, card.getY() + t + 34, c, 16, juce::Justification::centredRight,
                   true);

        g.setColour(juce::Colour(morvel::arrowBlue));
        g.drawText(tone.creator + (tone.verified ? juce::String::fromUTF8(" ✓") : juce::String()), card.getX() + 8,
                   card.getY() + t + 34, tw - c, 16, juce::Justification::centredLeft, true);
    }
}
