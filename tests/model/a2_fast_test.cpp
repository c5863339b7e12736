/*
 * Checks the fixed-shape A2 model against two other results: a plain double-precision computation
 * written here and the same network built by the general WaveNet path. Random weights of the exact
 * count and a seeded signal go through a loader, Reset sets the block size, and the output is
 * compared with a tolerance relative to the signal's peak. Both loaders leave prewarming off
 * unless asked, so the models start from zero history like the reference. Further tests cover
 * which configs have the shape, how wrong weight counts are refused, and how process and Reset
 * treat history, block size and memory.
 */
#include "model/a2_fast.h"
#include "model/get_dsp.h"
#include "model/wavenet_config.h"
#include "support/A2Config.h"
#include "support/AllocationCounter.h"
#include "support/Errors.h"
#include "support/ModelFiles.h"
#include "support/RunInBlocks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
using json = nlohmann::json;
namespace a2 = nam::wavenet::a2_fast;
using tq::test::runMonoInBlocks;

// The layer count bounds the indexing of kKernelSizes and kDilations in the reference and is built
// into the constants of weightCount, so these must change together.
constexpr int kLayers = 23;

json a2Config(int channels)
{
    json config = tq::test::a2Config(channels, 0.5);
    config["layers"][0]["gated"] = false;
    return config;
}

// The quadratic part is an n × n matrix for each kernel tap plus one 1x1 matrix per layer: the 23
// kernel sizes sum to 156, and 156 + 23 = 179. The linear part is n input weights, three n-vectors
// in each layer (69n) and 16n head taps, so 86n. The last 2 are the head's bias and scale. For n =
// 3 this gives 1611 + 258 + 2 = 1871, for n = 8 it gives 12146.
std::size_t weightCount(int n)
{
    return static_cast<std::size_t>(179 * n * n + 86 * n + 2);
}

// Weights scaled so that the signal neither dies out nor explodes over 23 residual layers.
std::vector<float> randomWeights(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> w(weightCount(n));
    // Weights shrink as more products enter each sum: the largest magnitude is about 0.087 for n =
    // 8 and 0.141 for n = 3.
    const float scale = 0.6f / std::sqrt(static_cast<float>(6 * n));
    for (float& v : w)
        v = scale * dist(rng);
    w.back() = 0.7f; // head scale
    return w;
}

// A slow sine plus noise, within about ±0.9. The values drawn for a seed may differ between
// standard libraries, which does not matter because expectations are computed from the same signal
// in the same run.
std::vector<float> testSignal(std::size_t length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> x(length);
    for (std::size_t t = 0; t < length; ++t)
        x[t] = 0.6f * std::sin(0.013f * static_cast<float>(t)) + noise(rng);
    return x;
}

