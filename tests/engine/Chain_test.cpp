/*
 * Pins down the block description that presets are built from: the type numbers and ids, the
 * lanes, and the copying and repair of a block. The type tests walk a handwritten table and
 * compare each conversion with it, then feed in values outside the table to see the fallback. The
 * description tests work on local blocks, first checking that copies own their plug-in bytes and
 * then that sanitise replaces broken fields and reports whether it did.
 */
#include "engine/Chain.h"

#include "engine/EffectParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
using tq::BlockDesc;
using tq::BlockType;
using tq::Lane;

// The three flags are independent of each other: IrHall is both an effect and a file type, while
// Plugin and Eq are none of the three.
struct TypeCase
{
    BlockType type;
    const char* id;
    bool effect;
    bool file;
    bool switchableEq;
};

// Written out by hand: the persisted ids and the groups every part of the engine relies on.
const TypeCase kTypes[] = {
    { tq::Amp, "amp", false, true, true },          { tq::Cab, "cab", false, true, true },
    { tq::Eq, "eq", false, false, false },          { tq::Delay, "delay", true, false, false },
    { tq::Reverb, "reverb", true, false, false },   { tq::Comp, "comp", true, false, false },
    { tq::Filter, "filter", true, false, false },   { tq::IrHall, "irhall", true, true, false },
    { tq::Wah, "wah", true, false, false },         { tq::Pitch, "pitch", true, false, false },
    { tq::Octaver, "octaver", true, false, false }, { tq::Flanger, "flanger", true, false, false },
    { tq::Phaser, "phaser", true, false, false },   { tq::Chorus, "chorus", true, false, false },
    { tq::Tremolo, "tremolo", true, false, false }, { tq::Drive, "drive", true, false, false },
    { tq::Volume, "volume", true, false, false },   { tq::Plugin, "plugin", false, false, false },
    { tq::Room, "room", true, false, false },       { tq::Looper, "looper", true, false, false },
};

TEST(BlockType, EveryTypeHasItsIdAndGroupsAndTheIdReadsBack)
{
    ASSERT_EQ(std::size(kTypes), static_cast<std::size_t>(tq::kBlockTypeCount));
    for (std::size_t i = 0; i < std::size(kTypes); ++i)
    {
        const auto& c = kTypes[i];
        SCOPED_TRACE(c.id);
        // The row number must equal the enum value, so a new type belongs at the end of kTypes; a
        // row put in the middle would shift the numbers of the types behind it.
        EXPECT_EQ(static_cast<int>(c.type), static_cast<int>(i));
        EXPECT_EQ(tq::kTypeIds[i].type, static_cast<int>(c.type));
        EXPECT_STREQ(tq::kTypeIds[i].id, c.id);
        EXPECT_STREQ(tq::typeId(c.type), c.id);
        EXPECT_EQ(tq::typeFromId(c.id), c.type);
        EXPECT_EQ(tq::typeFromInt(static_cast<int>(c.type)), c.type);
        EXPECT_EQ(tq::isEffectType(c.type), c.effect);
        EXPECT_EQ(tq::isFileType(c.type), c.file);
        EXPECT_EQ(tq::hasSwitchableEq(c.type), c.switchableEq);
    }
}

TEST(BlockType, UnknownIdsAndValuesReadAsEqualiser)
{
    // Ids match only as a whole and in exact case. A trailing space, a part of an id, a longer
    // word or a number written as text falls back to Eq.
    for (const char* id : { "", "AMP", "Cab", "amp ", "verb", "plugins", "20" })
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(tq::typeFromId(id), tq::Eq);
    }
    // The table covers 0 to 19, so 20 is the first value past its end.
    for (int value : { -1, 20, 21, 1000, std::numeric_limits<int>::min() })
    {
        SCOPED_TRACE(value);
        EXPECT_EQ(tq::typeFromInt(value), tq::Eq);
        EXPECT_STREQ(tq::typeId(value), "eq");
        EXPECT_FALSE(tq::isEffectType(value));
    }
}

TEST(BlockType, EveryEffectTypeHasAnEffectKindOfItsOwn)
{
    // One flag per kind. The first loop fails when two types share a kind and the last loop fails
    // when a kind has no type, so together they prove a one-to-one mapping.
    bool seen[tq::fx::kindCount] {};
    for (const auto& c : kTypes)
    {
        if (!c.effect)
            continue;
        const int kind = static_cast<int>(tq::fx::kindOf(c.type));
        // These two stop the test instead of just recording a failure, because kind is used as an
        // index into seen right after.
        ASSERT_GE(kind, 0);
        ASSERT_LT(kind, tq::fx::kindCount);
        EXPECT_FALSE(seen[kind]) << c.id;
        seen[kind] = true;
    }
    for (bool s : seen)
        EXPECT_TRUE(s);
}

TEST(Lane, ValuesAndOutsideValuesReadAsFront)
{
    EXPECT_EQ(static_cast<int>(Lane::Front), 0);
    EXPECT_EQ(static_cast<int>(Lane::BranchA), 1);
    EXPECT_EQ(static_cast<int>(Lane::BranchB), 2);
    EXPECT_EQ(static_cast<int>(Lane::Back), 3);
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(static_cast<int>(tq::laneFromInt(v)), v);
    // Outside values are not clamped to the nearest lane: 4 gives Front, not Back.
    for (int v : { -1, 4, 99 })
        EXPECT_EQ(tq::laneFromInt(v), Lane::Front);
}

