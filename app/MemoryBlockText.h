#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace tq
{
/** The largest block any memory-block text of a document may hold: the document cap. */
inline constexpr std::uint64_t kMemoryBlockTextLimit = 256u * 1024u * 1024u;
/** The largest embedded zlib stream: above zlib's bound for a 32 MiB file. */
inline constexpr std::uint64_t kFileDataLimit = 34u * 1024u * 1024u;

/** True when `text` is exactly what `juce::MemoryBlock::toBase64Encoding` writes: a decimal
    byte count, ".", and as many characters of JUCE's alphabet as that count needs. JUCE's own
    decoder trusts the count (a damaged one allocates without limit or throws), so outside
    text is checked here first: digits only, a count of at most `limit` bytes, and exactly the
    characters that count needs. Any thread. */
bool isMemoryBlockText(const juce::String& text, std::uint64_t limit = kMemoryBlockTextLimit);

/** Decodes JUCE's memory-block text into `out` after checking it; false, with `out` empty,
    when the text is not in that form. Any thread. */
bool decodeMemoryBlockText(const juce::String& text, juce::MemoryBlock& out,
                           std::uint64_t limit = kMemoryBlockTextLimit);
} // namespace tq
