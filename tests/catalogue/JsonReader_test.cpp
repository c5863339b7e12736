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
        ASSERT_TRUE(ours.isObject() || ours.isArray());
        EXPECT_EQ(juce::JSON::toString(ours, true), juce::JSON::toString(juce::JSON::parse(text), true));
    }
    const auto numbers = readText(R"({"int":2147483647,"big":2147483648,"real":1.5,"huge":18446744073709551615})");
    EXPECT_TRUE(numbers["int"].isInt());
    EXPECT_TRUE(numbers["big"].isInt64());
    EXPECT_TRUE(numbers["real"].isDouble());
    EXPECT_TRUE(numbers["huge"].isDouble());
}

TEST(JsonReader, RefusesWhatIsNotOneObjectOrArrayWithinTheLimits)
{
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
    EXPECT_TRUE(t3k::json::read(nullptr, 0).isVoid());
}
