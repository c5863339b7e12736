/*
 * Checks the card grid without a panel around it: card texts, column geometry, hit testing, hover
 * and painting. Tests put entries straight into the grid's list, call its mouse handlers and paint
 * it into an off-screen image whose pixels they count, so no window is needed. Covers take a
 * longer path: painting asks for the picture, the client fetches it from the fake server, and a
 * later paint shows it.
 */
#include "PanelRig.h"

using namespace tqtest;

namespace
{
t3k::Tone tone(int id, const juce::String& format = "nam", const juce::String& gear = "amp")
{
    t3k::Tone t;
    t.id = id;
    t.title = "Tone " + juce::String(id);
    t.format = format;
    t.gear = gear;
    t.creator = "Ann";
    return t;
}

// Calls only the component's own paint, so children are not drawn. The image starts fully
// transparent, which lets a pixel with alpha stand for something painted. An empty clip means no
// clipping.
juce::Image render(juce::Component& c, juce::Rectangle<int> clip = {})
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    if (!clip.isEmpty())
        g.reduceClipRegion(clip);
    c.paint(g);
    return image;
}

/** Pixels in an area whose colour is close to the given one. */
int pixelsNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 40)
{
    int n = 0;
    // Keeps the loops inside the image when the area reaches past its edge.
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt(x, y);
            // Transparent pixels are left out first, or untouched background would count as near
            // black. The limit is exclusive: with a tolerance of 40 a channel may differ by 39.
            if (p.getAlpha() > 200 && std::abs(p.getRed() - colour.getRed()) < tolerance
                && std::abs(p.getGreen() - colour.getGreen()) < tolerance
                && std::abs(p.getBlue() - colour.getBlue()) < tolerance)
                ++n;
        }
    return n;
}

// Counts faint, blended edge pixels too, so a result of 0 means that nothing at all was drawn.
int paintedPixels(const juce::Image& image)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    return n;
}
} // namespace

TEST(CardTexts, FormatLicenceAndCountTexts)
{
    // The expected texts are German, so the language is fixed first.
    i18n::setPreference("de");
    // Some formats have their own spelling, such as "Proteus" or "Snapshot"; an unknown one like
    // "kemper" is put in capitals and an empty one stays empty.
    const std::pair<const char*, const char*> formats[] = {
        { "nam", "NAM" },
        { "ir", "IR" },
        { "aida-x", "AIDA-X" },
        { "proteus", "Proteus" },
        { "aa-snapshot", "Snapshot" },
        { "kemper", "KEMPER" },
        { "NAM", "NAM" },
        { "", "" },
    };
    for (const auto& [id, text] : formats)
    {
        auto t = tone(1, id);
        EXPECT_EQ(t3k::formatText(t), text) << id;
    }

    // "T3K" stays as it is while "t3k" becomes "TONE3000", so the names are matched with regard to
    // case. Two spellings lead to "CC0".
    const std::pair<const char*, const char*> licences[] = { { "t3k", "TONE3000" }, { "cc0", "CC0" },
                                                             { "cco", "CC0" },      { "CC0", "CC0" },
                                                             { "cc-by", "CC-BY" },  { "T3K", "T3K" } };
    for (const auto& [id, text] : licences)
        EXPECT_EQ(t3k::licenceText(id), text) << id;

    struct Case
    {
        const char* format;
        int models;
        int irs;
        const char* text;
    };
    // An "ir" entry counts its IRs and ignores the models, so 5 and 0 give "0 IRs"; the other
    // formats do the reverse. Only exactly 1 takes the singular, and a negative count is shown as
    // it is.
    const Case counts[] = {
        { "ir", 5, 0, "0 IRs" },     { "ir", 0, 1, "1 IR" },         { "ir", 0, -2, "-2 IRs" },
        { "nam", 1, 9, "1 Modell" }, { "nam", 12, 1, "12 Modelle" }, { "aida-x", 0, 0, "0 Modelle" },
    };
    for (const auto& c : counts)
    {
        auto t = tone(1, c.format);
        t.modelsCount = c.models;
        t.irsCount = c.irs;
        EXPECT_EQ(t3k::countText(t), c.text) << c.format << " " << c.models << " " << c.irs;
    }
}

class GridTest : public PanelTest
{
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        grid = std::make_unique<Tone3000Panel::Grid>(theClient());
        // Two gaps of 10 leave 522 for three columns, which makes each card 174 wide. The pixel
        // positions in the tests below rest on this width.
        grid->setSize(542, 600);
    }
    void TearDown() override
    {
        // The grid was built on the client, so it goes before the base class tears down.
        grid.reset();
        PanelTest::TearDown();
    }
    std::unique_ptr<Tone3000Panel::Grid> grid;
};

