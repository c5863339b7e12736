// The specialised WaveNet layer kernels against the general path they replace: the same file
// through either gives the same samples within float rounding, at any block size, and the
// kernels allocate nothing on the audio thread.
#include "model/get_dsp.h"
#include "model/parametric/wavenet.h"
#include "model/wavenet.h"
#include "model/wavenet_kernels.h"

#include "support/A2Config.h"
#include "support/AllocationCounter.h"
#include "support/CommonWaveNet.h"
#include "support/ModelFiles.h"
#include "support/Random.h"
#include "support/RunInBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using tq::test::CommonWaveNetOptions;

struct Shape
{
    std::string name;
    json config;
    // Two arrays run in the common configs, so the figure is twice the layers option: 3 layers
    // give 6 and 4 layers give 8.
    int specialised; // layers expected on a kernel
};

// Every specialised width appears, with kernels 1 to 3, the three gating modes, FiLM blocks
// at every place (around the kernels) and the A2 shape (kernels 6 and 15).
std::vector<Shape> shapes()
{
    std::vector<Shape> list;
    const int widths[][2] = { { 16, 8 }, { 12, 6 }, { 8, 4 }, { 4, 2 }, { 32, 24 }, { 6, 3 } };
    int kernel = 1;
    for (const auto& w : widths)
        for (const char* gating : { "none", "gated", "blended" })
        {
            CommonWaveNetOptions o;
            o.gating = gating;
            o.kernel = kernel;
            o.layers = 3;
            // Steps through 1, 2, 3 in time with the gating modes, so "none" runs with kernel 1,
            // "gated" with 2 and "blended" with 3 at each width. Adding or dropping a gating mode
            // changes that pairing.
            kernel = kernel % 3 + 1;
            list.push_back({ std::to_string(w[0]) + "/" + std::to_string(w[1]) + " " + gating + " kernel "
                                 + std::to_string(o.kernel),
                             tq::test::commonWaveNetConfig(w[0], w[1], o), 6 });
        }
    {
        CommonWaveNetOptions o;
        o.layers = 4;
        json config = tq::test::commonWaveNetConfig(16, 8, o);
        config["layers"][0]["conv_post_film"] = { { "shift", true } };
        config["layers"][1]["activation_post_film"] = { { "shift", false } };
        list.push_back({ "16/8 with FiLM", config, 8 });
    }
    {
        CommonWaveNetOptions o;
        o.layers = 3;
        o.gating = "gated";
        json config = tq::test::commonWaveNetConfig(8, 4, o);
        config["layers"][1]["layer1x1_post_film"] = json::object();
        list.push_back({ "8/4 gated, FiLM on the second array only", config, 6 });
    }
    // Each FiLM block alone (so each way around the fused products is taken), and all together.
    const char* const films[] = { "conv_pre_film",         "conv_post_film",      "input_mixin_pre_film",
                                  "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                  "layer1x1_post_film",    "head1x1_post_film" };
    bool shift = true;
    // Declared outside the loop because it collects: each pass adds one more FiLM key to it, while
    // config below starts afresh and ends up with a single one.
    json all = tq::test::commonWaveNetConfig(8, 4, CommonWaveNetOptions { "blended", 2, 3 });
    for (const char* key : films)
    {
        json config = tq::test::commonWaveNetConfig(8, 4, CommonWaveNetOptions { "gated", 3, 3 });
        // head1x1 is switched on in both configs because the loader refuses head1x1_post_film
        // without it.
        for (json* c : { &config, &all })
        {
            (*c)["layers"][0]["head1x1"] = { { "active", true }, { "out_channels", 5 }, { "groups", 1 } };
            (*c)["layers"][0][key] = { { "shift", shift } };
        }
        // Alternates scale-and-shift with scale-only blocks along the key list, so the combined
        // config holds four of each kind.
        shift = !shift;
        list.push_back({ std::string("8/4 gated, ") + key, config, 6 });
    }
    list.push_back({ "8/4 blended, every FiLM block", all, 6 });
    {
        CommonWaveNetOptions o;
        o.layers = 3;
        json config = tq::test::commonWaveNetConfig(12, 6, o);
        // With layer1x1 off, the loader demands that bottleneck equals channels, and the residual
        // goes to the next layer unchanged. head1x1 is then the one 1x1 product left after the
        // activation.
        config["layers"][0]["layer1x1"] = { { "active", false }, { "groups", 1 } };
        config["layers"][0]["head1x1"] = { { "active", true }, { "out_channels", 6 }, { "groups", 1 } };
        list.push_back({ "12/6 without layer1x1, with head1x1", config, 6 });
    }
    list.push_back({ "A2 shape, 8 channels", tq::test::a2Config(8), 23 });
    list.push_back({ "A2 shape, 3 channels", tq::test::a2Config(3), 23 });
    return list;
}

// Builds a model on the general path or on the kernels. The choice is made while create runs and
// stays with the model: the scope is gone on return, yet a general model still reports no
// specialised layer later.
std::unique_ptr<nam::DSP> build(const json& config, const std::vector<float>& weights, bool general)
{
    // Held by pointer so that it can be created conditionally and still live until the return
    // statement has built the model. An object declared inside the if would end before create is
    // called.
    std::unique_ptr<tq::wavenet_kernels::ScopedGeneralPath> scope;
    if (general)
        scope = std::make_unique<tq::wavenet_kernels::ScopedGeneralPath>();
    // Built as the general WaveNet even for the A2 shape, which the loader would hand elsewhere.
    return nam::wavenet::parse_config_json(config, 48000.0).create(weights, 48000.0);
}

int specialisedLayers(const nam::DSP& model)
{
    // The cast is to a reference, so a model of another type throws std::bad_cast instead of
    // giving a null pointer to read through.
    return dynamic_cast<const nam::wavenet::WaveNet&>(model).GetSpecialisedLayerCount();
}

// Float sums in another order through a dozen layers: a few ulps of the signal's size.
void expectClose(const std::vector<float>& actual, const std::vector<float>& expected)
{
    // Stops this helper before it indexes past the shorter list. The calling test carries on,
    // since a fatal assertion only returns from the function it stands in.
    ASSERT_EQ(actual.size(), expected.size());
    float worst = 0.0f;
    std::size_t at = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        // The measure is absolute near zero and relative for large samples. An error of 4e-5
        // counts as 4e-5 where 0 is expected, which fails, but as 1e-5 where 3 is expected, which
        // passes.
        const float d = std::fabs(actual[i] - expected[i]) / (1.0f + std::fabs(expected[i]));
        if (d > worst)
        {
            worst = d;
            at = i;
        }
    }
    EXPECT_LE(worst, 2e-5f) << "sample " << at << ": " << actual[at] << " against " << expected[at];
}

