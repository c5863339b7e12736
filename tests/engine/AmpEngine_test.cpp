/*
 * Drives an amplifier engine through its life cycle: prepare for a device rate, fill slots with
 * models or responses, publish block records, run audio, rebuild and destroy. Records refer to
 * resources by slot, and the engine turns both into a runtime object that does the playing. Some
 * cases read the runtime's numbers directly, others push a signal through and measure what comes
 * out. Latency is the main thread, followed from single blocks through the alignment of the two
 * branches to the figure reported at the device rate.
 */
#include "engine/AmpEngine.h"

#include "support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace tq;
using tq::test::installModel;
using tq::test::ProbeModel;
using tq::test::record;
using tq::test::setRecords;

namespace
{
/** An amplifier model that claims to run inside its own resampler with a given latency; the
    runtime only looks at the claim. */
void fakeLatency(AmpEngine& engine, int slot, int latency)
{
    // The resource goes straight into the engine's slot with no rebuild, so its latency counts
    // only once the caller publishes records that use the slot.
    auto resource = std::make_shared<AmpEngine::NamResource>();
    resource->model = std::make_unique<ProbeModel>(1.0f, 0);
    resource->resampler = std::make_unique<dsp::ResamplingContainer<float, 1, 12>>(44100.0);
    resource->latency = latency;
    // Stamps the resource with the rate and block the chain has at this moment, so it counts as
    // prepared for them. A caller that wants other values has to prepare the engine first.
    resource->preparedRate = engine.chainRate.load();
    resource->preparedBlock = engine.chainBlock.load();
    engine.nam[static_cast<std::size_t>(slot)] = resource;
}

/** A Hann-windowed noise burst of `length` samples starting at `start`. */
std::vector<float> burst(int total, int start, int length, unsigned seed)
{
    // The writes below are not range-checked, so start + length must not exceed total. The
    // generator is seeded by the caller, which makes the same seed give the same burst on each
    // run.
    std::vector<float> x(static_cast<std::size_t>(total), 0.0f);
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (int k = 0; k < length; ++k)
    {
        // The window is 0 at k = 0 and 1 at k = length / 2, so the burst fades in and out without
        // a click and its energy gathers in the middle: start 3000 and length 400 centre it on
        // sample 3200.
        const double window = 0.5 * (1.0 - std::cos(2.0 * M_PI * k / length));
        x[static_cast<std::size_t>(start + k)] = static_cast<float>(noise(random) * window);
    }
    return x;
}

/** The lag (0 … maxLag) at which y correlates best with x. */
int bestLag(const std::vector<float>& x, const std::vector<float>& y, int maxLag)
{
    int best = 0;
    // Starts below any correlation the signals can reach, so lag 0 is accepted even when its sum
    // is negative.
    double bestValue = -1e300;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double c = 0.0;
        // The loop is bounded by y alone, so x must be at least as long as y.
        for (std::size_t i = 0; i + static_cast<std::size_t>(lag) < y.size(); ++i)
            c += static_cast<double>(x[i]) * y[i + static_cast<std::size_t>(lag)];
        // The strict comparison keeps the smallest lag when several correlate equally well.
        if (c > bestValue)
        {
            bestValue = c;
            best = lag;
        }
    }
    return best;
}
} // namespace

