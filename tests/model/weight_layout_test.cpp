// The one description of where weights sit in a model file's list against everything that
// reads or counts them: the convolution readers of both runtimes, the WaveNet layers, arrays
// and heads, an independent reference reader, and the A2 model.
#include "model/a2_fast.h"
#include "model/parametric/conv.h"
#include "model/parametric/wavenet.h"
#include "model/wavenet.h"
#include "model/weight_layout.h"

#include "support/A2Config.h"
#include "support/ModelFiles.h"
#include "wavenet_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace
{
namespace ref = tq::test::wavenet_ref;
using nlohmann::json;

// Value i of the list is i + 1, so a weight found in a matrix tells which position it was read
// from. Floats hold whole numbers exactly up to 2^24, so even the longest list here, 100000
// values, has no duplicates and can be compared exactly.
std::vector<float> counting(std::size_t n)
{
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 1.0f);
    return v;
}

struct ConvCase
{
    const char* name;
    // Written as inputs, outputs, kernel, bias, groups: "two groups" has 4 inputs, 6 outputs,
    // kernel 2, a bias and 2 groups.
    tq::layout::Conv shape;
};

// Inputs and outputs are multiples of the group count in every case, as a grouped convolution
// needs; a new shape must keep to that.
const ConvCase kConvCases[] = {
    { "1x1 without bias", { 3, 5, 1, false, 1 } },
    { "1x1 with bias", { 4, 2, 1, true, 1 } },
    { "kernel 3", { 3, 4, 3, true, 1 } },
    { "two groups", { 4, 6, 2, true, 2 } },
    { "four groups, no bias", { 8, 4, 3, false, 4 } },
    { "depthwise", { 8, 8, 3, true, 8 } },
    { "depthwise 1x1", { 6, 6, 1, false, 6 } },
    { "wide", { 32, 64, 3, true, 1 } },
};

// Each reader takes exactly the weights the description counts and puts the i-th value where
// the description's i-th visit says.
template <typename Conv1D, typename Conv1x1>
void checkConvReaders()
{
    for (const ConvCase& c : kConvCases)
    {
        SCOPED_TRACE(c.name);
        const tq::layout::Conv& s = c.shape;
        const auto count = static_cast<std::size_t>(s.count());
        // The three spare values let a reader that takes up to three too many show up as a wrong
        // distance below instead of running off the list.
        const std::vector<float> list = counting(count + 3);

        // The 2 has no counterpart in the shape or in weight_count: the number of weights must not
        // depend on it.
        Conv1D conv(s.in, s.out, s.kernel, s.bias ? 1 : 0, 2, s.groups);
        auto it = list.cbegin();
        conv.set_weights_(it);
        // set_weights_ moves the caller's iterator, so the distance from the start is the number
        // of weights taken.
        EXPECT_EQ(static_cast<std::size_t>(it - list.cbegin()), count);
        EXPECT_EQ(Conv1D::weight_count(s.in, s.out, s.kernel, s.bias, s.groups), s.count());
        // Depthwise shapes are checked by count alone; the positions are compared only for the
        // others.
        if (!conv.IsDepthwise())
        {
            // Both callbacks share this counter, so the order in which visit calls them is itself
            // under test: weights and biases must come in list order. Cells that visit does not
            // name are not compared.
            float next = 1.0f;
            s.visit([&](int row, int column, int tap) { EXPECT_EQ(conv.GetTapWeights()[tap](row, column), next++); },
                    [&](int row) { EXPECT_EQ(conv.GetBias()(row), next++); });
        }

        // With a single tap both classes must take the same list, so the same count and visit
        // serve here and the tap index is ignored.
        if (s.kernel == 1)
        {
            Conv1x1 pointwise(s.in, s.out, s.bias, s.groups);
            auto it1 = list.cbegin();
            pointwise.set_weights_(it1);
            EXPECT_EQ(static_cast<std::size_t>(it1 - list.cbegin()), count);
            EXPECT_EQ(Conv1x1::weight_count(s.in, s.out, s.bias, s.groups), s.count());
            if (!pointwise.IsDepthwise())
            {
                float next = 1.0f;
                s.visit([&](int row, int column, int) { EXPECT_EQ(pointwise.GetWeight()(row, column), next++); },
                        [&](int row) { EXPECT_EQ(pointwise.GetBias()(row), next++); });
            }
        }
    }
}

