// The WaveNet runtime against an independent double-precision reference, plus its prewarm,
// history, weight-count and real-time behaviour.
#include "model/get_dsp.h"
#include "model/parametric/wavenet.h"
#include "model/wavenet.h"

#include "support/AllocationCounter.h"
#include "support/ModelFiles.h"
#include "support/RunInBlocks.h"
#include "wavenet_reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace ref = tq::test::wavenet_ref;
using nlohmann::json;

ref::Array plainArray()
{
    ref::Array a;
    a.channels = 4;
    a.bottleneck = 4;
    // With these dilations the layers look back 2, 2 and 8 samples, 12 in all, so blocks of 1 or 7
    // samples need history from several earlier calls.
    a.kernels = { 3, 2, 3 };
    a.dilations = { 1, 2, 4 };
    a.head_size = 1;
    a.legacy_head = true;
    return a;
}

struct NetCase
{
    const char* name;
    ref::Net net;
    // When set, the condition is the output of conditionNet() run on the input; otherwise it is
    // the input itself.
    bool conditionModel = false;
};

// A small condition model: a WaveNet of one input and two outputs.
ref::Net conditionNet()
{
    ref::Net n;
    ref::Array a = plainArray();
    // Two output rows, to fit the condition_size of 2 in the case that uses this model.
    a.head_size = 2;
    a.activation = "Softsign";
    n.arrays = { a };
    return n;
}

// Tests below pick cases by position (0, 1, 2, 3 and 6), so a new case belongs at the end, or
// those indices must change with it.
std::vector<NetCase> netCases()
{
    std::vector<NetCase> cases;
    {
        ref::Net n;
        n.arrays = { plainArray() };
        cases.push_back({ "plain, legacy head", n });
    }
    {
        ref::Net n;
        ref::Array a0 = plainArray();
        // Has to suit the second array twice: the loader compares it with that array's channels,
        // and the head sum it seeds has head1x1_out rows. Both are 3.
        a0.head_size = 3;
        a0.legacy_head = false;
        // With dilation 2 the head convolution looks back 4 samples, so it needs a history of its
        // own besides the layers'.
        a0.head_kernel = 3;
        a0.head_dilation = 2;
        ref::Array a1 = plainArray();
        // The channels of the first array, whose residual output is this one's input.
        a1.input_size = 4;
        a1.channels = 3;
        a1.bottleneck = 2;
        a1.head1x1 = true;
        a1.head1x1_out = 3;
        a1.head_size = 1;
        a1.activation = "ReLU";
        n.arrays = { a0, a1 };
        cases.push_back({ "two arrays chained through heads", n });
    }
    {
        ref::Net n;
        ref::Array a = plainArray();
        // One mode per layer. With a bottleneck of 3 the convolutions give 6, 6 and 3 rows, so
        // layers of different widths stand side by side in one array.
        a.gating = { "gated", "blended", "none" };
        a.bottleneck = 3;
        a.head1x1 = true;
        a.head1x1_out = 2;
        a.head_size = 1;
        a.head_bias = false;
        n.arrays = { a };
        cases.push_back({ "gated, blended and plain layers with head1x1", n });
    }
    {
        ref::Net n;
        n.in_channels = 2;
        ref::Array a = plainArray();
        a.input_size = 2;
        // Without a condition model the input is the condition, so this has to equal in_channels.
        a.condition_size = 2;
        a.bottleneck = 2;
        a.gating = { "gated", "blended", "gated" };
        a.head1x1 = true;
        a.head1x1_out = 3;
        a.head_size = 2;
        a.legacy_head = false;
        bool shift = true;
        for (const char* key : ref::kFilmKeys)
        {
            a.films[key] = ref::Film { true, shift };
            shift = !shift;
        }
        n.arrays = { a };
        cases.push_back({ "every FiLM block, two inputs and outputs", n });
    }
    {
        ref::Net n;
        n.arrays = { plainArray() };
        // The post-stack head takes these 2 rows, widens them to its 3 channels and ends in 1
        // output.
        n.arrays[0].head_size = 2;
        n.with_post_head = true;
        n.post.kernels = { 3, 2 };
        cases.push_back({ "post-stack head", n });
    }
    {
        ref::Net n;
        ref::Array a = plainArray();
        a.layer1x1 = false;
        a.channels = 3;
        // Equal to channels, which the loader requires once layer1x1 is off.
        a.bottleneck = 3;
        n.arrays = { a };
        cases.push_back({ "no layer1x1: residual passes unchanged", n });
    }
    {
        ref::Net n;
        ref::Array a = plainArray();
        // Matches the two outputs of conditionNet().
        a.condition_size = 2;
        a.gating = { "none", "gated", "none" };
        a.films["activation_post_film"] = ref::Film { true, true };
        n.arrays = { a };
        cases.push_back({ "condition model", n, true });
    }
    return cases;
}

