/*
 * Checks the two linear FIR models against a plain double-precision convolution and against
 * hand-worked tables. Random weights and signals come from seeded helpers; a model is built, Reset
 * with a rate and block size, run in blocks, and its output compared with the reference. A probe
 * subclass opens up the mode, responses and FFT layout, so tests can tell which path ran as well
 * as what it produced. Other tests cover resampling on Reset, rejected arguments, config parsing
 * and allocation during process. The parametric model gets shorter tests because it has one shared
 * response and no channel layout rules.
 */
#include "model/linear.h"
#include "model/parametric/linear.h"

#include "support/AllocationCounter.h"
#include "support/Random.h"
#include "support/RunInBlocks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using Signal = std::vector<std::vector<float>>;
using tq::test::randomValues;

// Channel c is drawn with seed + c, so the channels differ from each other and a mix-up between
// them shows in the output, while a rerun gives the same signal.
Signal randomChannels(int channels, int frames, unsigned seed)
{
    Signal s;
    for (int c = 0; c < channels; ++c)
        s.push_back(randomValues(static_cast<std::size_t>(frames), seed + static_cast<unsigned>(c), 1.0f));
    return s;
}

// The layout rules written out directly: responses R and biases B from the channel counts,
// pair p reads input (I == 1 ? 0 : p), writes output (O == 1 ? 0 : p), uses response (R == 1 ? 0 : p).
std::vector<std::vector<double>> referenceLinear(int I, int O, int taps, bool bias, const std::vector<float>& weights,
                                                 const Signal& in)
{
    // Equal counts share one response and one bias. Otherwise there is a response per pair but a
    // bias per output: 1 to 3 gives R = 3 and B = 3, while 3 to 1 gives R = 3 and B = 1.
    const int R = I == O ? 1 : std::max(I, O);
    const int B = I == O ? 1 : O;
    const std::size_t frames = in[0].size();
    std::vector<std::vector<double>> out(static_cast<std::size_t>(O), std::vector<double>(frames, 0.0));
    // Biases lie behind all R * taps response values. Each is laid down once per output before the
    // convolution is added, so three inputs summed into one output still get a single bias.
    for (int o = 0; o < O; ++o)
        if (bias)
            std::fill(out[o].begin(), out[o].end(), weights[static_cast<std::size_t>(R * taps + (B == 1 ? 0 : o))]);
    for (int p = 0; p < std::max(I, O); ++p)
    {
        const auto& x = in[I == 1 ? 0 : p];
        const float* h = weights.data() + static_cast<std::size_t>((R == 1 ? 0 : p) * taps);
        auto& y = out[O == 1 ? 0 : p];
        for (std::size_t t = 0; t < frames; ++t)
        {
            double sum = 0.0;
            // The bound k <= t treats the input before frame 0 as silence, which is the state a
            // model must have after Reset. At t = 2 with 300 taps only h[0] to h[2] take part.
            for (int k = 0; k < taps && k <= static_cast<int>(t); ++k)
                sum += static_cast<double>(h[k]) * x[t - static_cast<std::size_t>(k)];
            // Adding rather than assigning keeps the bias and lets several pairs sum into one
            // output when O is 1.
            y[t] += sum;
        }
    }
    return out;
}

// Frames the model never writes stay at -99.
template <typename Model>
Signal runBlocks(Model& model, const Signal& in, int outChannels, int blockSize)
{
    // The fill value lies far outside the near-unit outputs, so a skipped frame fails the
    // comparison, and a zero seen by a test was really written.
    return tq::test::runInBlocks(model, in, outChannels, blockSize, -99.0f);
}

// The frame count comes from out, so each expected channel must be at least as long. A failing
// ASSERT leaves only this helper, at the first bad frame, and the calling test goes on.
void expectNear(const Signal& out, const std::vector<std::vector<double>>& expected, double tolerance)
{
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t c = 0; c < out.size(); ++c)
        for (std::size_t t = 0; t < out[c].size(); ++t)
            ASSERT_NEAR(out[c][t], expected[c][t], tolerance) << "channel " << c << " frame " << t;
}

