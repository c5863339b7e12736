/*
 * Checks the ConvNet model, a chain of two-tap dilated convolutions with optional batch
 * normalisation and an activation, closed by a linear head. A Layout describes one network;
 * makeWeights produces a weight list for it, which goes both to the real model and to
 * referenceRun, a double-precision version that processes the signal in one pass. runModel feeds
 * the real model in blocks and collects its output for comparison. Other tests cover prewarming,
 * Reset, the folding of normalisation parameters, the error messages for bad configurations and
 * weight lists, loading through get_dsp, and allocation-free processing.
 */
#include "model/convnet.h"

#include "model/get_dsp.h"
#include "support/AllocationCounter.h"
#include "support/Errors.h"
#include "support/ModelFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using nlohmann::json;

using tq::test::errorOf;

namespace
{
// Everything needed to build one network twice: the activation as JSON for the model, and act as
// the same function for the reference. The two must be kept in step by hand.
struct Layout
{
    const char* name;
    int in, out, channels;
    std::vector<int> dilations;
    bool batchnorm;
    json activation;
    int groups;
    // Reference activation: value and the element's channel.
    std::function<double(double, int)> act;
};

// Writes a weight list of the right layout with random values; variances stay positive.
std::vector<float> makeWeights(const Layout& l, unsigned seed)
{
    // Both distributions draw from one engine, so a seed fixes the whole list, and changing the
    // order of the pushes changes every value after that point.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.8f, 0.8f);
    std::uniform_real_distribution<float> positive(0.5f, 2.0f);
    std::vector<float> w;
    const auto push = [&](long count, bool isPositive) {
        for (long i = 0; i < count; ++i)
            w.push_back(isPositive ? positive(rng) : dist(rng));
    };
    for (std::size_t b = 0; b < l.dilations.size(); ++b)
    {
        // Only the first block sees the model's inputs; later blocks take the channels of the
        // block before.
        const int in = b == 0 ? l.in : l.channels;
        const bool depthwise = in == l.channels && l.channels == l.groups;
        // Two taps per weight. For the first layout the opening block needs 2 * 3 * 1 = 6 weights
        // plus 3 biases, the other three 2 * 3 * 3 = 18 plus 3 each, and the head 3 + 1. That
        // makes 9 + 63 + 4 = 76, the count quoted in the error tests.
        push(depthwise ? 2L * in : 2L * l.channels * (in / l.groups), false);
        if (!l.batchnorm)
            push(l.channels, false);
        else
        {
            push(l.channels, false); // means
            push(l.channels, true);  // variances
            push(l.channels, false); // weights
            push(l.channels, false); // biases
            w.push_back(1e-3f);      // epsilon
        }
    }
    // The head holds one weight per output and channel, then one bias per output.
    push(static_cast<long>(l.out) * l.channels + l.out, false);
    return w;
}

// ConvNet in double, reading the flat list in file order. x[t][channel]; silence before 0.
std::vector<std::vector<double>> referenceRun(const Layout& l, const std::vector<float>& w,
                                              const std::vector<std::vector<double>>& input)
{
    // Running position in the weight list; each block continues where the previous one stopped.
    std::size_t idx = 0;
    std::vector<std::vector<double>> x = input;
    const std::size_t frames = input.size();
    for (std::size_t b = 0; b < l.dilations.size(); ++b)
    {
        const int in = b == 0 ? l.in : l.channels, out = l.channels, d = l.dilations[b];
        std::vector<std::vector<std::vector<double>>> W(
            2, std::vector<std::vector<double>>(out, std::vector<double>(in, 0)));
        // Same choice of layout as in makeWeights: a depthwise block stores two taps per channel
        // and nothing for other channel pairs.
        if (in == out && out == l.groups)
        {
            for (int c = 0; c < in; ++c)
                for (int k = 0; k < 2; ++k)
                    W[k][c][c] = w.at(idx++);
        }
        else
        {
            const int O = out / l.groups, I = in / l.groups;
            for (int g = 0; g < l.groups; ++g)
                for (int j = 0; j < O; ++j)
                    for (int i = 0; i < I; ++i)
                        for (int k = 0; k < 2; ++k)
                            W[k][g * O + j][g * I + i] = w.at(idx++);
        }
        // The neutral values bias 0, scale 1 and loc 0 let both variants share the formula below:
        // a block without normalisation fills only bias, and one with it fills only scale and loc.
        std::vector<double> bias(out, 0.0), scale(out, 1.0), loc(out, 0.0);
        if (!l.batchnorm)
            for (int o = 0; o < out; ++o)
                bias[o] = w.at(idx++);
        else
        {
            std::vector<double> m(out), v(out), g(out), be(out);
            // The file stores all means, then all variances, weights and biases, so each vector is
            // filled completely before the next. One epsilon for the whole block follows.
            for (auto* vec : { &m, &v, &g, &be })
                for (int o = 0; o < out; ++o)
                    (*vec)[o] = w.at(idx++);
            const double eps = w.at(idx++);
            for (int o = 0; o < out; ++o)
            {
                // Normalisation g * (x - m) / sqrt(v + eps) + be is rewritten as scale * x + loc.
                // Multiplying out gives loc = be - scale * m.
                scale[o] = g[o] / std::sqrt(v[o] + eps);
                loc[o] = be[o] - scale[o] * m[o];
            }
        }
        std::vector<std::vector<double>> y(frames, std::vector<double>(out));
        for (std::size_t t = 0; t < frames; ++t)
            for (int o = 0; o < out; ++o)
            {
                double sum = bias[o];
                for (int k = 0; k < 2; ++k)
                {
                    // Tap 1 reads the current frame and tap 0 the one d frames earlier. Each block
                    // treats its own input before frame 0 as zero, even where real silence would
                    // have produced a nonzero bias from the block before.
                    const long source = static_cast<long>(t) - (1 - k) * d;
                    if (source >= 0)
                        for (int i = 0; i < in; ++i)
                            sum += W[k][o][i] * x[source][i];
                }
                y[t][o] = l.act(sum * scale[o] + loc[o], o);
            }
        // The output becomes the next block's input only after all frames are done, since tap 0
        // still needs the old values of earlier frames.
        x = y;
    }
    std::vector<std::vector<double>> result(frames, std::vector<double>(l.out));
    const std::size_t head = idx;
    for (std::size_t t = 0; t < frames; ++t)
        for (int o = 0; o < l.out; ++o)
        {
            // The biases come after the whole weight matrix. With 2 outputs and 4 channels, output
            // 1 uses weights 4 to 7 after head and the bias at head + 9.
            double sum = w.at(head + l.out * l.channels + o);
            for (int c = 0; c < l.channels; ++c)
                sum += w.at(head + o * l.channels + c) * x[t][c];
            result[t][o] = sum;
        }
    // Catches a list that is too long; one that is too short has already thrown in at().
    EXPECT_EQ(head + l.out * l.channels + l.out, w.size());
    return result;
}

// Returns input as x[t][channel] in the range -1 to 1, drawn frame by frame.
std::vector<std::vector<double>> randomConvnetInput(std::size_t frames, int channels, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<std::vector<double>> x(frames, std::vector<double>(channels));
    for (auto& frame : x)
        for (auto& v : frame)
            v = static_cast<float>(dist(rng)); // exactly representable in the model's floats
    return x;
}

// Runs the whole signal through model, cycling through the block sizes and cutting the last block
// to what remains. For 900 frames and sizes 300, 5 the blocks are 300, 5, 300, 5, 290. The list
// must not be empty, and zeros alone would never finish.
template <typename Model>
std::vector<std::vector<double>> runModel(Model& model, const std::vector<std::vector<double>>& x, int in, int out,
                                          const std::vector<int>& blocks)
{
    std::vector<std::vector<double>> y(x.size(), std::vector<double>(out));
    std::size_t t0 = 0;
    std::size_t next = 0;
    while (t0 < x.size())
    {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(blocks[next++ % blocks.size()]), x.size() - t0);
        // Fresh buffers per block, one per channel, because process takes an array of channel
        // pointers.
        std::vector<std::vector<float>> inputs(in, std::vector<float>(n)), outputs(out, std::vector<float>(n));
        std::vector<float*> inPtrs, outPtrs;
        for (int c = 0; c < in; ++c)
        {
            for (std::size_t t = 0; t < n; ++t)
                inputs[c][t] = static_cast<float>(x[t0 + t][c]);
            inPtrs.push_back(inputs[c].data());
        }
        for (auto& o : outputs)
            outPtrs.push_back(o.data());
        model.process(inPtrs.data(), outPtrs.data(), static_cast<int>(n));
        for (int c = 0; c < out; ++c)
            for (std::size_t t = 0; t < n; ++t)
                y[t0 + t][c] = outputs[c][t];
        t0 += n;
    }
    return y;
}

