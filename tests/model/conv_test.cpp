/*
 * Checks the dilated, grouped convolutions Conv1D and Conv1x1, in both the nam and nampar
 * namespaces, against a plain double-precision model. The same random weights go to the reference
 * and to the class under test; the reference convolves the whole signal in one pass, the class
 * takes it block by block, and the outputs must agree within a tolerance. The comparisons load
 * weights first, then call SetMaxBufferSize, then process blocks no longer than that size. Other
 * tests pin down the ring buffer's rewind, the prewarm cache, the rejected group counts, the exact
 * number of weights read and the absence of allocations during processing.
 */
#include "model/conv.h"
#include "model/parametric/conv.h"

#include "support/AllocationCounter.h"
#include "support/Errors.h"
#include "support/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

using tq::test::errorOf;

namespace
{
using tq::test::randomValues;

// Tap matrices W[k][out][in] and bias, filled from a flat list in the file's weight order:
// depthwise per channel then tap; otherwise per group, output, input, tap.
struct ReferenceConv
{
    int in, out, kernel, dilation, groups;
    bool withBias;
    std::vector<std::vector<std::vector<double>>> w;
    std::vector<double> bias;
    // Number of weights taken from the flat list. Tests compare it with weight_count, so a
    // disagreement about the layout's size shows up before any output is compared.
    std::size_t consumed = 0;

    // Reads the list through at(), so a list that is too short throws instead of reading past its
    // end. Surplus values are ignored. Unless the layer is depthwise, groups must divide both
    // channel counts, or the integer divisions below would leave some channels without weights.
    ReferenceConv(int in_, int out_, int kernel_, int dilation_, bool bias_, int groups_,
                  const std::vector<float>& flat)
        : in(in_), out(out_), kernel(kernel_), dilation(dilation_), groups(groups_), withBias(bias_)
    {
        // All entries start at zero and only pairs inside one group get filled, so run() can sum
        // over every input and still produce the grouped result.
        w.assign(static_cast<std::size_t>(kernel),
                 std::vector<std::vector<double>>(static_cast<std::size_t>(out), std::vector<double>(in, 0.0)));
        std::size_t idx = 0;
        // With one channel per group only the diagonal is stored. A single-channel layer with one
        // group also lands here; the general branch would read its taps in the same order.
        if (in == out && out == groups)
        {
            for (int c = 0; c < in; ++c)
                for (int k = 0; k < kernel; ++k)
                    w[k][c][c] = flat.at(idx++);
        }
        else
        {
            const int O = out / groups, I = in / groups;
            for (int g = 0; g < groups; ++g)
                for (int j = 0; j < O; ++j)
                    for (int i = 0; i < I; ++i)
                        for (int k = 0; k < kernel; ++k)
                            w[k][g * O + j][g * I + i] = flat.at(idx++);
        }
        // Biases follow all the taps in the list. Without them the vector stays zero, which lets
        // run() add it unconditionally.
        bias.assign(static_cast<std::size_t>(out), 0.0);
        if (withBias)
            for (int o = 0; o < out; ++o)
                bias[o] = flat.at(idx++);
        consumed = idx;
    }

