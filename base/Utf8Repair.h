#pragma once

#include "base/StrictUtf8.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

/** Repair of text that reached a juce::String as UTF-8 bytes copied one byte per character:
    JUCE 7.0.5's LV2 host does that with the names and makers lilv gives it, so "μ" arrives as
    "Î¼". Header only, so that the checker program, which links no library of ours, shares it.
    Any thread. */
namespace tq::text
{
/** `text` decoded as UTF-8 when it is such a byte-per-character copy: every character at most
    U+00FF, at least one above U+007F, and the bytes they stand for strictly valid UTF-8.
    Anything else, a correct name among it ("Ölwerk", "μ-Law"), comes back unchanged. A correct
    name whose characters happen to spell UTF-8 as bytes ("Tempo ×½") cannot be told from a
    copy: give only texts known to be copies (what JUCE's LV2 host gave, a list written before
    the repair). */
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
    if (!beyondAscii || !outside::isStrictUtf8(bytes.data(), bytes.size()))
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
