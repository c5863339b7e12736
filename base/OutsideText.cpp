#include "base/OutsideText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tq::outside
{
bool isStrictUtf8(const char* bytes, std::size_t size)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    const auto* const end = s + size;
    while (s < end)
    {
        const unsigned c = *s++;
        if (c < 0x80)
            continue;
        // The first continuation byte's range excludes overlong forms (E0, F0), surrogates (ED)
        // and code points past U+10FFFF (F4); C0, C1 and F5 to FF never start a sequence.
        unsigned low = 0x80, high = 0xbf;
        std::ptrdiff_t following = 0;
        if (c >= 0xc2 && c <= 0xdf)
            following = 1;
        else if (c >= 0xe0 && c <= 0xef)
        {
            following = 2;
            if (c == 0xe0)
                low = 0xa0;
            else if (c == 0xed)
                high = 0x9f;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            following = 3;
            if (c == 0xf0)
                low = 0x90;
            else if (c == 0xf4)
                high = 0x8f;
        }
        else
            return false;
        if (end - s < following || s[0] < low || s[0] > high)
            return false;
        for (std::ptrdiff_t i = 1; i < following; ++i)
            if ((s[i] & 0xc0) != 0x80)
                return false;
        s += following;
    }
    return true;
}

namespace
{
/** A name as it stands in the document's bytes. */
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

void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    else
    {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

bool startsWith(const char* p, const char* end, const char* word)
{
    const auto n = std::strlen(word);
    return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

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

/** The grammar of the documents read here, on their UTF-8 bytes. Start tags, attributes and
    references are read by XML's rules only: a form that JUCE's parser would read otherwise (an
    unquoted value, a tag name with other characters, a comment inside a tag, an unknown entity,
    a processing instruction inside an element, which JUCE loops on when text follows it)
    refuses the document, so no text is accepted that JUCE would nest differently.

    What it reads goes to `sink`, which may refuse as well: `open(Name)` for a start tag,
    `attribute(Name, from, to)` for each attribute with its value's bytes between the quotes
    (references checked), `close()` when the element ends. */
template <class Sink>
class Grammar
{
public:
    Grammar(const char* from, const char* to, Sink& sinkToUse) : p(from), end(to), sink(sinkToUse) {}

    bool document()
    {
        if (!skipMisc() || p >= end || *p != '<')
            return false;
        return documentElement();
    }

private:
    bool skipPast(const char* marker)
    {
        const auto n = std::strlen(marker);
        for (const char* q = p; end - q >= static_cast<std::ptrdiff_t>(n); ++q)
            if (std::memcmp(q, marker, n) == 0)
            {
                p = q + n;
                return true;
            }
        return false;
    }

    void skipSpace()
    {
        while (p < end && isSpace(*p))
            ++p;
    }

    /** White space, comments and processing instructions (the declaration among them) before
        the document element; a DOCTYPE or any other declaration refuses the document. */
    bool skipMisc()
    {
        for (;;)
        {
            skipSpace();
            if (startsWith(p, end, "<!--"))
            {
                p += 4;
                if (!skipPast("-->"))
                    return false;
            }
            else if (startsWith(p, end, "<?"))
            {
                p += 2;
                if (!skipPast("?>"))
                    return false;
            }
            else
                return !startsWith(p, end, "<!");
        }
    }

    bool name(Name& out)
    {
        if (p >= end || !isNameStart(*p))
            return false;
        const char* const from = p;
        while (p < end && isNameChar(*p))
            ++p;
        out = Name(from, static_cast<std::size_t>(p - from));
        return true;
    }

    /** A quoted value: its bytes between the quotes, references checked. */
    bool quoted(const char*& from, const char*& to)
    {
        if (p >= end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        from = p;
        for (;;)
        {
            if (p >= end)
                return false;
            const char c = *p;
            if (c == quote)
                break;
            ++p;
            if (c == '&' && !reference(p, end, nullptr))
                return false;
        }
        to = p++;
        return true;
    }

    /** A start tag after its '<'; `empty` for "/>". */
    bool startTag(Name& tag, bool& empty)
    {
        if (!name(tag) || !sink.open(tag))
            return false;
        for (;;)
        {
            const char* const before = p;
            skipSpace();
            if (startsWith(p, end, "/>"))
            {
                p += 2;
                empty = true;
                return true;
            }
            if (startsWith(p, end, ">"))
            {
                ++p;
                empty = false;
                return true;
            }
            Name attribute;
            if (p == before || !name(attribute))
                return false;
            skipSpace();
            if (p >= end || *p != '=')
                return false;
            ++p;
            skipSpace();
            const char* from = nullptr;
            const char* to = nullptr;
            if (!quoted(from, to) || !sink.attribute(attribute, from, to))
                return false;
        }
    }

    /** Character data between tags: none of the program's formats holds text, so it is read
        over and left out of the tree. */
    bool skipText()
    {
        while (p < end && *p != '<')
        {
            if (*p++ == '&' && !reference(p, end, nullptr))
                return false;
        }
        return true;
    }

    bool documentElement()
    {
        std::vector<Name> open;
        do
        {
            if (!skipText() || p >= end)
                return false;
            if (startsWith(p, end, "<!--"))
            {
                p += 4;
                if (!skipPast("-->"))
                    return false;
            }
            else if (startsWith(p, end, "<![CDATA["))
            {
                p += 9;
                if (!skipPast("]]>"))
                    return false;
            }
            else if (startsWith(p, end, "</"))
            {
                p += 2;
                Name tag;
                if (open.empty() || !name(tag) || tag != open.back())
                    return false;
                skipSpace();
                if (p >= end || *p != '>')
                    return false;
                ++p;
                open.pop_back();
                sink.close();
            }
            else
            {
                ++p;
                if (static_cast<int>(open.size()) >= kMaxDepth)
                    return false;
                Name tag;
                bool empty = false;
                if (!startTag(tag, empty))
                    return false;
                if (empty)
                    sink.close();
                else
                    open.push_back(tag);
            }
        } while (!open.empty());
        // What follows the document element is not read, as JUCE's parser does not read it.
        return true;
    }

    const char* p;
    const char* const end;
    Sink& sink;
};

/** The first pass: counts elements, attributes and distinct names against their caps and finds
    duplicate attributes, allocating nothing of JUCE's. */
class Census
{
public:
    bool open(Name tag)
    {
        ++elements;
        attributesHere = 0;
        return elements <= kMaxElements && idOf(tag) >= 0;
    }

    bool attribute(Name attribute, const char*, const char*)
    {
        if (++attributes > kMaxAttributes || ++attributesHere > kMaxAttributesPerElement)
            return false;
        const int id = idOf(attribute);
        if (id < 0 || lastElement[static_cast<std::size_t>(id)] == elements)
            return false;
        lastElement[static_cast<std::size_t>(id)] = elements;
        return true;
    }

    void close() {}

    /** The index of a name, given in order of first appearance; -1 past `kMaxNames`. */
    int idOf(Name n)
    {
        const auto [at, added] = ids.try_emplace(n, static_cast<int>(ids.size()));
        if (added)
        {
            if (static_cast<int>(ids.size()) > kMaxNames)
                return -1;
            lastElement.push_back(0);
        }
        return at->second;
    }

    std::unordered_map<Name, int> ids;

private:
    /** Per name, the element that last had an attribute of that name (elements count from 1). */
    std::vector<int> lastElement;
    int elements = 0;
    int attributes = 0;
    int attributesHere = 0;
};

/** The second pass over a document the first one accepted: builds JUCE's tree, pooling each
    distinct name once. */
class Builder
{
public:
    explicit Builder(const std::unordered_map<Name, int>& namesToUse) : names(namesToUse), pooled(namesToUse.size()) {}

    bool open(Name tag)
    {
        stack.push_back({ std::make_unique<juce::XmlElement>(identifier(tag)), {} });
        return true;
    }

    bool attribute(Name attribute, const char* from, const char* to)
    {
        stack.back().element->setAttribute(identifier(attribute), value(from, to));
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

    const juce::Identifier& identifier(Name n)
    {
        auto& id = pooled[static_cast<std::size_t>(names.at(n))];
        if (id.isNull())
            id = juce::Identifier(
                juce::String(juce::CharPointer_UTF8(n.data()), juce::CharPointer_UTF8(n.data() + n.size())));
        return id;
    }

    /** A value's text with its references resolved; copied once when it holds none. */
    static juce::String value(const char* from, const char* to)
    {
        if (from == to)
            return {};
        if (std::memchr(from, '&', static_cast<std::size_t>(to - from)) == nullptr)
            return juce::String(juce::CharPointer_UTF8(from), juce::CharPointer_UTF8(to));
        std::string decoded;
        decoded.reserve(static_cast<std::size_t>(to - from));
        for (const char* p = from; p < to;)
        {
            if (*p == '&')
                (void) reference(++p, to, &decoded);
            else
                decoded += *p++;
        }
        return juce::String(juce::CharPointer_UTF8(decoded.data()),
                            juce::CharPointer_UTF8(decoded.data() + decoded.size()));
    }

    const std::unordered_map<Name, int>& names;
    std::vector<juce::Identifier> pooled;
    std::vector<Open> stack;
};
} // namespace

std::unique_ptr<juce::XmlElement> parseXml(const char* bytes, std::size_t size)
{
    if (bytes == nullptr)
        return nullptr;
    if (size >= 3 && std::memcmp(bytes, "\xef\xbb\xbf", 3) == 0)
    {
        bytes += 3;
        size -= 3;
    }
    if (static_cast<juce::uint64>(size) > static_cast<juce::uint64>(kDocumentCap))
        return nullptr;
    // JUCE's text ends at a zero byte, so the document does too.
    size = strnlen(bytes, size);
    if (size == 0 || !isStrictUtf8(bytes, size))
        return nullptr;
    try
    {
        Census census;
        if (!Grammar<Census>(bytes, bytes + size, census).document())
            return nullptr;
        Builder builder(census.ids);
        if (!Grammar<Builder>(bytes, bytes + size, builder).document())
            return nullptr;
        return std::move(builder.root);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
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
/** The bytes of a regular file of at most `cap` bytes; false for anything else. */
bool readBytes(const juce::File& file, juce::int64 cap, juce::MemoryBlock& bytes)
{
    if (!isRegularFile(file.getFullPathName()))
        return false;
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return false;
    const auto length = stream.getTotalLength();
    if (length < 0 || length > cap)
        return false;
    try
    {
        bytes.setSize(static_cast<std::size_t>(length));
        return length == 0 || stream.read(bytes.getData(), static_cast<int>(length)) == static_cast<int>(length);
    }
    catch (const std::exception&)
    {
        bytes.reset();
        return false;
    }
}
} // namespace

bool readTextFile(const juce::File& file, juce::int64 cap, juce::String& text)
{
    text.clear();
    juce::MemoryBlock bytes;
    if (!readBytes(file, cap, bytes))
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
    juce::MemoryBlock bytes;
    if (!readBytes(file, cap, bytes))
        return nullptr;
    return parseXml(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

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
