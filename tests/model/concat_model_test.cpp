// Concatenation conditioning: the control encoding, the knob ramp, and ConcatLSTM/ConcatWaveNet
// against their inner models fed with channels computed here.
#include "model/parametric/concat_lstm.h"
#include "model/parametric/concat_wavenet.h"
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
namespace ref = tq::test::wavenet_ref;
using tq::test::errorOf;
using tq::test::gainAndMode;

// Channel c (1-based for the encoded ones) of one prepared block.
std::vector<float> channel(float** chans, int c, int n)
{
    // Builds a copy of n samples, so the returned values stay as they are when a later
    // PrepareBlock call fills the channels again. The caller must not ask for more frames than it
    // had prepared.
    return std::vector<float>(chans[c], chans[c] + n);
}

// Returns a conditioner still at its default settings, Gain 5 and Mode 1, with its rate and block
// size set. Tests that count ramp samples rely on this known start, where the encoded channels are
// 0, 0 and 1.
nampar::ConcatConditioner conditionerAt(double rate, int block)
{
    nampar::ConcatConditioner cond(gainAndMode());
    cond.Configure(rate);
    cond.SetMaxBufferSize(block);
    return cond;
}

TEST(ConcatConditioner, EncodesKnobsLinearlyAndSwitchesOneHot)
{
    // Channel 0 carries the audio unchanged; the encoded controls follow from channel 1 and are
    // constant here, since nothing is ramping. Gain 5 gives 5 / 10 * 2 - 1 = 0.
    auto cond = conditionerAt(48000.0, 8);
    const std::vector<float> audio(8, 0.25f);
    float** ch = cond.PrepareBlock(audio.data(), 8);
    EXPECT_THAT(channel(ch, 0, 8), testing::Each(0.25f));
    EXPECT_THAT(channel(ch, 1, 8), testing::Each(0.0f)); // 5 in 0..10
    EXPECT_THAT(channel(ch, 2, 8), testing::Each(0.0f)); // Mode 1 of 2: [0, 1]
    EXPECT_THAT(channel(ch, 3, 8), testing::Each(1.0f));

    // A value beyond the range is encoded beyond [-1, 1], not clamped; ramping off here.
    nampar::ConcatConditioner unramped(gainAndMode());
    // A rate of -1 stands for an unknown rate. With no rate there is no ramp length, so the knob
    // is at its target from the first sample of the block.
    unramped.Configure(-1.0);
    unramped.SetMaxBufferSize(4);
    EXPECT_TRUE(unramped.SetParams(std::vector<float> { 20.0f, 0.0f }));
    // Gain 20 gives 20 / 10 * 2 - 1 = 3, and Mode 0 lights the first of its two channels.
    ch = unramped.PrepareBlock(audio.data(), 4);
    EXPECT_THAT(channel(ch, 1, 4), testing::Each(3.0f));
    EXPECT_THAT(channel(ch, 2, 4), testing::Each(1.0f));
    EXPECT_THAT(channel(ch, 3, 4), testing::Each(0.0f));
}