// Exposes the chosen mode, responses and FFT layout.
class LinearProbe : public nam::Linear
{
public:
    using nam::Linear::Linear;
    // In the expectations below, 1 stands for direct convolution and 2 for the partitioned FFT.
    // Reset can change it, because resampling changes the length of the response.
    int mode() const { return active_mode; }
    int field() const { return receptive_field; }
    const std::vector<std::vector<float>>& responses() const { return impulse_responses; }
    // The pointer is borrowed from the model, so it must not outlive the model or be kept across a
    // call that rebuilds the FFT state.
    const nam::LinearFFTState* state() const { return fft_state.get(); }
};

// Produces the order the constructor expects: the responses one after another, then the biases.
// The sum of n independent random terms grows like the square root of n, hence the divisor; 900
// taps get a scale of 1.5 / 30 = 0.05. That keeps one absolute tolerance usable for short and long
// responses.
std::vector<float> linearWeights(int responses, int taps, int biases, unsigned seed)
{
    // Taps scaled so that outputs stay near unit size whatever the length.
    auto w = randomValues(static_cast<std::size_t>(responses * taps), seed, 1.5f / std::sqrt(static_cast<float>(taps)));
    const auto b = randomValues(static_cast<std::size_t>(biases), seed + 99, 0.5f);
    w.insert(w.end(), b.begin(), b.end());
    return w;
}
} // namespace

// Crosses channel layouts, both implementations and several block sizes with the reference. The
// weights, input and expected output are made once per case, so the block size is the only thing
// that varies in the inner loop.
TEST(Linear, MatchesDirectConvolutionInEveryLayoutModeAndBlockSize)
{
    struct Case
    {
        const char* name;
        int in, out, taps;
        bool bias;
        nam::LinearImplementation impl;
        int expectedMode;
    };
    using Impl = nam::LinearImplementation;
    // The 1024 and 1025 rows pin both sides of the automatic switch to the FFT. The 100-tap row is
    // short enough to be handled by the head alone, as the tier table in the next test shows, and
    // 130 taps leaves just two beyond a 128-tap head.
    const Case cases[] = {
        { "mono with bias, direct", 1, 1, 300, true, Impl::Direct, 1 },
        { "1024 taps run direct under auto", 1, 1, 1024, true, Impl::Auto, 1 },
        { "1025 taps run the FFT under auto", 1, 1, 1025, true, Impl::Auto, 2 },
        { "forced FFT without tiers", 1, 1, 100, false, Impl::PartitionedFFT, 2 },
        { "forced FFT with a short tail tier", 1, 1, 130, true, Impl::PartitionedFFT, 2 },
        { "two channels share one response", 2, 2, 1500, true, Impl::Auto, 2 },
        { "one input to three outputs", 1, 3, 700, true, Impl::PartitionedFFT, 2 },
        { "three inputs summed into one output", 3, 1, 900, true, Impl::Direct, 1 },
        { "three inputs summed, FFT", 3, 1, 2100, true, Impl::Auto, 2 },
        { "many tiers up to the largest partition", 1, 1, 12000, false, Impl::Auto, 2 },
    };
    unsigned seed = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int R = c.in == c.out ? 1 : std::max(c.in, c.out);
        const int B = c.bias ? (c.in == c.out ? 1 : c.out) : 0;
        const auto weights = linearWeights(R, c.taps, B, seed++);
        // Twice the response length plus 3000 frames lets the whole response fill with input and
        // then run on, so late partitions and ring wrap-around affect the compared output.
        const Signal in = randomChannels(c.in, 2 * c.taps + 3000, seed++);
        const auto expected = referenceLinear(c.in, c.out, c.taps, c.bias, weights, in);
        for (int block : { 1, 7, 64, 1000 })
        {
            SCOPED_TRACE(block);
            if (c.taps > 5000 && block < 64)
                continue; // the long case is slow per call, and small blocks add nothing there
            // A new model for each block size starts with empty history, so nothing from the
            // previous run reaches the comparison.
            LinearProbe model(c.in, c.out, c.taps, c.bias, weights, 48000.0, c.impl);
            model.Reset(48000.0, 256); // 1000-frame blocks run in pieces of 256
            EXPECT_EQ(model.mode(), c.expectedMode);
            // Float rounding of FFTs of up to 16384 points over unit-size signals.
            expectNear(runBlocks(model, in, c.out, block), expected, 2e-4);
        }
    }
}

