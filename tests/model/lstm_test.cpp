/*
 * Checks both LSTM classes, nam::lstm::LSTM and nampar::lstm::LSTM, against a slow
 * double-precision reference that is built from the same flat weight list. Random weights and a
 * random signal go through the model in blocks and through the reference frame by frame, and the
 * two outputs are compared within a small tolerance. Both sides carry their recurrent state from
 * frame to frame, so a comparison holds only if each has seen the same frames since it was built.
 * The remaining tests cover block splitting, prewarm length, allocation, the errors for bad shapes
 * and weight counts, and the reading of the JSON config.
 */
#include "model/lstm.h"
#include "model/parametric/lstm.h"

#include "support/AllocationCounter.h"
#include "support/Errors.h"
#include "support/Random.h"
#include "support/RunInBlocks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using tq::test::randomSignal;
using tq::test::randomValues;

// The braced lists in the tests fill these fields by position, in the order of the model
// constructors' arguments. weight_count takes another order and leaves inChannels out, so go
// through weightCount() below.
struct Shape
{
    int inChannels, outChannels, numLayers, inputSize, hiddenSize;
};

// Straightforward double-precision LSTM read from the flat weight list in file order.
class ReferenceLSTM
{
public:
    // Consumes the list front to back: for each layer the matrix, the biases, the initial hidden
    // state and the initial cell state, then the head's matrix and biases. A list that is too
    // short makes at() throw.
    ReferenceLSTM(const Shape& s, const std::vector<float>& weights) : shape(s)
    {
        std::size_t pos = 0;
        const int H = s.hiddenSize;
        for (int l = 0; l < s.numLayers; ++l)
        {
            Layer layer;
            // Layers after the first are fed by the hidden state of the layer below, which has H
            // entries whatever the input size is.
            layer.inputs = l == 0 ? s.inputSize : H;
            const int cols = layer.inputs + H;
            // Row-major, 4 * H rows by inputs + H columns. With one input and H = 16 that is 64
            // rows of 17, or 1088 values.
            layer.w.assign(static_cast<std::size_t>(4 * H * cols), 0.0);
            for (auto& v : layer.w)
                v = weights.at(pos++);
            layer.b.resize(4 * H);
            for (auto& v : layer.b)
                v = weights.at(pos++);
            layer.h.resize(H);
            for (auto& v : layer.h)
                v = weights.at(pos++);
            layer.c.resize(H);
            for (auto& v : layer.c)
                v = weights.at(pos++);
            layers.push_back(layer);
        }
        // The head is read even when there are no layers, so its values count towards the list in
        // that case too.
        headW.resize(static_cast<std::size_t>(s.outChannels * H));
        for (auto& v : headW)
            v = weights.at(pos++);
        headB.resize(s.outChannels);
        for (auto& v : headB)
            v = weights.at(pos++);
        // Too few weights have already thrown by now; this catches a list with values left over,
        // which would mean that shape and list disagree.
        EXPECT_EQ(pos, weights.size());
    }