struct Built
{
    json file;
    ref::Signal expected; // [output][time]
    // The same samples as the reference ran on, kept as floats for the runtime.
    std::vector<std::vector<float>> input;
};

// Makes a model file, an input signal and the reference's output for one case. The weights, the
// signal and the condition model's weights come from seeds derived from the one given, so a case
// repeats exactly.
Built build(const NetCase& c, std::size_t length, unsigned seed)
{
    Built b;
    const std::vector<float> weights = ref::random_weights(ref::weight_count(c.net), seed);
    json config = ref::config_of(c.net);

    std::mt19937 rng(seed + 7);
    std::uniform_real_distribution<float> dist(-0.8f, 0.8f);
    ref::Signal x(static_cast<std::size_t>(c.net.in_channels), std::vector<double>(length));
    b.input.assign(static_cast<std::size_t>(c.net.in_channels), std::vector<float>(length));
    // Each sample is stored as a float first and then widened, so the reference works on exactly
    // the value the runtime is given.
    for (std::size_t ch = 0; ch < x.size(); ++ch)
        for (std::size_t t = 0; t < length; ++t)
            x[ch][t] = b.input[ch][t] = dist(rng);

    ref::Signal condition = x;
    if (c.conditionModel)
    {
        const ref::Net cn = conditionNet();
        const std::vector<float> cw = ref::random_weights(ref::weight_count(cn), seed + 3);
        // Nested as a complete model file with its own weight list, which is why the reference
        // reads it through a separate reader. It must be set before modelFile below takes the
        // config.
        config["condition_dsp"] = tq::test::modelFile("WaveNet", ref::config_of(cn), cw);
        ref::Reader cr(cw);
        condition = ref::run_net(cn, x, x, cr);
    }
    ref::Reader r(weights);
    b.expected = ref::run_net(c.net, x, condition, r);
    b.file = tq::test::modelFile("WaveNet", config, weights);
    return b;
}

std::vector<std::vector<float>> run(nam::DSP& model, const std::vector<std::vector<float>>& input, int block)
{
    return tq::test::runInBlocks(model, input, model.NumOutputChannels(), block);
}

// Stops at the first sample that is off, and returns only from this helper. The tolerance grows
// with the signal: 2e-4 where 0 is expected, 4e-4 where 1 is.
void expectMatches(const std::vector<std::vector<float>>& actual, const ref::Signal& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t o = 0; o < expected.size(); ++o)
        for (std::size_t t = 0; t < expected[o].size(); ++t)
        {
            // Float against double through a dozen layers: a few ulps of the largest values.
            const double tolerance = 2e-4 * (1.0 + std::fabs(expected[o][t]));
            ASSERT_NEAR(actual[o][t], expected[o][t], tolerance) << "output " << o << ", sample " << t;
        }
}

std::unique_ptr<nam::DSP> load(const json& file)
{
    // The reference starts from zero history. A prewarm would run silence through layers that have
    // biases and leave other values behind, so it is turned off while the model is built.
    nam::ScopedPrewarmOnResetDefault noPrewarm(false);
    return nam::get_dsp(file);
}

