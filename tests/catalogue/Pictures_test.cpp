// The cover decoder against files that encoders do not write: transparency chunks libpng drops,
// picture data that goes on past the last row, chunks that declare more than a cover needs,
// and progressive JPEGs of many passes.
#include "catalogue/Pictures.h"

#include "support/AllocationCounter.h"
#include "support/PictureFiles.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

using namespace tqtest::pictures;

namespace
{
constexpr int w = 13, h = 9;

juce::Image decoded(const std::string& file)
{
    return t3k::pictures::decode(file.data(), file.size());
}

// Every pixel of an RGB picture made from rgbRows.
void expectRgbPixels(const juce::Image& image)
{
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getFormat(), juce::Image::RGB);
    ASSERT_EQ(image.getWidth(), w);
    ASSERT_EQ(image.getHeight(), h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            unsigned char px[3];
            rgbAt(x, y, px);
            ASSERT_EQ(image.getPixelAt(x, y), juce::Colour(px[0], px[1], px[2])) << "at " << x << ", " << y;
        }
}

std::string withBadChecksum(std::string chunk)
{
    chunk.back() = (char) (chunk.back() ^ 0x55);
    return chunk;
}
} // namespace

// A tRNS chunk of the wrong size for its picture is dropped by libpng, which then puts out
// three bytes a pixel: the picture shows, opaque.
TEST(Pictures, PngWithATransparencyChunkLibpngDropsDecodesOpaque)
{
    // Palette entries are the picture's colours, one per pixel, so the palette file shows
    // the same pixels as the RGB ones.
    std::string palette, indices;
    for (int y = 0; y < h; ++y)
    {
        indices.push_back(0);
        for (int x = 0; x < w; ++x)
        {
            unsigned char px[3];
            rgbAt(x, y, px);
            palette.append(reinterpret_cast<const char*>(px), 3);
            indices.push_back((char) (y * w + x));
        }
    }
    const auto rgbData = pngChunk("IDAT", deflated(rgbRows(w, h, false)));
    const auto end = pngChunk("IEND", "");
    struct Case
    {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        { "rgb with a tRNS of 4 bytes, not 6",
          pngFile({ pngHeader(w, h, 8, 2), pngChunk("tRNS", std::string(4, '\0')), rgbData, end }) },
        { "rgb with a tRNS of 8 bytes, not 6",
          pngFile({ pngHeader(w, h, 8, 2), pngChunk("tRNS", std::string(8, '\x10')), rgbData, end }) },
        { "palette with a tRNS longer than its palette",
          pngFile({ pngHeader(w, h, 8, 3), pngChunk("PLTE", palette), pngChunk("tRNS", std::string(w * h + 1, '\0')),
                    pngChunk("IDAT", deflated(indices)), end }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        expectRgbPixels(decoded(c.file));
    }
}

// All rows are read from picture data whose stream goes on: what follows the last row is
// never read, however damaged, but the checksum of the chunk holding the last row is.
TEST(Pictures, PngDecodingEndsAtTheLastRow)
{
    struct Case
    {
        const char* name;
        bool interlaced;
        int damage; // 0: the rest in a chunk with a wrong checksum, 1: the file cut in the rest,
                    // 2: the chunk of the last rows with a wrong checksum
        bool decodes;
    };
    const Case cases[] = {
        { "rest of the stream in a damaged chunk", false, 0, true },
        { "interlaced, rest of the stream in a damaged chunk", true, 0, true },
        { "file cut inside the rest of the stream", false, 1, true },
        { "interlaced, file cut inside the rest of the stream", true, 1, true },
        { "the chunk of the last rows with a wrong checksum", false, 2, false },
        { "interlaced, the chunk of the last rows with a wrong checksum", true, 2, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Deflater stream;
        auto rows = pngChunk("IDAT", stream.add(rgbRows(w, h, c.interlaced), false));
        auto rest = pngChunk("IDAT", stream.add(std::string(100000, '\x5a'), true));
        if (c.damage == 0)
            rest = withBadChecksum(rest);
        if (c.damage == 2)
            rows = withBadChecksum(rows);
        auto file = pngFile({ pngHeader(w, h, 8, 2, c.interlaced), rows, rest, pngChunk("IEND", "") });
        if (c.damage == 1)
            file.resize(file.size() - 12 - rest.size() / 2);
        const auto image = decoded(file);
        if (c.decodes)
            expectRgbPixels(image);
        else
            EXPECT_TRUE(image.isNull());
    }
}

// The chunks skipped for covers change no pixel: gamma, profiles, significant bits and
// background are not applied, animation chunks leave the first picture, and the transparency
// of a palette still comes through after all of them.
TEST(Pictures, PngSkippedChunksLeaveThePixels)
{
    std::string palette, alpha, indices;
    for (int y = 0; y < h; ++y)
    {
        indices.push_back(0);
        for (int x = 0; x < w; ++x)
        {
            unsigned char px[3];
            rgbAt(x, y, px);
            palette.append(reinterpret_cast<const char*>(px), 3);
            alpha.push_back((char) ((y * w + x) * 2));
            indices.push_back((char) (y * w + x));
        }
    }
    std::string frame; // an animation frame as large as the picture, at 0, 0
    putBe32(frame, 0);
    putBe32(frame, w);
    putBe32(frame, h);
    frame += std::string(8, '\0') + std::string("\0\1\0\1\0\0", 6);
    const auto file = pngFile({
        pngHeader(w, h, 8, 3),
        pngChunk("gAMA", std::string("\0\0\x27\x10", 4)), // 0.1
        pngChunk("cHRM", std::string(32, '\1')),
        pngChunk("sRGB", std::string(1, '\0')),
        pngChunk("iCCP", std::string("p\0\0", 3) + deflated("not a profile")),
        pngChunk("sBIT", "\1\1\1"),
        pngChunk("acTL", std::string("\0\0\0\2\0\0\0\0", 8)),
        pngChunk("fcTL", frame),
        pngChunk("prVt", "private"),
        pngChunk("PLTE", palette),
        pngChunk("bKGD", std::string(1, '\5')),
        pngChunk("tRNS", alpha),
        pngChunk("tEXt", std::string("Title\0x", 7)),
        pngChunk("IDAT", deflated(indices)),
        pngChunk("fdAT", std::string(4, '\0') + deflated(std::string(indices.size(), '\0'))),
        pngChunk("IEND", ""),
    });
    const auto image = decoded(file);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getFormat(), juce::Image::ARGB);
    const juce::Image::BitmapData bits(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            unsigned char px[3];
            rgbAt(x, y, px);
            juce::PixelARGB expected;
            expected.setARGB((juce::uint8)((y * w + x) * 2), px[0], px[1], px[2]);
            expected.premultiply();
            ASSERT_EQ(reinterpret_cast<const juce::PixelARGB*>(bits.getPixelPointer(x, y))->getNativeARGB(),
                      expected.getNativeARGB())
                << "at " << x << ", " << y;
        }
}

// Chunks a cover does not need are skipped without being kept, inflated or sized by what they
// declare, and libpng's rows are bounded: a file gets no more memory than its picture takes.
TEST(Pictures, PngMemoryIsBoundedByThePictureNotByWhatChunksDeclare)
{
    const auto rows = pngChunk("IDAT", deflated(rgbRows(w, h, false)));
    const auto end = pngChunk("IEND", "");
    // Text of 7 MB, compressed to a few kilobytes.
    const auto text = std::string("Comment") + '\0' + '\0' + deflated(std::string(7000000, 'a'));
    std::string declared;
    putBe32(declared, 0x7fffffff);
    declared += "tEXtComment";
    // A 16-bit RGBA picture of the pixel cap in one row: 128 MiB of rows before any
    // transform, complete and valid.
    constexpr std::uint32_t wide = 16777216;
    Deflater stream;
    std::string wideData;
    const std::string zeros(1 << 20, '\0');
    wideData += stream.add("\0", 1, false);
    for (int i = 0; i < 128; ++i)
        wideData += stream.add(zeros, i == 127);

    struct Case
    {
        const char* name;
        std::string file;
        bool decodes;
    };
    const Case cases[] = {
        { "7 MB of compressed text", pngFile({ pngHeader(w, h, 8, 2), pngChunk("zTXt", text), rows, end }), true },
        { "7 MB of compressed international text",
          pngFile({ pngHeader(w, h, 8, 2), pngChunk("iTXt", std::string("Comment\0\1\0\0\0", 12) + text.substr(9)),
                    rows, end }),
          true },
        { "a text chunk declaring 2 GiB", pngFile({ pngHeader(1, 1, 8, 2) }) + declared, false },
        { "16-bit RGBA, 16777216 x 1", pngFile({ pngHeader(wide, 1, 16, 6), pngChunk("IDAT", wideData), end }), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::Image image;
        std::size_t largest = 0;
        {
            tq::test::ScopedAllocationCounter counter;
            image = decoded(c.file);
            largest = counter.largestAllocation();
        }
        if (c.decodes)
            expectRgbPixels(image);
        else
            EXPECT_TRUE(image.isNull());
        if (tq::test::ScopedAllocationCounter::isActive())
        {
            EXPECT_LT(largest, 1u << 20);
        }
    }
}

// The scans of a progressive JPEG are bounded by how much of the picture they walk in all, so
// a large picture of many cheap scans is refused while usual progressive files and small
// pictures of many scans still decode.
TEST(Pictures, JpegScansAreBoundedByTheWorkTheyTakeTogether)
{
    struct Case
    {
        const char* name;
        int side, repeats;
        bool decodes;
    };
    const Case cases[] = {
        { "2048 squared, its 10 scans", 2048, 0, true }, // 14 walks over one component, 3.5 at 4096 squared
        { "2048 squared, 30 scans", 2048, 20, true },    // 74 walks, 18.5 at 4096 squared
        { "2048 squared, 50 scans", 2048, 40, false },   // 134 walks, 33.5 at 4096 squared
        { "256 squared, 100 scans", 256, 90, true },     // the scan cap
        { "256 squared, 101 scans", 256, 91, false },    // past it
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto image = decoded(progressiveJpeg(c.side, c.side, false, 0, c.repeats));
        EXPECT_EQ(image.isValid(), c.decodes);
    }
}

// A decode given a stop that holds true ends with no picture in every format; one that holds
// false changes nothing.
TEST(Pictures, AStopEndsADecodeOfEveryFormatWithNoPicture)
{
    std::vector<std::uint8_t> rgba(16 * 12 * 4, 200);
    std::uint8_t* encoded = nullptr;
    const auto webpSize = WebPEncodeLosslessRGBA(rgba.data(), 16, 12, 16 * 4, &encoded);
    const std::string webp(reinterpret_cast<const char*>(encoded), webpSize);
    WebPFree(encoded);
    // 2 x 2 pixels of a two-colour table.
    const std::string gif("GIF89a\2\0\2\0\x80\0\0\0\0\0\xff\xff\xff\x2c\0\0\0\0\2\0\2\0\0\2\2\x4c\x01\0\x3b", 35);
    struct Case
    {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        { "png",
          pngFile({ pngHeader(w, h, 8, 2), pngChunk("IDAT", deflated(rgbRows(w, h, false))), pngChunk("IEND", "") }) },
        { "interlaced png", pngFile({ pngHeader(w, h, 8, 2, true), pngChunk("IDAT", deflated(rgbRows(w, h, true))),
                                      pngChunk("IEND", "") }) },
        { "progressive jpeg", progressiveJpeg(40, 24, true, 0, 0) },
        { "gif", gif },
        { "webp", webp },
    };
    const std::atomic<bool> go { false }, stop { true };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(t3k::pictures::decode(c.file.data(), c.file.size(), &go).isValid());
        EXPECT_TRUE(t3k::pictures::decode(c.file.data(), c.file.size(), &stop).isNull());
    }
}
