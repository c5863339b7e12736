#pragma once

#include <juce_core/juce_core.h>

namespace tq
{
/** True when `text` is exactly what `juce::MemoryBlock::toBase64Encoding` writes: a decimal
    byte count, ".", and as many characters of JUCE's alphabet as that count needs. JUCE's own
    decoder trusts the count (a damaged one allocates without limit or throws), so outside
    text is checked here first. Any thread. */
bool isMemoryBlockText(const juce::String& text);

/** Decodes JUCE's memory-block text into `out` after checking it; false, with `out` empty,
    when the text is not in that form. Any thread. */
bool decodeMemoryBlockText(const juce::String& text, juce::MemoryBlock& out);
} // namespace tq
