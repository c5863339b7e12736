/*
 * Checks the functions that edit a chain of blocks as plain data, with no engine or audio
 * involved. The first part covers defaults, slot numbers, placement by lane, equaliser reset,
 * comparison and the clean-up of incoming records. The second part covers restore plans, which
 * compare the current chain with a wanted one and list the fewest removals, additions, file loads,
 * plug-in reloads and model resizes that lead there. Throughout, a slot is a block's identity
 * while its place in the vector is the playing order, and that order must stay sorted by lane.
 */
#include "engine/ChainEditing.h"

#include "support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

namespace
{
using tq::test::slotsOf;
using tq::BlockDesc;
using tq::BlockType;
using tq::Lane;
namespace chain = tq::chain;

// Puts slot and lane first for readable test data; defaultBlock itself takes the type first.
BlockDesc block(int slot, Lane lane, BlockType type = tq::Amp)
{
    return chain::defaultBlock(type, slot, lane);
}

// Front: 0 1 2; A: 3 4; B: 5 6; Back: 7.
std::vector<BlockDesc> fourLanes()
{
    // Each slot number equals its position in the vector, so expected positions in the tests can
    // be read off directly.
    return { block(0, Lane::Front),   block(1, Lane::Front),   block(2, Lane::Front),   block(3, Lane::BranchA),
             block(4, Lane::BranchA), block(5, Lane::BranchB), block(6, Lane::BranchB), block(7, Lane::Back) };
}

TEST(ChainEditing, DefaultBandsByType)
{
    struct Band
    {
        bool on;
        int type;
        float freq, q;
    };
    const Band eqBlock[8] = { { false, 3, 80, 0.707f }, { false, 0, 200, 0.9f },   { false, 0, 500, 0.9f },
                              { false, 0, 1000, 0.9f }, { false, 0, 2000, 0.9f },  { false, 0, 3500, 0.9f },
                              { false, 0, 6000, 0.9f }, { false, 4, 9000, 0.707f } };
    // Three of these bands are switched on by default, but since each band starts with a gain of 0
    // the tests also pin the gain, slope and dynamics values that both sets share.
    const Band other[8] = { { true, 1, 120, 0.707f },  { true, 0, 650, 0.7f },    { false, 0, 2000, 1.0f },
                            { true, 2, 3200, 0.707f }, { false, 0, 2000, 0.9f },  { false, 0, 3500, 0.9f },
                            { false, 0, 6000, 0.9f },  { false, 4, 9000, 0.707f } };
    for (BlockType type : { tq::Eq, tq::Amp, tq::Cab, tq::Delay, tq::Plugin })
    {
        SCOPED_TRACE(tq::typeId(type));
        const auto bands = chain::defaultBands(type);
        // Only the equaliser block has a set of its own; the four other types tried here share the
        // second one.
        const Band* want = type == tq::Eq ? eqBlock : other;
        for (int i = 0; i < 8; ++i)
        {
            SCOPED_TRACE(i);
            const auto& b = bands[static_cast<std::size_t>(i)];
            EXPECT_EQ(b.on, want[i].on);
            EXPECT_EQ(b.type, want[i].type);
            EXPECT_EQ(b.freq, want[i].freq);
            EXPECT_EQ(b.q, want[i].q);
            EXPECT_EQ(b.gain, 0.0f);
            EXPECT_EQ(b.slope, 1);
            EXPECT_EQ(b.dynRange, 0.0f);
            EXPECT_EQ(b.dynThreshold, -24.0f);
            EXPECT_EQ(b.dynAttack, 10.0f);
            EXPECT_EQ(b.dynRelease, 120.0f);
            EXPECT_EQ(b.channels, 0);
        }
    }
}

TEST(ChainEditing, DefaultBlockByType)
{
    struct Case
    {
        BlockType type;
        bool eqOn;
        float param0; // first parameter: an effect's default, else 0
    };
    // Delay time 375 ms, reverb type "Halle" (1), drive's first value is checked below.
    const Case cases[] = { { tq::Amp, true, 0 },     { tq::Cab, true, 0 },      { tq::Eq, true, 0 },
                           { tq::Plugin, false, 0 }, { tq::Delay, false, 375 }, { tq::Reverb, false, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(tq::typeId(c.type));
        const auto r = chain::defaultBlock(c.type, 5, Lane::Back);
        EXPECT_EQ(r.slot, 5);
        EXPECT_EQ(r.lane, Lane::Back);
        EXPECT_TRUE(r.on);
        EXPECT_EQ(r.level, 0.0f);
        EXPECT_EQ(r.quality, 1.0f);
        EXPECT_TRUE(r.file.isEmpty());
        EXPECT_TRUE(r.normalize);
        EXPECT_EQ(r.eqOn, c.eqOn);
        EXPECT_TRUE(r.eqPost);
        EXPECT_TRUE(r.eqSimple);
        EXPECT_EQ(r.params[0], c.param0);
        EXPECT_EQ(r.params[11], 0.0f);
        EXPECT_TRUE(r.plugin.isEmpty());
        EXPECT_EQ(r.pluginState.getSize(), 0u);
    }
}

// A wanted slot is granted if it is in range and unused. Otherwise the lowest free slot is
// returned, or -1 when there is none.
TEST(ChainEditing, FreeSlot)
{
    std::vector<BlockDesc> c { block(0, Lane::Front), block(2, Lane::Front), block(3, Lane::Back) };
    struct Case
    {
        int wanted, result;
    };
    // Slots 0, 2 and 3 are taken, so the lowest free one is 1. Asking for 2 (taken), for 24 or 99
    // (past the last slot, 23) or for -1 falls back to it, while 7 and 23 are granted as asked.
    const Case cases[] = { { -1, 1 }, { 1, 1 }, { 2, 1 }, { 7, 7 }, { 23, 23 }, { 24, 1 }, { 99, 1 } };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.wanted);
        EXPECT_EQ(chain::freeSlot(c, k.wanted), k.result);
    }
    std::vector<BlockDesc> full;
    for (int s = 0; s < tq::kMaxBlocks; ++s)
        full.push_back(block(s, Lane::Front));
    EXPECT_EQ(chain::freeSlot(full, -1), -1);
    // A valid wanted slot does not help in a full chain: the answer is still -1.
    EXPECT_EQ(chain::freeSlot(full, 5), -1);
}