// Straight from the weight order of the file, in double precision, from zero history and with
// no rings or blocks: every layer's input signal is kept whole.
std::vector<double> referenceOutput(int n, const std::vector<float>& weights, const std::vector<float>& x)
{
    const std::size_t T = x.size();
    const auto N = static_cast<std::size_t>(n);
    std::size_t pos = 0;
    // Hands out the weights in stream order, so the order of the calls below is the layout: input
    // weights, then per layer convolution, bias, mixin, 1x1 matrix and 1x1 bias, then the head.
    // Swapping two reads of equal size would keep the count right and the output wrong. at()
    // throws when the stream is too short.
    const auto next = [&] { return static_cast<double>(weights.at(pos++)); };

    // Before layer l, r is that layer's input signal for each channel, and the layer then adds its
    // own output to it. The head never reads r, only h, which sums the activated signals taken
    // before the 1x1 matrix.
    std::vector<std::vector<double>> r(N, std::vector<double>(T));
    for (std::size_t c = 0; c < N; ++c)
    {
        const double w = next();
        for (std::size_t t = 0; t < T; ++t)
            r[c][t] = w * x[t];
    }
    std::vector<std::vector<double>> h(N, std::vector<double>(T, 0.0));
    for (int l = 0; l < kLayers; ++l)
    {
        const auto K = static_cast<std::size_t>(a2::kKernelSizes[static_cast<std::size_t>(l)]);
        const auto d = static_cast<std::size_t>(a2::kDilations[static_cast<std::size_t>(l)]);
        std::vector<double> conv(K * N * N); // [i][j][k]
        for (double& v : conv)
            v = next();
        std::vector<double> bias(N), mixin(N), w1(N * N), b1(N);
        for (double& v : bias)
            v = next();
        for (double& v : mixin)
            v = next();
        for (double& v : w1)
            v = next();
        for (double& v : b1)
            v = next();
        std::vector<std::vector<double>> a(N, std::vector<double>(T));
        // The whole signal is activated before r is touched. The convolution looks back at r for
        // earlier samples, so updating r in this loop would feed the layer's output into its own
        // input.
        for (std::size_t t = 0; t < T; ++t)
            for (std::size_t i = 0; i < N; ++i)
            {
                double z = bias[i] + mixin[i] * x[t];
                for (std::size_t j = 0; j < N; ++j)
                    for (std::size_t k = 0; k < K; ++k)
                    {
                        // Tap K - 1 reads the current sample and tap 0 the oldest: with K = 6 and
                        // d = 4, for example, k = 0 looks back 20 samples and k = 5 none. Times
                        // before the start are skipped, which equals zero history, and the check
                        // also keeps the unsigned t - back from wrapping.
                        const std::size_t back = (K - 1 - k) * d;
                        if (t >= back)
                            z += conv[(i * N + j) * K + k] * r[j][t - back];
                    }
                a[i][t] = z >= 0.0 ? z : 0.01 * z;
                h[i][t] += a[i][t];
            }
        for (std::size_t t = 0; t < T; ++t)
            for (std::size_t i = 0; i < N; ++i)
            {
                double sum = b1[i];
                for (std::size_t j = 0; j < N; ++j)
                    sum += w1[i * N + j] * a[j][t];
                r[i][t] += sum;
            }
    }
    std::vector<double> head(N * 16); // [c][k]
    for (double& v : head)
        v = next();
    const double headBias = next();
    const double headScale = next();
    // A leftover weight would mean that weightCount and the reads above disagree about the size of
    // the layout.
    EXPECT_EQ(pos, weights.size());
    std::vector<double> y(T);
    for (std::size_t t = 0; t < T; ++t)
    {
        double sum = headBias;
        for (std::size_t k = 0; k < 16; ++k)
        {
            // Head tap 15 reads the current sample and tap 0 the one 15 samples earlier. At t = 0
            // only k = 15 contributes, from t = 15 on all 16 do. Without the skip, t + k - 15
            // would wrap to a huge index.
            if (t + k < 15)
                continue;
            for (std::size_t c = 0; c < N; ++c)
                sum += head[c * 16 + k] * h[c][t + k - 15];
        }
        y[t] = headScale * sum;
    }
    return y;
}

// The guard has to be alive while the model is built, so it is declared before the return
// expression and destroyed after it. With the default false, Reset leaves the zero history that
// referenceOutput assumes.
std::unique_ptr<nam::DSP> loadA2(int n, const std::vector<float>& weights, bool prewarmOnReset = false)
{
    nam::ScopedPrewarmOnResetDefault prewarm(prewarmOnReset);
    return nam::get_dsp(tq::test::modelFile("WaveNet", a2Config(n), weights));
}

// Parses and creates the network directly, because get_dsp gives the fast model for this shape.
// The weights are taken by value since create receives them by move; the caller's vector stays
// usable for the next model.
std::unique_ptr<nam::DSP> loadGeneral(int n, std::vector<float> weights, bool prewarmOnReset = false)
{
    nam::ScopedPrewarmOnResetDefault prewarm(prewarmOnReset);
    auto config = nam::wavenet::parse_config_json(a2Config(n), 48000.0);
    return config.create(std::move(weights), 48000.0);
}

// The two float models sum the same products in different orders, and both differ from the
// double reference by the rounding of about 12k products per sample through 23 layers: a few
// parts in 10^5 of the signal's size. A wrong tap, weight or history is off by far more.
template <typename Reference>
void expectClose(const std::vector<float>& actual, const std::vector<Reference>& expected, double relative = 2e-4)
{
    // A failed ASSERT ends only this helper, not the test that calls it. The allowed error follows
    // the largest expected magnitude: a peak of 0.5 with the default factor allows 1e-4 at every
    // sample, quiet ones included.
    ASSERT_EQ(actual.size(), expected.size());
    double peak = 0.0;
    for (const Reference v : expected)
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    ASSERT_GT(peak, 1e-3) << "the test signal must not vanish";
    for (std::size_t t = 0; t < expected.size(); ++t)
        ASSERT_NEAR(actual[t], static_cast<double>(expected[t]), relative * peak) << "sample " << t;
}