TEST(WaveNet, MatchesReferenceAtEveryBlockSize)
{
    unsigned seed = 1;
    for (const NetCase& c : netCases())
    {
        SCOPED_TRACE(c.name);
        // Longer than the largest block below, so even blocks of 1000 take three calls: 1000, 1000
        // and 100.
        const Built b = build(c, 2100, seed++);
        for (const int block : { 1, 7, 64, 1000 })
        {
            SCOPED_TRACE("block " + std::to_string(block));
            // A fresh model for each block size, so nothing an earlier run left behind can help or
            // spoil this one.
            auto model = load(b.file);
            model->Reset(48000.0, block);
            expectMatches(run(*model, b.input, block), b.expected);
        }
    }
}

TEST(WaveNet, ParametricTwinMatchesReference)
{
    for (const NetCase& c : netCases())
    {
        if (c.conditionModel)
            continue; // the parametric loader has no standard WaveNet to nest
        SCOPED_TRACE(c.name);
        const Built b = build(c, 700, 11);
        auto config = nampar::wavenet::parse_config_json(b.file.at("config"), 48000.0);
        std::vector<float> weights = b.file.at("weights").get<std::vector<float>>();
        // The parametric library has a guard type of its own. It must come before create and plays
        // the same part here as the one in load.
        nampar::ScopedPrewarmOnResetDefault noPrewarm(false);
        auto model = config.create(std::move(weights), 48000.0);
        model->Reset(48000.0, 64);
        std::vector<std::vector<float>> output(static_cast<std::size_t>(model->NumOutputChannels()),
                                               std::vector<float>(700));
        std::vector<float*> in, out;
        // process takes pointers to non-const samples, so the const has to be cast off the test's
        // input.
        for (auto& ch : const_cast<std::vector<std::vector<float>>&>(b.input))
            in.push_back(ch.data());
        for (auto& ch : output)
            out.push_back(ch.data());
        model->process(in.data(), out.data(), 700); // longer than prepared: processed in pieces
        expectMatches(output, b.expected);
    }
}

TEST(WaveNet, BlockLongerThanPreparedIsProcessedInPieces)
{
    // The case with every FiLM block and two inputs and outputs, so all those stages and both
    // channels must continue correctly from piece to piece.
    const NetCase c = netCases()[3];
    const Built b = build(c, 1500, 5);
    auto model = load(b.file);
    // Prepared for 64 but given 1500 samples in one call: 23 full pieces and a last one of 28.
    model->Reset(48000.0, 64);
    expectMatches(run(*model, b.input, 1500), b.expected);
}

TEST(WaveNet, OutputIsScaledByTheLastWeightNotTheConfigHeadScale)
{
    // One layer of kernel 1 with every weight zero except the head convolution's bias: the
    // output is head_scale × bias whatever the input.
    ref::Net n;
    ref::Array a = plainArray();
    a.kernels = { 1 };
    a.dilations = { 1 };
    n.arrays = { a };
    std::vector<float> weights(ref::weight_count(n), 0.0f);
    // The list ends with the head convolution's bias and then the scale, so the bias is the last
    // but one.
    weights[weights.size() - 2] = 0.5f; // head rechannel bias
    weights.back() = 3.0f;
    auto model = load(tq::test::modelFile("WaveNet", ref::config_of(n), weights));
    model->Reset(48000.0, 16);
    const auto out = run(*model, { std::vector<float>(16, 0.25f) }, 16);
    // 0.5 * 3 = 1.5. Had the 123 that config_of writes as head_scale been used, the output would
    // be 61.5.
    EXPECT_THAT(out[0], testing::Each(testing::FloatEq(1.5f)));
}