// The index counts within the lane and the result is a position in the whole chain. Branch A
// starts at position 3, so index 1 there gives 4.
TEST(ChainEditing, InsertPositionWithinLanes)
{
    const auto c = fourLanes();
    struct Case
    {
        Lane lane;
        int index;
        std::size_t pos;
    };
    // A negative index and one past the lane's end both mean the end of that lane: for Front, -1
    // and 9 both give 3, just before branch A's first block.
    const Case cases[] = {
        { Lane::Front, 0, 0 },   { Lane::Front, 2, 2 },   { Lane::Front, 3, 3 },   { Lane::Front, 9, 3 },
        { Lane::Front, -1, 3 },  { Lane::BranchA, 0, 3 }, { Lane::BranchA, 1, 4 }, { Lane::BranchA, -1, 5 },
        { Lane::BranchB, 0, 5 }, { Lane::BranchB, 2, 7 }, { Lane::Back, 0, 7 },    { Lane::Back, -5, 8 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.lane) + "/" + std::to_string(k.index));
        EXPECT_EQ(chain::insertPosition(c, k.lane, k.index), k.pos);
    }

    // Empty lanes: the end of an empty lane is before the first block of a later lane.
    const std::vector<BlockDesc> frontAndBack { block(0, Lane::Front), block(1, Lane::Back) };
    EXPECT_EQ(chain::insertPosition(frontAndBack, Lane::BranchB, 0), 1u);
    EXPECT_EQ(chain::insertPosition(frontAndBack, Lane::BranchA, -1), 1u);
    EXPECT_EQ(chain::insertPosition({}, Lane::Back, 3), 0u);
}

