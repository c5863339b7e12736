// Whole model files through the loader, for the architectures whose own tests build them
// directly: what the engine sees after nam::get_dsp.
#include "model/get_dsp.h"
#include "model/lstm.h"
#include "model/parametric/get_dsp.h"
#include "support/Errors.h"
#include "support/ModelFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
std::string loadError(const nlohmann::json& file)
{
    return tq::test::errorOf([&] { nam::get_dsp(file); });
}
} // namespace

TEST(ModelFiles, LstmLoadsWithItsPrewarmFromTheFileRate)
{
    const nlohmann::json config = { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 16 } };
    auto model = nam::get_dsp(tq::test::modelFile("LSTM", config, std::vector<float>(1201, 0.01f), 44100.0));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetExpectedSampleRate(), 44100.0);
    EXPECT_EQ(model->GetPrewarmSamples(), 22050);
    EXPECT_TRUE(model->GetPrewarmOnReset());
}

TEST(ModelFiles, LinearFiltersWithTheResponseOfTheFile)
{
    const nlohmann::json config = { { "receptive_field", 3 }, { "bias", true } };
    // Response [0.5, 0, -1] (file order) and a bias of 0.25.
    auto model = nam::get_dsp(tq::test::modelFile("Linear", config, { 0.5f, 0.0f, -1.0f, 0.25f }, 48000.0));
    model->Reset(48000.0, 16);
    std::vector<float> in { 1, 0, 0, 0, 2 }, out(5);
    float* inPtr[] = { in.data() };
    float* outPtr[] = { out.data() };
    model->process(inPtr, outPtr, 5);

    // Reference: the same convolution, written out.
    std::vector<float> expected(5);
    const float taps[] = { 0.5f, 0.0f, -1.0f };
    for (int n = 0; n < 5; ++n)
    {
        double sum = 0.25;
        for (int k = 0; k < 3; ++k) // tap k weighs the sample k steps back
            if (n - k >= 0)
                sum += taps[k] * in[static_cast<std::size_t>(n - k)];
        expected[static_cast<std::size_t>(n)] = static_cast<float>(sum);
    }
    EXPECT_THAT(out, ::testing::Pointwise(::testing::FloatNear(1e-6f), expected));
}

TEST(ModelFiles, WrongWeightCountNamesTheArchitecture)
{
    const nlohmann::json config = { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 16 } };
    EXPECT_EQ(loadError(tq::test::modelFile("LSTM", config, std::vector<float>(1200, 0.0f))),
              "LSTM: expected 1201 weights, got 1200");
}

TEST(ModelFiles, ParametricRuntimeRegistersItsOwnLinear)
{
    EXPECT_TRUE(nampar::ConfigParserRegistry::instance().has("Linear"));
}
