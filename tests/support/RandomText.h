#pragma once
// Random texts for the round-trip tests of what the program stores: characters from every
// Unicode plane, control characters, quotes, backslashes, ampersands and markup, at times
// starting with '<' or white space. The same generator state gives the same texts.
#include "base/StrictUtf8.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <random>
#include <string>

namespace tq::test
{

/** One Unicode scalar value other than U+0000 (a JUCE text ends there): plain ASCII, a control
    character, one of `"\&<>'` and blanks, a character of the basic plane or of planes 1 to 16. */
inline juce::uint32 randomCharacter(std::mt19937& rng)
{
    static const char specials[] = "\"\\&<>' \t\r\n";
    switch (std::uniform_int_distribution<int>(0, 4)(rng))
    {
        case 0: return std::uniform_int_distribution<juce::uint32>(0x20, 0x7e)(rng);
        case 1:
        {
            const auto c = std::uniform_int_distribution<juce::uint32>(1, 0x20)(rng);
            return c == 0x20 ? 0x7f : c;
        }
        case 2: return static_cast<unsigned char>(specials[std::uniform_int_distribution<int>(0, 9)(rng)]);
        case 3:
        {
            // The basic plane without the surrogate halves, which are no characters.
            auto c = std::uniform_int_distribution<juce::uint32>(0x80, 0xffff - 0x800)(rng);
            return c >= 0xd800 ? c + 0x800 : c;
        }
        default: return std::uniform_int_distribution<juce::uint32>(0x10000, 0x10ffff)(rng);
    }
}

/** A text of `length` characters; one in four starts with '<', one in four with white space. */
inline juce::String randomText(std::mt19937& rng, int length)
{
    std::string bytes;
    int i = 0;
    const int start = std::uniform_int_distribution<int>(0, 3)(rng);
    if (length > 0 && start == 0)
    {
        bytes += '<';
        ++i;
    }
    else if (length > 0 && start == 1)
    {
        bytes += " \t\n"[std::uniform_int_distribution<int>(0, 2)(rng)];
        ++i;
    }
    for (; i < length; ++i)
        tq::outside::appendUtf8(bytes, randomCharacter(rng));
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

/** A length for a random text: mostly short, at times up to `longest`. */
inline int randomLength(std::mt19937& rng, int longest)
{
    if (std::uniform_int_distribution<int>(0, 7)(rng) == 0)
        return std::uniform_int_distribution<int>(0, longest)(rng);
    return std::uniform_int_distribution<int>(0, std::min(longest, 40))(rng);
}
} // namespace tq::test