    // x[t][channel]; frames before 0 are silent.
    std::vector<std::vector<double>> run(const std::vector<std::vector<double>>& x) const
    {
        std::vector<std::vector<double>> y(x.size(), std::vector<double>(out, 0.0));
        for (std::size_t t = 0; t < x.size(); ++t)
            for (int o = 0; o < out; ++o)
            {
                double sum = bias[o];
                for (int k = 0; k < kernel; ++k)
                {
                    // The last tap reads the current frame and tap 0 the oldest. With kernel 3,
                    // dilation 2 and t = 3 the sources are -1, 1 and 3, and the first is skipped
                    // as silence. The arithmetic is signed because t is unsigned and would wrap
                    // around instead of going negative.
                    const long source = static_cast<long>(t) - static_cast<long>(kernel - 1 - k) * dilation;
                    if (source < 0)
                        continue;
                    for (int i = 0; i < in; ++i)
                        sum += w[k][o][i] * x[source][i];
                }
                y[t][o] = sum;
            }
        return y;
    }
};

// Returns x[t][channel], cut from one flat list in which the channels of a frame lie next to each
// other.
std::vector<std::vector<double>> randomConvInput(std::size_t frames, int channels, unsigned seed)
{
    const auto flat = randomValues(frames * channels, seed);
    std::vector<std::vector<double>> x(frames, std::vector<double>(channels));
    for (std::size_t t = 0; t < frames; ++t)
        for (int c = 0; c < channels; ++c)
            x[t][c] = flat[t * channels + c];
    return x;
}

// One layer configuration. The Conv1x1 test reuses these shapes but ignores kernel and dilation.
struct Shape
{
    const char* name;
    int in, out, kernel, dilation, groups;
    bool bias;
};

// Covers the dense, grouped and depthwise weight layouts, with and without bias. Depthwise means
// in == out == groups. The k1 row has dilation 7 on purpose: its only tap sits at distance (1 - 1)
// * 7 = 0, so the dilation must have no effect.
const Shape kShapes[] = {
    { "general 3x2 k3 d2", 3, 2, 3, 2, 1, true },
    { "general 4x4 k2 d1 no bias", 4, 4, 2, 1, 1, false },
    { "grouped 4x4 in 2 groups", 4, 4, 3, 1, 2, true },
    { "grouped 6x4 in 2 groups d3", 6, 4, 2, 3, 2, false },
    { "depthwise 8 k3 d2", 8, 8, 3, 2, 8, true },
    { "depthwise 3 no bias", 3, 3, 2, 5, 3, false },
    { "pointwise k1", 3, 5, 1, 7, 1, true },
    { "single channel", 1, 1, 4, 4, 1, true },
};

// Feeds one continuous signal to Conv in the given block sizes and compares every output sample
// with a single reference pass. No entry of blocks may exceed maxBlock. Being a template, it puts
// both implementations through identical checks.
template <typename Conv>
void expectMatchesReference(const Shape& s, int maxBlock, const std::vector<int>& blocks, double tolerance = 1e-5)
{
    const auto count = static_cast<std::size_t>(Conv::weight_count(s.in, s.out, s.kernel, s.bias, s.groups));
    const auto flat = randomValues(count + 3, 11); // extra values must stay unread
    const ReferenceConv reference(s.in, s.out, s.kernel, s.dilation, s.bias, s.groups, flat);
    // Stops here if weight_count and the reference's layout disagree, since every later comparison
    // would then be meaningless.
    ASSERT_EQ(reference.consumed, count);

    Conv conv;
    auto it = flat.cbegin();
    conv.set_size_and_weights_(s.in, s.out, s.kernel, s.dilation, s.bias, s.groups, it);
    // The iterator is advanced by the call, so its distance from the start is the number of
    // weights the layer consumed.
    EXPECT_EQ(static_cast<std::size_t>(it - flat.cbegin()), count);
    EXPECT_EQ(conv.get_kernel_size(), s.kernel);
    EXPECT_EQ(conv.get_in_channels(), s.in);
    EXPECT_EQ(conv.get_out_channels(), s.out);
    conv.SetMaxBufferSize(maxBlock);

    int total = 0;
    for (const int b : blocks)
        total += b;
    const auto x = randomConvInput(static_cast<std::size_t>(total), s.in, 23);
    const auto expected = reference.run(x);

    int t0 = 0;
    for (const int b : blocks)
    {
        // The layer wants channels as rows and frames as columns, the transpose of x[t][channel].
        Eigen::MatrixXf input(s.in, b);
        for (int t = 0; t < b; ++t)
            for (int c = 0; c < s.in; ++c)
                input(c, t) = static_cast<float>(x[t0 + t][c]);
        conv.Process(input, b);
        for (int t = 0; t < b; ++t)
            for (int o = 0; o < s.out; ++o)
                ASSERT_NEAR(conv.GetOutput()(o, t), expected[t0 + t][o], tolerance)
                    << "frame " << t0 + t << " out " << o;
        // The offset carries on across blocks while conv keeps its own history, so a frame lost or
        // repeated at a block boundary shifts the output against the reference.
        t0 += b;
    }
}
} // namespace

TEST(Conv1D, MatchesDirectConvolutionAtEveryBlockSize)
{
    // Many small blocks force several ring rewinds; odd sizes leave partial blocks.
    const std::vector<std::vector<int>> patterns = {
        std::vector<int>(150, 1),
        { 7, 7, 7, 3, 7, 1, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7 },
        { 64, 64, 64, 10, 64 },
    };
    for (const auto& s : kShapes)
        for (const auto& pattern : patterns)
        {
            SCOPED_TRACE(std::string(s.name) + ", first block " + std::to_string(pattern[0]));
            const int maxBlock = *std::max_element(pattern.begin(), pattern.end());
            expectMatchesReference<nam::Conv1D>(s, maxBlock, pattern);
            expectMatchesReference<nampar::Conv1D>(s, maxBlock, pattern);
        }
}