const auto tanhRef = [](double x, int) { return std::tanh(x); };

// Tests pick entries by index, so the order matters: 0 is the plain single-channel network, 1 the
// grouped one with normalisation, 3 the one with per-channel slopes. The result is returned by
// value, so a test can alter its copy freely.
std::vector<Layout> layouts()
{
    return {
        { "tanh, four blocks", 1, 1, 3, { 1, 2, 4, 8 }, false, json("Tanh"), 1, tanhRef },
        { "batchnorm relu, grouped",
          2,
          1,
          4,
          { 1, 2 },
          true,
          json("ReLU"),
          2,
          [](double x, int) { return x > 0 ? x : 0.0; } },
        { "depthwise blocks, four inputs",
          4,
          2,
          4,
          { 2, 3, 5 },
          false,
          json("Softsign"),
          4,
          [](double x, int) { return x / (std::fabs(x) + 1.0); } },
        { "prelu per channel, two outputs",
          2,
          2,
          2,
          { 4, 8, 8 },
          true,
          json { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.25 } } },
          1,
          [](double x, int c) { return x > 0 ? x : (c == 0 ? 0.1 : 0.25) * x; } },
    };
}

nam::activations::ActivationConfig activationOf(const Layout& l)
{
    return nam::activations::ActivationConfig::from_json(l.activation);
}