TEST(WaveNetKernels, SpecialisedLayersMatchTheGeneralPathAtEveryBlockSize)
{
    // Longer than the largest block, so even blocks of 1024 need three calls (1024, 1024 and 952)
    // and history has to carry over between them.
    const std::vector<float> input = tq::test::randomValues(3000, 11, 0.8f);
    unsigned seed = 1;
    for (const Shape& s : shapes())
    {
        SCOPED_TRACE(s.name);
        const std::vector<float> weights = tq::test::randomValues(tq::test::weightCountOf(s.config), seed++, 0.3f);
        auto general = build(s.config, weights, true);
        auto special = build(s.config, weights, false);
        // These two checks give the comparison its meaning: if both models took the same path,
        // their outputs would agree whatever the kernels did.
        EXPECT_EQ(specialisedLayers(*general), 0);
        EXPECT_EQ(specialisedLayers(*special), s.specialised);
        for (const int block : { 1, 3, 16, 64, 257, 1024 })
        {
            SCOPED_TRACE("block " + std::to_string(block));
            // The same two models serve all block sizes. Reset clears their histories, so each
            // size starts from the same state, and it prepares them for the new block length.
            general->Reset(48000.0, block);
            special->Reset(48000.0, block);
            expectClose(tq::test::runMonoInBlocks(*special, input, block),
                        tq::test::runMonoInBlocks(*general, input, block));
        }
    }
}

