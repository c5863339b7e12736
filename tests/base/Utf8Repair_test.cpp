// Texts that JUCE's LV2 host copied from lilv one byte per character are decoded; every other
// text, a correct name beyond ASCII among them, comes back as it was.
#include "base/Utf8Repair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
/** A text with one character per byte, as JUCE makes it from a `const char*`. */
juce::String perByte(const std::string& bytes)
{
    std::u32string text;
    // The step through unsigned char matters where char is signed: the byte 0xCE would otherwise
    // widen to 0xFFFFFFCE instead of the character U+00CE. The two bytes of the Greek letter thus
    // become the two characters U+00CE and U+00BC.
    for (const char c : bytes)
        text.push_back(static_cast<char32_t>(static_cast<unsigned char>(c)));
    // JUCE reads the text up to its terminating zero, which c_str() supplies, so a zero byte
    // inside the input would end the result early.
    return juce::String(
        juce::CharPointer_UTF32(reinterpret_cast<const juce::CharPointer_UTF32::CharType*>(text.c_str())));
}

juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}
} // namespace

TEST(Utf8Repair, DecodesByteCopiesOfUtf8AndLeavesEverythingElse)
{
    struct Case
    {
        const char* name;
        juce::String in;
        juce::String out;
    };
    // The rows that must stay as they are repeat the input as the expected text. The overlong pair
    // 0xC0 0xBC would decode to 0x3C, which is '<', and 0xF4 0x90 0x80 0x80 to 0x110000, one past
    // the last code point. Some literals are split because a hex escape takes in all hex digits
    // after it, so the "c" of "cho" would join \x89.
    const std::vector<Case> cases = {
        { "a byte copy of a Greek letter", perByte("\xce\xbc-Law Compressor"), utf8("\xce\xbc-Law Compressor") },
        { "a byte copy holding a C1 control character", perByte("\xc3\x96lwerk"), utf8("\xc3\x96lwerk") },
        { "a byte copy of a character past U+FFFF", perByte("Amp \xf0\x9f\x8e\xb8"), utf8("Amp \xf0\x9f\x8e\xb8") },
        { "a byte copy of U+10FFFF", perByte("\xf4\x8f\xbf\xbf"), utf8("\xf4\x8f\xbf\xbf") },
        { "ASCII", "Probe LV2 Copy", "Probe LV2 Copy" },
        { "empty", {}, {} },
        { "a correct name in Latin-1's range", utf8("\xc3\x96lwerk"), utf8("\xc3\x96lwerk") },
        { "a correct name past Latin-1", utf8("\xce\xbc-Law"), utf8("\xce\xbc-Law") },
        { "a correct name that mixes both",
          utf8("\xc3\x89"
               "cho \xce\xbc"),
          utf8("\xc3\x89"
               "cho \xce\xbc") },
        { "a lead byte without its continuation", perByte("Caf\xc3"), perByte("Caf\xc3") },
        { "a stray continuation byte",
          perByte("a\x80"
                  "b"),
          perByte("a\x80"
                  "b") },
        { "an overlong '<'", perByte("\xc0\xbc"), perByte("\xc0\xbc") },
        { "an overlong three-byte form", perByte("\xe0\x80\xaf"), perByte("\xe0\x80\xaf") },
        { "a surrogate", perByte("\xed\xa0\x80"), perByte("\xed\xa0\x80") },
        { "past U+10FFFF", perByte("\xf4\x90\x80\x80"), perByte("\xf4\x90\x80\x80") },
        { "a five-byte lead", perByte("\xf8\x88\x80\x80\x80"), perByte("\xf8\x88\x80\x80\x80") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tq::text::decodeByteCopiedUtf8(c.in), c.out);
    }
}

TEST(Utf8Repair, ByteCopyIsTheInverseOfTheDecoding)
{
    for (const auto* text : { "\xce\xbc-Law Compressor", "\xc3\x96lwerk | Probe", "Amp \xf0\x9f\x8e\xb8", "plain" })
    {
        const auto original = utf8(text);
        const auto copy = tq::text::byteCopiedUtf8(original);
        EXPECT_EQ(copy, perByte(text));
        EXPECT_EQ(tq::text::decodeByteCopiedUtf8(copy), original);
    }
}

TEST(Utf8Repair, LongTextsAreDecodedWhole)
{
    // A megabyte of byte copies and one of correct text: each decoded or kept in full.
    const std::string unit = "\xce\xbc\xc3\x96 ";
    // The unit has five bytes, so 200000 rounds give 1000000 bytes, which decode to 600000
    // characters.
    std::string bytes;
    for (int i = 0; i < 200000; ++i)
        bytes += unit;
    const auto decoded = tq::text::decodeByteCopiedUtf8(perByte(bytes));
    EXPECT_EQ(decoded, juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size())));
    // The Greek letter is one character above U+00FF here, which no single byte can stand for, so
    // a second decoding has to keep the text.
    EXPECT_EQ(tq::text::decodeByteCopiedUtf8(decoded), decoded);
}