std::unique_ptr<nam::convnet::ConvNet> build(const Layout& l, const std::vector<float>& w)
{
    return std::make_unique<nam::convnet::ConvNet>(l.in, l.out, l.channels, l.dilations, l.batchnorm, activationOf(l),
                                                   w, 48000.0, l.groups);
}

// Writes every key, including those with defaults, so a network built through the configuration
// matches the one from build().
json configOf(const Layout& l)
{
    return json { { "channels", l.channels },     { "dilations", l.dilations }, { "batchnorm", l.batchnorm },
                  { "activation", l.activation }, { "groups", l.groups },       { "in_channels", l.in },
                  { "out_channels", l.out } };
}

// Exposes the receptive field, which only subclasses can see.
class ProbeConvNet : public nam::convnet::ConvNet
{
public:
    using nam::convnet::ConvNet::ConvNet;
    int receptiveField() const { return receptive_field; }
};
} // namespace

TEST(ConvNet, MatchesReferenceAtEveryBlockSize)
{
    // Blocks of one frame, uneven sizes, the exact prepared size and blocks beyond it must all
    // give the same signal.
    const std::vector<std::vector<int>> patterns = { { 1 }, { 7, 13, 1 }, { 64 }, { 300, 5 } };
    for (const auto& l : layouts())
    {
        const auto w = makeWeights(l, 7);
        const auto x = randomConvnetInput(900, l.in, 3);
        const auto expected = referenceRun(l, w, x);
        for (const auto& pattern : patterns)
        {
            SCOPED_TRACE(std::string(l.name) + ", first block " + std::to_string(pattern[0]));
            // Prepared for 64: the 300-frame blocks run in pieces.
            auto model = build(l, w);
            // Prewarming would leave the blocks' histories filled with their response to silence,
            // while the reference starts each block from zeros. It has to be switched off before
            // Reset.
            model->SetPrewarmOnReset(false);
            model->Reset(48000.0, 64);

            const auto y = runModel(*model, x, l.in, l.out, pattern);
            for (std::size_t t = 0; t < x.size(); ++t)
                for (int c = 0; c < l.out; ++c)
                {
                    // The tolerance grows with the expected value because ReLU and PReLU outputs
                    // are not bounded: an expected value of 9 allows an error of 2e-4.
                    ASSERT_NEAR(y[t][c], expected[t][c], 2e-5 * (1 + std::fabs(expected[t][c])))
                        << "frame " << t << " channel " << c;
                }
        }
    }
}

