// Model texts are parsed within bounds of size and nesting that hold every real capture; a
// text beyond them is refused with a message before it can cost memory or stack.
#include "model/get_dsp.h"
#include "model/model_text.h"

#include "support/CommonWaveNet.h"
#include "support/Errors.h"
#include "support/HostileModelTexts.h"
#include "support/ModelFiles.h"
#include "support/PeakMemory.h"
#include "support/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;

// Parsing the refused texts as asked would take far more: 300,000 nested arrays about 24 MB,
// 32 MiB of text several times that.
constexpr std::int64_t kLittleMemory = 16 << 20;

// The JSON library parsing the whole text: what every model text gave before its weights list
// was read apart.
json byTheLibrary(const std::string& text)
{
    return json::parse(text);
}

// Equal as the library compares, and every number of the same kind with the same bits (the
// library's == holds -0.0 and 0.0 equal).
void expectSameBits(const json& a, const json& b, const std::string& where = "")
{
    // The path grows with each level, such as "/weights/3", so a failure deep in the document
    // names its place.
    SCOPED_TRACE(where);
    // The type tells unsigned, signed and floating numbers apart, so 1 and 1.0 fail here although
    // == would accept them. A failed assertion leaves only this call of the recursion; the callers
    // go on with the siblings.
    ASSERT_EQ(a.type(), b.type());
    if (a.is_number_float())
    {
        const double x = a.get<double>(), y = b.get<double>();
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << x << " vs " << y;
    }
    else if (a.is_array())
    {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            expectSameBits(a[i], b[i], where + "/" + std::to_string(i));
    }
    else if (a.is_object())
    {
        ASSERT_EQ(a.size(), b.size());
        for (auto it = a.begin(); it != a.end(); ++it)
        {
            // Checked before at(), which would throw on a missing key. With equal sizes, finding
            // every key of a in b means that the key sets are the same.
            ASSERT_TRUE(b.contains(it.key())) << it.key();
            expectSameBits(it.value(), b.at(it.key()), where + "/" + it.key());
        }
    }
    else
    {
        // Integers, strings, booleans and null: with the types already equal, == is exact.
        EXPECT_EQ(a, b);
    }
}

// Compares bytes so that -0.0 and 0.0 differ, and stops at the first weight that does.
void expectSameFloats(const std::vector<float>& a, const std::vector<float>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(float)), 0) << "weight " << i << ": " << a[i] << " vs " << b[i];
}

// Resets the model and runs a fixed sine through it, so two models with equal weights can be
// compared by their output. The 512 frames go in with one call although Reset named 64. It passes
// one channel pointer each way, so it suits mono models only.
std::vector<float> processed(nam::DSP& model)
{
    model.Reset(48000.0, 64);
    std::vector<float> in(512), out(512);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * std::sin(0.03f * static_cast<float>(i));
    float* inPtr = in.data();
    float* outPtr = out.data();
    model.process(&inPtr, &outPtr, static_cast<int>(in.size()));
    return out;
}

// Both ways of parsing a text give what the library gives: the same JSON value bit for bit,
// and the same floats, model or error from the loader.
void expectAsTheLibrary(const std::string& text)
{
    // errorOf gives the message of the exception, or "(no exception)". Comparing these texts
    // covers both outcomes: a good text must be accepted and a bad one refused in the library's
    // own words.
    const std::string libraryError = tq::test::errorOf([&] { byTheLibrary(text); });
    EXPECT_EQ(tq::test::errorOf([&] { nam::parse_model_text(text); }), libraryError);
    EXPECT_EQ(tq::test::errorOf([&] { nam::parse_model_text_for_load(text.data(), text.data() + text.size()); }),
              libraryError);
    // A refused text has no value to compare, so the matching errors are the whole result.
    if (libraryError != "(no exception)")
        return;
    const json reference = byTheLibrary(text);
    expectSameBits(nam::parse_model_text(text), reference);

    // A text can parse and still fail to load, for instance with a weight of 1e39 or an unknown
    // config. Then both routes must end in the same loader error.
    EXPECT_EQ(tq::test::errorOf([&] {
                  auto model = nam::get_dsp(nam::parse_model_text_for_load(text.data(), text.data() + text.size()));
              }),
              tq::test::errorOf([&] { auto model = nam::get_dsp(reference); }));
    const nam::ModelText forLoad = nam::parse_model_text_for_load(text.data(), text.data() + text.size());
    // The weights are set when the list was read apart from the document. It must then be gone
    // from the document, or it would be held twice, and its floats must equal what GetWeights
    // makes of the library's value.
    if (forLoad.weights)
    {
        EXPECT_FALSE(forLoad.document.contains("weights"));
        std::vector<float> referenceWeights;
        // Run inside errorOf so that a list the loader would refuse shows up as a failed
        // assertion: such a list may not be read apart.
        ASSERT_EQ(tq::test::errorOf([&] { referenceWeights = nam::GetWeights(reference); }), "(no exception)");
        expectSameFloats(*forLoad.weights, referenceWeights);
    }
    else
    {
        // With no list read apart, the document has to be the complete one, including whatever
        // stands under "weights".
        expectSameBits(forLoad.document, reference);
    }
}