TEST(WeightLayout, ConvolutionReadersTakeWhatTheDescriptionSays)
{
    checkConvReaders<nam::Conv1D, nam::Conv1x1>();
    checkConvReaders<nampar::Conv1D, nampar::Conv1x1>();
}

// Kernels and dilations hold one entry per layer, so this array has two layers. A case that sets
// gating must give two entries as well.
ref::Array baseArray()
{
    ref::Array a;
    a.channels = 4;
    a.bottleneck = 4;
    a.kernels = { 3, 1 };
    a.dilations = { 1, 2 };
    a.head_size = 2;
    return a;
}

// Layer arrays covering every part that holds weights, one change at a time and together.
std::vector<std::pair<std::string, ref::Net>> arrayCases()
{
    std::vector<std::pair<std::string, ref::Net>> cases;
    const auto add = [&cases](const std::string& name, const ref::Array& a) {
        ref::Net n;
        // The net's input width follows the array's, which matters for the cases below with an
        // input size of 2.
        n.in_channels = a.input_size;
        n.arrays = { a };
        cases.emplace_back(name, n);
    };
    add("plain", baseArray());
    {
        ref::Array a = baseArray();
        a.gating = { "gated", "blended" };
        // A bottleneck of 3 beside 4 channels makes a count that confuses the two widths come out
        // wrong.
        a.bottleneck = 3;
        add("gated and blended, bottleneck", a);
    }
    {
        ref::Array a = baseArray();
        a.layer1x1 = false;
        add("no layer1x1", a);
    }
    {
        ref::Array a = baseArray();
        a.head1x1 = true;
        a.head1x1_out = 3;
        a.head_kernel = 2;
        a.legacy_head = false;
        add("head1x1, head kernel 2", a);
    }
    for (const char* key : ref::kFilmKeys)
        for (const bool shift : { false, true })
        {
            ref::Array a = baseArray();
            a.gating = { "gated", "none" };
            a.bottleneck = 2;
            a.head1x1 = true;
            a.head1x1_out = 3;
            a.condition_size = 2;
            a.input_size = 2;
            // One key is set per case, with and without shift, so a failing trace names the part
            // that was miscounted.
            a.films[key] = ref::Film { true, shift };
            add(std::string(key) + (shift ? " with shift" : ""), a);
        }
    return cases;
}

// `expected` is the array's share only, without the one weight the whole model holds besides it.
// The description's count and the iterator's distance are checked separately, so a failure shows
// which of them is off.
template <typename Params, typename LayerArray>
void checkArray(const Params& p, std::size_t expected)
{
    EXPECT_EQ(tq::layout::array_count(p), static_cast<std::int64_t>(expected));
    LayerArray array(p);
    const std::vector<float> list = counting(expected + 5);
    auto it = list.cbegin();
    array.set_weights_(it);
    EXPECT_EQ(static_cast<std::size_t>(it - list.cbegin()), expected);
}

