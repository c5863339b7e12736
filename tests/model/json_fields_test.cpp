// The one rule for integers in model files, and that every architecture follows it.
#include "model/convnet.h"
#include "model/json_fields.h"
#include "model/lstm.h"

#include "support/Errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using tq::json_fields::read_int;
using tq::test::errorOf;

// Each row passes through read_int, and either the returned int or the full exception text is
// compared. Numbers and booleans convert, and a fraction loses what follows the point. Other JSON
// kinds, and numbers that no int can hold, must throw before a cast could give a meaningless
// result.
TEST(ModelFileIntegers, FollowTheLibraryConversionWithoutItsUndefinedCases)
{
    struct Case
    {
        const char* name;
        json value;
        int expected;
        std::string error; // empty: expected holds
    };
    // In the rows with an error text, expected is a filler that is not compared. 4294967296 is
    // 2^32, whose low 32 bits are zero, so plain narrowing could pass it off as a size of 0.
    const Case cases[] = {
        { "integer", 16, 16, "" },
        { "whole fraction", 16.0, 16, "" },
        { "fraction", 16.5, 16, "" },
        { "negative fraction truncates toward zero", -16.5, -16, "" },
        { "negative", -1, -1, "" },
        { "true", true, 1, "" },
        { "false", false, 0, "" },
        { "text", "16", 0,
          "[json.exception.type_error.302] LSTM config: \"channels\" type must be number, but is string" },
        { "null", nullptr, 0,
          "[json.exception.type_error.302] LSTM config: \"channels\" type must be number, but is null" },
        { "array", json::array({ 16 }), 0,
          "[json.exception.type_error.302] LSTM config: \"channels\" type must be number, but is array" },
        { "beyond int", 4294967296LL, 0, "LSTM config: \"channels\" 4294967296 is out of int range" },
        { "huge fraction", 1e300, 0, "LSTM config: \"channels\" 1e+300 is out of int range" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.error.empty())
            EXPECT_EQ(read_int(c.value, "LSTM", "\"channels\""), c.expected);
        else
            EXPECT_EQ(errorOf([&] { read_int(c.value, "LSTM", "\"channels\""); }), c.error);
    }
    // Without a key the type error is exactly the library's own.
    EXPECT_EQ(errorOf([] { read_int(json("16"), "WaveNet"); }),
              "[json.exception.type_error.302] type must be number, but is string");
}

TEST(ModelFileIntegers, ReadTheSameInEveryArchitecture)
{
    // A fractional size loads as its whole part, whichever architecture holds it.
    const auto lstm = nam::lstm::create_config(
        json { { "num_layers", 1 }, { "input_size", true }, { "hidden_size", 16.5 } }, 48000.0);
    // true reads as 1 and 16.5 as 16. One such layer takes 4 * 16 * 17 = 1088 gate weights, 64
    // gate biases, 32 initial state values and 17 head values, 1201 together, so a hidden size
    // rounded up to 17 would not match.
    EXPECT_NO_THROW(lstm->create(std::vector<float>(1201, 0.1f), 48000.0));

    const auto convnet = nam::convnet::parse_config_json(
        json { { "channels", 4.5 }, { "dilations", { 1, 2.9 } }, { "batchnorm", false }, { "activation", "Tanh" } });
    // The dilation 2.9 tells truncation from rounding, which would give 3.
    EXPECT_EQ(convnet.channels, 4);
    EXPECT_EQ(convnet.dilations, (std::vector<int> { 1, 2 }));
}
} // namespace