TEST(ModelText, ParsesAModelFileAsTheJsonLibraryDoes)
{
    // The name holds a letter outside ASCII, so UTF-8 text passes through the parser too. Both the
    // compact and the indented form must give the value back, and a cut-off or empty text must
    // throw the library's own parse_error type.
    const json file =
        tq::test::testGainFile(0.5f, json { { "prewarm_samples", 3 } }, 44100.0, json { { "name", "Ä amp" } });
    EXPECT_EQ(nam::parse_model_text(file.dump()), file);
    EXPECT_EQ(nam::parse_model_text(file.dump(2)), file);
    EXPECT_THROW(nam::parse_model_text(std::string("{ \"version\": ")), nlohmann::json::parse_error);
    EXPECT_THROW(nam::parse_model_text(std::string()), nlohmann::json::parse_error);
}

TEST(ModelText, NestingUpToTheLimitParsesAndDeeperIsRefused)
{
    struct Case
    {
        std::size_t configLevels;
        bool refused;
    };
    // The object around the config takes one level itself: 63 levels inside it make 64, the last
    // depth allowed, and 64 inside it make 65. The last case is far beyond the limit, to show that
    // a refusal stays cheap.
    const Case cases[] = { { 1, false }, { 63, false }, { 64, true }, { 300000, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.configLevels);
        const std::string text = tq::test::nestedConfigText(c.configLevels);
        std::string error;
        // The error is caught inside the measured call, so the peak covers the parse and its
        // refusal together.
        const std::int64_t growth =
            tq::test::peakGrowthOf([&] { error = tq::test::errorOf([&] { nam::parse_model_text(text); }); });
        if (c.refused)
        {
            EXPECT_EQ(error, "Model file nests arrays and objects deeper than 64 levels.");
            EXPECT_LT(growth, kLittleMemory);
        }
        else
        {
            EXPECT_EQ(error, "(no exception)");
        }
    }
    // Objects count as arrays do.
    std::string objects;
    // Builds 64 nested objects around the number 1, exactly at the limit. The array put around
    // them below adds level 65.
    for (int i = 0; i < 64; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(64, '}');
    EXPECT_EQ(tq::test::errorOf([&] { nam::parse_model_text(objects); }), "(no exception)");
    EXPECT_EQ(tq::test::errorOf([&] { nam::parse_model_text("[" + objects + "]"); }),
              "Model file nests arrays and objects deeper than 64 levels.");
}

TEST(ModelText, TextsUpToTheSizeLimitParseAndLargerAreRefusedBeforeParsing)
{
    // The limit is inclusive: a text of exactly 33554432 bytes (32 MiB) still parses, and its
    // padding does not change the value.
    const std::string atLimit = tq::test::paddedGainText(nam::MAX_MODEL_TEXT_BYTES);
    EXPECT_EQ(nam::parse_model_text(atLimit), tq::test::testGainFile(1.0f));

    // Blanks would parse into nothing: an oversized list of numbers shows that none is read.
    std::string numbers(nam::MAX_MODEL_TEXT_BYTES + 1, ',');
    // Puts a 0 at each odd index between the commas. The length of 33554433 is odd, so the last
    // index is even, and the two brackets replace commas. The result is a well-formed list of
    // 16777216 zeros, which only its size makes unacceptable.
    for (std::size_t i = 1; i < numbers.size(); i += 2)
        numbers[i] = '0';
    numbers.front() = '[';
    numbers.back() = ']';
    std::string error;
    const std::int64_t growth =
        tq::test::peakGrowthOf([&] { error = tq::test::errorOf([&] { nam::parse_model_text(numbers); }); });
    EXPECT_EQ(error, "Model file is 33554433 bytes, more than the limit of 33554432 bytes.");
    EXPECT_LT(growth, kLittleMemory);
    EXPECT_EQ(tq::test::errorOf([] { nam::parse_model_text(tq::test::oversizedGainText()); }),
              "Model file is 33554433 bytes, more than the limit of 33554432 bytes.");
    // The size check takes a number alone, so 400 MiB (419430400 bytes) can be tried without a
    // text of that size.
    EXPECT_EQ(tq::test::errorOf([] { nam::check_model_text_size(std::uint64_t { 400 } << 20); }),
              "Model file is 419430400 bytes, more than the limit of 33554432 bytes.");
    EXPECT_EQ(tq::test::errorOf([] { nam::check_model_text_size(nam::MAX_MODEL_TEXT_BYTES); }), "(no exception)");
}

TEST(ModelText, ReadsTheWeightsOfACommonWaveNetFileBitForBitAsTheLibrary)
{
    const json config = tq::test::commonWaveNetConfig(16, 8);
    // As many random weights as the config asks for, from a fixed seed, so the file loads as a
    // model and not only as JSON.
    const json file =
        tq::test::modelFile("WaveNet", config, tq::test::randomValues(tq::test::weightCountOf(config), 7, 0.2f));
    // Compact as the trainer writes it, and indented as a person might save it.
    for (const std::string& text : { file.dump(), file.dump(4) })
    {
        SCOPED_TRACE(text.size());
        expectAsTheLibrary(text);
        // Makes sure the list really was read apart. expectAsTheLibrary also accepts the fallback
        // of a complete document, so it would not notice if the separate reading stopped being
        // used.
        EXPECT_TRUE(nam::parse_model_text_for_load(text.data(), text.data() + text.size()).weights.has_value());
        // Three routes to a model: the library's JSON, the text with its weights read apart, and
        // the JSON of parse_model_text. Equal weights must give the same output samples exactly.
        auto fromLibrary = nam::get_dsp(byTheLibrary(text));
        auto fromText = nam::get_dsp(nam::parse_model_text_for_load(text.data(), text.data() + text.size()));
        auto fromJson = nam::get_dsp(nam::parse_model_text(text));
        const std::vector<float> expected = processed(*fromLibrary);
        EXPECT_EQ(processed(*fromText), expected);
        EXPECT_EQ(processed(*fromJson), expected);
    }
}

TEST(ModelText, ReadsTheShippedModelFileAsTheLibrary)
{
    std::ifstream in(TQ_FIXTURES_DIR "/models/demo-lstm.nam", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened also ends as an empty text, so this stops the test before it
    // compares nothing.
    ASSERT_FALSE(text.empty());
    expectAsTheLibrary(text);
}

// Many of these sit on an edge. 16777217 is 2^24 + 1, the first whole number a float cannot hold.
// 18446744073709551615 is the largest unsigned 64-bit value, and the next one has to become a
// floating number. 1.000000059604644775390625 lies midway between 1 and the next float; the longer
// form lies a hair above it, so rounding straight to float goes up, while going through a double
// lands on the midpoint and gives 1.
TEST(ModelText, EveryWrittenFormOfANumberReadsAsTheLibraryReadsIt)
{
    // Each the one weight of a TestGain file; those a float cannot hold are the loader's to refuse.
    const char* const numbers[] = {
        "0",
        "-0",
        "0.0",
        "-0.0",
        "1",
        "-1",
        "0.5",
        "1e2",
        "1E2",
        "1e+2",
        "1e-2",
        "-2.5E-3",
        "0.10000000149011612",
        "-0.012345678911728859",
        "3.4028234663852886e38",
        "3.4028235677973366e38",
        "3.4028235677973362e38",
        "1e39",
        "-1e39",
        "1e-45",
        "1.4e-45",
        "7e-46",
        "1e-320",
        "2.2250738585072014e-308",
        "0.1000000000000000055511151231257827021181583404541015625",
        "1.00000005960464477539062500000000001",
        "1.000000059604644775390625",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "0.000000000000000000000000000000000000001",
        "16777217",
        "4.9406564584124654e-324",
        "1e-400",
        "1e309",
        "-1e309",
    };
    // No expected values are listed, as the library supplies them. 1e39 fits a double, so it
    // parses and fails only in the loader, while 1e309 fits no double and is already a parse
    // error. 1e-400 is too small for a double and becomes zero.
    for (const char* number : numbers)
    {
        SCOPED_TRACE(number);
        expectAsTheLibrary(std::string(R"({"version":"0.7.0","architecture":"TestGain","config":{},"weights":[)")
                           + number + R"(],"sample_rate":48000})");
    }
}

// The expectation is the library's result in every case, whether an error or a value. A separate
// reader of the weights must therefore step back as soon as the text is anything but a plain list
// of numbers under a key it can be sure of.
TEST(ModelText, TextsThatAreNotPlainListsOfNumbersReadAsTheLibraryReadsThem)
{
    // Head ends with a comma and tail begins with one, so each case supplies exactly the member
    // between them. Cases without the tail are cut off or close the object themselves.
    const std::string head = R"({"version":"0.7.0","architecture":"TestGain","config":{},)";
    const std::string tail = R"(,"sample_rate":48000})";
    const std::string texts[] = {
        // Faults in the list.
        head + R"("weights":[01])" + tail,
        head + R"("weights":[1.])" + tail,
        head + R"("weights":[.5])" + tail,
        head + R"("weights":[+1])" + tail,
        head + R"("weights":[-])" + tail,
        head + R"("weights":[1e])" + tail,
        head + R"("weights":[1e+])" + tail,
        head + R"("weights":[1,])" + tail,
        head + R"("weights":[,1])" + tail,
        head + R"("weights":[1 2])" + tail,
        head + R"("weights":[1.5.2])" + tail,
        head + R"("weights":[NaN])" + tail,
        head + R"("weights":[Infinity])" + tail,
        head + R"("weights":[1)" + tail,
        head + R"("weights":[1]])" + tail,
        head + R"("weights":[0x10])" + tail,
        head + "\"weights\":[1\v]" + tail,
        head + "\"weights\":[1\f]" + tail,
        head + "\"weights\":[\t1 ,\r\n 2\n]" + tail,
        head + R"("weights":[ ])" + tail,
        head + R"("weights":[1e999])" + tail,
        head + std::string("\"weights\":[1\0]", 14) + tail,
        // Lists the loader refuses.
        head + R"("weights":[1,"2"])" + tail,
        head + R"("weights":[null])" + tail,
        head + R"("weights":[[1]])" + tail,
        head + R"("weights":[true])" + tail,
        head + R"("weights":{})" + tail,
        head + R"("weights":1)" + tail,
        head + R"("weights":[1e39])" + tail,
        // Where the list stands and how the file around it is written.
        R"({"weights":[0.5],"version":"0.7.0","architecture":"TestGain","config":{}})",
        head + R"("weights":[0.5],"weights":[2])" + tail,
        head + R"("weights":[0.5],"weights":null)" + tail,
        head + R"("weight\u0073":[0.5])" + tail,
        head + R"("weights":[0.5],"weight\u0073":[2])" + tail,
        head + R"("weights" : [0.5] )" + tail,
        "\xEF\xBB\xBF" + head + R"("weights":[0.5])" + tail,
        head + R"("config2":{"weights":[1,2,"]["]},"weights":[0.5])" + tail,
        head + R"("note":"a \"quoted\" ] and \\","weights":[0.5])" + tail,
        head + R"("weights":[0.5])" + tail + " x",
        head + R"("weights":[0.5])" + tail + " \n",
        head + R"("weights":[0.5])",
        head + R"("weights":[0.5],})",
        head + R"(weights:[0.5])" + tail,
        R"([{"weights":[0.5]}])",
        R"({"weights":[0.5]})",
        R"({"weights":[0.5]} {})",
        "",
        head + R"("metadata":{"loudness":-17.5e0},"weights":[0.25])" + tail,
    };
    for (const std::string& text : texts)
    {
        SCOPED_TRACE(text);
        expectAsTheLibrary(text);
    }
}

TEST(ModelText, DepthBoundHoldsAroundAWeightsListReadApart)
{
    // The enclosing object counts as one level, so 62 and 63 arrays reach depths 63 and 64 and
    // pass, while 64 arrays reach 65. The weights list lies only two levels deep and does not
    // decide the result.
    for (const std::size_t levels : { 62, 63, 64 })
    {
        SCOPED_TRACE(levels);
        const std::string text = R"({"version":"0.7.0","architecture":"TestGain","config":)" + std::string(levels, '[')
                                 + std::string(levels, ']') + R"(,"weights":[0.5]})";
        const std::string expected =
            levels >= 64 ? "Model file nests arrays and objects deeper than 64 levels." : "(no exception)";
        EXPECT_EQ(tq::test::errorOf([&] { nam::parse_model_text(text); }), expected);
        EXPECT_EQ(tq::test::errorOf([&] { nam::parse_model_text_for_load(text.data(), text.data() + text.size()); }),
                  expected);
    }
}
} // namespace