// The chain's latency is front + the longer branch + back, and the shorter branch is delayed by
// the difference. With A at 100 and B at 40, B waits 60 samples and the chain reports 100.
TEST(AmpEngine, BuildsBranchDelaysAndChainLatencyFromLaneLatencies)
{
    struct Block
    {
        Lane lane;
        int latency;
    };
    struct Case
    {
        const char* name;
        std::vector<Block> blocks;
        bool hasBranchB;
        int delayA;
        int delayB;
        int chainLatency;
    };
    // In the clamped case the delay stops at 16383 while the reported latency keeps the full
    // 20000, so beyond that length the branches no longer line up. In the last case B adds up to 3
    // + 4 = 7, so A with 2 waits 5.
    const Case cases[] = {
        { "serial chain adds front, A and back",
          { { Lane::Front, 10 }, { Lane::BranchA, 20 }, { Lane::Back, 5 } },
          false,
          0,
          0,
          35 },
        { "A longer than B delays B", { { Lane::BranchA, 100 }, { Lane::BranchB, 40 } }, true, 0, 60, 100 },
        { "B longer than A delays A",
          { { Lane::Front, 7 }, { Lane::BranchA, 0 }, { Lane::BranchB, 30 } },
          true,
          30,
          0,
          37 },
        { "a delay past the lines is clamped",
          { { Lane::BranchA, 20000 }, { Lane::BranchB, 0 } },
          true,
          0,
          16383,
          20000 },
        { "latencies of one lane add up",
          { { Lane::BranchB, 3 }, { Lane::BranchB, 4 }, { Lane::BranchA, 2 } },
          true,
          5,
          0,
          7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AmpEngine engine;
        std::vector<BlockDesc> records;
        int slot = 0;
        for (const auto& b : c.blocks)
        {
            // The engine is never prepared here; the stamp is taken from its initial chain rate
            // and block, which is enough because only the bookkeeping is checked and no audio
            // runs.
            fakeLatency(engine, slot, b.latency);
            records.push_back(record(slot++, Amp, b.lane));
        }
        // Blocks that are off count as well.
        records.front().on = false;
        setRecords(engine, records);

        const auto& rt = *engine.runtime;
        EXPECT_EQ(rt.hasBranchB, c.hasBranchB);
        EXPECT_EQ(rt.delayA, c.delayA);
        EXPECT_EQ(rt.delayB, c.delayB);
        EXPECT_EQ(rt.latency, c.chainLatency);
        EXPECT_EQ(engine.reportedLatency.load(), c.chainLatency);
        // Alignment lines take memory only when there is a second branch to line up with; a serial
        // chain leaves them empty.
        const std::size_t lineLength = c.hasBranchB ? AmpEngine::kAlignLength : 0;
        EXPECT_EQ(rt.alignAL.size(), lineLength);
        EXPECT_EQ(rt.alignBR.size(), lineLength);
    }
}

// The chain runs at the device rate when that is close enough to 48 kHz (48000.4 still passes,
// 48000.6 does not), otherwise at 48 kHz behind an outer resampler.
TEST(AmpEngine, ChoosesChainRateAndOuterResamplerByDeviceRate)
{
    struct Case
    {
        double deviceRate;
        int deviceBlock;
        bool outer;
        double chainRate;
        int chainBlock;
    };
    // With the outer resampler, the chain block fits the device block converted to 48 kHz, rounded
    // up, plus 2: 512 * 48000 / 44100 = 557.3, so 558 + 2 = 560. A tiny device block of 4 is
    // raised to 16.
    const Case cases[] = {
        { 48000.0, 512, false, 48000.0, 512 },  { 48000.4, 256, false, 48000.4, 256 },
        { 48000.6, 256, true, 48000.0, 258 },   { 44100.0, 512, true, 48000.0, 560 },
        { 96000.0, 2048, true, 48000.0, 1026 }, { 48000.0, 4, false, 48000.0, 16 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.deviceRate);
        AmpEngine engine;
        engine.prepare(c.deviceRate, c.deviceBlock);
        EXPECT_EQ(engine.outer != nullptr, c.outer);
        EXPECT_DOUBLE_EQ(engine.chainRate.load(), c.chainRate);
        EXPECT_EQ(engine.chainBlock.load(), c.chainBlock);
        // The branch buffers must hold the larger of the two blocks. At 96 kHz the host's 2048
        // samples exceed the chain's 1026, so sizing by the chain block alone would be too small.
        EXPECT_GE(engine.branchL.size(), static_cast<std::size_t>(std::max(c.chainBlock, engine.hostBlock.load())));
        ASSERT_NE(engine.runtime, nullptr);
    }
}

TEST(AmpEngine, ReportsOuterLatencyPlusChainLatencyAtTheDeviceRate)
{
    AmpEngine engine;
    engine.prepare(44100.0, 512);
    ASSERT_NE(engine.outer, nullptr);
    // Overwrites the resampler's real latency with a round figure so the sum below can be stated
    // exactly.
    engine.outer->latency = 30;
    fakeLatency(engine, 0, 480);
    engine.latencyChanged = false;
    setRecords(engine, { record(0, Amp) });
    // The 480 samples are counted at the 48 kHz chain rate, which is 10 ms, and 10 ms at the 44.1
    // kHz device rate is 441 samples. The outer latency is already in device samples and is added
    // unconverted.
    EXPECT_EQ(engine.reportedLatency.load(), 30 + 441);
    EXPECT_TRUE(engine.latencyChanged.load());

    // Clearing the flag first is what makes the next check meaningful, because the records
    // published above have just raised it.
    engine.latencyChanged = false;
    engine.rebuild();
    EXPECT_FALSE(engine.latencyChanged.load()) << "an unchanged latency raises no flag";
}

// At 44.1 and 96 kHz both the outer resampler and the model's own one add delay, at 48 kHz only
// the model's, so the conversion between the two rates is covered as well as the plain case.
TEST(AmpEngine, ReportedLatencyEqualsMeasuredDelayAtEveryDeviceRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE(rate);
        AmpEngine engine;
        engine.prepare(rate, 256);
        // A model made at another rate runs inside its own resampler and adds its delay.
        installModel(engine, 0, std::make_unique<ProbeModel>(1.0f, 0, 44100.0, false), 44100.0);
        setRecords(engine, { record(0, Amp) });
        // Without this check the test could pass with no model delay in play at all.
        ASSERT_GT(engine.runtime->latency, 0);

        const int total = 8192;
        auto left = burst(total, 1000, 600, 7);
        // The signal is processed in place, so the dry copy has to be taken before the run.
        const auto input = left;
        auto right = left;
        ASSERT_TRUE(tq::test::runSignal(engine, left, right, 256));
        const int measured = bestLag(input, left, 2000);
        // One sample of slack, since the reported figure is a whole number and the true delay need
        // not be.
        EXPECT_NEAR(measured, engine.reportedLatency.load(), 1);
    }
}