TEST(ChainEditing, InsertKeepsTheChainOrderedByLane)
{
    // Traced by slot: 0, then 1 0, then 1 2 0, then 1 3 2 0 (index 5 in the empty branch A means
    // its end), then 4 1 3 2 0, and finally 4 1 3 5 2 0.
    std::vector<BlockDesc> c;
    chain::insertInLane(c, block(0, Lane::Back), -1);
    chain::insertInLane(c, block(1, Lane::Front), -1);
    chain::insertInLane(c, block(2, Lane::BranchB), 0);
    chain::insertInLane(c, block(3, Lane::BranchA), 5);
    chain::insertInLane(c, block(4, Lane::Front), 0);
    chain::insertInLane(c, block(5, Lane::BranchB), 0);
    EXPECT_EQ(slotsOf(c), (std::vector<int> { 4, 1, 3, 5, 2, 0 }));
    for (std::size_t i = 1; i < c.size(); ++i)
        EXPECT_LE(c[i - 1].lane, c[i].lane);
    // The argument is a position in the chain, not a slot. Position 4 holds slot 2, the second
    // block of branch B, so its place is 1; position 5 holds slot 0, the first in Back, so its
    // place is 0.
    EXPECT_EQ(chain::placeInLane(c, 1), 1);
    EXPECT_EQ(chain::placeInLane(c, 4), 1);
    EXPECT_EQ(chain::placeInLane(c, 5), 0);
}

// What a reset touches depends on the type. Bands return to the type's defaults in each case here,
// but the equaliser's level and the effect parameters are handled differently.
TEST(ChainEditing, ResetEqualiserByType)
{
    auto eqBlock = block(0, Lane::Front, tq::Eq);
    eqBlock.bands[2].on = true;
    eqBlock.bands[2].gain = 6.0f;
    eqBlock.eqLevel = -3.0f;
    chain::resetEqualiser(eqBlock);
    for (const auto& b : eqBlock.bands)
        EXPECT_FALSE(b.on);
    // For an equaliser block the level is left alone, unlike for the two types below, where it
    // returns to 0.
    EXPECT_EQ(eqBlock.eqLevel, -3.0f);

    auto delay = block(1, Lane::Front, tq::Delay);
    delay.params[0] = 1200.0f;
    delay.eqLevel = 4.0f;
    delay.eqOn = true;
    delay.bands[4].on = true;
    chain::resetEqualiser(delay);
    // An effect's own parameters return to their defaults together with the equaliser: the delay
    // time goes from 1200 back to 375 ms.
    EXPECT_EQ(delay.params[0], 375.0f);
    EXPECT_EQ(delay.eqLevel, 0.0f);
    EXPECT_TRUE(delay.eqOn) << "switches stay";
    EXPECT_FALSE(delay.bands[4].on);

    auto amp = block(2, Lane::Front, tq::Amp);
    amp.params[1] = 0.8f;
    amp.eqLevel = 2.0f;
    amp.level = -4.0f;
    chain::resetEqualiser(amp);
    EXPECT_EQ(amp.params[1], 0.8f) << "a parametric model's controls stay";
    EXPECT_EQ(amp.eqLevel, 0.0f);
    EXPECT_EQ(amp.level, -4.0f);
    // Defaults for an amplifier include switched-on bands, so a reset must not simply turn each
    // band off.
    EXPECT_TRUE(amp.bands[0].on);
}