namespace
{
// Both messages spell out their limits, so a change to the limits in the parser needs a change
// here too.
const std::string kTooManyValues = "Model file holds more than 1000000 values outside a plain \"weights\" list.";
const std::string kTooDeep = "Model file nests arrays and objects deeper than 64 levels.";
} // namespace

TEST(ModelText, ListsOfManySmallValuesParseUpToTheValueLimitAndBeyondAreRefused)
{
    // A million values built take 16 MB at the least and most shapes far more (80 MB as empty
    // objects). A refusal builds none: it takes copies of the text and the library's buffer of
    // the characters it reads, about 6 MB, 21 MB under AddressSanitizer, which holds freed
    // memory back a while.
    constexpr std::int64_t kBelowTheValues = 32 << 20;
    // Each item is that many values; a list of them sits as close to the limit as whole items
    // allow, and one item more passes it.
    struct Case
    {
        const char* item;
        // Values inside an item count as well as the item: {"key":false} makes 3 with its object,
        // its key and false, and [[],"]"] makes 3 with the outer array, the inner one and the
        // string.
        std::size_t values;
    };
    const Case cases[] = {
        { "{}", 1 },         { "[]", 1 },   { "\"\"", 1 }, { "0", 1 },
        { "-2.5e-3", 1 },    { "null", 1 }, { "true", 1 }, { "{\"key\":false}", 3 },
        { "[[],\"]\"]", 3 }, { " 7 ", 1 },
    };
    // listText puts values of its own around the items; they use up part of the limit and are
    // taken off first.
    const std::size_t room = nam::MAX_MODEL_JSON_VALUES - tq::test::kListTextOwnValues;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.item);
        // The division rounds down. Items of 3 values may leave one or two places free, too few
        // for another item, so items + 1 passes the limit for every kind.
        const std::size_t items = room / c.values;
        const std::string within = tq::test::listText(items, c.item);
        nam::ModelText forLoad;
        EXPECT_EQ(tq::test::errorOf(
                      [&] { forLoad = nam::parse_model_text_for_load(within.data(), within.data() + within.size()); }),
                  "(no exception)");
        // The list must arrive complete: an accepted text may not lose items near the limit.
        EXPECT_EQ(forLoad.document.value("config", json()).size(), items);

        const std::string beyond = tq::test::listText(items + 1, c.item);
        std::string error;
        // The two ways of parsing are measured apart, so each has to refuse the text within the
        // memory bound by itself.
        const std::int64_t growth =
            tq::test::peakGrowthOf([&] { error = tq::test::errorOf([&] { nam::parse_model_text(beyond); }); });
        EXPECT_EQ(error, kTooManyValues);
        EXPECT_LT(growth, kBelowTheValues);
        const std::int64_t growthForLoad = tq::test::peakGrowthOf([&] {
            error = tq::test::errorOf(
                [&] { nam::parse_model_text_for_load(beyond.data(), beyond.data() + beyond.size()); });
        });
        EXPECT_EQ(error, kTooManyValues);
        EXPECT_LT(growthForLoad, kBelowTheValues);
    }
}

