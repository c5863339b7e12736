/*
 * Checks a model that runs several child models one after another, each child's output being the
 * next one's input. The files are assembled in JSON and loaded through nam::get_dsp, or the
 * children are built first and handed straight to the SequentialModel constructor when a test
 * needs to watch them. Sound is compared with direct convolutions computed in double from the same
 * weights. The other tests cover refused configurations, the rate, channels and prewarm derived
 * from the children, and how process behaves with unusual block sizes. Reset has to come before
 * process, because without it the sequence gives silence.
 */
#include "model/sequential.h"

#include "support/AllocationCounter.h"
#include "support/Errors.h"
#include "support/ModelFiles.h"
#include "support/Random.h"
#include "support/RunInBlocks.h"
#include "support/TestArchitecture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using nam::sequential::SequentialModel;
using nlohmann::json;
using tq::test::errorOf;
using tq::test::randomValues;
using tq::test::runMonoInBlocks;

// A rate of -1 means that the file states none, and the sequence then takes its rate from the
// children. The weights stay empty by default because a sequence with weights of its own is
// refused.
json sequenceFile(json models, double sampleRate = -1.0, std::vector<float> weights = {})
{
    return tq::test::modelFile("Sequential", json { { "models", std::move(models) } }, std::move(weights), sampleRate);
}

// The weight list holds one response of taps values per input and output pair, followed by one
// bias per output. One input, two outputs and 13 taps therefore need 2 · 13 + 2 = 28 values.
json linearFile(int in, int out, int taps, const std::vector<float>& weights)
{
    return tq::test::modelFile(
        "Linear",
        json { { "receptive_field", taps }, { "bias", true }, { "in_channels", in }, { "out_channels", out } },
        weights);
}

// Direct convolution in double: y[n] = bias + sum_k h[k] x[n - k], x before 0 silent.
std::vector<double> fir(const std::vector<double>& x, const std::vector<float>& h, double bias)
{
    // Each output starts at the bias and the products are added to it. The bound k <= n in the
    // inner loop stops before the first input sample, which amounts to silence before time 0.
    std::vector<double> y(x.size(), bias);
    for (std::size_t n = 0; n < x.size(); ++n)
        for (std::size_t k = 0; k < h.size() && k <= n; ++k)
            y[n] += static_cast<double>(h[k]) * x[n - k];
    return y;
}

