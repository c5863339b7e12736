/*
 * Feeds JSON texts to t3k::json::read and checks which ones become a juce::var and which come back
 * void. Helpers build texts of a chosen depth, name count or item count from the reader's own
 * limits, so that tests can stand exactly at a limit or just past it. Accepted values are compared
 * with JUCE's parser or looked up by name. The tests share no state and can run in any order.
 */
#include "catalogue/JsonReader.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
juce::var readText(const std::string& text)
{
    return t3k::json::read(text.data(), text.size());
}

std::string nested(int depth)
{
    return std::string((size_t) depth, '[') + std::string((size_t) depth, ']');
}
} // namespace

TEST(JsonReader, ReadsRepliesAsJuceReadsThem)
{
    // JUCE's own reader is the reference for what callers have always been given.
    const char* const samples[] = {
        R"({"data":[{"id":7,"title":"Pl\u00e9xi \"Crunch\"","tags":[{"name":"a"}],"user":{"is_verified":true}}],"page":2})",
        R"({"int":2147483647,"big":2147483648,"neg":-12345678901234,"real":1.5e3,"t":true,"f":false,"n":null})",
        R"([1,"two",[3,[4]],{},[]])",
        "  {\"a\" : [ ] }\n",
        R"({"same":1,"same":2})",
    };
    for (const char* text : samples)
    {
        SCOPED_TRACE(text);
        const auto ours = readText(text);
        // Without this, a text that both readers refuse would compare equal, as two void values.
        ASSERT_TRUE(ours.isObject() || ours.isArray());
        EXPECT_EQ(juce::JSON::toString(ours, true), juce::JSON::toString(juce::JSON::parse(text), true));
    }
    // Printed text does not show which type holds a number, so that is checked here: int up to
    // 2147483647, int64 from one above it, and double for 18446744073709551615, which no int64 can
    // hold.
    const auto numbers = readText(R"({"int":2147483647,"big":2147483648,"real":1.5,"huge":18446744073709551615})");
    EXPECT_TRUE(numbers["int"].isInt());
    EXPECT_TRUE(numbers["big"].isInt64());
    EXPECT_TRUE(numbers["real"].isDouble());
    EXPECT_TRUE(numbers["huge"].isDouble());
}

TEST(JsonReader, ANulNeitherCutsATextNorMakesOneNameOfTwo)
{
    // A juce::String ends at a NUL; the reader gives U+FFFD in its place.
    const auto replaced = juce::String::fromUTF8("\xef\xbf\xbd");
    const auto v = readText(R"({"k":1,"k\u0000x":2,"\u0000":3,"t":"A\u0000B\u0000"})");
    ASSERT_TRUE(v.isObject());
    EXPECT_EQ(v.getDynamicObject()->getProperties().size(), 4);
    EXPECT_EQ((int) v["k"], 1);
    EXPECT_EQ((int) v[juce::Identifier("k" + replaced + "x")], 2);
    EXPECT_EQ((int) v[juce::Identifier(replaced)], 3);
    EXPECT_EQ(v["t"].toString(), "A" + replaced + "B" + replaced);
}

TEST(JsonReader, RefusesWhatIsNotOneObjectOrArrayWithinTheLimits)
{
    // Two bytes open the text and two close it, so maxReplyBytes - 4 letters land exactly on the
    // cap; the case with - 3 below is one byte over.
    const std::string atCap = "[\"" + std::string(t3k::json::maxReplyBytes - 4, 'x') + "\"]";
    ASSERT_EQ(atCap.size(), t3k::json::maxReplyBytes);
    EXPECT_TRUE(readText(atCap).isArray()) << "exactly at the size cap";
    EXPECT_TRUE(readText(nested(t3k::json::maxReplyDepth)).isArray()) << "exactly at the depth cap";

    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        { "empty", "" },
        { "not json", "not json" },
        { "a bare value", "\"text\"" },
        { "a bare number", "12" },
        { "trailing text", "{} x" },
        { "cut short", R"({"data":[{"id":1})" },
        { "an empty key", R"({"":1})" },
        { "invalid UTF-8", "{\"a\":\"\xff\xfe\"}" },
        { "one level too deep", nested(t3k::json::maxReplyDepth + 1) },
        { "objects too deep", std::string(100, '{') },
        { "4 MiB of opening brackets", std::string(4 * 1024 * 1024, '[') },
        { "one byte over the size cap", "[\"" + std::string(t3k::json::maxReplyBytes - 3, 'x') + "\"]" },
        { "comments", "{/* x */}" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(readText(c.text).isVoid());
    }
    // std::string::data() gives no null pointer, so the empty case above does not reach this one.
    EXPECT_TRUE(t3k::json::read(nullptr, 0).isVoid());
}