// Equality here means that no undo step is needed. Each row changes one thing in a copy of the
// base block, so a field left out of the comparison fails under its own name.
TEST(ChainEditing, SameBlockComparesWhatTheUndoHistoryNeeds)
{
    BlockDesc base = block(3, Lane::BranchA, tq::Cab);
    base.file = "/irs/Greenback.wav";
    base.plugin = "";
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(BlockDesc&);
        bool same;
    };
    const Case cases[] = {
        { "copy", [](BlockDesc&) {}, true },
        { "catalogue title", [](BlockDesc& r) { r.missingTitle = "Other"; }, true },
        { "plug-in state", [](BlockDesc& r) { r.pluginState.append("x", 1); }, true },
        { "file letter case", [](BlockDesc& r) { r.file = "/IRS/greenback.WAV"; }, true },
        { "file", [](BlockDesc& r) { r.file = "/irs/V30.wav"; }, false },
        { "missing file letter case", [](BlockDesc& r) { r.missingFile = "/A.wav"; }, false },
        { "slot", [](BlockDesc& r) { r.slot = 4; }, false },
        { "type", [](BlockDesc& r) { r.type = tq::Amp; }, false },
        { "lane", [](BlockDesc& r) { r.lane = Lane::BranchB; }, false },
        { "on", [](BlockDesc& r) { r.on = false; }, false },
        { "level", [](BlockDesc& r) { r.level = -0.5f; }, false },
        { "quality", [](BlockDesc& r) { r.quality = 0.5f; }, false },
        { "input", [](BlockDesc& r) { r.input = 1.0f; }, false },
        { "invert", [](BlockDesc& r) { r.invert = true; }, false },
        { "normalize", [](BlockDesc& r) { r.normalize = false; }, false },
        { "delay", [](BlockDesc& r) { r.delayMs = 1.0f; }, false },
        { "pan", [](BlockDesc& r) { r.pan = 0.1f; }, false },
        { "eq on", [](BlockDesc& r) { r.eqOn = false; }, false },
        { "eq post", [](BlockDesc& r) { r.eqPost = false; }, false },
        { "eq level", [](BlockDesc& r) { r.eqLevel = 1.0f; }, false },
        { "eq simple", [](BlockDesc& r) { r.eqSimple = false; }, false },
        { "parameter", [](BlockDesc& r) { r.params[11] = 1.0f; }, false },
        { "layout", [](BlockDesc& r) { r.paramLayout = "k"; }, false },
        { "plug-in", [](BlockDesc& r) { r.plugin = "<P/>"; }, false },
        { "band on", [](BlockDesc& r) { r.bands[7].on = true; }, false },
        { "band type", [](BlockDesc& r) { r.bands[7].type = 0; }, false },
        { "band frequency", [](BlockDesc& r) { r.bands[0].freq = 121.0f; }, false },
        { "band gain", [](BlockDesc& r) { r.bands[1].gain = 1.0f; }, false },
        { "band quality", [](BlockDesc& r) { r.bands[2].q = 2.0f; }, false },
        { "band slope", [](BlockDesc& r) { r.bands[3].slope = 2; }, false },
        { "band range", [](BlockDesc& r) { r.bands[4].dynRange = 6.0f; }, false },
        { "band threshold", [](BlockDesc& r) { r.bands[4].dynThreshold = -20.0f; }, false },
        { "band attack", [](BlockDesc& r) { r.bands[5].dynAttack = 5.0f; }, false },
        { "band release", [](BlockDesc& r) { r.bands[6].dynRelease = 50.0f; }, false },
        { "band channels", [](BlockDesc& r) { r.bands[6].channels = 1; }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BlockDesc other = base;
        c.change(other);
        EXPECT_EQ(chain::sameBlock(base, other), c.same);
        // Compared in both directions, because the result must not depend on which block comes
        // first.
        EXPECT_EQ(chain::sameBlock(other, base), c.same);
    }

    BlockDesc withNan = base;
    withNan.params[4] = nan;
    // NaN is unequal to itself, so a block that contains one does not even match itself and will
    // read as changed. The parameters and the bands are compared separately, hence one check for
    // each.
    EXPECT_FALSE(chain::sameBlock(withNan, withNan));
    withNan = base;
    withNan.bands[2].gain = nan;
    EXPECT_FALSE(chain::sameBlock(withNan, withNan));
}

