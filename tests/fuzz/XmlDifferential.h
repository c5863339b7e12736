#pragma once
// The promise of the one reader of outside XML, checked on any bytes: whenever it accepts a
// document, JUCE's own parser reads the same text to the same tree (its text elements aside,
// which the reader leaves out), and what JUCE writes from that tree reads back unchanged. A
// broken promise stops the fuzzer (and fails the corpus tests) with a trap.
#include "base/OutsideText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace tq::fuzz
{
/** True when both trees have the same tags, attributes in the same order with the same values,
    and the same elements in the same order, text elements of `juces` left out. */
inline bool sameTree(const juce::XmlElement& ours, const juce::XmlElement& juces)
{
    std::vector<std::pair<const juce::XmlElement*, const juce::XmlElement*>> pending { { &ours, &juces } };
    while (!pending.empty())
    {
        const auto [a, b] = pending.back();
        pending.pop_back();
        if (a->isTextElement() || a->getTagName() != b->getTagName() || a->getNumAttributes() != b->getNumAttributes())
            return false;
        for (int i = 0; i < a->getNumAttributes(); ++i)
            if (a->getAttributeName(i) != b->getAttributeName(i) || a->getAttributeValue(i) != b->getAttributeValue(i))
                return false;
        const auto* x = a->getFirstChildElement();
        const auto* y = b->getFirstChildElement();
        for (;;)
        {
            while (y != nullptr && y->isTextElement())
                y = y->getNextElement();
            if (x == nullptr || y == nullptr)
                break;
            pending.push_back({ x, y });
            x = x->getNextElement();
            y = y->getNextElement();
        }
        if (x != nullptr || y != nullptr)
            return false;
    }
    return true;
}

/** The length of the longest attribute value in the tree, in bytes. */
inline std::size_t longestValue(const juce::XmlElement& root)
{
    std::size_t longest = 0;
    std::vector<const juce::XmlElement*> pending { &root };
    while (!pending.empty())
    {
        const auto* e = pending.back();
        pending.pop_back();
        for (int i = 0; i < e->getNumAttributes(); ++i)
            longest = std::max(longest, e->getAttributeValue(i).getNumBytesAsUTF8());
        for (const auto* child : e->getChildIterator())
            pending.push_back(child);
    }
    return longest;
}

/** Checks the promise on one input. */
inline void checkAgainstJuce(const std::uint8_t* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const char*>(data);
    const auto ours = outside::parseXml(bytes, size);
    if (ours == nullptr)
        return;
    // JUCE's parser gets the text as it gets a file's: up to the first zero byte, after the
    // byte-order mark.
    auto length = strnlen(bytes, size);
    if (length >= 3 && std::memcmp(bytes, "\xef\xbb\xbf", 3) == 0)
    {
        bytes += 3;
        length -= 3;
    }
    // JUCE's parser appends each reference in a value to a string it measures first, so a long
    // value takes it time in the square of its length: the program hands it none (the settings
    // files keep document values short), and the comparison leaves such documents out.
    if (longestValue(*ours) <= 64 * 1024)
    {
        const juce::String text(juce::CharPointer_UTF8(bytes), juce::CharPointer_UTF8(bytes + length));
        const auto juces = juce::parseXML(text);
        if (juces == nullptr || !sameTree(*ours, *juces))
            __builtin_trap();
    }
    const auto again = outside::parseXml(ours->toString());
    if (again == nullptr || !sameTree(*again, *ours))
        __builtin_trap();
}
/** Checks that the file reader, which reads a file in pieces, gives what the reader of the
    whole text gives, with pieces cut at a place that varies with the input. */
inline void checkFileReading(const std::uint8_t* data, std::size_t size, const juce::File& file)
{
    if (!file.replaceWithData(data, size))
        return;
    const auto* bytes = reinterpret_cast<const char*>(data);
    const auto whole = outside::parseXml(bytes, size);
    const std::size_t chunk = 1 + (size * 7919) % (size < 4096 ? 13 : 65521);
    const auto pieces = outside::detail::parseXmlFile(file, outside::kDocumentCap, chunk);
    (void) file.deleteFile();
    if ((whole == nullptr) != (pieces == nullptr) || (whole != nullptr && !sameTree(*pieces, *whole)))
        __builtin_trap();
}
} // namespace tq::fuzz