    // Advances the reference by one frame and returns one value per output channel. h and c of
    // every layer are overwritten, so calls must follow the order of the signal, and a second
    // signal continues from the state the first one left.
    std::vector<double> step(const std::vector<double>& channelsIn)
    {
        // Sized by inputSize, not by inChannels: with 2 channels and an input size of 4, entries 2
        // and 3 stay zero. inChannels must not exceed inputSize.
        std::vector<double> x(static_cast<std::size_t>(shape.inputSize), 0.0);
        for (int c = 0; c < shape.inChannels; ++c)
            x[c] = channelsIn[c];
        std::vector<double> out(static_cast<std::size_t>(shape.outChannels), 0.0);
        if (layers.empty())
        {
            // Without layers the head is not applied. Each output copies the input of the same
            // index, and outputs beyond the inputs stay zero.
            for (int c = 0; c < std::min(shape.inChannels, shape.outChannels); ++c)
                out[c] = x[c];
            return out;
        }
        const int H = shape.hiddenSize;
        for (auto& layer : layers)
        {
            // The row vector for the matrix: this layer's input followed by its own hidden state
            // from the previous frame.
            std::vector<double> xh = x;
            xh.insert(xh.end(), layer.h.begin(), layer.h.end());
            const int cols = layer.inputs + H;
            // All 4 * H sums are finished before h or c change, because every gate of a frame must
            // see the same old state.
            std::vector<double> g(static_cast<std::size_t>(4 * H));
            for (int r = 0; r < 4 * H; ++r)
            {
                double sum = layer.b[r];
                for (int k = 0; k < cols; ++k)
                    sum += layer.w[static_cast<std::size_t>(r * cols + k)] * xh[k];
                g[r] = sum;
            }
            auto sigmoid = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
            for (int j = 0; j < H; ++j)
            {
                // g holds four runs of H values: input gate at 0, forget gate at H, candidate at
                // 2H, output gate at 3H. The new cell state is the old one scaled by the forget
                // gate plus the candidate scaled by the input gate. It must be stored before the
                // next line, which derives h from the new c, not the old one.
                layer.c[j] = sigmoid(g[H + j]) * layer.c[j] + sigmoid(g[j]) * std::tanh(g[2 * H + j]);
                layer.h[j] = sigmoid(g[3 * H + j]) * std::tanh(layer.c[j]);
            }
            // The hidden state just computed feeds the next layer within the same frame; after the
            // last layer it feeds the head.
            x = layer.h;
        }
        for (int o = 0; o < shape.outChannels; ++o)
        {
            double sum = headB[o];
            for (int k = 0; k < H; ++k)
                sum += headW[static_cast<std::size_t>(o * H + k)] * x[k];
            out[o] = sum;
        }
        return out;
    }

private:
    // w and b stay fixed after construction. h and c start with the values from the weight list
    // and then serve as the running state.
    struct Layer
    {
        int inputs = 0;
        std::vector<double> w, b, h, c;
    };
    Shape shape;
    std::vector<Layer> layers;
    std::vector<double> headW, headB;
};

// inChannels has no part in the count: unused input entries still own a matrix column, so only
// inputSize matters.
std::size_t weightCount(const Shape& s)
{
    return static_cast<std::size_t>(
        nam::lstm::LSTM::weight_count(s.outChannels, s.numLayers, s.inputSize, s.hiddenSize));
}

// Frames the model never writes stay at -99.
template <typename Model>
std::vector<std::vector<float>> run(Model& model, const std::vector<std::vector<float>>& in, int outChannels,
                                    int blockSize)
{
    return tq::test::runInBlocks(model, in, outChannels, blockSize, -99.0f);
}

// Results are indexed by channel, then frame, like the model's output. It needs at least one input
// channel, whose length sets the frame count, and it leaves ref in the state after the last frame.
std::vector<std::vector<double>> runReference(ReferenceLSTM& ref, const std::vector<std::vector<float>>& in,
                                              int outChannels)
{
    std::vector<std::vector<double>> out(static_cast<std::size_t>(outChannels));
    for (std::size_t t = 0; t < in[0].size(); ++t)
    {
        std::vector<double> x;
        for (const auto& channel : in)
            x.push_back(channel[t]);
        const auto y = ref.step(x);
        for (int c = 0; c < outChannels; ++c)
            out[c].push_back(y[c]);
    }
    return out;
}

