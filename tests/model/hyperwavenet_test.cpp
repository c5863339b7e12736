// The hypernetwork (state layout, encoding, full and low-rank corrections, validation) and the
// HyperWaveNet against a WaveNet built from weights computed here in double precision.
#include "model/parametric/hyperwavenet.h"
#include "model/parametric/wavenet_config.h"

#include "support/AllocationCounter.h"
#include "support/Errors.h"
#include "support/ParamSpecs.h"
#include "wavenet_reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using nampar::Hypernetwork;
using nampar::HypernetSpec;
using nampar::ParamSpec;
namespace ref = tq::test::wavenet_ref;
using tq::test::errorOf;
using tq::test::gainAndMode;

// A full target gets one head output for each weight it corrects, so output_width must equal
// numel; the Hypernetwork constructor refuses anything else.
Hypernetwork::Target fullTarget(const std::string& name, int offset, int numel)
{
    Hypernetwork::Target t;
    t.name = name;
    t.numel = numel;
    t.export_offset = offset;
    t.output_width = numel;
    return t;
}

// The head gives the two factors, rows x rank and rank x cols, in place of the rows x cols
// weights. For rank 2 and 4 x 6 that is 20 outputs for 24 weights.
Hypernetwork::Target lowRankTarget(const std::string& name, int offset, int rank, int rows, int cols)
{
    Hypernetwork::Target t;
    t.name = name;
    t.low_rank = true;
    t.numel = rows * cols;
    t.export_offset = offset;
    t.rank = rank;
    t.out_features = rows;
    t.rest_features = cols;
    t.output_width = rank * (rows + cols);
    return t;
}

// hidden [8]; a full target of 10 at 0 and a low-rank target (2, 4 x 6) at 10: O = 30.
HypernetSpec exampleSpec(std::vector<int> hidden = { 8 })
{
    HypernetSpec s;
    s.hidden_sizes = std::move(hidden);
    s.rank = 2;
    // The targets cover weights 0 to 9 and 10 to 33, touching but not overlapping. The head width
    // is 10 + 2 * (4 + 6) = 30.
    s.targets = { fullTarget("full", 0, 10), lowRankTarget("lr", 10, 2, 4, 6) };
    return s;
}

// Gives a braced list a type, so that it can be passed to templates and compared inside the test
// macros.
std::vector<float> values(std::initializer_list<float> v)
{
    return v;
}

TEST(Hypernetwork, StateCountFollowsTheLayersAndAWrongLengthIsRefused)
{
    // The trunk has 3 inputs: one for Gain and one for each of the two positions of Mode. The head
    // keeps a bias and an anchor per output beside its 8 weights, hence the + 2.
    EXPECT_EQ(Hypernetwork::SerializedStateCount(exampleSpec(), gainAndMode()), 332u);   // 8*(3+1) + 30*(8+2)
    // Without a hidden layer the head reads the 3 encoded inputs directly.
    EXPECT_EQ(Hypernetwork::SerializedStateCount(exampleSpec({}), gainAndMode()), 150u); // 30*(3+2)
    const std::vector<float> state(331, 0.0f);
    EXPECT_EQ(errorOf([&] { Hypernetwork(exampleSpec(), gainAndMode(), state); }),
              "Hypernetwork: expected 332 serialized values, found 331");
}