TEST(WeightLayout, WaveNetLayersArraysAndModelsReadWhatTheDescriptionCounts)
{
    for (const auto& [name, net] : arrayCases())
    {
        SCOPED_TRACE(name);
        // The reference reader is written independently of the description.
        const std::size_t total = ref::weight_count(net);
        const json config = ref::config_of(net);
        auto parsed = nam::wavenet::parse_config_json(config, 48000.0);
        // Stops the test before layers[0] is touched if the parser gave no array.
        ASSERT_EQ(parsed.layers.size(), 1u);
        checkArray<nam::wavenet::LayerArrayParams, nam::wavenet::detail::LayerArray>(parsed.layers[0], total - 1);
        auto twin = nampar::wavenet::parse_config_json(config, 48000.0);
        checkArray<nampar::wavenet::LayerArrayParams, nampar::wavenet::detail::LayerArray>(twin.layers[0], total - 1);

        const nam::wavenet::LayerArrayParams& p = parsed.layers[0];
        std::int64_t layers = 0;
        for (std::size_t j = 0; j < p.dilations.size(); ++j)
        {
            const auto lp = nam::wavenet::LayerParams::from_array(p, j);
            nam::wavenet::detail::Layer layer(lp);
            // Only the distance matters here, so the list is simply far longer than these small
            // layers need.
            const std::vector<float> list = counting(100000);
            auto it = list.cbegin();
            layer.set_weights_(it);
            EXPECT_EQ(it - list.cbegin(), nam::wavenet::detail::Layer::weight_count(lp));
            // Adds what the layer really read, not its weight_count, so the sum below rests on the
            // reader.
            layers += it - list.cbegin();
        }
        // The array's weights outside its layers are these two convolutions. With input size 2 and
        // 4 channels this one holds 2 × 4 = 8 weights.
        const tq::layout::Conv rechannel { p.input_size, p.channels, 1, false, 1 };
        const tq::layout::Conv headRechannel { tq::layout::head_input_width(p), p.head_size, p.head_kernel_size,
                                               p.head_bias, 1 };
        EXPECT_EQ(tq::layout::array_count(p), layers + rechannel.count() + headRechannel.count());

        nam::wavenet::WaveNet model(parsed.in_channels, parsed.layers, 1.0f, false, std::nullopt,
                                    ref::random_weights(total, 3), nullptr, 48000.0);
        // The full total this time, including the weight left out of the array checks above.
        EXPECT_EQ(model.GetWeightCount(), static_cast<std::int64_t>(total));
    }
}

TEST(WeightLayout, PostStackHeadReadsWhatTheDescriptionCounts)
{
    ref::Net n;
    n.arrays = { baseArray() };
    n.with_post_head = true;
    n.post.kernels = { 3, 1, 2 };
    const std::size_t total = ref::weight_count(n);
    auto parsed = nam::wavenet::parse_config_json(ref::config_of(n), 48000.0);
    ASSERT_TRUE(parsed.head.has_value());
    // The whole model is array, head and one single weight.
    EXPECT_EQ(tq::layout::array_count(parsed.layers[0]) + tq::layout::head_count(*parsed.head) + 1,
              static_cast<std::int64_t>(total));
    nam::wavenet::detail::Head head(*parsed.head);
    // As long as the whole model's list, so the array's share is left over as slack if the head
    // reads too far.
    const std::vector<float> list = counting(total);
    auto it = list.cbegin();
    head.set_weights_(it);
    EXPECT_EQ(it - list.cbegin(), tq::layout::head_count(*parsed.head));
}

TEST(WeightLayout, A2ModelReadsExactlyTheGeneralWaveNetsWeights)
{
    for (const int channels : { 3, 8 })
    {
        SCOPED_TRACE(channels);
        const json config = tq::test::a2Config(channels);
        auto parsed = nam::wavenet::parse_config_json(config, 48000.0);
        // Counts one layer array and the single extra weight, which is all these configurations
        // are taken to hold.
        const std::int64_t count = tq::layout::array_count(parsed.layers[0]) + 1;
        auto a2 = nam::wavenet::a2_fast::create_a2_fast_config(config, 48000.0);
        EXPECT_NO_THROW(a2->create(ref::random_weights(static_cast<std::size_t>(count), 1), 48000.0));
        // Each attempt gets its own config object, so none depends on what an earlier create left
        // behind. One weight too few and one too many must both throw, which pins the count
        // exactly; the values are random, so their positions are not checked here.
        auto a2Short = nam::wavenet::a2_fast::create_a2_fast_config(config, 48000.0);
        EXPECT_ANY_THROW(a2Short->create(ref::random_weights(static_cast<std::size_t>(count - 1), 1), 48000.0));
        auto a2Long = nam::wavenet::a2_fast::create_a2_fast_config(config, 48000.0);
        EXPECT_ANY_THROW(a2Long->create(ref::random_weights(static_cast<std::size_t>(count + 1), 1), 48000.0));
    }
}
} // namespace
