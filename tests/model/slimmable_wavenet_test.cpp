// The size-switchable WaveNet: widths cut out of the full weights (checked against general
// WaveNets built from weights sliced here by hand), its size mapping, breakpoints, file errors,
// staging of variants and the lock-free hand-over to the audio thread.
#include "model/get_dsp.h"
#include "model/slimmable_wavenet.h"
#include "model/wavenet.h"

#include "support/AllocationCounter.h"
#include "support/ModelFiles.h"
#include "support/Random.h"
#include "support/RunInBlocks.h"
#include "wavenet_reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace ref = tq::test::wavenet_ref;
using nlohmann::json;
using nam::slimmable_wavenet::SlimmableWavenet;

// Per array: no "slimmable" object (nullopt), the default list (empty vector) or a given list.
using Lists = std::vector<std::optional<std::vector<int>>>;

// Writes the full network's config and adds a "slimmable" object to the arrays that have a list.
// lists may be shorter than the number of arrays; the rest then get none. An empty list leaves out
// "kwargs", which asks the model for its default of 1 up to the full channel count.
json slimConfig(const ref::Net& net, const Lists& lists)
{
    json config = ref::config_of(net);
    for (std::size_t a = 0; a < lists.size(); ++a)
    {
        if (!lists[a])
            continue;
        json slim = { { "method", "slice_channels_uniform" } };
        if (!lists[a]->empty())
            slim["kwargs"] = { { "allowed_channels", *lists[a] } };
        config["layers"][a]["slimmable"] = slim;
    }
    return config;
}

// With a layer 1x1 the bottleneck shrinks in proportion, rounded down: 4 of 16 channels with
// bottleneck 12 give 4 · 12 / 16 = 3. At least one row is kept. Without a 1x1 the bottleneck feeds
// the next layer directly and has to equal the channel count.
int slicedBottleneck(const ref::Array& a, int c)
{
    return a.layer1x1 ? std::max(1, c * a.bottleneck / a.channels) : c;
}

// The network a variant with these per-array channel counts runs.
ref::Net slicedNet(const ref::Net& full, const std::vector<int>& counts)
{
    ref::Net net = full;
    for (std::size_t a = 0; a < net.arrays.size(); ++a)
    {
        ref::Array& s = net.arrays[a];
        const ref::Array& f = full.arrays[a];
        s.channels = counts[a];
        s.bottleneck = slicedBottleneck(f, counts[a]);
        // Neighbouring arrays have to fit together: an array's input is as wide as the array
        // before it, and its head is as wide as the array after it. With counts 4 and 8, array 1
        // takes 4 inputs and array 0 keeps 8 head rows. Only the outer ends keep their full size.
        s.input_size = a == 0 ? f.input_size : counts[a - 1];
        s.head_size = a + 1 < net.arrays.size() ? counts[a + 1] : f.head_size;
    }
    return net;
}

