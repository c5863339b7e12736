/*
 * Pins down how edits to an AmpEngine's block chain show up in the views kept beside it: the
 * records in chain, the tables indexed by slot (controls, generation, fx, plugins, nam) and the
 * runtime lanes. A test fills a fresh engine, edits it and compares those views, along with the
 * number of change notifications. A slot number names a block and indexes the tables, while its
 * position in chain follows lane order, so the two often differ. Where a test changes a record or
 * table by hand, writeControl or rebuild carries the change on. The last test uses a real network
 * model that refuses a narrower width.
 */
#include "engine/AmpEngine.h"

#include "engine/ChainEditing.h"
#include "engine/FxResource.h"
#include "engine/NamResource.h"
#include "engine/PluginResource.h"
#include "model/get_dsp.h"

#include "support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace
{
using tq::test::slotsOf;
using tq::AmpEngine;
using tq::BlockDesc;
using tq::BlockType;
using tq::Lane;

/** An engine with a counter of change notifications (one per rebuild, plus the explicit ones). */
struct Engine
{
    Engine()
    {
        // The lambda holds this object's address, so an Engine must stay where it was built. Both
        // members are initialised before this body runs, so changes is already 0 when the first
        // notification arrives.
        engine.onChange = [this] { ++changes; };
    }

    // Returns the slot the engine chose, or -1 when no slot is free. An index of -1 appends to the
    // lane, and a wanted of -1 asks for the smallest free slot.
    int add(BlockType type, Lane lane, int index = -1, int wanted = -1)
    {
        return engine.addBlock(type, lane, index, wanted);
    }

    // Shows whether an edit reached the structure made by the rebuild and not just the records in
    // chain. It dereferences runtime, so call it after an edit has built one.
    std::size_t runtimeBlocks() const
    {
        std::size_t n = 0;
        for (const auto& lane : engine.runtime->lanes)
            n += lane.size();
        return n;
    }

    AmpEngine engine;
    int changes = 0;
};

TEST(AmpEngineEditing, InitialChainIsAnAmplifierAndACabinetInFront)
{
    Engine e;
    EXPECT_EQ(e.add(tq::Amp, Lane::Front), 0);
    EXPECT_EQ(e.add(tq::Cab, Lane::Front), 1);
    EXPECT_EQ(slotsOf(e.engine.chain), (std::vector<int> { 0, 1 }));
    EXPECT_EQ(e.engine.controls[0].type.load(), tq::Amp);
    EXPECT_EQ(e.engine.controls[1].type.load(), tq::Cab);
    // A type of -1 marks a free slot.
    EXPECT_EQ(e.engine.controls[2].type.load(), -1);
    // Filling the slot has already advanced its generation from 0 to 1. The number moves whenever
    // loads begun earlier for that slot become stale.
    EXPECT_EQ(e.engine.generation[0], 1);
    EXPECT_EQ(e.runtimeBlocks(), 2u);
    EXPECT_EQ(e.changes, 2);
    EXPECT_FALSE(e.engine.fx[0]) << "only effect blocks have an effect state";
}

TEST(AmpEngineEditing, AddBlockTakesTheWantedOrSmallestFreeSlotAndStopsAt24)
{
    Engine e;
    EXPECT_EQ(e.add(tq::Amp, Lane::Front, -1, 5), 5);
    // Slot 5 went to the first block, so the same wish falls back to the smallest free slot, 0. In
    // the next call 24 lies past the last slot, 23, and with 0 and 5 taken the result is 1.
    EXPECT_EQ(e.add(tq::Cab, Lane::Front, -1, 5), 0) << "wanted slot in use";
    EXPECT_EQ(e.add(tq::Cab, Lane::Front, -1, 24), 1) << "wanted slot out of range";
    // Three blocks are in, so 21 more follow. The fatal assertion also ends the loop: after a
    // failed add the size would stop growing and the condition would stay true.
    while (e.engine.chain.size() < 24)
        ASSERT_GE(e.add(tq::Eq, Lane::Back), 0);
    const int changes = e.changes;
    const auto before = slotsOf(e.engine.chain);
    EXPECT_EQ(e.add(tq::Delay, Lane::Front), -1);
    EXPECT_EQ(slotsOf(e.engine.chain), before);
    EXPECT_EQ(e.changes, changes) << "nothing changes, no rebuild";
}

TEST(AmpEngineEditing, AddedEffectBlockGetsItsStateAndDefaultControl)
{
    Engine e;
    e.add(tq::Amp, Lane::Front);   // 0
    e.add(tq::Cab, Lane::BranchA); // 1
    e.add(tq::Eq, Lane::BranchB);  // 2
    e.add(tq::Comp, Lane::Back);   // 3
    // Index 0 counts within branch B, not within the whole chain, so the delay lands ahead of the
    // equaliser in slot 2 while taking the next free slot, 4. The chain lists Front, BranchA,
    // BranchB and Back in turn, which gives 0, 1, 4, 2, 3.
    const int delay = e.add(tq::Delay, Lane::BranchB, 0);
    EXPECT_EQ(delay, 4);
    EXPECT_EQ(slotsOf(e.engine.chain), (std::vector<int> { 0, 1, 4, 2, 3 }));
    ASSERT_TRUE(e.engine.fx[4]);
    EXPECT_EQ(e.engine.fx[4]->type, tq::Delay);
    // The default reaches the control through addBlock itself; the test makes no writeControl
    // call.
    EXPECT_EQ(e.engine.controls[4].param(0), 375.0f);
    EXPECT_FALSE(e.engine.controls[4].eqOn.load());
    // Runtime lanes are indexed in the same lane order, so 2 is branch B.
    EXPECT_EQ(e.engine.runtime->lanes[2].size(), 2u);
    EXPECT_EQ(e.engine.runtime->lanes[2][0].slot, 4);
}

TEST(AmpEngineEditing, RemoveBlockEmptiesTheSlotAndInvalidatesLoads)
{
    Engine e;
    e.add(tq::Amp, Lane::Front);
    e.add(tq::Delay, Lane::Front);
    // Puts slot 0 into the state of a load under way without starting one, so that the removal has
    // something to cancel.
    e.engine.loading[0].store(true);
    e.engine.loadingFile[0] = juce::File("/models/Plexi.nam");
    const int generation = e.engine.generation[0];
    const auto changes = e.changes;

    e.engine.removeBlock(0);
    EXPECT_EQ(slotsOf(e.engine.chain), (std::vector<int> { 1 }));
    EXPECT_EQ(e.engine.controls[0].type.load(), -1);
    EXPECT_EQ(e.engine.generation[0], generation + 1);
    EXPECT_FALSE(e.engine.loading[0].load());
    EXPECT_EQ(e.engine.loadingFile[0], juce::File());
    EXPECT_EQ(e.changes, changes + 1);

    // A weak pointer, because a strong one would keep the state alive and hide a leftover owner.
    // It expires only once the fx table and the runtime have both dropped their references.
    std::weak_ptr<AmpEngine::FxResource> state = e.engine.fx[1];
    e.engine.removeBlock(1);
    EXPECT_TRUE(state.expired()) << "the old runtime is gone and the engine let go";
    EXPECT_EQ(e.runtimeBlocks(), 0u);

    // Missing slots still rebuild; one outside the table touches no slot.
    e.engine.removeBlock(7);
    EXPECT_EQ(e.engine.generation[7], 1);
    e.engine.removeBlock(30);
    e.engine.removeBlock(-1);
    // Counted from before the first removal: slots 0, 1, 7, 30 and -1 give five notifications,
    // whether or not a block was there.
    EXPECT_EQ(e.changes, changes + 5);
}

// The index is a place in the target lane with the moved block still counted. Moving slot 0 within
// 0, 1, 2 to index 2 means in front of block 2, so the result is 1, 0, 2, and index 3 means the
// end. A block coming from another lane needs no such correction: slot 3 to index 1 gives 0, 3, 1,
// 2.
TEST(AmpEngineEditing, MoveBlockCountsPlacesAsBeforeTheMove)
{
    struct Case
    {
        const char* name;
        int slot;
        Lane lane;
        int index;
        // Expected slots over the whole chain; lanes gives the lane at each of those positions.
        std::vector<int> order;
        std::vector<Lane> lanes;
    };
    const auto F = Lane::Front, A = Lane::BranchA, K = Lane::Back;
    const Case cases[] = {
        { "first to index 2", 0, F, 2, { 1, 0, 2, 3 }, { F, F, F, K } },
        { "first to index 3", 0, F, 3, { 1, 2, 0, 3 }, { F, F, F, K } },
        { "last to the front", 2, F, 0, { 2, 0, 1, 3 }, { F, F, F, K } },
        { "to the end of its lane", 1, F, -1, { 0, 2, 1, 3 }, { F, F, F, K } },
        { "into an empty branch", 1, A, 0, { 0, 2, 1, 3 }, { F, F, A, K } },
        { "back block to the front", 3, F, 1, { 0, 3, 1, 2 }, { F, F, F, F } },
        { "missing slot", 9, F, 0, { 0, 1, 2, 3 }, { F, F, F, K } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Engine e;
        e.add(tq::Amp, F);
        e.add(tq::Cab, F);
        e.add(tq::Eq, F);
        e.add(tq::Delay, K);
        // Read after the adds, which fill the control, so that a difference later can come only
        // from moveBlock.
        const int version = e.engine.controls[0].version.load();
        e.engine.moveBlock(c.slot, c.lane, c.index);
        EXPECT_EQ(slotsOf(e.engine.chain), c.order);
        std::vector<Lane> lanes;
        for (const auto& r : e.engine.chain)
            lanes.push_back(r.lane);
        EXPECT_EQ(lanes, c.lanes);
        EXPECT_EQ(e.engine.controls[0].version.load(), version) << "lane is not part of the control";
    }
}

TEST(AmpEngineEditing, DuplicateCopiesTheBlockRightAfterIt)
{
    Engine e;
    e.add(tq::Amp, Lane::Front);
    e.add(tq::Delay, Lane::Front);
    e.add(tq::Cab, Lane::Front);
    // This reference is for use before duplicateBlock, which inserts into the chain and may leave
    // it dangling. The copy is looked up afresh afterwards.
    auto& delay = e.engine.chain[1];
    delay.level = -7.0f;
    delay.params[0] = 800.0f;
    delay.bands[2].on = true;
    // The edits above touch the record alone; this publishes them to the control of slot 1.
    e.engine.writeControl(delay);

    const int copy = e.engine.duplicateBlock(1);
    EXPECT_EQ(copy, 3);
    EXPECT_EQ(slotsOf(e.engine.chain), (std::vector<int> { 0, 1, 3, 2 }));
    // Position 2 holds the copy, whose slot is 3, the smallest one free after 0, 1 and 2. Records
    // are found by position, controls and effect states by slot.
    const auto& r = e.engine.chain[2];
    EXPECT_EQ(r.type, tq::Delay);
    EXPECT_EQ(r.level, -7.0f);
    EXPECT_EQ(r.params[0], 800.0f);
    EXPECT_TRUE(r.bands[2].on);
    EXPECT_EQ(e.engine.controls[3].param(0), 800.0f);
    // The control holds a linear gain: -7 dB is 10^(-7/20), about 0.447.
    EXPECT_NEAR(e.engine.controls[3].levelGain.load(), std::pow(10.0, -7.0 / 20.0), 1e-6);
    ASSERT_TRUE(e.engine.fx[3]);
    EXPECT_NE(e.engine.fx[3], e.engine.fx[1]) << "the copy has a state of its own";

    EXPECT_EQ(e.engine.duplicateBlock(12), -1);
}

TEST(AmpEngineEditing, DuplicateOfAPluginBlockCarriesThePluginAndItsState)
{
    Engine e;
    e.add(tq::Plugin, Lane::Back);
    e.engine.chain[0].plugin = "<PLUGIN name=\"Verb\"/>";
    // Three bytes are enough to show that the binary state travels with the description text.
    e.engine.chain[0].pluginState.append("abc", 3);
    const int copy = e.engine.duplicateBlock(0);
    ASSERT_EQ(copy, 1);
    const auto& r = e.engine.chain[1];
    EXPECT_EQ(r.plugin, "<PLUGIN name=\"Verb\"/>");
    EXPECT_EQ(r.pluginState, e.engine.chain[0].pluginState);
}

TEST(AmpEngineEditing, DuplicateOfAPlayingLooperStartsStoppedSinceItHasNoTake)
{
    Engine e;
    e.add(tq::Looper, Lane::Front);
    auto& looper = e.engine.chain[0];
    looper.params[0] = 3.0f; // playing
    looper.params[1] = -4.0f;
    e.engine.writeControl(looper);

    // The first parameter is the looper's transport and 0 is stopped. Copying the 3 would leave
    // the new looper claiming to play although no take comes with it.
    const int copy = e.engine.duplicateBlock(0);
    ASSERT_EQ(copy, 1);
    EXPECT_EQ(e.engine.chain[1].params[0], 0.0f);
    EXPECT_EQ(e.engine.controls[1].param(0), 0.0f);
    EXPECT_EQ(e.engine.chain[1].params[1], -4.0f) << "the other controls are copied";
    EXPECT_EQ(e.engine.chain[0].params[0], 3.0f) << "the original plays on";
}

TEST(AmpEngineEditing, DuplicateFailsWithoutChangeWhenTheChainIsFull)
{
    Engine e;
    for (int i = 0; i < 24; ++i)
        e.add(tq::Eq, Lane::Front);
    const int changes = e.changes;
    // Slot 3 is occupied, so -1 comes from the lack of a free slot and not from a missing source.
    // The unchanged counter shows that the call gives up before any rebuild.
    EXPECT_EQ(e.engine.duplicateBlock(3), -1);
    EXPECT_EQ(e.engine.chain.size(), 24u);
    EXPECT_EQ(e.changes, changes);
}

TEST(AmpEngineEditing, ResetEqRestoresDefaultsWithoutRebuild)
{
    Engine e;
    e.add(tq::Eq, Lane::Front);
    e.add(tq::Delay, Lane::Front);
    e.add(tq::Amp, Lane::Front);
    // Sets bands, eqLevel and the first parameter alike in three types of block, so that whatever
    // a reset leaves alone can be seen. All went to Front in order, so slot and position agree
    // here.
    for (auto& r : e.engine.chain)
    {
        for (auto& b : r.bands)
        {
            b.on = true;
            b.gain = 5.0f;
        }
        r.eqLevel = -2.0f;
        r.params[0] = 900.0f;
        e.engine.writeControl(r);
    }
    const int changes = e.changes;
    const int version = e.engine.controls[0].version.load();

    e.engine.resetEq(0);
    e.engine.resetEq(1);
    e.engine.resetEq(2);
    e.engine.resetEq(15); // missing: nothing
    EXPECT_EQ(e.changes, changes);

    // What a reset covers depends on the type. The equaliser block loses its bands but keeps its
    // eqLevel of -2; the delay gets its first parameter and eqLevel back to defaults; the
    // amplifier gets eqLevel back but keeps 900 as its parameter.
    const auto& eqBlock = e.engine.chain[0];
    for (const auto& b : eqBlock.bands)
        EXPECT_FALSE(b.on);
    EXPECT_EQ(eqBlock.eqLevel, -2.0f);
    EXPECT_EQ(e.engine.controls[0].version.load(), version + 1);
    // Reads the bands back through the control, since resetting the record alone would leave the
    // control with the old ones.
    std::array<eq::BandSettings, tq::kBlockBands> bands {};
    e.engine.controls[0].copyBands(bands);
    EXPECT_FALSE(bands[3].on);

    const auto& delay = e.engine.chain[1];
    EXPECT_EQ(delay.params[0], 375.0f);
    EXPECT_EQ(delay.eqLevel, 0.0f);
    EXPECT_EQ(e.engine.controls[1].param(0), 375.0f);

    const auto& amp = e.engine.chain[2];
    EXPECT_EQ(amp.params[0], 900.0f);
    EXPECT_EQ(amp.eqLevel, 0.0f);
    // An eqLevel of 0 dB is a linear gain of 1.
    EXPECT_EQ(e.engine.controls[2].eqLevelGain.load(), 1.0f);
}

TEST(AmpEngineEditing, SetChainKeepsTheFirstRecordOfEachValidSlot)
{
    Engine e;
    e.add(tq::Amp, Lane::Front);
    e.add(tq::Delay, Lane::Front);
    // A strong pointer keeps the old state alive, so its address cannot be reused by a new one and
    // the inequality check below stays meaningful.
    auto oldState = e.engine.fx[1];

    // Two records claim slot 3 and the first one wins, so the cabinet is dropped. Slot 30 lies
    // outside the 24 slots and is dropped too.
    auto first3 = tq::chain::defaultBlock(tq::Reverb, 3, Lane::BranchB);
    first3.missingFile = "/gone/Hall.wav";
    auto second3 = tq::chain::defaultBlock(tq::Cab, 3, Lane::Front);
    auto thirty = tq::chain::defaultBlock(tq::Amp, 30, Lane::Front);
    auto delay = tq::chain::defaultBlock(tq::Delay, 1, Lane::Front);
    delay.params[0] = 500.0f;
    // Ordered comparisons with NaN are false, so it can slip through a plain range test. The
    // stored record must end up with 0.
    delay.delayMs = std::numeric_limits<float>::quiet_NaN();
    auto cab = tq::chain::defaultBlock(tq::Cab, 7, Lane::Front);
    cab.file = "/irs/V30.wav";

    // Slot 5 is empty both before and after, which makes it a witness that unused slots are
    // invalidated as well.
    const int generation = e.engine.generation[5];
    e.engine.setChain({ first3, second3, thirty, delay, cab });
    // Records are grouped by lane and keep their given order within one: delay 1 and cabinet 7 in
    // Front, then reverb 3 in branch B, although the reverb was given first.
    EXPECT_EQ(slotsOf(e.engine.chain), (std::vector<int> { 1, 7, 3 }));
    EXPECT_EQ(e.engine.chain[2].type, tq::Reverb);
    EXPECT_EQ(e.engine.chain[2].missingFile, "/gone/Hall.wav");
    EXPECT_TRUE(e.engine.chain[1].file.isEmpty()) << "a file is set again only by a successful load";
    EXPECT_EQ(e.engine.chain[0].delayMs, 0.0f);
    EXPECT_EQ(e.engine.controls[0].type.load(), -1);
    EXPECT_EQ(e.engine.controls[3].type.load(), tq::Reverb);
    EXPECT_EQ(e.engine.controls[1].param(0), 500.0f);
    EXPECT_EQ(e.engine.generation[5], generation + 1) << "every slot's loads are invalidated";
    ASSERT_TRUE(e.engine.fx[1]);
    EXPECT_NE(e.engine.fx[1], oldState) << "effect states are made anew";
    EXPECT_TRUE(e.engine.fx[3]);
    EXPECT_FALSE(e.engine.fx[7]);
    EXPECT_FALSE(e.engine.fx[0]);
    EXPECT_EQ(e.runtimeBlocks(), 3u);

    // A damaged preset may hold a path that is not absolute; it names no file to load.
    auto relative = tq::chain::defaultBlock(tq::Cab, 2, Lane::Front);
    relative.file = "irs/V30.wav";
    e.engine.setChain({ relative });
    EXPECT_EQ(slotsOf(e.engine.chain), (std::vector<int> { 2 }));
    EXPECT_TRUE(e.engine.chain[0].file.isEmpty());
}

TEST(AmpEngineEditing, RestoreOfAnEqualChainRebuildsOnceAndKeepsEverything)
{
    Engine e;
    e.add(tq::Amp, Lane::Front);
    e.add(tq::Delay, Lane::BranchA);
    e.add(tq::Plugin, Lane::Back);
    e.engine.chain[2].plugin = "<PLUGIN name=\"Verb\"/>";
    // An empty resource will do, as only its identity is compared. The table is changed by hand,
    // so the rebuild below has to take it into the runtime.
    e.engine.plugins[2] = std::make_shared<AmpEngine::PluginResource>();
    e.engine.rebuild();
    const auto snapshot = e.engine.chain;
    const auto state = e.engine.fx[1];
    const auto plugin = e.engine.plugins[2];
    // Generations that stay equal mean that a load still running for one of these slots keeps its
    // validity across the restore.
    const auto generations = e.engine.generation;
    const int changes = e.changes;

    e.engine.restoreChain(snapshot);
    EXPECT_EQ(e.changes, changes + 2) << "one rebuild and the final notification";
    EXPECT_EQ(e.engine.fx[1], state);
    EXPECT_EQ(e.engine.plugins[2], plugin);
    EXPECT_EQ(e.engine.generation, generations);
    ASSERT_EQ(e.engine.chain.size(), snapshot.size());
    for (std::size_t i = 0; i < snapshot.size(); ++i)
        EXPECT_TRUE(AmpEngine::sameBlock(e.engine.chain[i], snapshot[i]));
}

TEST(AmpEngineEditing, RestoreReplacesChangedBlocksAndKeepsTheOthers)
{
    Engine e;
    e.add(tq::Amp, Lane::Front);   // 0, stays
    e.add(tq::Delay, Lane::Front); // 1, becomes a chorus
    e.add(tq::Comp, Lane::Back);   // 2, removed
    const auto snapshotAmp = e.engine.chain[0];
    // Keeps the delay's state alive, so that a different address for the chorus proves a new
    // object.
    const auto keptState = e.engine.fx[1];

    auto amp = snapshotAmp;
    amp.level = -5.0f;
    amp.lane = Lane::BranchA;
    auto chorus = tq::chain::defaultBlock(tq::Chorus, 1, Lane::Front);
    chorus.params[0] = 0.5f;
    auto added = tq::chain::defaultBlock(tq::Cab, 6, Lane::Back);
    added.missingFile = "/gone/V30.wav";
    added.missingTitle = "V30 from the catalogue";

    e.engine.restoreChain({ amp, chorus, added });
    // The lane change puts the amplifier behind the chorus: Front holds 1, BranchA holds 0 and
    // Back holds 6.
    EXPECT_EQ(slotsOf(e.engine.chain), (std::vector<int> { 1, 0, 6 }));
    EXPECT_EQ(e.engine.chain[1].lane, Lane::BranchA);
    EXPECT_EQ(e.engine.controls[0].levelDb.load(), -5.0f);
    EXPECT_EQ(e.engine.controls[1].type.load(), tq::Chorus);
    EXPECT_EQ(e.engine.controls[1].param(0), 0.5f);
    // Slot 1 stays occupied but changes type, so its control and effect state have to change
    // together; a state made for a delay must not serve a chorus.
    ASSERT_TRUE(e.engine.fx[1]);
    EXPECT_NE(e.engine.fx[1], keptState);
    EXPECT_EQ(e.engine.fx[1]->type, tq::Chorus);
    EXPECT_FALSE(e.engine.fx[2]);
    EXPECT_EQ(e.engine.controls[2].type.load(), -1);
    EXPECT_EQ(e.engine.chain[2].missingFile, "/gone/V30.wav");
    EXPECT_EQ(e.engine.chain[2].missingTitle, "V30 from the catalogue");
}

TEST(AmpEngineEditing, RestoreThatUnloadsAFileKeepsTheMissingFileMarker)
{
    Engine e;
    e.add(tq::Cab, Lane::Front);
    // Written straight into the record, so the restore goes from a block that names a file to one
    // that names none.
    e.engine.chain[0].file = "/irs/V30.wav";
    auto given = e.engine.chain;
    given[0].file.clear();
    given[0].missingFile = "/gone/Greenback.wav";
    given[0].missingTitle = "Greenback";
    e.engine.restoreChain(given);
    // Clearing the file must not wipe the marker that came with the given chain, or the restored
    // block would no longer say which file is missing.
    EXPECT_TRUE(e.engine.chain[0].file.isEmpty());
    EXPECT_EQ(e.engine.chain[0].missingFile, "/gone/Greenback.wav");
    EXPECT_EQ(e.engine.chain[0].missingTitle, "Greenback");
}
} // namespace

namespace
{
// A size-switchable WaveNet whose array head has kernel size 3: it loads at full width and
// refuses every narrower one.
std::unique_ptr<nam::DSP> headKernelThreeSlimmable()
{
    // Two dilations make two layers, hence the factor 2 in the weight count below. The widths on
    // offer are 2 and 4 channels.
    const nlohmann::json array = {
        { "input_size", 1 },
        { "condition_size", 1 },
        { "channels", 4 },
        { "bottleneck", 4 },
        { "kernel_size", 2 },
        { "dilations", { 1, 2 } },
        { "activation", "Tanh" },
        { "head", { { "out_channels", 1 }, { "kernel_size", 3 }, { "bias", true } } },
        { "slimmable", { { "method", "slice_channels_uniform" }, { "kwargs", { { "allowed_channels", { 2, 4 } } } } } },
    };
    // Rechannel 4; per layer a 4 x 4 x 2 convolution with bias, a 4-weight mix-in and a 4 x 4
    // 1x1 with bias (60); the head 4 x 3 taps and a bias; the head scale.
    const std::vector<float> weights(4 + 2 * 60 + 13 + 1, 0.1f);
    // The weights must match the configuration in number: 4 + 120 + 13 + 1 = 138.
    const nlohmann::json file = { { "version", "0.7.0" },
                                  { "architecture", "WaveNet" },
                                  { "config", { { "layers", { array } }, { "head_scale", 0.5 } } },
                                  { "weights", weights },
                                  { "sample_rate", 48000.0 } };
    return nam::get_dsp(file);
}

TEST(AmpEngineEditing, RestoreCompletesWhenTheModelRefusesTheRestoredWidth)
{
    Engine e;
    // Sets the chain's rate and block size, which are read back through chainRate and chainBlock
    // when the model is prepared.
    e.engine.prepare(48000.0, 64);
    e.add(tq::Amp, Lane::Front);
    auto resource = std::make_shared<AmpEngine::NamResource>();
    resource->model = headKernelThreeSlimmable();
    // A second view of the object that model owns, valid only while the resource keeps that model.
    // The cast gives null for a model without switchable widths, which the assertion rules out.
    resource->slimmable = dynamic_cast<nam::SlimmableModel*>(resource->model.get());
    ASSERT_NE(resource->slimmable, nullptr);
    resource->info.sampleRate = 48000.0;
    // The model is prepared before it enters the table, and the rebuild then takes it into the
    // runtime.
    e.engine.prepareNam(*resource, e.engine.chainRate.load(), e.engine.chainBlock.load());
    e.engine.nam[0] = resource;
    e.engine.rebuild();

    auto amp = e.engine.chain[0];
    // Asks for less than full width, which this model refuses. The cabinet added behind it shows
    // whether the restore runs to its end despite the refusal.
    amp.quality = 0.2f;
    auto cab = tq::chain::defaultBlock(tq::Cab, 1, Lane::Front);
    const int changes = e.changes;
    EXPECT_NO_THROW(e.engine.restoreChain({ amp, cab }));

    EXPECT_EQ(slotsOf(e.engine.chain), (std::vector<int> { 0, 1 }));
    EXPECT_EQ(e.engine.chain[0].quality, 1.0f) << "the record keeps the width the model plays";
    EXPECT_GT(e.changes, changes);
    EXPECT_EQ(e.runtimeBlocks(), 2u);
    EXPECT_EQ(e.engine.nam[0], resource);
    // Asking directly gives the same refusal, reported as false and not as an exception, and the
    // full width is still accepted afterwards.
    EXPECT_FALSE(e.engine.setModelSize(0, 0.2f)) << "the narrower width is refused";
    EXPECT_TRUE(e.engine.setModelSize(0, 1.0f));
}
} // namespace