// The head covers the first taps directly and the tiers must continue without a gap. For 1025
// taps, 128 + 3 * 128 = 512, then 512 + 2 * 256 = 1024, and one partition of 512 covers the last
// tap.
TEST(Linear, BuildsTheTiersOfTheDispatchTable)
{
    struct Tier
    {
        int start, size, partitions;
    };
    struct Case
    {
        int taps, head, ring;
        std::vector<Tier> tiers;
    };
    // In these rows the ring is four times the largest partition, or four times the head when
    // there are no tiers: 4 * 512 = 2048 and 4 * 100 = 400. For 48000 taps the last tier needs ten
    // partitions, since 8192 + 9 * 4096 = 45056 falls short and ten reach 49152.
    const Case cases[] = {
        { 1025, 128, 2048, { { 128, 128, 3 }, { 512, 256, 2 }, { 1024, 512, 1 } } },
        { 8192,
          128,
          8192,
          { { 128, 128, 3 }, { 512, 256, 2 }, { 1024, 512, 2 }, { 2048, 1024, 2 }, { 4096, 2048, 2 } } },
        { 48000,
          64,
          16384,
          { { 64, 64, 3 },
            { 256, 128, 2 },
            { 512, 256, 2 },
            { 1024, 512, 2 },
            { 2048, 1024, 2 },
            { 4096, 2048, 2 },
            { 8192, 4096, 10 } } },
        { 100, 100, 400, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.taps);
        // The layout depends on the length alone, so zero taps will do. Forcing the FFT makes even
        // the 100-tap model build a state.
        LinearProbe model(1, 1, c.taps, false, std::vector<float>(static_cast<std::size_t>(c.taps), 0.0f), 48000.0,
                          nam::LinearImplementation::PartitionedFFT);
        const auto* state = model.state();
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->head_size, c.head);
        EXPECT_EQ(state->ring_size, c.ring);
        // The sizes must agree before the loop, which indexes the model's tiers by the expected
        // count.
        ASSERT_EQ(state->tiers.size(), c.tiers.size());
        for (std::size_t t = 0; t < c.tiers.size(); ++t)
        {
            EXPECT_EQ(state->tiers[t].start, c.tiers[t].start) << t;
            EXPECT_EQ(state->tiers[t].partition_size, c.tiers[t].size) << t;
            EXPECT_EQ(state->tiers[t].partitions, c.tiers[t].partitions) << t;
            // The first tier starts one partition in, so its result is due as soon as its input
            // block is full. Later tiers start two partitions in, which leaves a partition's
            // length of time before their output is needed.
            EXPECT_EQ(state->tiers[t].immediate, t == 0) << t;
        }
    }
}

// Doubling the rate doubles the tap count and halves each tap, by 48000 / 96000, so the filter's
// gain stays the same. Even taps then fall on the given samples and odd ones halfway between,
// which makes both easy to check by hand.
TEST(Linear, ResetResamplesTheResponsesWithCatmullRom)
{
    const auto taps = randomValues(1000, 5, 0.1f);
    LinearProbe model(1, 1, 1000, false, taps, 48000.0);
    EXPECT_TRUE(model.SupportsArbitrarySampleRate());
    EXPECT_EQ(model.mode(), 1);

    model.Reset(96000.0, 64);
    // An ASSERT, because the checks below index up to tap 1999.
    ASSERT_EQ(model.field(), 2000);
    EXPECT_EQ(model.mode(), 2); // longer than 1024 taps now
    const auto& doubled = model.responses()[0];
    for (int k = 0; k < 1000; ++k)
        ASSERT_FLOAT_EQ(doubled[static_cast<std::size_t>(2 * k)], 0.5f * taps[static_cast<std::size_t>(k)]) << k;

    // An odd tap midway between two samples, computed from the cubic's definition.
    auto y = [&](int i) { return i >= 0 && i < 1000 ? static_cast<double>(taps[static_cast<std::size_t>(i)]) : 0.0; };
    // Taps 0, 998 and 999 reach past an end of the response, where the missing neighbours count as
    // zero: 999 needs y(1000) and y(1001). Taps 1 and 500 use only real samples.
    for (int k : { 0, 1, 500, 998, 999 })
    {
        const double mid = (-y(k - 1) + 9.0 * y(k) + 9.0 * y(k + 1) - y(k + 2)) / 16.0; // Catmull-Rom at t = 1/2
        EXPECT_NEAR(doubled[static_cast<std::size_t>(2 * k + 1)], 0.5 * mid, 1e-7) << k;
    }

    model.Reset(44100.0, 64);
    // 1000 * 44100 / 48000 is 918.75, rounded up to 919 so the tail of the response is not cut
    // off.
    EXPECT_EQ(model.field(), static_cast<int>(std::ceil(1000 * 44100.0 / 48000.0)));

    model.Reset(48000.0, 64);
    EXPECT_EQ(model.field(), 1000);
    // Exact equality after two other rates shows that Reset resamples from the kept training
    // response. Working from the last resampled one would pile up interpolation error.
    EXPECT_EQ(model.responses()[0], taps);
    EXPECT_EQ(model.mode(), 1);
}