TEST(WaveNet, PrewarmSamplesCoverEveryDilatedConvolution)
{
    // Two arrays of ten layers, dilations 1 .. 512, kernel 3, head kernel 1.
    ref::Net n;
    ref::Array a;
    a.channels = 2;
    a.bottleneck = 2;
    a.kernels.assign(10, 3);
    a.dilations = { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
    a.head_size = 2;
    ref::Array b = a;
    // The second array takes the first one's 2 channels as input, and its bottleneck of 2 fits the
    // first one's head_size.
    b.input_size = 2;
    b.head_size = 1;
    n.arrays = { a, b };
    auto model = load(tq::test::modelFile("WaveNet", ref::config_of(n), std::vector<float>(ref::weight_count(n))));
    // The dilations add up to 1023 and a kernel of 3 looks back two of them, so an array reaches
    // 2046 samples back. Two arrays make 4092, plus 1 for the current sample.
    EXPECT_EQ(model->GetPrewarmSamples(), 4093);
}

// Counts the blocks that reach process, so a prewarm that runs silence can be told from one
// that restores the cached histories.
class CountingWaveNet : public nam::wavenet::WaveNet
{
public:
    using WaveNet::WaveNet;
    void process(float** input, float** output, int num_frames) override
    {
        // Calls are counted, not samples; a caller multiplies by its block length to get samples.
        ++calls;
        WaveNet::process(input, output, num_frames);
    }
    int calls = 0;
};

// Constructs the class directly from the parsed config, because get_dsp would return its own type
// and not the counting one.
std::unique_ptr<CountingWaveNet> countingModel(const Built& b)
{
    auto config = nam::wavenet::parse_config_json(b.file.at("config"), 48000.0);
    return std::make_unique<CountingWaveNet>(config.in_channels, config.layers, config.head_scale, config.with_head,
                                             config.head, b.file.at("weights").get<std::vector<float>>(),
                                             std::move(config.condition_dsp), 48000.0);
}

TEST(WaveNet, SecondPrewarmRestoresCachedHistoriesWithoutRunningSilence)
{
    const NetCase c = netCases()[1];
    const Built b = build(c, 300, 21);
    auto model = countingModel(b);
    // Keeps Reset from prewarming by itself, so the calls counted are those of the explicit
    // prewarm.
    model->SetPrewarmOnReset(false);
    model->Reset(48000.0, 32);
    model->prewarm();
    const int firstCalls = model->calls;
    // The first prewarm has nothing cached and must run silence for at least the whole prewarm
    // length, in blocks of 32.
    EXPECT_GE(firstCalls * 32, model->GetPrewarmSamples());
    const auto afterFirst = run(*model, b.input, 32);

    model->Reset(48000.0, 32); // clears every history
    model->calls = 0;
    model->prewarm();
    // No block reached process, so the histories did not come from running silence again. The
    // comparison below shows that they are still the right ones.
    EXPECT_EQ(model->calls, 0);
    const auto afterSecond = run(*model, b.input, 32);
    for (std::size_t o = 0; o < afterFirst.size(); ++o)
        EXPECT_THAT(afterSecond[o], testing::Pointwise(testing::FloatNear(1e-5f), afterFirst[o]));
}

TEST(WaveNet, WithConditionModelEveryPrewarmRunsSilence)
{
    // The case with the condition model, where the second prewarm is expected to call process
    // again, unlike in the test above.
    const NetCase c = netCases()[6];
    const Built b = build(c, 100, 22);
    auto model = countingModel(b);
    model->SetPrewarmOnReset(false);
    model->Reset(48000.0, 64);
    model->prewarm();
    EXPECT_GT(model->calls, 0);
    model->calls = 0;
    model->prewarm();
    EXPECT_GT(model->calls, 0);
}

TEST(WaveNet, HistoryCarriesAcrossCalls)
{
    const Built b = build(netCases()[2], 200, 23);
    auto whole = load(b.file);
    whole->Reset(48000.0, 200);
    auto halves = load(b.file);
    // Both models are prepared for 200 samples, so the split into two calls is the only
    // difference. A history lost between the calls would show from sample 100 on.
    halves->Reset(48000.0, 200);
    const auto once = run(*whole, b.input, 200);
    const auto twice = run(*halves, b.input, 100);
    EXPECT_THAT(twice[0], testing::Pointwise(testing::FloatNear(1e-6f), once[0]));
}

TEST(WaveNet, ProcessAllocatesNothingWithGatingBlendingFilmAndConditionModel)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    NetCase c = netCases()[6];
    // Changes the copied case so that one net covers the three gating modes, all FiLM blocks and
    // the condition model. head1x1 is turned on below because the loader refuses its FiLM block
    // otherwise.
    c.net.arrays[0].gating = { "gated", "blended", "none" };
    for (const char* key : ref::kFilmKeys)
        c.net.arrays[0].films[key] = ref::Film { true, true };
    c.net.arrays[0].head1x1 = true;
    c.net.arrays[0].head1x1_out = 2;
    const Built b = build(c, 1000, 24);
    auto model = load(b.file);
    model->Reset(48000.0, 64);
    std::vector<std::vector<float>> output(1, std::vector<float>(1000));
    std::vector<float*> in { const_cast<float*>(b.input[0].data()) }, out { output[0].data() };
    tq::test::ScopedAllocationCounter counter;
    // The 300 exceeds the prepared 64, so processing in pieces is counted too.
    for (const int n : { 64, 7, 1, 300 })
        model->process(in.data(), out.data(), n);
    EXPECT_EQ(counter.allocations(), 0u);
}