TEST(Conv1D, WideLayersMatchDirectConvolution)
{
    // Wide layers are multiplied in pieces of rows, inputs and columns; the pieces must add up
    // to the whole product. Sums of over a thousand float terms reaching about 15: 2e-4.
    const Shape wide[] = { { "600 inputs, 70 outputs", 600, 70, 2, 3, 1, true },
                           { "300 inputs, 300 outputs, 3 groups", 300, 300, 2, 1, 3, false } };
    // With 600 inputs and 2 taps each output sums 1200 products. The grouped layer sums 100 inputs
    // per tap, so it also checks that splitting the product respects group borders.
    for (const auto& s : wide)
    {
        SCOPED_TRACE(s.name);
        expectMatchesReference<nam::Conv1D>(s, 300, { 300, 5, 77 }, 2e-4);
        expectMatchesReference<nampar::Conv1D>(s, 300, { 300, 5, 77 }, 2e-4);
    }
}

TEST(Conv1D, RingRewindKeepsTheHistoryReadersNeed)
{
    // Kernel 3 and dilation 2 look back (3 - 1) * 2 = 4 frames. Writing starts at column 4, so the
    // first block already has 4 columns of history before it. The weights do not matter, as only
    // the ring is inspected.
    nam::Conv1D conv(1, 1, 3, 0, 2, 1);
    conv.SetMaxBufferSize(64);
    const auto& ring = conv.GetInputBuffer();
    EXPECT_EQ(ring.GetMaxLookback(), 4);
    EXPECT_EQ(ring.GetCapacity(), 72);
    EXPECT_EQ(ring.GetWritePos(), 4);

    // Samples count up from 1 and the first lands in column 4, so before the rewind column c holds
    // the value c - 3. Seventeen blocks of 4 bring the write position to 4 + 68 = 72, exactly the
    // capacity.
    float next = 1.0f;
    for (int block = 1; block <= 18; ++block)
    {
        Eigen::MatrixXf input(1, 4);
        for (int t = 0; t < 4; ++t)
            input(0, t) = next++;
        const long before = ring.GetWritePos();
        conv.Process(input, 4);
        if (block < 18)
        {
            EXPECT_EQ(ring.GetWritePos(), before + 4) << "block " << block;
        }
        else
        {
            // 72 + 4 > 72: frames 65..68 moved to columns 0..3, the new block written at 4.
            EXPECT_EQ(before, 72);
            EXPECT_EQ(ring.GetWritePos(), 8);
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(ring.GetStorage()(0, c), 65.0f + c);
            for (int c = 4; c < 8; ++c)
                EXPECT_EQ(ring.GetStorage()(0, c), 65.0f + c);
        }
    }
}

