#include "catalogue/Pictures.h"

#include <cstdio> // before jpeglib.h, which names FILE

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <array>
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

bool stopped(const std::atomic<bool>* stop)
{
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

juce::Image blankPicture(int w, int h)
{
    return juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

juce::Image decodeWebP(const unsigned char* d, std::size_t n, int w, int h, const std::atomic<bool>* stop)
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
    const bool ok = !stopped(stop) && WebPDecode(d, n, &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    return ok && !stopped(stop) ? image : juce::Image();
}

// ---- PNG through libpng. Its errors must not return to it: the handler jumps back to the
// function that set the jump last (the header's reader, then the rows'), which holds no
// object with a destructor, and the caller then frees libpng's state. JUCE's own PNG reader returns from the handler when built
// against the system's libpng, and libpng then jumps into a stack frame that is gone.
struct PngReading
{
    std::jmp_buf jump;
    const unsigned char* data;
    std::size_t size;
    std::size_t at;
    bool readingRows;
    int passes;
    png_uint_32 height;
    // Set when libpng asks for more bytes after it delivered the last row.
    bool rowsDone;
    const std::atomic<bool>* stop;
};

// The most a row of libpng's may take: it holds two of them (the row and the one before),
// each as wide as its transforms make a pixel (up to 8 bytes for 16-bit pictures, 4 for the
// others), beside our picture of at most 64 MiB. Every picture of 8 bits a channel or fewer
// fits; only 16-bit pictures more than 8,388,608 pixels wide do not.
constexpr std::size_t maxPngRowBytes = 64u * 1024 * 1024;

// Chunks a cover does not need. Text, profiles and metadata would be read, inflated and kept
// however many a file holds; none of them changes the pixels of the transforms used here.
// PLTE and tRNS stay: they do.
constexpr png_byte pngSkippedChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                        "sBIT\0sCAL\0sPLT\0sTER\0sRGB\0tEXt\0tIME\0zTXt";

[[noreturn]] void pngError(png_structp png, png_const_charp)
{
    std::longjmp(static_cast<PngReading*>(png_get_error_ptr(png))->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, std::size_t count)
{
    auto& r = *static_cast<PngReading*>(png_get_io_ptr(png));
    // After the last row libpng inflates the rest of the picture data to its end, which a
    // few megabytes can make gigabytes of: the picture is complete, so reading stops here.
    if (r.readingRows
        && (r.passes > 1 ? png_get_current_pass_number(png) >= 7 : png_get_current_row_number(png) >= r.height))
    {
        r.rowsDone = true;
        png_error(png, "all rows read");
    }
    if (count > r.size - r.at || stopped(r.stop))
        png_error(png, "cut short");
    std::memcpy(out, r.data + r.at, count);
    r.at += count;
}

juce::uint32 crc32Of(const unsigned char* d, std::size_t n)
{
    static const auto table = [] {
        std::array<juce::uint32, 256> t {};
        for (juce::uint32 i = 0; i < 256; ++i)
        {
            auto c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    juce::uint32 c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i)
        c = table[(c ^ d[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// Whether the checksum of the chunk that holds byte `at` fits. libpng checks each chunk once
// it has read it; reading stops inside the last one, so that one is checked here.
bool pngChunkAtIsWhole(const unsigned char* d, std::size_t n, std::size_t at)
{
    for (std::size_t start = 8; start + 8 <= n;)
    {
        const auto length = (std::size_t) be32(d + start);
        if (length > n - start - 8 || n - start - 8 - length < 4)
            return false;
        const auto end = start + 8 + length;
        if (at <= end)
            return at >= start + 8 && crc32Of(d + start + 4, length + 4) == be32(d + end);
        start = end + 4;
    }
    return false;
}

// Reads the header and sets the transforms to 8-bit BGRA rows, or BGR rows for a picture
// without transparency, whatever its colour type, depth and interlace. `channels` is what
// libpng will put out, 3 or 4: an invalid tRNS chunk, which libpng drops, gives none.
bool readPngHeader(png_structp png, png_infop info, PngReading& reading, png_uint_32 w, png_uint_32 h, int& channels)
{
    if (setjmp(reading.jump) != 0)
        return false;
    png_set_read_fn(png, &reading, pngRead);
    png_set_user_limits(png, w, h);
    // No chunk is longer than the file that holds it; the picture data is exempt in libpng.
    png_set_chunk_malloc_max(png, reading.size);
    png_set_chunk_cache_max(png, 1); // keeps none of the chunks it would store
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, pngSkippedChunks, (int) sizeof(pngSkippedChunks) / 5);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != w || png_get_image_height(png, info) != h)
        return false;
    if ((std::size_t) w * (png_get_bit_depth(png, info) > 8 ? 8u : 4u) > maxPngRowBytes)
        return false;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    reading.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    channels = png_get_channels(png, info);
    return (channels == 3 || channels == 4) && png_get_rowbytes(png, info) == (std::size_t) w * (std::size_t) channels;
}

bool readPngRows(png_structp png, PngReading& reading, png_bytepp rows)
{
    if (setjmp(reading.jump) != 0)
        return reading.rowsDone && pngChunkAtIsWhole(reading.data, reading.size, reading.at);
    reading.readingRows = true;
    // Row by row, as png_read_image would, so that a stop is seen between rows.
    for (int pass = 0; pass < reading.passes; ++pass)
        for (png_uint_32 y = 0; y < reading.height; ++y)
        {
            if (stopped(reading.stop))
                return false;
            png_read_row(png, rows[y], nullptr);
        }
    return true;
}

// JUCE's ARGB pixels are premultiplied BGRA in memory, its RGB pixels BGR (on little-endian
// machines), so libpng's rows are the image's lines.
juce::Image decodePng(const unsigned char* d, std::size_t n, int w, int h, const std::atomic<bool>* stop)
{
    PngReading reading {};
    reading.data = d;
    reading.size = n;
    reading.height = (png_uint_32) h;
    reading.stop = stop;
    auto png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, pngError, pngWarning);
    if (png == nullptr)
        return {};
    auto info = png_create_info_struct(png);
    int channels = 0;
    bool ok = info != nullptr && readPngHeader(png, info, reading, (png_uint_32) w, (png_uint_32) h, channels);
    const bool alpha = channels == 4;
    juce::Image image;
    if (ok)
    {
        // Cleared: libpng only warns about picture data that ends early and reads on, so what
        // stands in the missing rows must not be whatever the memory held.
        image = juce::Image(alpha ? juce::Image::ARGB : juce::Image::RGB, w, h, true, juce::SoftwareImageType());
        juce::Image::BitmapData bits(image, juce::Image::BitmapData::readWrite);
        std::vector<png_bytep> rows((std::size_t) h);
        for (int y = 0; y < h; ++y)
            rows[(std::size_t) y] = bits.getLinePointer(y);
        ok = readPngRows(png, reading, rows.data());
        if (ok && alpha)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    reinterpret_cast<juce::PixelARGB*>(bits.getPixelPointer(x, y))->premultiply();
    }
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return ok ? image : juce::Image();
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
// What all scans together may decode, in blocks of 8 x 8 samples of one component: a scan
// costs about the same per block however little data it holds, so a large picture of many
// cheap scans is slow within the scan cap. Twenty-four walks over one component of the largest
// picture, well above the fourteen of a usual progressive file of that size with full-size
// colour; smaller pictures reach the scan cap first.
constexpr long long maxJpegScanBlocks = 24LL * maxPixels / 64;
// libjpeg's own buffers (a progressive file keeps every coefficient) beyond which it fails.
constexpr long maxJpegMemory = 256L * 1024 * 1024;

struct JpegProgress
{
    jpeg_progress_mgr manager; // first: libjpeg hands this back as its own type
    bool readingScans;
    long long blocksLeft;
    const std::atomic<bool>* stop;
};

[[noreturn]] void jpegExit(j_common_ptr common)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(common->err)->jump, 1);
}

void jpegQuiet(j_common_ptr) {}
void jpegQuietLevel(j_common_ptr, int) {}

// While libjpeg takes in a file of several scans it calls this before each row of blocks of
// the current scan, and before each line it puts out.
void jpegProgress(j_common_ptr common)
{
    if (!common->is_decompressor)
        return;
    const auto& jpeg = *reinterpret_cast<j_decompress_ptr>(common);
    auto& progress = *reinterpret_cast<JpegProgress*>(common->progress);
    if (jpeg.input_scan_number > maxJpegScans || stopped(progress.stop))
        jpegExit(common);
    if (!progress.readingScans)
        return;
    auto blocks = (long long) jpeg.MCUs_per_row * jpeg.blocks_in_MCU;
    if (jpeg.comps_in_scan == 1 && jpeg.cur_comp_info[0] != nullptr)
        blocks *= jpeg.cur_comp_info[0]->v_samp_factor;
    progress.blocksLeft -= blocks;
    if (progress.blocksLeft < 0)
        jpegExit(common);
}

bool readJpegRows(jpeg_decompress_struct& jpeg, JpegErrors& errors, JpegProgress& progress, const unsigned char* d,
                  std::size_t n, juce::Image::BitmapData& bits)
{
    if (setjmp(errors.jump) != 0)
        return false;
    jpeg_create_decompress(&jpeg);
    jpeg.mem->max_memory_to_use = maxJpegMemory;
    jpeg.progress = &progress.manager;
    jpeg_mem_src(&jpeg, d, (unsigned long) n);
    if (jpeg_read_header(&jpeg, TRUE) != JPEG_HEADER_OK)
        return false;
    jpeg.out_color_space = JCS_EXT_BGR; // the byte order of JUCE's RGB pixels
    progress.readingScans = true;
    jpeg_start_decompress(&jpeg);
    progress.readingScans = false;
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

juce::Image decodeJpeg(const unsigned char* d, std::size_t n, int w, int h, const std::atomic<bool>* stop)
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
        JpegProgress progress {};
        progress.manager.progress_monitor = jpegProgress;
        progress.blocksLeft = maxJpegScanBlocks;
        progress.stop = stop;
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
bool decodeGifPixels(int minimumSize, GifBits& input, GifCanvas& canvas, const std::atomic<bool>* stop)
{
    constexpr int tableSize = 4096;
    const int clear = 1 << minimumSize, end = clear + 1;
    std::vector<juce::uint16> prefix(tableSize);
    std::vector<unsigned char> suffix(tableSize), first(tableSize), stack(tableSize + 1);
    for (int c = 0; c < clear; ++c)
        suffix[(std::size_t) c] = first[(std::size_t) c] = (unsigned char) c;
    int size = minimumSize + 1, next = clear + 2, previous = -1;
    for (int codes = 0; !canvas.full(); ++codes)
    {
        // A code gives at most 4096 pixels: a stop is seen within about a million.
        if (codes % 256 == 0 && stopped(stop))
            return false;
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

juce::Image decodeGif(const unsigned char* d, std::size_t n, const std::atomic<bool>* stop)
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
        ok = decodeGifPixels(minimumSize, input, canvas, stop);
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

juce::Image decode(const void* data, std::size_t size, const std::atomic<bool>* stop)
{
    int w = 0, h = 0;
    if (!declaredSize(data, size, w, h) || (juce::int64) w * (juce::int64) h > maxPixels)
        return {};
    const auto* d = static_cast<const unsigned char*>(data);
    if (isWebP(d, size))
        return decodeWebP(d, size, w, h, stop);
    if (pngSize(d, size, w, h))
        return decodePng(d, size, w, h, stop);
    if (jpegSize(d, size, w, h))
        return decodeJpeg(d, size, w, h, stop);
    return decodeGif(d, size, stop);
}
} // namespace t3k::pictures