TEST(AmpEngine, BranchesLineUpWhenOnlyBranchAHasLatency)
{
    // Branch A holds a model made at 44.1 kHz (resampled inside its block), branch B one made
    // at the chain rate. Heard alone, each branch must put the burst at the same place.
    const auto run = [](bool muteA, bool muteB) {
        AmpEngine engine;
        engine.prepare(48000.0, 128);
        installModel(engine, 0, std::make_unique<ProbeModel>(1.0f, 0, 44100.0, false), 44100.0);
        installModel(engine, 1, std::make_unique<ProbeModel>(1.0f, 0, 48000.0, false), 48000.0);
        setRecords(engine, { record(0, Amp, Lane::BranchA), record(1, Amp, Lane::BranchB) });
        // The engine keeps a pointer to these settings and no copy, so they have to stay alive
        // while the signal runs.
        Settings settings;
        settings.muteA = muteA;
        settings.muteB = muteB;
        engine.settings = &settings;
        // The mute ramps over 30 ms; the burst comes after it.
        auto left = burst(6000, 3000, 400, 3);
        auto right = left;
        tq::test::runSignal(engine, left, right, 128);
        // Both blocks stay in the chain whichever branch is muted, so branch B's compensating
        // delay is present in both runs.
        EXPECT_GT(engine.runtime->delayB, 0);
        return tq::test::peakIndex(left);
    };
    const int peakA = run(false, true);
    const int peakB = run(true, false);
    // Shows that branch A really is late against the burst's centre at 3200; otherwise two
    // undelayed branches would satisfy the next check.
    EXPECT_GT(peakA, 3000 + 200 + 5) << "branch A's model delays the burst";
    EXPECT_NEAR(peakA, peakB, 1);
}

