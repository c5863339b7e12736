#include "app/MemoryBlockText.h"

#include <cstdint>

namespace tq
{
bool isMemoryBlockText(const juce::String& text)
{
    const int dot = text.indexOfChar('.');
    // Ten digits are more than any block this program writes (the count is a size_t, but a
    // block of several gigabytes is no state).
    if (dot <= 0 || dot > 10)
        return false;
    std::uint64_t count = 0;
    for (int i = 0; i < dot; ++i)
    {
        const auto c = text[i];
        if (c < '0' || c > '9')
            return false;
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const std::uint64_t needed = (count * 8 + 5) / 6;
    if (static_cast<std::uint64_t>(text.length() - dot - 1) != needed)
        return false;
    static const juce::String alphabet(".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+");
    for (auto p = text.getCharPointer() + (dot + 1); !p.isEmpty(); ++p)
        if (!alphabet.containsChar(*p))
            return false;
    return true;
}

bool decodeMemoryBlockText(const juce::String& text, juce::MemoryBlock& out)
{
    out.reset();
    if (!isMemoryBlockText(text))
        return false;
    if (!out.fromBase64Encoding(text))
    {
        out.reset();
        return false;
    }
    return true;
}
} // namespace tq
