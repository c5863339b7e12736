// The processor's audio path around the chain, driven through processBlock with the real
// engine: input, gate, output gain and pan, limiter, fold-down, tuner, calibration, MIDI.
#include "ProcessorRig.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using tq::test::ProcessorRig;
using tq::test::sine;
using Signal = std::vector<float>;
using Channels = std::vector<Signal>;

constexpr int kRamp = 1440; // 30 ms at 48 kHz: every gain ramp has ended after this

// Greatest absolute value in the range from up to, but not including, to. A negative to means the
// end of the signal, and an empty range gives 0.
float peak(const Signal& x, int from = 0, int to = -1)
{
    if (to < 0)
        to = static_cast<int>(x.size());
    float p = 0.0f;
    for (int i = from; i < to; ++i)
        p = std::max(p, std::abs(x[static_cast<std::size_t>(i)]));
    return p;
}

/** A one-channel amplifier block around a probe model of gain 1, optionally panned. */
tq::BlockDesc amp(int slot, float pan = 0.0f, bool on = true)
{
    auto r = tq::test::record(slot, tq::Amp);
    r.pan = pan;
    r.on = on;
    return r;
}

// Puts a model of gain 1 into the slot, so any level change seen at the output comes from the path
// around it. The input level belongs to the slot's nam entry and is therefore filled in after the
// model is installed.
void installProbe(ProcessorRig& rig, int slot, bool hasInputLevel = false, double inputLevelDbu = 0.0)
{
    auto& engine = rig.processor->engine;
    tq::test::installModel(engine, slot, std::make_unique<tq::test::ProbeModel>(1.0f, 0));
    engine.nam[static_cast<std::size_t>(slot)]->info.hasInputLevel = hasInputLevel;
    engine.nam[static_cast<std::size_t>(slot)]->info.inputLevelDbu = inputLevelDbu;
}

// The sizes are compared first so that the loop may index both signals. The tolerance is absolute,
// and from skips a ramp at the start. The first sample that differs ends this function, but not
// the calling test.
void expectNear(const Signal& actual, const Signal& expected, float tolerance, const char* what, int from = 0)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = static_cast<std::size_t>(from); i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], tolerance) << what << " sample " << i;
}

Signal scaled(const Signal& x, float g)
{
    Signal y = x;
    for (auto& v : y)
        v *= g;
    return y;
}

// One run of the processor. The setup, input and check functions are called in that order, and
// check gets the input as well, so expectations can be computed from the signal itself.
struct Case
{
    const char* name;
    int inputs = 1;
    int outputs = 2;
    // Samples per processBlock call. The rig is prepared for 512 in each case, so a larger number
    // here sends the processor more than it was prepared for.
    int block = 512;
    std::function<void(ProcessorRig&)> setup;
    std::function<Channels()> input;
    std::function<void(const Channels& in, const Channels& out)> check;
};