TEST(ConvNet, PrewarmActsAsASilentLeadIn)
{
    const Layout l = layouts()[0];
    const auto w = makeWeights(l, 9);
    auto model = build(l, w);
    ASSERT_TRUE(model->GetPrewarmOnReset());
    // Prewarming needs 1 + 1 + 2 + 4 + 8 = 16 samples, but whole blocks of 5 are run, so the count
    // rounds up to 20.
    model->Reset(48000.0, 5); // 16 prewarm samples run as four blocks of 5 = 20 silent frames

    const auto x = randomConvnetInput(100, 1, 4);
    // The lead-in is not a no-op, because biases make silence produce nonzero values inside the
    // network. The output reaches back 15 frames in all, so from frame 20 on the reference no
    // longer depends on its zero start.
    std::vector<std::vector<double>> withLeadIn(20, std::vector<double>(1, 0.0));
    withLeadIn.insert(withLeadIn.end(), x.begin(), x.end());
    const auto expected = referenceRun(l, w, withLeadIn);
    const auto y = runModel(*model, x, 1, 1, { 5 });
    for (std::size_t t = 0; t < x.size(); ++t)
        ASSERT_NEAR(y[t][0], expected[t + 20][0], 2e-5) << "frame " << t;
}

TEST(ConvNet, ResetForgetsThePast)
{
    const Layout l = layouts()[1];
    const auto w = makeWeights(l, 5);
    auto model = build(l, w);
    model->SetPrewarmOnReset(false);
    model->Reset(48000.0, 32);
    // Fills the histories with unrelated input; its output is discarded. Anything that survived
    // the next Reset would disturb the first frames compared below.
    runModel(*model, randomConvnetInput(500, l.in, 8), l.in, l.out, { 32 });
    // The second Reset also changes the sample rate and shrinks the block size, and the result
    // must still equal a fresh start.
    model->Reset(44100.0, 16);
    const auto x = randomConvnetInput(200, l.in, 9);
    const auto expected = referenceRun(l, w, x);
    const auto y = runModel(*model, x, l.in, l.out, { 16 });
    for (std::size_t t = 0; t < x.size(); ++t)
        ASSERT_NEAR(y[t][0], expected[t][0], 2e-5 * (1 + std::fabs(expected[t][0]))) << "frame " << t;
}

TEST(ConvNet, ReceptiveFieldAndPrewarmSamplesFollowTheDilations)
{
    struct Case
    {
        std::vector<int> dilations;
        int receptiveField, prewarm;
    };
    // The prewarm count is the sum of the dilations plus one, as for 4 + 8 + 8 + 1 = 21. The
    // receptive field expected here is the largest single dilation, not the sum, so the two must
    // not be confused.
    const Case cases[] = { { { 1, 2, 4, 8 }, 8, 16 }, { { 4, 8, 8 }, 8, 21 }, { { 3 }, 3, 4 } };
    for (const auto& c : cases)
    {
        Layout l = layouts()[0];
        l.dilations = c.dilations;
        ProbeConvNet model(1, 1, l.channels, l.dilations, false, activationOf(l), makeWeights(l, 1), 48000.0, 1);
        EXPECT_EQ(model.receptiveField(), c.receptiveField);
        EXPECT_EQ(model.GetPrewarmSamples(), c.prewarm);
    }
}