// Blocks of 37 do not divide the 300 frames evenly (8 * 37 = 296), so block edges fall at odd
// places. The tolerance of 2e-5 leaves room for float against double arithmetic. A failed
// assertion ends only this function, so the caller still goes on to its next shape.
template <typename Model>
void expectMatchesReference(const Shape& s, unsigned seed)
{
    const auto weights = randomValues(weightCount(s), seed, 0.5f);
    Model model(s.inChannels, s.outChannels, s.numLayers, s.inputSize, s.hiddenSize, weights, 48000.0);
    ReferenceLSTM ref(s, weights);
    const auto in = randomSignal(s.inChannels, 300, seed + 1);
    const auto out = run(model, in, s.outChannels, 37);
    const auto expected = runReference(ref, in, s.outChannels);
    for (int c = 0; c < s.outChannels; ++c)
        for (std::size_t t = 0; t < in[0].size(); ++t)
            ASSERT_NEAR(out[c][t], expected[c][t], 2e-5) << "channel " << c << " frame " << t;
}

template <typename T>
class LSTMTwins : public ::testing::Test
{
};
using LSTMTypes = ::testing::Types<nam::lstm::LSTM, nampar::lstm::LSTM>;
// Each TYPED_TEST of this suite runs once per listed class, which works because both take the same
// constructor arguments.
TYPED_TEST_SUITE(LSTMTwins, LSTMTypes);
} // namespace

TYPED_TEST(LSTMTwins, MatchesDoublePrecisionReferenceFromWeightOrder)
{
    const Shape shapes[] = {
        { 1, 1, 1, 1, 16 },                     // the common capture shape
        { 1, 1, 2, 1, 7 },                      // hidden size not a multiple of any vector width
        { 2, 3, 3, 2, 5 },                      // several channels and layers
        { 2, 1, 1, 4, 24 },                     // input entries beyond in_channels stay zero
        { 1, 2, 1, 1, 32 }, { 1, 1, 1, 1, 24 }, // one layer, one input and output: the whole block in one loop
        { 1, 1, 1, 1, 32 }, { 1, 1, 1, 1, 64 },
    };
    // The seed grows by one per shape, from 10 to 17, so each shape gets its own weights and a
    // failure can be repeated.
    unsigned seed = 10;
    for (const auto& s : shapes)
    {
        SCOPED_TRACE("layers " + std::to_string(s.numLayers) + " hidden " + std::to_string(s.hiddenSize));
        expectMatchesReference<TypeParam>(s, seed++);
    }
}

TYPED_TEST(LSTMTwins, WithoutLayersPassesTheInputChannelsThrough)
{
    // Head weights are still read: out_channels * hidden + out_channels.
    const Shape s { 2, 3, 0, 2, 4 };
    // 3 * 4 + 3 = 15, the literal number of weights handed to the constructor below. The outputs
    // are then compared exactly, since a pass-through does no arithmetic, and the third one must
    // be written as zero, not left at the -99 fill.
    ASSERT_EQ(weightCount(s), 3u * 4u + 3u);
    TypeParam model(s.inChannels, s.outChannels, 0, s.inputSize, s.hiddenSize, randomValues(15, 3, 0.5f), 48000.0);
    const auto in = randomSignal(2, 50, 4);
    const auto out = run(model, in, 3, 16);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
    EXPECT_THAT(out[2], ::testing::Each(0.0f));
}

// The terms of the sum, in list order: 64 rows (4 * 16) of 17 columns (1 input + 16 hidden), 64
// biases, 16 initial hidden values, 16 initial cell values, 16 head weights and 1 head bias.
TEST(LSTM, ReadsTheWeightCountOfTheCommonCaptureShape)
{
    EXPECT_EQ(nam::lstm::LSTM::weight_count(1, 1, 1, 16), 64 * 17 + 64 + 16 + 16 + 16 + 1);
    EXPECT_EQ(nam::lstm::LSTM::weight_count(1, 1, 1, 16), 1201);
    EXPECT_NO_THROW(nam::lstm::LSTM(1, 1, 1, 1, 16, std::vector<float>(1201, 0.1f), 48000.0));
}

