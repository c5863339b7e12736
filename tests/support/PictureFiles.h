#pragma once

// Picture files written byte by byte for the decoder's tests and benchmarks: PNG chunks of any
// content (checksums right or wrong, lengths that lie), picture data streams cut where a test
// needs, and progressive JPEGs with scans repeated. Encoders refuse to write most of these.

#include <cstdio> // before jpeglib.h, which names FILE

#include <jpeglib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace tqtest::pictures
{
inline void putBe32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((char) (v >> shift));
}

/** One chunk: length, type, data and its checksum. */
inline std::string pngChunk(const char* type, const std::string& data)
{
    std::string out;
    putBe32(out, (std::uint32_t) data.size());
    const auto body = std::string(type, 4) + data;
    out += body;
    putBe32(out, (std::uint32_t) crc32(0, reinterpret_cast<const Bytef*>(body.data()), (uInt) body.size()));
    return out;
}

inline std::string pngHeader(std::uint32_t w, std::uint32_t h, int depth, int colourType, bool interlaced = false)
{
    std::string data;
    putBe32(data, w);
    putBe32(data, h);
    data += { (char) depth, (char) colourType, 0, 0, (char) (interlaced ? 1 : 0) };
    return pngChunk("IHDR", data);
}

/** The signature and the chunks given, in order (the header first). */
inline std::string pngFile(const std::vector<std::string>& chunks)
{
    std::string out = "\x89PNG\r\n\x1a\n";
    for (const auto& c : chunks)
        out += c;
    return out;
}

/** A zlib stream written in pieces: each `add` flushes to a byte boundary, so a piece can end
    one chunk of picture data and the next piece start another. */
class Deflater
{
public:
    Deflater()
    {
        if (deflateInit(&stream, 9) != Z_OK)
            throw std::runtime_error("deflateInit");
    }
    ~Deflater() { deflateEnd(&stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    std::string add(const std::string& raw, bool last) { return add(raw.data(), raw.size(), last); }

    std::string add(const char* raw, std::size_t size, bool last)
    {
        std::string out;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw));
        stream.avail_in = (uInt) size;
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;)
        {
            char buffer[65536];
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof(buffer);
            const int result = deflate(&stream, flush);
            out.append(buffer, sizeof(buffer) - stream.avail_out);
            if (result == Z_STREAM_END || (stream.avail_out != 0 && stream.avail_in == 0 && !last))
                break;
            if (result != Z_OK && result != Z_BUF_ERROR)
                throw std::runtime_error("deflate");
        }
        return out;
    }

private:
    z_stream stream {};
};

inline std::string deflated(const std::string& raw)
{
    Deflater d;
    return d.add(raw, true);
}

/** The colour of pixel (x, y) in the RGB pictures below. */
inline void rgbAt(int x, int y, unsigned char* px)
{
    px[0] = (unsigned char) (x * 40);
    px[1] = (unsigned char) (y * 50);
    px[2] = (unsigned char) (7 + x + y);
}

/** The filtered rows of an 8-bit RGB picture as its picture data holds them, in the seven
    passes of Adam7 when `interlaced`. */
inline std::string rgbRows(int w, int h, bool interlaced)
{
    struct Pass
    {
        int x, y, dx, dy;
    };
    const std::vector<Pass> passes =
        interlaced ? std::vector<Pass> { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 },
                                         { 0, 2, 2, 4 }, { 1, 0, 2, 2 }, { 0, 1, 1, 2 } }
                   : std::vector<Pass> { { 0, 0, 1, 1 } };
    std::string raw;
    for (const auto& p : passes)
    {
        if (p.x >= w || p.y >= h)
            continue;
        for (int y = p.y; y < h; y += p.dy)
        {
            raw.push_back(0);
            for (int x = p.x; x < w; x += p.dx)
            {
                unsigned char px[3];
                rgbAt(x, y, px);
                raw.append(reinterpret_cast<const char*>(px), 3);
            }
        }
    }
    return raw;
}

/** A progressive JPEG of w x h with every component at full resolution, of noise or of one
    flat grey, with its scan number `scan` (0: the DC of all components; 1: the first AC band
    of the luma) repeated `repeats` more times before the end, the tables before it included:
    libjpeg reads each repeat as another pass over the picture. */
inline std::string progressiveJpeg(int w, int h, bool noise, int scan, int repeats)
{
    jpeg_compress_struct jpeg {};
    jpeg_error_mgr errors {};
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&jpeg, &out, &size);
    jpeg.image_width = (JDIMENSION) w;
    jpeg.image_height = (JDIMENSION) h;
    jpeg.input_components = 3;
    jpeg.in_color_space = JCS_RGB;
    jpeg_set_defaults(&jpeg);
    jpeg.comp_info[0].h_samp_factor = jpeg.comp_info[0].v_samp_factor = 1;
    jpeg_simple_progression(&jpeg);
    jpeg_start_compress(&jpeg, TRUE);
    std::vector<unsigned char> row((std::size_t) w * 3, 128);
    std::uint32_t seed = 1;
    while (jpeg.next_scanline < jpeg.image_height)
    {
        if (noise)
            for (auto& b : row)
                b = (unsigned char) ((seed = seed * 1664525u + 1013904223u) >> 24);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&jpeg, &r, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    std::string file(reinterpret_cast<const char*>(out), size);
    std::free(out);

    // Markers after the frame header, each to the next: a scan runs from the tables before
    // it to the end of its data.
    const auto byteAt = [&file](std::size_t i) { return (unsigned char) file[i]; };
    const auto segmentEnd = [&](std::size_t at) {
        auto end = at + 2 + (std::size_t)((byteAt(at + 2) << 8) | byteAt(at + 3));
        if (byteAt(at + 1) == 0xda)
            while (
                end + 1 < file.size()
                && !(byteAt(end) == 0xff && byteAt(end + 1) != 0 && (byteAt(end + 1) < 0xd0 || byteAt(end + 1) > 0xd7)))
                ++end;
        return end;
    };
    auto at = segmentEnd(file.find("\xff\xc2"));
    std::size_t start = at;
    for (int found = 0;; at = segmentEnd(at))
    {
        if (at + 1 >= file.size() || byteAt(at + 1) == 0xd9)
            throw std::runtime_error("no such scan");
        if (byteAt(at + 1) != 0xda)
            continue;
        if (found++ == scan)
        {
            const auto unit = file.substr(start, segmentEnd(at) - start);
            std::string repeated;
            for (int i = 0; i < repeats; ++i)
                repeated += unit;
            file.insert(file.size() - 2, repeated);
            return file;
        }
        start = segmentEnd(at);
    }
}
} // namespace tqtest::pictures