// Cuts the weights of a narrower variant out of the full list, tensor by tensor in file order:
// each tensor is rows x columns x taps (tap fastest), then its biases; kept are the leading
// rows and columns. Doubled tensors (gating, FiLM shift) keep the leading rows of the whole
// doubled block.
std::vector<float> sliceByHand(const ref::Net& full, const std::vector<int>& counts, const std::vector<float>& w)
{
    std::size_t pos = 0;
    std::vector<float> out;
    // Reads one tensor completely, so that pos always ends at the start of the next one, and
    // copies just the kept part. Skipping the unwanted entries without reading them would shift
    // every later tensor. The access through at() throws if the list is too short.
    const auto take = [&](int rows, int cols, int taps, bool bias, int keepRows, int keepCols) {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                for (int k = 0; k < taps; ++k)
                {
                    const float v = w.at(pos++);
                    if (r < keepRows && c < keepCols)
                        out.push_back(v);
                }
        for (int r = 0; bias && r < rows; ++r)
        {
            const float v = w.at(pos++);
            if (r < keepRows)
                out.push_back(v);
        }
    };
    for (std::size_t a = 0; a < full.arrays.size(); ++a)
    {
        const ref::Array& f = full.arrays[a];
        const int C = f.channels, B = f.bottleneck, c = counts[a], b = slicedBottleneck(f, c);
        const int cond = f.condition_size, h1 = f.head1x1_out;
        // Although the name says rows, this is the number of columns kept from the input tensor,
        // since take counts outputs as rows.
        const int inRows = a == 0 ? f.input_size : counts[a - 1];
        const int headRows = a + 1 < full.arrays.size() ? counts[a + 1] : f.head_size;
        take(C, f.input_size, 1, false, c, inRows);
        for (std::size_t l = 0; l < f.dilations.size(); ++l)
        {
            // Gated and blended layers store two blocks of B rows. Cutting B = 12 down to b = 3
            // keeps rows 0 to 5 of the 24, not rows 0 to 2 and 12 to 14, and the model under test
            // has to make the same choice.
            const int g = ref::gating_of(f, l) == "none" ? 1 : 2;
            take(g * B, C, f.kernels[l], true, g * b, c);
            // The condition is not sliced, so all its columns stay and only the rows shrink.
            take(g * B, cond, 1, false, g * b, cond);
            if (f.layer1x1)
                take(C, B, 1, true, c, b);
            if (f.head1x1)
                take(h1, B, 1, true, h1, b);
            // One row count per FiLM position, in the order of ref::kFilmKeys. A change to the
            // order of those keys has to be repeated in both tables, or weights of the wrong
            // length are cut.
            const int fullRows[] = { C, g * B, cond, g * B, g * B, B, C, h1 };
            const int keptRows[] = { c, g * b, cond, g * b, g * b, b, c, h1 };
            for (int k = 0; k < 8; ++k)
            {
                const auto it = f.films.find(ref::kFilmKeys[k]);
                // Positions 6 and 7 belong to the layer 1x1 and the head 1x1. When that
                // convolution is absent, the file holds no weights for its FiLM block, so reading
                // some here would move pos out of step.
                if (it == f.films.end() || !it->second.active || (k == 6 && !f.layer1x1) || (k == 7 && !f.head1x1))
                    continue;
                const int s = it->second.shift ? 2 : 1;
                take(s * fullRows[k], cond, 1, true, s * keptRows[k], cond);
            }
        }
        // With a head 1x1 the head reads that convolution's output, whose width is never cut.
        // Without one it reads the bottleneck, and its columns shrink with it.
        take(f.head_size, f.head1x1 ? h1 : B, 1, f.head_bias, headRows, f.head1x1 ? h1 : b);
    }
    out.push_back(w.at(pos++)); // head scale
    // Guards the walk itself: if this function and the file layout disagreed on a tensor's size,
    // the error would appear here and not as a puzzling difference in the sound.
    EXPECT_EQ(pos, w.size()) << "the hand slicing walked a different weight count";
    return out;
}

std::vector<std::vector<float>> noise(int channels, int length, unsigned seed)
{
    return tq::test::randomSignal(channels, length, seed, 0.8f);
}

template <typename Model>
std::vector<std::vector<float>> run(Model& model, const std::vector<std::vector<float>>& input, int block)
{
    return tq::test::runInBlocks(model, input, model.NumOutputChannels(), block);
}

void expectSame(const std::vector<std::vector<float>>& actual, const std::vector<std::vector<float>>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t o = 0; o < expected.size(); ++o)
        for (std::size_t t = 0; t < expected[o].size(); ++t)
            // The same float operations on the same weights; only summation order may differ.
            ASSERT_NEAR(actual[o][t], expected[o][t], 1e-5 * (1.0 + std::fabs(expected[o][t])))
                << "output " << o << ", sample " << t;
}

// The guard switches the default prewarm off while the model is built, so both sides of a
// comparison start from a zero history when they are reset. It ends with this function; later
// changes go through the model's own SetPrewarmOnReset.
std::unique_ptr<nam::DSP> load(const json& file)
{
    nam::ScopedPrewarmOnResetDefault noPrewarm(false);
    return nam::get_dsp(file);
}

// Throws on the wrong type, so a test ends with a clear message instead of using a null pointer.
SlimmableWavenet& slim(nam::DSP& model)
{
    auto* s = dynamic_cast<SlimmableWavenet*>(&model);
    if (s == nullptr)
        throw std::logic_error("not a size-switchable WaveNet");
    return *s;
}