TEST(A2Fast, MatchesDoubleReferenceAndGeneralWaveNetAtEveryBlockSize)
{
    for (const int n : { 8, 3 })
    {
        SCOPED_TRACE("channels " + std::to_string(n));
        const std::vector<float> weights = randomWeights(n, 100u + static_cast<unsigned>(n));
        // 9000 samples exceed the prewarm length of 6347, so even the oldest taps get to read real
        // signal and not only zero history.
        const std::vector<float> x = testSignal(9000, 7);
        const std::vector<double> expected = referenceOutput(n, weights, x);
        for (const int block : { 1, 3, 4, 7, 16, 64, 100, 1000, 4096 })
        {
            SCOPED_TRACE("block " + std::to_string(block));
            auto fast = loadA2(n, weights);
            fast->Reset(48000.0, block);
            const std::vector<float> y = runMonoInBlocks(*fast, x, block);
            expectClose(y, expected);

            auto general = loadGeneral(n, weights);
            general->Reset(48000.0, block);
            expectClose(y, runMonoInBlocks(*general, x, block));
        }
    }
}

TEST(A2Fast, ShapeTestHoldsOnlyForTheExactShape)
{
    using Edit = void (*)(json&);
    struct Case
    {
        const char* name;
        Edit edit;
        // The expected verdict for both channel counts. The slope rows bracket the tolerance:
        // 0.01000005 is 5e-8 off and passes, 0.0100002 is 2e-7 off and fails.
        bool a2;
    };
    // Each field nudged by one step (or one element) from the shape, and the spellings that
    // keep it.
    const Case cases[] = {
        { "as built", [](json&) {}, true },
        { "in_channels 2", [](json& c) { c["in_channels"] = 2; }, false },
        { "in_channels 1 spelled out", [](json& c) { c["in_channels"] = 1; }, true },
        { "head null", [](json& c) { c["head"] = nullptr; }, true },
        { "condition_dsp null", [](json& c) { c["condition_dsp"] = nullptr; }, true },
        { "head_scale as text", [](json& c) { c["head_scale"] = "0.5"; }, false },
        { "head_scale integer", [](json& c) { c["head_scale"] = 1; }, true },
        { "layers not an array", [](json& c) { c["layers"] = c["layers"][0]; }, false },
        { "no layer array", [](json& c) { c["layers"] = json::array(); }, false },
        { "input_size 2", [](json& c) { c["layers"][0]["input_size"] = 2; }, false },
        { "input_size absent", [](json& c) { c["layers"][0].erase("input_size"); }, false },
        { "condition_size 0", [](json& c) { c["layers"][0]["condition_size"] = 0; }, false },
        { "channels and bottleneck 9",
          [](json& c) {
              // Both sizes change together, so the refusal is due to 9 itself and not to channels
              // differing from the bottleneck, which the bottleneck 7 case covers.
              c["layers"][0]["channels"] = 9;
              c["layers"][0]["bottleneck"] = 9;
          },
          false },
        { "channels and bottleneck 2",
          [](json& c) {
              c["layers"][0]["channels"] = 2;
              c["layers"][0]["bottleneck"] = 2;
          },
          false },
        { "bottleneck 7", [](json& c) { c["layers"][0]["bottleneck"] = 7; }, false },
        { "kernel size 7 in layer 0", [](json& c) { c["layers"][0]["kernel_sizes"][0] = 7; }, false },
        { "kernel size 14 in layer 15", [](json& c) { c["layers"][0]["kernel_sizes"][15] = 14; }, false },
        { "single kernel_size",
          [](json& c) {
              c["layers"][0].erase("kernel_sizes");
              c["layers"][0]["kernel_size"] = 6;
          },
          false },
        { "dilation 240 in layer 22", [](json& c) { c["layers"][0]["dilations"][22] = 240; }, false },
        { "dilation 12 in layer 15", [](json& c) { c["layers"][0]["dilations"][15] = 12; }, false },
        { "24 layers",
          [](json& c) {
              // The three per-layer lists grow together, so it is the count of 24 that is refused
              // and not a mismatch between their lengths.
              auto& la = c["layers"][0];
              la["kernel_sizes"].push_back(6);
              la["dilations"].push_back(1);
              la["activation"].push_back(la["activation"][0]);
          },
          false },
        { "22 activations", [](json& c) { c["layers"][0]["activation"].erase(0); }, false },
        { "activation type in other case", [](json& c) { c["layers"][0]["activation"][9]["type"] = "LeakyRelu"; },
          false },
        { "activation slope missing", [](json& c) { c["layers"][0]["activation"][9].erase("negative_slope"); }, false },
        { "slope 0.01 within float tolerance",
          [](json& c) { c["layers"][0]["activation"][3]["negative_slope"] = 0.01000005; }, true },
        { "slope 0.0100002", [](json& c) { c["layers"][0]["activation"][3]["negative_slope"] = 0.0100002; }, false },
        { "slope 0.0099998", [](json& c) { c["layers"][0]["activation"][3]["negative_slope"] = 0.0099998; }, false },
        { "activation as name", [](json& c) { c["layers"][0]["activation"][0] = "LeakyReLU"; }, false },
        { "gating_mode null", [](json& c) { c["layers"][0]["gating_mode"] = nullptr; }, true },
        { "24 gating modes none",
          [](json& c) { c["layers"][0]["gating_mode"] = json(std::vector<std::string>(24, "none")); }, false },
        { "gating_mode as one string", [](json& c) { c["layers"][0]["gating_mode"] = "none"; }, false },
        { "secondary null", [](json& c) { c["layers"][0]["secondary_activation"] = nullptr; }, true },
        { "24 null secondaries",
          [](json& c) { c["layers"][0]["secondary_activation"] = json(std::vector<json>(24, nullptr)); }, false },
        { "head1x1 inactive object",
          [](json& c) {
              // With active false, the other fields need not agree with the network: out_channels
              // stays 8 in the 3-channel run and still passes.
              c["layers"][0]["head1x1"] = { { "active", false }, { "out_channels", 8 }, { "groups", 1 } };
          },
          true },
        { "layer1x1 inactive", [](json& c) { c["layers"][0]["layer1x1"]["active"] = false; }, false },
        { "layer1x1 without active", [](json& c) { c["layers"][0]["layer1x1"].erase("active"); }, false },
        { "layer1x1 groups 2", [](json& c) { c["layers"][0]["layer1x1"]["groups"] = 2; }, false },
        { "layer1x1 without groups", [](json& c) { c["layers"][0]["layer1x1"].erase("groups"); }, true },
        { "head out_channels 2", [](json& c) { c["layers"][0]["head"]["out_channels"] = 2; }, false },
        { "head kernel 17", [](json& c) { c["layers"][0]["head"]["kernel_size"] = 17; }, false },
        { "head dilation 2", [](json& c) { c["layers"][0]["head"]["head_dilation"] = 2; }, false },
        { "head dilation 1 spelled out", [](json& c) { c["layers"][0]["head"]["head_dilation"] = 1; }, true },
        { "head without bias", [](json& c) { c["layers"][0]["head"]["bias"] = false; }, false },
        { "legacy head_size form",
          [](json& c) {
              auto& la = c["layers"][0];
              la.erase("head");
              la["head_size"] = 1;
              la["head_bias"] = true;
          },
          false },
        { "groups_input 2", [](json& c) { c["layers"][0]["groups_input"] = 2; }, false },
        { "groups_input_mixin 2", [](json& c) { c["layers"][0]["groups_input_mixin"] = 2; }, false },
        { "groups spelled out as 1",
          [](json& c) {
              c["layers"][0]["groups_input"] = 1;
              c["layers"][0]["groups_input_mixin"] = 1;
          },
          true },
        { "film as text", [](json& c) { c["layers"][0]["input_mixin_pre_film"] = "off"; }, false },
        { "film as array", [](json& c) { c["layers"][0]["input_mixin_post_film"] = json::array(); }, false },
        { "film object without active", [](json& c) { c["layers"][0]["activation_post_film"] = json::object(); },
          true },
        { "slimmable null", [](json& c) { c["layers"][0]["slimmable"] = nullptr; }, true },
        { "slimmable empty object", [](json& c) { c["layers"][0]["slimmable"] = json::object(); }, false },
    };
    for (const int n : { 8, 3 })
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + ", channels " + std::to_string(n));
            json config = a2Config(n);
            c.edit(config);
            // No channel count can be -1, so the value reveals any write made for a refused
            // config.
            int channels = -1;
            EXPECT_EQ(a2::is_a2_shape(config, &channels), c.a2);
            EXPECT_EQ(channels, c.a2 ? n : -1) << "the channel count is stored only for the shape";
        }
}