// Checks that the audio path uses the resampled taps and not just that they were computed. 700
// taps at 44100 Hz become 762 at 48000 Hz, since 761.9 is rounded up.
TEST(Linear, ResampledModelFiltersWithTheResampledResponse)
{
    const auto weights = linearWeights(1, 700, 1, 8);
    LinearProbe model(1, 1, 700, true, weights, 44100.0);
    model.Reset(48000.0, 128);
    std::vector<float> resampled = model.responses()[0];
    // The bias is a constant offset, independent of the rate, so it is appended as given and
    // without the scaling applied to the taps.
    resampled.push_back(weights.back());
    const Signal in = randomChannels(1, 3000, 9);
    expectNear(runBlocks(model, in, 1, 100), referenceLinear(1, 1, model.field(), true, resampled, in), 2e-4);
}

TEST(Linear, UnknownTrainingRateKeepsTheResponses)
{
    const auto taps = randomValues(50, 6, 0.1f);
    // A training rate of -1 means unknown. There is no ratio to resample by, so Reset accepts
    // 96000 Hz and leaves the taps untouched, bit for bit.
    LinearProbe model(1, 1, 50, false, taps, -1.0);
    EXPECT_FALSE(model.SupportsArbitrarySampleRate());
    model.Reset(96000.0, 32);
    EXPECT_EQ(model.responses()[0], taps);
}