TEST(AmpEngine, RebuildingKeepsEveryAudibleStateOfBlocksThatStay)
{
    // Two engines run the same signal; one rebuilds after every chunk and changes its controls
    // between chunks the way the other does. Delay lines, filters, ramps, fades and alignment
    // lines carried over make the outputs identical.
    const auto makeEngine = [] {
        auto engine = std::make_unique<AmpEngine>();
        engine->prepare(48000.0, 256);
        installModel(*engine, 0, std::make_unique<ProbeModel>(0.8f, 3), 48000.0);
        // This model sits in branch B and brings resampler latency while branch A has none, so
        // branch A's alignment line is in use and its contents must survive each rebuild.
        installModel(*engine, 3, std::make_unique<ProbeModel>(1.0f, 0, 44100.0, false), 44100.0);
        tq::test::installResponse(*engine, 1, { 0.6f, 0.3f, -0.2f, 0.1f });
        auto amp = record(0, Amp);
        // 7 ms at 48 kHz is 336 samples, longer than one chunk of 256, so the delay line always
        // holds audio from before the last rebuild.
        amp.delayMs = 7.0f;
        amp.pan = 0.3f;
        amp.eqOn = true;
        amp.bands[0].on = true;
        amp.bands[0].type = 0;
        amp.bands[0].freq = 800.0f;
        amp.bands[0].gain = 9.0f;
        auto cab = record(1, Cab, Lane::BranchA);
        auto eqBlock = record(2, Eq, Lane::BranchB);
        eqBlock.bands[3].on = true;
        eqBlock.bands[3].type = 3;
        eqBlock.bands[3].freq = 300.0f;
        tq::test::setRecords(*engine, { amp, cab, eqBlock, record(3, Amp, Lane::BranchB) });
        return engine;
    };
    auto plain = makeEngine();
    auto rebuilt = makeEngine();
    Settings settings;
    settings.levelB = -6.0f;
    plain->settings = &settings;
    rebuilt->settings = &settings;

    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> aL(256), aR(256), bL(256), bR(256);
    for (int chunk = 0; chunk < 60; ++chunk)
    {
        for (std::size_t i = 0; i < aL.size(); ++i)
        {
            aL[i] = bL[i] = noise(random);
            aR[i] = bR[i] = noise(random);
        }
        if (chunk == 20 || chunk == 40)
            for (auto* engine : { plain.get(), rebuilt.get() })
            {
                tq::test::editRecord(*engine, 0, [&](BlockDesc& r) { r.level = chunk == 20 ? -12.0f : 3.0f; });
                // The cabinet goes off at chunk 20 and on again at chunk 40, so rebuilds follow
                // closely on a fade in either direction.
                tq::test::editRecord(*engine, 1, [&](BlockDesc& r) { r.on = chunk == 40; });
                tq::test::editRecord(*engine, 2, [&](BlockDesc& r) { r.bands[3].freq = 600.0f; });
            }
        ASSERT_TRUE(plain->runChain(aL.data(), aR.data(), 256));
        ASSERT_TRUE(rebuilt->runChain(bL.data(), bR.data(), 256));
        rebuilt->rebuild();
        for (std::size_t i = 0; i < aL.size(); ++i)
        {
            // Exact equality, with no tolerance: both engines do the same arithmetic on the same
            // input, so any difference means some state was lost or restarted by the rebuild.
            ASSERT_EQ(aL[i], bL[i]) << "chunk " << chunk << " sample " << i;
            ASSERT_EQ(aR[i], bR[i]) << "chunk " << chunk << " sample " << i;
        }
    }
}