TEST(Conv1D, RejectsChannelCountsThatDoNotSplitIntoGroups)
{
    struct Case
    {
        int in, out, groups;
        const char* message;
    };
    // The order of the checks matters too. The 6, 6, 4 row fails for inputs and outputs alike and
    // must report the inputs, and zero groups must be reported as not positive before anything is
    // divided by it.
    const Case cases[] = {
        { 6, 4, 4, "in_channels (6) must be divisible by numGroups (4)" },
        { 6, 6, 4, "in_channels (6) must be divisible by numGroups (4)" },
        { 4, 6, 4, "out_channels (6) must be divisible by numGroups (4)" },
        { 4, 4, 0, "numGroups (0) must be positive" },
        { 4, 4, -2, "numGroups (-2) must be positive" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(errorOf([&] { nam::Conv1D(c.in, c.out, 2, 1, 1, c.groups); }), c.message);
        EXPECT_EQ(errorOf([&] { nampar::Conv1D(c.in, c.out, 2, 1, 1, c.groups); }), c.message);
        EXPECT_EQ(errorOf([&] { nam::Conv1x1(c.in, c.out, true, c.groups); }), c.message);
        EXPECT_EQ(errorOf([&] { nampar::Conv1x1(c.in, c.out, true, c.groups); }), c.message);
    }
    EXPECT_THROW(nam::Conv1D(2, 2, -1, 1, 1, 1), std::runtime_error);
}

TEST(Conv1D, ReadsExactlyItsWeights)
{
    struct Case
    {
        int in, out, kernel, groups;
        bool bias;
        long expected;
    };
    const Case cases[] = {
        { 8, 8, 3, 8, true, 8 * 3 + 8 },         // depthwise
        { 8, 8, 3, 8, false, 8 * 3 },            // depthwise without bias
        { 4, 4, 2, 2, true, 2 * 2 * 2 * 2 + 4 }, // two 2 × 2 blocks per tap
        { 3, 5, 2, 1, true, 3 * 5 * 2 + 5 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(nam::Conv1D::weight_count(c.in, c.out, c.kernel, c.bias, c.groups), c.expected);
        // Five surplus values let a layer that reads too much show up as a wrong iterator distance
        // rather than as a read past the end.
        const std::vector<float> flat(static_cast<std::size_t>(c.expected) + 5, 0.5f);
        nam::Conv1D conv;
        auto it = flat.cbegin();
        conv.set_size_and_weights_(c.in, c.out, c.kernel, 1, c.bias, c.groups, it);
        EXPECT_EQ(it - flat.cbegin(), c.expected);
    }
}

TEST(Conv1D, PrewarmCacheRefillsTheWholeHistory)
{
    const auto flat = randomValues(static_cast<std::size_t>(nam::Conv1D::weight_count(2, 2, 3, true, 1)), 5);
    nam::Conv1D conv;
    auto it = flat.cbegin();
    conv.set_size_and_weights_(2, 2, 3, 2, true, 1, it);
    conv.SetMaxBufferSize(16);
    EXPECT_FALSE(conv.HasPrewarmCache());

    Eigen::MatrixXf input = Eigen::MatrixXf::Random(2, 16);
    conv.Process(input, 16);
    // The newest frame is all the cache is expected to reproduce: after PrewarmFromCache every
    // ring column must equal it.
    const Eigen::VectorXf newest = input.col(15);
    conv.CacheStateAsPrewarmed();
    EXPECT_TRUE(conv.HasPrewarmCache());

    // Overwrites the history with other samples, so the checks below can only pass if the cache
    // restores it.
    conv.Process(Eigen::MatrixXf::Random(2, 16), 16);
    conv.PrewarmFromCache();
    const auto& ring = conv.GetInputBuffer();
    EXPECT_EQ(ring.GetWritePos(), ring.GetMaxLookback());
    for (Eigen::Index c = 0; c < ring.GetCapacity(); ++c)
        EXPECT_TRUE(ring.GetStorage().col(c).isApprox(newest)) << "column " << c;

    // A constant history makes every tap see the cached frame.
    Eigen::MatrixXf one = newest;
    conv.Process(one, 1);
    ReferenceConv reference(2, 2, 3, 2, true, 1, flat);
    for (int o = 0; o < 2; ++o)
    {
        double expected = reference.bias[o];
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 2; ++i)
                expected += reference.w[k][o][i] * newest(i);
        EXPECT_NEAR(conv.GetOutput()(o, 0), expected, 1e-5);
    }

    // Loading weights must drop the cache, because a state recorded under the old weights no
    // longer applies.
    it = flat.cbegin();
    conv.set_weights_(it);
    EXPECT_FALSE(conv.HasPrewarmCache());
}

TEST(Conv1D, SetMaxBufferSizeClearsTheHistory)
{
    // Two taps of weight 1 and no bias give y[t] = x[t - 1] + x[t], so an impulse at frame 0
    // yields 1, 1, 0. Had the last 3 survived, the first output would be 4.
    nam::Conv1D conv(1, 1, 2, 0, 1, 1);
    const std::vector<float> flat = { 1.0f, 1.0f };
    auto it = flat.cbegin();
    conv.set_weights_(it);
    conv.SetMaxBufferSize(4);
    conv.Process(Eigen::MatrixXf::Constant(1, 4, 3.0f), 4);
    conv.SetMaxBufferSize(4);
    Eigen::MatrixXf impulse = Eigen::MatrixXf::Zero(1, 4);
    impulse(0, 0) = 1.0f;
    conv.Process(impulse, 4);
    EXPECT_EQ(conv.GetOutput()(0, 0), 1.0f); // no trace of the 3s before
    EXPECT_EQ(conv.GetOutput()(0, 1), 1.0f);
    EXPECT_EQ(conv.GetOutput()(0, 2), 0.0f);
}

TEST(Conv1x1, MatchesMatrixProductForEveryForm)
{
    for (const auto& s : kShapes)
    {
        SCOPED_TRACE(s.name);
        const auto count = static_cast<std::size_t>(nam::Conv1x1::weight_count(s.in, s.out, s.bias, s.groups));
        const auto flat = randomValues(count + 2, 3);
        // A 1x1 convolution is the reference with kernel 1 and dilation 1, so the weight order is
        // shared.
        const ReferenceConv reference(s.in, s.out, 1, 1, s.bias, s.groups, flat);
        ASSERT_EQ(reference.consumed, count);

        nam::Conv1x1 conv(s.in, s.out, s.bias, s.groups);
        nampar::Conv1x1 twin(s.in, s.out, s.bias, s.groups);
        auto it = flat.cbegin();
        conv.set_weights_(it);
        EXPECT_EQ(static_cast<std::size_t>(it - flat.cbegin()), count);
        auto twinIt = flat.cbegin();
        twin.set_weights_(twinIt);
        EXPECT_EQ(conv.get_out_channels(), s.out);
        conv.SetMaxBufferSize(32);
        twin.SetMaxBufferSize(32);

        // Input rows taken from a taller matrix: the view has an outer stride.
        const Eigen::MatrixXf tall = Eigen::MatrixXf::Random(s.in + 3, 40);
        const auto x = tall.middleRows(1, s.in);
        // Only 20 of the view's 40 columns are processed; the frame count, not the matrix width,
        // sets the amount of work.
        conv.process_(x, 20);
        twin.process_(x, 20);
        for (int t = 0; t < 20; ++t)
            for (int o = 0; o < s.out; ++o)
            {
                double expected = reference.bias[o];
                for (int i = 0; i < s.in; ++i)
                    expected += reference.w[0][o][i] * x(i, t);
                EXPECT_NEAR(conv.GetOutput()(o, t), expected, 1e-5);
                // The twin must match bit for bit, whereas the reference comparison allows for
                // float rounding.
                EXPECT_EQ(twin.GetOutput()(o, t), conv.GetOutput()(o, t));
            }
    }
}

TEST(Conv1D, ProcessingAllocatesNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    struct Case
    {
        int in, out, kernel, groups, block;
    };
    // Large blocks and channel counts reach Eigen's blocked matrix product.
    const Case cases[] = { { 1, 16, 2, 1, 4096 },   { 16, 16, 2, 1, 4096 }, { 64, 64, 3, 1, 4096 },
                           { 32, 32, 2, 32, 1024 }, { 32, 32, 2, 4, 512 },  { 16, 16, 2, 1, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("in " + std::to_string(c.in) + " block " + std::to_string(c.block));
        const auto flat =
            randomValues(static_cast<std::size_t>(nam::Conv1D::weight_count(c.in, c.out, c.kernel, true, c.groups)), 1);
        nam::Conv1D conv;
        auto it = flat.cbegin();
        conv.set_size_and_weights_(c.in, c.out, c.kernel, 8, true, c.groups, it);
        conv.SetMaxBufferSize(c.block);
        // The channel counts are swapped so that the pointwise layer can take the convolution's
        // output directly.
        nam::Conv1x1 pointwise(c.out, c.in, true, c.groups);
        const auto flat1x1 =
            randomValues(static_cast<std::size_t>(nam::Conv1x1::weight_count(c.out, c.in, true, c.groups)), 2);
        auto it1x1 = flat1x1.cbegin();
        pointwise.set_weights_(it1x1);
        pointwise.SetMaxBufferSize(c.block);
        const Eigen::MatrixXf input = Eigen::MatrixXf::Random(c.in, c.block);

        // Counting starts after all buffers, weights and inputs exist, so only the processing
        // calls are measured.
        tq::test::ScopedAllocationCounter counter;
        for (int repeat = 0; repeat < 40; ++repeat) // enough to pass several rewinds
        {
            conv.Process(input, c.block);
            // A second, shorter block varies the write position: 4096 is followed by 2049. For a
            // block of 1 the formula gives 1 again.
            conv.Process(input, std::max(1, c.block / 2 + 1));
            pointwise.process_(conv.GetOutput(), c.block);
        }
        EXPECT_EQ(counter.allocations(), 0u);
    }
}
