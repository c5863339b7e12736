#include "base/OutsideText.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

namespace
{
/** The parser's position in the UTF-8 bytes of one document. Start tags, attributes and
    references are read by XML's rules only: a form that JUCE's parser would read otherwise
    (an unquoted value, a tag name with other characters, a comment inside a tag, an unknown
    entity) refuses the document, so no text reaches JUCE that it would nest differently. */
class XmlReader
{
public:
    XmlReader(const char* from, const char* to, int depthCap) : p(from), end(to), maxDepth(depthCap) {}

    std::unique_ptr<juce::XmlElement> document()
    {
        if (!skipMisc() || p >= end || *p != '<')
            return nullptr;
        return documentElement();
    }

private:
    /** Children of one open element, kept aside and joined when it closes: appending to
        JUCE's list walks it, prepending does not. */
    struct Open
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
    static bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool startsWith(const char* word) const
    {
        const auto n = std::strlen(word);
        return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
    }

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

    enum class Skipped
    {
        nothing,
        one,
        unclosed
    };

    /** One comment or processing instruction (the declaration among them) at the position. */
    Skipped skipCommentOrInstruction()
    {
        const auto over = [this](std::size_t opening, const char* closing) {
            p += opening;
            return skipPast(closing) ? Skipped::one : Skipped::unclosed;
        };
        if (startsWith("<!--"))
            return over(4, "-->");
        if (startsWith("<?"))
            return over(2, "?>");
        return Skipped::nothing;
    }

    /** White space, comments and processing instructions before the document element; a
        DOCTYPE or any other declaration refuses the document. */
    bool skipMisc()
    {
        for (;;)
        {
            skipSpace();
            const auto skipped = skipCommentOrInstruction();
            if (skipped == Skipped::unclosed)
                return false;
            if (skipped == Skipped::nothing)
                return !startsWith("<!");
        }
    }

    bool name(juce::String& out)
    {
        if (p >= end || !isNameStart(*p))
            return false;
        const char* const from = p;
        while (p < end && isNameChar(*p))
            ++p;
        out = juce::String(juce::CharPointer_UTF8(from), juce::CharPointer_UTF8(p));
        return true;
    }

    static void appendUtf8(std::string& out, std::uint32_t c)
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

    /** One reference after its '&': the five named ones or a character number. JUCE's own
        writer puts control characters as numbers, so any character but zero (which would end
        JUCE's string) and the surrogates is taken. */
    bool reference(std::string& out)
    {
        static constexpr std::pair<const char*, char> named[] = {
            { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' }
        };
        for (const auto& [word, c] : named)
            if (startsWith(word))
            {
                p += std::strlen(word);
                out += c;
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
        appendUtf8(out, code);
        return true;
    }

    bool quoted(juce::String& out)
    {
        if (p >= end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        std::string value;
        for (;;)
        {
            if (p >= end)
                return false;
            const char c = *p++;
            if (c == quote)
                break;
            if (c == '&')
            {
                if (!reference(value))
                    return false;
            }
            else
                value += c;
        }
        out = juce::String::fromUTF8(value.data(), static_cast<int>(value.size()));
        return true;
    }

    /** A start tag after its '<': the element with its attributes; `empty` for "/>". */
    std::unique_ptr<juce::XmlElement> startTag(bool& empty)
    {
        juce::String tag;
        if (!name(tag))
            return nullptr;
        auto element = std::make_unique<juce::XmlElement>(tag);
        int attributes = 0;
        for (;;)
        {
            const char* const before = p;
            skipSpace();
            if (startsWith("/>"))
            {
                p += 2;
                empty = true;
                return element;
            }
            if (startsWith(">"))
            {
                ++p;
                empty = false;
                return element;
            }
            juce::String attribute, value;
            if (p == before || !name(attribute))
                return nullptr;
            skipSpace();
            if (p >= end || *p != '=')
                return nullptr;
            ++p;
            skipSpace();
            // JUCE appends an attribute in time linear in their number: a cap keeps a
            // document's parse linear in its length.
            if (!quoted(value) || ++attributes > kMaxAttributes || element->hasAttribute(attribute))
                return nullptr;
            element->setAttribute(juce::Identifier(attribute), value);
        }
    }

    /** Character data and CDATA sections between tags: none of the program's formats holds
        text, so it is read over and left out of the tree. */
    bool skipText()
    {
        while (p < end && *p != '<')
        {
            if (*p == '&')
            {
                ++p;
                std::string ignored;
                if (!reference(ignored))
                    return false;
            }
            else
                ++p;
        }
        return true;
    }

    std::unique_ptr<juce::XmlElement> documentElement()
    {
        std::vector<Open> open;
        std::unique_ptr<juce::XmlElement> root;
        const auto close = [&open, &root] {
            auto done = std::move(open.back());
            open.pop_back();
            for (auto child = done.children.rbegin(); child != done.children.rend(); ++child)
                done.element->prependChildElement(child->release());
            if (open.empty())
                root = std::move(done.element);
            else
                open.back().children.push_back(std::move(done.element));
        };

        do
        {
            if (!skipText() || p >= end)
                return nullptr;
            if (const auto skipped = skipCommentOrInstruction(); skipped != Skipped::nothing)
            {
                if (skipped == Skipped::unclosed)
                    return nullptr;
            }
            else if (startsWith("<![CDATA["))
            {
                p += 9;
                if (!skipPast("]]>"))
                    return nullptr;
            }
            else if (startsWith("</"))
            {
                p += 2;
                juce::String tag;
                if (open.empty() || !name(tag) || tag != open.back().element->getTagName())
                    return nullptr;
                skipSpace();
                if (p >= end || *p != '>')
                    return nullptr;
                ++p;
                close();
            }
            else
            {
                ++p;
                bool empty = false;
                auto started = startTag(empty);
                if (started == nullptr || static_cast<int>(open.size()) >= maxDepth)
                    return nullptr;
                open.push_back({ std::move(started), {} });
                if (empty)
                    close();
            }
        } while (!open.empty());
        // What follows the document element is not read, as JUCE's parser does not read it.
        return root;
    }

    static constexpr int kMaxAttributes = 256;

    const char* p;
    const char* const end;
    const int maxDepth;
};
} // namespace

std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text)
{
    const auto size = text.getNumBytesAsUTF8();
    if (size == 0 || static_cast<juce::int64>(size) > kDocumentCap)
        return nullptr;
    try
    {
        const char* const begin = text.toRawUTF8();
        return XmlReader(begin, begin + size, kMaxDepth).document();
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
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

bool readTextFile(const juce::File& file, juce::int64 cap, juce::String& text)
{
    text.clear();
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
        juce::MemoryBlock bytes(static_cast<std::size_t>(length));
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
