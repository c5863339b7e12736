/*
 * Checks sample by sample what the chain puts out for amplifier, cabinet, room and equaliser
 * blocks and for the mix of the two branches. A test puts models, responses or effects into slots,
 * sets the records, renders chunks and compares the output with a formula applied to the same
 * input. Many expectations concern time as much as value: whether a gain holds from the first
 * sample, ramps over one chunk or glides across several. That is why several tests render more
 * than one chunk and why the chunk length enters the formulas.
 */
#include "engine/AmpEngine.h"

#include "support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace tq;
using tq::test::editRecord;
using tq::test::installModel;
using tq::test::ProbeModel;
using tq::test::record;
using tq::test::setRecords;

namespace
{
constexpr int kChunk = tq::test::ChainRig::kChunk;

// Converts decibels to a linear amplitude factor: -20 dB gives 0.1 and 6 dB about 1.995.
float gainOf(double db)
{
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

using Rig = tq::test::ChainRig;

/** Expects out[i] == f(i) on both sides within `tolerance`. */
void expectSides(const Rig& rig, const std::function<float(int)>& left, const std::function<float(int)>& right,
                 float tolerance = 1e-5f)
{
    // A fatal assertion leaves only this helper, so the calling test goes on with its next step. A
    // tolerance of 0 demands exactly equal values.
    for (int i = 0; i < kChunk; ++i)
    {
        ASSERT_NEAR(rig.outL[static_cast<std::size_t>(i)], left(i), tolerance) << "left sample " << i;
        ASSERT_NEAR(rig.outR[static_cast<std::size_t>(i)], right(i), tolerance) << "right sample " << i;
    }
}

/** Expected output of a chunk in which a block fades from `wet` to `dry` (w runs from the
    old fade to the new one, reaching it at the last sample). */
float fadeOut(float dry, float wet, int i)
{
    // The first sample is already one step into the fade, and at i = kChunk - 1 the weight is 0,
    // so the result is exactly dry. Halfway, with dry 1 and wet 0.5, it is 0.75.
    const float w = 1.0f - static_cast<float>(i + 1) / kChunk;
    return dry + (wet - dry) * w;
}
} // namespace

TEST(ChainProcessing, AmplifierFrameCases)
{
    struct Case
    {
        const char* name;
        // Prepares slot 0 before any audio runs; check then renders the chunks and compares them.
        std::function<void(Rig&)> setUp;
        std::function<void(Rig&)> check;
    };
    const Case cases[] = {
        { "an off amplifier with a ready model passes the mono sum on both sides",
          [](Rig& r) {
              installModel(r.engine, 0, std::make_unique<ProbeModel>(3.0f, 0));
              auto amp = record(0, Amp);
              amp.on = false;
              // Neither this level nor the model's factor of 3 may show while the block is off.
              // What remains of the model is that the signal is mono.
              amp.level = -6.0f;
              setRecords(r.engine, { amp });
          },
          [](Rig& r) {
              r.chunk();
              expectSides(
                  r, [&](int i) { return r.mono(i); }, [&](int i) { return r.mono(i); });
          } },
        { "an off amplifier without a model passes stereo unchanged",
          [](Rig& r) {
              auto amp = record(0, Amp);
              amp.on = false;
              setRecords(r.engine, { amp });
          },
          [](Rig& r) {
              // The tolerance of 0 below means the samples must come through untouched, not merely
              // multiplied by a gain close to 1.
              r.chunk();
              expectSides(
                  r, [&](int i) { return r.inL[static_cast<std::size_t>(i)]; },
                  [&](int i) { return r.inR[static_cast<std::size_t>(i)]; }, 0.0f);
          } },
        { "an on amplifier without a model passes stereo with its input gain and level",
          [](Rig& r) {
              auto amp = record(0, Amp);
              amp.input = 6.0f;
              amp.level = -12.0f;
              setRecords(r.engine, { amp });
          },
          [](Rig& r) {
              r.chunk();
              // The two gains multiply to about 0.501, that is -6 dB. Without a model there is no
              // mono sum, so each side keeps its own input.
              const float g = gainOf(6.0) * gainOf(-12.0);
              expectSides(
                  r, [&](int i) { return g * r.inL[static_cast<std::size_t>(i)]; },
                  [&](int i) { return g * r.inR[static_cast<std::size_t>(i)]; });
          } },
        { "a non-finite model output silences that chunk only",
          [](Rig& r) {
              // The engine's slot takes over the model, and the returned pointer lets the test arm
              // a failure for the next call.
              auto* model = installModel(r.engine, 0, std::make_unique<ProbeModel>(2.0f, 0));
              setRecords(r.engine, { record(0, Amp) });
              model->nanNext = true;
          },
          [](Rig& r) {
              r.chunk();
              // Exact zeros are required, and a NaN that got through would fail as well, since no
              // comparison with NaN holds.
              expectSides(
                  r, [](int) { return 0.0f; }, [](int) { return 0.0f; }, 0.0f);
              // The second chunk must be right from its first sample, so the failure may leave
              // neither a lasting mute nor a fade behind.
              r.chunk();
              expectSides(
                  r, [&](int i) { return 2.0f * r.mono(i); }, [&](int i) { return 2.0f * r.mono(i); });
          } },
        { "a model that throws silences that chunk only",
          [](Rig& r) {
              auto* model = installModel(r.engine, 0, std::make_unique<ProbeModel>(2.0f, 0));
              setRecords(r.engine, { record(0, Amp) });
              model->throwNext = true;
          },
          [](Rig& r) {
              r.chunk();
              expectSides(
                  r, [](int) { return 0.0f; }, [](int) { return 0.0f; }, 0.0f);
              r.chunk();
              expectSides(
                  r, [&](int i) { return 2.0f * r.mono(i); }, [&](int i) { return 2.0f * r.mono(i); });
          } },
        { "a model that throws inside its own resampler silences that chunk only",
          [](Rig& r) {
              // A model rate of 44100 Hz puts a resampler around the model, so the exception has
              // to be caught from within that path too.
              auto* model = installModel(r.engine, 0, std::make_unique<ProbeModel>(2.0f, 0, 44100.0, false), 44100.0);
              setRecords(r.engine, { record(0, Amp) });
              model->throwNext = true;
          },
          [](Rig& r) {
              r.chunk();
              expectSides(
                  r, [](int) { return 0.0f; }, [](int) { return 0.0f; }, 0.0f);
              r.chunk();
              // Resampled output cannot be matched to the input sample by sample, so the check
              // only asks for a signal. A NaN in the sum would fail it, as NaN is not greater than
              // 0.
              double energy = 0.0;
              for (float x : r.outL)
                  energy += static_cast<double>(x) * x;
              EXPECT_GT(energy, 0.0) << "the next chunk is processed again";
          } },
        { "raw preview bypasses level, input gain and equaliser",
          [](Rig& r) {
              installModel(r.engine, 0, std::make_unique<ProbeModel>(2.0f, 0));
              auto amp = record(0, Amp);
              // With input gain, level and the boosted band all bypassed, just the model's factor
              // of 2 is left in the expected output.
              amp.level = -20.0f;
              amp.input = 10.0f;
              amp.eqOn = true;
              amp.bands[0].on = true;
              amp.bands[0].gain = 12.0f;
              setRecords(r.engine, { amp });
              r.engine.rawPreviewSlot = 0;
          },
          [](Rig& r) {
              // The first chunk ramps from the block's gains to unity.
              r.chunk();
              // This chunk overwrites the ramp in the output, so the comparison sees only settled
              // gains.
              r.chunk();
              expectSides(
                  r, [&](int i) { return 2.0f * r.mono(i); }, [&](int i) { return 2.0f * r.mono(i); });
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps model, gains and the raw preview slot of one case out of
        // the next.
        Rig rig;
        c.setUp(rig);
        c.check(rig);
    }
}

TEST(ChainProcessing, NormalisationGainFollowsLoudnessAndSwitches)
{
    struct Case
    {
        const char* name;
        bool hasLoudness;
        double loudness;
        bool globalSwitch;
        bool blockSwitch;
        // The linear gain is 10^((-18 - loudness) / 20) when the loudness is known and both
        // switches are on, otherwise 1. A loudness of -10 gives -8 dB, about 0.398, and -30 gives
        // +12 dB, about 3.98. At 82 the result is -100 dB, which counts as silence, hence exactly
        // 0.
        double expectedGain;
    };
    const Case cases[] = {
        { "loudness -10 dB is brought to -18 dB", true, -10.0, true, true, std::pow(10.0, -8.0 / 20.0) },
        { "loudness -30 dB is raised", true, -30.0, true, true, std::pow(10.0, 12.0 / 20.0) },
        { "global switch off", true, -10.0, false, true, 1.0 },
        { "block switch off", true, -10.0, true, false, 1.0 },
        { "unknown loudness", false, -10.0, true, true, 1.0 },
        { "loudness of 82 dB or more mutes", true, 82.0, true, true, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        installModel(rig.engine, 0, std::make_unique<ProbeModel>(1.0f, 0), 48000.0, c.hasLoudness, c.loudness);
        auto amp = record(0, Amp);
        amp.normalize = c.blockSwitch;
        setRecords(rig.engine, { amp });
        // The global switch sits in the settings and the block's switch in its record; either one
        // turns the correction off.
        rig.settings.normalize = c.globalSwitch;
        // One chunk is enough: the gain is expected at its full value from the first sample,
        // without a ramp.
        rig.chunk();
        const auto g = static_cast<float>(c.expectedGain);
        expectSides(
            rig, [&](int i) { return g * rig.mono(i); }, [&](int i) { return g * rig.mono(i); });
    }
}

TEST(ChainProcessing, OutputStageAppliesPanPolarityAndDelay)
{
    // Pan only lowers the side it moves away from: a positive pan scales the left by 1 - pan and a
    // negative one the right by 1 + pan, so -0.25 gives 0.75 on the right. Inverting changes the
    // sign of both.
    struct Case
    {
        const char* name;
        float pan;
        bool invert;
        float delayMs;
        float gainL;
        float gainR;
        // Expected shift of the impulse: 1 ms at 48000 Hz is 48 samples. 30 ms would be 1440 but
        // is held at 961, one less than the length of the line, and negative values count as 0.
        int delaySamples;
    };
    // The output delay lines hold ceil(48000 * 0.02) + 2 = 962 samples.
    const Case cases[] = {
        { "centre", 0.0f, false, 0.0f, 1.0f, 1.0f, 0 },
        { "pan 0.5 lowers the left side only", 0.5f, false, 0.0f, 0.5f, 1.0f, 0 },
        { "pan -1 silences the right side", -1.0f, false, 0.0f, 1.0f, 0.0f, 0 },
        { "invert flips both sides", 0.0f, true, 0.0f, -1.0f, -1.0f, 0 },
        { "invert with pan", -0.25f, true, 0.0f, -1.0f, -0.75f, 0 },
        { "1 ms delays by 48 samples", 0.0f, false, 1.0f, 1.0f, 1.0f, 48 },
        { "30 ms is clamped to the line", 0.0f, false, 30.0f, 1.0f, 1.0f, 961 },
        { "a negative delay does not delay", 0.5f, false, -3.0f, 0.5f, 1.0f, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AmpEngine engine;
        engine.prepare(48000.0, kChunk);
        // A single tap of 1 makes the cabinet pass its input, so the output shows pan, polarity
        // and delay alone.
        tq::test::installResponse(engine, 0, { 1.0f });
        auto cab = record(0, Cab);
        cab.pan = c.pan;
        cab.invert = c.invert;
        cab.delayMs = c.delayMs;
        // The control record keeps delays within 0 … 20 ms; write the raw value the way a
        // damaged record could still reach it.
        setRecords(engine, { cab });
        // This has to follow setRecords, which writes the control from the record and would put
        // the limited delay back.
        engine.controls[0].delayMs = c.delayMs;

        // Long enough for the latest impulse, at 100 + 961 = 1061, to come out before the signal
        // ends.
        const int total = 4 * kChunk + 1024;
        std::vector<float> left(static_cast<std::size_t>(total), 0.0f), right(static_cast<std::size_t>(total), 0.0f);
        // Different heights on the two sides, 1 and 0.5, reveal swapped or mixed channels.
        left[100] = 1.0f;
        right[100] = 0.5f;
        ASSERT_TRUE(tq::test::runSignal(engine, left, right, kChunk));
        const auto at = static_cast<std::size_t>(100 + c.delaySamples);
        EXPECT_FLOAT_EQ(left[at], c.gainL);
        EXPECT_FLOAT_EQ(right[at], 0.5f * c.gainR);
        // Everything apart from the expected sample must be exactly zero, which rules out a second
        // echo, smearing or a slide towards the delay.
        double rest = 0.0;
        for (std::size_t i = 0; i < left.size(); ++i)
            if (i != at)
                rest += std::abs(left[i]) + std::abs(right[i]);
        EXPECT_EQ(rest, 0.0);
    }
}

TEST(ChainProcessing, FadingBlocksFadeOverOneChunkAndThenPassDry)
{
    struct Case
    {
        const char* name;
        BlockType type;
        // Takes the block out of use between the first and the second chunk.
        std::function<void(Rig&)> switchOff;
    };
    const Case cases[] = {
        { "cabinet switched off", Cab, [](Rig& r) { editRecord(r.engine, 0, [](BlockDesc& d) { d.on = false; }); } },
        { "room while rooms are disabled", Room, [](Rig&) { AmpEngine::roomEnabled = false; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The wet signal is half the dry one: a response of one tap of 0.5, or a level of
        // -6.02 dB on the room.
        auto block = record(0, c.type);
        // Either branch gives a wet signal of exactly half the input, so one fade formula serves
        // both types.
        if (c.type == Cab)
            tq::test::installResponse(rig.engine, 0, { 0.5f });
        else
        {
            tq::test::installEffect(rig.engine, 0, c.type);
            block.level = static_cast<float>(20.0 * std::log10(0.5));
            block.params = { 1.0f, 0.0f, 0.4f, 0.0f, 0.0f }; // width 1, no reflections: the room passes its input
        }
        setRecords(rig.engine, { block });
        rig.chunk();
        // The first chunk is fully wet from its first sample, so the block does not fade in when
        // it is first set.
        expectSides(
            rig, [&](int i) { return 0.5f * rig.inL[static_cast<std::size_t>(i)]; },
            [&](int i) { return 0.5f * rig.inR[static_cast<std::size_t>(i)]; });

        c.switchOff(rig);
        rig.chunk();
        expectSides(
            rig,
            [&](int i) {
                // The fade is predicted from the input of the same chunk, with half of it as the
                // wet side.
                const float x = rig.inL[static_cast<std::size_t>(i)];
                return fadeOut(x, 0.5f * x, i);
            },
            [&](int i) {
                const float x = rig.inR[static_cast<std::size_t>(i)];
                return fadeOut(x, 0.5f * x, i);
            });
        // After one chunk the fade must be over, and the tolerance of 0 leaves no room for a
        // remainder of the wet signal.
        rig.chunk();
        expectSides(
            rig, [&](int i) { return rig.inL[static_cast<std::size_t>(i)]; },
            [&](int i) { return rig.inR[static_cast<std::size_t>(i)]; }, 0.0f);
        // The flag is static and so shared by all engines; left at false it would disable rooms in
        // later tests. A failed assertion in expectSides returns only from that helper, so this
        // line is still reached.
        AmpEngine::roomEnabled = true;
    }
}

TEST(ChainProcessing, LevelChangesRampOverOneChunk)
{
    Rig rig;
    auto amp = record(0, Amp);
    setRecords(rig.engine, { amp });
    // The level drops before the first chunk is rendered, and the ramp still starts at gain 1, the
    // value from setRecords. Sample i is expected at 1 - (i + 1) / kChunk, which reaches 0 on the
    // last sample.
    editRecord(rig.engine, 0, [](BlockDesc& d) { d.level = -100.0f; });
    rig.chunk();
    expectSides(
        rig, [&](int i) { return rig.inL[static_cast<std::size_t>(i)] * (1.0f - static_cast<float>(i + 1) / kChunk); },
        [&](int i) { return rig.inR[static_cast<std::size_t>(i)] * (1.0f - static_cast<float>(i + 1) / kChunk); });
    rig.chunk();
    // -100 dB must act as true silence: as a plain gain it would be 0.00001, which the tolerance
    // of 0 would reject.
    expectSides(
        rig, [](int) { return 0.0f; }, [](int) { return 0.0f; }, 0.0f);
}

TEST(ChainProcessing, BlockEqualiserRunsBeforeOrAfterTheModel)
{
    // A low cut at 1 kHz before a hard-clipping model differs from the same cut after it; the
    // two orders are checked against their own references.
    struct Clip : ProbeModel
    {
        Clip() : ProbeModel(1.0f, 0) {}
        // Clipping starts at an input of 0.125, since 4 * 0.125 = 0.5. This nonlinearity is what
        // makes the place of the equaliser audible.
        void process(float** in, float** out, int n) override
        {
            for (int i = 0; i < n; ++i)
                out[0][i] = std::clamp(in[0][i] * 4.0f, -0.5f, 0.5f);
        }
    };
    std::vector<float> results[2];
    for (const bool post : { false, true })
    {
        Rig rig;
        auto resource = std::make_shared<AmpEngine::NamResource>();
        resource->model = std::make_unique<Clip>();
        // Prepares the model before it goes into the slot; the records are set after that, so the
        // chain is set up with the model in place.
        rig.engine.prepareNam(*resource, 48000.0, kChunk);
        rig.engine.nam[0] = resource;
        auto amp = record(0, Amp);
        amp.eqOn = true;
        amp.eqPost = post;
        amp.bands[0].on = true;
        amp.bands[0].type = 3;
        amp.bands[0].freq = 1000.0f;
        setRecords(rig.engine, { amp });

        // Built outside the chunk loop because a band carries filter state from chunk to chunk.
        // Four chunks would expose an engine that resets its filters at a chunk border.
        eq::Band reference[1] = { eq::Band(48000.0, amp.bands[0]) };
        for (int k = 0; k < 4; ++k)
        {
            rig.chunk();
            // Copies, because the reference filters in place and the input must stay as the engine
            // received it.
            std::vector<float> l = rig.inL, r = rig.inR;
            if (!post)
                reference[0].process(l.data(), r.data(), kChunk);
            std::vector<float> m(kChunk);
            for (int i = 0; i < kChunk; ++i)
                m[static_cast<std::size_t>(i)] = std::clamp(
                    (l[static_cast<std::size_t>(i)] + r[static_cast<std::size_t>(i)]) * 0.5f * 4.0f, -0.5f, 0.5f);
            // The model's mono result goes to both sides before the filter, as the equaliser works
            // on a stereo pair.
            std::vector<float> ml = m, mr = m;
            if (post)
                reference[0].process(ml.data(), mr.data(), kChunk);
            for (int i = 0; i < kChunk; ++i)
            {
                ASSERT_NEAR(rig.outL[static_cast<std::size_t>(i)], ml[static_cast<std::size_t>(i)], 1e-6f);
                ASSERT_NEAR(rig.outR[static_cast<std::size_t>(i)], mr[static_cast<std::size_t>(i)], 1e-6f);
            }
        }
        results[post ? 1 : 0] = rig.outL;
    }
    // Guards the test itself: if the signal never reached the clipping range, both orders would be
    // linear and could agree without proving anything.
    EXPECT_NE(results[0], results[1]);
}

TEST(ChainProcessing, BranchMixActsOnlyWhileBranchBExists)
{
    Rig rig;
    // Level and pan are set to values that would be plain to hear: a pan of 1 alone would silence
    // the left side. With branch A alone both must be ignored, and the samples come through
    // exactly.
    rig.settings.levelA = -20.0f;
    rig.settings.panA = 1.0f;
    setRecords(rig.engine, { record(0, Eq, Lane::BranchA) });
    rig.chunk();
    expectSides(
        rig, [&](int i) { return rig.inL[static_cast<std::size_t>(i)]; },
        [&](int i) { return rig.inR[static_cast<std::size_t>(i)]; }, 0.0f);

    // With a branch B, muted here, branch A's gain ramps linearly to 0.1 over 1440 samples.
    rig.settings.panA = 0.0f;
    // Muting B leaves only A's gain once the ramps are done. The level of -20 dB set earlier still
    // applies and is the 0.1 in the formula.
    rig.settings.muteB = true;
    setRecords(rig.engine, { record(0, Eq, Lane::BranchA), record(1, Eq, Lane::BranchB) });
    // Each sample lowers branch A's gain by 0.000625.
    const float step = (0.1f - 1.0f) / 1440.0f;
    // With a constant input of 1 the output is the sum of both branch gains, so the ramps can be
    // read off directly.
    std::vector<float> ones(kChunk, 1.0f);
    for (int chunk = 0; chunk < 7; ++chunk)
    {
        std::vector<float> l = ones, r = ones;
        ASSERT_TRUE(rig.engine.runChain(l.data(), r.data(), kChunk));
        for (int i = 0; i < kChunk; ++i)
        {
            // Counts samples across chunks, since the ramp has to run on over chunk borders
            // without starting again.
            const int s = chunk * kChunk + i;
            // Branch B starts at gain 1 and ramps to 0 alongside.
            const float gainA = s < 1440 ? 1.0f + static_cast<float>(s + 1) * step : 0.1f;
            // The sum begins near 2, because both branches carry the full signal at first. At s =
            // 719 it is 0.55 + 0.5 = 1.05, and from s = 1440 on it is 0.1.
            const float gainB = s < 1440 ? 1.0f - static_cast<float>(s + 1) / 1440.0f : 0.0f;
            ASSERT_NEAR(l[static_cast<std::size_t>(i)], gainA + gainB, 1e-4f) << "sample " << s;
            ASSERT_NEAR(r[static_cast<std::size_t>(i)], gainA + gainB, 1e-4f) << "sample " << s;
        }
    }
}
