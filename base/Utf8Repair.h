#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

/** Repair of text that reached a juce::String as UTF-8 bytes copied one byte per character:
    JUCE 7.0.5's LV2 host does that with the names and makers lilv gives it, so "μ" arrives as
    "Î¼". Header only, so that the checker program, which links no library of ours, shares it.
    Any thread. */
namespace tq::text
{
namespace detail
{
/** True when `bytes` is UTF-8 by the standard's rules: no overlong form, no surrogate, nothing
    past U+10FFFF, no stray or missing continuation byte. */
inline bool isStrictUtf8(const std::string& bytes)
{
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n)
    {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t value = 0;
        std::uint32_t smallest = 0;
        if ((lead & 0xe0) == 0xc0)
        {
            length = 2;
            value = lead & 0x1fu;
            smallest = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            length = 3;
            value = lead & 0x0fu;
            smallest = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            length = 4;
            value = lead & 0x07u;
            smallest = 0x10000;
        }
        else
        {
            return false;
        }
        if (length > n - i)
            return false;
        for (std::size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3fu);
        }
        if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}
} // namespace detail

/** `text` decoded as UTF-8 when it is such a byte-per-character copy: every character at most
    U+00FF, at least one above U+007F, and the bytes they stand for strictly valid UTF-8.
    Anything else, a correct name among it ("Ölwerk", "μ-Law"), comes back unchanged. */
inline juce::String decodeByteCopiedUtf8(const juce::String& text)
{
    std::string bytes;
    bool beyondAscii = false;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = static_cast<std::uint32_t>(p.getAndAdvance());
        if (c > 0xff)
            return text;
        beyondAscii = beyondAscii || c >= 0x80;
        bytes.push_back(static_cast<char>(c));
    }
    if (!beyondAscii || !detail::isStrictUtf8(bytes))
        return text;
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

/** The byte-per-character copy of `text`'s UTF-8, as JUCE's LV2 host makes it: the inverse of
    `decodeByteCopiedUtf8` for any text with a character above U+007F. */
inline juce::String byteCopiedUtf8(const juce::String& text)
{
    // Built whole: appending to a juce::String one character at a time measures it each time.
    std::u32string copy;
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
        copy.push_back(static_cast<char32_t>(static_cast<unsigned char>(*p)));
    return juce::String(
        juce::CharPointer_UTF32(reinterpret_cast<const juce::CharPointer_UTF32::CharType*>(copy.c_str())));
}
} // namespace tq::text
