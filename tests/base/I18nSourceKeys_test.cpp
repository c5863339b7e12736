// Every literal text that the program passes to i18n::tr must be a key of the table, or it
// would be shown in German in every language. The sources are read as C++ tokens, so
// comments, character literals and adjacent string literals are handled as the compiler does.
#include "base/I18nTable.h"
#include "base/StrictUtf8.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
// One piece of a C++ source as findTrCalls needs it. The line of a literal is the one it ends on,
// because tokens() decodes the literal before it reads the line counter.
struct Token
{
    enum class Kind
    {
        identifier,
        text,
        // Punctuation, numbers, character literals and all other bytes, which findTrCalls needs
        // just to see what surrounds a call.
        other
    };
    Kind kind;
    std::string value; // identifiers and punctuation as written; string literals decoded
    int line;
};

// One call with its adjacent literals already joined to a single key; the line is that of the word
// tr, not of the text.
struct TrCall
{
    std::string key;
    int line;
};

// Cuts a source into tokens in one pass. An object serves for one call of tokens(), since the
// position and the line counter are not reset, and it refers to the source text, which must
// outlive it.
class Lexer
{
public:
    explicit Lexer(const std::string& source) : s(source) {}

    // Looks at the first byte after space and comments and hands over to the reader for that kind
    // of token. Each reader starts at its own first byte and leaves i just behind what it took.
    std::vector<Token> tokens()
    {
        std::vector<Token> out;
        while (skipSpaceAndComments())
        {
            const char c = s[i];
            // The cast matters for bytes of UTF-8 text: a negative char passed to the character
            // tests of the C library is undefined behaviour.
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
            {
                const auto start = i;
                while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
                    ++i;
                const auto word = s.substr(start, i - start);
                // A prefix counts only when the quote follows without a gap, so u8"ü" becomes one
                // text token. The braces evaluate from left to right, so the literal is consumed
                // before line is read.
                if (i < s.size() && s[i] == '"' && isStringPrefix(word))
                    out.push_back({ Token::Kind::text, word.back() == 'R' ? rawString() : quoted('"'), line });
                else if (i < s.size() && s[i] == '\'' && isStringPrefix(word) && word.back() != 'R')
                    out.push_back({ Token::Kind::other, quoted('\''), line });
                else
                    out.push_back({ Token::Kind::identifier, word, line });
            }
            else if (std::isdigit(static_cast<unsigned char>(c)))
                out.push_back({ Token::Kind::other, number(), line });
            else if (c == '"')
                out.push_back({ Token::Kind::text, quoted('"'), line });
            else if (c == '\'')
                out.push_back({ Token::Kind::other, quoted('\''), line });
            else if (s.compare(i, 2, "::") == 0 || s.compare(i, 2, "->") == 0)
            {
                // Kept as one token so that findTrCalls can recognise a qualified or a member call
                // by looking at a single token before tr.
                out.push_back({ Token::Kind::other, s.substr(i, 2), line });
                i += 2;
            }
            else
                out.push_back({ Token::Kind::other, std::string(1, s[i++]), line });
        }
        return out;
    }

private:
    static bool isStringPrefix(const std::string& w)
    {
        return w == "u8" || w == "u" || w == "U" || w == "L" || w == "R" || w == "u8R" || w == "uR" || w == "UR"
               || w == "LR";
    }

    // Steps over one byte that may be a newline, so that the line numbers in failure messages stay
    // right.
    void advance()
    {
        if (s[i] == '\n')
            ++line;
        ++i;
    }

    // False at the end of the source.
    bool skipSpaceAndComments()
    {
        // Space and comments may follow each other in any number, so the loop ends only where
        // neither is left.
        for (;;)
        {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
                advance();
            if (s.compare(i, 2, "//") == 0)
                while (i < s.size() && s[i] != '\n')
                    ++i;
            else if (s.compare(i, 2, "/*") == 0)
            {
                i += 2;
                while (i < s.size() && s.compare(i, 2, "*/") != 0)
                    advance();
                // An unclosed comment leaves i at the end of the source, and i + 2 would lie past
                // it; the next compare at such a position would throw std::out_of_range.
                i = std::min(s.size(), i + 2);
            }
            else
                return i < s.size();
        }
    }