// In all three cases the ramp lasts 0.2 seconds: 9600 / 48000, 8820 / 44100 and 19200 / 96000. No
// block size here divides its ramp length, so the ramp ends in the middle of a block, where a ramp
// rounded to whole blocks would show up.
TEST(ConcatConditioner, KnobReachesItsTargetLinearlyAfterExactlyTheRampLength)
{
    struct Case
    {
        double rate;
        int rampSamples;
        int block;
    };
    for (const Case c : { Case { 48000.0, 9600, 512 }, Case { 44100.0, 8820, 100 }, Case { 96000.0, 19200, 777 } })
    {
        SCOPED_TRACE(c.rate);
        auto cond = conditionerAt(c.rate, c.block);
        const std::vector<float> audio(static_cast<std::size_t>(c.block), 0.0f);
        // The return value tells whether something jumped. Gain moves from 5 to 10 and will be
        // ramped while Mode stays at 1, so the result is false.
        EXPECT_FALSE(cond.SetParams(std::vector<float> { 10.0f, 1.0f })); // only a knob moved: no jump
        std::vector<float> knob;
        // Runs for at least two blocks' worth of samples past the end of the ramp, so the values
        // held after it are checked as well. For 48000 Hz that is 21 blocks of 512, or 10752
        // samples, against a ramp of 9600.
        for (int done = 0; done < c.rampSamples + 2 * c.block; done += c.block)
        {
            float** ch = cond.PrepareBlock(audio.data(), c.block);
            knob.insert(knob.end(), ch[1], ch[1] + c.block);
        }
        // 0 -> 1 over rampSamples: sample k holds k / rampSamples, and from rampSamples on exactly 1.
        // Within a block the steps are summed in float (up to ~800 additions here).
        for (int k = 0; k < c.rampSamples; ++k)
            ASSERT_NEAR(knob[static_cast<std::size_t>(k)], static_cast<double>(k) / c.rampSamples, 2e-5) << k;
        // The last ramp sample is still short of the target, for instance 9599 / 9600, about
        // 0.9999. Together with the exact check below it pins the end of the ramp to a single
        // sample.
        EXPECT_LT(knob[static_cast<std::size_t>(c.rampSamples - 1)], 1.0f);
        // Exact equality is intended: after the ramp the channel must hold the target itself, not
        // the sum of rounded steps, which could settle slightly beside 1.
        for (std::size_t k = static_cast<std::size_t>(c.rampSamples); k < knob.size(); ++k)
            ASSERT_EQ(knob[k], 1.0f) << k;
    }
}

TEST(ConcatConditioner, SwitchJumpsAtTheNextBlockAndRepeatingChangesNothing)
{
    auto cond = conditionerAt(48000.0, 16);
    const std::vector<float> audio(16, 0.0f);
    // Gain keeps its default of 5 and Mode goes from 1 to 0, so the true result comes from the
    // switch alone. The first sample of the next block already carries the new position.
    EXPECT_TRUE(cond.SetParams(std::vector<float> { 5.0f, 0.0f }));
    float** ch = cond.PrepareBlock(audio.data(), 16);
    EXPECT_THAT(channel(ch, 2, 16), testing::Each(1.0f));
    EXPECT_THAT(channel(ch, 3, 16), testing::Each(0.0f));
    // Setting the same values again reports no jump. Gain has been at its target all along, so no
    // ramp samples may remain either.
    EXPECT_FALSE(cond.SetParams(std::vector<float> { 5.0f, 0.0f }));
    EXPECT_EQ(cond.ramp.remaining, 0);
}