TEST(Hypernetwork, EncodesKnobsLinearlyAndSwitchesAtTheNearestClampedPosition)
{
    // No hidden layer; the head is the identity onto one full target of 3 weights, so the
    // corrections are the encoded inputs themselves.
    HypernetSpec spec;
    spec.low_rank_mode = false;
    // Offset 1 leaves one weight free on either side of the target, to show that nothing is
    // written outside it.
    spec.targets = { fullTarget("enc", 1, 3) };
    std::vector<float> state(15, 0.0f); // 3 x 3 weight, bias, anchor
    // The weights are stored row by row, so 0, 4 and 8 are the diagonal of the 3 x 3 matrix.
    state[0] = state[4] = state[8] = 1.0f;
    const Hypernetwork net(spec, gainAndMode(), state);

    struct Case
    {
        std::vector<float> raw;
        std::vector<float> encoded;
    };
    // Gain maps 0..10 to -1..1 without clamping, so 20 gives 3. Mode is rounded and then held
    // within its positions: 0.5 goes to 1, 0.49 to 0, 7 to 1 and -3 to 0.
    const Case cases[] = {
        { { 5.0f, 1.0f }, { 0.0f, 0.0f, 1.0f } },  { { 0.0f, 0.0f }, { -1.0f, 1.0f, 0.0f } },
        { { 10.0f, 0.0f }, { 1.0f, 1.0f, 0.0f } }, { { 20.0f, 1.0f }, { 3.0f, 0.0f, 1.0f } },
        { { 2.5f, 0.5f }, { -0.5f, 0.0f, 1.0f } }, { { 5.0f, 0.49f }, { 0.0f, 1.0f, 0.0f } },
        { { 5.0f, 7.0f }, { 0.0f, 0.0f, 1.0f } },  { { 5.0f, -3.0f }, { 0.0f, 1.0f, 0.0f } },
    };
    const std::vector<float> base = { 7.0f, 0.0f, 0.0f, 0.0f, 7.0f };
    std::vector<float> out(base.size());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.raw));
        // The vector still holds the previous case's result, so each call has to start again from
        // base and not add to what is there.
        net.ApplyConditioning(base, c.raw, out);
        EXPECT_THAT(out, testing::ElementsAre(7.0f, c.encoded[0], c.encoded[1], c.encoded[2], 7.0f));
    }
}

TEST(Hypernetwork, ZeroStateKeepsTheBaseAndTheFinalBiasAddsToFullTargets)
{
    // The targets end at weight 33, so the last six of the 40 must come through unchanged.
    const std::vector<float> base = ref::random_weights(40, 3u);
    std::vector<float> state(332, 0.0f);
    std::vector<float> out;
    {
        const Hypernetwork net(exampleSpec(), gainAndMode(), state);
        for (const auto& raw : { values({ 0.0f, 0.0f }), values({ 10.0f, 1.0f }), values({ 3.3f, 1.0f }) })
        {
            // On the first pass the output vector is empty; the call has to size it to the base.
            net.ApplyConditioning(base, raw, out);
            EXPECT_EQ(out, base);
        }
    }
    // Skips the trunk weights (24), the trunk biases (8) and the head weights (240). The 30 final
    // biases start at 272 and the 30 anchors at 302.
    const std::size_t finalBias = 8 * 3 + 8 + 30 * 8;
    for (std::size_t i = 0; i < 10; ++i)
        state[finalBias + i] = 1.0f;
    const Hypernetwork net(exampleSpec(), gainAndMode(), state);
    net.ApplyConditioning(base, values({ 1.0f, 0.0f }), out);
    // The trunk and the head weights are zero, so the knobs have no effect and the bias of 1
    // arrives alone. The low-rank target stays put because its own biases and anchors are zero.
    for (std::size_t i = 0; i < base.size(); ++i)
        EXPECT_EQ(out[i], base[i] + (i < 10 ? 1.0f : 0.0f)) << i;
}