TEST(ModelText, OfAFaultAndAPassedBoundTheFirstInTheTextIsReported)
{
    // 64 arrays are allowed alone, but each case puts them inside an object, which makes 65
    // levels.
    const std::string deep = std::string(64, '[') + std::string(64, ']');
    std::string many = "[0";
    // With the 0 written before the loop the list holds one number more than the limit, so it is
    // too long even before the values around it are counted.
    for (std::size_t i = 0; i < nam::MAX_MODEL_JSON_VALUES; ++i)
        many += ",0";
    many += ']';
    // Brackets, quotes and commas inside strings are no structure.
    const std::string inStrings =
        R"(["\"[[[[)" + std::string(70, '[') + R"(\\", ")" + std::string(2000000, ',') + R"(", "{\\\"{\\\\"])";

    struct Case
    {
        const char* name;
        std::string text;
        std::string expected; // empty: the JSON library's own error for the whole text
    };
    // The two halves swap places between cases: whichever problem comes first in the text decides
    // the message. In the deepest-level case the object and 63 arrays make exactly 64 levels, so
    // the stray x is the only fault. The last case holds over 70 brackets and two million commas
    // within strings, enough to pass both bounds if they were counted.
    const Case cases[] = {
        { "a fault before a nesting too deep", R"({"a":tru,"b":)" + deep + "}", "" },
        { "a fault after a nesting too deep", R"({"b":)" + deep + R"(,"a":tru})", kTooDeep },
        { "a fault at the deepest level allowed", R"({"b":)" + std::string(63, '[') + "x" + std::string(63, ']') + "}",
          "" },
        { "a fault before too many values", R"({"a":tru,"b":)" + many + "}", "" },
        { "a fault after too many values", R"({"b":)" + many + R"(,"a":tru})", kTooManyValues },
        { "a text cut off after too many values", R"({"b":)" + many.substr(0, many.size() - 1), kTooManyValues },
        { "a text cut off inside a string", R"({"b":)" + deep + R"(,"a":"[[[)", kTooDeep },
        { "a string cut off before a nesting", R"({"a":"x)" + deep, "" },
        { "strings of brackets, quotes and commas", R"({"config":)" + inStrings + "}", "(no exception)" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An empty expectation is filled in by parsing the text with the library, so its wording
        // and position need not be copied here.
        const std::string expected = c.expected.empty() ? tq::test::errorOf([&] { byTheLibrary(c.text); }) : c.expected;
        if (c.expected.empty())
        {
            // Guards the cases themselves: one that is meant to hold a fault but parses would
            // otherwise compare two successes and prove nothing.
            ASSERT_NE(expected, "(no exception)");
        }
        EXPECT_EQ(tq::test::errorOf([&] { nam::parse_model_text(c.text); }), expected);
        EXPECT_EQ(
            tq::test::errorOf([&] { nam::parse_model_text_for_load(c.text.data(), c.text.data() + c.text.size()); }),
            expected);
    }
}

TEST(ModelText, APlainWeightsListOfAnyLengthIsReadApartAndDoesNotCount)
{
    // More numbers than the value limit, as a large capture writes them, also after the byte
    // order mark that some editors put before a text.
    std::string weights = "[0.25";
    // Adds as many numbers as the limit allows to the one already there: 1000001 in all.
    for (std::size_t i = 0; i < nam::MAX_MODEL_JSON_VALUES; ++i)
        weights += ",-0.5";
    weights += ']';
    const std::string text = R"({"version":"0.7.0","architecture":"TestGain","config":{},"weights":)" + weights + "}";
    // The second form begins with the three bytes of the UTF-8 byte order mark. They shift every
    // position in the text, and the list must still be found and read apart.
    for (const std::string& written : { text, "\xEF\xBB\xBF" + text })
    {
        SCOPED_TRACE(written.size());
        const nam::ModelText forLoad = nam::parse_model_text_for_load(written.data(), written.data() + written.size());
        // Has to hold before the lines below look into the optional.
        ASSERT_TRUE(forLoad.weights.has_value());
        EXPECT_EQ(forLoad.weights->size(), nam::MAX_MODEL_JSON_VALUES + 1);
        EXPECT_EQ(forLoad.weights->back(), -0.5f);
        // parse_model_text keeps the list in its document, and there too a plain list is exempt
        // from the value limit.
        EXPECT_EQ(nam::parse_model_text(written).at("weights").size(), nam::MAX_MODEL_JSON_VALUES + 1);
        // The complaint comes from TestGain about its own weight count, which shows that the text
        // got through the parser's bounds and that all 1000001 weights reached the loader.
        EXPECT_EQ(tq::test::errorOf([&] {
                      nam::get_dsp(nam::parse_model_text_for_load(written.data(), written.data() + written.size()));
                  }),
                  "TestGain: expected 1 weight, file has 1000001");
    }
}