// A refused call must leave no trace: both the plain values and their encoding stay at the
// defaults. The bad switch values cover a fraction, an index above the range, one below it and
// NaN; the last case has too few values.
TEST(ConcatConditioner, RefusesBadValuesAndKeepsThePreviousOnes)
{
    struct Case
    {
        std::vector<float> values;
        const char* message;
    };
    const char* const switchMessage =
        "ConcatConditioner switch parameter 'Mode' must be an integer index within [0, 1]";
    const Case cases[] = {
        { { 5.0f, 1.5f }, switchMessage },
        { { 5.0f, 2.0f }, switchMessage },
        { { 5.0f, -1.0f }, switchMessage },
        { { 5.0f, NAN }, switchMessage },
        { { 5.0f }, "ConcatConditioner::SetParams: expected 2 params, got 1" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // A new conditioner for each case keeps the expected state at the defaults, whatever the
        // case before it did.
        auto cond = conditionerAt(48000.0, 4);
        EXPECT_EQ(errorOf([&] { cond.SetParams(c.values); }), c.message);
        EXPECT_THAT(cond.params, testing::ElementsAre(5.0f, 1.0f));
        EXPECT_THAT(cond.encoded, testing::ElementsAre(0.0f, 0.0f, 1.0f));
    }
    // -0 is a valid position 0.
    auto cond = conditionerAt(48000.0, 4);
    // Negative zero compares equal to zero, so it passes the integer and range test. The result is
    // true because Mode moves from its default 1 to 0.
    EXPECT_TRUE(cond.SetParams(std::vector<float> { 5.0f, -0.0f }));
}

TEST(ConcatConditioner, JumpsWithoutARateAndRestartsOrEndsRampsOnRequest)
{
    // Expected rate unknown and never reset: every change is immediate.
    nampar::ConcatConditioner noRate(gainAndMode());
    noRate.Configure(-1.0);
    noRate.SetMaxBufferSize(4);
    const std::vector<float> audio(4800, 0.0f);
    // Only Gain changes here, yet the result is true: without a known rate a knob jumps just as a
    // switch does.
    EXPECT_TRUE(noRate.SetParams(std::vector<float> { 10.0f, 1.0f }));
    EXPECT_THAT(channel(noRate.PrepareBlock(audio.data(), 4), 1, 4), testing::Each(1.0f));

    // A second change halfway starts a fresh full-length ramp from the value reached.
    auto cond = conditionerAt(48000.0, 4800);
    // The target is 1 and the ramp 9600 samples long, so the block of 4800 that follows covers its
    // first half, from 0 up to 0.5.
    cond.SetParams(std::vector<float> { 10.0f, 1.0f });
    cond.PrepareBlock(audio.data(), 4800);             // halfway: 0.5 reached
    cond.SetParams(std::vector<float> { 0.0f, 1.0f }); // towards -1
    // The new ramp goes from 0.5 to -1, a distance of -1.5, again over 9600 samples. Its first
    // sample is the value reached, so the signal has no step where the setting changed.
    float** ch = cond.PrepareBlock(audio.data(), 4800);
    EXPECT_NEAR(ch[1][0], 0.5f, 1e-6);
    // 4800 float additions of the step per block: up to ~1e-4 of drift, reset at each block.
    EXPECT_NEAR(ch[1][4799], 0.5 - 1.5 * 4799.0 / 9600.0, 2e-4);
    // The second block starts at sample 4800 of the ramp, which is 0.5 - 1.5 * 0.5 = -0.25. The
    // tolerance is much tighter here than at the end of a block, because the rounding of the first
    // block must not carry over.
    ch = cond.PrepareBlock(audio.data(), 4800);
    EXPECT_NEAR(ch[1][0], 0.5 - 1.5 * 4800.0 / 9600.0, 1e-6);
    EXPECT_NEAR(ch[1][4799], 0.5 - 1.5 * 9599.0 / 9600.0, 2e-4);
    // 9600 samples have passed, so this one is the first after the ramp and must equal the target
    // exactly.
    ch = cond.PrepareBlock(audio.data(), 1);
    EXPECT_EQ(ch[1][0], -1.0f);

    // Configure (as Reset does) mid-ramp leaves the channel at its target.
    cond.SetParams(std::vector<float> { 10.0f, 1.0f });
    // After 100 samples the knob has moved from -1 to about -0.98. Reading 1 in the next block
    // therefore shows that Configure ended the ramp instead of letting it continue.
    cond.PrepareBlock(audio.data(), 100);
    cond.Configure(48000.0);
    EXPECT_THAT(channel(cond.PrepareBlock(audio.data(), 8), 1, 8), testing::Each(1.0f));
}

// --- whole models --------------------------------------------------------------------------

constexpr int kHidden = 6;
constexpr int kChannels = 4; // audio + Gain + two Mode positions

// The seed is fixed, so two calls with the same number of inputs give models with equal weights.
// The comparison test wraps one of them and feeds the other directly. Other input counts serve the
// tests of mismatched models.
std::unique_ptr<nampar::lstm::LSTM> innerLstm(int inputs = kChannels)
{
    const auto w = ref::random_weights(
        static_cast<std::size_t>(nampar::lstm::LSTM::weight_count(1, 2, inputs, kHidden)), 17u, 0.5f);
    return std::make_unique<nampar::lstm::LSTM>(inputs, 1, 2, inputs, kHidden, w, 48000.0);
}

// A small WaveNet taking the audio and the encoded controls: 3 channels, kernels 3 and 2.
ref::Net innerNet()
{
    ref::Net net;
    net.in_channels = kChannels;
    ref::Array a;
    // Layer input and condition are both as wide as the channel set, which is why the reference
    // run can be given the same signal for both.
    a.input_size = kChannels;
    a.condition_size = kChannels;
    a.channels = 3;
    a.bottleneck = 3;
    a.kernels = { 3, 2 };
    a.dilations = { 1, 4 };
    a.legacy_head = true;
    net.arrays = { a };
    return net;
}

std::unique_ptr<nampar::wavenet::WaveNet> innerWaveNet(const ref::Net& net, const std::vector<float>& weights)
{
    // The model is built from a configuration derived from the same net description that the
    // reference implementation runs, so the two cannot differ in structure, only in how they
    // compute.
    auto config = nampar::wavenet::parse_config_json(ref::config_of(net), 48000.0);
    std::unique_ptr<nampar::DSP> built = config.create(weights, 48000.0);
    return std::unique_ptr<nampar::wavenet::WaveNet>(dynamic_cast<nampar::wavenet::WaveNet*>(built.release()));
}

// Two sines with periods of about 203 and 885 samples and a peak of at most 0.8. A sample depends
// on its index alone, so a shorter signal is the start of a longer one and repeated calls agree.
std::vector<float> guitar(int n)
{
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t>(i)] = 0.6f * std::sin(0.031f * static_cast<float>(i)) + 0.2f * std::sin(0.0071f * i);
    return x;
}