TEST(BlockDesc, CopyOwnsItsPluginState)
{
    BlockDesc empty;
    const BlockDesc emptyCopy = empty;
    EXPECT_EQ(emptyCopy.pluginState.getSize(), 0u);

    BlockDesc a;
    const char bytes[] = "state bytes of a plug-in";
    // sizeof counts the terminating zero, so 25 bytes are stored for the 24 characters.
    a.pluginState.append(bytes, sizeof(bytes));
    a.plugin = "<PLUGIN name=\"X\"/>";
    a.params[11] = 0.5f;
    a.bands[7].freq = 9000.0f;

    BlockDesc b = a;
    ASSERT_EQ(b.pluginState.getSize(), sizeof(bytes));
    // Differing addresses show a separate buffer. The write through b below confirms it, since a
    // must keep its first byte 's'.
    EXPECT_NE(b.pluginState.getData(), a.pluginState.getData());
    EXPECT_EQ(std::memcmp(b.pluginState.getData(), bytes, sizeof(bytes)), 0);
    static_cast<char*>(b.pluginState.getData())[0] = 'X';
    EXPECT_EQ(static_cast<const char*>(a.pluginState.getData())[0], 's');
    EXPECT_EQ(b.plugin, a.plugin);
    EXPECT_EQ(b.params[11], 0.5f);
    EXPECT_EQ(b.bands[7].freq, 9000.0f);
}

// MemoryBlock's own comparison hands null pointers to memcmp for empty blocks.
bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    // The size test comes first, so memcmp sees equal, non-zero lengths and never the null pointer
    // of an empty block.
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0);
}

TEST(BlockDesc, AssignmentCopiesEmptyAndFilledPluginStates)
{
    BlockDesc filled;
    filled.pluginState.append("0123456789", 10);
    filled.file = "/models/Plexi.nam";
    const BlockDesc empty;

    struct Case
    {
        const char* name;
        // A reference, so that the address check further down compares with the source's own
        // buffer and not with that of a copy made for the table.
        const BlockDesc& source;
        bool targetFilled;
    };
    const Case cases[] = {
        { "empty onto empty", empty, false },
        { "empty onto filled", empty, true },
        { "filled onto empty", filled, false },
        { "filled onto filled", filled, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BlockDesc target;
        // Three old bytes make the assignment shrink the target to zero in one case and grow it to
        // ten in another; leftovers would show in sameBytes.
        if (c.targetFilled)
            target.pluginState.append("xyz", 3);
        target = c.source;
        EXPECT_TRUE(sameBytes(target.pluginState, c.source.pluginState));
        EXPECT_EQ(target.file, c.source.file);
        if (c.source.pluginState.getSize() > 0)
        {
            // Checked for filled sources only, because two empty blocks may both return null.
            EXPECT_NE(target.pluginState.getData(), c.source.pluginState.getData());
        }
    }
    BlockDesc self = filled;
    // Going through a reference gives a real self-assignment without the warning a compiler may
    // raise for self = self. The ten bytes must survive it.
    const BlockDesc& alias = self;
    self = alias;
    EXPECT_TRUE(sameBytes(self.pluginState, filled.pluginState));
}

TEST(BlockDesc, SanitiseReplacesWhatADamagedPresetCanHold)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    BlockDesc clean;
    clean.type = tq::Delay;
    clean.level = -6.0f;
    clean.params[0] = 375.0f;
    BlockDesc untouched = clean;
    // The result tells whether anything was replaced, so an intact block must return false and
    // keep its values.
    EXPECT_FALSE(tq::sanitise(untouched));
    EXPECT_EQ(untouched.level, -6.0f);
    EXPECT_EQ(untouched.params[0], 375.0f);

    BlockDesc r = clean;
    r.type = static_cast<BlockType>(57);
    r.lane = static_cast<Lane>(-3);
    r.level = nan;
    r.input = inf;
    r.eqLevel = -inf;
    r.quality = nan;
    r.delayMs = inf;
    r.pan = nan;
    r.params[3] = nan;
    r.bands[2].freq = nan;
    r.bands[5].gain = inf;
    EXPECT_TRUE(tq::sanitise(r));
    EXPECT_EQ(r.type, tq::Eq);
    EXPECT_EQ(r.lane, Lane::Front);
    // NaN and both infinities end at the same value for all three levels. Plus infinity is not
    // turned into a high level.
    EXPECT_EQ(r.level, -100.0f);
    EXPECT_EQ(r.input, -100.0f);
    EXPECT_EQ(r.eqLevel, -100.0f);
    EXPECT_EQ(r.quality, 1.0f);
    EXPECT_EQ(r.delayMs, 0.0f);
    EXPECT_EQ(r.pan, 0.0f);
    EXPECT_EQ(r.params[3], 0.0f); // the type became Eq, which has no parameters
    // Each band field has its own fallback: 1000 for the frequency, 0 for the gain.
    EXPECT_EQ(r.bands[2].freq, 1000.0f);
    EXPECT_EQ(r.bands[5].gain, 0.0f);

    // An effect block gets its kind's default for a broken parameter; the delay's fourth
    // parameter is its feedback, 0.35 by default.
    BlockDesc d = clean;
    d.params[3] = inf;
    d.params[0] = nan;
    EXPECT_TRUE(tq::sanitise(d));
    EXPECT_FLOAT_EQ(d.params[3], 0.35f);
    // The delay table's own default for its first parameter, which happens to equal the value set
    // in clean; the NaN written above has erased that one.
    EXPECT_FLOAT_EQ(d.params[0], 375.0f);
    // Past the end of the kind's table there is no default: 0.
    d.params[11] = nan;
    // The earlier call already repaired d, so a true result here can only come from index 11. The
    // delay table has ten entries, with indices 0 to 9.
    EXPECT_TRUE(tq::sanitise(d));
    EXPECT_EQ(d.params[11], 0.0f);
}
} // namespace