    // Takes a number the way the preprocessor does, with digit separators and signed exponents.
    // Without this the ' in 1'000 would open a character literal and swallow the code behind it. A
    // sign belongs to the number only directly after e or p, as in 1e-5f.
    std::string number()
    {
        const auto start = i;
        while (i < s.size()
               && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == '\''
                   || ((s[i] == '+' || s[i] == '-') && std::strchr("eEpP", s[i - 1]) != nullptr)))
            ++i;
        return s.substr(start, i - start);
    }

    // Reads a literal from its opening quote and returns the decoded bytes. A line end stops it
    // too, so a stray quote cannot swallow the following lines.
    std::string quoted(char quote)
    {
        std::string out;
        ++i;
        while (i < s.size() && s[i] != quote && s[i] != '\n')
        {
            if (s[i] != '\\')
            {
                out += s[i++];
                continue;
            }
            ++i;
            if (i >= s.size())
                break;
            const char e = s[i++];
            switch (e)
            {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'v': out += '\v'; break;
                // Takes as many hex digits as follow, as C++ does: \x41 gives 4 * 16 + 1 = 65, the
                // letter A.
                case 'x':
                {
                    unsigned long v = 0;
                    while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])))
                        v = v * 16 + static_cast<unsigned long>(std::stoi(std::string(1, s[i++]), nullptr, 16));
                    out += static_cast<char>(v);
                    break;
                }
                case 'u':
                case 'U':
                {
                    const auto digits = static_cast<std::size_t>(e == 'u' ? 4 : 8);
                    tq::outside::appendUtf8(out,
                                            static_cast<std::uint32_t>(std::stoul(s.substr(i, digits), nullptr, 16)));
                    i += digits;
                    break;
                }
                default:
                    if (e >= '0' && e <= '7')
                    {
                        // The first octal digit is already in e and at most two more belong to it:
                        // \101 gives 1, then 8, then 65, the letter A.
                        unsigned v = static_cast<unsigned>(e - '0');
                        for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k)
                            v = v * 8 + static_cast<unsigned>(s[i++] - '0');
                        out += static_cast<char>(v);
                    }
                    else
                        out += e; // \" \' \\ \?
            }
        }
        // A newline that ended the loop stays unread, so that skipSpaceAndComments counts it.
        if (i < s.size() && s[i] == quote)
            ++i;
        return out;
    }

    // Reads a raw literal from its quote on, without decoding escapes.
    std::string rawString()
    {
        ++i; // the quote
        const auto open = s.find('(', i);
        if (open == std::string::npos)
            return {};
        // The delimiter decides where the text ends: for R"x(roh "da")x" the closing sequence is
        // )x" and the quotes around da are plain text.
        const auto closing = ")" + s.substr(i, open - i) + "\"";
        const auto end = s.find(closing, open + 1);
        const auto body = s.substr(open + 1, (end == std::string::npos ? s.size() : end) - open - 1);
        // The position jumps over the whole body below, so its newlines are counted here.
        for (const char ch : body)
            if (ch == '\n')
                ++line;
        i = end == std::string::npos ? s.size() : end + closing.size();
        return body;
    }

    const std::string& s;
    std::size_t i = 0;
    int line = 1;
};

// Calls of i18n::tr (or tr inside namespace i18n or after a using-declaration) whose first
// argument is a literal text, possibly split into adjacent literals.
std::vector<TrCall> findTrCalls(const std::string& source)
{
    const auto tokens = Lexer(source).tokens();
    std::vector<TrCall> calls;
    // Written as k + 2 < size because size() - 2 would wrap around for fewer than two tokens.
    for (std::size_t k = 0; k + 2 < tokens.size(); ++k)
    {
        if (tokens[k].kind != Token::Kind::identifier || tokens[k].value != "tr" || tokens[k + 1].value != "(")
            continue;
        // A member function named tr is some other function.
        if (k > 0 && (tokens[k - 1].value == "." || tokens[k - 1].value == "->"))
            continue;
        // Behind :: the name must be i18n, so juce::tr and a global ::tr are passed over.
        if (k > 0 && tokens[k - 1].value == "::" && (k < 2 || tokens[k - 2].value != "i18n"))
            continue;
        std::string key;
        auto j = k + 2;
        while (j < tokens.size() && tokens[j].kind == Token::Kind::text)
            key += tokens[j++].value;
        // At least one literal was read, and the comma or bracket behind it shows that the literal
        // is the whole first argument. For tr("a" + s) the next token is +, so the call is left
        // out: its key is known only at run time.
        if (j > k + 2 && j < tokens.size() && (tokens[j].value == "," || tokens[j].value == ")"))
            calls.push_back({ key, tokens[k].line });
    }
    return calls;
}

