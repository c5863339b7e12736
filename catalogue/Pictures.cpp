#include "catalogue/Pictures.h"

#include <cstdio> // before jpeglib.h, which names FILE

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace t3k::pictures
{
namespace
{
int be16(const unsigned char* p)
{
    return (p[0] << 8) | p[1];
}
int le16(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}
juce::uint32 be32(const unsigned char* p)
{
    return (juce::uint32(p[0]) << 24) | (juce::uint32(p[1]) << 16) | (juce::uint32(p[2]) << 8) | juce::uint32(p[3]);
}

bool pngSize(const unsigned char* d, std::size_t n, int& w, int& h)
{
    static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (n < 24 || std::memcmp(d, signature, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return false;
    const auto width = be32(d + 16), height = be32(d + 20);
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return false;
    w = (int) width;
    h = (int) height;
    return true;
}

bool jpegSize(const unsigned char* d, std::size_t n, int& w, int& h)
{
    if (n < 4 || d[0] != 0xff || d[1] != 0xd8)
        return false;
    std::size_t i = 2;
    while (i + 4 <= n)
    {
        if (d[i] != 0xff)
            return false;
        const int marker = d[i + 1];
        if (marker == 0xff)
        {
            ++i;
            continue;
        }
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
        {
            i += 2;
            continue;
        }
        const auto length = (std::size_t) be16(d + i + 2);
        // Every start-of-frame marker carries the frame size; C4, C8 and CC are other tables.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
        {
            if (i + 9 > n)
                return false;
            h = be16(d + i + 5);
            w = be16(d + i + 7);
            return w > 0 && h > 0;
        }
        if (length < 2)
            return false;
        i += 2 + length;
    }
    return false;
}

// A GIF declares a screen size and then a size per frame; the decoder allocates the frame's.
bool gifSize(const unsigned char* d, std::size_t n, int& w, int& h)
{
    if (n < 13 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0))
        return false;
    w = le16(d + 6);
    h = le16(d + 8);
    std::size_t i = 13;
    if ((d[10] & 0x80) != 0)
        i += 3u * (2u << (d[10] & 7));
    while (i < n)
    {
        if (d[i] == 0x21)
        {
            i += 2;
            while (i < n && d[i] != 0)
                i += 1u + d[i];
            ++i;
        }
        else if (d[i] == 0x2c)
        {
            if (i + 9 > n)
                return false;
            w = juce::jmax(w, le16(d + i + 5));
            h = juce::jmax(h, le16(d + i + 7));
            return w > 0 && h > 0;
        }
        else
            return false;
    }
    return false;
}

bool isWebP(const unsigned char* d, std::size_t n)
{
    return n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0;
}

juce::Image blankPicture(int w, int h)
{
    return juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

juce::Image decodeWebP(const unsigned char* d, std::size_t n, int w, int h)
{
    auto image = blankPicture(w, h);
    juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return {};
    // Premultiplied BGRA is the byte order of JUCE's ARGB pixels on little-endian machines.
    config.output.colorspace = MODE_bgrA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = bits.data;
    config.output.u.RGBA.stride = bits.lineStride;
    config.output.u.RGBA.size = (std::size_t) bits.lineStride * (std::size_t) h;
    const bool ok = WebPDecode(d, n, &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    return ok ? image : juce::Image();
}

// ---- PNG through libpng. Its errors must not return to it: the handler jumps back to the
// one function that set the jump, which holds no object with a destructor, and the caller
// then frees libpng's state. JUCE's own PNG reader returns from the handler when built
// against the system's libpng, and libpng then jumps into a stack frame that is gone.
struct PngReading
{
    std::jmp_buf jump;
    const unsigned char* data;
    std::size_t size;
    std::size_t at;
};

[[noreturn]] void pngError(png_structp png, png_const_charp)
{
    std::longjmp(static_cast<PngReading*>(png_get_error_ptr(png))->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, std::size_t count)
{
    auto& r = *static_cast<PngReading*>(png_get_io_ptr(png));
    if (count > r.size - r.at)
        png_error(png, "cut short");
    std::memcpy(out, r.data + r.at, count);
    r.at += count;
}

// Whether the picture has an alpha channel or a transparent colour (a tRNS chunk, which comes
// before the picture data), from the bytes alone: it decides the image's format beforehand.
bool pngHasAlpha(const unsigned char* d, std::size_t n)
{
    if (n < 26)
        return false;
    const int colourType = d[25];
    if (colourType == 4 || colourType == 6)
        return true;
    for (std::size_t at = 8; at + 8 <= n;)
    {
        const auto length = (std::size_t) be32(d + at);
        if (std::memcmp(d + at + 4, "tRNS", 4) == 0)
            return true;
        if (std::memcmp(d + at + 4, "IDAT", 4) == 0 || length > n - at - 8)
            return false;
        at += 12 + length;
    }
    return false;
}

// Reads the whole picture as 8-bit BGRA rows, or BGR rows without `alpha`, whatever its
// colour type, depth and interlace.
bool readPngRows(png_structp png, png_infop info, PngReading& reading, png_bytepp rows, png_uint_32 w, png_uint_32 h,
                 bool alpha)
{
    if (setjmp(reading.jump) != 0)
        return false;
    png_set_read_fn(png, &reading, pngRead);
    png_set_user_limits(png, w, h);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != w || png_get_image_height(png, info) != h)
        return false;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != (std::size_t) w * (alpha ? 4 : 3))
        return false;
    png_read_image(png, rows);
    return true;
}

// JUCE's ARGB pixels are premultiplied BGRA in memory, its RGB pixels BGR (on little-endian
// machines), so libpng's rows are the image's lines.
juce::Image decodePng(const unsigned char* d, std::size_t n, int w, int h)
{
    const bool alpha = pngHasAlpha(d, n);
    // Cleared: libpng only warns about picture data that ends early and reads on, so what
    // stands in the missing rows must not be whatever the memory held.
    juce::Image image(alpha ? juce::Image::ARGB : juce::Image::RGB, w, h, true, juce::SoftwareImageType());
    {
        juce::Image::BitmapData bits(image, juce::Image::BitmapData::readWrite);
        std::vector<png_bytep> rows((std::size_t) h);
        for (int y = 0; y < h; ++y)
            rows[(std::size_t) y] = bits.getLinePointer(y);

        PngReading reading {};
        reading.data = d;
        reading.size = n;
        auto png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, pngError, pngWarning);
        if (png == nullptr)
            return {};
        auto info = png_create_info_struct(png);
        const bool ok =
            info != nullptr && readPngRows(png, info, reading, rows.data(), (png_uint_32) w, (png_uint_32) h, alpha);
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        if (!ok)
            return {};
        if (alpha)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    reinterpret_cast<juce::PixelARGB*>(bits.getPixelPointer(x, y))->premultiply();
    }
    return image;
}

// ---- JPEG through libjpeg, with the same jump back on every error. JUCE's reader lets
// libjpeg go on after a fatal error, which the library does not expect.
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// A progressive file may hold any number of scans, and each can walk the whole picture again.
constexpr int maxJpegScans = 100;
// libjpeg's own buffers (a progressive file keeps every coefficient) beyond which it fails.
constexpr long maxJpegMemory = 256L * 1024 * 1024;

[[noreturn]] void jpegExit(j_common_ptr common)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(common->err)->jump, 1);
}

void jpegQuiet(j_common_ptr) {}
void jpegQuietLevel(j_common_ptr, int) {}

void jpegProgress(j_common_ptr common)
{
    if (common->is_decompressor && reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > maxJpegScans)
        jpegExit(common);
}

bool readJpegRows(jpeg_decompress_struct& jpeg, JpegErrors& errors, jpeg_progress_mgr& progress, const unsigned char* d,
                  std::size_t n, juce::Image::BitmapData& bits)
{
    if (setjmp(errors.jump) != 0)
        return false;
    jpeg_create_decompress(&jpeg);
    jpeg.mem->max_memory_to_use = maxJpegMemory;
    jpeg.progress = &progress;
    jpeg_mem_src(&jpeg, d, (unsigned long) n);
    if (jpeg_read_header(&jpeg, TRUE) != JPEG_HEADER_OK)
        return false;
    jpeg.out_color_space = JCS_EXT_BGR; // the byte order of JUCE's RGB pixels
    jpeg_start_decompress(&jpeg);
    if ((int) jpeg.output_width != bits.width || (int) jpeg.output_height != bits.height
        || jpeg.output_components != bits.pixelStride)
        return false;
    while (jpeg.output_scanline < jpeg.output_height)
    {
        JSAMPROW row = bits.getLinePointer((int) jpeg.output_scanline);
        if (jpeg_read_scanlines(&jpeg, &row, 1) != 1)
            return false;
    }
    return true;
}

juce::Image decodeJpeg(const unsigned char* d, std::size_t n, int w, int h)
{
    // A JPEG is opaque: three bytes a pixel, as JUCE's own reader gave.
    juce::Image image(juce::Image::RGB, w, h, false, juce::SoftwareImageType());
    bool ok = false;
    {
        juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
        jpeg_decompress_struct jpeg {};
        JpegErrors errors {};
        jpeg_std_error(&errors.manager);
        errors.manager.error_exit = jpegExit;
        errors.manager.output_message = jpegQuiet;
        errors.manager.emit_message = jpegQuietLevel;
        jpeg.err = &errors.manager;
        jpeg_progress_mgr progress {};
        progress.progress_monitor = jpegProgress;
        ok = readJpegRows(jpeg, errors, progress, d, n, bits);
        jpeg_destroy_decompress(&jpeg);
    }
    return ok ? image : juce::Image();
}

// ---- GIF: the first picture of the file, at its own size, decoded here. JUCE's reader
// trusts the code size and the code chains of the file and writes past its tables.
struct GifFrame
{
    int width = 0, height = 0;
    bool interlaced = false;
    int transparent = -1;
    juce::PixelARGB palette[256];
};

class GifBits
{
public:
    explicit GifBits(std::vector<unsigned char> bytes) : data(std::move(bytes)) {}

    /** The next code of `size` bits, least significant first; −1 at the end of the data. */
    int next(int size)
    {
        while (count < size)
        {
            if (at >= data.size())
                return -1;
            held |= (juce::uint32) data[at++] << count;
            count += 8;
        }
        const int code = (int) (held & ((1u << size) - 1));
        held >>= size;
        count -= size;
        return code;
    }

private:
    std::vector<unsigned char> data;
    std::size_t at = 0;
    juce::uint32 held = 0;
    int count = 0;
};

class GifCanvas
{
public:
    GifCanvas(const GifFrame& f, juce::Image& image)
        : frame(f), bits(image, juce::Image::BitmapData::writeOnly), total((juce::int64) f.width * f.height)
    {
    }

    bool full() const { return written >= total; }
    juce::int64 count() const { return written; }

    void put(int index)
    {
        if (full())
            return;
        if (index != frame.transparent)
            *reinterpret_cast<juce::PixelARGB*>(bits.getPixelPointer(x, y)) = frame.palette[index];
        ++written;
        if (++x < frame.width)
            return;
        x = 0;
        if (!frame.interlaced)
        {
            ++y;
            return;
        }
        // The four passes of an interlaced GIF: every 8th row from 0, every 8th from 4,
        // every 4th from 2, every 2nd from 1.
        static constexpr int start[] = { 0, 4, 2, 1 }, step[] = { 8, 8, 4, 2 };
        y += step[pass];
        while (y >= frame.height && pass < 3)
            y = start[++pass];
    }

private:
    const GifFrame& frame;
    juce::Image::BitmapData bits;
    const juce::int64 total;
    juce::int64 written = 0;
    int x = 0, y = 0, pass = 0;
};

// LZW as GIF uses it. Every code the table gains extends an older one, so a chain walked
// from any code ends within the table's 4096 entries: no loop and no overrun is possible.
bool decodeGifPixels(int minimumSize, GifBits& input, GifCanvas& canvas)
{
    constexpr int tableSize = 4096;
    const int clear = 1 << minimumSize, end = clear + 1;
    std::vector<juce::uint16> prefix(tableSize);
    std::vector<unsigned char> suffix(tableSize), first(tableSize), stack(tableSize + 1);
    for (int c = 0; c < clear; ++c)
        suffix[(std::size_t) c] = first[(std::size_t) c] = (unsigned char) c;
    int size = minimumSize + 1, next = clear + 2, previous = -1;
    while (!canvas.full())
    {
        const int code = input.next(size);
        if (code < 0 || code == end)
            break;
        if (code == clear)
        {
            size = minimumSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (previous < 0)
        {
            if (code >= clear)
                break;
            canvas.put(code);
            previous = code;
            continue;
        }
        if (code > next || (code == next && next >= tableSize))
            break;
        std::size_t top = 0;
        int c = code;
        const auto firstOfCode = code < next ? first[(std::size_t) code] : first[(std::size_t) previous];
        if (code == next)
        {
            stack[top++] = firstOfCode;
            c = previous;
        }
        while (c > end)
        {
            stack[top++] = suffix[(std::size_t) c];
            c = prefix[(std::size_t) c];
        }
        stack[top++] = (unsigned char) c;
        while (top > 0)
            canvas.put(stack[--top]);
        if (next < tableSize)
        {
            prefix[(std::size_t) next] = (juce::uint16) previous;
            suffix[(std::size_t) next] = firstOfCode;
            first[(std::size_t) next] = first[(std::size_t) previous];
            if (++next == (1 << size) && size < 12)
                ++size;
        }
        previous = code;
    }
    return canvas.count() > 0;
}

void readGifPalette(const unsigned char* d, int colours, juce::PixelARGB* palette)
{
    for (int i = 0; i < colours; ++i)
        palette[i].setARGB(0xff, d[3 * i], d[3 * i + 1], d[3 * i + 2]);
}

juce::Image decodeGif(const unsigned char* d, std::size_t n)
{
    GifFrame frame;
    for (auto& colour : frame.palette)
        colour.setARGB(0xff, 0, 0, 0);
    std::size_t i = 13;
    if ((d[10] & 0x80) != 0)
    {
        const int colours = 2 << (d[10] & 7);
        if (i + 3u * (std::size_t) colours > n)
            return {};
        readGifPalette(d + i, colours, frame.palette);
        i += 3u * (std::size_t) colours;
    }
    while (i < n && d[i] == 0x21)
    {
        if (i + 2 > n)
            return {};
        const bool control = d[i + 1] == 0xf9;
        i += 2;
        // A graphic control block: size 4, flags, delay (2 bytes), transparent index.
        if (control && i + 4 < n && d[i] >= 4)
            frame.transparent = (d[i + 1] & 1) != 0 ? d[i + 4] : -1;
        while (i < n && d[i] != 0)
            i += 1u + d[i];
        ++i;
    }
    if (i + 10 > n || d[i] != 0x2c)
        return {};
    frame.width = le16(d + i + 5);
    frame.height = le16(d + i + 7);
    const int flags = d[i + 9];
    frame.interlaced = (flags & 0x40) != 0;
    i += 10;
    if (frame.width == 0 || frame.height == 0 || (juce::int64) frame.width * frame.height > maxPixels)
        return {};
    if ((flags & 0x80) != 0)
    {
        const int colours = 2 << (flags & 7);
        if (i + 3u * (std::size_t) colours > n)
            return {};
        readGifPalette(d + i, colours, frame.palette);
        i += 3u * (std::size_t) colours;
    }
    if (i >= n)
        return {};
    const int minimumSize = d[i++];
    if (minimumSize < 1 || minimumSize > 8)
        return {};
    std::vector<unsigned char> data;
    while (i < n && d[i] != 0)
    {
        const std::size_t length = juce::jmin<std::size_t>(d[i], n - i - 1);
        data.insert(data.end(), d + i + 1, d + i + 1 + length);
        i += 1 + length;
    }
    auto image = blankPicture(frame.width, frame.height);
    GifBits input(std::move(data));
    bool ok = false;
    {
        GifCanvas canvas(frame, image);
        ok = decodeGifPixels(minimumSize, input, canvas);
    }
    return ok ? image : juce::Image();
}
} // namespace

bool declaredSize(const void* data, std::size_t size, int& width, int& height)
{
    const auto* d = static_cast<const unsigned char*>(data);
    if (d == nullptr)
        return false;
    if (isWebP(d, size))
        return WebPGetInfo(d, size, &width, &height) != 0 && width > 0 && height > 0;
    return pngSize(d, size, width, height) || jpegSize(d, size, width, height) || gifSize(d, size, width, height);
}

juce::Image decode(const void* data, std::size_t size)
{
    int w = 0, h = 0;
    if (!declaredSize(data, size, w, h) || (juce::int64) w * (juce::int64) h > maxPixels)
        return {};
    const auto* d = static_cast<const unsigned char*>(data);
    if (isWebP(d, size))
        return decodeWebP(d, size, w, h);
    if (pngSize(d, size, w, h))
        return decodePng(d, size, w, h);
    if (jpegSize(d, size, w, h))
        return decodeJpeg(d, size, w, h);
    return decodeGif(d, size);
}
} // namespace t3k::pictures