// Array 0: 16 channels, bottleneck 12 with its 1x1, gated and blended layers, allowed
// [4, 8, 16], head of 8 rows; array 1: 8 channels, not sliced by size.
ref::Net twoArrayNet()
{
    ref::Array a0;
    a0.channels = 16;
    a0.bottleneck = 12;
    a0.kernels = { 3, 2 };
    a0.dilations = { 1, 3 };
    a0.gating = { "gated", "blended" };
    a0.head_size = 8;
    ref::Array a1;
    // Has to equal the 16 channels of array 0, just as that array's head of 8 has to equal the 8
    // channels here.
    a1.input_size = 16;
    a1.channels = 8;
    a1.bottleneck = 8;
    a1.kernels = { 2 };
    a1.dilations = { 2 };
    a1.head_size = 1;
    a1.head_bias = false;
    ref::Net net;
    net.arrays = { a0, a1 };
    return net;
}

// Two inputs used as the condition, a head 1x1, every FiLM block (some shifted), channels 6
// and bottleneck 4: at one channel the bottleneck 4/6 rounds to 0 and is raised to 1.
ref::Net filmNet()
{
    ref::Array a;
    a.input_size = 2;
    a.condition_size = 2;
    a.channels = 6;
    a.bottleneck = 4;
    a.kernels = { 2, 3 };
    a.dilations = { 1, 2 };
    a.gating = { "gated", "none" };
    a.activation = "ReLU";
    a.head1x1 = true;
    a.head1x1_out = 3;
    a.head_size = 2;
    // Alternates along the key list, so the positions 0, 2, 4 and 6 have a shift and the others
    // have none. Both row counts, doubled and plain, therefore take part in the slicing.
    bool shift = true;
    for (const char* key : ref::kFilmKeys)
    {
        a.films[key] = ref::Film { true, shift };
        shift = !shift;
    }
    ref::Net net;
    net.in_channels = 2;
    net.arrays = { a };
    return net;
}

// No layer 1x1 (bottleneck = channels), default list 1..4.
ref::Net plainNet()
{
    ref::Array a;
    a.channels = 4;
    a.bottleneck = 4;
    a.layer1x1 = false;
    a.gating = { "blended", "none" };
    a.head_size = 1;
    ref::Net net;
    net.arrays = { a };
    return net;
}

struct OutputCase
{
    const char* name;
    ref::Net net;
    Lists lists;
    // Pairs a requested size with the channel count it must select in each array, unsliced arrays
    // included.
    std::vector<std::pair<double, std::vector<int>>> sizes;
};

// The expected counts follow from the entry at floor(size · n), capped at the last of n entries.
// The default list 1 to 6 gives index 3 for 0.5, which is 4 channels, and index 4 for 0.8, which
// is 5 channels. In the list [4, 8, 16], 2/3 is exactly where 16 begins.
std::vector<OutputCase> outputCases()
{
    return {
        { "two arrays, second unsliced",
          twoArrayNet(),
          { std::vector<int> { 4, 8, 16 }, std::nullopt },
          { { 0.0, { 4, 8 } }, { 0.5, { 8, 8 } }, { 2.0 / 3.0, { 16, 8 } }, { 1.0, { 16, 8 } } } },
        { "FiLM, head 1x1, two condition rows",
          filmNet(),
          { std::vector<int> {} },
          { { 0.0, { 1 } }, { 0.5, { 4 } }, { 0.8, { 5 } }, { 1.0, { 6 } } } },
        { "no layer 1x1", plainNet(), { std::vector<int> {} }, { { 0.3, { 2 } }, { 1.0, { 4 } } } },
    };
}