TEST(AmpEngine, LowLatencySwitchesTheOuterResamplerOnlyOnAChange)
{
    AmpEngine engine;
    int changes = 0;
    engine.onChange = [&] { ++changes; };
    engine.prepare(44100.0, 256);
    ASSERT_NE(engine.outer, nullptr);
    ASSERT_NE(engine.outer->normal, nullptr);
    const int normalLatency = engine.reportedLatency.load();

    // The preparation may itself have called back, so the count restarts here.
    changes = 0;
    engine.setLowLatency(false);
    EXPECT_EQ(changes, 0) << "the current value does not rebuild";

    engine.setLowLatency(true);
    EXPECT_EQ(changes, 1);
    ASSERT_NE(engine.outer->fast, nullptr);
    EXPECT_EQ(engine.outer->normal, nullptr);
    EXPECT_LT(engine.reportedLatency.load(), normalLatency);
    // With no blocks in the chain, the reported latency is the outer resampler's alone.
    EXPECT_EQ(engine.reportedLatency.load(), engine.outer->latency);

    // The low-latency form survives a new preparation.
    engine.prepare(96000.0, 512);
    EXPECT_NE(engine.outer->fast, nullptr);
}

// Resetting a model changes state the audio side would be using, so no runtime may be published
// while it happens. The watching model looks at the engine's runtime from inside its own Reset to
// check that order.
TEST(AmpEngine, PreparationTakesTheRuntimeAwayBeforePreparingModels)
{
    struct ResetWatch : ProbeModel
    {
        ResetWatch() : ProbeModel(1.0f, 0) {}
        void Reset(double rate, int block) override
        {
            if (engine != nullptr)
                publishedDuringReset = publishedDuringReset || engine->runtime != nullptr;
            ProbeModel::Reset(rate, block);
        }
        AmpEngine* engine = nullptr;
        bool publishedDuringReset = false;
    };
    AmpEngine engine;
    auto model = std::make_unique<ResetWatch>();
    // Taken before the model is moved into the resource, which owns it from then on; the pointer
    // stays valid while the engine's slot holds that resource.
    auto* watch = model.get();
    auto resource = std::make_shared<AmpEngine::NamResource>();
    resource->model = std::move(model);
    engine.nam[0] = resource;
    setRecords(engine, { record(0, Amp) });
    // Armed only now, so that resets during the setup above are not counted.
    watch->engine = &engine;

    engine.prepare(44100.0, 300);
    EXPECT_FALSE(watch->publishedDuringReset);
    EXPECT_DOUBLE_EQ(resource->preparedRate, 48000.0);
    EXPECT_EQ(resource->preparedBlock, engine.chainBlock.load());
    ASSERT_NE(engine.runtime, nullptr) << "the preparation ends with a published runtime";
    EXPECT_EQ(engine.runtime->lanes[0].size(), 1u);
}

TEST(AmpEngine, AModelThatCannotBePreparedLeavesTheRestOfTheChainPlaying)
{
    AmpEngine engine;
    engine.prepare(48000.0, 64);
    installModel(engine, 0, std::make_unique<ProbeModel>(2.0f, 0));
    ProbeModel* refusing = installModel(engine, 1, std::make_unique<ProbeModel>(3.0f, 0));
    setRecords(engine, { record(0, Amp), record(1, Amp) });

    refusing->throwOnReset = true;
    EXPECT_NO_THROW(engine.prepare(48000.0, 128));
    ASSERT_NE(engine.runtime, nullptr) << "the preparation ends with a published runtime";
    // A prepared block of 0 marks the resource as not ready, and the chain then lets the signal
    // through this block unchanged: 0.25 * 2 = 0.5 without the second factor of 3.
    EXPECT_EQ(engine.nam[1]->preparedBlock, 0) << "the refusing model is not ready";
    std::vector<float> left(128, 0.25f), right(128, 0.25f);
    ASSERT_TRUE(engine.runChain(left.data(), right.data(), 128));
    EXPECT_FLOAT_EQ(left[10], 0.5f) << "the first amplifier plays, the second passes";
    EXPECT_FLOAT_EQ(right[100], 0.5f);

    // Once the model accepts the rate again, the next preparation brings it back.
    refusing->throwOnReset = false;
    engine.prepare(48000.0, 128);
    // The buffers were processed in place and hold 0.5 by now, so they are refilled. With both
    // models working the result is 0.25 * 2 * 3 = 1.5.
    std::fill(left.begin(), left.end(), 0.25f);
    std::fill(right.begin(), right.end(), 0.25f);
    ASSERT_TRUE(engine.runChain(left.data(), right.data(), 128));
    EXPECT_FLOAT_EQ(left[10], 1.5f);
}

