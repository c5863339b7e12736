/*
 * Checks that what t3k::json::write puts out is read back by t3k::json::read as the same value,
 * and that write refuses values for which this cannot hold. Random trees go through both layouts
 * and are compared with sameValues, while a few fixed values pin the exact text. The reader is the
 * judge here, so its depth and size limits also decide what the writer has to refuse.
 */
#include "catalogue/JsonWriter.h"

#include "catalogue/JsonReader.h"

#include "support/RandomText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
using t3k::json::Layout;

juce::var readBack(const juce::String& text)
{
    return t3k::json::read(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::var randomScalar(std::mt19937& rng)
{
    // Draws of 5 and 6 both reach default, so text comes up twice as often as any other kind.
    switch (std::uniform_int_distribution<int>(0, 6)(rng))
    {
        case 0: return {};
        case 1: return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        case 2:
            return std::uniform_int_distribution<int>(std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max())(rng);
        case 3:
            return std::uniform_int_distribution<juce::int64>(std::numeric_limits<juce::int64>::min(),
                                                              std::numeric_limits<juce::int64>::max())(rng);
        case 4:
        {
            // Every exponent, both signs, and the fractions that print longest.
            const double mantissa = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
            // The result is at most 2^1020 in size and so stays finite, as write refuses infinity;
            // the smallest exponents reach the subnormal doubles.
            return std::ldexp(mantissa, std::uniform_int_distribution<int>(-1070, 1020)(rng));
        }
        default: return tq::test::randomText(rng, tq::test::randomLength(rng, 3000));
    }
}

juce::var randomValue(std::mt19937& rng, int depth)
{
    // From depth 6 on only scalars are made, which ends the recursion. At depth 0 a 2 makes an
    // object instead, because write refuses a bare scalar.
    const int kind = depth >= 6 ? 2 : std::uniform_int_distribution<int>(0, 2)(rng);
    if (kind == 0)
    {
        juce::Array<juce::var> array;
        for (int i = std::uniform_int_distribution<int>(0, 5)(rng); --i >= 0;)
            array.add(randomValue(rng, depth + 1));
        return array;
    }
    if (kind == 1 || depth == 0)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        // A count of 0 makes an empty object. Names are asked for with a length of at least 1,
        // since the reader refuses an empty key, and a repeated name replaces the earlier
        // property.
        for (int i = std::uniform_int_distribution<int>(0, 5)(rng); --i >= 0;)
            object->setProperty(tq::test::randomText(rng, 1 + tq::test::randomLength(rng, 60)),
                                randomValue(rng, depth + 1));
        return juce::var(object.release());
    }
    return randomScalar(rng);
}

juce::var objectWith(const juce::var& value)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("v", value);
    return juce::var(object.release());
}
} // namespace

TEST(JsonWriter, RandomValuesReadBackIdentical)
{
    // The seed is fixed, so a build draws the same values on each run and the round in the trace
    // can be repeated.
    std::mt19937 rng(20261218);
    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE(round);
        const auto value = randomValue(rng, 0);
        for (const auto layout : { Layout::oneLine, Layout::lines })
        {
            juce::String text;
            ASSERT_TRUE(t3k::json::write(value, text, layout));
            EXPECT_TRUE(t3k::json::sameValues(readBack(text), value));
            if (layout == Layout::oneLine)
            {
                // Line breaks inside strings have to come out as escapes for this to hold.
                EXPECT_FALSE(text.containsAnyOf("\r\n"));
            }
        }
    }
}

TEST(JsonWriter, WritesControlCharactersAsStrictJsonWhereJucesWriterDoesNot)
{
    const auto bell = objectWith(juce::String::charToString(7) + "\"\\" + juce::String::charToString(0x1f600));
    // JUCE's own writer puts out "\a", which no strict reader takes.
    EXPECT_TRUE(juce::JSON::toString(bell, true).contains("\\a"));
    EXPECT_TRUE(readBack(juce::JSON::toString(bell, true)).isVoid());

    juce::String text;
    ASSERT_TRUE(t3k::json::write(bell, text));
    // The bell, the quote and the backslash are escaped; U+1F600 goes out as its four UTF-8 bytes.
    EXPECT_EQ(text, juce::String::fromUTF8("{\"v\":\"\\u0007\\\"\\\\\xf0\x9f\x98\x80\"}"));
    EXPECT_TRUE(t3k::json::sameValues(readBack(text), bell));

    auto lines = std::make_unique<juce::DynamicObject>();
    lines->setProperty("id", 42);
    lines->setProperty("list", juce::Array<juce::var> { 1.5, juce::var() });
    lines->setProperty("empty", juce::Array<juce::var>());
    ASSERT_TRUE(t3k::json::write(juce::var(lines.release()), text, Layout::lines));
    EXPECT_EQ(text, "{\r\n  \"id\": 42,\r\n  \"list\": [\r\n    1.5,\r\n    null\r\n  ],\r\n  \"empty\": []\r\n}");
}

TEST(JsonWriter, RefusesWhatWouldNotComeBackTheSame)
{
    // 0xd800 is half of a surrogate pair and has no valid UTF-8 form; the 0 ends the text.
    const juce::juce_wchar half[] = { 'a', 0xd800, 0 };
    // Starts as one empty array and gains a level per pass, ending at maxReplyDepth + 1, one more
    // than the reader takes.
    juce::var deep = juce::Array<juce::var>();
    for (int i = 0; i < t3k::json::maxReplyDepth; ++i)
        deep = juce::Array<juce::var> { deep };
    struct Case
    {
        const char* name;
        juce::var value;
    };
    const Case cases[] = {
        { "not a number", objectWith(std::numeric_limits<double>::quiet_NaN()) },
        { "infinite", objectWith(std::numeric_limits<double>::infinity()) },
        { "a surrogate half", objectWith(juce::String(juce::CharPointer_UTF32(
                                  reinterpret_cast<const juce::CharPointer_UTF32::CharType*>(half)))) },
        { "undefined", objectWith(juce::var::undefined()) },
        { "a bare text", juce::var("text") },
        { "a bare number", juce::var(5) },
        { "longer than the reader takes",
          objectWith(juce::String::repeatedString("x", (int) t3k::json::maxReplyBytes)) },
        { "nested deeper than the reader takes", deep },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The old content shows that a refused write empties the output rather than leaving it
        // alone.
        juce::String text = "old";
        EXPECT_FALSE(t3k::json::write(c.value, text));
        EXPECT_TRUE(text.isEmpty());
    }

    // An object that holds itself ends at the depth limit instead of overflowing the stack.
    auto* self = new juce::DynamicObject();
    const juce::var cycle(self);
    self->setProperty("self", cycle);
    juce::String text;
    EXPECT_FALSE(t3k::json::write(cycle, text));
    // Breaks the cycle: otherwise the object would keep a reference to itself and outlive the var
    // that holds it.
    self->removeProperty("self");
}