// Records from outside are filtered by slot first: a number out of range or already seen drops the
// record, and the first one with a given slot wins. Bad values in a record that stays are replaced
// instead.
TEST(ChainEditing, UsableRecordsDropOutOfRangeAndRepeatedSlots)
{
    auto first3 = block(3, Lane::Back, tq::Cab);
    auto second3 = block(3, Lane::Front, tq::Delay);
    auto thirty = block(30, Lane::Front);
    auto negative = block(-1, Lane::Front);
    // The slot is valid, so this record is kept, with the unknown type turned into an equaliser,
    // the unknown lane into Front and the NaN level into -100.
    auto broken = block(5, static_cast<Lane>(9), static_cast<BlockType>(40));
    broken.level = std::numeric_limits<float>::quiet_NaN();
    const auto usable = chain::usableRecords({ first3, thirty, second3, negative, broken });
    ASSERT_EQ(usable.size(), 2u);
    // The order of the input is kept: slot 3 in Back still comes before slot 5 in Front, so
    // sorting by lane is not part of this step.
    EXPECT_EQ(usable[0].slot, 3);
    EXPECT_EQ(usable[0].type, tq::Cab);
    EXPECT_EQ(usable[1].slot, 5);
    EXPECT_EQ(usable[1].type, tq::Eq);
    EXPECT_EQ(usable[1].lane, Lane::Front);
    EXPECT_EQ(usable[1].level, -100.0f);

    std::vector<BlockDesc> many;
    // The slots run from 0 to 29 and then from 0 to 9 again. 24 to 29 are out of range and the
    // last ten are repeats, which leaves exactly one record for each valid slot.
    for (int n = 0; n < 40; ++n)
        many.push_back(block(n % 30, Lane::Front));
    EXPECT_EQ(chain::usableRecords(many).size(), static_cast<std::size_t>(tq::kMaxBlocks));
}

// ---------------------------------------------------------------------------------------
// Least-change restore plans.

struct Facts
{
    std::map<int, juce::String> loading;
    std::vector<int> plugins;
    std::vector<int> slimmable;

    // The returned functions capture this object by pointer and read its members when called, so
    // it must outlive them. A temporary is enough when the plan is computed in the same full
    // expression.
    chain::SlotFacts get() const
    {
        chain::SlotFacts f;
        f.loadingFile = [this](int s) {
            auto it = loading.find(s);
            // An empty string means that nothing is being loaded for the slot.
            return it == loading.end() ? juce::String() : it->second;
        };
        f.hasPlugin = [this](int s) { return std::find(plugins.begin(), plugins.end(), s) != plugins.end(); };
        f.slimmable = [this](int s) { return std::find(slimmable.begin(), slimmable.end(), s) != slimmable.end(); };
        return f;
    }
};

std::vector<BlockDesc> threeBlocks()
{
    auto amp = block(0, Lane::Front, tq::Amp);
    amp.file = "/models/Plexi.nam";
    auto cab = block(1, Lane::Front, tq::Cab);
    cab.file = "/irs/V30.wav";
    auto plugin = block(2, Lane::Back, tq::Plugin);
    plugin.plugin = "<PLUGIN name=\"Verb\"/>";
    return { amp, cab, plugin };
}

TEST(ChainEditing, RestoreOfAnEqualChainDoesNothingButReplaceTheRecords)
{
    const auto current = threeBlocks();
    Facts facts;
    // The plug-in in slot 2 counts as created; without this the plan would ask for a reload even
    // though the records match.
    facts.plugins = { 2 };
    auto given = current;
    given[1].file = "/IRS/v30.WAV"; // letter case only
    given[0].level = -3.0f;         // a plain setting travels with the records
    const auto plan = chain::planRestore(current, given, facts.get());
    EXPECT_TRUE(plan.remove.empty());
    EXPECT_TRUE(plan.add.empty());
    EXPECT_TRUE(plan.loads.empty());
    EXPECT_TRUE(plan.resizes.empty());
    EXPECT_TRUE(plan.pluginReloads.empty());
    ASSERT_EQ(plan.chain.size(), 3u);
    EXPECT_EQ(plan.chain[0].level, -3.0f);
    // Paths that differ only in letter case count as the same file, and the current spelling stays
    // in the plan's records, so they still match what is loaded.
    EXPECT_EQ(plan.chain[1].file, "/irs/V30.wav") << "the loaded file is kept";
}