TEST(Hypernetwork, LowRankTargetAddsTheProductOfItsAnchoredFactors)
{
    std::vector<float> state(332, 0.0f);
    // The anchors are the last 30 values of the state, one per head output.
    const std::size_t anchor = 332 - 30;
    const std::vector<float> uv = ref::random_weights(20, 9u, 1.0f); // U 4 x 2, then V 2 x 6
    // The first ten anchor slots belong to the full target; the low-rank factors follow in the
    // order of the head outputs.
    std::copy(uv.begin(), uv.end(), state.begin() + static_cast<std::ptrdiff_t>(anchor + 10));
    const Hypernetwork net(exampleSpec(), gainAndMode(), state);
    const std::vector<float> base = ref::random_weights(40, 4u);
    std::vector<float> out;
    net.ApplyConditioning(base, values({ 7.0f, 1.0f }), out);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c)
        {
            // Row r of U times column c of V, with V starting at 8. For r = 1, c = 2 the sum is
            // uv[2] * uv[10] + uv[3] * uv[16], added to weight 18.
            double d = 0.0;
            for (int k = 0; k < 2; ++k)
                d += static_cast<double>(uv[static_cast<std::size_t>(r * 2 + k)])
                     * uv[static_cast<std::size_t>(8 + k * 6 + c)];
            const auto i = static_cast<std::size_t>(10 + r * 6 + c);
            EXPECT_NEAR(out[i], base[i] + d, 1e-6) << r << "," << c;
        }
    // The two ends of the full target, the first weight after the low-rank target and the last
    // weight of all.
    for (std::size_t i : { 0u, 9u, 34u, 39u })
        EXPECT_EQ(out[i], base[i]);
}

TEST(Hypernetwork, RefusesInconsistentDescriptions)
{
    struct Case
    {
        const char* name;
        HypernetSpec spec;
        std::vector<ParamSpec> specs;
        const char* message;
    };
    std::vector<Case> cases;
    // Each case starts from a valid description and gets a single edit, so the message can only
    // come from that edit.
    auto add = [&](const char* name, auto edit, const char* message) {
        Case c { name, exampleSpec(), gainAndMode(), message };
        edit(c);
        cases.push_back(std::move(c));
    };
    // Weight 9 is the last one of the full target, so the two ranges share exactly one weight.
    add(
        "overlap", [](Case& c) { c.spec.targets[1].export_offset = 9; },
        "Hypernetwork: targets full and lr overlap in export offsets");
    add(
        "hidden 0", [](Case& c) { c.spec.hidden_sizes = { 0 }; },
        "Hypernetwork: hidden_sizes entries must be positive");
    add(
        "rank 0", [](Case& c) { c.spec.rank = 0; }, "Hypernetwork: low_rank_mode requires rank > 0");
    add(
        "full mode", [](Case& c) { c.spec.low_rank_mode = false; },
        "Hypernetwork: low-rank targets require low_rank_mode");
    // The shape 4 x 6 needs 24. The wrong value 20 equals the target's output width, so mixing up
    // the two sizes would go unnoticed without this check.
    add(
        "numel", [](Case& c) { c.spec.targets[1].numel = 20; },
        "Hypernetwork: low-rank target lr has inconsistent numel");
    add(
        "width", [](Case& c) { c.spec.targets[0].output_width = 9; },
        "Hypernetwork: full target full must have output_width == numel");
    add(
        "no targets", [](Case& c) { c.spec.targets.clear(); }, "Hypernetwork: expected at least one target");
    add(
        "no specs", [](Case& c) { c.specs.clear(); }, "Hypernetwork: expected at least one parameter spec");
    // The bounds are position indices, so a switch with two positions must end at 1, not at 2.
    add(
        "switch range", [](Case& c) { c.specs[1].max = 2.0f; },
        "Hypernetwork: switch parameter Mode must use min/max index bounds [0, 1]");
    add(
        "type", [](Case& c) { c.specs[0].type = "Switch"; }, "Hypernetwork: unsupported parameter type Switch");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A state of the right length whenever the count can be computed.
        std::size_t count = 0;
        // Counting can itself refuse a bad description. The state is then empty, and the
        // constructor must still report the description and not the length.
        try
        {
            count = Hypernetwork::SerializedStateCount(c.spec, c.specs);
        }
        catch (const std::invalid_argument&)
        {
        }
        const std::vector<float> state(count, 0.0f);
        EXPECT_EQ(errorOf([&] { Hypernetwork(c.spec, c.specs, state); }), c.message);
    }
    // Touching ranges are fine.
    HypernetSpec touching = exampleSpec();
    touching.targets[1].export_offset = 10;
    EXPECT_NO_THROW(Hypernetwork(touching, gainAndMode(), std::vector<float>(332, 0.0f)));
}