TEST_F(GridTest, CardsLieInThreeColumnsAndClicksBetweenThemOpenNothing)
{
    for (int i = 0; i < 4; ++i)
        grid->tones.add(tone(i + 1));
    // Cards are 60 higher than wide, 174 by 234, and rows repeat every 174 + 70 = 244. The third
    // column starts at 2 * 184 = 368.
    const int t = grid->cardWidth();
    ASSERT_EQ(t, 174);
    EXPECT_EQ(grid->cardBounds(0), juce::Rectangle<int>(0, 0, 174, 234));
    EXPECT_EQ(grid->cardBounds(2), juce::Rectangle<int>(368, 0, 174, 234));
    EXPECT_EQ(grid->cardBounds(3), juce::Rectangle<int>(0, t + 70, 174, 234)) << "the fourth card opens the second row";

    std::vector<int> opened;
    grid->onOpen = [&](const t3k::Tone& entry) { opened.push_back(entry.id); };
    struct Case
    {
        const char* name;
        juce::Point<int> at;
        int card;
    };
    // Columns leave x 174 to 183 free and rows y 234 to 243. The point (200, 250) lies where a
    // fifth card would be, but there are only four entries.
    const Case cases[] = {
        { "first card's corner", { 0, 0 }, 0 },
        { "last pixel of the first card", { 173, 233 }, 0 },
        { "gap between columns", { 178, 50 }, -1 },
        { "gap between rows", { 50, 238 }, -1 },
        { "third card", { 400, 100 }, 2 },
        { "fourth card", { 10, 250 }, 3 },
        { "empty place in the second row", { 200, 250 }, -1 },
        { "below the last row", { 10, 490 }, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(grid->cardAt(c.at), c.card);
        opened.clear();
        grid->mouseUp(mouseAt(*grid, c.at));
        // Ids are the card index plus 1, so card 3 must open entry 4 and a miss must open none.
        EXPECT_EQ(opened, c.card < 0 ? std::vector<int>() : std::vector<int> { c.card + 1 });
    }

    grid->tones.clear();
    EXPECT_EQ(grid->cardAt({ 10, 10 }), -1) << "no entries, no card";
}

TEST_F(GridTest, HoverFollowsTheMouseAndLeavesWithIt)
{
    for (int i = 0; i < 3; ++i)
        grid->tones.add(tone(i + 1));
    grid->mouseMove(mouseAt(*grid, { 200, 20 }));
    EXPECT_EQ(grid->hover, 1);
    const auto hovered = render(*grid);
    // The second card starts at 184. The narrow tolerance of 10 keeps other blues out of the
    // count.
    EXPECT_GT(pixelsNear(hovered, { 184, 0, 174, 234 }, juce::Colour(morvel::softBlue), 10), 100) << "hovered outline";
    grid->mouseMove(mouseAt(*grid, { 178, 20 }));
    EXPECT_EQ(grid->hover, -1);
    grid->mouseMove(mouseAt(*grid, { 10, 20 }));
    EXPECT_EQ(grid->hover, 0);
    grid->mouseExit(mouseAt(*grid, { 10, 20 }));
    EXPECT_EQ(grid->hover, -1);
}

TEST_F(GridTest, BadgesAndPlaceholders)
{
    i18n::setPreference("de");
    grid->tones.add(tone(1, "aida-x", "pedal"));
    grid->tones.add(tone(2, "nam", "amp"));
    // The third card combines the extremes: no gear, a verified mark and a title far wider than
    // the card.
    auto verified = tone(3, "ir", "");
    verified.verified = true;
    verified.title = juce::String::repeatedString("Very long title ", 10);
    grid->tones.add(verified);

    const auto image = render(*grid);
    // The same badge area on two neighbouring cards, 184 apart.
    const juce::Rectangle<int> badge1(18, 11, 150, 18), badge2(202, 11, 150, 18);
    EXPECT_GT(pixelsNear(image, badge1, juce::Colour(morvel::sunOrange)), 10) << "unloadable format: orange";
    EXPECT_EQ(pixelsNear(image, badge1, juce::Colour(morvel::sunYellow)), 0);
    EXPECT_GT(pixelsNear(image, badge2, juce::Colour(morvel::sunYellow)), 10) << "a model: yellow gear name";
    EXPECT_EQ(pixelsNear(image, badge2, juce::Colour(morvel::sunOrange)), 0);
    // Placeholder: the gradient starts in the cover's top-left corner, and the gear's name
    // is written in the placeholder colour.
    EXPECT_EQ(image.getPixelAt(190, 120).getAlpha(), 255);
    // The cover is a square of 164, inset by 5 from the card's corner: 184 + 5 = 189, and 368 + 5
    // = 373 on the third card.
    EXPECT_GT(pixelsNear(image, { 189, 5, 164, 164 }, juce::Colour(morvel::cardLine2), 12), 20)
        << "gear text on the placeholder";
    EXPECT_EQ(pixelsNear(image, { 373, 5, 164, 164 }, juce::Colour(morvel::cardLine2), 12), 0)
        << "no gear, no placeholder text";
}

TEST_F(GridTest, PlaceholderTextIsTheGearNameInCapitals)
{
    i18n::setPreference("de");
    const juce::Rectangle<float> area(0, 0, 216, 176);
    juce::Image cover(juce::Image::ARGB, 216, 176, true);
    {
        juce::Graphics g(cover);
        // An empty image makes drawCover paint the placeholder.
        t3k::drawCover(g, {}, area, "amp", 6.0f);
    }
    // The same capitals written directly, with a capital umlaut whatever the platform's
    // upper case does with "ä".
    juce::Image expected(juce::Image::ARGB, 216, 176, true);
    {
        juce::Graphics g(expected);
        g.setColour(juce::Colours::white);
        g.setFont(morvel::font(26.0f, 1));
        g.drawText(juce::String::fromUTF8("VERSTÄRKER"), area.reduced(8.0f), juce::Justification::centred, true);
    }
    int differing = 0, lit = 0;
    for (int y = 0; y < 176; ++y)
        for (int x = 0; x < 216; ++x)
        {
            // The two pictures differ in colour, so each pixel is reduced to text or no text with
            // a threshold of its own.
            const bool a = expected.getPixelAt(x, y).getAlpha() > 128;
            const bool b = cover.getPixelAt(x, y).getGreen() > 80; // text 0x2f5f9e over the dark gradient
            lit += a ? 1 : 0;
            differing += a != b ? 1 : 0;
        }
    EXPECT_GT(lit, 100);
    // Blended edges may fall on different sides of the thresholds, so up to a fifth of the text's
    // pixels may disagree.
    EXPECT_LT(differing, lit / 5);
    EXPECT_EQ(cover.getPixelAt(0, 0).getAlpha(), 0) << "corners are cut round";
    EXPECT_EQ(cover.getPixelAt(108, 2).getAlpha(), 255);
}

TEST_F(GridTest, NarrowGridsPaintNoCardsAndEmptyGridsOnlyTheirMessage)
{
    grid->tones.add(tone(1));
    // The widest grid without cards: (22 - 20) / 3 is 0 in whole numbers, while 23 gives cards one
    // pixel wide.
    grid->setSize(22, 300);
    EXPECT_EQ(paintedPixels(render(*grid)), 0);
    grid->setSize(23, 300);
    EXPECT_GT(paintedPixels(render(*grid)), 0);

    grid->setSize(542, 300);
    grid->tones.clear();
    grid->message.clear();
    EXPECT_EQ(paintedPixels(render(*grid)), 0);
    grid->message = "Diese Liste ist leer.";
    const auto image = render(*grid);
    EXPECT_GT(pixelsNear(image, { 16, 20, 510, 80 }, juce::Colour(morvel::cardText), 30), 20);
    EXPECT_EQ(paintedPixels(image.getClippedImage({ 0, 110, 542, 190 })), 0) << "the message stays in its box";
}

TEST_F(GridTest, PaintingSkipsCardsOutsideTheClip)
{
    for (int i = 0; i < 9; ++i)
        grid->tones.add(tone(i + 1));
    grid->setSize(542, 3 * 244);
    // Only the second row, y 244 to 487, is to be painted. Its last 10 pixels are the gap, so the
    // count below covers 234.
    const auto image = render(*grid, { 0, 244, 542, 244 });
    EXPECT_EQ(paintedPixels(image.getClippedImage({ 0, 0, 542, 244 })), 0);
    EXPECT_GT(paintedPixels(image.getClippedImage({ 0, 244, 542, 234 })), 1000);
}

TEST_F(GridTest, ArrivingCoversRepaintAndADeletedGridIgnoresThem)
{
    juce::Image picture(juce::Image::RGB, 64, 64, true);
    picture.clear(picture.getBounds(), juce::Colours::red);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(picture, png);
    const auto bytes = png.getMemoryBlock();
    fake.on("GET", "/cover.png", [bytes](const Request&) {
        Reply r;
        r.body = bytes;
        r.contentType = "image/png";
        return r;
    });
    auto entry = tone(1);
    entry.images.add(fake.base() + "/cover.png");
    grid->tones.add(entry);

    // The first paint only starts the fetch; its picture is not looked at.
    render(*grid);
    ASSERT_TRUE(pumpUntil([&] { return theClient().images.get(entry.images[0], {}).isValid(); }));
    const auto image = render(*grid);
    // 150 of the 164 rows' worth of pixels is enough, which leaves room for rounded corners and
    // blended edges.
    EXPECT_GT(pixelsNear(image, { 5, 5, 164, 164 }, juce::Colours::red, 10), 164 * 150) << "the cover fills its square";

    // A picture that arrives after the grid is gone is dropped.
    auto second = tone(2);
    // The query makes this a different address, so the first cover already held by the client
    // cannot answer for it.
    second.images.add(fake.base() + "/cover.png?x=2");
    grid->tones.add(second);
    // The gate closes before painting starts the fetch, so the picture is still on its way when
    // the grid is deleted.
    fake.holdAt("/cover.png");
    render(*grid);
    grid.reset();
    pumpUntil([&] { return fake.waitingAtGate() > 0; });
    fake.openGate();
    EXPECT_TRUE(pumpUntil([&] { return theClient().images.get(second.images[0], {}).isValid(); }));
    // Runs what is still queued for the deleted grid while the test can still notice a crash.
    pumpFor(20);
}
