#include "catalogue/Pictures.h"

#include <webp/decode.h>

#include <cstring>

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

juce::Image decodeWebP(const unsigned char* d, std::size_t n, int w, int h)
{
    juce::Image image(juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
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
    auto image = juce::ImageFileFormat::loadFrom(data, size);
    if (!image.isValid())
        return {};
    return juce::SoftwareImageType().convert(image);
}
} // namespace t3k::pictures