// --- HyperWaveNet --------------------------------------------------------------------------

ref::Net smallNet()
{
    ref::Net net;
    ref::Array a;
    a.channels = 3;
    a.bottleneck = 3;
    a.kernels = { 3, 2 };
    a.dilations = { 1, 2 };
    a.legacy_head = true;
    net.arrays = { a };
    return net;
}

// Trunk of 4 ReLU units; a full target of 5 weights at 2 and a low-rank (2, 3 x 4) at 10.
HypernetSpec netSpec()
{
    HypernetSpec s;
    s.hidden_sizes = { 4 };
    s.rank = 2;
    // Weights 2 to 6 and 10 to 21 are corrected, so the base needs at least 22 weights; those
    // between and around the targets keep their base values.
    s.targets = { fullTarget("conv", 2, 5), lowRankTarget("mix", 10, 2, 3, 4) };
    return s;
}

// The conditioned weights, computed straight from the state layout in double precision.
std::vector<float> conditionedByHand(const std::vector<float>& base, const std::vector<float>& state, double gain,
                                     int mode)
{
    // Gain 5 becomes 0 and 8.5 becomes 0.7; Mode becomes one input per position, with 1 at the
    // chosen one.
    const double x[3] = { gain / 10.0 * 2.0 - 1.0, mode == 0 ? 1.0 : 0.0, mode == 1 ? 1.0 : 0.0 };
    std::size_t p = 0;
    double h[4];
    for (int r = 0; r < 4; ++r)
    {
        h[r] = 0.0;
        for (int c = 0; c < 3; ++c)
            h[r] += state[p + static_cast<std::size_t>(r * 3 + c)] * x[c];
    }
    p += 12;
    // The bias is added before the ReLU cuts off negative values.
    for (int r = 0; r < 4; ++r)
        h[r] = std::max(0.0, h[r] + state[p + static_cast<std::size_t>(r)]);
    p += 4;
    // Five outputs for the full target and 14 for the two factors, 19 in all.
    const int O = 5 + 2 * (3 + 4);
    std::vector<double> head(O);
    for (int o = 0; o < O; ++o)
    {
        double s = state[p + static_cast<std::size_t>(O * 4 + o)]; // final bias after the weight
        for (int c = 0; c < 4; ++c)
            s += state[p + static_cast<std::size_t>(o * 4 + c)] * h[c];
        head[static_cast<std::size_t>(o)] = s;
    }
    // The 76 head weights and 19 final biases lie between the trunk and the anchors, so the
    // anchors start at 16 + 95 = 111.
    const std::size_t anchor = p + static_cast<std::size_t>(O * 4 + O);
    std::vector<double> w(base.begin(), base.end());
    // A full target takes the head output as it is, with no anchor added.
    for (int k = 0; k < 5; ++k)
        w[static_cast<std::size_t>(2 + k)] += head[static_cast<std::size_t>(k)];
    // A factor entry is head output plus anchor. Entries 0 to 5 are U (3 x 2) and 6 to 13 are V (2
    // x 4), both after the five outputs of the full target.
    auto f = [&](int i) {
        return head[static_cast<std::size_t>(5 + i)] + state[anchor + static_cast<std::size_t>(5 + i)];
    };
    // For r = 2, c = 1 weight 19 gains f(4) * f(7) + f(5) * f(11).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 2; ++k)
                w[static_cast<std::size_t>(10 + r * 4 + c)] += f(r * 2 + k) * f(6 + k * 4 + c);
    return std::vector<float>(w.begin(), w.end());
}

// Keeps the base and the state beside the model, so that a test can compute the expected weights
// from the same numbers.
struct Built
{
    std::unique_ptr<nampar::wavenet::HyperWaveNet> hyper;
    std::vector<float> base;
    std::vector<float> state;
};

