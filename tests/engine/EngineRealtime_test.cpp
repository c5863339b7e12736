/*
 * Feeds an AmpEngine chunks of random length and checks what its audio path may do. One helper
 * builds an eight-block chain with two parallel branches for both tests. The first test calls
 * runChain on the test's own thread and counts allocations and frees while controls change between
 * chunks. The second edits the chain on one thread while another keeps calling runChain, then
 * compares the runtime blocks with the chain records. The engine holds only a pointer to Settings,
 * so that object must outlive the runChain calls.
 */
#include "engine/AmpEngine.h"

#include "support/AllocationCounter.h"
#include "support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

using namespace tq;
using tq::test::installEffect;
using tq::test::installModel;
using tq::test::installResponse;
using tq::test::ProbeModel;
using tq::test::record;

namespace
{
// The envelope falls from 1 at the first tap to about 0.018 (e^-4) at the last; with 4800 taps,
// tap 2400 is scaled by e^-2, about 0.135. The fixed seed repeats the same taps on every run.
std::vector<float> decayingNoise(int length, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> taps(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        taps[static_cast<std::size_t>(i)] = noise(random) * static_cast<float>(std::exp(-4.0 * i / length));
    return taps;
}

/** Resources for slots 0 … 7, and the records of a chain that uses all of them with both
    branches: an amplifier made at 44.1 kHz (resampled in its block), cabinets, an equaliser,
    a room, a volume pedal and a delay. */
std::vector<BlockDesc> fullChain(AmpEngine& engine)
{
    installModel(engine, 0, std::make_unique<ProbeModel>(0.9f, 2, 44100.0, false), 44100.0, true, -12.0);
    installResponse(engine, 1, decayingNoise(4800, 1));
    installModel(engine, 3, std::make_unique<ProbeModel>(1.1f, 5), 48000.0);
    installEffect(engine, 4, Room);
    installResponse(engine, 5, decayingNoise(48000, 2));
    installEffect(engine, 6, Volume);
    installEffect(engine, 7, Delay);

    auto eqBlock = record(2, Eq);
    for (int k = 0; k < 4; ++k)
    {
        eqBlock.bands[static_cast<std::size_t>(k)].on = true;
        // Gives 200, 400, 600 and 800 Hz; k + 1 keeps the first band away from 0 Hz.
        eqBlock.bands[static_cast<std::size_t>(k)].freq = 200.0f * static_cast<float>(k + 1);
        eqBlock.bands[static_cast<std::size_t>(k)].gain = 3.0f;
    }
    auto amp = record(3, Amp, Lane::BranchA);
    amp.delayMs = 5.0f;
    // Not zero, so the sign flip in the first test really moves this block.
    amp.pan = 0.3f;
    amp.eqOn = true;
    amp.bands[0].on = true;
    return { record(0, Amp),
             record(1, Cab),
             eqBlock,
             amp,
             record(4, Room, Lane::BranchB),
             record(5, Cab, Lane::BranchB),
             record(6, Volume, Lane::Back),
             record(7, Delay, Lane::Back) };
}
} // namespace

TEST(EngineRealtime, AudioThreadNeitherAllocatesNorFreesOverThousandsOfRandomChunks)
{
    // A count of zero proves something only where allocations are counted.
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE(rate);
        AmpEngine engine;
        engine.prepare(rate, 512);
        auto records = fullChain(engine);
        tq::test::setRecords(engine, records);
        Settings settings;
        settings.levelB = -3.0f;
        settings.panA = 0.2f;
        engine.settings = &settings;

        std::mt19937 random(5);
        // Chunks reach four times the 512 samples given to prepare, so runChain must also cope
        // with longer ones.
        std::uniform_int_distribution<int> size(1, 2048);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        std::vector<float> sourceL(2048), sourceR(2048);
        for (std::size_t i = 0; i < sourceL.size(); ++i)
        {
            sourceL[i] = noise(random);
            sourceR[i] = noise(random);
        }
        std::vector<float> left(2048), right(2048);

        // Starts once the buffers and the chain exist, so setup is not counted, while the control
        // writes in the loop are.
        tq::test::ScopedAllocationCounter counter;
        for (int chunk = 0; chunk < 3000; ++chunk)
        {
            // Control changes reach the audio thread without a rebuild and must not allocate
            // there either: switches, levels, pan and bands.
            if (chunk % 37 == 0)
            {
                // Takes the records in turn: chunk 0 changes record 0, chunk 37 record 1, and
                // chunk 296 record 0 again. The 82 changes reach each record at least ten times.
                auto& r = records[static_cast<std::size_t>(chunk / 37 % records.size())];
                r.on = !r.on;
                r.level = r.on ? -3.0f : 2.0f;
                r.pan = -r.pan;
                r.bands[1].on = !r.bands[1].on;
                // Goes straight to the slot's control; engine.chain keeps its old values and
                // nothing is rebuilt.
                engine.controls[static_cast<std::size_t>(r.slot)].write(r);
            }
            if (chunk % 500 == 250)
                settings.muteB = !settings.muteB;
            // Switches at chunks 350, 1050, 1750 and 2450, between slot 0 and -1.
            if (chunk % 700 == 350)
                engine.rawPreviewSlot = engine.rawPreviewSlot.load() < 0 ? 0 : -1;
            const int n = size(random);
            // runChain works in place, so each chunk needs fresh input or the chain would process
            // its own output again.
            std::copy(sourceL.begin(), sourceL.begin() + n, left.begin());
            std::copy(sourceR.begin(), sourceR.begin() + n, right.begin());
            ASSERT_TRUE(engine.runChain(left.data(), right.data(), n));
            // The input stays within 0.5, so the limit of 100 catches a runaway signal and does
            // not judge the level.
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE(std::isfinite(left[static_cast<std::size_t>(i)])
                            && std::abs(left[static_cast<std::size_t>(i)]) < 100.0f);
        }
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.frees(), 0u);
    }
}

