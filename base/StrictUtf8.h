#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

/** The one check of UTF-8 from outside the program. Header only, so that the checker program,
    which links no library of ours, shares it. Any thread. */
namespace tq::outside
{
/** True when the bytes are UTF-8 by its strict rules: shortest forms only, no surrogates,
    nothing past U+10FFFF. JUCE's own check lets overlong forms through, which its decoder then
    reads as the ASCII characters they spell. */
inline bool isStrictUtf8(const char* bytes, std::size_t size)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    const auto* const end = s + size;
    while (s < end)
    {
        // Most of a document is ASCII: eight bytes without a high bit are passed at once, and
        // the bytes below check everything else one at a time.
        for (std::uint64_t word = 0; end - s >= 8; s += 8)
        {
            std::memcpy(&word, s, 8);
            if ((word & 0x8080808080808080u) != 0)
                break;
        }
        if (s == end)
            break;
        const unsigned c = *s++;
        if (c < 0x80)
            continue;
        // The first continuation byte's range excludes overlong forms (E0, F0), surrogates (ED)
        // and code points past U+10FFFF (F4); C0, C1 and F5 to FF never start a sequence.
        unsigned low = 0x80, high = 0xbf;
        std::ptrdiff_t following = 0;
        if (c >= 0xc2 && c <= 0xdf)
            following = 1;
        else if (c >= 0xe0 && c <= 0xef)
        {
            following = 2;
            if (c == 0xe0)
                low = 0xa0;
            else if (c == 0xed)
                high = 0x9f;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            following = 3;
            if (c == 0xf0)
                low = 0x90;
            else if (c == 0xf4)
                high = 0x8f;
        }
        else
            return false;
        if (end - s < following || s[0] < low || s[0] > high)
            return false;
        for (std::ptrdiff_t i = 1; i < following; ++i)
            if ((s[i] & 0xc0) != 0x80)
                return false;
        s += following;
    }
    return true;
}

/** Appends the UTF-8 bytes of one code point (at most U+10FFFF; the caller keeps surrogates
    out when the text must be strict). */
inline void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    else
    {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}
} // namespace tq::outside
