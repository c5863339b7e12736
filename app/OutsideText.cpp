/*
 * Loads XML from files and wrapped binary blocks, checking size, encoding and markup before JUCE's
 * parser sees the text. Files pass through readTextFile and binary blocks through unwrapBinary;
 * both use utf8Text and end in parseXml, which runs isSafeXml first. A refusal at one step ends
 * the chain with false or null, and standard exceptions from buffering or parsing are turned into
 * the same result.
 */
#include "app/OutsideText.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

namespace tq::outside
{
namespace
{
/** UTF-8 bytes as text; false for bytes that are not UTF-8 (the program writes nothing else,
    and JUCE's conversion only asserts on them). A leading byte-order mark is skipped. */
bool utf8Text(const char* bytes, std::size_t size, juce::String& text)
{
    if (size >= 3 && static_cast<unsigned char>(bytes[0]) == 0xef && static_cast<unsigned char>(bytes[1]) == 0xbb
        && static_cast<unsigned char>(bytes[2]) == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }
    // An empty input, or one holding just the byte-order mark, counts as valid empty text.
    if (size == 0)
    {
        text.clear();
        return true;
    }
    if (!juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(size)))
        return false;
    text = juce::String::fromUTF8(bytes, static_cast<int>(size));
    return true;
}
} // namespace

bool isSafeXml(const juce::String& text)
{
    const char* p = text.toRawUTF8();
    const char* const end = p + std::strlen(p);
    int depth = 0;
    const auto startsWith = [&end](const char* at, const char* word)
    {
        const auto n = std::strlen(word);
        // The length is compared first so that memcmp cannot read past the end of the text.
        return static_cast<std::size_t>(end - at) >= n && std::memcmp(at, word, n) == 0;
    };
    // Returns the position just behind the marker, or null when the marker does not occur.
    const auto skipPast = [&end](const char* from, const char* marker) -> const char*
    {
        const auto n = std::strlen(marker);
        for (const char* q = from; end - q >= static_cast<std::ptrdiff_t>(n); ++q)
            if (std::memcmp(q, marker, n) == 0)
                return q + n;
        return nullptr;
    };

    while (p < end)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        // Comments and character data also begin with "<!", so they must be recognised before the
        // general test below refuses that prefix.
        if (startsWith(p, "<!--"))
        {
            // The search starts behind the opening four characters, so their dashes cannot serve
            // as part of the end marker: "<!-->" is still open.
            p = skipPast(p + 4, "-->");
            if (p == nullptr)
                return false;
            continue;
        }
        if (startsWith(p, "<![CDATA["))
        {
            p = skipPast(p + 9, "]]>");
            if (p == nullptr)
                return false;
            continue;
        }
        if (startsWith(p, "<!"))
            return false; // DOCTYPE and entity declarations: none of ours has one
        if (startsWith(p, "<?"))
        {
            p = skipPast(p + 2, "?>");
            if (p == nullptr)
                return false;
            continue;
        }
        if (startsWith(p, "</"))
        {
            --depth;
            p = skipPast(p + 2, ">");
            if (p == nullptr)
                return false;
            continue;
        }
        // A start tag: find its end outside quoted attribute values.
        const char* q = p + 1;
        char quote = 0;
        for (; q < end; ++q)
        {
            // Inside quotes only the same quote character matters, so the first ">" in <a b="x>y">
            // does not end the tag.
            if (quote != 0)
            {
                if (*q == quote)
                    quote = 0;
            }
            else if (*q == '"' || *q == '\'')
                quote = *q;
            else if (*q == '>')
                break;
        }
        if (q >= end)
            return false;
        // A self-closing tag such as <a/> adds no level. At depth 16 another opening tag makes 17
        // and the text is refused.
        if (q[-1] != '/' && ++depth > kMaxDepth)
            return false;
        p = q + 1;
    }
    return true;
}

std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text)
{
    if (!isSafeXml(text))
        return nullptr;
    try
    {
        juce::XmlDocument document(text);
        return document.getDocumentElement();
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

bool isRegularFile(const juce::String& path)
{
    struct stat info {};
    return path.isNotEmpty() && ::stat(path.toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

bool readTextFile(const juce::File& file, juce::int64 cap, juce::String& text)
{
    text.clear();
    // Checked before opening, because opening a pipe can block until something writes to it.
    if (!isRegularFile(file.getFullPathName()))
        return false;
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return false;
    const auto length = stream.getTotalLength();
    // The length is tested before the buffer is allocated, so an oversized file costs no memory.
    if (length < 0 || length > cap)
        return false;
    try
    {
        juce::MemoryBlock bytes(static_cast<std::size_t>(length));
        // A short read is a failure, so a partly read file never reaches the parser.
        if (length > 0 && stream.read(bytes.getData(), static_cast<int>(length)) != static_cast<int>(length))
            return false;
        return utf8Text(static_cast<const char*>(bytes.getData()), bytes.getSize(), text);
    }
    catch (const std::exception&)
    {
        text.clear();
        return false;
    }
}

std::unique_ptr<juce::XmlElement> parseXmlFile(const juce::File& file, juce::int64 cap)
{
    juce::String text;
    if (!readTextFile(file, cap, text))
        return nullptr;
    return parseXml(text);
}

std::unique_ptr<juce::XmlElement> unwrapBinary(const void* data, std::size_t size)
{
    // Eight bytes are the two header words, magic and length, that are read below.
    if (data == nullptr || size < 8)
        return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto word = [bytes](std::size_t at)
    {
        // Assembling the word byte by byte, lowest first, works at unaligned addresses and on
        // either byte order.
        return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8)
               | (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    if (word(0) != 0x21324356u)
        return nullptr;
    // The stated length cannot reach past the data: 500 stated in a block of 108 bytes becomes
    // 100.
    const std::size_t length = std::min<std::size_t>(word(4), size - 8);
    if (length == 0 || static_cast<juce::int64>(length) > kDocumentCap)
        return nullptr;
    try
    {
        // The wrapper's text ends with a zero byte that is not part of it.
        std::size_t textLength = length;
        while (textLength > 0 && bytes[8 + textLength - 1] == 0)
            --textLength;
        juce::String text;
        if (!utf8Text(reinterpret_cast<const char*>(bytes + 8), textLength, text))
            return nullptr;
        return parseXml(text);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}
} // namespace tq::outside