TEST(EngineRealtime, EditsWhileTheAudioThreadRunsEndWithTheLastWrittenState)
{
    AmpEngine engine;
    engine.prepare(44100.0, 256);
    // Installs the resources now, but the records reach the engine only when case 7 passes them to
    // setChain.
    const auto all = fullChain(engine);
    Settings settings;
    engine.settings = &settings;

    std::atomic<bool> stop { false };
    std::atomic<int> chunks { 0 };
    std::thread audio([&] {
        std::mt19937 random(9);
        std::uniform_int_distribution<int> size(1, 1024);
        std::vector<float> left(1024, 0.1f), right(1024, -0.1f);
        while (!stop.load())
        {
            const int n = size(random);
            std::fill(left.begin(), left.begin() + n, 0.1f);
            std::fill(right.begin(), right.begin() + n, -0.1f);
            engine.runChain(left.data(), right.data(), n);
            // Counted after the call, whatever it returned, so the count is of finished chunks.
            chunks.fetch_add(1);
        }
    });

    std::mt19937 random(3);
    // Gives 0 to n - 1; n must be at least 1, which is why anySlot tests for an empty chain first.
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const auto anySlot = [&] {
        return engine.chain.empty()
                   ? pick(AmpEngine::kSlots)
                   : engine.chain[static_cast<std::size_t>(pick(static_cast<int>(engine.chain.size())))].slot;
    };
    const BlockType types[] = { Amp, Cab, Eq, Room, Volume, Delay, Comp };
    for (int step = 0; step < 600; ++step)
    {
        // Cases 0 to 7 and the default are equally likely. The inner draws make setChain (1 in 72)
        // and prepare (1 in 54) rare, about 8 and 11 times in 600 steps.
        switch (pick(9))
        {
            case 0:
            {
                const BlockType type = types[pick(7)];
                const int slot = engine.addBlock(type, static_cast<Lane>(pick(kLaneCount)), pick(4) - 1, -1);
                if (slot >= 0 && type == Amp)
                {
                    // The model's own rate and the rate passed beside it are drawn separately, so
                    // they may differ. The model arrives after addBlock, hence the rebuild.
                    installModel(engine, slot,
                                 std::make_unique<ProbeModel>(1.0f, 1, pick(2) == 0 ? 44100.0 : 48000.0, false),
                                 pick(2) == 0 ? 44100.0 : 48000.0);
                    engine.rebuild();
                }
                else if (slot >= 0 && type == Cab)
                {
                    installResponse(engine, slot, decayingNoise(256, 3));
                    engine.rebuild();
                }
                break;
            }
            case 1: // a control write, as the panels make it
            {
                const int slot = anySlot();
                // With an empty chain no record matches and the step does nothing.
                for (auto& r : engine.chain)
                    if (r.slot == slot)
                    {
                        r.on = pick(2) == 0;
                        r.level = static_cast<float>(pick(20)) - 10.0f;
                        r.pan = static_cast<float>(pick(3)) - 1.0f;
                        r.delayMs = static_cast<float>(pick(20));
                        r.bands[2].on = pick(2) == 0;
                        r.bands[2].freq = 100.0f + static_cast<float>(pick(5000));
                        engine.writeControl(r);
                    }
                break;
            }
            case 2: engine.rebuild(); break;
            case 3: engine.setLowLatency(!engine.lowLatency); break;
            case 4: engine.moveBlock(anySlot(), static_cast<Lane>(pick(kLaneCount)), pick(4) - 1); break;
            case 5: engine.removeBlock(anySlot()); break;
            case 6: engine.resetEq(anySlot()); break;
            case 7:
                if (pick(8) == 0)
                    engine.setChain(all);
                break;
            default:
                // Block sizes are 128, 256 or 512, changed while the other thread is still calling
                // runChain.
                if (pick(6) == 0)
                    engine.prepare(pick(2) == 0 ? 48000.0 : 44100.0, 128 << pick(3));
                break;
        }
    }

    // The last state: every block on, with bands and levels written after the last rebuild.
    for (auto& r : engine.chain)
    {
        r.on = true;
        r.level = -1.5f;
        r.bands[5].on = true;
        // The random steps set only band 2 and fullChain only bands 0 to 3, so this value in band
        // 5 can come only from this loop.
        r.bands[5].freq = 4321.0f;
        engine.writeControl(r);
    }
    // A chunk already running may have missed the last writes. Twenty more, about 10000 samples on
    // average, also give the level ramps time to arrive.
    const int seen = chunks.load();
    while (chunks.load() < seen + 20)
        std::this_thread::yield();
    stop = true;
    // The audio thread changes the runtime blocks, so they are read only after it has ended.
    audio.join();

    const auto& rt = *engine.runtime;
    // Walks engine.chain in step with the lanes, which also checks that the chain is sorted by
    // lane.
    std::size_t index = 0;
    for (int lane = 0; lane < kLaneCount; ++lane)
        for (const auto& block : rt.lanes[static_cast<std::size_t>(lane)])
        {
            ASSERT_LT(index, engine.chain.size());
            const auto& r = engine.chain[index++];
            EXPECT_EQ(block.slot, r.slot);
            EXPECT_EQ(static_cast<int>(r.lane), lane);
            const auto& c = engine.controls[static_cast<std::size_t>(block.slot)];
            // Equal versions show that the block has taken up the last control write.
            EXPECT_EQ(block.controlVersion, c.version.load());
            EXPECT_TRUE(block.bands[5].target.on);
            EXPECT_EQ(block.bands[5].target.freq, 4321.0f);
            EXPECT_FLOAT_EQ(block.levelRamp, c.levelGain.load());
        }
    // Catches chain records that have no runtime block.
    EXPECT_EQ(index, engine.chain.size());
}