TEST(AudioPath, EdgeCasesThroughProcessBlock)
{
    // A multiple of both block sizes used below: 16 blocks of 512 or 4 of 2048.
    const int n = 8192;
    const auto mono = [n] { return Channels { sine(n) }; };
    const auto empty = [](ProcessorRig& rig) { rig.chain({}); };

    const Case cases[] = {
        { "mono input passes an empty chain on both sides", 1, 2, 512, empty, mono,
          [](const Channels& in, const Channels& out) {
              expectNear(out[0], in[0], 1e-6f, "left");
              expectNear(out[1], in[0], 1e-6f, "right");
          } },
        { "stereo input reaches the chain as its average", 2, 2, 512, empty,
          [n] {
              return Channels { sine(n, 0.5f, 440.0), sine(n, 0.3f, 1000.0) };
          },
          [](const Channels& in, const Channels& out) {
              Signal avg(in[0].size());
              for (std::size_t i = 0; i < avg.size(); ++i)
                  avg[i] = (in[0][i] + in[1][i]) * 0.5f;
              expectNear(out[0], avg, 1e-6f, "left");
              expectNear(out[1], avg, 1e-6f, "right");
          } },
        { "a 2048-sample host block after preparing 512 runs in four chunks", 1, 2, 2048, empty, mono,
          [](const Channels& in, const Channels& out) { expectNear(out[0], in[0], 1e-6f, "left"); } },
        { "gate at -100 dB never touches a quiet signal", 1, 2, 512, empty, [n] { return Channels { sine(n, 1e-4f) }; },
          [](const Channels& in, const Channels& out) { expectNear(out[1], in[0], 1e-9f, "right"); } },
        { "gate range -20 dB settles at 0.1 below the threshold", 1, 2, 512,
          [](ProcessorRig& rig) {
              // The threshold of -40 dB is an amplitude of 0.01, and the sine peaks at 0.001,
              // which is -60 dB, so the gate has to close. A range of -20 dB means a gain of 0.1
              // rather than silence.
              rig.chain({});
              rig.set("gate", -40.0f);
              rig.set("gateRange", -20.0f);
              rig.set("gateHold", 0.0f);
              rig.set("gateRelease", 5.0f);
          },
          [] { return Channels { sine(48000, 1e-3f) }; },
          [](const Channels& in, const Channels& out) {
              // Measured from sample 40000, about 0.83 s in at 48 kHz, long after a 5 ms release
              // has ended. The ratio of the peaks is the gain the gate has settled at.
              EXPECT_NEAR(peak(out[0], 40000) / peak(in[0], 40000), 0.1f, 1e-3f);
          } },
        { "gate range -90 dB closes to silence", 1, 2, 512,
          [](ProcessorRig& rig) {
              // gateRange is left at its default here. At -90 dB the gain is about 3.2e-5, which
              // takes the 1e-3 sine down to about 3.2e-8, below the limit of 1e-7.
              rig.chain({});
              rig.set("gate", -40.0f);
              rig.set("gateHold", 0.0f);
              rig.set("gateRelease", 5.0f);
          },
          [] { return Channels { sine(48000, 1e-3f) }; },
          [](const Channels&, const Channels& out) { EXPECT_LT(peak(out[0], 40000), 1e-7f); } },
        { "pan 1 moves everything right", 1, 2, 512,
          [](ProcessorRig& rig) {
              rig.chain({});
              rig.set("pan", 1.0f);
          },
          mono,
          [](const Channels& in, const Channels& out) {
              EXPECT_LT(peak(out[0], kRamp), 1e-7f);
              // Centre passes the signal at gain 1 on both sides, so at full pan the remaining
              // side carries 2 and the other 0. The sum of the two gains is the same at both ends
              // and in the middle.
              expectNear(out[1], scaled(in[0], 2.0f), 1e-6f, "right", kRamp);
          } },
        { "pan -1 moves everything left", 1, 2, 512,
          [](ProcessorRig& rig) {
              rig.chain({});
              rig.set("pan", -1.0f);
          },
          mono,
          [](const Channels& in, const Channels& out) {
              EXPECT_LT(peak(out[1], kRamp), 1e-7f);
              expectNear(out[0], scaled(in[0], 2.0f), 1e-6f, "left", kRamp);
          } },
        { "limiter at -6 dB holds a full-scale sine below its ceiling", 1, 2, 512,
          [](ProcessorRig& rig) {
              rig.chain({});
              rig.set("limiter", -6.0f);
          },
          [n] { return Channels { sine(n, 1.0f) }; },
          [](const Channels&, const Channels& out) {
              // The ceiling of -6 dB is an amplitude of about 0.501. The check covers the output
              // from its first sample, so an overshoot while the limiter takes hold would count as
              // a failure.
              EXPECT_LE(peak(out[0]), std::pow(10.0f, -6.0f / 20.0f) + 1e-6f);
              EXPECT_LE(peak(out[1]), std::pow(10.0f, -6.0f / 20.0f) + 1e-6f);
              // The lower bound keeps a limiter that turns the signal down too far, or mutes it,
              // from passing the two checks above.
              EXPECT_GT(peak(out[0]), 0.45f);
          } },
        { "limiter at -0.04 dB is off", 1, 2, 512,
          [](ProcessorRig& rig) {
              // A ceiling of -0.04 dB would be about 0.9954. The sine peaks at 1.0, so a limiter
              // at work would miss the input by far more than the tolerance of 1e-6.
              rig.chain({});
              rig.set("limiter", -0.04f);
          },
          [n] { return Channels { sine(n, 1.0f) }; },
          [](const Channels& in, const Channels& out) { expectNear(out[0], in[0], 1e-6f, "left"); } },
        { "one output channel carries the average of both sides", 1, 1, 512,
          [](ProcessorRig& rig) {
              // With the block panned fully right the left side is 0 and the right side carries
              // the signal x, so the single output gets (0 + x) / 2, half the input.
              installProbe(rig, 0);
              rig.chain({ amp(0, 1.0f) }); // the block sends everything right
          },
          mono,
          [](const Channels& in, const Channels& out) { expectNear(out[0], scaled(in[0], 0.5f), 1e-6f, "mono"); } },
        { "calibration lowers the input by interface minus the model's level", 1, 2, 512,
          [](ProcessorRig& rig) {
              // The interface stands at 12 and the model reports 18, so the input changes by 12 -
              // 18 = -6 dB, a factor of about 0.501.
              installProbe(rig, 0, true, 18.0);
              rig.chain({ amp(0) });
              rig.set("calibrate", 1.0f);
              rig.set("interface", 12.0f);
          },
          mono,
          [](const Channels& in, const Channels& out) {
              expectNear(out[0], scaled(in[0], std::pow(10.0f, -6.0f / 20.0f)), 1e-5f, "left", kRamp);
          } },
        { "calibration follows the first amplifier that reports a level, even when off", 1, 2, 512,
          [](ProcessorRig& rig) {
              // Slot 0 reports no level and is passed over. Slot 1 reports 6 and counts although
              // its block is off, giving 12 - 6 = +6 dB. Using slot 2 would give 12 - 30 = -18 dB.
              // The two active blocks add up to 2, which the factor 0.5 brings back to 1.
              installProbe(rig, 0, false);
              installProbe(rig, 1, true, 6.0);
              installProbe(rig, 2, true, 30.0);
              rig.chain({ amp(0), amp(1, 0.0f, false), amp(2) });
              rig.set("calibrate", 1.0f);
              rig.set("interface", 12.0f);
          },
          mono,
          [](const Channels& in, const Channels& out) {
              expectNear(out[0], scaled(in[0], 2.0f * 0.5f * std::pow(10.0f, 6.0f / 20.0f)), 1e-4f, "left", kRamp);
          } },
        { "a model without an input level leaves the input uncalibrated", 1, 2, 512,
          [](ProcessorRig& rig) {
              installProbe(rig, 0, false);
              rig.chain({ amp(0) });
              rig.set("calibrate", 1.0f);
          },
          mono, [](const Channels& in, const Channels& out) { expectNear(out[0], in[0], 1e-6f, "left"); } },
        { "an absurd model input level is ignored, never an infinite gain", 1, 2, 512,
          [](ProcessorRig& rig) {
              // Subtracting this level would ask for a gain of about 1e308 dB, which becomes
              // infinity as a linear factor. The unchanged output shows that the gain stays at 1.
              installProbe(rig, 0, true, -1e308);
              rig.chain({ amp(0) });
              rig.set("calibrate", 1.0f);
          },
          mono, [](const Channels& in, const Channels& out) { expectNear(out[0], in[0], 1e-6f, "left"); } },
        { "a NaN pan from a damaged state reads as centre", 1, 2, 512,
          [](ProcessorRig& rig) {
              rig.chain({});
              // Stored into the raw value directly, past the parameter's own setter, so the audio
              // path itself has to cope with the NaN.
              rig.processor->rawParams[10]->store(std::numeric_limits<float>::quiet_NaN());
          },
          mono,
          [](const Channels& in, const Channels& out) {
              expectNear(out[0], in[0], 1e-6f, "left");
              expectNear(out[1], in[0], 1e-6f, "right");
          } },
        { "non-finite input samples read as silence", 1, 2, 512, empty,
          [n] {
              // The two bad samples fall into the first and the fourth block of 512. Their
              // neighbours are compared too, because a NaN that got into any running state would
              // spoil the samples after it.
              Signal x = sine(n);
              x[100] = std::numeric_limits<float>::quiet_NaN();
              x[2000] = std::numeric_limits<float>::infinity();
              return Channels { x };
          },
          [](const Channels& in, const Channels& out) {
              // The input itself still holds the NaN and the infinity, so the comparison needs a
              // copy with just those two samples set to zero.
              Signal expected = in[0];
              expected[100] = 0.0f;
              expected[2000] = 0.0f;
              expectNear(out[0], expected, 1e-6f, "left");
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Prepared for 512 samples at 48 kHz whatever block size the case uses. That is how the
        // 2048-sample case comes to be split into chunks of 512.
        ProcessorRig rig(48000.0, 512, c.inputs, c.outputs);
        c.setup(rig);
        // Ramps towards the new settings end in this warm-up.
        rig.run(Channels(static_cast<std::size_t>(c.inputs), Signal(kRamp * 2, 0.0f)), 512, c.outputs);
        const auto in = c.input();
        const auto out = rig.run(in, c.block, c.outputs);
        // This has to come before the check: peak() uses std::max, which keeps the old value when
        // compared with a NaN, so a broken output could look silent there.
        for (const auto& channel : out)
            for (float v : channel)
                ASSERT_TRUE(std::isfinite(v));
        c.check(in, out);
    }
}

TEST(AudioPath, GateHoldCountsSamples)
{
    struct HoldCase
    {
        float ms;
        int samples;
    };
    // At 48 kHz 10 ms are 480 samples. 0.02 ms would be 0.96 and 0 ms none at all, yet both give
    // 1, the shortest hold.
    for (const auto c : { HoldCase { 0.0f, 1 }, HoldCase { 10.0f, 480 }, HoldCase { 0.02f, 1 } })
    {
        ProcessorRig rig;
        rig.chain({});
        rig.set("gate", -40.0f);
        rig.set("gateHold", c.ms);
        // A sine of 0.5 is far above the threshold of 0.01, so at the end of the block the hold
        // has not begun to run down and the counter still shows its full length.
        rig.run({ sine(512, 0.5f) }, 512);
        EXPECT_EQ(rig.processor->engine.gateHoldCounter, c.samples) << c.ms << " ms";
    }
}

TEST(AudioPath, PanBelowATenthOfAPercentChangesNothingOnceSettled)
{
    ProcessorRig rig;
    rig.chain({});
    // A pan of 0.00005 would change the side gains by 0.005 percent. That is small, but the
    // tolerance of 0 used below demands equal samples, so it must have no effect at all.
    rig.processor->rawParams[10]->store(0.00005f);
    const auto in = Channels { sine(4096) };
    // The first run lets the pan settle and its output is dropped; only the second is compared.
    rig.run(in, 512);
    const auto out = rig.run(in, 512);
    expectNear(out[0], in[0], 0.0f, "left");
    expectNear(out[1], in[0], 0.0f, "right");
}

TEST(AudioPath, FourOutputChannelsAlternateLeftAndRight)
{
    ProcessorRig rig;
    installProbe(rig, 0);
    rig.chain({ amp(0, 1.0f) });
    auto& engine = rig.processor->engine;
    const int n = 256;
    const Signal in = sine(n);
    // Filled with 9.0 so that a channel the engine leaves unwritten fails the comparison instead
    // of passing as silence.
    Channels out(4, Signal(n, 9.0f));
    const float* inputs[1] = { in.data() };
    float* outputs[4] = { out[0].data(), out[1].data(), out[2].data(), out[3].data() };
    tq::Settings settings;
    engine.processChunk(inputs, 1, outputs, 4, 0, n, settings); // the block's pan glides in
    // The same buffers are written again, so the checks see only this second call, after the glide
    // has ended.
    engine.processChunk(inputs, 1, outputs, 4, 0, n, settings);
    expectNear(out[0], Signal(n, 0.0f), 1e-7f, "channel 0");
    expectNear(out[2], Signal(n, 0.0f), 1e-7f, "channel 2");
    expectNear(out[1], in, 1e-6f, "channel 1");
    expectNear(out[3], in, 1e-6f, "channel 3");
    // The left side is silent and the right side carries the input at gain 1, so the meter has to
    // show the louder side, not an average of the two.
    EXPECT_NEAR(engine.outputPeak.load(), peak(in), 1e-6f);
}

TEST(AudioPath, TunerMuteFadesOutAndBackInOver20ms)
{
    ProcessorRig rig;
    rig.chain({});
    auto& engine = rig.processor->engine;
    // A constant signal makes the fade readable directly: each output sample divided by 0.5 is the
    // gain at that moment.
    const Signal ones(4096, 0.5f);
    engine.tunerOpen.store(true);
    auto out = rig.run({ ones }, 512);
    // A linear fade over 960 samples, then silence.
    for (int i = 0; i < 960; ++i)
        ASSERT_NEAR(out[0][static_cast<std::size_t>(i)], 0.5f * (1.0f - static_cast<float>(i + 1) / 960.0f), 1e-4f)
            << i;
    EXPECT_EQ(peak(out[0], 960), 0.0f);
    EXPECT_EQ(peak(out[1], 960), 0.0f);
    // The ring holds the raw input while the tuner is open.
    EXPECT_EQ(engine.tunerRingPos.load(), 4096);
    // The output was muted by then, yet the ring holds 0.5, so it is fed ahead of the fade. The
    // position equals the 4096 samples sent in.
    EXPECT_EQ(engine.tunerRing[4095].load(), 0.5f);

    engine.tunerOpen.store(false);
    out = rig.run({ ones }, 512);
    // Sample 479 is the 480th step of 960, half way up the fade: 0.5 * 0.5 = 0.25. By sample 2000
    // the full level is back.
    EXPECT_NEAR(out[0][479], 0.25f, 1e-3f);
    EXPECT_NEAR(out[0][2000], 0.5f, 1e-6f);
    EXPECT_EQ(engine.tunerRingPos.load(), 4096) << "a closed tuner gets no input";
}

TEST(AudioPath, ControlChangesAreTakenAndNoMidiLeaves)
{
    ProcessorRig rig;
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
    // Neither the note nor the controller may remain: hosts read the same buffer as the plug-in's
    // MIDI output after the call.
    midi.addEvent(juce::MidiMessage::controllerEvent(3, 11, 64), 10);
    rig.processor->processBlock(buffer, midi);
    EXPECT_TRUE(midi.isEmpty());
}

TEST(AudioPath, UnpreparedProcessorStillRunsSafely)
{
    // prepareToPlay is not called before processBlock. The test asks only for finite samples, not
    // for a particular sound.
    TonquaderProcessor p;
    juce::AudioBuffer<float> buffer(2, 300);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            buffer.setSample(c, i, 0.25f);
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)));
}