TEST(ConvNet, BatchNormFoldsIntoScaleAndOffset)
{
    // mean 1, variance 3, weight 2, bias 0.5, epsilon 1: scale 2 / sqrt(4) = 1, loc 0.5 - 1 = -0.5.
    const std::vector<float> w = { 1.0f, 3.0f, 2.0f, 0.5f, 1.0f };
    auto it = w.cbegin();
    const nam::convnet::BatchNorm bn(1, it);
    EXPECT_EQ(it, w.cend());
    EXPECT_FLOAT_EQ(bn.get_scale()(0), 1.0f);
    EXPECT_FLOAT_EQ(bn.get_loc()(0), -0.5f);

    Eigen::MatrixXf x = Eigen::MatrixXf::Constant(1, 4, 3.0f);
    // The range runs from a start column up to but excluding the end column. Columns 1 and 2
    // become 3 * 1 - 0.5 = 2.5, while 0 and 3 keep their value.
    bn.process_(x, 1, 3);
    EXPECT_EQ(x(0, 0), 3.0f);
    EXPECT_FLOAT_EQ(x(0, 1), 2.5f);
    EXPECT_FLOAT_EQ(x(0, 2), 2.5f);
    EXPECT_EQ(x(0, 3), 3.0f);

    // An empty normalisation still reads its epsilon.
    const std::vector<float> eps = { 1e-5f };
    auto epsIt = eps.cbegin();
    nam::convnet::BatchNorm empty(0, epsIt);
    EXPECT_EQ(epsIt, eps.cend());
}

TEST(ConvNet, HeadReadsOutputRowByRow)
{
    const std::vector<float> w = { 1, 2, 3, 4, 5, 6, 0.5f, -0.5f };
    auto it = w.cbegin();
    const nam::convnet::_Head head(3, 2, it);
    EXPECT_EQ(it, w.cend());
    Eigen::MatrixXf input = Eigen::MatrixXf::Zero(3, 4);
    // The digits separate in the sum, so a head that read its weights column by column would give
    // a visibly different number.
    input.col(2) << 1.0f, 10.0f, 100.0f;
    Eigen::MatrixXf output;
    // Input column 2 must land in output column 0, and the empty output matrix must be sized by
    // the call.
    head.process_(input, output, 2, 3);
    ASSERT_EQ(output.rows(), 2);
    EXPECT_FLOAT_EQ(output(0, 0), 1 + 20 + 300 + 0.5f);
    EXPECT_FLOAT_EQ(output(1, 0), 4 + 50 + 600 - 0.5f);
}

TEST(ConvNet, BatchnormSwitchDecidesBetweenBiasesAndNormalisation)
{
    // channels 3, one block from 1 input: conv 3 × 1 × 2 = 6, then 3 biases or 4 × 3 + 1 values.
    for (const bool batchnorm : { false, true })
    {
        Layout l = layouts()[0];
        l.channels = 3;
        l.dilations = { 1 };
        l.batchnorm = batchnorm;
        const auto w = makeWeights(l, 2);
        // The last 4 are the head's 3 weights and 1 bias, giving 13 values without normalisation
        // and 23 with it.
        EXPECT_EQ(w.size(), 6u + (batchnorm ? 13u : 3u) + 4u);
        auto model = build(l, w);
        // With normalisation the convolution has no bias of its own, since the normalisation
        // already supplies an offset.
        EXPECT_EQ(model->get_blocks()[0].conv.has_bias(), !batchnorm);
        EXPECT_EQ(model->get_blocks()[0].use_batchnorm, batchnorm);
    }
}

