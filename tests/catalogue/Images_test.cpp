#include "support/CatalogueRig.h"

#include "catalogue/Pictures.h"

#include <webp/encode.h>

using namespace tqtest;
using Reply = FakeTone3000::Reply;
using Request = FakeTone3000::Request;

namespace
{
juce::Image solid(juce::Image::PixelFormat format, int w, int h)
{
    juce::Image image(format, w, h, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    g.setColour(juce::Colours::red);
    g.fillRect(0, 0, w / 2, h / 2);
    return image;
}

juce::MemoryBlock encode(juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    format.writeImageToStream(image, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock pngOf(int w, int h)
{
    juce::PNGImageFormat png;
    return encode(png, solid(juce::Image::RGB, w, h));
}

juce::MemoryBlock webpOf(int w, int h)
{
    std::vector<uint8_t> rgba((size_t) w * (size_t) h * 4, 200);
    uint8_t* out = nullptr;
    const auto size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    juce::MemoryBlock block(out, size);
    WebPFree(out);
    return block;
}

// A one-frame GIF with a 2-colour table; screen and frame sizes as given, pixel data minimal.
juce::MemoryBlock gifOf(int screenW, int screenH, int frameW, int frameH)
{
    juce::MemoryOutputStream out;
    out.write("GIF89a", 6);
    out.writeShort((short) screenW);
    out.writeShort((short) screenH);
    out.writeByte((char) 0x80);
    out.writeByte(0);
    out.writeByte(0);
    const unsigned char colours[] = { 0, 0, 0, 255, 255, 255 };
    out.write(colours, 6);
    out.writeByte(0x2c);
    out.writeShort(0);
    out.writeShort(0);
    out.writeShort((short) frameW);
    out.writeShort((short) frameH);
    out.writeByte(0);
    const unsigned char data[] = { 2, 2, 0x4c, 0x01, 0, 0x3b };
    out.write(data, sizeof(data));
    return out.getMemoryBlock();
}

juce::MemoryBlock withPngSize(juce::MemoryBlock block, juce::uint32 w, juce::uint32 h)
{
    auto* d = static_cast<unsigned char*>(block.getData());
    for (int i = 0; i < 4; ++i)
    {
        d[16 + i] = (unsigned char) (w >> (24 - 8 * i));
        d[20 + i] = (unsigned char) (h >> (24 - 8 * i));
    }
    return block;
}
} // namespace

TEST(Pictures, EveryFormatIsSizedFromItsHeaderAndBombsAreRefused)
{
    juce::JPEGImageFormat jpeg;
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        int w, h;
        bool decodes;
    };
    const Case cases[] = {
        { "png", pngOf(33, 17), 33, 17, true },
        { "jpeg", encode(jpeg, solid(juce::Image::RGB, 40, 30)), 40, 30, true },
        { "webp", webpOf(21, 12), 21, 12, true },
        { "gif", gifOf(2, 2, 2, 2), 2, 2, true },
        { "png declaring 30000 squared", withPngSize(pngOf(4, 4), 30000, 30000), 30000, 30000, false },
        { "png declaring 100000 squared", withPngSize(pngOf(4, 4), 100000, 100000), 100000, 100000, false },
        { "gif frame larger than its screen", gifOf(2, 2, 65535, 65535), 65535, 65535, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int w = 0, h = 0;
        ASSERT_TRUE(t3k::pictures::declaredSize(c.data.getData(), c.data.getSize(), w, h));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // The hand-made GIF's picture data is not a valid LZW stream, and JUCE 7's GIF decoder
        // reads out of bounds on it (seen under UBSan); only its header is checked here.
        if (juce::String(c.name) == "gif")
            continue;
        const auto image = t3k::pictures::decode(c.data.getData(), c.data.getSize());
        EXPECT_EQ(image.isValid(), c.decodes);
        if (c.decodes)
        {
            EXPECT_EQ(image.getWidth(), c.w);
        }
    }
    const char text[] = "<html>not a picture</html>";
    EXPECT_TRUE(t3k::pictures::decode(text, sizeof(text)).isNull());
    EXPECT_TRUE(t3k::pictures::decode(nullptr, 0).isNull());
}

TEST(Pictures, CoverSquareCropsTheCentreAndNeverEnlarges)
{
    auto wide = juce::Image(juce::Image::RGB, 1000, 500, true);
    wide.clear({ 250, 0, 500, 500 }, juce::Colours::blue); // the centre square only
    const auto a = t3k::Images::coverSquare(wide, 320);
    EXPECT_EQ(a.getWidth(), 320);
    EXPECT_EQ(a.getHeight(), 320);
    EXPECT_EQ(a.getPixelAt(2, 2).getBlue(), 255);
    EXPECT_EQ(a.getPixelAt(317, 317).getBlue(), 255);
    EXPECT_EQ(a.getFormat(), juce::Image::RGB);

    auto tall = juce::Image(juce::Image::ARGB, 200, 300, true);
    tall.clear({ 0, 50, 200, 200 }, juce::Colours::green);
    const auto b = t3k::Images::coverSquare(tall, 320);
    EXPECT_EQ(b.getWidth(), 200);
    EXPECT_EQ(b.getHeight(), 200);
    EXPECT_EQ(b.getPixelAt(0, 0).getGreen(), juce::Colours::green.getGreen());
    EXPECT_TRUE(t3k::Images::coverSquare({}, 320).isNull());
}

class CoverCache : public CatalogueTest
{
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        fake.on("GET", "/c.png", [this](const Request&) {
            Reply r;
            r.body = pngOf(400, 300);
            r.contentType = "image/png";
            r.delayMs = delay.load();
            return r;
        });
    }
    std::atomic<int> delay { 0 };
};

TEST_F(CoverCache, WaitsForOneFetchWithAtMostFourCallers)
{
    delay = 300;
    makeClient();
    const auto address = fake.base() + "/c.png";
    int called[5] = {};
    juce::Image got[5];
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(client->images
                        .get(address,
                             [&, i](juce::Image image) {
                                 ++called[i];
                                 got[i] = image;
                             })
                        .isNull());
    ASSERT_TRUE(pumpUntil([&] { return called[3] == 1; }));
    pumpFor(100);
    EXPECT_EQ(fake.count("GET", "/c.png"), 1);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(called[i], 1);
        EXPECT_EQ(got[i].getWidth(), 300);
        EXPECT_EQ(got[i], got[0]);
    }
    EXPECT_EQ(called[4], 0) << "the fifth caller is dropped";
    EXPECT_EQ(client->images.get(address, {}).getWidth(), 300) << "now cached";
}

TEST_F(CoverCache, KeepsTheNewest160Pictures)
{
    makeClient();
    std::vector<int> arrival; // fetches finish in any order; the first stored goes first
    for (int i = 0; i <= 160; ++i)
        client->images.get(fake.base() + "/c.png?n=" + juce::String(i),
                           [&arrival, i](juce::Image) { arrival.push_back(i); });
    ASSERT_TRUE(pumpUntil([&] { return arrival.size() == 161; }, 60000));
    auto cached = [this](int i) {
        return client->images.get(fake.base() + "/c.png?n=" + juce::String(i), {}).isValid();
    };
    EXPECT_FALSE(cached(arrival.front())) << "the oldest went";
    EXPECT_TRUE(cached(arrival[1]));
    EXPECT_TRUE(cached(arrival.back()));
}

TEST_F(CoverCache, RefusesBombsAndPlainAddresses)
{
    fake.on("GET", "/bomb.png", [](const Request&) {
        Reply r;
        r.body = withPngSize(pngOf(4, 4), 30000, 30000);
        return r;
    });
    makeClient();
    bool called = false;
    client->images.get(fake.base() + "/bomb.png", [&](juce::Image) { called = true; });
    ASSERT_TRUE(pumpUntil([&] { return fake.count("GET", "/bomb.png") == 1; }));
    pumpFor(200);
    EXPECT_FALSE(called);
    // A failed fetch is not cached: the next call asks again.
    client->images.get(fake.base() + "/bomb.png", [&](juce::Image) { called = true; });
    ASSERT_TRUE(pumpUntil([&] { return fake.count("GET", "/bomb.png") == 2; }));

    // The cover file of a download refuses a bomb too: no "bild.png" appears.
    const auto folder = t3k::Client::cacheFolder().getChildFile("9 Bomb");
    folder.createDirectory();
    client->fetchImage(fake.base() + "/bomb.png", folder);
    ASSERT_TRUE(pumpUntil([&] { return fake.count("GET", "/bomb.png") == 3; }));
    pumpFor(200);
    EXPECT_FALSE(folder.getChildFile("bild.png").exists());
    EXPECT_FALSE(folder.getChildFile("bild.png.part").exists());

    // Only https leaves the program; a file: address is never read.
    client->images.get("file:///etc/hostname", [&](juce::Image) { called = true; });
    pumpFor(200);
    EXPECT_FALSE(called);
}

TEST_F(CoverCache, DestroyingTheClientEndsSlowFetchesAtOnce)
{
    fake.holdAt("/c.png");
    makeClient();
    client->images.get(fake.base() + "/c.png", [](juce::Image) {});
    ASSERT_TRUE(pumpUntil([&] { return fake.waitingAtGate() == 1; }));
    // A fetch still waiting would make the pool kill its thread, with an assertion.
    client.reset();
    fake.openGate();
}

TEST_F(CoverCache, AFetchEndsAtItsDeadline)
{
    // Over 100 bytes a second, so curl's low-speed limit never ends it.
    fake.on("GET", "/slow.png", [](const Request&) {
        Reply r;
        r.body.setSize(20000, true);
        r.contentType = "image/png";
        r.dripDelayMs = 5;
        return r;
    });
    t3k::Client::testSwitches().replyDeadlineMs = 1000;
    makeClient();
    const auto address = fake.base() + "/slow.png";
    bool called = false;
    client->images.get(address, [&](juce::Image) { called = true; });
    ASSERT_TRUE(pumpUntil([&] { return fake.count("GET", "/slow.png") == 1; }));
    // Once the first fetch has ended, the same address is fetched anew rather than waited for.
    ASSERT_TRUE(pumpUntil([&] {
        client->images.get(address, [&](juce::Image) { called = true; });
        return fake.count("GET", "/slow.png") == 2;
    }));
    EXPECT_FALSE(called);
}