namespace
{
// One object of `count` distinct names, then the same names `repeats` more times in objects of
// their own: the distinct names stay `count`.
std::string namesReply(std::size_t count, int repeats)
{
    std::string object = "{";
    for (std::size_t i = 0; i < count; ++i)
        object += (i > 0 ? ",\"n" : "\"n") + std::to_string(i) + "\":" + std::to_string(i);
    object += "}";
    std::string text = "[" + object;
    for (int r = 0; r < repeats; ++r)
        text += "," + object;
    return text + "]";
}

// `count` copies of `item` in one array.
std::string arrayOf(const std::string& item, std::size_t count)
{
    // For a count above zero the text is count * (item.size() + 1) + 1 bytes long, which the size
    // cases below rely on.
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i)
        text += (i > 0 ? "," : "") + item;
    return text + "]";
}
} // namespace

TEST(JsonReader, RefusesMoreDistinctNamesThanTheCap)
{
    // The names occur 21 times over, so a reader that counted occurrences instead of distinct
    // names would refuse this text.
    const auto atCap = readText(namesReply(t3k::json::maxReplyNames, 20));
    ASSERT_TRUE(atCap.isArray());
    EXPECT_EQ(atCap.size(), 21);
    // n4095 is the last name only while the cap is 4096; with a lower cap this lookup would find
    // nothing.
    EXPECT_EQ((int) atCap[20]["n4095"], 4095);
    EXPECT_EQ(atCap[20].getDynamicObject()->getProperties().size(), (int) t3k::json::maxReplyNames);

    EXPECT_TRUE(readText(namesReply(t3k::json::maxReplyNames + 1, 0)).isVoid());
    // Spread over many small objects, as a reply would spread them, the count is the same.
    std::string spread = "[";
    for (std::size_t i = 0; i <= t3k::json::maxReplyNames; ++i)
        spread += (i > 0 ? ",{\"m" : "{\"m") + std::to_string(i) + "\":1}";
    EXPECT_TRUE(readText(spread + "]").isVoid());
}

TEST(JsonReader, RefusesValuesThatWouldHoldFarMoreMemoryThanTheirText)
{
    // Each of these holds a hundred bytes or more for every two to seven bytes of text.
    struct Case
    {
        const char* name;
        std::string text;
        bool read;
    };
    // The counts divide the cap by the size of an item and its comma, such as 3 bytes for {} and 8
    // for {"a":0}, so those texts nearly fill the cap without passing it. In the nested case the
    // outer array adds the level that the item leaves out, which brings the depth to its limit
    // too.
    const std::size_t cap = t3k::json::maxReplyBytes;
    const Case cases[] = {
        { "empty objects at the cap", arrayOf("{}", cap / 3 - 1), false },
        { "empty arrays at the cap", arrayOf("[]", cap / 3 - 1), false },
        { "objects of one key at the cap", arrayOf(R"({"a":0})", cap / 8 - 1), false },
        { "arrays nested to the depth cap, at the size cap",
          arrayOf(nested(t3k::json::maxReplyDepth - 1), cap / (2 * t3k::json::maxReplyDepth)), false },
        { "a million zeros", arrayOf("0", 1000000), false },
        // Within the allowance even at this many containers per byte, and within the factor
        // with text of ordinary density.
        { "5,000 empty objects", arrayOf("{}", 5000), true },
        { "long strings at the cap", arrayOf("\"" + std::string(1000, 's') + "\"", cap / 1003 - 1), true },
        { "entries at the cap",
          arrayOf(R"({"id":123456,"name":"Crunch 1","model_url":"https://files.example/models/crunch-1.nam",)"
                  R"("size":"1.2 MB","tags":[{"name":"Crunch"}],"user":{"username":"ann","is_verified":true}})",
                  cap / 180),
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A text over the size cap would be refused for its length, and the case would say nothing
        // about memory.
        ASSERT_LE(c.text.size(), cap);
        EXPECT_EQ(readText(c.text).isArray(), c.read);
    }
}