TEST(AmpEngine, PassesTheChunkWhenTheRuntimeLockIsBusy)
{
    AmpEngine engine;
    engine.prepare(48000.0, 64);
    installModel(engine, 0, std::make_unique<ProbeModel>(2.0f, 0));
    setRecords(engine, { record(0, Amp) });
    std::vector<float> left(64, 0.25f), right(64, 0.25f);
    {
        // The spin lock is not re-entrant and is held by this same thread, so runChain has to try
        // the lock and give up; waiting for it would hang here for good.
        const juce::SpinLock::ScopedLockType lock(engine.runtimeLock);
        EXPECT_FALSE(engine.runChain(left.data(), right.data(), 64));
    }
    // The refused call left the buffer as it was, which is also why the second call yields 0.5 and
    // not 1.0.
    EXPECT_EQ(left[10], 0.25f);
    EXPECT_TRUE(engine.runChain(left.data(), right.data(), 64));
    EXPECT_EQ(left[10], 0.5f);
}

TEST(AmpEngine, DeviceBlocksLongerThanPreparedAreProcessedInPieces)
{
    // Every buffer is sized for the prepared block; a host that hands over four times as much
    // must neither write past them nor lose samples.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE(rate);
        AmpEngine engine;
        engine.prepare(rate, 512);
        installModel(engine, 0, std::make_unique<ProbeModel>(1.0f, 0, 44100.0, false), 44100.0);
        tq::test::installResponse(engine, 1, { 1.0f });
        // A one-sample response of 1 and an equaliser with its default bands leave the level
        // alone, so each branch passes the sine at unity.
        setRecords(engine, { record(0, Amp), record(1, Cab, Lane::BranchA), record(2, Eq, Lane::BranchB) });

        const int total = 2048 * 8;
        std::vector<float> left(static_cast<std::size_t>(total)), right(static_cast<std::size_t>(total));
        for (int i = 0; i < total; ++i)
            left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] =
                static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / rate));
        ASSERT_TRUE(tq::test::runSignal(engine, left, right, 2048));

        // After the latency the sine comes back at its level (both branches summed at unity).
        double energy = 0.0;
        // Only the second half is measured, which leaves 8192 samples for latency and start-up to
        // pass.
        for (int i = total / 2; i < total; ++i)
        {
            ASSERT_TRUE(std::isfinite(left[static_cast<std::size_t>(i)]));
            energy += static_cast<double>(left[static_cast<std::size_t>(i)]) * left[static_cast<std::size_t>(i)];
        }
        const double rms = std::sqrt(energy / (total / 2));
        // Two equal branches give an amplitude of 2, and a sine's RMS is its amplitude divided by
        // the square root of 2, about 1.414.
        EXPECT_NEAR(rms, 2.0 / std::sqrt(2.0), 0.05);
    }
}

TEST(AmpEngine, DestructionClearsTheAliveFlagAndReleasesResources)
{
    auto engine = std::make_unique<AmpEngine>();
    // This copy shares ownership of the flag, so it can still be read after the engine is gone.
    const auto alive = engine->alive;
    installModel(*engine, 0, std::make_unique<ProbeModel>(1.0f, 0));
    // A weak pointer observes the resource without keeping it alive; it expires only if neither
    // the slot nor the runtime nor anything else still holds on to it.
    std::weak_ptr<AmpEngine::NamResource> model = engine->nam[0];
    setRecords(*engine, { record(0, Amp) });
    EXPECT_TRUE(alive->load());
    engine.reset();
    EXPECT_FALSE(alive->load());
    EXPECT_TRUE(model.expired());
}
