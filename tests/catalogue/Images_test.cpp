/*
 * Checks how pictures are sized, decoded, cropped, fetched and cached, and that damaged or
 * oversized ones are refused. Helpers build small PNG, JPEG, WebP and GIF files in memory. The
 * Pictures tests hand these straight to t3k::pictures and coverSquare, while the CoverCache tests
 * serve them from the fake server and ask for them through the client. There, replies and test
 * switches are set first, makeClient comes next, and pumpUntil then lets requests and callbacks
 * arrive. To show that something did not happen, the tests count requests at the server or pump
 * for a fixed time before they look.
 */
#include "support/CatalogueRig.h"

#include "catalogue/Pictures.h"

#include <png.h>
#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

using namespace tqtest;
using Reply = FakeTone3000::Reply;
using Request = FakeTone3000::Request;

namespace
{
// White with a red top left quarter, so a decoded copy has two areas of known colour. The halves
// round down: 33 by 17 gives a red area of 16 by 8.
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
    // Each byte is 200, alpha too, so all pixels are alike. The tests use this picture for its
    // size and for being cut, not for its colours.
    std::vector<uint8_t> rgba((size_t) w * (size_t) h * 4, 200);
    uint8_t* out = nullptr;
    // The encoder allocates the buffer itself and reports its size. The MemoryBlock takes a copy,
    // so the buffer must be freed after the block is made and not before.
    const auto size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    juce::MemoryBlock block(out, size);
    WebPFree(out);
    return block;
}