TEST(WaveNet, WideLayersMatchTheReferenceAndAllocateNothing)
{
    // Wide layers make Eigen pack large operands; every product on the audio path must still
    // stay off the heap, and the split products must add up to the same result.
    for (const int channels : { 160, 192, 256 })
    {
        SCOPED_TRACE("channels " + std::to_string(channels));
        ref::Net n;
        ref::Array a = plainArray();
        a.channels = channels;
        a.bottleneck = channels;
        a.gating = { "gated", "none", "blended" };
        n.arrays = { a };
        // 530 samples are one full block of 512 and a short one of 18, so a full and a partly
        // filled block are both checked.
        const Built b = build({ "wide", n }, 530, 60);
        auto model = load(b.file);
        model->Reset(48000.0, 512);
        std::vector<std::vector<float>> output(1, std::vector<float>(530));
        std::vector<float*> in { const_cast<float*>(b.input[0].data()) }, out { output[0].data() };
        {
            tq::test::ScopedAllocationCounter counter;
            model->process(in.data(), out.data(), 512);
            // The second call continues where the first ended, so the two parts together form the
            // signal that the reference computed.
            in[0] += 512;
            out[0] += 512;
            model->process(in.data(), out.data(), 18);
            // Checked here instead of skipping the test, so that the comparison with the reference
            // still runs where allocations cannot be counted.
            if (tq::test::ScopedAllocationCounter::isActive())
            {
                EXPECT_EQ(counter.allocations(), 0u);
            }
        }
        expectMatches(output, b.expected);
    }
}

