#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

/** Readers for XML that comes from outside the program (a host's state, preset and block-preset
    files, a plug-in identity). JUCE's parser follows a DOCTYPE's external file and recurses once
    per nesting level, so text is checked before it reaches the parser. Any thread; nothing is
    thrown. */
namespace tq::outside
{
/** The largest document read at all, in bytes. */
inline constexpr juce::int64 kDocumentCap = 256 * 1024 * 1024;
/** Deepest element nesting the program's documents need, with room to spare. */
inline constexpr int kMaxDepth = 16;

/** True when `text` holds no DOCTYPE (or other declaration besides comments and character
    data) and no element nested deeper than `kMaxDepth`. */
bool isSafeXml(const juce::String& text);

/** Parses checked text; null when it is refused or not well-formed. */
std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text);

/** Reads a regular file of at most `cap` bytes as UTF-8 text; false for anything else
    (folders, devices, pipes, unreadable or longer files). */
bool readTextFile(const juce::File& file, juce::int64 cap, juce::String& text);

/** A file of at most `cap` bytes, read and parsed as above; null when refused. */
std::unique_ptr<juce::XmlElement> parseXmlFile(const juce::File& file, juce::int64 cap = kDocumentCap);

/** Unwraps JUCE's binary XML wrapper (magic, length, UTF-8 text) with the same checks; null
    for anything else or a text over `kDocumentCap`. */
std::unique_ptr<juce::XmlElement> unwrapBinary(const void* data, std::size_t size);

/** True when the path names a regular file (links followed); devices, pipes, sockets and
    folders are not. */
bool isRegularFile(const juce::String& path);
} // namespace tq::outside