// Drops the line numbers, so that a test can compare plain lists of keys.
std::vector<std::string> keysOf(const std::string& source)
{
    std::vector<std::string> keys;
    for (const auto& call : findTrCalls(source))
        keys.push_back(call.key);
    return keys;
}

TEST(I18nSourceScanner, FindsLiteralKeysTheWayTheCompilerJoinsThem)
{
    struct Case
    {
        const char* name;
        const char* source;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        { "qualified call", R"src(auto t = i18n::tr ("Verstärker");)src", { "Verstärker" } },
        { "call with arguments", R"src(x = tr("Lädt in: {0} ({1})", { name, type });)src", { "Lädt in: {0} ({1})" } },
        { "adjacent literals over lines",
          "tr (\"Zeile eins\\n\"\n      \"Zeile zwei\")",
          { "Zeile eins\nZeile zwei" } },
        { "escapes", R"src(tr("a\"b\\c\x41\101\u00e4\t"))src", { "a\"b\\cAA\xC3\xA4\t" } },
        { "raw and prefixed literals", R"src(tr(R"x(roh "da")x"); tr(u8"ü");)src", { "roh \"da\"", "ü" } },
        { "comments are not code", "// tr(\"nein\")\n/* tr(\"auch nicht\") */ tr(\"ja\");", { "ja" } },
        { "character literals do not open strings", R"src(c = '"'; d = '\''; tr("x");)src", { "x" } },
        { "other functions named tr", R"src(ptr("a"); obj.tr("b"); p->tr("c"); juce::tr("d"); trx("e");)src", {} },
        { "non-literal arguments", R"src(tr(name); tr("a" + s); tr(flag ? "a" : "b");)src", {} },
        { "numbers with signs and separators", R"src(f(1e-5f, 1'000); tr("n");)src", { "n" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(keysOf(c.source), c.keys) << c.name;
}

TEST(I18nSourceScanner, ReportsTheLineOfEachCall)
{
    const auto calls = findTrCalls("/* one\n two */\ntr(R\"(a\nb)\");\n\ntr(\"c\"\n\"d\");");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].line, 3);
    EXPECT_EQ(calls[1].line, 6);
}

TEST(I18nSourceKeys, EveryLiteralPassedToTrIsAKeyOfTheTable)
{
    // Column 0 of the table holds the German text, which is the key. Empty pointers are skipped
    // because a std::string cannot be built from one.
    std::set<std::string> keys;
    for (std::size_t r = 0; r < i18n::detail::tableSize; ++r)
        if (i18n::detail::table[r].text[0] != nullptr)
            keys.insert(i18n::detail::table[r].text[0]);

    // The folder loop passes over folders that do not exist, so a wrong root has to be caught
    // first by a file known to be there.
    const juce::File root(TQ_SOURCE_DIR);
    ASSERT_TRUE(root.getChildFile("base/I18n.h").existsAsFile()) << "source folder not found: " << TQ_SOURCE_DIR;

    int files = 0;
    for (const char* folder : { "base", "model", "engine", "host", "catalogue", "app", "ui", "program", "checker" })
    {
        const auto dir = root.getChildFile(folder);
        if (!dir.isDirectory())
            continue;
        for (const auto& entry :
             juce::RangedDirectoryIterator(dir, true, "*.h;*.hpp;*.cpp;*.ipp;*.mm", juce::File::findFiles))
        {
            const auto file = entry.getFile();
            ++files;
            for (const auto& call : findTrCalls(file.loadFileAsString().toStdString()))
                EXPECT_TRUE(keys.count(call.key) > 0) << file.getRelativePathFrom(root) << ":" << call.line << ": \""
                                                      << call.key << "\" is not a key of the table";
        }
    }
    // Without a single file read the expectations above would never run, and the test would pass
    // without having checked anything.
    EXPECT_GT(files, 0);
}
} // namespace