// One control change, applied at the first block boundary at or after `at`.
struct Change
{
    int at;
    float gain;
    float mode;
};

// The later changes land inside a running ramp. The knob starts for 1 at 1000; at 5000 only Mode
// moves, with 4000 of 9600 samples done; at 12000 Gain turns back while the restarted ramp would
// have lasted until 14600. The signal ends before the last ramp does.
const Change kChanges[] = { { 1000, 10.0f, 1.0f }, { 5000, 10.0f, 0.0f }, { 12000, 0.0f, 0.0f } };
constexpr int kLength = 16000;

// Runs a model over the test signal in blocks, applying kChanges; records the samples at which
// each change took effect.
std::vector<float> runInBlocks(nampar::DSP& model, nampar::IParametricControl& control, int block,
                               std::vector<int>& appliedAt)
{
    std::vector<float> x = guitar(kLength), y(static_cast<std::size_t>(kLength));
    std::size_t next = 0;
    appliedAt.clear();
    for (int done = 0; done < kLength; done += block)
    {
        // At most one change is taken per block, at its start. With blocks of 7 the change due at
        // 1000 takes effect at 1001, with blocks of 64 at 1024. The expected channels must be
        // built from these positions, not from the nominal ones.
        if (next < std::size(kChanges) && done >= kChanges[next].at)
        {
            control.SetParams(std::vector<float> { kChanges[next].gain, kChanges[next].mode });
            appliedAt.push_back(done);
            ++next;
        }
        // The last block may be shorter: with blocks of 7 it has 5 frames, as 7 * 2285 = 15995.
        const int n = std::min(block, kLength - done);
        float* in = x.data() + done;
        float* out = y.data() + done;
        model.process(&in, &out, n);
    }
    return y;
}

// The inner model's input channels computed from the changes: a knob moves linearly over 9600
// samples from the value it had to its new encoding; switch positions jump.
std::vector<std::vector<float>> expectedChannels(const std::vector<int>& appliedAt)
{
    std::vector<std::vector<float>> ch(kChannels, std::vector<float>(static_cast<std::size_t>(kLength)));
    ch[0] = guitar(kLength);
    // These starting values are the encoded defaults: Gain 5 is 0 and Mode is 1. With from equal
    // to to, the knob stays at 0 until the first change.
    double from = 0.0, to = 0.0;
    int rampStart = 0;
    float mode = 1.0f;
    std::size_t next = 0;
    for (int t = 0; t < kLength; ++t)
    {
        if (next < appliedAt.size() && t == appliedAt[next])
        {
            // The value must be worked out from the old ramp before from, to and rampStart are
            // overwritten. With changes at exactly 1000 and 5000, the second finds 4000 / 9600,
            // about 0.417; the third, at 12000, finds 0.417 + 0.583 * 7000 / 9600, about 0.842.
            const double reached = from + (to - from) * std::min(1.0, (t - rampStart) / 9600.0);
            const double target = kChanges[next].gain / 10.0 * 2.0 - 1.0;
            // Any new setting restarts the knob's ramp from where it is, even when only
            // the switch moved.
            from = reached;
            to = target;
            rampStart = t;
            mode = kChanges[next].mode;
            ++next;
        }
        const auto i = static_cast<std::size_t>(t);
        // At t equal to rampStart the fraction is 0, so the sample of the change still has the old
        // value; the minimum holds the target once 9600 samples have passed.
        ch[1][i] = static_cast<float>(from + (to - from) * std::min(1.0, (t - rampStart) / 9600.0));
        ch[2][i] = mode == 0.0f ? 1.0f : 0.0f;
        ch[3][i] = mode == 1.0f ? 1.0f : 0.0f;
    }
    return ch;
}