TEST(SlimmableWavenet, EachSizeMatchesAGeneralWaveNetOfTheHandSlicedWeights)
{
    // Raised for each use, so no two cases share weights or input, while a failing run can be
    // repeated with the same numbers.
    unsigned seed = 40;
    for (const OutputCase& c : outputCases())
    {
        SCOPED_TRACE(c.name);
        const std::vector<float> weights = ref::random_weights(ref::weight_count(c.net), seed++, 0.3f);
        const json file = tq::test::modelFile("WaveNet", slimConfig(c.net, c.lists), weights);
        const auto input = noise(c.net.in_channels, 500, seed++);
        for (const auto& [size, counts] : c.sizes)
        {
            SCOPED_TRACE("size " + std::to_string(size));
            const ref::Net sliced = slicedNet(c.net, counts);
            // The reference is an ordinary WaveNet file without any "slimmable" entry, so it goes
            // through none of the slicing under test.
            auto general =
                load(tq::test::modelFile("WaveNet", ref::config_of(sliced), sliceByHand(c.net, counts, weights)));
            general->Reset(48000.0, 64);
            const auto expected = run(*general, input, 64);

            // Chosen before the first Reset (prepared by it) and after it (prepared when built).
            for (const bool sizeFirst : { true, false })
            {
                auto model = load(file);
                if (sizeFirst)
                    slim(*model).SetSlimmableSize(size);
                model->Reset(48000.0, 64);
                if (!sizeFirst)
                    slim(*model).SetSlimmableSize(size);
                const auto output = run(*model, input, 64);
                // Read after run on purpose: a variant that was waiting becomes the active one
                // only when process is called.
                EXPECT_EQ(slim(*model).GetActiveChannels(), counts);
                expectSame(output, expected);
            }
        }
    }
}

TEST(SlimmableWavenet, FullSizeMatchesTheDoublePrecisionReference)
{
    const ref::Net net = twoArrayNet();
    const std::vector<float> weights = ref::random_weights(ref::weight_count(net), 7, 0.3f);
    auto model =
        load(tq::test::modelFile("WaveNet", slimConfig(net, { std::vector<int> { 4, 8, 16 }, std::nullopt }), weights));
    // A block of 37 does not divide the 400 samples, so the run ends with a shorter block of 30.
    model->Reset(48000.0, 37);
    const auto input = noise(1, 400, 8);
    const auto output = run(*model, input, 37);
    ref::Signal x(1, std::vector<double>(input[0].begin(), input[0].end()));
    ref::Reader r(weights);
    // The signal is passed twice because this network also uses its input as the condition.
    const ref::Signal expected = ref::run_net(net, x, x, r);
    // The tolerance is wider than between two float models, since here float arithmetic is
    // measured against double.
    for (std::size_t t = 0; t < expected[0].size(); ++t)
        ASSERT_NEAR(output[0][t], expected[0][t], 2e-4 * (1.0 + std::fabs(expected[0][t]))) << "sample " << t;
}

// Array 0: 16 channels; array 1: 8 channels. Lists may be given to either.
json twoArrayFile(const Lists& lists)
{
    const ref::Net net = twoArrayNet();
    // The file always stores the full network's weights, so their number does not depend on the
    // lists.
    return tq::test::modelFile("WaveNet", slimConfig(net, lists), ref::random_weights(ref::weight_count(net), 3));
}

