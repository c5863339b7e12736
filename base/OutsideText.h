#pragma once

#include "base/StrictUtf8.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

/** The one reader of XML that comes from outside the program (a host's state, preset and
    block-preset files, a plug-in identity, the known plug-in list, the checker's result, the
    settings files). JUCE's parser follows a DOCTYPE's external file, recurses once per nesting
    level, reads forms that are not XML (unquoted values, overlong UTF-8) as markup and pools
    every name it meets, so outside text never reaches it: this parser reads strict UTF-8 bytes
    by XML's rules only, without recursion, with size, depth, element, attribute and name counts
    capped, and hands JUCE the finished tree. For every document it accepts, JUCE's parser gives
    the same tree (its text elements aside). Any thread; nothing is thrown. */
namespace tq::outside
{
/** The largest document read at all, in bytes. */
inline constexpr juce::int64 kDocumentCap = 256 * 1024 * 1024;
/** Deepest element nesting the program's documents need, with room to spare. */
inline constexpr int kMaxDepth = 16;
/** Most elements of one document: a preset with its embedded files has a few hundred, the
    known plug-in list one per plug-in. Each costs about fifty bytes of tree for four of text. */
inline constexpr int kMaxElements = 100000;
/** Most attributes of one element, and of one document: JUCE appends an attribute in time
    linear in the element's count, and each costs about sixty bytes of tree. */
inline constexpr int kMaxAttributesPerElement = 256;
inline constexpr int kMaxAttributes = 500000;
/** Most distinct tag and attribute names of one document; real ones use well under a hundred.
    JUCE keeps every name in one global sorted pool whose insertion moves all names after it, so
    the names are counted before any of them reaches the pool. */
inline constexpr int kMaxNames = 4096;
/** Longest name, in bytes: JUCE's pool compares names whole (4,096 names of 64 KiB took it
    20 s). Real ones are a few dozen bytes. */
inline constexpr int kMaxNameLength = 256;

/** The largest result file of the plug-in checker, in bytes: a real one holds a few KB per
    plug-in of one bundle. */
inline constexpr juce::int64 kCheckerResultCap = 8 * 1024 * 1024;

/** True when `parseXml` accepts `text`. */
bool isSafeXml(const juce::String& text);

/** Parses the document element of `text`: null for a DOCTYPE (or any declaration other than
    comments and CDATA), a processing instruction inside the document element, an element
    nested deeper than `kMaxDepth`, more elements, attributes or distinct names than the caps
    above, a longer name, text over `kDocumentCap` bytes, or anything that is not well-formed
    XML in strict UTF-8. Character data is left out of the tree: none of the formats read here
    holds text where elements belong. What follows the document element is not read. */
std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text);

/** The same for UTF-8 bytes (a leading byte-order mark skipped), which end at a zero byte as
    JUCE's text does. */
std::unique_ptr<juce::XmlElement> parseXml(const char* bytes, std::size_t size);

/** The bytes of a regular file of at most `cap` bytes, read whole once (to its end, however
    long it was when opened); false for anything else (folders, devices, pipes, unreadable or
    longer files). */
bool readFileBytes(const juce::File& file, juce::int64 cap, juce::MemoryBlock& bytes);

/** Reads a regular file of at most `cap` bytes as strict UTF-8 text; false for anything else
    (folders, devices, pipes, unreadable or longer files). */
bool readTextFile(const juce::File& file, juce::int64 cap, juce::String& text);

/** A file of at most `cap` bytes (and never more than `kDocumentCap`), parsed as above; null
    when refused. Its bytes are read once and both of the reader's passes run over that one
    copy, so a file replaced while it is read gives the old tree or the new one, never a mix;
    the reader's memory is the file's bytes plus the tree it builds. */
std::unique_ptr<juce::XmlElement> parseXmlFile(const juce::File& file, juce::int64 cap = kDocumentCap);

namespace detail
{
/** `readFileBytes` and `parseXmlFile` reading the file in pieces of `chunk` bytes (so tests can
    cut it anywhere). */
bool readFileBytes(const juce::File& file, juce::int64 cap, std::size_t chunk, juce::MemoryBlock& bytes);
std::unique_ptr<juce::XmlElement> parseXmlFile(const juce::File& file, juce::int64 cap, std::size_t chunk);
} // namespace detail

/** Unwraps JUCE's binary XML wrapper (magic, length, UTF-8 text) with the same checks; null
    for anything else or a text over `kDocumentCap`. */
std::unique_ptr<juce::XmlElement> unwrapBinary(const void* data, std::size_t size);

/** True when the path names a regular file (links followed); devices, pipes, sockets and
    folders are not. */
bool isRegularFile(const juce::String& path);
} // namespace tq::outside