TEST(WaveNet, WeightListOfWrongLengthIsRefused)
{
    ref::Net n;
    n.arrays = { plainArray() };
    const std::size_t k = ref::weight_count(n);
    const json config = ref::config_of(n);
    struct Case
    {
        std::size_t count;
        std::string message;
    };
    // One weight too many, one too few and none at all. For this net k is 222, and the messages
    // are built from it so that they follow a change in plainArray.
    const Case cases[] = {
        { k + 1, "Weight mismatch: assigned " + std::to_string(k) + " weights, but " + std::to_string(k + 1)
                     + " were provided." },
        { k - 1, "Weight mismatch: provided " + std::to_string(k - 1) + " weights, but the model expects more." },
        { 0, "Weight mismatch: provided 0 weights, but the model expects more." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        try
        {
            load(tq::test::modelFile("WaveNet", config, std::vector<float>(c.count)));
            // Returns from the test body, so the cases after one that loads are not tried.
            FAIL() << "loaded";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(WaveNet, SetWeightsReloadsEveryValueAndTheHeadScale)
{
    ref::Net n;
    n.arrays = { plainArray() };
    const Built first = build({ "a", n }, 200, 30);
    const Built second = build({ "b", n }, 200, 31);
    auto config = nampar::wavenet::parse_config_json(first.file.at("config"), 48000.0);
    // Constructed directly, to have the concrete type with set_weights_ at hand.
    nampar::wavenet::WaveNet model(config.in_channels, config.layers, config.head_scale, false, std::nullopt,
                                   first.file.at("weights").get<std::vector<float>>(), nullptr, 48000.0);
    model.SetPrewarmOnReset(false);
    model.Reset(48000.0, 200);
    std::vector<float> w = second.file.at("weights").get<std::vector<float>>();
    // The list ends with the head scale, so a reload that left the old scale in place would put
    // the whole output off by a constant factor.
    model.set_weights_(w);
    std::vector<float> output(200);
    float* in = const_cast<float*>(first.input[0].data());
    float* out = output.data();
    model.process(&in, &out, 200);
    // Same input signal in both builds (the seed only moves the weights).
    ref::Reader r(w);
    // The reference runs on first.input, the signal the model was given, with the second build's
    // weights.
    ref::Signal x(1, std::vector<double>(first.input[0].begin(), first.input[0].end()));
    expectMatches({ output }, ref::run_net(n, x, x, r));
}

TEST(WaveNet, UnpreparedModelOutputsSilence)
{
    const Built b = build(netCases()[0], 32, 40);
    auto model = load(b.file);
    // Filled with ones, so the zeros expected below must have been written by process. Reset is
    // never called on this model.
    std::vector<float> output(32, 1.0f);
    float* in = const_cast<float*>(b.input[0].data());
    float* out = output.data();
    model->process(&in, &out, 32);
    EXPECT_THAT(output, testing::Each(0.0f));
}

TEST(WaveNet, BrokenShapesFailBeforeAnyWeightIsRead)
{
    const auto plainConfig = [] {
        ref::Net n;
        n.arrays = { plainArray() };
        return ref::config_of(n);
    };
    // A condition model of two inputs and two outputs.
    ref::Net twoByTwo = conditionNet();
    // Two inputs, which cannot fit the plain net's single one. Its input_size and condition_size
    // go up with it so that this model is sound by itself.
    twoByTwo.in_channels = 2;
    twoByTwo.arrays[0].input_size = 2;
    twoByTwo.arrays[0].condition_size = 2;
    const json twoInputs =
        tq::test::modelFile("WaveNet", ref::config_of(twoByTwo), std::vector<float>(ref::weight_count(twoByTwo)));
    // One input, as the plain net needs, but two outputs against its condition_size of 1.
    const json twoOutputs = tq::test::modelFile("WaveNet", ref::config_of(conditionNet()),
                                                std::vector<float>(ref::weight_count(conditionNet())));
    struct Case
    {
        const char* name;
        std::function<void(json&)> edit;
        std::string message;
    };
    // The return type must be spelt out as a reference. Without it the lambda would return a copy,
    // and the edits below would change nothing.
    const auto la = [](json& c) -> json& { return c["layers"][0]; };
    // Each case makes one kind of mistake in an otherwise valid config. The messages are compared
    // whole, including the newline that ends some of them.
    const Case cases[] = {
        { "bottleneck without layer1x1",
          [&](json& c) {
              la(c)["layer1x1"]["active"] = false;
              la(c)["bottleneck"] = 2;
          },
          "When layer1x1.active is false, bottleneck (2) must equal channels (4)" },
        { "head1x1 film without head1x1", [&](json& c) { la(c)["head1x1_post_film"] = json::object(); },
          "Do not use post-head 1x1 FiLM if there is no head 1x1" },
        { "channels against previous head_size",
          [&](json& c) {
              // Copied before head_size is changed. Its input_size of 4 fits the first array's
              // channels, so the clash between its 3 channels and the head_size of 2 is what gets
              // reported.
              json second = la(c);
              second["input_size"] = 4;
              second["channels"] = 3;
              second["bottleneck"] = 3;
              la(c)["head_size"] = 2;
              c["layers"].push_back(second);
          },
          "channels of layer 1 (3) doesn't match head_size of preceding layer (2!\n" },
        { "condition model inputs", [&](json& c) { c["condition_dsp"] = twoInputs; },
          "input channels of WaveNet (1) don't match input channels of condition DSP (2!\n" },
        { "condition model outputs", [&](json& c) { c["condition_dsp"] = twoOutputs; },
          "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2!\n" },
        { "groups", [&](json& c) { la(c)["groups_input"] = 3; }, "in_channels (4) must be divisible by numGroups (3)" },
        { "zero dilation", [&](json& c) { la(c)["dilations"][1] = 0; },
          "WaveNet layer array 0: dilation (0) must be between 1 and 65536" },
        { "negative dilation", [&](json& c) { la(c)["dilations"][0] = -3; },
          "WaveNet layer array 0: dilation (-3) must be between 1 and 65536" },
        { "huge head dilation",
          [&](json& c) {
              // The old-style key is removed because the "head" object takes its place; only that
              // form can carry a dilation.
              la(c).erase("head_size");
              la(c)["head"] = {
                  { "out_channels", 1 }, { "kernel_size", 2 }, { "bias", true }, { "head_dilation", 1000000 }
              };
          },
          "WaveNet layer array 0: head_dilation (1000000) must be between 1 and 65536" },
        { "negative channels",
          [&](json& c) {
              la(c)["channels"] = -4;
              la(c)["bottleneck"] = -4;
          },
          "WaveNet layer array 0: channels (-4) must be between 1 and 16777216" },
        { "zero kernel", [&](json& c) { la(c)["kernel_sizes"][2] = 0; },
          "WaveNet layer array 0: kernel size (0) must be >= 1" },
        { "input_size against the model input", [&](json& c) { la(c)["input_size"] = 2; },
          "WaveNet layer array 0: input_size (2) must equal the rows of its input (1)" },
        { "condition_size against the model input", [&](json& c) { la(c)["condition_size"] = 2; },
          "WaveNet layer array 0: condition_size (2) must equal the rows of the condition (1)" },
        { "post-stack head kernel 0",
          [&](json& c) {
              c["head"] = {
                  { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 2, 0 } }, { "activation", "ReLU" }
              };
          },
          "WaveNet Head: kernel_sizes entries must be >= 1" },
        { "absurd width with a small weight list",
          [&](json& c) {
              // The first convolution alone would need 2^60 weights. The refusal must come from
              // counting them, because trying to allocate room for the layer first would end in
              // another error.
              la(c)["channels"] = 1 << 20;
              la(c)["bottleneck"] = 1 << 20;
              la(c)["kernel_sizes"][0] = 1 << 20;
          },
          "Weight mismatch: provided 250 weights, but the model expects more." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new config for each case, since the edit changes it in place.
        json config = plainConfig();
        c.edit(config);
        try
        {
            // The unedited net needs 222 weights, so 250 would bring a weight mismatch of its own.
            // Getting the shape's message instead shows that the shape is checked first.
            load(tq::test::modelFile("WaveNet", config, std::vector<float>(250)));
            FAIL() << "loaded";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(WaveNet, ConstructorRefusesHeadSettingsThatDisagree)
{
    ref::Net n;
    n.arrays = { plainArray() };
    n.with_post_head = true;
    auto config = nam::wavenet::parse_config_json(ref::config_of(n), 48000.0);
    const std::vector<float> weights(ref::weight_count(n));
    // The model is thrown away at once; only whether its constructor throws matters.
    const auto build = [&](bool withHead, std::optional<nam::wavenet::HeadParams> head) {
        nam::wavenet::WaveNet model(1, config.layers, 1.0f, withHead, std::move(head), weights, nullptr, 48000.0);
    };
    nam::wavenet::HeadParams wrongInput = *config.head;
    // The last array's head_size is 1, so 2 cannot fit.
    wrongInput.in_channels = 2;
    struct Case
    {
        const char* name;
        bool withHead;
        std::optional<nam::wavenet::HeadParams> head;
        std::string message;
    };
    const Case cases[] = {
        { "with_head but no head", true, std::nullopt, "WaveNet: with_head is true but head configuration is missing" },
        { "head but not with_head", false, config.head, "WaveNet: head configuration provided but with_head is false" },
        { "head in_channels", true, wrongInput,
          "WaveNet head in_channels (2) must match last layer array head_size (1)" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            build(c.withHead, c.head);
            FAIL() << "built";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The counterpart to the refusals: the same layers and weights build once the flag and the
    // head agree, so the errors above come from the head settings alone.
    EXPECT_NO_THROW(build(true, config.head));
}
} // namespace