TEST(SlimmableWavenet, SizeChoosesTheListEntryOfItsFraction)
{
    struct Case
    {
        double size;
        std::vector<int> counts;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Lists [4, 8, 12, 16] (quarters) and [2, 4, 8] (thirds).
    const Case cases[] = {
        { 0.0, { 4, 2 } },
        { 0.2499, { 4, 2 } },
        { 0.25, { 8, 2 } },
        { 1.0 / 3.0, { 8, 4 } },
        { 0.5, { 12, 4 } },
        { 2.0 / 3.0, { 12, 8 } },
        { 0.75, { 16, 8 } },
        { 0.999, { 16, 8 } },
        { 1.0, { 16, 8 } },
        { -3.0, { 4, 2 } },
        { 7.0, { 16, 8 } },
        { nan, { 16, 8 } },
        { -std::numeric_limits<double>::infinity(), { 4, 2 } },
    };
    auto model = load(twoArrayFile({ std::vector<int> { 4, 8, 12, 16 }, std::vector<int> { 2, 4, 8 } }));
    model->Reset(48000.0, 16);
    std::vector<float> in(16, 0.1f), out(16);
    float* inPtr[] = { in.data() };
    float* outPtr[] = { out.data() };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("size " + std::to_string(c.size));
        slim(*model).SetSlimmableSize(c.size);
        // Needed before the counts are read, because SetSlimmableSize only leaves a variant
        // waiting and process takes it over.
        model->process(inPtr, outPtr, 16);
        EXPECT_EQ(slim(*model).GetActiveChannels(), c.counts);
        for (const float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(SlimmableWavenet, BreakpointsAreTheSortedDistinctListFractions)
{
    struct Case
    {
        const char* name;
        Lists lists;
        std::vector<double> expected;
    };
    // A list of n entries changes at i/n for i from 1 to n - 1. Three entries give 1/3 and 2/3,
    // two give 1/2, and one gives nothing. 2/4 and 1/2 are the same double, so the merged list has
    // to hold 0.5 once.
    const Case cases[] = {
        { "thirds and halves",
          { std::vector<int> { 8, 12, 16 }, std::vector<int> { 4, 8 } },
          { 1.0 / 3.0, 0.5, 2.0 / 3.0 } },
        { "one entry and no list", { std::vector<int> { 16 }, std::nullopt }, {} },
        { "duplicates removed", { std::vector<int> { 4, 8, 12, 16 }, std::vector<int> { 4, 8 } }, { 0.25, 0.5, 0.75 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto model = load(twoArrayFile(c.lists));
        auto* sizes = dynamic_cast<nam::SlimmableModel*>(model.get());
        ASSERT_NE(sizes, nullptr);
        // An exact comparison of doubles, so the breakpoints have to come out as the same
        // quotients as the ones written above.
        EXPECT_EQ(sizes->GetSlimmableSizeBreakpoints(), c.expected);
    }
}

TEST(SlimmableWavenet, BrokenSlimmableDescriptionsAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(json&)> edit;
        std::string message;
    };
    const auto slimOf = [](json& config, int a) -> json& { return config["layers"][a]["slimmable"]; };
    const std::vector<Case> cases = {
        { "not ascending",
          [&](json& c) {
              slimOf(c, 0)["kwargs"]["allowed_channels"] = { 8, 8, 16 };
          },
          "SlimmableWavenet: allowed_channels must be sorted ascending" },
        { "last entry not full",
          [&](json& c) {
              slimOf(c, 0)["kwargs"]["allowed_channels"] = { 4, 8 };
          },
          "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array" },
        { "empty method beside a sliced array",
          [&](json& c) {
              // An empty method is accepted when no array is sliced, as a later test shows. Next
              // to an array with a real method it counts as an unsupported one.
              slimOf(c, 1) = { { "method", "" } };
          },
          "SlimmableWavenet: unsupported slimmable method ''" },
        { "unknown method", [&](json& c) { slimOf(c, 0)["method"] = "prune"; },
          "SlimmableWavenet: unsupported slimmable method 'prune'" },
        { "entry of the wrong type",
          [&](json& c) {
              slimOf(c, 0)["kwargs"]["allowed_channels"] = { 4, "8", 16 };
          },
          "type must be number, but is string" },
        { "post-stack head",
          [](json& c) {
              c["head"] = {
                  { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "ReLU" }
              };
          },
          "SlimmableWavenet: post-stack head is not supported" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        json file = twoArrayFile({ std::vector<int> { 4, 8, 16 }, std::nullopt });
        c.edit(file["config"]);
        try
        {
            load(file);
            ADD_FAILURE() << "loaded";
        }
        catch (const std::exception& e)
        {
            // Looks for a part of the text, because the wrong-type case ends in an error of the
            // JSON library, which puts its own prefix before the message.
            EXPECT_THAT(e.what(), testing::HasSubstr(c.message));
        }
    }
}

TEST(SlimmableWavenet, EntriesMayBeFractionsOrTheDefaultList)
{
    json file = twoArrayFile({ std::vector<int> {}, std::nullopt });
    auto whole = load(file);
    EXPECT_EQ(slim(*whole).GetSlimmableSizeBreakpoints().size(), 15u); // 1..16

    // Fractions are cut off, not rounded: 4.9 becomes 4. The last entry still has to come out as
    // the full count, here 16.
    file["config"]["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = { 4.9, 8.2, 16.0 };
    auto model = load(file);
    model->Reset(48000.0, 8);
    slim(*model).SetSlimmableSize(0.0);
    std::vector<float> in(8, 0.2f), out(8);
    float* inPtr[] = { in.data() };
    float* outPtr[] = { out.data() };
    model->process(inPtr, outPtr, 8);
    EXPECT_EQ(slim(*model).GetActiveChannels(), (std::vector<int> { 4, 8 }));
}

TEST(SlimmableWavenet, OnlyEmptyMethodsLoadAnOrdinaryWaveNet)
{
    json file = twoArrayFile({});
    file["config"]["layers"][0]["slimmable"] = { { "method", "" } };
    auto model = load(file);
    EXPECT_EQ(dynamic_cast<nam::SlimmableModel*>(model.get()), nullptr);
    EXPECT_NE(dynamic_cast<nam::wavenet::WaveNet*>(model.get()), nullptr);

    json nested = twoArrayFile({ std::vector<int> { 4, 8, 16 }, std::nullopt });
    // A copy, because the next line replaces the object it is read from.
    const json inner = nested["config"];
    nested["config"] = { { "model", inner } };
    // Calls the config factory directly to show that it also accepts the network's settings
    // wrapped in a "model" object.
    auto wrapped = nam::slimmable_wavenet::create_config(nested["config"], 48000.0)
                       ->create(nested["weights"].get<std::vector<float>>(), 48000.0);
    EXPECT_EQ(dynamic_cast<nam::SlimmableModel&>(*wrapped).GetSlimmableSizeBreakpoints(),
              (std::vector<double> { 1.0 / 3.0, 2.0 / 3.0 }));
}

TEST(SlimmableWavenet, ShapesThatCannotBeSlicedFailOnlyWhenNarrowedAndKeepTheState)
{
    struct Case
    {
        const char* name;
        std::function<void(json&)> edit;
        std::string message;
    };
    const std::vector<Case> cases = {
        { "head kernel 3",
          [](json& a) {
              a.erase("head_size");
              a.erase("head_bias");
              a["head"] = { { "out_channels", 1 }, { "kernel_size", 3 }, { "bias", true } };
          },
          "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
          "implemented)" },
        { "grouped input", [](json& a) { a["groups_input"] = 2; }, "SlimmableWavenet: groups_input > 1 not supported" },
        { "grouped input mix-in", [](json& a) { a["groups_input_mixin"] = 2; },
          "SlimmableWavenet: groups_input_mixin > 1 not supported" },
        { "grouped layer 1x1", [](json& a) { a["layer1x1"]["groups"] = 2; },
          "SlimmableWavenet: layer1x1 groups > 1 not supported" },
        { "grouped head 1x1",
          [](json& a) {
              a["head1x1"] = { { "active", true }, { "out_channels", 4 }, { "groups", 2 } };
          },
          "SlimmableWavenet: head1x1 groups > 1 not supported" },
        { "grouped FiLM",
          [](json& a) {
              a["activation_pre_film"] = { { "active", true }, { "groups", 2 } };
          },
          "SlimmableWavenet: FiLM groups > 1 not supported" },
    };
    // Starts from the plain network but gives it two inputs and two condition channels, so that
    // groups of 2 divide these widths, and a layer 1x1, so that its groups setting has a
    // convolution to act on.
    ref::Net net = plainNet();
    net.in_channels = 2;
    net.arrays[0].input_size = 2;
    net.arrays[0].condition_size = 2;
    net.arrays[0].layer1x1 = true;
    net.arrays[0].legacy_head = true;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        json config = slimConfig(net, { std::vector<int> { 2, 4 } });
        c.edit(config["layers"][0]);
        const auto parsed = nam::wavenet::parse_config_json(config, 48000.0);
        // Taken from the parsed config because groups and a longer head kernel change the number
        // of weights. The extra 1 is the head scale at the end of the list.
        const auto count = nam::wavenet::detail::LayerArray::weight_count(parsed.layers[0]) + 1;
        auto model =
            load(tq::test::modelFile("WaveNet", config, ref::random_weights(static_cast<std::size_t>(count), 2)));
        SlimmableWavenet& s = slim(*model);
        model->Reset(48000.0, 16);
        // Remembered so that the test can show that a failed narrowing leaves the very same
        // variant in use, and not just an equal one.
        const nam::DSP* active = s.GetActiveModel();
        try
        {
            // Selects 2 of 4 channels, which needs slicing. The load and the Reset before it went
            // through with the same shape, so the limit applies to narrowing only.
            s.SetSlimmableSize(0.0);
            ADD_FAILURE() << "narrowed";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(s.GetActiveModel(), active);
        EXPECT_EQ(s.GetPendingModel(), nullptr);
        EXPECT_EQ(s.GetActiveChannels(), (std::vector<int> { 4 }));
        s.SetSlimmableSize(1.0); // the full width needs no slicing
        EXPECT_EQ(s.GetPendingModel(), nullptr);
    }
}

TEST(SlimmableWavenet, SameSizeBuildsOneVariantAndActiveSizeBuildsNothing)
{
    auto model = load(twoArrayFile({ std::vector<int> { 4, 8, 16 }, std::nullopt }));
    SlimmableWavenet& s = slim(*model);
    model->Reset(48000.0, 32);
    const nam::DSP* full = s.GetActiveModel();
    std::vector<float> in(32, 0.1f), out(32);
    float* inPtr[] = { in.data() };
    float* outPtr[] = { out.data() };

    s.SetSlimmableSize(0.5);
    const nam::DSP* half = s.GetPendingModel();
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->GetMaxBufferSize(), 32); // prepared before it was handed over
    EXPECT_EQ(half->GetEffectiveSampleRate(), 48000.0);
    // Asking again for the waiting size must keep the same object, which comparing the addresses
    // proves. The active variant stays in place until process runs.
    s.SetSlimmableSize(0.5);
    EXPECT_EQ(s.GetPendingModel(), half);
    EXPECT_EQ(s.GetActiveModel(), full);
    model->process(inPtr, outPtr, 32);
    EXPECT_EQ(s.GetActiveModel(), half);
    EXPECT_EQ(s.GetPendingModel(), nullptr);

    // 0.6 · 3 = 1.8 selects the same entry as 0.5 did, so the comparison is made on channel counts
    // and not on the requested size.
    s.SetSlimmableSize(0.6); // same counts as the active variant
    EXPECT_EQ(s.GetPendingModel(), nullptr);
    s.SetSlimmableSize(0.0);
    EXPECT_NE(s.GetPendingModel(), nullptr);
    s.SetSlimmableSize(0.5); // back to the active width: the waiting variant is dropped
    EXPECT_EQ(s.GetPendingModel(), nullptr);
    model->process(inPtr, outPtr, 32);
    EXPECT_EQ(s.GetActiveModel(), half);
    EXPECT_EQ(s.GetActiveChannels(), (std::vector<int> { 8, 8 }));
}

TEST(SlimmableWavenet, ResetAndPrewarmFlagReachTheWaitingVariant)
{
    auto model = load(twoArrayFile({ std::vector<int> { 4, 8, 16 }, std::nullopt }));
    SlimmableWavenet& s = slim(*model);
    s.SetSlimmableSize(0.0); // before any Reset: built, not prepared
    ASSERT_NE(s.GetPendingModel(), nullptr);
    EXPECT_EQ(s.GetPendingModel()->GetMaxBufferSize(), 0);
    // The variant takes over the flag of the model it belongs to, and load built that model with
    // the prewarm off.
    EXPECT_FALSE(s.GetPendingModel()->GetPrewarmOnReset());

    model->SetPrewarmOnReset(true);
    EXPECT_TRUE(s.GetPendingModel()->GetPrewarmOnReset());
    EXPECT_TRUE(s.GetActiveModel()->GetPrewarmOnReset());
    // Has to prepare both the active and the waiting variant. If the waiting one were left out,
    // the next process call would switch to a model with no buffers.
    model->Reset(44100.0, 48);
    EXPECT_EQ(s.GetPendingModel()->GetMaxBufferSize(), 48);
    EXPECT_EQ(s.GetPendingModel()->GetEffectiveSampleRate(), 44100.0);
    EXPECT_EQ(s.GetActiveModel()->GetMaxBufferSize(), 48);
    // The object itself keeps its own block size and rate: only the variants are prepared.
    EXPECT_EQ(model->GetMaxBufferSize(), 0);
    EXPECT_EQ(model->GetPrewarmSamples(), 0);

    // No block has run yet, so the full variant is still active and this one takes the place of
    // the waiting narrow one.
    s.SetSlimmableSize(0.5); // built after the Reset: prepared the same way, with the flag
    EXPECT_EQ(s.GetPendingModel()->GetMaxBufferSize(), 48);
    EXPECT_EQ(s.GetPendingModel()->GetEffectiveSampleRate(), 44100.0);
    EXPECT_TRUE(s.GetPendingModel()->GetPrewarmOnReset());
}

TEST(SlimmableWavenet, ProcessAllocatesAndFreesNothingWhileTakingOverVariants)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    auto model = load(tq::test::modelFile("WaveNet", slimConfig(filmNet(), { std::vector<int> {} }),
                                          ref::random_weights(ref::weight_count(filmNet()), 9)));
    SlimmableWavenet& s = slim(*model);
    model->Reset(48000.0, 64);
    std::vector<float> a(1000, 0.3f), b(1000, -0.2f), o1(1000), o2(1000);
    float* in[] = { a.data(), b.data() };
    float* out[] = { o1.data(), o2.data() };
    // These sizes select 1, 4, 6 and 2 channels. Neighbours always differ, so each round has a new
    // variant waiting for process to take over.
    for (const double size : { 0.0, 0.5, 1.0, 0.2 })
    {
        s.SetSlimmableSize(size);
        // Starts after SetSlimmableSize, which may allocate while it builds a variant. Counting
        // frees as well shows that process does not destroy the variant it replaces.
        tq::test::ScopedAllocationCounter counter;
        // The first block performs the takeover. The later ones include lengths above the 64
        // prepared, so splitting is measured with the new variant too.
        for (const int n : { 64, 7, 1, 300, 1000 })
            model->process(in, out, n);
        EXPECT_EQ(counter.allocations(), 0u) << "size " << size;
        EXPECT_EQ(counter.frees(), 0u) << "size " << size;
    }
    EXPECT_EQ(s.GetActiveChannels(), (std::vector<int> { 2 }));
}

TEST(SlimmableWavenet, SwitchingSizesWhileAnotherThreadProcessesIsSafe)
{
    auto model =
        load(tq::test::modelFile("WaveNet", slimConfig(twoArrayNet(), { std::vector<int> { 4, 8, 16 }, std::nullopt }),
                                 ref::random_weights(ref::weight_count(twoArrayNet()), 12)));
    SlimmableWavenet& s = slim(*model);
    // Done before the thread starts, so that Reset never runs at the same time as process. From
    // there on the two threads share the model only through SetSlimmableSize and process.
    model->Reset(48000.0, 32);

    std::atomic<bool> done { false };
    std::atomic<long> blocks { 0 };
    std::thread audio([&] {
        std::vector<float> in(32), out(32);
        float* inPtr[] = { in.data() };
        float* outPtr[] = { out.data() };
        float phase = 0.0f;
        while (!done.load())
        {
            for (float& v : in)
                v = 0.5f * std::sin(phase += 0.05f);
            model->process(inPtr, outPtr, 32);
            for (const float v : out)
                if (!std::isfinite(v))
                    ADD_FAILURE() << "non-finite output";
            // Raised after a block is finished, which lets the main thread wait for progress
            // instead of for a fixed time.
            blocks.fetch_add(1);
        }
    });

    std::mt19937 rng(5);
    std::uniform_real_distribution<double> dist(-0.5, 1.5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < 300; ++i)
    {
        // Mixes NaN (full width), -2 (narrowest) and random values from -0.5 to 1.5, so
        // out-of-range requests are also made during the race.
        const double size = i % 7 == 0 ? nan : (i % 11 == 0 ? -2.0 : dist(rng));
        s.SetSlimmableSize(size);
        // Let the audio thread take some of the variants and skip others.
        if (i % 3 == 0)
        {
            const long seen = blocks.load();
            // Waits for two blocks because the first may have begun before the new size was set.
            // The second one certainly began afterwards and has seen it.
            while (blocks.load() < seen + 2)
                std::this_thread::yield();
        }
    }
    // Ends on a fixed size, so the result does not depend on the timing before it. The wait below
    // makes sure that a whole block has run with it.
    s.SetSlimmableSize(0.0);
    const long seen = blocks.load();
    while (blocks.load() < seen + 3)
        std::this_thread::yield();
    done = true;
    // The thread has to be finished before the counts are read and before the model goes away,
    // since it uses the model by reference.
    audio.join();
    EXPECT_EQ(s.GetActiveChannels(), (std::vector<int> { 4, 8 }));
}
} // namespace