// A mono Linear (taps then bias) feeding a second one equals the two filters in a row, computed
// here from the weights; so does 1 -> 2 -> 1 channels, whose two branches meet in the last model.
TEST(SequentialModel, MatchesTheChildrensFiltersInARowAtEveryBlockSize)
{
    const int tapsA = 13, tapsB = 40;
    // Mono chain.
    const auto a = randomValues(tapsA + 1, 1, 0.5f), b = randomValues(tapsB + 1, 2, 0.5f);
    // Split chain: two responses and two biases out, two responses and one bias back in.
    const auto split = randomValues(2 * tapsA + 2, 3, 0.5f), merge = randomValues(2 * tapsB + 1, 4, 0.5f);

    const auto input = randomValues(1200, 5, 1.0f);
    // The references are computed in double, so the tolerance below is left for the rounding of
    // the float models.
    const std::vector<double> x(input.begin(), input.end());
    // Cuts one response out of a weight list by start and length, which leaves the biases at the
    // end to be addressed by index.
    auto taps = [](const std::vector<float>& w, int start, int count) {
        return std::vector<float>(w.begin() + start, w.begin() + start + count);
    };

    // Indices 0 to 12 of a are the taps, so index tapsA = 13 is its bias. In the same way b[40] is
    // the bias of the second filter.
    const std::vector<double> mono = fir(fir(x, taps(a, 0, tapsA), a[tapsA]), taps(b, 0, tapsB), b[tapsB]);
    // The first branch uses taps 0 to 12 of split with the bias at 26, the second uses taps 13 to
    // 25 with the bias at 27. Both pass 0 as the bias of the merging filter, because that model
    // adds its single bias once per output sample and not once per branch.
    const auto left = fir(fir(x, taps(split, 0, tapsA), split[2 * tapsA]), taps(merge, 0, tapsB), 0.0);
    const auto right = fir(fir(x, taps(split, tapsA, tapsA), split[2 * tapsA + 1]), taps(merge, tapsB, tapsB), 0.0);
    std::vector<double> joined(x.size());
    // Adds the merging bias, index 80 of merge, exactly once.
    for (std::size_t n = 0; n < x.size(); ++n)
        joined[n] = left[n] + right[n] + merge[2 * tapsB];

    struct Chain
    {
        const char* name;
        json file;
        // Only a reference, so mono and joined have to outlive the chains array, as they do here.
        const std::vector<double>& expected;
    };
    const Chain chains[] = {
        { "mono", sequenceFile(json::array({ linearFile(1, 1, tapsA, a), linearFile(1, 1, tapsB, b) })), mono },
        { "one to two to one",
          sequenceFile(json::array({ linearFile(1, 2, tapsA, split), linearFile(2, 1, tapsB, merge) })), joined },
    };
    struct Blocks
    {
        int prepared, processed;
    };
    // Processed blocks longer than prepared ones run in pieces.
    const Blocks blockCases[] = { { 1, 1 }, { 7, 7 }, { 64, 64 }, { 64, 1000 }, { 512, 600 }, { 1000, 1000 } };
    for (const auto& chain : chains)
    {
        for (const auto& blocks : blockCases)
        {
            SCOPED_TRACE(std::string(chain.name) + ", prepared " + std::to_string(blocks.prepared) + ", processed "
                         + std::to_string(blocks.processed));
            // A fresh model for each block case, so no filter history from the previous run
            // reaches the first samples. With 64 prepared and 1000 processed, one call becomes
            // fifteen pieces of 64 and one of 40.
            auto model = nam::get_dsp(chain.file);
            ASSERT_EQ(model->NumInputChannels(), 1);
            ASSERT_EQ(model->NumOutputChannels(), 1);
            model->Reset(48000.0, blocks.prepared);
            const auto output = runMonoInBlocks(*model, input, blocks.processed);
            for (std::size_t n = 0; n < output.size(); ++n)
                ASSERT_NEAR(output[n], chain.expected[n], 2e-5) << "sample " << n;
        }
    }
}

