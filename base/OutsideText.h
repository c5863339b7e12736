#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

/** The one reader of XML that comes from outside the program (a host's state, preset and
    block-preset files, a plug-in identity, the known plug-in list, the checker's result, the
    settings files). JUCE's parser follows a DOCTYPE's external file, recurses once per nesting
    level and reads forms that are not XML (unquoted values) as nested elements, so outside text
    never reaches it: this parser builds the tree without recursion, by XML's rules only, with
    its size and depth capped. Any thread; nothing is thrown. */
namespace tq::outside
{
/** The largest document read at all, in bytes. */
inline constexpr juce::int64 kDocumentCap = 256 * 1024 * 1024;
/** Deepest element nesting the program's documents need, with room to spare. */
inline constexpr int kMaxDepth = 16;

/** The largest result file of the plug-in checker, in bytes: a real one holds a few KB per
    plug-in of one bundle. */
inline constexpr juce::int64 kCheckerResultCap = 8 * 1024 * 1024;

/** True when `parseXml` accepts `text`. */
bool isSafeXml(const juce::String& text);

/** Parses the document element of `text`: null for a DOCTYPE (or any declaration other than
    comments and CDATA), an element nested deeper than `kMaxDepth`, text over `kDocumentCap`
    bytes, or anything that is not well-formed XML. Character data is left out of the tree:
    none of the formats read here holds text where elements belong. What follows the document
    element is not read. */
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