// Each case damages one aspect of a valid model. Most leave the weight list as it was, so the
// expected text also proves that structural errors are reported ahead of a weight count that no
// longer fits.
TEST(ConvNet, RejectsInconsistentModelsBeforeReadingWeights)
{
    const Layout base = layouts()[0];
    const auto good = makeWeights(base, 3);
    struct Case
    {
        const char* name;
        std::function<void(Layout&, std::vector<float>&)> change;
        const char* message;
    };
    const Case cases[] = {
        { "one weight too many", [](Layout&, std::vector<float>& w) { w.push_back(0.0f); },
          "Didn't touch all the weights when initializing ConvNet" },
        { "one weight too few", [](Layout&, std::vector<float>& w) { w.pop_back(); },
          "ConvNet: expected 76 weights, file has 75" },
        { "no weights", [](Layout&, std::vector<float>& w) { w.clear(); }, "ConvNet: expected 76 weights, file has 0" },
        { "no dilations", [](Layout& l, std::vector<float>&) { l.dilations.clear(); },
          "ConvNet: \"dilations\" must hold at least one dilation" },
        { "dilation zero",
          [](Layout& l, std::vector<float>&) {
              l.dilations = { 1, 0 };
          },
          "ConvNet: dilation 0 is out of range (1 to 65536)" },
        { "negative dilation", [](Layout& l, std::vector<float>&) { l.dilations = { -4 }; },
          "ConvNet: dilation -4 is out of range (1 to 65536)" },
        { "huge dilation", [](Layout& l, std::vector<float>&) { l.dilations = { 1 << 30 }; },
          "ConvNet: dilation 1073741824 is out of range (1 to 65536)" },
        { "no channels", [](Layout& l, std::vector<float>&) { l.channels = 0; },
          "ConvNet: \"channels\" must be positive, got 0" },
        { "no input", [](Layout& l, std::vector<float>&) { l.in = 0; }, "Channel counts must be positive" },
        { "channels beyond any real model", [](Layout& l, std::vector<float>&) { l.channels = 2147483647; },
          "ConvNet: channel counts must not exceed 65536 (in_channels 1, channels 2147483647, out_channels 1)" },
        { "negative output", [](Layout& l, std::vector<float>&) { l.out = -1; }, "Channel counts must be positive" },
        { "zero groups", [](Layout& l, std::vector<float>&) { l.groups = 0; }, "numGroups (0) must be positive" },
        { "groups do not divide the input", [](Layout& l, std::vector<float>&) { l.groups = 3; },
          "in_channels (1) must be divisible by numGroups (3)" },
        { "groups do not divide the channels",
          [](Layout& l, std::vector<float>&) {
              // Two inputs pass the input check, so the 3 channels are what fails to split into 2
              // groups. With the base layout's single input, the input message would come first.
              l.in = 2;
              l.groups = 2;
          },
          "out_channels (3) must be divisible by numGroups (2)" },
        { "prelu slope count",
          [](Layout& l, std::vector<float>&) {
              // Two slopes fit neither accepted form: one shared slope, or one for each of the 3
              // channels. The weight count stays correct, so only the activation can be at fault.
              l.activation = json { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.2 } } };
          },
          "ConvNet: PReLU has 2 negative slopes; expected 1 or one per channel (3)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh copies, so changes do not carry over to the next.
        Layout l = base;
        std::vector<float> w = good;
        c.change(l, w);
        EXPECT_EQ(errorOf([&] { build(l, w); }), c.message);
        // The registry's path through the configuration gives the same answer.
        EXPECT_EQ(errorOf([&] { nam::convnet::parse_config_json(configOf(l)).create(w, 48000.0); }), c.message);
    }
}

