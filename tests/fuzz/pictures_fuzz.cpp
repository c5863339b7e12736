// Fuzz target of the cover pictures: any bytes are decoded as the catalogue decodes a picture
// it fetched or a cover file it reads (PNG, JPEG, GIF, WebP, told apart by content), and the
// result is cut to the cover square as the catalogue shows it. Whatever the bytes, this must
// end with a picture or none: no crash, no unbounded memory or time. Built into the catalogue
// tests, which run it over its corpus (tests/fixtures/fuzz/pictures), and into a libFuzzer
// binary by scripts/fuzz-pictures.sh; the catalogue tests hold the reply target too, so there
// the entry point has its own name.
#include "catalogue/Images.h"
#include "catalogue/Pictures.h"

#include <cstddef>
#include <cstdint>

#ifndef TQ_PICTURES_FUZZ_ENTRY
#define TQ_PICTURES_FUZZ_ENTRY tqPicturesFuzzOne
#endif

extern "C" int TQ_PICTURES_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size)
{
    int w = 0, h = 0;
    const bool sized = t3k::pictures::declaredSize(data, size, w, h);
    const auto picture = t3k::pictures::decode(data, size);
    if (picture.isValid())
    {
        // A picture is never larger than its header said, nor past the cap.
        if (!sized || picture.getWidth() > juce::jmax(w, 1) || picture.getHeight() > juce::jmax(h, 1)
            || (juce::int64) picture.getWidth() * picture.getHeight() > t3k::pictures::maxPixels)
            __builtin_trap();
        juce::ignoreUnused(t3k::Images::coverSquare(picture, 32));
    }
    return 0;
}