TEST(WaveNetKernels, ParametricTwinAndWeightReloadUseTheKernels)
{
    const json config = tq::test::commonWaveNetConfig(8, 4, CommonWaveNetOptions { "gated", 2, 3 });
    const std::vector<float> weights = tq::test::randomValues(tq::test::weightCountOf(config), 5, 0.3f);
    const std::vector<float> input = tq::test::randomValues(700, 12, 0.8f);
    auto general = build(config, weights, true);
    general->Reset(48000.0, 64);
    // The one expected output, from the general path. Both the parametric twin and the reloaded
    // model below are held against it.
    const std::vector<float> expected = tq::test::runMonoInBlocks(*general, input, 64);

    auto twin = nampar::wavenet::parse_config_json(config, 48000.0).create(weights, 48000.0);
    EXPECT_EQ(dynamic_cast<const nampar::wavenet::WaveNet&>(*twin).GetSpecialisedLayerCount(), 6);
    twin->Reset(48000.0, 64);
    expectClose(tq::test::runMonoInBlocks(*twin, input, 64), expected);

    // Loaded with other weights first, then reloaded: the kernels follow every reload.
    std::vector<float> other = tq::test::randomValues(weights.size(), 99, 0.3f);
    // Built from unrelated weights on purpose: a kernel that kept anything from construction would
    // not reach the expected output after the reload.
    auto special = build(config, other, false);
    auto& wavenet = dynamic_cast<nam::wavenet::WaveNet&>(*special);
    std::vector<float> again = weights;
    wavenet.set_weights_(again);
    // Clears the histories after the reload, so the run starts from the same state as the general
    // model did.
    special->Reset(48000.0, 64);
    expectClose(tq::test::runMonoInBlocks(*special, input, 64), expected);
}

TEST(WaveNetKernels, EveryKernelProcessesWithoutAllocating)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    // Asks the kernels for their own list of widths, so a newly specialised width is tested here
    // without an edit.
    for (const int channels : tq::wavenet_kernels::specialised_channels())
        for (const char* gating : { "none", "gated", "blended" })
        {
            SCOPED_TRACE(std::to_string(channels) + " " + gating);
            json config = tq::test::commonWaveNetConfig(channels, channels, CommonWaveNetOptions { gating, 3, 2 });
            // Every FiLM block around the kernels of the first array.
            config["layers"][0]["head1x1"] = { { "active", true }, { "out_channels", channels }, { "groups", 1 } };
            for (const char* key :
                 { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                   "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" })
                config["layers"][0][key] = json::object();
            auto model = build(config, tq::test::randomValues(tq::test::weightCountOf(config), 3, 0.3f), false);
            // Two arrays of two layers. Fatal, because on a layer that fell back to the general
            // path the counts below would say nothing about its kernel.
            ASSERT_EQ(specialisedLayers(*model), 4);
            model->Reset(48000.0, 128);
            std::vector<float> in = tq::test::randomValues(300, 4, 0.5f), out(300);
            float* inPtr = in.data();
            float* outPtr = out.data();
            auto& wavenet = dynamic_cast<nam::wavenet::WaveNet&>(*model);
            // Made before the counter starts, since filling this list allocates in the test
            // itself.
            std::vector<float> weights = tq::test::randomValues(tq::test::weightCountOf(config), 8, 0.3f);
            // Counts from here to the end of the loop body. The buffers, the model and its Reset
            // have done their allocating above.
            const tq::test::ScopedAllocationCounter counter;
            // 300 is longer than the 128 the model was prepared for, so cutting a long block into
            // pieces must not allocate either. The pointers are not advanced, as only the
            // allocations matter here.
            for (const int block : { 128, 1, 77, 300 })
                model->process(&inPtr, &outPtr, block);
            wavenet.set_weights_(weights); // a hypernetwork reloads weights on the audio thread
            // Runs once more after the reload, so that work put off until the next block would be
            // counted too.
            model->process(&inPtr, &outPtr, 64);
            EXPECT_EQ(counter.allocations(), 0u);
            EXPECT_EQ(counter.frees(), 0u);
        }
}
} // namespace