TEST(Linear, ResetRejectsBadRatesAndKeepsItsState)
{
    struct Case
    {
        const char* name;
        double trainingRate, rate;
        int block;
        std::string message;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { "zero rate", 48000.0, 0.0, 64, "Linear processing sample rate must be finite and positive" },
        { "NaN rate", 48000.0, std::nan(""), 64, "Linear processing sample rate must be finite and positive" },
        { "infinite rate", 48000.0, inf, 64, "Linear processing sample rate must be finite and positive" },
        { "negative block", 48000.0, 48000.0, -1, "Linear maximum buffer size must be non-negative" },
        { "zero training rate", 0.0, 48000.0, 64,
          "Linear training sample rate must be finite and positive, or unknown (-1)" },
        { "infinite training rate", inf, 48000.0, 64,
          "Linear training sample rate must be finite and positive, or unknown (-1)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Construction lies outside the EXPECT_THROW, so a bad training rate has to be accepted
        // here and reported only by Reset.
        LinearProbe model(1, 1, 10, false, std::vector<float>(10, 0.5f), c.trainingRate);
        // The inner catch compares the message and rethrows, and EXPECT_THROW then checks the
        // type. A call that throws nothing, or something else, fails there.
        EXPECT_THROW(
            {
                try
                {
                    model.Reset(c.rate, c.block);
                }
                catch (const std::invalid_argument& e)
                {
                    EXPECT_EQ(std::string(e.what()), c.message);
                    throw;
                }
            },
            std::invalid_argument);
        // The length is unchanged after the failed Reset, so the arguments must be checked before
        // the response is replaced.
        EXPECT_EQ(model.field(), 10);
    }

    LinearProbe model(1, 1, 10, false, std::vector<float>(10, 0.5f), 48000.0);
    EXPECT_THROW(model.Reset(48000.0, 70000000), std::length_error);
    // The exception type depends on the entry point: a negative size gives length_error here but
    // invalid_argument through Reset.
    EXPECT_THROW(model.SetMaxBufferSize(-1), std::length_error);
    EXPECT_THROW(model.Reset(1e300, 64), std::length_error); // the resampled response would not fit
    EXPECT_EQ(model.field(), 10);
}

TEST(Linear, RejectsBadLayoutsAndWeightCounts)
{
    struct Case
    {
        const char* name;
        int in, out, taps;
        bool bias;
        std::size_t weights;
        std::string message;
    };
    // The count must be R * taps plus the biases. One input to three outputs with 4 taps and bias
    // needs 3 * 4 + 3 = 15, so 13, with a single bias, is refused.
    const Case cases[] = {
        { "two inputs, three outputs", 2, 3, 4, false, 12,
          "Linear requires equal channel counts or one input/output channel" },
        { "bias missing", 1, 1, 4, true, 4,
          "Linear parameter count does not match impulse responses and output biases" },
        { "one weight too many", 1, 1, 4, false, 5,
          "Linear parameter count does not match impulse responses and output biases" },
        { "one bias instead of three", 1, 3, 4, true, 13,
          "Linear parameter count does not match impulse responses and output biases" },
        { "zero taps", 1, 1, 0, true, 1, "Linear receptive_field must be positive (got 0)" },
        { "negative taps", 1, 1, -3, false, 0, "Linear receptive_field must be positive (got -3)" },
        { "no output channel", 1, 0, 4, false, 4, "Channel counts must be positive" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            nam::Linear model(c.in, c.out, c.taps, c.bias, std::vector<float>(c.weights, 0.1f), 48000.0);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // An empty weight vector would also fail the count check, which throws runtime_error. Getting
    // length_error shows that the size limit is tested first, before anything is sized from the
    // tap count.
    EXPECT_THROW(nam::Linear(1, 1, 2000000000, false, {}, 48000.0), std::length_error);
}

TEST(Linear, ParsesImplementationNamesInAnyCase)
{
    using Impl = nam::LinearImplementation;
    const std::pair<const char*, Impl> names[] = {
        { "auto", Impl::Auto },
        { "AUTO", Impl::Auto },
        { "direct", Impl::Direct },
        { "Legacy", Impl::Direct },
        { "old", Impl::Direct },
        { "fft", Impl::PartitionedFFT },
        { "partitioned_fft", Impl::PartitionedFFT },
        { "Partitioned-FFT", Impl::PartitionedFFT },
    };
    for (const auto& [name, impl] : names)
    {
        EXPECT_EQ(nam::linear::parse_implementation(name), impl) << name;
        // The two namespaces have separate enum types, so they are compared as integers. Their
        // enumerators must therefore keep the same values in both.
        EXPECT_EQ(static_cast<int>(nampar::linear::parse_implementation(name)), static_cast<int>(impl)) << name;
    }
    try
    {
        nam::linear::parse_implementation("Fast");
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Unsupported Linear implementation: Fast");
    }
}

// The two sizes and the flag behave differently when absent: receptive_field and bias are
// required, while the channel counts default to 1 and the implementation to Auto.
TEST(Linear, ParsesItsConfigAndNamesTheFaultOfABrokenOne)
{
    const auto config =
        nam::linear::parse_config_json(nlohmann::json::parse(R"({"receptive_field": 32, "bias": true})"));
    EXPECT_EQ(config.receptive_field, 32);
    EXPECT_TRUE(config.bias);
    EXPECT_EQ(config.in_channels, 1);
    EXPECT_EQ(config.out_channels, 1);
    EXPECT_EQ(config.implementation, nam::LinearImplementation::Auto);

    const auto full = nam::linear::parse_config_json(nlohmann::json::parse(
        R"({"receptive_field": 8, "bias": false, "in_channels": 1, "out_channels": 2, "implementation": "FFT"})"));
    EXPECT_EQ(full.out_channels, 2);
    EXPECT_EQ(full.implementation, nam::LinearImplementation::PartitionedFFT);

    struct Case
    {
        const char* config;
        const char* fragment;
    };
    // bias must be a real boolean, so 1 is refused, although the integer fields accept true as 1.
    // An explicit null for in_channels is an error too and does not select the default.
    const Case broken[] = {
        { R"({"bias": true})", "Linear config is missing \"receptive_field\"" },
        { R"({"receptive_field": 8})", "Linear config is missing \"bias\"" },
        { R"({"receptive_field": "8", "bias": true})",
          "Linear config: \"receptive_field\" type must be number, but is string" },
        { R"({"receptive_field": 8, "bias": 1})", "Linear config: \"bias\" must be a boolean" },
        { R"({"receptive_field": 8, "bias": true, "in_channels": null})",
          "Linear config: \"in_channels\" type must be number, but is null" },
        { R"({"receptive_field": 1e10, "bias": true})",
          "Linear config: \"receptive_field\" 10000000000.0 is out of int range" },
        { R"({"receptive_field": 8, "bias": true, "implementation": 2})",
          "Linear config: \"implementation\" must be a string" },
        { R"({"receptive_field": 8, "bias": true, "implementation": "fast"})",
          "Unsupported Linear implementation: fast" },
        { R"([8, true])", "Linear config must be a JSON object" },
    };
    for (const auto& c : broken)
    {
        SCOPED_TRACE(c.config);
        try
        {
            nam::linear::create_config(nlohmann::json::parse(c.config), 48000.0);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::exception& e)
        {
            // A substring is compared because type errors carry the JSON library's prefix in front
            // of the text. For the same reason the catch takes std::exception, the common base of
            // both kinds of error.
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.fragment));
        }
    }
}

TEST(Linear, ConfigCreatesTheModelItDescribes)
{
    const auto config = nam::linear::create_config(
        nlohmann::json::parse(R"({"receptive_field": 3, "bias": true, "out_channels": 2})"), 44100.0);
    // One input to two outputs: two responses, two biases.
    const std::vector<float> weights { 1, 0, 0, 0, 0, 2, 0.25f, -0.5f };
    const auto model = config->create(weights, 44100.0);
    EXPECT_EQ(model->NumInputChannels(), 1);
    EXPECT_EQ(model->NumOutputChannels(), 2);
    EXPECT_EQ(model->GetExpectedSampleRate(), 44100.0);
    model->Reset(44100.0, 8);
    std::vector<float> in { 1, 2, 3, 4 }, out0(4), out1(4);
    float* inPtr[] = { in.data() };
    float* outPtr[] = { out0.data(), out1.data() };
    model->process(inPtr, outPtr, 4);
    EXPECT_THAT(out0, ::testing::ElementsAre(1.25f, 2.25f, 3.25f, 4.25f));
    EXPECT_THAT(out1, ::testing::ElementsAre(-0.5f, -0.5f, 1.5f, 3.5f));
}

TEST(Linear, ProcessAllocatesNothingInEitherModeOrAfterResampling)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    struct Case
    {
        const char* name;
        int in, out, taps;
        nam::LinearImplementation impl;
        double trainingRate;
    };
    using Impl = nam::LinearImplementation;
    // The last row changes mode on Reset: 1000 taps at 44.1 kHz become 1089 at 48 kHz, which is
    // over the 1024 limit for direct convolution.
    const Case cases[] = {
        { "direct", 1, 1, 200, Impl::Auto, 48000.0 },
        { "tiered FFT", 1, 1, 12000, Impl::Auto, 48000.0 },
        { "FFT, one input to two outputs", 1, 2, 3000, Impl::PartitionedFFT, 48000.0 },
        { "resampled from 44.1 kHz", 1, 1, 1000, Impl::Auto, 44100.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int R = c.in == c.out ? 1 : std::max(c.in, c.out);
        const int B = c.in == c.out ? 1 : c.out;
        nam::Linear model(c.in, c.out, c.taps, true, linearWeights(R, c.taps, B, 3), c.trainingRate, c.impl);
        model.Reset(48000.0, 256);
        const Signal in = randomChannels(c.in, 30000, 4);
        Signal out(static_cast<std::size_t>(c.out), std::vector<float>(30000));
        std::vector<float*> inPtr, outPtr;
        for (const auto& ch : in)
            inPtr.push_back(const_cast<float*>(ch.data()));
        for (auto& ch : out)
            outPtr.push_back(ch.data());

        // The counter starts only after the model, signals and pointer lists exist, so their
        // allocations are not counted. The check below must come while it is still in scope.
        tq::test::ScopedAllocationCounter counter;
        model.process(inPtr.data(), outPtr.data(), 1);
        model.process(inPtr.data(), outPtr.data(), 256);
        model.process(inPtr.data(), outPtr.data(), 30000); // longer than prepared: in pieces
        // 200 calls of 64 frames make 12800, over three times the 4096-frame largest partition in
        // the tier table, so the work of the big partitions comes due within the count.
        for (int i = 0; i < 200; ++i)
            model.process(inPtr.data(), outPtr.data(), 64);
        EXPECT_EQ(counter.allocations(), 0u);
    }
}

// The parametric twin: one response from input c to output c, no layout rules.
TEST(ParametricLinear, FiltersEachSharedChannelAndSilencesTheRest)
{
    struct Case
    {
        int in, out, taps;
        bool bias;
        nampar::LinearImplementation impl;
    };
    using Impl = nampar::LinearImplementation;
    const Case cases[] = {
        { 2, 3, 200, true, Impl::Auto },           // direct (<= 256 taps)
        { 2, 3, 300, true, Impl::Auto },           // FFT with one partition of 256
        { 3, 2, 5000, false, Impl::Auto },         // partitions of 512
        { 1, 1, 9000, true, Impl::Auto },          // partitions of 1024
        { 1, 1, 100, true, Impl::PartitionedFFT }, // head only
        { 1, 1, 600, false, Impl::Direct },
    };
    unsigned seed = 50;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.taps);
        // One response and at most one bias serve all channels, whatever the channel counts, so
        // the weight vector is taps + 1 long with bias and taps long without.
        const auto weights = linearWeights(1, c.taps, c.bias ? 1 : 0, seed++);
        const Signal in = randomChannels(c.in, 2 * c.taps + 2000, seed++);
        nampar::Linear model(c.in, c.out, c.taps, c.bias, weights, 48000.0, c.impl);
        model.Reset(48000.0, 128);
        const Signal out = runBlocks(model, in, c.out, 100);
        // With 2 inputs and 3 outputs, two channels are filtered and the third output is silent.
        // With 3 inputs and 2 outputs, the third input is not heard.
        const int shared = std::min(c.in, c.out);
        for (int ch = 0; ch < shared; ++ch)
        {
            Signal one { in[static_cast<std::size_t>(ch)] };
            const auto expected = referenceLinear(1, 1, c.taps, c.bias, weights, one);
            expectNear({ out[static_cast<std::size_t>(ch)] }, expected, 2e-4);
        }
        // The spare output must be written with zeros, since unwritten frames would hold -99. It
        // gets no bias either, although these cases have one.
        for (int ch = shared; ch < c.out; ++ch)
            EXPECT_THAT(out[static_cast<std::size_t>(ch)], ::testing::Each(0.0f));
    }
}