TEST(ConvNetConfig, ReadsKeysWithDefaults)
{
    // Leaves out groups, in_channels and out_channels; each must then read as 1.
    const auto parsed = nam::convnet::parse_config_json(
        json { { "channels", 4 }, { "dilations", { 1, 2 } }, { "batchnorm", true }, { "activation", "Fasttanh" } });
    EXPECT_EQ(parsed.channels, 4);
    EXPECT_EQ(parsed.dilations, (std::vector<int> { 1, 2 }));
    EXPECT_TRUE(parsed.batchnorm);
    EXPECT_EQ(parsed.activation.type, nam::activations::ActivationType::Fasttanh);
    EXPECT_EQ(parsed.groups, 1);
    EXPECT_EQ(parsed.in_channels, 1);
    EXPECT_EQ(parsed.out_channels, 1);

    // The per-channel PReLU layout has 2 inputs and 2 outputs, which shows that given values
    // replace the defaults and reach the created model.
    const Layout l = layouts()[3];
    const auto full = nam::convnet::parse_config_json(configOf(l));
    EXPECT_EQ(full.in_channels, 2);
    EXPECT_EQ(full.out_channels, 2);
    auto model = nam::convnet::ConvNetConfig(full).create(makeWeights(l, 1), 44100.0);
    EXPECT_EQ(model->NumInputChannels(), 2);
    EXPECT_EQ(model->NumOutputChannels(), 2);
    EXPECT_EQ(model->GetExpectedSampleRate(), 44100.0);
}

// Each case breaks one key of a valid configuration and expects an exact message naming the
// problem. Parsing alone must fail, since no weights are involved.
TEST(ConvNetConfig, RejectsMissingAndMistypedKeys)
{
    const json good = {
        { "channels", 4 }, { "dilations", { 1, 2 } }, { "batchnorm", false }, { "activation", "Tanh" }
    };
    struct Case
    {
        const char* name;
        std::function<void(json&)> change;
        const char* message;
    };
    const Case cases[] = {
        { "no channels", [](json& j) { j.erase("channels"); }, "ConvNet config is missing \"channels\"" },
        { "no dilations", [](json& j) { j.erase("dilations"); }, "ConvNet config is missing \"dilations\"" },
        { "no batchnorm", [](json& j) { j.erase("batchnorm"); }, "ConvNet config is missing \"batchnorm\"" },
        { "no activation", [](json& j) { j.erase("activation"); }, "ConvNet config is missing \"activation\"" },
        { "channels as text", [](json& j) { j["channels"] = "4"; },
          "[json.exception.type_error.302] ConvNet config: \"channels\" type must be number, but is string" },
        { "channels huge", [](json& j) { j["channels"] = 1e12; },
          "ConvNet config: \"channels\" 1000000000000.0 is out of int range" },
        { "dilations not a list", [](json& j) { j["dilations"] = 2; },
          "ConvNet config: \"dilations\" type must be array, but is number" },
        { "dilation as text",
          [](json& j) {
              j["dilations"] = { 1, "2" };
          },
          "[json.exception.type_error.302] ConvNet config: \"dilations\"[1] type must be number, but is string" },
        { "batchnorm as number", [](json& j) { j["batchnorm"] = 1; },
          "ConvNet config: \"batchnorm\" type must be boolean, but is number" },
        { "groups as null", [](json& j) { j["groups"] = nullptr; },
          "[json.exception.type_error.302] ConvNet config: \"groups\" type must be number, but is null" },
        { "in_channels too large", [](json& j) { j["in_channels"] = 4294967296ULL; },
          "ConvNet config: \"in_channels\" 4294967296 is out of int range" },
        { "out_channels negative and huge", [](json& j) { j["out_channels"] = -4294967296LL; },
          "ConvNet config: \"out_channels\" -4294967296 is out of int range" },
        { "activation as number", [](json& j) { j["activation"] = 3; },
          "Invalid activation config: expected string or object" },
        { "unknown activation", [](json& j) { j["activation"] = "Swish"; }, "Unknown activation type: Swish" },
        { "activation type as number",
          [](json& j) {
              j["activation"] = json { { "type", 5 } };
          },
          "ConvNet config: \"activation\": [json.exception.type_error.302] type must be string, but is number" },
        { "config not an object", [](json& j) { j = json::array(); },
          "ConvNet config: \"config\" type must be object, but is array" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        json j = good;
        c.change(j);
        // The parse runs twice: once to require a type derived from std::exception, once to
        // compare the text.
        EXPECT_THROW(nam::convnet::parse_config_json(j), std::exception);
        EXPECT_EQ(errorOf([&] { nam::convnet::parse_config_json(j); }), c.message);
    }
}

TEST(ConvNet, ProcessingAllocatesNothingOncePrepared)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    // Ten blocks with dilations up to 512 reach back 1023 frames in total, so the histories are
    // much longer than in the other layouts.
    Layout l = { "realistic", 1, 1, 16, { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 }, true, json("Tanh"), 1, tanhRef };
    const auto w = makeWeights(l, 4);
    auto model = build(l, w);
    // Sizes the buffers for blocks of 512 and runs the prewarming before counting starts, so
    // neither is measured.
    model->Reset(48000.0, 512);

    std::vector<float> input(4096), output(4096);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    float* in = input.data();
    float* out = output.data();

    tq::test::ScopedAllocationCounter counter;
    // Enough calls to pass several rewinds of every history; 4096 frames run in pieces of 512.
    for (int repeat = 0; repeat < 40; ++repeat)
        for (const int frames : { 512, 100, 1, 4096, 0 })
        {
            // One round is 512 + 100 + 1 + 4096 = 4709 frames, about 188000 over all repeats. A
            // call with 0 frames must be accepted as well.
            model->process(&in, &out, frames);
        }
    EXPECT_EQ(counter.allocations(), 0u);
}