TEST(A2Fast, ShapeTestOfANonObjectIsFalse)
{
    // The channel pointer is null, so refusing must also work for a caller that does not want the
    // count.
    for (const json& config : { json(nullptr), json(3), json::array(), json("WaveNet") })
        EXPECT_FALSE(a2::is_a2_shape(config, nullptr));
}

TEST(A2Fast, LoadsThroughTheWaveNetEntryWithItsOwnWeightChecks)
{
    struct Case
    {
        const char* name;
        int channels;
        int extra; // weights beyond (or short of) the exact count
        const char* error;
    };
    const Case cases[] = {
        { "exact, 8 channels", 8, 0, nullptr },
        { "exact, 3 channels", 3, 0, nullptr },
        { "one short, 8 channels", 8, -1, "A2FastModel: weight stream exhausted" },
        { "empty, 3 channels", 3, -1871, "A2FastModel: weight stream exhausted" },
        { "one over, 8 channels", 8, 1, "A2FastModel: weight stream has 1 trailing bytes" },
        { "five over, 3 channels", 3, 5, "A2FastModel: weight stream has 5 trailing bytes" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The sum is made in signed long because extra may be negative; in the empty case 1871 -
        // 1871 leaves zero weights. The number in the trailing message is the count of surplus
        // floats.
        const auto count = static_cast<std::size_t>(static_cast<long>(weightCount(c.channels)) + c.extra);
        const json file = tq::test::modelFile("WaveNet", a2Config(c.channels), std::vector<float>(count, 0.01f));
        if (c.error == nullptr)
        {
            const auto model = nam::get_dsp(file);
            ASSERT_NE(model, nullptr);
            EXPECT_EQ(model->NumInputChannels(), 1);
            EXPECT_EQ(model->NumOutputChannels(), 1);
            EXPECT_EQ(model->GetPrewarmSamples(), 6347);
            EXPECT_EQ(model->GetExpectedSampleRate(), 48000.0);
            continue;
        }
        EXPECT_EQ(tq::test::errorOf([&] { nam::get_dsp(file); }), c.error);
    }
}

TEST(A2Fast, ConfigFactoryRefusesOtherShapes)
{
    // A direct call skips the selection made on the normal loading path, so the factory has to
    // check the shape itself. This network is consistent, with channels equal to the bottleneck,
    // and is still refused.
    json config = a2Config(8);
    config["layers"][0]["channels"] = 4;
    config["layers"][0]["bottleneck"] = 4;
    EXPECT_EQ(tq::test::errorOf([&] { a2::create_a2_fast_config(config, 48000.0); }),
              "create_a2_fast_config: config does not match A2 shape");
    EXPECT_NE(a2::create_a2_fast_config(a2Config(3), 44100.0), nullptr);
}

TEST(A2Fast, ResetAfterPrewarmMatchesAFreshPrewarmedModelAtAnotherBlockSize)
{
    for (const int n : { 8, 3 })
    {
        SCOPED_TRACE("channels " + std::to_string(n));
        const std::vector<float> weights = randomWeights(n, 40u + static_cast<unsigned>(n));
        const std::vector<float> x = testSignal(3000, 9);

        auto reused = loadA2(n, weights, true);
        reused->Reset(48000.0, 64);
        runMonoInBlocks(*reused, x, 64); // leave a non-silent history behind
        // This Reset must adopt the new block size and also replace the history with settled
        // silence. If anything of the first run survived, the start of the next output would
        // differ from the general model's.
        reused->Reset(48000.0, 100);

        auto fresh = loadA2(n, weights, true);
        fresh->Reset(48000.0, 100);
        auto general = loadGeneral(n, weights, true);
        general->Reset(48000.0, 100);

        const std::vector<float> expected = runMonoInBlocks(*general, x, 100);
        expectClose(runMonoInBlocks(*reused, x, 100), expected);
        expectClose(runMonoInBlocks(*fresh, x, 100), expected);
    }
}

TEST(A2Fast, ColdModelSettlesOnSilenceWithinThePrewarmLength)
{
    for (const int n : { 8, 3 })
    {
        SCOPED_TRACE("channels " + std::to_string(n));
        const std::vector<float> weights = randomWeights(n, 70u + static_cast<unsigned>(n));
        auto warm = loadA2(n, weights, true);
        warm->Reset(48000.0, 256);
        const float steady = runMonoInBlocks(*warm, std::vector<float>(1, 0.0f), 1)[0];

        auto cold = loadA2(n, weights);
        cold->Reset(48000.0, 256);
        const std::vector<float> y = runMonoInBlocks(*cold, std::vector<float>(7000, 0.0f), 256);
        const double tolerance = 1e-5 * (1.0 + std::fabs(steady));
        // Index 6346 is the 6347th sample, the first whose whole look-back lies inside this run;
        // earlier ones still depend on the zero start. The tolerance is 1e-5 near zero and grows
        // with the steady value.
        for (std::size_t t = 6346; t < y.size(); ++t)
            ASSERT_NEAR(y[t], steady, tolerance) << "sample " << t;
        // The biases make silence differ from zero history, so the settling is real.
        EXPECT_GT(std::fabs(y[0] - steady), 100 * tolerance);
    }
}

TEST(A2Fast, EmptyAndOversizedBlocksKeepTheHistory)
{
    const std::vector<float> weights = randomWeights(8, 5);
    const std::vector<float> x = testSignal(2500, 3);
    const std::vector<double> expected = referenceOutput(8, weights, x);

    auto model = loadA2(8, weights);
    model->Reset(48000.0, 64);
    // The fill value shows that a call with zero frames writes nothing.
    std::vector<float> y(x.size(), 123.0f);
    // With one channel, the address of a single pointer serves as the array of channels that
    // process expects. The pointers are advanced by hand, so 1000 + 1500 samples cover the 2500
    // exactly.
    float* in = const_cast<float*>(x.data());
    float* out = y.data();
    model->process(&in, &out, 0);
    EXPECT_EQ(y[0], 123.0f);
    model->process(&in, &out, 1000); // larger than prepared
    in += 1000;
    out += 1000;
    model->process(&in, &out, 1500);
    expectClose(y, expected);
    EXPECT_EQ(model->GetMaxBufferSize(), 64);
}

TEST(A2Fast, UnpreparedModelOutputsSilence)
{
    // Reset is never called, so no block size is prepared. The output starts at 1, which proves
    // that the zeros were written and not just left there.
    auto model = loadA2(3, randomWeights(3, 8));
    std::vector<float> x = testSignal(32, 1);
    std::vector<float> y(32, 1.0f);
    float* in = x.data();
    float* out = y.data();
    model->process(&in, &out, 32);
    for (const float v : y)
        EXPECT_EQ(v, 0.0f);
}

TEST(A2Fast, ProcessAllocatesNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    for (const int n : { 8, 3 })
    {
        auto model = loadA2(n, randomWeights(n, 2), true);
        model->Reset(48000.0, 128);
        std::vector<float> x = testSignal(4096, 4);
        std::vector<float> y(x.size());
        float* in = x.data();
        float* out = y.data();
        // Counting starts after loading, Reset and the buffers, which may allocate. Each call
        // begins at the start of the buffers, so 4096 samples suffice although the blocks add up
        // to 4332. The last block also exceeds the prepared 128.
        tq::test::ScopedAllocationCounter counter;
        for (const int block : { 128, 1, 3, 4, 100, 0, 4096 })
            model->process(&in, &out, block);
        EXPECT_EQ(counter.allocations(), 0u) << "channels " << n;
    }
}
} // namespace