TEST(ConcatLSTM, EqualsAnLstmFedTheEncodedControlsAtEveryBlockSize)
{
    // Prepared for 64 frames: 1000-frame blocks run in pieces.
    for (int block : { 1, 7, 64, 1000 })
    {
        SCOPED_TRACE(block);
        nampar::lstm::ConcatLSTM model(innerLstm(), gainAndMode(), 48000.0);
        // Without prewarm, wrapper and reference both start from their plain reset state and can
        // be compared from the first sample.
        model.SetPrewarmOnReset(false);
        model.Reset(48000.0, 64);
        std::vector<int> appliedAt;
        const std::vector<float> y = runInBlocks(model, model, block, appliedAt);
        // A change that found no block boundary would be absent from the expected channels too, so
        // the comparison could pass without having tested it.
        ASSERT_EQ(appliedAt.size(), std::size(kChanges));

        auto reference = innerLstm();
        reference->SetPrewarmOnReset(false);
        // The reference takes the whole signal in one call, so any dependence of the wrapped model
        // on block boundaries shows as a difference.
        reference->Reset(48000.0, kLength);
        auto ch = expectedChannels(appliedAt);
        std::vector<float*> in;
        for (auto& c : ch)
            in.push_back(c.data());
        std::vector<float> expected(static_cast<std::size_t>(kLength));
        float* out = expected.data();
        reference->process(in.data(), &out, kLength);
        // The ramp is accumulated in float inside a block; the channels differ by ~1e-6.
        EXPECT_THAT(y, testing::Pointwise(testing::FloatNear(5e-5f), expected));
    }
}

TEST(ConcatWaveNet, EqualsTheDoubleReferenceFedTheEncodedControls)
{
    const ref::Net net = innerNet();
    const std::vector<float> weights = ref::random_weights(ref::weight_count(net), 5u);
    std::unique_ptr<nampar::wavenet::WaveNet> inner = innerWaveNet(net, weights);
    ASSERT_TRUE(inner);

    nampar::wavenet::ConcatWaveNet model(std::move(inner), gainAndMode(), 48000.0);
    model.SetPrewarmOnReset(false);
    model.Reset(48000.0, 64);
    std::vector<int> appliedAt;
    // Blocks of 100 exceed the prepared 64 frames, so they must be split. All change positions are
    // multiples of 100 and are therefore met exactly.
    const std::vector<float> y = runInBlocks(model, model, 100, appliedAt);

    const auto ch = expectedChannels(appliedAt);
    ref::Signal x(kChannels);
    for (int c = 0; c < kChannels; ++c)
        x[static_cast<std::size_t>(c)].assign(ch[static_cast<std::size_t>(c)].begin(),
                                              ch[static_cast<std::size_t>(c)].end());
    ref::Reader r(weights);
    // The net takes the same channels as layer input and as condition, hence x twice.
    const ref::Signal expected = ref::run_net(net, x, x, r);
    for (int t = 0; t < kLength; ++t)
        ASSERT_NEAR(y[static_cast<std::size_t>(t)], expected[0][static_cast<std::size_t>(t)], 1e-4) << t;
}