TEST(ChainEditing, RestorePlans)
{
    // The lists are, in order, slots to remove, slots to add, files to load, plug-ins to reload,
    // models to resize, and the slots of the resulting chain in playing order.
    struct Case
    {
        const char* name;
        void (*edit)(std::vector<BlockDesc>& given, Facts& facts);
        std::vector<int> remove;
        std::vector<int> add;
        std::vector<std::pair<int, std::string>> loads;
        std::vector<int> pluginReloads;
        std::vector<int> resizes;
        std::vector<int> order;
    };
    const Case cases[] = {
        { "block removed", [](auto& g, auto&) { g.erase(g.begin() + 1); }, { 1 }, {}, {}, {}, {}, { 0, 2 } },
        { "type changed",
          [](auto& g, auto&) { g[1] = block(1, Lane::Front, tq::Delay); },
          { 1 },
          { 1 },
          {},
          {},
          {},
          { 0, 1, 2 } },
        { "block added with a file",
          [](auto& g, auto&) {
              auto hall = block(9, Lane::BranchA, tq::IrHall);
              hall.file = "/halls/Church.wav";
              g.push_back(hall);
          },
          {},
          { 9 },
          { { 9, "/halls/Church.wav" } },
          {},
          {},
          { 0, 1, 9, 2 } },
        { "file changed",
          [](auto& g, auto&) { g[0].file = "/models/JCM.nam"; },
          {},
          {},
          { { 0, "/models/JCM.nam" } },
          {},
          {},
          { 0, 1, 2 } },
        { "file unloaded", [](auto& g, auto&) { g[1].file = ""; }, {}, {}, { { 1, "" } }, {}, {}, { 0, 1, 2 } },
        { "load in flight of the same file",
          [](auto& g, Facts& f) {
              f.loading[0] = "/models/JCM.nam";
              g[0].file = "/models/jcm.nam";
          },
          {},
          {},
          {},
          {},
          {},
          { 0, 1, 2 } },
        { "load in flight of another file",
          [](auto&, Facts& f) { f.loading[0] = "/models/JCM.nam"; },
          {},
          {},
          { { 0, "/models/Plexi.nam" } },
          {},
          {},
          { 0, 1, 2 } },
        { "quality of a size-switchable model",
          [](auto& g, Facts& f) {
              f.slimmable = { 0 };
              g[0].quality = 0.25f;
          },
          {},
          {},
          {},
          {},
          { 0 },
          { 0, 1, 2 } },
        { "quality of a fixed model", [](auto& g, auto&) { g[0].quality = 0.25f; }, {}, {}, {}, {}, {}, { 0, 1, 2 } },
        { "other plug-in",
          [](auto& g, auto&) { g[2].plugin = "<PLUGIN name=\"Delay\"/>"; },
          {},
          {},
          {},
          { 2 },
          {},
          { 0, 1, 2 } },
        { "plug-in not yet created", [](auto&, Facts& f) { f.plugins.clear(); }, {}, {}, {}, { 2 }, {}, { 0, 1, 2 } },
        { "lanes reordered",
          [](auto& g, auto&) {
              g[0].lane = Lane::Back;
              g[2].lane = Lane::Front;
          },
          {},
          {},
          {},
          {},
          {},
          { 1, 2, 0 } },
        { "repeated and invalid slots",
          [](auto& g, auto&) {
              g.push_back(block(1, Lane::Front, tq::Delay));
              g.push_back(block(24, Lane::Front, tq::Delay));
          },
          {},
          {},
          {},
          {},
          {},
          { 0, 1, 2 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto current = threeBlocks();
        auto given = current;
        Facts facts;
        // Set before the edit runs, so that a case can take the plug-in away again.
        facts.plugins = { 2 };
        c.edit(given, facts);
        const auto plan = chain::planRestore(current, given, facts.get());
        EXPECT_EQ(plan.remove, c.remove);
        std::vector<int> added;
        for (const auto& r : plan.add)
            added.push_back(r.slot);
        EXPECT_EQ(added, c.add);
        std::vector<std::pair<int, std::string>> loads;
        // Paths are converted to standard strings so that the whole list can be compared with the
        // expected pairs at once.
        for (const auto& [slot, file] : plan.loads)
            loads.emplace_back(slot, file.toStdString());
        EXPECT_EQ(loads, c.loads);
        EXPECT_EQ(plan.pluginReloads, c.pluginReloads);
        std::vector<int> resized;
        for (const auto& [slot, quality] : plan.resizes)
        {
            resized.push_back(slot);
            // Runs only for plans that contain a resize, and the case that expects one asks for
            // 0.25.
            EXPECT_EQ(quality, 0.25f);
        }
        EXPECT_EQ(resized, c.resizes);
        EXPECT_EQ(slotsOf(plan.chain), c.order);
        // Whatever the edit did, the planned chain must come out sorted by lane.
        for (std::size_t i = 1; i < plan.chain.size(); ++i)
            EXPECT_LE(plan.chain[i - 1].lane, plan.chain[i].lane);
    }
}

// The looper's first parameter is its transport mode, which belongs to the running block and not
// to the stored settings. It is taken from the current chain when slot and type stay the same, and
// set to 0 for a new looper.
TEST(ChainEditing, ALooperThatStaysKeepsItsTransportModeAndNothingElse)
{
    auto looper = block(3, Lane::Back, tq::Looper);
    looper.params[0] = 3.0f; // playing
    looper.params[1] = -6.0f;
    const std::vector<BlockDesc> current { looper };

    auto stored = looper;
    stored.params[0] = 1.0f; // recording when it was stored
    stored.params[1] = 2.0f;
    stored.level = -4.0f;
    // The temporary facts live until the end of this statement, which covers the whole call that
    // uses them.
    const auto plan = chain::planRestore(current, { stored }, Facts {}.get());
    ASSERT_EQ(plan.chain.size(), 1u);
    EXPECT_EQ(plan.chain[0].params[0], 3.0f);
    EXPECT_EQ(plan.chain[0].params[1], 2.0f);
    EXPECT_EQ(plan.chain[0].level, -4.0f);

    // A looper that is new to its slot has no take and waits for the user: its stored
    // "Aufnahme" is no press.
    auto moved = stored;
    // With another slot number this is no longer the same block to the plan, so there is no
    // running mode to carry over and the stored 1 is replaced by 0.
    moved.slot = 4;
    const auto fresh = chain::planRestore(current, { moved }, Facts {}.get());
    ASSERT_EQ(fresh.chain.size(), 1u);
    EXPECT_EQ(fresh.chain[0].params[0], 0.0f);
    EXPECT_EQ(fresh.chain[0].params[1], 2.0f);

    // Other kinds keep their first parameter as stored.
    auto delay = block(3, Lane::Back, tq::Delay);
    auto stretched = delay;
    stretched.params[0] = 700.0f;
    // The exception is tied to the looper type: the delay also stays in its slot, yet its first
    // parameter goes from 375 to the stored 700.
    const auto other = chain::planRestore({ delay }, { stretched }, Facts {}.get());
    ASSERT_EQ(other.chain.size(), 1u);
    EXPECT_EQ(other.chain[0].params[0], 700.0f);
}
} // namespace