Built buildHyper()
{
    const ref::Net net = smallNet();
    Built b;
    b.base = ref::random_weights(ref::weight_count(net), 21u);
    b.state = ref::random_weights(Hypernetwork::SerializedStateCount(netSpec(), gainAndMode()), 22u, 0.5f);
    // Not const, because the condition model is moved out of the configuration below.
    auto cfg = nampar::wavenet::parse_config_json(ref::config_of(net), 48000.0);
    b.hyper = std::make_unique<nampar::wavenet::HyperWaveNet>(cfg.in_channels, cfg.layers, cfg.head_scale,
                                                              cfg.with_head, cfg.head, std::move(cfg.condition_dsp),
                                                              gainAndMode(), netSpec(), b.base, b.state, 48000.0);
    return b;
}

std::unique_ptr<nampar::DSP> plainWaveNet(const std::vector<float>& weights)
{
    auto cfg = nampar::wavenet::parse_config_json(ref::config_of(smallNet()), 48000.0);
    return cfg.create(weights, 48000.0);
}

// Feeds a sine through the model in blocks, the last one shorter if needed. The sine starts at
// phase zero on each call, so two models given the same length see the same input.
std::vector<float> run(nampar::DSP& model, int block, int length)
{
    std::vector<float> x(static_cast<std::size_t>(length)), y(x.size());
    for (int i = 0; i < length; ++i)
        x[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    for (int done = 0; done < length; done += block)
    {
        float* in = x.data() + done;
        float* out = y.data() + done;
        model.process(&in, &out, std::min(block, length - done));
    }
    return y;
}

TEST(HyperWaveNet, EqualsAWaveNetWithTheWeightsComputedIndependently)
{
    struct Case
    {
        float gain;
        float mode;
    };
    for (const Case c : { Case { 5.0f, 1.0f }, Case { 8.5f, 0.0f }, Case { 0.0f, 1.0f } })
    {
        SCOPED_TRACE(testing::Message() << c.gain << " " << c.mode);
        Built b = buildHyper();
        // Prewarming is off in both models, so they are compared from the first sample after
        // Reset.
        b.hyper->SetPrewarmOnReset(false);
        b.hyper->Reset(48000.0, 64);
        b.hyper->SetParams(values({ c.gain, c.mode }));
        const std::vector<float> got = run(*b.hyper, 50, 400);

        // The conditioned weights are read after the run, since a change of parameters takes
        // effect during processing. Comparing them before the audio tells a wrong correction from
        // a wrong use of the weights.
        const std::vector<float> weights = conditionedByHand(b.base, b.state, c.gain, static_cast<int>(c.mode));
        EXPECT_THAT(b.hyper->GetConditionedWeights(), testing::Pointwise(testing::FloatNear(1e-5f), weights));
        auto plain = plainWaveNet(weights);
        plain->SetPrewarmOnReset(false);
        plain->Reset(48000.0, 64);
        EXPECT_THAT(got, testing::Pointwise(testing::FloatNear(1e-4f), run(*plain, 50, 400)));
    }
}

// A new model is dirty until it has processed. SetParams marks it dirty again only if a value
// differs from the current one.
TEST(HyperWaveNet, ReconditionsOnceAfterAChangeAndNotForTheSameValues)
{
    Built b = buildHyper();
    EXPECT_TRUE(b.hyper->IsDirty());
    b.hyper->SetPrewarmOnReset(false);
    b.hyper->Reset(48000.0, 32);
    run(*b.hyper, 32, 32);
    EXPECT_FALSE(b.hyper->IsDirty());
    b.hyper->SetParams(values({ 5.0f, 1.0f })); // the defaults
    EXPECT_FALSE(b.hyper->IsDirty());
    b.hyper->SetParams(values({ 10.0f, 0.0f }));
    EXPECT_TRUE(b.hyper->IsDirty());
    // SetParams has only marked the change here: these are still the old weights, and the next
    // processed block replaces them.
    const std::vector<float> before = b.hyper->GetConditionedWeights();
    run(*b.hyper, 32, 32);
    EXPECT_FALSE(b.hyper->IsDirty());
    EXPECT_NE(b.hyper->GetConditionedWeights(), before);
}

// SetParams is stricter than ApplyConditioning, which would round a Mode of 0.5 to 1 and clamp 2
// to 1.
TEST(HyperWaveNet, RefusesBadValuesAndKeepsThePreviousOnes)
{
    struct Case
    {
        std::vector<float> raw;
        const char* message;
    };
    const Case cases[] = {
        { { 5.0f, 0.5f }, "Hypernetwork: switch parameter Mode index must be an integer" },
        { { 5.0f, 2.0f }, "Hypernetwork: switch parameter Mode index must be within [0, 1]" },
        { { NAN, 1.0f }, "Hypernetwork: raw parameter Gain must be finite" },
        { { 5.0f }, "Hypernetwork: expected 2 raw params, found 1" },
    };
    Built b = buildHyper();
    b.hyper->SetPrewarmOnReset(false);
    b.hyper->Reset(48000.0, 32);
    // These values differ from the defaults, so a fall back to the defaults after a refusal would
    // show.
    b.hyper->SetParams(values({ 3.0f, 0.0f }));
    // Processing clears the dirty flag, so the check in the loop can tell whether a refused call
    // sets it.
    run(*b.hyper, 32, 32);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(errorOf([&] { b.hyper->SetParams(c.raw); }), c.message);
        const auto p = b.hyper->GetParams();
        EXPECT_EQ(std::vector<float>(p.begin(), p.end()), values({ 3.0f, 0.0f }));
        EXPECT_FALSE(b.hyper->IsDirty());
    }
}

