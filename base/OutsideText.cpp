#include "base/OutsideText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tq::outside
{
namespace
{
/** A name as it stands in the document's bytes, valid until the reader moves on. */
using Name = std::string_view;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool startsWith(const char* p, const char* end, const char* word)
{
    const auto n = std::strlen(word);
    return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

/** The longest reference after its '&': "#x", eight digits and ';'. */
constexpr std::size_t kLongestReference = 11;

/** One reference after its '&': the five named ones or a character number. JUCE's own writer
    puts control characters as numbers, so any character but zero (which would end JUCE's
    string) and the surrogates is taken. Appends the character to `out` when one is given. */
bool reference(const char*& p, const char* end, std::string* out)
{
    static constexpr std::pair<const char*, char> named[] = {
        { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' }
    };
    for (const auto& [word, c] : named)
        if (startsWith(p, end, word))
        {
            p += std::strlen(word);
            if (out != nullptr)
                *out += c;
            return true;
        }
    if (p >= end || *p != '#')
        return false;
    ++p;
    const bool hex = p < end && *p == 'x';
    if (hex)
        ++p;
    std::uint32_t code = 0;
    int digits = 0;
    for (; p < end && *p != ';'; ++p, ++digits)
    {
        const char c = *p;
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        if (value < 0 || digits >= 8)
            return false;
        code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(value);
    }
    if (p >= end || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return false;
    ++p;
    if (out != nullptr)
        appendUtf8(*out, code);
    return true;
}

/** The first of two bytes in [p, end), or end. Looked for a block at a time, so that a byte
    which comes late is never sought through the whole rest for each early one. */
const char* findEither(const char* p, const char* end, char a, char b)
{
    constexpr std::ptrdiff_t block = 256;
    while (p < end)
    {
        const char* const until = p + std::min(block, end - p);
        const auto* first = static_cast<const char*>(std::memchr(p, a, static_cast<std::size_t>(until - p)));
        const char* const limit = first != nullptr ? first : until;
        if (const auto* second = static_cast<const char*>(std::memchr(p, b, static_cast<std::size_t>(limit - p))))
            return second;
        if (first != nullptr)
            return first;
        p = until;
    }
    return end;
}

/** The bytes of one document as the grammar reads them, [p, end): the whole text in memory,
    already checked as strict UTF-8 and ended at its first zero byte. */
class Source
{
public:
    Source(const char* from, const char* to) : p(from), end(to) {}

    /** At least `n` bytes at p, unless the text ends before. */
    bool have(std::size_t n) const { return static_cast<std::size_t>(end - p) >= n; }

    const char* p = nullptr;
    const char* end = nullptr;
};

/** The grammar of the documents read here, on their UTF-8 bytes. Start tags, attributes and
    references are read by XML's rules only: a form that JUCE's parser would read otherwise (an
    unquoted value, a tag name with other characters, a comment inside a tag, an unknown entity,
    a processing instruction inside an element, which JUCE loops on when text follows it)
    refuses the document, so no text is accepted that JUCE would nest differently.

    What it reads goes to `sink`, which may refuse as well: `open(Name)` for a start tag,
    `attribute(Name)`, then `text(from, to)` for each piece of its value (references resolved)
    and `valueEnd()`, and `close()` when the element ends. A name passed on is valid only
    during the call. */
template <class Sink>
class Grammar
{
public:
    Grammar(Source& sourceToUse, Sink& sinkToUse) : in(sourceToUse), sink(sinkToUse) {}

    bool document()
    {
        if (!skipMisc() || !in.have(1) || *in.p != '<')
            return false;
        return documentElement();
    }

private:
    bool startsWith(const char* word)
    {
        const auto n = std::strlen(word);
        return in.have(n) && std::memcmp(in.p, word, n) == 0;
    }

    /** Past the next `marker` (a few bytes long). */
    bool skipPast(const char* marker)
    {
        const auto n = std::strlen(marker);
        for (;;)
        {
            if (!in.have(n))
                return false;
            const auto* found =
                static_cast<const char*>(memmem(in.p, static_cast<std::size_t>(in.end - in.p), marker, n));
            if (found != nullptr)
            {
                in.p = found + n;
                return true;
            }
            // The last bytes may begin the marker: they stay for the next piece.
            in.p = in.end - (n - 1);
        }
    }

    void skipSpace()
    {
        while (in.have(1) && isSpace(*in.p))
            ++in.p;
    }

    /** White space, comments and processing instructions (the declaration among them) before
        the document element; a DOCTYPE or any other declaration refuses the document. */
    bool skipMisc()
    {
        for (;;)
        {
            skipSpace();
            if (startsWith("<!--"))
            {
                in.p += 4;
                if (!skipPast("-->"))
                    return false;
            }
            else if (startsWith("<?"))
            {
                in.p += 2;
                if (!skipPast("?>"))
                    return false;
            }
            else
                return !startsWith("<!");
        }
    }

    bool name(Name& out)
    {
        if (!in.have(1) || !isNameStart(*in.p))
            return false;
        (void) in.have(static_cast<std::size_t>(kMaxNameLength) + 1);
        const char* const from = in.p;
        const char* const limit = from + std::min<std::ptrdiff_t>(in.end - from, kMaxNameLength + 1);
        const char* q = from;
        while (q < limit && isNameChar(*q))
            ++q;
        if (q - from > kMaxNameLength)
            return false;
        out = Name(from, static_cast<std::size_t>(q - from));
        in.p = q;
        return true;
    }

    /** A quoted value, handed to the sink in pieces with its references resolved. */
    bool value()
    {
        if (!in.have(1) || (*in.p != '"' && *in.p != '\''))
            return false;
        const char quote = *in.p++;
        for (;;)
        {
            if (!in.have(1))
                return false;
            const char* const stop = findEither(in.p, in.end, quote, '&');
            if (stop > in.p && !sink.text(in.p, stop))
                return false;
            in.p = stop;
            if (stop == in.end)
                continue;
            ++in.p;
            if (*stop == quote)
                return sink.valueEnd();
            (void) in.have(kLongestReference);
            decoded.clear();
            if (!reference(in.p, in.end, &decoded) || !sink.text(decoded.data(), decoded.data() + decoded.size()))
                return false;
        }
    }

    /** A start tag after its '<': its name kept in `tag`; `empty` for "/>". */
    bool startTag(std::string& tag, bool& empty)
    {
        Name n;
        if (!name(n))
            return false;
        tag.assign(n);
        if (!sink.open(n))
            return false;
        for (;;)
        {
            const bool spaced = in.have(1) && isSpace(*in.p);
            skipSpace();
            if (startsWith("/>"))
            {
                in.p += 2;
                empty = true;
                return true;
            }
            if (startsWith(">"))
            {
                ++in.p;
                empty = false;
                return true;
            }
            Name attribute;
            if (!spaced || !name(attribute) || !sink.attribute(attribute))
                return false;
            skipSpace();
            if (!in.have(1) || *in.p != '=')
                return false;
            ++in.p;
            skipSpace();
            if (!value())
                return false;
        }
    }

    /** Character data between tags: none of the program's formats holds text, so it is read
        over and left out of the tree. */
    bool skipText()
    {
        for (;;)
        {
            if (!in.have(1))
                return true;
            in.p = findEither(in.p, in.end, '<', '&');
            if (in.p == in.end)
                continue;
            if (*in.p == '<')
                return true;
            ++in.p;
            (void) in.have(kLongestReference);
            if (!reference(in.p, in.end, nullptr))
                return false;
        }
    }

    bool documentElement()
    {
        std::vector<std::string> open;
        do
        {
            if (!skipText() || !in.have(1))
                return false;
            if (startsWith("<!--"))
            {
                in.p += 4;
                if (!skipPast("-->"))
                    return false;
            }
            else if (startsWith("<![CDATA["))
            {
                in.p += 9;
                if (!skipPast("]]>"))
                    return false;
            }
            else if (startsWith("</"))
            {
                in.p += 2;
                Name tag;
                if (open.empty() || !name(tag) || tag != open.back())
                    return false;
                skipSpace();
                if (!in.have(1) || *in.p != '>')
                    return false;
                ++in.p;
                open.pop_back();
                sink.close();
            }
            else
            {
                ++in.p;
                if (static_cast<int>(open.size()) >= kMaxDepth)
                    return false;
                std::string tag;
                bool empty = false;
                if (!startTag(tag, empty))
                    return false;
                if (empty)
                    sink.close();
                else
                    open.push_back(std::move(tag));
            }
        } while (!open.empty());
        // What follows the document element is not read, as JUCE's parser does not read it.
        return true;
    }

    Source& in;
    Sink& sink;
    std::string decoded;
};

/** The first pass: counts elements, attributes and distinct names against their caps, finds
    duplicate attributes and measures each value, allocating nothing of JUCE's. */
class Census
{
public:
    bool open(Name tag)
    {
        ++elements;
        attributesHere = 0;
        return elements <= kMaxElements && idOf(tag) >= 0;
    }

    bool attribute(Name attribute)
    {
        if (++attributes > kMaxAttributes || ++attributesHere > kMaxAttributesPerElement)
            return false;
        const int id = idOf(attribute);
        if (id < 0 || lastElement[static_cast<std::size_t>(id)] == elements)
            return false;
        lastElement[static_cast<std::size_t>(id)] = elements;
        valueSizes.push_back(0);
        return true;
    }

    bool text(const char* from, const char* to)
    {
        valueSizes.back() += static_cast<std::size_t>(to - from);
        return true;
    }

    bool valueEnd() { return true; }

    void close() {}

    /** The index of a name, given in order of first appearance; -1 past `kMaxNames`. */
    int idOf(Name n)
    {
        key.assign(n);
        const auto [at, added] = ids.try_emplace(key, static_cast<int>(ids.size()));
        if (added)
        {
            if (static_cast<int>(ids.size()) > kMaxNames)
                return -1;
            lastElement.push_back(0);
        }
        return at->second;
    }

    std::unordered_map<std::string, int> ids;
    /** The length of every value in document order, in bytes with references resolved. */
    std::vector<std::size_t> valueSizes;

private:
    std::string key;
    /** Per name, the element that last had an attribute of that name (elements count from 1). */
    std::vector<int> lastElement;
    int elements = 0;
    int attributes = 0;
    int attributesHere = 0;
};

/** The second pass over a document the first one accepted: builds JUCE's tree, pooling each
    distinct name once. It keeps to the first pass's names and counts all the same: a
    mismatch refuses the document rather than indexing past what the census measured. */
class Builder
{
public:
    explicit Builder(const Census& census) : names(census.ids), sizes(census.valueSizes), pooled(census.ids.size()) {}

    bool open(Name tag)
    {
        if (++elements > kMaxElements)
            return false;
        const auto* id = identifier(tag);
        if (id == nullptr)
            return false;
        stack.push_back({ std::make_unique<juce::XmlElement>(*id), {} });
        return true;
    }

    bool attribute(Name attribute)
    {
        const auto* id = identifier(attribute);
        if (id == nullptr || values >= sizes.size())
            return false;
        attributeName = *id;
        value = {};
        expected = sizes[values++];
        piece = std::max<std::size_t>(64 * 1024, expected / 8);
        value.preallocateBytes(expected);
        return true;
    }

    /** JUCE's strings neither adopt a buffer nor grow by more than asked, and each append
        measures the string first: a long value is appended in a few large pieces to one string
        allocated at its final size, so the reader holds it once plus one piece. */
    bool text(const char* from, const char* to)
    {
        const auto size = static_cast<std::size_t>(to - from);
        // A whole value in one piece (the usual case) is copied once, straight into the string.
        if (pending.empty() && (size >= piece || size == expected))
            append(from, to);
        else
        {
            pending.append(from, size);
            if (pending.size() >= piece)
                flush();
        }
        return true;
    }

    bool valueEnd()
    {
        flush();
        stack.back().element->setAttribute(attributeName, std::move(value));
        value = {};
        return true;
    }

    void close()
    {
        auto done = std::move(stack.back());
        stack.pop_back();
        for (auto child = done.children.rbegin(); child != done.children.rend(); ++child)
            done.element->prependChildElement(child->release());
        if (stack.empty())
            root = std::move(done.element);
        else
            stack.back().children.push_back(std::move(done.element));
    }

    std::unique_ptr<juce::XmlElement> root;

private:
    /** Children of one open element, kept aside and joined when it closes: appending to
        JUCE's list walks it, prepending does not. */
    struct Open
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    const juce::Identifier* identifier(Name n)
    {
        key.assign(n);
        const auto at = names.find(key);
        if (at == names.end())
            return nullptr;
        auto& id = pooled[static_cast<std::size_t>(at->second)];
        if (id.isNull())
            id = juce::Identifier(
                juce::String(juce::CharPointer_UTF8(n.data()), juce::CharPointer_UTF8(n.data() + n.size())));
        return &id;
    }

    void append(const char* from, const char* to)
    {
        value.appendCharPointer(juce::CharPointer_UTF8(from), juce::CharPointer_UTF8(to));
    }

    void flush()
    {
        if (!pending.empty())
            append(pending.data(), pending.data() + pending.size());
        pending.clear();
    }

    const std::unordered_map<std::string, int>& names;
    const std::vector<std::size_t>& sizes;
    std::vector<juce::Identifier> pooled;
    std::vector<Open> stack;
    std::string key;
    int elements = 0;
    std::size_t values = 0;
    juce::Identifier attributeName;
    juce::String value;
    std::string pending;
    std::size_t expected = 0;
    std::size_t piece = 0;
};

/** Reads a document in two passes over the same bytes: the census, then the tree. */
std::unique_ptr<juce::XmlElement> readDocument(const char* from, const char* to)
{
    try
    {
        Census census;
        {
            Source source(from, to);
            if (!Grammar<Census>(source, census).document())
                return nullptr;
        }
        Builder builder(census);
        Source source(from, to);
        if (!Grammar<Builder>(source, builder).document())
            return nullptr;
        return std::move(builder.root);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}
} // namespace

std::unique_ptr<juce::XmlElement> parseXml(const char* bytes, std::size_t size)
{
    if (bytes == nullptr || static_cast<juce::uint64>(size) > static_cast<juce::uint64>(kDocumentCap))
        return nullptr;
    if (size >= 3 && std::memcmp(bytes, "\xef\xbb\xbf", 3) == 0)
    {
        bytes += 3;
        size -= 3;
    }
    // JUCE's text ends at a zero byte, so the document does too.
    size = strnlen(bytes, size);
    if (size == 0 || !isStrictUtf8(bytes, size))
        return nullptr;
    return readDocument(bytes, bytes + size);
}

std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text)
{
    // The bytes up to the string's end, counted as bytes: JUCE's parser reads the same ones.
    const char* const bytes = text.toRawUTF8();
    const auto size = std::strlen(bytes);
    if (size >= 3 && std::memcmp(bytes, "\xef\xbb\xbf", 3) == 0)
        return nullptr; // JUCE's parser reads a string's byte-order mark as text
    return parseXml(bytes, size);
}

bool isSafeXml(const juce::String& text)
{
    return parseXml(text) != nullptr;
}

bool isRegularFile(const juce::String& path)
{
    struct stat info = {};
    return path.isNotEmpty() && ::stat(path.toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace
{
/** A file is read in pieces of this size. */
constexpr std::size_t kFileChunk = 1 << 20;
} // namespace

bool readFileBytes(const juce::File& file, juce::int64 cap, juce::MemoryBlock& bytes)
{
    return detail::readFileBytes(file, cap, kFileChunk, bytes);
}

namespace detail
{
bool readFileBytes(const juce::File& file, juce::int64 cap, std::size_t chunk, juce::MemoryBlock& bytes)
{
    bytes.reset();
    if (!isRegularFile(file.getFullPathName()) || chunk == 0 || cap < 0)
        return false;
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return false;
    const auto length = stream.getTotalLength();
    if (length < 0 || length > cap)
        return false;
    try
    {
        // Read to the end rather than to the length measured at opening: a file that grew in
        // between is measured against the cap whole, never taken cut.
        const auto limit = static_cast<std::size_t>(cap);
        std::size_t size = 0;
        bytes.setSize(static_cast<std::size_t>(length) + 1);
        for (;;)
        {
            if (size == bytes.getSize())
            {
                if (size > limit)
                    break;
                bytes.setSize(std::min(limit + 1, size + std::max(size, chunk)));
            }
            const int got = stream.read(static_cast<char*>(bytes.getData()) + size,
                                        static_cast<int>(std::min(chunk, bytes.getSize() - size)));
            if (got <= 0)
                break;
            size += static_cast<std::size_t>(got);
        }
        if (size > limit || stream.getStatus().failed())
        {
            bytes.reset();
            return false;
        }
        bytes.setSize(size);
        return true;
    }
    catch (const std::exception&)
    {
        bytes.reset();
        return false;
    }
}
} // namespace detail

bool readTextFile(const juce::File& file, juce::int64 cap, juce::String& text)
{
    text.clear();
    juce::MemoryBlock bytes;
    if (!readFileBytes(file, cap, bytes))
        return false;
    auto* data = static_cast<const char*>(bytes.getData());
    auto size = bytes.getSize();
    if (size >= 3 && std::memcmp(data, "\xef\xbb\xbf", 3) == 0)
    {
        data += 3;
        size -= 3;
    }
    // The text ends at a zero byte, as every juce::String does.
    size = strnlen(data, size);
    if (!isStrictUtf8(data, size))
        return false;
    try
    {
        if (size > 0)
            text = juce::String(juce::CharPointer_UTF8(data), juce::CharPointer_UTF8(data + size));
        return true;
    }
    catch (const std::exception&)
    {
        text.clear();
        return false;
    }
}

std::unique_ptr<juce::XmlElement> parseXmlFile(const juce::File& file, juce::int64 cap)
{
    return detail::parseXmlFile(file, cap, kFileChunk);
}

namespace detail
{
std::unique_ptr<juce::XmlElement> parseXmlFile(const juce::File& file, juce::int64 cap, std::size_t chunk)
{
    // One copy of the bytes for both passes: a file replaced while it is read gives the old
    // tree or the new one, never a census of one and a build of the other.
    juce::MemoryBlock bytes;
    if (!readFileBytes(file, std::min(cap, kDocumentCap), chunk, bytes))
        return nullptr;
    return parseXml(static_cast<const char*>(bytes.getData()), bytes.getSize());
}
} // namespace detail

std::unique_ptr<juce::XmlElement> unwrapBinary(const void* data, std::size_t size)
{
    if (data == nullptr || size < 8)
        return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto word = [bytes](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8)
               | (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    if (word(0) != 0x21324356u)
        return nullptr;
    const std::size_t length = std::min<std::size_t>(word(4), size - 8);
    if (length == 0 || static_cast<juce::int64>(length) > kDocumentCap)
        return nullptr;
    // The wrapper's text ends with a zero byte that is not part of it.
    std::size_t textLength = length;
    while (textLength > 0 && bytes[8 + textLength - 1] == 0)
        --textLength;
    return parseXml(reinterpret_cast<const char*>(bytes + 8), textLength);
}
} // namespace tq::outside
