// Model texts are parsed within bounds of size and nesting that hold every real capture; a
// text beyond them is refused with a message before it can cost memory or stack.
#include "model/get_dsp.h"
#include "model/model_text.h"

#include "support/Errors.h"
#include "support/HostileModelTexts.h"
#include "support/ModelFiles.h"
#include "support/PeakMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
using nlohmann::json;

// Parsing the refused texts as asked would take far more: 300,000 nested arrays about 24 MB,
// 32 MiB of text several times that.
constexpr std::int64_t kLittleMemory = 16 << 20;

TEST(ModelText, ParsesAModelFileAsTheJsonLibraryDoes)
{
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
    const Case cases[] = { { 1, false }, { 63, false }, { 64, true }, { 300000, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.configLevels);
        const std::string text = tq::test::nestedConfigText(c.configLevels);
        std::string error;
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
    for (int i = 0; i < 64; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(64, '}');
    EXPECT_EQ(tq::test::errorOf([&] { nam::parse_model_text(objects); }), "(no exception)");
    EXPECT_EQ(tq::test::errorOf([&] { nam::parse_model_text("[" + objects + "]"); }),
              "Model file nests arrays and objects deeper than 64 levels.");
}

TEST(ModelText, TextsUpToTheSizeLimitParseAndLargerAreRefusedBeforeParsing)
{
    const std::string atLimit = tq::test::paddedGainText(nam::MAX_MODEL_TEXT_BYTES);
    EXPECT_EQ(nam::parse_model_text(atLimit), tq::test::testGainFile(1.0f));

    // Blanks would parse into nothing: an oversized list of numbers shows that none is read.
    std::string numbers(nam::MAX_MODEL_TEXT_BYTES + 1, ',');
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
    EXPECT_EQ(tq::test::errorOf([] { nam::check_model_text_size(std::uint64_t { 400 } << 20); }),
              "Model file is 419430400 bytes, more than the limit of 33554432 bytes.");
    EXPECT_EQ(tq::test::errorOf([] { nam::check_model_text_size(nam::MAX_MODEL_TEXT_BYTES); }), "(no exception)");
}
} // namespace
