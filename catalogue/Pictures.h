#pragma once

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstddef>

namespace t3k::pictures
{
/** The largest picture any cover decode accepts, in pixels: a small file can declare an
    enormous canvas, and decoding one would take gigabytes. */
inline constexpr juce::int64 maxPixels = 4096 * 4096;

/** Width and height as the file's header declares them (PNG, JPEG, GIF or WebP), read
    without decoding. False when the format is unknown or the header is broken. Any thread. */
bool declaredSize(const void* data, std::size_t size, int& width, int& height);

/** Decodes PNG, JPEG, GIF or WebP by content into a software image, RGB for a picture
    without transparency (JPEG, PNG without alpha) and ARGB otherwise, through our own
    decoders (libpng, libjpeg, libwebp and our GIF reader), never JUCE's: every error of a
    damaged or cut file ends here as a null picture. Null too when the data is not a
    picture or declares more than `maxPixels`, and for the few pictures within it that
    would cost more than about a second or 256 MB (a 16-bit PNG over 8,388,608 pixels wide,
    a large progressive JPEG of too many scans). The first picture of an animated GIF.
    Any thread. `stop`, when given, is read between rows and scans (PNG, JPEG, GIF) and
    before and after a WebP: once it holds true the decode ends soon with a null picture. */
juce::Image decode(const void* data, std::size_t size, const std::atomic<bool>* stop = nullptr);
} // namespace t3k::pictures