TEST(ConvNet, LoadsFromAModelFile)
{
    const Layout l = layouts()[1];
    const auto w = makeWeights(l, 12);
    // The sample rate and loudness travel in the file, outside the network's own configuration,
    // and must arrive in the loaded model.
    const json file = tq::test::modelFile("ConvNet", configOf(l), w, 44100.0, json { { "loudness", -18.0 } });
    const auto model = nam::get_dsp(file);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->GetExpectedSampleRate(), 44100.0);
    EXPECT_EQ(model->NumInputChannels(), l.in);
    EXPECT_EQ(model->GetLoudness(), -18.0);
    // Dilations 1 and 2 give 1 + 2 + 1 = 4.
    EXPECT_EQ(model->GetPrewarmSamples(), 4);
    // get_dsp returns a general model pointer, so the cast confirms that the architecture name
    // selected the right class.
    EXPECT_NE(dynamic_cast<nam::convnet::ConvNet*>(model.get()), nullptr);

    // The loaded model must also compute the right signal, so it is compared with the reference
    // under the same zero-history start as the directly built ones.
    model->SetPrewarmOnReset(false);
    model->Reset(44100.0, 32);
    const auto x = randomConvnetInput(200, l.in, 13);
    const auto expected = referenceRun(l, w, x);
    const auto y = runModel(*model, x, l.in, l.out, { 32 });
    for (std::size_t t = 0; t < x.size(); ++t)
        ASSERT_NEAR(y[t][0], expected[t][0], 2e-5 * (1 + std::fabs(expected[t][0]))) << "frame " << t;

    // The shared fixture file loads and runs too.
    const auto small = nam::get_dsp(tq::test::convNetFile());
    small->Reset(48000.0, 16);
    EXPECT_EQ(small->GetPrewarmSamples(), 4);
}

// Errors raised while building or parsing must come through get_dsp with their text unchanged.
TEST(ConvNet, ModelFileErrorsNameTheArchitecture)
{
    const Layout l = layouts()[0];
    auto w = makeWeights(l, 1);
    w.pop_back();
    EXPECT_EQ(errorOf([&] { nam::get_dsp(tq::test::modelFile("ConvNet", configOf(l), w)); }),
              "ConvNet: expected 76 weights, file has 75");
    json config = configOf(l);
    // The weight list is still one short here, so the missing key must be reported before the
    // weights are counted.
    config.erase("batchnorm");
    EXPECT_EQ(errorOf([&] { nam::get_dsp(tq::test::modelFile("ConvNet", config, w)); }),
              "ConvNet config is missing \"batchnorm\"");
}