TEST(SequentialModel, RejectsBadConfigurations)
{
    const json gain = tq::test::testGainFile(1.0f);
    // No parser is registered under this name, so loading this child fails with a message that
    // differs from those of the sequence itself.
    const json unknown = tq::test::modelFile("Nope", json::object(), {});
    json noWeights = gain;
    noWeights.erase("weights");
    struct Case
    {
        const char* name;
        json file;
        std::string message;
    };
    const Case cases[] = {
        // The unknown child shows that the weights are checked before any child loads.
        { "top-level weights", sequenceFile(json::array({ unknown }), -1.0, { 0.5f }),
          "Sequential: top-level weights must be empty; weights belong to the child models" },
        { "config not an object", tq::test::modelFile("Sequential", json::array(), {}),
          "Sequential: config must contain a 'models' array" },
        { "no models", tq::test::modelFile("Sequential", json::object(), {}),
          "Sequential: config must contain a 'models' array" },
        { "models not an array", tq::test::modelFile("Sequential", json { { "models", json::object() } }, {}),
          "Sequential: 'models' must be a non-empty array" },
        { "empty models", sequenceFile(json::array()), "Sequential: 'models' must be a non-empty array" },
        { "child not an object", sequenceFile(json::array({ gain, 3 })),
          "Sequential: each child must be a complete NAM model with version, architecture, config, and weights" },
        { "child without weights", sequenceFile(json::array({ noWeights })),
          "Sequential: each child must be a complete NAM model with version, architecture, config, and weights" },
        { "child fails to load", sequenceFile(json::array({ gain, unknown })),
          "No config parser registered for architecture: Nope" },
        { "children at different rates",
          sequenceFile(json::array({ gain, tq::test::testGainFile(1.0f, json::object(), 44100.0) })),
          "SequentialModel: submodel sample rate mismatch (expected 48000, got 44100)" },
        { "file rate differs from a child's", sequenceFile(json::array({ gain }), 44100.0),
          "SequentialModel: submodel sample rate mismatch (expected 44100, got 48000)" },
        { "channel mismatch",
          sequenceFile(json::array({ gain, tq::test::testGainFile(1.0f, json { { "in_channels", 2 } }) })),
          "SequentialModel: channel mismatch between submodels 0 and 1 (1 output channels versus 2 input channels)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Compares the whole message, so each case also fixes which check comes first when a file
        // breaks more than one rule.
        EXPECT_EQ(errorOf([&] { nam::get_dsp(c.file); }), c.message);
    }

    // The constructor repeats the checks for children handed over directly, where no JSON parser
    // has looked at them first. The null sits in second place below, so looking only at the first
    // child would not find it.
    EXPECT_EQ(errorOf([] { SequentialModel(std::vector<std::unique_ptr<nam::DSP>> {}, -1.0); }),
              "Sequential: 'models' must be a non-empty array");
    std::vector<std::unique_ptr<nam::DSP>> withNull;
    withNull.push_back(nam::get_dsp(tq::test::testGainFile(1.0f)));
    withNull.push_back(nullptr);
    EXPECT_EQ(errorOf([&] { SequentialModel(std::move(withNull), -1.0); }), "SequentialModel: null model provided");
}

TEST(SequentialModel, TakesItsRateAndChannelsFromItsChildren)
{
    // The first child states no rate and the second states 48000, so the sequence takes 48000. The
    // outer channel counts are the first child's input (1) and the last child's output (3), while
    // the 2 between them only has to agree.
    auto model = nam::get_dsp(sequenceFile(
        json::array({ tq::test::testGainFile(1.0f, json { { "out_channels", 2 } }, -1.0),
                      tq::test::testGainFile(1.0f, json { { "in_channels", 2 }, { "out_channels", 3 } }, 48000.0) })));
    EXPECT_EQ(model->GetExpectedSampleRate(), 48000.0);
    EXPECT_EQ(model->NumInputChannels(), 1);
    EXPECT_EQ(model->NumOutputChannels(), 3);
}

// Returns the owning pointers and appends plain ones to raw in the same order, so a test can still
// read the children's counters after the sequence has taken them over. The plain pointers are
// valid only as long as that sequence lives.
std::vector<std::unique_ptr<nam::DSP>> gains(const std::vector<int>& prewarmSamples,
                                             std::vector<tq::test::StandardTestModel*>& raw)
{
    std::vector<std::unique_ptr<nam::DSP>> models;
    for (int samples : prewarmSamples)
    {
        models.push_back(nam::get_dsp(tq::test::testGainFile(1.0f, json { { "prewarm_samples", samples } })));
        raw.push_back(dynamic_cast<tq::test::StandardTestModel*>(models.back().get()));
    }
    return models;
}

TEST(SequentialModel, PrewarmSamplesAddUpAndAnEndlessSumIsRefused)
{
    struct Case
    {
        std::vector<int> samples;
        int total; // -1: refused
    };
    // A total of 1900000 is accepted and 2000000 is refused. The last case guards the addition
    // itself: in 32 bits INT_MAX + 1 + INT_MAX would wrap to -1 and slip under any upper limit.
    const Case cases[] = {
        { { 100, 250 }, 350 },
        { { 0, 0, 0 }, 0 },
        { { 1000000, 900000 }, 1900000 },
        { { 1000000, 1000000 }, -1 },
        { { INT_MAX, 1, INT_MAX }, -1 },
    };
    for (const auto& c : cases)
    {
        std::vector<tq::test::StandardTestModel*> raw;
        if (c.total < 0)
        {
            const std::string error = tq::test::errorOf([&] { SequentialModel model(gains(c.samples, raw), 48000.0); });
            // rfind with position 0 matches only at the start of the text, so this tests a prefix
            // and leaves the rest of the message open.
            EXPECT_EQ(error.rfind("SequentialModel: the model needs a prewarm of ", 0), 0u) << error;
            continue;
        }
        SequentialModel model(gains(c.samples, raw), 48000.0);
        EXPECT_EQ(model.GetPrewarmSamples(), c.total);
    }
}

// Reset prepares every child without its own prewarm, then prewarms the whole sequence once:
// 1000 samples in blocks of 512 are two blocks through each child.
TEST(SequentialModel, ResetPrewarmsTheWholeSequenceAndRestoresChildFlags)
{
    std::vector<tq::test::StandardTestModel*> raw;
    // Only the first child asks for a prewarm, yet both must see two blocks, because the silence
    // runs through the whole chain. If the first child also prewarmed itself, its count would be
    // 4.
    SequentialModel model(gains({ 1000, 0 }, raw), 48000.0);
    model.Reset(48000.0, 512);
    EXPECT_EQ(raw[0]->processCalls, 2);
    EXPECT_EQ(raw[1]->processCalls, 2);
    EXPECT_TRUE(raw[0]->GetPrewarmOnReset());
    EXPECT_TRUE(raw[1]->GetPrewarmOnReset());

    // The setting is passed on to the children at once. The next Reset then runs no silence, so
    // both counts stay at 2.
    model.SetPrewarmOnReset(false);
    EXPECT_FALSE(raw[0]->GetPrewarmOnReset());
    EXPECT_FALSE(raw[1]->GetPrewarmOnReset());
    model.Reset(48000.0, 512);
    EXPECT_EQ(raw[0]->processCalls, 2);
    EXPECT_EQ(raw[1]->processCalls, 2);

    // A child whose Reset throws (Linear refuses a rate of 0) leaves every flag as it was.
    std::vector<std::unique_ptr<nam::DSP>> children;
    // The gain model comes first on purpose: its own Reset has already gone through when the
    // second child throws, so its flag is the one that could be left switched off.
    children.push_back(nam::get_dsp(tq::test::testGainFile(1.0f)));
    children.push_back(nam::get_dsp(linearFile(1, 1, 4, randomValues(5, 6, 0.5f))));
    // Taken before the vector is moved. Moving a unique_ptr does not move the object it owns, so
    // the address stays valid inside the sequence.
    auto* first = children.front().get();
    SequentialModel failing(std::move(children), 48000.0);
    EXPECT_THROW(failing.Reset(0.0, 64), std::invalid_argument);
    EXPECT_TRUE(first->GetPrewarmOnReset());
}

TEST(SequentialModel, ProcessNeverThrowsAndHandlesEmptyNegativeAndUnpreparedBlocks)
{
    std::vector<tq::test::StandardTestModel*> raw;
    SequentialModel model(gains({ 0, 0 }, raw), 48000.0);
    std::vector<float> in(600, 0.25f), out(600, 9.0f);
    float* ins[] = { in.data() };
    float* outs[] = { out.data() };

    // Not prepared: nothing to carry the signal between the children, so silence.
    EXPECT_NO_THROW(model.process(ins, outs, 600));
    EXPECT_THAT(out, testing::Each(0.0f));

    model.Reset(48000.0, 512);
    const int callsBefore = raw[0]->processCalls;
    // A block of zero samples still reaches each child exactly once, while the negative count
    // below returns before it touches a child.
    EXPECT_NO_THROW(model.process(ins, outs, 0));
    EXPECT_EQ(raw[0]->processCalls, callsBefore + 1);
    EXPECT_EQ(raw[1]->processCalls, callsBefore + 1);
    EXPECT_NO_THROW(model.process(ins, outs, -5));
    EXPECT_EQ(raw[0]->processCalls, callsBefore + 1);

    // 600 samples exceed the 512 prepared and run in pieces. Both gains are 1, so the input value
    // 0.25 must arrive unchanged over the whole buffer.
    EXPECT_NO_THROW(model.process(ins, outs, 600));
    EXPECT_THAT(out, testing::Each(0.25f));
}

TEST(SequentialModel, ProcessAllocatesNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    // The lists have 2 · 20 + 2 = 42 and 2 · 300 + 1 = 601 values, again the responses followed by
    // one bias per output.
    auto model = nam::get_dsp(sequenceFile(json::array(
        { linearFile(1, 2, 20, randomValues(42, 7, 0.5f)), linearFile(2, 1, 300, randomValues(601, 8, 0.5f)) })));
    model->Reset(48000.0, 64);
    const auto input = randomValues(2000, 9, 1.0f);
    std::vector<float> output(2000);
    float* in[] = { const_cast<float*>(input.data()) };
    float* out[] = { output.data() };
    tq::test::ScopedAllocationCounter counter;
    // 2000 is far above the 64 prepared and 0 is the empty block, so splitting and the empty case
    // are held to the same rule as ordinary blocks.
    for (int block : { 64, 1, 33, 64, 2000, 0 })
        model->process(in, out, block);
    EXPECT_EQ(counter.allocations(), 0u);
}
} // namespace
