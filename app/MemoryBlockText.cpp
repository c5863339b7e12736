#include "app/MemoryBlockText.h"

#include <array>
#include <cstdint>

namespace tq
{
bool isMemoryBlockText(const juce::String& text, std::uint64_t limit)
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
    if (count > limit)
        return false;
    const std::uint64_t needed = (count * 8 + 5) / 6;
    if (static_cast<std::uint64_t>(text.length() - dot - 1) != needed)
        return false;
    static const auto inAlphabet = [] {
        std::array<bool, 128> table {};
        for (const char* c = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"; *c != 0; ++c)
            table[static_cast<std::size_t>(*c)] = true;
        return table;
    }();
    for (auto p = text.getCharPointer() + (dot + 1); !p.isEmpty(); ++p)
    {
        const auto c = static_cast<std::uint32_t>(*p);
        if (c >= 128 || !inAlphabet[c])
            return false;
    }
    return true;
}

bool decodeMemoryBlockText(const juce::String& text, juce::MemoryBlock& out, std::uint64_t limit)
{
    out.reset();
    if (!isMemoryBlockText(text, limit))
        return false;
    try
    {
        if (out.fromBase64Encoding(text))
            return true;
    }
    catch (const std::exception&)
    {
        // A failed allocation leaves nothing half-decoded.
        out.reset();
        return false;
    }
    out.reset();
    return false;
}
} // namespace tq