TEST(HyperWaveNet, RefusesTargetsBeyondTheBaseWeights)
{
    const ref::Net net = smallNet();
    const auto count = ref::weight_count(net);
    HypernetSpec spec = netSpec();
    // The target has 12 weights, so starting at count - 11 puts its last one at index count.
    spec.targets[1].export_offset = static_cast<int>(count) - 11; // one past the end
    // The state length does not depend on the offsets, so it is right here and the range is the
    // only thing left to refuse.
    const auto state = std::vector<float>(Hypernetwork::SerializedStateCount(spec, gainAndMode()), 0.0f);
    auto cfg = nampar::wavenet::parse_config_json(ref::config_of(net), 48000.0);
    EXPECT_EQ(errorOf([&] {
                  nampar::wavenet::HyperWaveNet(cfg.in_channels, cfg.layers, cfg.head_scale, cfg.with_head, cfg.head,
                                                nullptr, gainAndMode(), spec, ref::random_weights(count, 1u), state,
                                                48000.0);
              }),
              "HyperWaveNet: target 'mix' export range exceeds base weight length.");
}

TEST(HyperWaveNet, ConditioningAndProcessingAllocateNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    Built b = buildHyper();
    b.hyper->Reset(48000.0, 64);
    std::vector<float> x(300, 0.1f), y(300), raw(2);
    float* in = x.data();
    float* out = y.data();
    // Counting starts only after the model, the buffers and the parameter vector have been
    // allocated.
    tq::test::ScopedAllocationCounter counter;
    for (int block = 0; block < 40; ++block)
    {
        // Gain steps through 0 to 10 and Mode alternates, so the values change on every pass and
        // each block has to recondition.
        raw[0] = static_cast<float>(block % 11);
        raw[1] = static_cast<float>(block % 2);
        b.hyper->SetParams(raw);
        b.hyper->process(&in, &out, block % 3 == 0 ? 300 : 64); // 300 > prepared: pieces
    }
    EXPECT_EQ(counter.allocations(), 0u);
}
} // namespace