TEST(AudioPath, ProcessBlockAllocatesNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE(rate);
        ProcessorRig rig(rate, 256);
        installProbe(rig, 0, true, 12.0);
        rig.chain({ amp(0), tq::test::record(1, tq::Cab) });
        rig.set("calibrate", 1.0f);
        rig.set("gate", -60.0f);
        rig.set("limiter", -6.0f);

        // The longer buffer holds eight times the 256 samples the rig was prepared for, so
        // splitting a large host block is part of the measurement.
        juce::AudioBuffer<float> first(2, 256), longer(2, 2048);
        for (auto* b : { &first, &longer })
            for (int i = 0; i < b->getNumSamples(); ++i)
                b->setSample(0, i, 0.3f * std::sin(0.01f * static_cast<float>(i)));
        juce::MidiBuffer midi;
        // The MIDI storage, both buffers and the parameter lookups are made ready before counting
        // starts, so that only the work of the loops below is measured.
        midi.ensureSize(64);
        auto* pan = rig.processor->parameters.getParameter("pan");
        auto* output = rig.processor->parameters.getParameter("output");

        tq::test::ScopedAllocationCounter counter;
        for (int k = 0; k < 8; ++k)
            rig.processor->processBlock(first, midi);
        rig.processor->processBlock(longer, midi);
        for (int k = 0; k < 8; ++k)
        {
            // The pan rises from 0 to 0.875 while the output falls from 1 to 0.125, so the targets
            // move between blocks and the gain ramps keep working while allocations are counted.
            pan->setValue(static_cast<float>(k) / 8.0f);
            output->setValue(1.0f - static_cast<float>(k) / 8.0f);
            // Opening and closing the tuner in turn brings its fade and its ring into the measured
            // blocks as well.
            rig.processor->engine.tunerOpen.store(k % 2 == 0);
            rig.processor->processBlock(first, midi);
        }
        EXPECT_EQ(counter.allocations(), 0u);
    }
}
} // namespace