TEST(ParametricLinear, RejectsAWeightCountOtherThanOneResponseAndBias)
{
    for (std::size_t count : { 9u, 11u, 0u })
    {
        try
        {
            nampar::Linear(2, 2, 10, false, std::vector<float>(count), 48000.0);
            ADD_FAILURE() << "no exception for " << count;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Params vector does not match expected size based on architecture parameters");
        }
    }
    // 10 taps and one bias make 11 even with 2 inputs and 3 outputs. That layout, which the other
    // model refuses, is allowed here.
    EXPECT_NO_THROW(nampar::Linear(2, 3, 10, true, std::vector<float>(11), 48000.0));
}

TEST(ParametricLinear, ProcessAllocatesNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    // At 5000 taps the automatic choice is the partitioned FFT, so the count covers the path with
    // the most working buffers.
    nampar::Linear model(1, 1, 5000, true, linearWeights(1, 5000, 1, 70), 48000.0);
    model.Reset(48000.0, 64);
    std::vector<float> in = randomValues(20000, 71, 1.0f), out(20000);
    float* inPtr[] = { in.data() };
    float* outPtr[] = { out.data() };
    tq::test::ScopedAllocationCounter counter;
    model.process(inPtr, outPtr, 64);
    model.process(inPtr, outPtr, 20000); // longer than prepared: in pieces
    EXPECT_EQ(counter.allocations(), 0u);
}