// Equality is exact here: where a block ends may not change even the last bit. Every block size
// gets a fresh model because the state would otherwise carry over from the run before. 7 and 64 do
// not divide 2000 evenly, 1 and 1000 do.
TEST(LSTM, SplittingIntoBlocksGivesTheSameOutput)
{
    const Shape s { 1, 1, 2, 1, 12 };
    const auto weights = randomValues(weightCount(s), 21, 0.5f);
    const auto in = randomSignal(1, 2000, 22);
    nam::lstm::LSTM whole(1, 1, 2, 1, 12, weights, 48000.0);
    const auto expected = run(whole, in, 1, 2000);
    for (int block : { 1, 7, 64, 1000 })
    {
        SCOPED_TRACE(block);
        nam::lstm::LSTM model(1, 1, 2, 1, 12, weights, 48000.0);
        EXPECT_EQ(run(model, in, 1, block), expected);
    }
}

TEST(LSTM, PrewarmsHalfASecondAtTheTrainingRate)
{
    struct Case
    {
        double rate;
        int expected;
    };
    // Half the rate, cut down to a whole number and at least 1: 44101 gives 22050.5 and so 22050,
    // 5 gives 2, and 3 gives 1. A negative rate and NaN also end at 1.
    const Case cases[] = { { 48000.0, 24000 }, { 44100.0, 22050 }, { -1.0, 1 },        { 3.0, 1 },
                           { 5.0, 2 },         { 44101.0, 22050 }, { std::nan(""), 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        // The weights are all zero; only their number matters for construction.
        nam::lstm::LSTM model(1, 1, 1, 1, 2, std::vector<float>(nam::lstm::LSTM::weight_count(1, 1, 1, 2)), c.rate);
        EXPECT_EQ(model.GetPrewarmSamples(), c.expected);
    }
}

TEST(LSTM, TrainingRateThatAsksForAnEndlessPrewarmIsRefused)
{
    for (const double rate : { 1e8, 1e300, std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE(rate);
        const std::string error = tq::test::errorOf([rate] {
            nam::lstm::LSTM(1, 1, 1, 1, 2, std::vector<float>(nam::lstm::LSTM::weight_count(1, 1, 1, 2)), rate);
        });
        // rfind with position 0 matches only at the start of the text, so this checks the prefix
        // and leaves the number in the message open.
        EXPECT_EQ(error.rfind("LSTM: the model needs a prewarm of ", 0), 0u) << error;
    }
}

TEST(LSTM, ResetSettlesTheStateOnHalfASecondOfSilence)
{
    const Shape s { 1, 1, 1, 1, 6 };
    const auto weights = randomValues(weightCount(s), 31, 1.0f);
    nam::lstm::LSTM model(1, 1, 1, 1, 6, weights, 8000.0); // 4000 prewarm samples
    model.Reset(8000.0, 256);                              // 16 blocks of 256 = 4096 samples

    // The reference needs the 4096 frames of whole blocks, not the 4000 of the prewarm itself, so
    // that both sides meet the signal after the same silence. It starts from the h and c in the
    // weight list.
    ReferenceLSTM ref(s, weights);
    for (int t = 0; t < 4096; ++t)
        ref.step({ 0.0 });
    const auto in = randomSignal(1, 200, 32);
    const auto out = run(model, in, 1, 64);
    const auto expected = runReference(ref, in, 1);
    for (std::size_t t = 0; t < in[0].size(); ++t)
        ASSERT_NEAR(out[0][t], expected[0][t], 2e-5) << t;
}

TEST(LSTM, ProcessAllocatesNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    // One plain shape, one with several layers and channels and an unused input entry, and one
    // without layers.
    const Shape shapes[] = { { 1, 1, 1, 1, 16 }, { 2, 2, 2, 3, 9 }, { 1, 1, 0, 1, 4 } };
    for (const auto& s : shapes)
    {
        nam::lstm::LSTM model(s.inChannels, s.outChannels, s.numLayers, s.inputSize, s.hiddenSize,
                              randomValues(weightCount(s), 41, 0.5f), 48000.0);
        model.Reset(48000.0, 64);
        const auto in = randomSignal(s.inChannels, 4096, 42);
        std::vector<std::vector<float>> out(static_cast<std::size_t>(s.outChannels), std::vector<float>(4096));
        std::vector<float*> inPtr, outPtr;
        for (auto& c : in)
            inPtr.push_back(const_cast<float*>(c.data()));
        for (auto& c : out)
            outPtr.push_back(c.data());

        // Counting starts here, so the model, the signal and the pointer lists have to be set up
        // above. Anything that allocates between this line and the check would be blamed on
        // process().
        tq::test::ScopedAllocationCounter counter;
        model.process(inPtr.data(), outPtr.data(), 1);
        model.process(inPtr.data(), outPtr.data(), 64);
        model.process(inPtr.data(), outPtr.data(), 4096); // longer than prepared
        model.process(inPtr.data(), outPtr.data(), 0);
        EXPECT_EQ(counter.allocations(), 0u);
    }
}

TEST(LSTM, IgnoresWeightsAfterTheHead)
{
    // Files written by other tools sometimes carry extra values after the head; they load and
    // sound exactly like the file without them.
    const std::vector<float> exact = randomValues(1201, 11u, 0.3f);
    // One surplus value must change nothing. The outputs are compared exactly, for the twin class
    // as well, so both classes must agree to the bit.
    std::vector<float> longer = exact;
    longer.push_back(123.0f);
    const std::vector<float> input = randomSignal(1, 700, 12u, 0.5f)[0];
    nam::lstm::LSTM reference(1, 1, 1, 1, 16, exact, 48000.0);
    nam::lstm::LSTM extended(1, 1, 1, 1, 16, longer, 48000.0);
    nampar::lstm::LSTM twin(1, 1, 1, 1, 16, longer, 48000.0);
    const auto expected = tq::test::runMonoInBlocks(reference, input, 64);
    EXPECT_EQ(tq::test::runMonoInBlocks(extended, input, 64), expected);
    EXPECT_EQ(tq::test::runMonoInBlocks(twin, input, 64), expected);
}

TEST(LSTM, RejectsBadShapesAndWeightCountsBeforeReadingWeights)
{
    struct Case
    {
        const char* name;
        Shape shape;
        long long weightDelta; // relative to the shape's exact count
        std::string message;
    };
    // Apart from the first two cases the weight delta is zero, so the fault lies in the shape.
    // Both classes must give these exact texts.
    const Case cases[] = {
        { "too few weights", { 1, 1, 1, 1, 16 }, -1, "LSTM: expected 1201 weights, got 1200" },
        { "no weights", { 1, 1, 1, 1, 16 }, -1201, "LSTM: expected 1201 weights, got 0" },
        { "in_channels above input_size",
          { 3, 1, 1, 2, 4 },
          0,
          "LSTM: in_channels (3) must not exceed input_size (2)" },
        { "negative layers", { 1, 1, -1, 1, 4 }, 0, "LSTM: num_layers must not be negative (got -1)" },
        { "zero input size", { 1, 1, 1, 0, 4 }, 0, "LSTM: input_size must be positive (got 0)" },
        { "zero hidden size", { 1, 1, 1, 1, 0 }, 0, "LSTM: hidden_size must be positive (got 0)" },
        { "zero input channels", { 0, 1, 1, 1, 4 }, 0, "Channel counts must be positive" },
        { "negative output channels", { 1, -1, 1, 1, 4 }, 0, "Channel counts must be positive" },
        { "absurd hidden size", { 1, 1, 1, 1, 2000000000 }, 0, "LSTM: layer sizes are too large" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto& s = c.shape;
        // The exact count is added only for shapes where it makes sense. The others keep an empty
        // list, so their message shows that the shape is checked before the count. For a hidden
        // size of 2000000000 the count would not fit in 64 bits.
        long long count = c.weightDelta;
        if (s.numLayers >= 0 && s.inputSize > 0 && s.hiddenSize > 0 && s.hiddenSize < 100000 && s.outChannels > 0)
            count += static_cast<long long>(weightCount(s));
        // The clamp keeps a negative count from turning into a huge unsigned size.
        const std::vector<float> weights(static_cast<std::size_t>(std::max(0LL, count)), 0.25f);
        for (int twin = 0; twin < 2; ++twin)
        {
            try
            {
                if (twin == 0)
                    nam::lstm::LSTM(s.inChannels, s.outChannels, s.numLayers, s.inputSize, s.hiddenSize, weights,
                                    48000.0);
                else
                    nampar::lstm::LSTM(s.inChannels, s.outChannels, s.numLayers, s.inputSize, s.hiddenSize, weights,
                                       48000.0);
                // Reached only if the constructor returned. The handler takes std::runtime_error
                // alone; an exception of another type leaves the test and fails it.
                ADD_FAILURE() << "no exception";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

TEST(LSTM, ConfigReadsItsKeysAndNamesTheFaultOfABrokenOne)
{
    const auto config = nam::lstm::create_config(
        nlohmann::json::parse(R"({"num_layers": 2, "input_size": 3, "hidden_size": 4, "in_channels": 2})"), 48000.0);
    // A cast to a reference throws std::bad_cast if the config is of another type, so the fields
    // below are read from the right one.
    const auto& lstm = dynamic_cast<const nam::lstm::LSTMConfig&>(*config);
    EXPECT_EQ(lstm.num_layers, 2);
    EXPECT_EQ(lstm.input_size, 3);
    EXPECT_EQ(lstm.hidden_size, 4);
    EXPECT_EQ(lstm.in_channels, 2);
    EXPECT_EQ(lstm.out_channels, 1);
    // The arguments are 1 output, 2 layers, input size 3 and hidden size 4. The rate differs from
    // the 48000 given to create_config, and the prewarm of 22050 shows that the one passed to
    // create() counts.
    const auto model = config->create(std::vector<float>(nam::lstm::LSTM::weight_count(1, 2, 3, 4)), 44100.0);
    EXPECT_EQ(model->NumInputChannels(), 2);
    EXPECT_EQ(model->NumOutputChannels(), 1);
    EXPECT_EQ(model->GetPrewarmSamples(), 22050);

    struct Case
    {
        const char* config;
        const char* fragment;
    };
    // Three missing keys, two values of the wrong type, a number above the int maximum of
    // 2147483647, and a text that is no object at all. Only a fragment is compared, so the message
    // may say more around it.
    const Case broken[] = {
        { R"({"input_size": 1, "hidden_size": 4})", "LSTM config is missing \"num_layers\"" },
        { R"({"num_layers": 1, "hidden_size": 4})", "LSTM config is missing \"input_size\"" },
        { R"({"num_layers": 1, "input_size": 1})", "LSTM config is missing \"hidden_size\"" },
        { R"({"num_layers": "1", "input_size": 1, "hidden_size": 4})",
          "LSTM config: \"num_layers\" type must be number, but is string" },
        { R"({"num_layers": 1, "input_size": 1, "hidden_size": 4, "out_channels": [1]})",
          "LSTM config: \"out_channels\" type must be number, but is array" },
        { R"({"num_layers": 1, "input_size": 1, "hidden_size": 99999999999})",
          "LSTM config: \"hidden_size\" 99999999999 is out of int range" },
        { R"("LSTM")", "LSTM config must be a JSON object" },
    };
    for (const auto& c : broken)
    {
        SCOPED_TRACE(c.config);
        try
        {
            nam::lstm::create_config(nlohmann::json::parse(c.config), 48000.0);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::exception& e)
        {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.fragment));
        }
    }
}