// A one-frame GIF with a 2-colour table; screen and frame sizes as given, pixel data minimal.
juce::MemoryBlock gifOf(int screenW, int screenH, int frameW, int frameH)
{
    // The sizes of the screen and of the frame are written independently, so a test can declare a
    // frame far larger than its screen. Each size has 16 bits in the file, stored low byte first
    // as writeShort does; 65535 passes through the cast to short as the bytes ff ff.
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

// Overwrites the size a PNG declares and leaves its pixel data alone, so a tiny file can claim a
// huge picture. The block is passed by value, so the caller's own stays as it was, and it must
// hold at least 24 bytes.
juce::MemoryBlock withPngSize(juce::MemoryBlock block, juce::uint32 w, juce::uint32 h)
{
    auto* d = static_cast<unsigned char*>(block.getData());
    for (int i = 0; i < 4; ++i)
    {
        // The width starts at byte 16, after the 8-byte signature and the length and name of the
        // header chunk, and the height follows at 20. Both have their high byte first: 30000 is
        // 0x7530 and becomes 00 00 75 30.
        d[16 + i] = (unsigned char) (w >> (24 - 8 * i));
        d[20 + i] = (unsigned char) (h >> (24 - 8 * i));
    }
    return block;
}
// A PNG written by libpng itself from 8-bit RGBA pixels (row by row, unpremultiplied), in one
// of the layouts JUCE's writer never makes: interlaced, a 2-bit palette with transparency, or
// 16-bit grey. The palette and grey forms take their colours from the first channel.
enum class PngLayout
{
    rgbaInterlaced,
    palette2Transparent,
    grey16
};

// The callback through which libpng hands over its output. The pointer it gets back is the stream
// that libpngOf registered, so that stream must outlive the writing.
void appendPng(png_structp png, png_bytep data, std::size_t size)
{
    static_cast<juce::MemoryOutputStream*>(png_get_io_ptr(png))->write(data, size);
}

// Expects w * h * 4 bytes in rgba. The layout picks colour type, depth and interlacing together,
// and each row is then packed to match that choice.
juce::MemoryBlock libpngOf(const std::vector<juce::uint8>& rgba, int w, int h, PngLayout layout)
{
    juce::MemoryOutputStream out;
    auto png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendPng, nullptr);
    const int type = layout == PngLayout::rgbaInterlaced        ? PNG_COLOR_TYPE_RGBA
                     : layout == PngLayout::palette2Transparent ? PNG_COLOR_TYPE_PALETTE
                                                                : PNG_COLOR_TYPE_GRAY;
    const int depth = layout == PngLayout::rgbaInterlaced ? 8 : layout == PngLayout::grey16 ? 16 : 2;
    png_set_IHDR(png, info, (png_uint_32) w, (png_uint_32) h, depth, type,
                 layout == PngLayout::rgbaInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The levels are 85 apart, so a channel value divided by 85 is its palette index: 100 gives 1,
    // 170 gives 2 and 255 gives 3. EveryLayoutDecodesToItsPixels repeats these levels and the
    // alpha values below, so both places must change together.
    png_color palette[4] = { { 0, 0, 0 }, { 85, 85, 85 }, { 170, 170, 170 }, { 255, 255, 255 } };
    png_byte alpha[4] = { 0, 128, 255, 255 };
    if (layout == PngLayout::palette2Transparent)
    {
        // The palette and its transparency have to be set before png_write_info, which writes them
        // out ahead of the pixel data.
        png_set_PLTE(png, info, palette, 4);
        png_set_tRNS(png, info, alpha, 4, nullptr);
    }
    png_write_info(png, info);
    // All rows are built before any is written, because png_write_image takes the whole picture
    // and makes the interlace passes from it. The outer vector has its full size from the start,
    // so the row pointers collected below stay valid.
    std::vector<std::vector<png_byte>> rows((std::size_t) h);
    for (int y = 0; y < h; ++y)
    {
        auto& row = rows[(std::size_t) y];
        const auto* px = rgba.data() + (std::size_t) y * (std::size_t) w * 4;
        // For 16-bit grey the 8-bit value goes into both bytes of the sample: 40 becomes 0x2828.
        // Its high byte is the value itself, so the test can expect 40 again after reduction to 8
        // bits.
        if (layout == PngLayout::rgbaInterlaced)
            row.assign(px, px + w * 4);
        else if (layout == PngLayout::grey16)
            for (int x = 0; x < w; ++x)
                row.insert(row.end(), { px[4 * x], px[4 * x] });
        else
        {
            // Four 2-bit pixels share a byte, rounded up to whole bytes: 13 pixels need 4. The
            // bytes start at zero because the pixels are ORed in.
            row.assign((std::size_t)(w + 3) / 4, 0);
            // The leftmost pixel takes the highest two bits. With a channel value of 100 at x = 5,
            // the index is 1, the byte is 1 and the shift is 4, so that byte gains 0x10.
            for (int x = 0; x < w; ++x)
                row[(std::size_t) x / 4] |= (png_byte) ((px[4 * x] / 85) << (6 - 2 * (x % 4)));
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.getMemoryBlock();
}

// A GIF with the given palette and one frame of colour indices, its LZW data written without
// compression (a clear code before the table would widen the codes), optionally interlaced
// (the rows in the four passes' order) and with a transparent index.
juce::MemoryBlock gifFrom(const std::vector<juce::uint8>& indices, int w, int h, int codeSize,
                          const std::vector<juce::PixelARGB>& palette, bool interlaced, int transparent)
{
    // Expects w * h indices, each below 1 << codeSize. The order of the blocks is fixed by the
    // format: screen and palette, the optional transparency block, the frame's header, then the
    // pixel codes.
    juce::MemoryOutputStream out;
    out.write("GIF89a", 6);
    out.writeShort((short) w);
    out.writeShort((short) h);
    // The low bits hold the table size as a power of two less one, so codeSize 3 gives 0x82 and a
    // table of 8 colours.
    out.writeByte((char) (0x80 | (codeSize - 1)));
    out.writeByte(0);
    out.writeByte(0);
    // The table must have as many entries as the byte above declares, so a shorter palette is
    // filled up with default colours. Eight colours with codeSize 8 need 248 such entries. Alpha
    // has no place in the table, which is why callers pass opaque colours.
    for (int i = 0; i < (1 << codeSize); ++i)
    {
        const auto c = i < (int) palette.size() ? palette[(std::size_t) i] : juce::PixelARGB();
        out.writeByte((char) c.getRed());
        out.writeByte((char) c.getGreen());
        out.writeByte((char) c.getBlue());
    }
    // A negative index leaves this block out, which also keeps the offsets of the following blocks
    // free of its 8 bytes. DamagedAndCutFilesEndWithoutACrash counts on that.
    if (transparent >= 0)
    {
        const unsigned char control[] = { 0x21, 0xf9, 4, 1, 0, 0, (unsigned char) transparent, 0 };
        out.write(control, sizeof(control));
    }
    out.writeByte(0x2c);
    out.writeShort(0);
    out.writeShort(0);
    out.writeShort((short) w);
    out.writeShort((short) h);
    out.writeByte(interlaced ? 0x40 : 0);
    out.writeByte((char) codeSize);
    std::vector<int> rowOrder;
    if (interlaced)
    {
        // Each pair is a pass's first row and its step. For 11 rows the order becomes 0, 8, then
        // 4, then 2, 6, 10, then 1, 3, 5, 7, 9, so each row appears once.
        for (const auto& [start, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
            for (int y = start; y < h; y += step)
                rowOrder.push_back(y);
    }
    else
        for (int y = 0; y < h; ++y)
            rowOrder.push_back(y);
    // The two codes after the colour indices are reserved: clear itself and clear + 1, which ends
    // the data. With codeSize 3 these are 8 and 9, and each code takes 4 bits.
    const int clear = 1 << codeSize, size = codeSize + 1;
    std::vector<juce::uint8> data;
    juce::uint32 held = 0;
    int count = 0, sinceClear = 0;
    // Packs codes from the lowest bit up and passes on each full byte. With 4-bit codes, a clear
    // code of 8 followed by index 0 yields the byte 0x08. Up to 7 bits stay in held for the next
    // call.
    auto put = [&](int code) {
        held |= (juce::uint32) code << count;
        for (count += size; count >= 8; count -= 8, held >>= 8)
            data.push_back((juce::uint8) held);
    };
    put(clear);
    for (const int y : rowOrder)
        for (int x = 0; x < w; ++x)
        {
            // A decoder adds a table entry for each code after the first one since a clear, and
            // widens its codes when the table outgrows the current width. With codeSize 3, six
            // indices bring the next free entry to 15, the last that fits 4 bits, so clearing here
            // keeps the width at size for the whole picture.
            if (sinceClear == clear - 2)
            {
                put(clear);
                sinceClear = 0;
            }
            put(indices[(std::size_t)(y * w + x)]);
            ++sinceClear;
        }
    put(clear + 1);
    // The bits left over after the end code go out as a last byte, padded with zeros at the top.
    // Without it the end code could be lost.
    if (count > 0)
        data.push_back((juce::uint8) held);
    // The codes are stored in blocks of at most 255 bytes, each led by its length in one byte. The
    // zero written after the loop is an empty block that ends the list.
    for (std::size_t i = 0; i < data.size(); i += 255)
    {
        const auto n = std::min<std::size_t>(255, data.size() - i);
        out.writeByte((char) n);
        out.write(data.data() + i, n);
    }
    out.writeByte(0);
    out.writeByte(0x3b);
    return out.getMemoryBlock();
}

// Keeps the first size bytes. A size beyond the end gives the whole block, so the copy does not
// read past it.
juce::MemoryBlock cut(const juce::MemoryBlock& block, std::size_t size)
{
    return juce::MemoryBlock(block.getData(), juce::jmin(size, block.getSize()));
}

// The byte in the middle of the first IDAT chunk's data, flipped: its checksum no longer fits.
juce::MemoryBlock withFlippedIdatByte(juce::MemoryBlock block)
{
    const auto* d = static_cast<const unsigned char*>(block.getData());
    const char name[] = "IDAT";
    // The search compares the four letters without the closing zero. The block must contain such a
    // chunk, since the offsets below are counted from where it is found.
    const auto at = std::search(d, d + block.getSize(), name, name + 4) - d;
    // A chunk is its length in four bytes, high byte first, then its name, then its data. The
    // length therefore sits just before the name and the data begins 4 bytes after the name's
    // start.
    const auto length = (std::size_t)((d[at - 4] << 24) | (d[at - 3] << 16) | (d[at - 2] << 8) | d[at - 1]);
    static_cast<unsigned char*>(block.getData())[(std::size_t) at + 4 + length / 2] ^= 0xff;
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
    // The refused files are tiny but declare huge pictures: 30000 squared is 900 million pixels.
    // declaredSize must still report their sizes, and for the last GIF that is the size of the
    // frame and not of the 2 by 2 screen. Only decode turns them down.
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
        const auto image = t3k::pictures::decode(c.data.getData(), c.data.getSize());
        EXPECT_EQ(image.isValid(), c.decodes);
        if (c.decodes)
        {
            EXPECT_EQ(image.getWidth(), c.w);
        }
    }
    // Input in no known format and empty input both end as a null image, which callers can test
    // for like any other refusal.
    const char text[] = "<html>not a picture</html>";
    EXPECT_TRUE(t3k::pictures::decode(text, sizeof(text)).isNull());
    EXPECT_TRUE(t3k::pictures::decode(nullptr, 0).isNull());
}

// The decoded pixel at (x, y) as JUCE holds it: premultiplied ARGB.
juce::PixelARGB pixelOf(const juce::Image& image, int x, int y)
{
    // RGB pixels are turned into opaque ARGB, so the tests can compare both formats through one
    // type.
    const juce::Image::BitmapData bits(image, juce::Image::BitmapData::readOnly);
    juce::PixelARGB pixel;
    if (image.getFormat() == juce::Image::RGB)
        pixel.set(*reinterpret_cast<const juce::PixelRGB*>(bits.getPixelPointer(x, y)));
    else
        pixel = *reinterpret_cast<const juce::PixelARGB*>(bits.getPixelPointer(x, y));
    return pixel;
}

// Expected values go through PixelARGB's own premultiply. The tests compare exactly, so a decoder
// that rounds differently fails, and alpha 0 must give a pixel that is zero in all channels.
juce::PixelARGB premultiplied(int a, int r, int g, int b)
{
    juce::PixelARGB p;
    p.setARGB((juce::uint8) a, (juce::uint8) r, (juce::uint8) g, (juce::uint8) b);
    p.premultiply();
    return p;
}

TEST(Pictures, EveryLayoutDecodesToItsPixels)
{
    // The odd sizes leave incomplete groups at the edges: 13 pixels of 2 bits use 26 bits and
    // leave the fourth byte partly filled, and the interlace passes end mid-step.
    constexpr int w = 13, h = 11;
    std::vector<juce::uint8> rgba;
    // Red follows x and green follows y, so swapped or shifted rows and columns show up as wrong
    // pixels. The largest values are 240 and 230, within a byte, and alpha cycles through clear,
    // half and opaque along both axes.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const int alpha[] = { 0, 128, 255 };
            rgba.insert(rgba.end(),
                        { (juce::uint8)(x * 20), (juce::uint8)(y * 23), 100, (juce::uint8) alpha[(x + y) % 3] });
        }
    // The pattern uses all eight indices, among them the 5 that one GIF below declares
    // transparent, for example at x = 1, y = 2.
    std::vector<juce::uint8> indices;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            indices.push_back((juce::uint8)((x * 3 + y) % 8));
    std::vector<juce::PixelARGB> palette;
    for (int i = 0; i < 8; ++i)
        palette.push_back(premultiplied(255, i * 30, 255 - i * 20, i * 7));
    // The same levels and alpha values that libpngOf writes into its palette.
    const juce::uint8 greyLevels[] = { 0, 85, 170, 255 }, greyAlpha[] = { 0, 128, 255, 255 };

    juce::Image opaque(juce::Image::RGB, w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            opaque.setPixelAt(x, y, juce::Colour((juce::uint8)(x * 20), (juce::uint8)(y * 23), (juce::uint8) 100));
    juce::PNGImageFormat pngFormat;

    using Expected = std::function<juce::PixelARGB(int x, int y)>;
    const auto at = [&rgba](int x, int y, int channel) { return (int) rgba[(std::size_t)((y * w + x) * 4 + channel)]; };
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        juce::Image::PixelFormat format;
        Expected expected;
    };
    // Each case pairs a file with a function giving the pixel it must decode to, worked out from
    // the source arrays and not from another decoder. The format is checked as well: a GIF must
    // come out as ARGB even without a transparent index, and a PNG without alpha as RGB.
    const Case cases[] = {
        { "png rgb", encode(pngFormat, opaque), juce::Image::RGB,
          [&](int x, int y) { return premultiplied(255, at(x, y, 0), at(x, y, 1), at(x, y, 2)); } },
        { "png rgba interlaced", libpngOf(rgba, w, h, PngLayout::rgbaInterlaced), juce::Image::ARGB,
          [&](int x, int y) { return premultiplied(at(x, y, 3), at(x, y, 0), at(x, y, 1), at(x, y, 2)); } },
        { "png 2-bit palette with transparency", libpngOf(rgba, w, h, PngLayout::palette2Transparent),
          juce::Image::ARGB,
          [&](int x, int y) {
              // Repeats the index that libpngOf derived: a red value of 100 gives 1, hence grey 85
              // at alpha 128.
              const int i = at(x, y, 0) / 85;
              return premultiplied(greyAlpha[i], greyLevels[i], greyLevels[i], greyLevels[i]);
          } },
        { "png 16-bit grey", libpngOf(rgba, w, h, PngLayout::grey16), juce::Image::RGB,
          [&](int x, int y) { return premultiplied(255, at(x, y, 0), at(x, y, 0), at(x, y, 0)); } },
        { "gif interlaced with a transparent index", gifFrom(indices, w, h, 3, palette, true, 5), juce::Image::ARGB,
          [&](int x, int y) {
              // A transparent pixel must be zero throughout, so the palette colour behind index 5
              // must not show through.
              const auto i = indices[(std::size_t)(y * w + x)];
              return i == 5 ? juce::PixelARGB() : palette[i];
          } },
        { "gif of 8-bit codes", gifFrom(indices, w, h, 8, palette, false, -1), juce::Image::ARGB,
          [&](int x, int y) { return palette[indices[(std::size_t)(y * w + x)]]; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto image = t3k::pictures::decode(c.data.getData(), c.data.getSize());
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getFormat(), c.format);
        ASSERT_EQ(image.getWidth(), w);
        ASSERT_EQ(image.getHeight(), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(pixelOf(image, x, y).getNativeARGB(), c.expected(x, y).getNativeARGB())
                    << "at " << x << ", " << y;
    }

    // Lossy JPEG: the colours of a red and a white area, within what compression changes.
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality(0.9f);
    const auto jpg = encode(jpeg, solid(juce::Image::RGB, 40, 32));
    const auto image = t3k::pictures::decode(jpg.getData(), jpg.getSize());
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getFormat(), juce::Image::RGB);
    // The red area ends at x = 20 and y = 16. Both points lie in blocks of a single colour,
    // whether the encoder works in 8 or 16 pixel blocks, so the edge's blur does not reach them.
    const auto red = pixelOf(image, 4, 4), white = pixelOf(image, 35, 28);
    EXPECT_NEAR(red.getRed(), 255, 12);
    EXPECT_NEAR(red.getGreen(), 0, 12);
    EXPECT_NEAR(white.getBlue(), 255, 12);
}

// Damaged and cut files of every format, each decoded in a child process so that a crash shows
// as a failure of this test and not as the end of the run. Those marked end as no picture; the
// others may show what arrived.
TEST(Pictures, DamagedAndCutFilesEndWithoutACrash)
{
    // In this style the child starts the test program anew and runs this test from its beginning
    // up to the EXPECT_EXIT. The files are therefore built again in the child, so building them
    // must give the same result each time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto png = pngOf(64, 48);
    std::vector<juce::uint8> rgba(64 * 48 * 4, 90), indices(64 * 48, 1);
    const auto interlaced = libpngOf(rgba, 64, 48, PngLayout::rgbaInterlaced);
    auto gif = gifFrom(indices, 64, 48, 2, { juce::PixelARGB(255, 1, 2, 3), juce::PixelARGB(255, 4, 5, 6) }, false, -1);
    auto wideCodes = gif;
    // The byte that holds codeSize: 13 bytes of header and screen, 12 for the four palette colours
    // and 10 for the frame's header come before it. The sum holds because this GIF has no
    // transparency block.
    static_cast<unsigned char*>(wideCodes.getData())[13 + 12 + 10] = 20; // LZW codes of 21 bits
    juce::JPEGImageFormat jpegFormat;
    const auto jpeg = encode(jpegFormat, solid(juce::Image::RGB, 64, 48));
    auto jpegFlipped = jpeg;
    // Damages every seventh byte of the second half and leaves the last two, the end marker, so
    // that the file still looks complete.
    for (std::size_t i = jpeg.getSize() / 2; i < jpeg.getSize() - 2; i += 7)
        static_cast<unsigned char*>(jpegFlipped.getData())[i] ^= 0x5a;
    const auto webp = webpOf(64, 48);
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        bool noPicture;
    };
    // A false mark accepts either outcome, a partial picture or none; such cases are here for the
    // crash alone. The cut at 30 bytes falls within the first 33, which a PNG's signature and
    // header chunk take up.
    const std::vector<Case> cases = {
        { "png, one IDAT byte flipped", withFlippedIdatByte(png), true },
        { "png cut in half", cut(png, png.getSize() / 2), true },
        { "interlaced png, one IDAT byte flipped", withFlippedIdatByte(interlaced), true },
        { "interlaced png cut in half", cut(interlaced, interlaced.getSize() / 2), true },
        { "png cut inside its header", cut(png, 30), true },
        { "gif with 21-bit codes", wideCodes, true },
        { "gif cut in half", cut(gif, gif.getSize() / 2), false },
        { "gif cut before its picture data", cut(gif, 13 + 12 + 10), true },
        { "jpeg cut in half", cut(jpeg, jpeg.getSize() / 2), false },
        { "jpeg with damaged scan data", jpegFlipped, false },
        { "jpeg cut inside its header", cut(jpeg, 40), true },
        { "webp cut in half", cut(webp, webp.getSize() / 2), true },
    };
    // The child's exit code is the number of files that wrongly gave a picture, at most the nine
    // marked ones, so 0 means that all went well. A crash ends the child differently and fails the
    // same check. The names go to stderr to tell which files they were, and _Exit leaves without
    // running static destructors.
    EXPECT_EXIT(
        {
            int wrong = 0;
            for (const auto& c : cases)
                if (t3k::pictures::decode(c.data.getData(), c.data.getSize()).isValid() && c.noPicture)
                {
                    std::fprintf(stderr, "decoded: %s\n", c.name);
                    ++wrong;
                }
            std::_Exit(wrong);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Pictures, CoverSquareCropsTheCentreAndNeverEnlarges)
{
    // The centre square of 1000 by 500 spans x from 250 to 749. Only that part is blue, so blue
    // near both opposite corners of the result shows that the crop took neither side strip.
    auto wide = juce::Image(juce::Image::RGB, 1000, 500, true);
    wide.clear({ 250, 0, 500, 500 }, juce::Colours::blue); // the centre square only
    const auto a = t3k::Images::coverSquare(wide, 320);
    EXPECT_EQ(a.getWidth(), 320);
    EXPECT_EQ(a.getHeight(), 320);
    EXPECT_EQ(a.getPixelAt(2, 2).getBlue(), 255);
    EXPECT_EQ(a.getPixelAt(317, 317).getBlue(), 255);
    EXPECT_EQ(a.getFormat(), juce::Image::RGB);

    // Here the centre square starts at y = 50 and is 200 wide. That is less than the 320 asked
    // for, so the result must stay at 200.
    auto tall = juce::Image(juce::Image::ARGB, 200, 300, true);
    tall.clear({ 0, 50, 200, 200 }, juce::Colours::green);
    const auto b = t3k::Images::coverSquare(tall, 320);
    EXPECT_EQ(b.getWidth(), 200);
    EXPECT_EQ(b.getHeight(), 200);
    EXPECT_EQ(b.getPixelAt(0, 0).getGreen(), juce::Colours::green.getGreen());
    EXPECT_TRUE(t3k::Images::coverSquare({}, 320).isNull());
}

// Serves one 400 by 300 picture for the cache tests. As it is not square, a cover 300 wide also
// shows that the centre crop was applied.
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
    // Read anew for each request, so a test may set it after SetUp. It is atomic because the
    // handler that reads it need not run on the test's thread.
    std::atomic<int> delay { 0 };
};

TEST_F(CoverCache, WaitsForOneFetchWithAtMostFourCallers)
{
    // Holds the reply back long enough for all five calls to be made while the first fetch is
    // still under way.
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
    // The fourth caller is the last one to be served. Pumping on for a while then gives a second
    // call of any callback, or a call of the fifth, time to show.
    ASSERT_TRUE(pumpUntil([&] { return called[3] == 1; }));
    pumpFor(100);
    EXPECT_EQ(fake.count("GET", "/c.png"), 1);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(called[i], 1);
        EXPECT_EQ(got[i].getWidth(), 300);
        // Comparing two juce::Image objects checks that they share the same pixel data, so this
        // proves one decoded picture was handed to all four.
        EXPECT_EQ(got[i], got[0]);
    }
    EXPECT_EQ(called[4], 0) << "the fifth caller is dropped";
    EXPECT_EQ(client->images.get(address, {}).getWidth(), 300) << "now cached";
}

TEST_F(CoverCache, KeepsTheNewest160Pictures)
{
    makeClient();
    std::vector<int> arrival; // fetches finish in any order; the first stored goes first
    // The query makes 161 distinct addresses out of one route, one more than the cache keeps, so
    // storing the last pushes out exactly one. The callbacks fill arrival without a lock and so
    // must run on the thread that pumps.
    for (int i = 0; i <= 160; ++i)
        client->images.get(fake.base() + "/c.png?n=" + juce::String(i),
                           [&arrival, i](juce::Image) { arrival.push_back(i); });
    ASSERT_TRUE(pumpUntil([&] { return arrival.size() == 161; }, 60000));
    auto cached = [this](int i) {
        return client->images.get(fake.base() + "/c.png?n=" + juce::String(i), {}).isValid();
    };
    // Asking for a picture that is gone starts a new fetch for it. The two kept ones are checked
    // straight after, with no pumping in between, so that its arrival does not disturb them.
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
    // The count rises when the request reaches the server, which is before the client has dealt
    // with the reply. The extra pumping leaves time for a wrong callback to arrive.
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
    // The unfinished file is checked as well, so a refusal must leave nothing of the download
    // behind.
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
    // Waiting until the request stands at the gate makes sure that the client is destroyed in the
    // middle of a fetch and not before it began. The gate opens after the reset, so no reply can
    // have helped the client to end.
    ASSERT_TRUE(pumpUntil([&] { return fake.waitingAtGate() == 1; }));
    // A fetch still waiting would make the pool kill its thread, with an assertion.
    client.reset();
    fake.openGate();
}

TEST_F(CoverCache, AFetchEndsAtItsDeadline)
{
    // Over 100 bytes a second, so curl's low-speed limit never ends it.
    fake.on("GET", "/slow.png", [](const Request&) {
        // At one byte every 5 ms the 20000 bytes would take 100 seconds, so a fetch that ends soon
        // after one second was ended by the deadline set below.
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
        // Asked again on each round: while the first fetch runs, the call waits for it or is
        // dropped, and no new request is made. A second request at the server therefore shows that
        // the first fetch is over.
        client->images.get(address, [&](juce::Image) { called = true; });
        return fake.count("GET", "/slow.png") == 2;
    }));
    EXPECT_FALSE(called);
}

// A picture followed by zeros up to `size` bytes: whole, it decodes (libpng stops at the end of
// the picture), so only the cap decides whether it is shown.
juce::MemoryBlock paddedPng(std::size_t size)
{
    // ensureSize only grows the block and sets the added bytes to zero, so size must be larger
    // than the 40 by 40 picture itself.
    auto block = pngOf(40, 40);
    block.ensureSize(size, true);
    return block;
}

// Two replies differ by a single byte around the cap, which pins the limit from both sides:
// exactly maxBytes is shown and maxBytes + 1 is not.
TEST_F(CoverCache, AReplyCutAtThePictureCapIsNeverDecoded)
{
    fake.on("GET", "/long.png", [](const Request&) {
        Reply r;
        r.body = paddedPng((std::size_t) t3k::Images::maxBytes + 1);
        r.contentType = "image/png";
        return r;
    });
    fake.on("GET", "/full.png", [](const Request&) {
        Reply r;
        r.body = paddedPng((std::size_t) t3k::Images::maxBytes);
        r.contentType = "image/png";
        return r;
    });
    makeClient();
    juce::Image full;
    bool longerCalled = false;
    client->images.get(fake.base() + "/long.png", [&](juce::Image) { longerCalled = true; });
    client->images.get(fake.base() + "/full.png", [&](juce::Image image) { full = image; });
    // Two replies of 12 MiB: slow under the sanitizers, with other tests beside them.
    ASSERT_TRUE(pumpUntil([&] { return full.isValid(); }, 120000));
    EXPECT_EQ(full.getWidth(), 40) << "a picture of exactly the cap is shown";
    // Once the cut fetch has ended without a picture, asking again fetches anew; a picture
    // decoded from the cut body would be cached and returned instead.
    bool cached = false;
    ASSERT_TRUE(pumpUntil(
        [&] {
            // The loop ends on either outcome, so a wrongly cached picture fails the check below
            // at once and does not run into the timeout.
            cached = client->images.get(fake.base() + "/long.png", {}).isValid();
            return cached || fake.count("GET", "/long.png") == 2;
        },
        120000));
    EXPECT_FALSE(cached) << "one byte more than the cap is cut, and a cut picture is not shown";
    EXPECT_FALSE(longerCalled);
}

// The cover file of a download is fetched as a picture: within the reply deadline and the
// picture cap, not the longer deadline and larger limit of a model file.
TEST_F(CoverCache, ADownloadsCoverKeepsToThePictureLimits)
{
    fake.on("GET", "/long.png", [](const Request&) {
        Reply r;
        r.body = paddedPng((std::size_t) t3k::Images::maxBytes + 1);
        r.contentType = "image/png";
        return r;
    });
    // 1 s in all, at 200 bytes a second: over curl's low-speed limit.
    fake.on("GET", "/slow.png", [](const Request&) {
        Reply r;
        // The picture is valid and its 200 bytes take about 1 second, between the reply deadline
        // of 300 ms and the file deadline of 30 seconds. If the longer deadline applied, the file
        // would be written and the test would fail.
        r.body = pngOf(8, 8);
        r.body.ensureSize(200, true);
        r.contentType = "image/png";
        r.dripDelayMs = 5;
        return r;
    });
    fake.on("GET", "/fine.png", [](const Request&) {
        Reply r;
        r.body = pngOf(50, 30);
        r.contentType = "image/png";
        return r;
    });
    // Set before makeClient, as in the deadline test above. The two deadlines lie far apart, so
    // the outcome tells which of them was used.
    auto& switches = t3k::Client::testSwitches();
    switches.replyDeadlineMs = 300;
    switches.fileDeadlineMs = 30000;
    makeClient();
    auto folderFor = [](const char* name) {
        const auto folder = t3k::Client::cacheFolder().getChildFile(name);
        folder.createDirectory();
        return folder;
    };
    const auto longer = folderFor("1 Long"), slow = folderFor("2 Slow"), fine = folderFor("3 Fine");
    client->fetchImage(fake.base() + "/long.png", longer);
    client->fetchImage(fake.base() + "/slow.png", slow);
    client->fetchImage(fake.base() + "/fine.png", fine);
    ASSERT_TRUE(pumpUntil([&] { return fine.getChildFile("bild.png").existsAsFile(); }));
    juce::MemoryBlock written;
    ASSERT_TRUE(fine.getChildFile("bild.png").loadFileAsData(written));
    // The source is 50 by 30, so a width of 30 shows that the file holds the cropped square and
    // not the bytes as they were fetched.
    EXPECT_EQ(t3k::pictures::decode(written.getData(), written.getSize()).getWidth(), 30);
    ASSERT_TRUE(pumpUntil([&] { return fake.count("GET", "/long.png") == 1 && fake.count("GET", "/slow.png") == 1; }));
    // Longer than the second that the slow reply needs in full, so a download that was not ended
    // would have written its file by now.
    pumpFor(1500);
    EXPECT_FALSE(longer.getChildFile("bild.png").exists()) << "cut at the picture cap";
    EXPECT_FALSE(slow.getChildFile("bild.png").exists()) << "ended at the reply deadline";
    // Counts what is left in each folder: the finished cover in one and nothing in the others,
    // which rules out unfinished files under other names too.
    for (const auto& folder : { longer, slow, fine })
        EXPECT_EQ(
            folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
            folder == fine ? 1 : 0);
}

namespace
{
// Holds every decode until it is let go, as a picture that takes long to decode would.
struct HeldDecodes
{
    // Guards the fields below, which the decoding thread and the test both use. The condition
    // variable wakes the decode when released is set.
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    int ended = 0;
    bool released = false;
    // Points at a flag that belongs to the decode, noted when it enters. The test reads it while
    // the decode is held and so still has the flag.
    const std::atomic<bool>* stop = nullptr; // the held decode's

    template <typename Predicate>
    bool check(Predicate predicate)
    {
        // The predicate runs with the lock held, so it must not lock again; it reads the fields
        // directly.
        const std::lock_guard<std::mutex> guard(lock);
        return predicate();
    }
};
} // namespace

TEST_F(CoverCache, DestroyingTheCacheOrTheClientNeverWaitsForADecode)
{
    struct Case
    {
        const char* name;
        bool download;   // else a cover of the lists
        bool cacheAlone; // else the whole client goes
    };
    const Case cases[] = {
        { "the cache alone", false, true },
        { "the client, with a cover of the lists", false, false },
        { "the client, with a download's cover", true, false },
    };
    const auto address = fake.base() + "/c.png";
    const auto folder = t3k::Client::cacheFolder().getChildFile("7 Slow");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Shared with the decoder below, because the decode may still run after the cache, the
        // client and the test's own steps are done with it.
        auto held = std::make_shared<HeldDecodes>();
        t3k::Images::testDecoder() = [held](const void* data, std::size_t size, const std::atomic<bool>* stop) {
            {
                // Waiting gives up the lock, so the test can look at the fields while the decode
                // is held. The block ends before the real decoding, which then runs without the
                // lock.
                std::unique_lock<std::mutex> guard(held->lock);
                held->stop = stop;
                ++held->entered;
                held->changed.notify_all();
                // Bounded, so that a build that waits for the decode fails rather than hangs.
                held->changed.wait_for(guard, std::chrono::seconds(60), [&] { return held->released; });
            }
            // The stop flag is not passed on, so once released this decode finishes even though it
            // was told to stop. That lets the test watch a decode outlive its owner.
            auto picture = t3k::pictures::decode(data, size);
            const std::lock_guard<std::mutex> guard(held->lock);
            ++held->ended;
            return picture;
        };
        std::unique_ptr<t3k::Images> alone;
        if (c.cacheAlone)
        {
            alone = std::make_unique<t3k::Images>(10000);
            alone->get(address, [](juce::Image) {});
        }
        else if (c.download)
        {
            ASSERT_TRUE(folder.createDirectory());
            makeClient().fetchImage(address, folder);
        }
        else
            makeClient().images.get(address, [](juce::Image) {});
        // The decode must have been entered before anything is destroyed; otherwise the resets
        // could cancel a fetch that had not reached the decoder.
        ASSERT_TRUE(pumpUntil([&] { return held->check([&] { return held->entered == 1; }); }));

        // Each case made only one of the two, so the other reset does nothing.
        alone.reset();
        client.reset();
        // The decode is told to stop (the decoders read it between rows and scans), and still
        // nothing waited for it to end.
        ASSERT_TRUE(
            pumpUntil([&] { return held->check([&] { return held->stop != nullptr && held->stop->load(); }); }));
        {
            const std::lock_guard<std::mutex> guard(held->lock);
            // A destructor that waited would have sat out the 60 second limit above, and the
            // decode would have ended by the time this is read.
            EXPECT_EQ(held->ended, 0) << "destroyed while the decode still ran";
            held->released = true;
        }
        held->changed.notify_all();
        // Drops the decoder's copy of held that the switch keeps, and lets later tests decode
        // normally. The use count can then fall to 1, the test's own, only once the running decode
        // has let go of its copy too.
        t3k::Images::testDecoder() = nullptr;
        // The decode runs to its end alone, on what it owns (AddressSanitizer sees any use of
        // what the cache or the client freed), and then lets go of the decoder.
        ASSERT_TRUE(pumpUntil([&] { return held->check([&] { return held->ended == 1; }) && held.use_count() == 1; }));
        EXPECT_FALSE(folder.getChildFile("bild.png").exists()) << "nothing is written for a client that is gone";
    }
}