TEST(ConcatModel, RefusesAnInnerModelThatDoesNotFitTheControls)
{
    // The controls need four channels, the audio, one for Gain and two for Mode, but this model
    // takes three.
    EXPECT_EQ(errorOf([] { nampar::lstm::ConcatLSTM(innerLstm(3), gainAndMode(), 48000.0); }),
              "ConcatLSTM: inner model input channel count does not match encoded params");
    EXPECT_EQ(errorOf([] { nampar::lstm::ConcatLSTM(nullptr, gainAndMode(), 48000.0); }),
              "ConcatLSTM: inner model must not be null");
    // With no parameters the audio would be the sole channel and the one-input model would fit, so
    // the error must come from the empty parameter list itself.
    EXPECT_EQ(errorOf([] { nampar::lstm::ConcatLSTM(innerLstm(1), {}, 48000.0); }),
              "ConcatConditioner: param_specs must contain at least one parameter");
}

TEST(ConcatModel, ReportsItsControlsAndKeepsTheChannelsAfterReset)
{
    nampar::lstm::ConcatLSTM model(innerLstm(), gainAndMode(), 48000.0);
    // The caller sees one audio input although the inner model takes four; the control channels
    // are filled inside. ParamDim counts parameters, not encoded channels, so Mode adds one.
    EXPECT_EQ(model.NumInputChannels(), 1);
    EXPECT_EQ(model.ParamDim(), 2);
    EXPECT_EQ(model.GetParamSpecs()[1].name, "Mode");
    model.SetParams(std::vector<float> { 7.5f, 0.0f });
    const auto params = model.GetParams();
    EXPECT_EQ(std::vector<float>(params.begin(), params.end()), (std::vector<float> { 7.5f, 0.0f }));
    // A reset mid-ramp (at another rate) ends the ramp at its target.
    model.Reset(44100.0, 32);
    // Taken after Reset, so the pointers refer to the channels as prepared for 32 frames. Process
    // then fills them and the test reads what the inner model was fed.
    const float* const* ch = model.GetConditioner().channel_ptrs.data();
    const std::vector<float> audio(32, 0.0f);
    std::vector<float> out(32);
    float* in = const_cast<float*>(audio.data());
    float* o = out.data();
    model.process(&in, &o, 32);
    // Gain 7.5 is 7.5 / 10 * 2 - 1 = 0.5. Had the ramp gone on or started over, sample 31 would
    // still be near 0.002.
    EXPECT_FLOAT_EQ(ch[1][31], 0.5f);
    EXPECT_EQ(model.GetConditioner().ramp.ramp_samples, 8820);
}

std::unique_ptr<nampar::DSP> smallConcatWaveNet()
{
    const ref::Net net = innerNet();
    return std::make_unique<nampar::wavenet::ConcatWaveNet>(
        innerWaveNet(net, ref::random_weights(ref::weight_count(net), 5u)), gainAndMode(), 48000.0);
}

TEST(ConcatModel, ProcessAndControlChangesAllocateNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    std::vector<std::unique_ptr<nampar::DSP>> models;
    models.push_back(std::make_unique<nampar::lstm::ConcatLSTM>(innerLstm(), gainAndMode(), 48000.0));
    models.push_back(smallConcatWaveNet());
    for (auto& model : models)
    {
        auto& control = dynamic_cast<nampar::IParametricControl&>(*model);
        // Buffers are set up here, before counting starts; the vector of control values is also
        // made beforehand, so the loop itself has no allocation of its own.
        model->Reset(48000.0, 64);
        std::vector<float> x = guitar(300), y(300);
        float* in = x.data();
        float* out = y.data();
        std::vector<float> values(2);
        tq::test::ScopedAllocationCounter counter;
        for (int b = 0; b < 40; ++b)
        {
            // Gain walks through 0 to 10 and Mode alternates, so each pass after the first changes
            // both and meets a ramp still running.
            values[0] = static_cast<float>(b % 11);
            values[1] = static_cast<float>(b % 2);
            control.SetParams(values);
            model->process(&in, &out, b % 3 == 0 ? 300 : 64); // 300 > prepared: pieces
        }
        EXPECT_EQ(counter.allocations(), 0u);
    }
}
} // namespace
