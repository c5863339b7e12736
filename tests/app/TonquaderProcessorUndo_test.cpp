/*
 * Drives the processor's undo history through a test rig and reads the undo and redo stacks
 * directly. An edit changes the chain, then ticks of 33 ms let it settle: after 350 ms without a
 * change, a held mouse button or a pending load, it is committed as a step if a user action caused
 * it, and otherwise becomes the new baseline. The number of ticks between an edit and a check
 * therefore decides the result. The looper tests also play audio blocks, so that transport changes
 * take effect, and check that the take and the transport stay outside the history.
 */
#include "BlockTestSupport.h"
#include "engine/ChainEditing.h"
#include "engine/FxResource.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace
{
using tq::test::BlockRig;
using tq::test::record;

// Gives the tests a chain whose slot 0 starts at 0 dB, the level a complete undo has to return to.
struct Undo : testing::Test
{
    // The tick must follow the chain setup. Without a baseline taken here, the first edit would
    // have no earlier state to go back to.
    void SetUp() override
    {
        rig.chain({ record(0, tq::Amp), record(1, tq::Cab), record(2, tq::Delay) });
        rig.tick(); // the history starts with this chain as its baseline
    }

    // Indexes the chain by position, not by slot number. The two agree for the fixture's chain,
    // where slots 0, 1 and 2 sit at positions 0, 1 and 2, but need not agree after blocks are
    // removed or moved.
    float level(int slot) { return rig.processor->engine.chain[static_cast<std::size_t>(slot)].level; }
    // Dereferences the lookup without a check. JUCE returns null for an unknown ID, so the ID has
    // to exist.
    juce::RangedAudioParameter& global(const char* id) { return *rig.processor->parameters.getParameter(id); }

    /** A user edit: the level of slot 0, as the window's knob sets it. */
    void edit(float db) { rig.p().setBlockLevel(0, db); }
    /** Long enough for any change to settle (350 ms) and be committed. */
    void settle() { rig.ticks(12); }

    // Reads the stack without committing a change that is still settling, so a test can tell "not
    // yet a step" from "a step".
    std::size_t undoSteps() const { return rig.processor->undoStack.size(); }
    std::size_t redoSteps() const { return rig.processor->redoStack.size(); }

    BlockRig rig;
};

// A drag produces many values, and the held button keeps them together. The settle time counts
// from the release: 10 ticks are 330 ms and too few, 12 ticks are 396 ms and enough.
TEST_F(Undo, AKnobTurnedWithTheMouseIsOneStepAfterRelease)
{
    rig.mouseDown = true;
    for (int i = 1; i <= 20; ++i)
    {
        // The drag ends at i = 20 with -0.5 * 20 = -10 dB, the value redo has to bring back. None
        // of the 19 values in between may become a step.
        edit(-0.5f * static_cast<float>(i));
        rig.tick();
    }
    EXPECT_EQ(undoSteps(), 0u) << "nothing while the button is held";
    rig.mouseDown = false;
    rig.ticks(10); // 330 ms
    EXPECT_EQ(undoSteps(), 0u) << "still settling";
    rig.ticks(2);
    EXPECT_EQ(undoSteps(), 1u);
    // Settling again without a new edit must not commit the same state twice.
    settle();
    EXPECT_EQ(undoSteps(), 1u);

    rig.p().undo();
    EXPECT_FLOAT_EQ(level(0), 0.0f);
    EXPECT_EQ(rig.status(), i18n::tr("Rückgängig gemacht"));
    EXPECT_EQ(redoSteps(), 1u);
    rig.p().redo();
    EXPECT_FLOAT_EQ(level(0), -10.0f);
    EXPECT_EQ(rig.status(), i18n::tr("Wiederhergestellt"));
    // The chain record and the atomic control hold the level separately, so a redo has to update
    // both.
    EXPECT_FLOAT_EQ(rig.processor->engine.controls[0].levelDb.load(), -10.0f);
}

// The second edit comes 165 ms after the first, inside the 350 ms, and restarts the wait, so 0 to
// -6 dB is one step. The edit to -9 dB follows a full settle and becomes a second one, which gives
// the undo sequence -9, -6, 0.
TEST_F(Undo, QuickChangesFormOneStepAndSeparateOnesTwo)
{
    edit(-3.0f);
    rig.ticks(5); // 165 ms
    edit(-6.0f);
    settle();
    EXPECT_EQ(undoSteps(), 1u);
    edit(-9.0f);
    settle();
    EXPECT_EQ(undoSteps(), 2u);
    rig.p().undo();
    EXPECT_FLOAT_EQ(level(0), -6.0f);
    rig.p().undo();
    EXPECT_FLOAT_EQ(level(0), 0.0f);
    // A marker text: if undo on the empty stack wrote any status, it would replace this one.
    rig.p().setStatus("leer", false);
    rig.p().undo();
    EXPECT_EQ(rig.status(), "leer") << "an empty stack says nothing";
}

// A step keeps the state from before the user's edit. Automation that arrives later changes the
// current state, which undo hands to redo. So undo goes from -12 dB to 0 and not to the user's -6
// dB, and redo returns to -12 dB.
TEST_F(Undo, ChangesWithoutAnInteractionMoveTheBaselineOnly)
{
    edit(-6.0f);
    settle();
    ASSERT_EQ(undoSteps(), 1u);
    // Lets the edit's interaction grow old. While it is still fresh, the automated changes below
    // would be taken for the user's and committed as a step.
    rig.ticks(80); // 2.6 s without an interaction

    global("output").setValueNotifyingHost(0.25f);
    rig.p().handleController(0, 0);               // unmapped: nothing
    rig.param(0, -1).setValueNotifyingHost(0.5f); // host automation of the level
    settle();
    settle();
    EXPECT_EQ(undoSteps(), 1u) << "automation is no step";
    // The level parameter's halfway point, 0.5, corresponds to -12 dB.
    EXPECT_FLOAT_EQ(level(0), -12.0f);
    EXPECT_FLOAT_EQ(rig.processor->committed.globals[2], 0.25f) << "part of the baseline";

    rig.p().undo();
    EXPECT_FLOAT_EQ(level(0), 0.0f) << "back before the last user edit";
    EXPECT_EQ(undoSteps(), 0u);
    rig.p().redo();
    EXPECT_FLOAT_EQ(level(0), -12.0f) << "redo brings the baseline with the automated values";
    EXPECT_FLOAT_EQ(global("output").getValue(), 0.25f);
}

// The user's action and the file that arrives about 4 s later have to end up in the same step. A
// commit during the load would split them, and a plain time limit on the interaction would turn
// the file change into a baseline without a step.
TEST_F(Undo, AModelLoadIsCommittedWithTheUsersActionOnceItHasLanded)
{
    auto& engine = rig.processor->engine;
    rig.p().setBlockOn(1, false); // the user's action, then the load starts
    engine.pendingLoads.store(1);
    rig.ticks(120); // 4 s of loading
    EXPECT_EQ(undoSteps(), 0u);
    // Changes the record directly in the engine, the way a finished load would, and does so while
    // the load still counts as pending.
    tq::test::editRecord(engine, 0, [](tq::BlockDesc& r) { r.file = "/modelle/neu.nam"; });
    engine.pendingLoads.store(0);
    settle();
    ASSERT_EQ(undoSteps(), 1u) << "the interaction stayed fresh while the model loaded";
    // One undo reverts both halves: block 1 is on again and block 0 has no file.
    rig.p().undo();
    EXPECT_TRUE(engine.chain[1].on);
    EXPECT_TRUE(engine.chain[0].file.isEmpty());

    // An undo pressed during a load neither commits nor rebases the change in progress.
    edit(-2.0f);
    settle();
    ASSERT_EQ(undoSteps(), 1u);
    edit(-4.0f);
    engine.pendingLoads.store(1);
    // The stack holds just the step from 0 to -2 dB, so undo lands on 0 dB. Had the -4 dB been
    // committed first, undo would land on -2 dB and leave one step behind.
    rig.p().undo();
    engine.pendingLoads.store(0);
    EXPECT_EQ(undoSteps(), 0u) << "the change in progress became no step";
    EXPECT_FLOAT_EQ(level(0), 0.0f);
}

// Undo must not wait for the settle time. It first turns the unsettled -8 dB into a second step
// and then takes that one back, so the level is -3 dB and not 0. Redo then restores the count to
// 2.
TEST_F(Undo, UndoRightAfterAChangeCommitsItFirstAndUndoesExactlyThat)
{
    edit(-3.0f);
    settle();
    edit(-8.0f);
    rig.ticks(6); // 198 ms: not settled
    rig.p().undo();
    EXPECT_FLOAT_EQ(level(0), -3.0f);
    rig.p().redo();
    EXPECT_FLOAT_EQ(level(0), -8.0f);
    EXPECT_EQ(undoSteps(), 2u);
}

// With 101 edits, the limit of 100 drops the oldest step, the one from 0 to -0.1 dB. Undoing
// everything that is left therefore stops at -0.1 dB.
TEST_F(Undo, AHundredStepsAreKept)
{
    for (int i = 1; i <= 101; ++i)
    {
        edit(-0.1f * static_cast<float>(i));
        settle();
    }
    EXPECT_EQ(undoSteps(), 100u);
    int undone = 0;
    // The loop ends because an undo takes one step off the stack; the counter shows that none is
    // skipped.
    while (!rig.processor->undoStack.empty())
    {
        rig.p().undo();
        ++undone;
    }
    EXPECT_EQ(undone, 100);
    EXPECT_NEAR(level(0), -0.1f, 1e-4f) << "the oldest edit is out of reach";
}

// Redo steps belong to the state that the undo produced. Once a new edit leaves that state they no
// longer fit, so the last redo has nothing to do and the level stays at -5 dB.
TEST_F(Undo, ANewEditAfterUndoEmptiesRedo)
{
    edit(-3.0f);
    settle();
    rig.p().undo();
    EXPECT_EQ(redoSteps(), 1u);
    edit(-5.0f);
    settle();
    EXPECT_EQ(redoSteps(), 0u);
    rig.p().redo();
    EXPECT_FLOAT_EQ(level(0), -5.0f);
}

// Selection travels with a step but does not create one. The first step is committed with slot 2
// selected, so undo selects 2 even though the user has moved to 0.
TEST_F(Undo, UndoSelectsTheBlockSelectedWhenTheStepWasCommitted)
{
    rig.p().selectBlock(2);
    rig.p().setBlockFx(2, 0, 800.0f);
    settle();
    rig.p().selectBlock(0);
    rig.tick();
    EXPECT_EQ(undoSteps(), 1u) << "selection alone is no step";
    rig.p().undo();
    EXPECT_EQ(rig.p().view.selected, 2);

    rig.p().redo();
    rig.p().selectBlock(2);
    // Removing the selected block moves the selection to 0 before the step settles. That step
    // therefore carries selection 0, and its undo does not select the restored slot 2.
    rig.p().removeBlock(2);
    settle();
    EXPECT_EQ(rig.p().view.selected, 0);
    rig.p().undo(); // slot 2 is back; the step was committed with slot 0 selected
    EXPECT_EQ(rig.p().view.selected, 0);
    rig.p().undo();
    EXPECT_EQ(rig.p().view.selected, 2);
}

// NaN is unequal to itself under ==. With a plain comparison the state would look changed at each
// tick and never settle, so neither the baseline nor later steps could be committed.
TEST_F(Undo, AGlobalThatIsNotANumberSettlesAndOlderStepsStayInReach)
{
    // A global that automation left at NaN. JUCE's own parameters assert on NaN, so this one
    // stands in for them.
    struct Damaged : juce::RangedAudioParameter
    {
        Damaged() : juce::RangedAudioParameter(juce::ParameterID("damaged", 1), "damaged") {}
        float getValue() const override { return value; }
        void setValue(float v) override { value = v; }
        float getDefaultValue() const override { return 0.0f; }
        float getValueForText(const juce::String&) const override { return 0.0f; }
        const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }
        // A member because getNormalisableRange returns a reference, which has to outlive the
        // call.
        juce::NormalisableRange<float> range;
        float value = std::numeric_limits<float>::quiet_NaN();
    };
    // The processor takes ownership of the parameter, so the test must not delete it. It joins the
    // 18 globals as the nineteenth.
    rig.p().addParameter(new Damaged());
    ASSERT_EQ(rig.p().globalParams().size(), 19u);
    rig.ticks(80);
    EXPECT_EQ(rig.processor->committed.globals.size(), 19u) << "the baseline settled with the NaN";
    edit(-2.0f);
    settle();
    edit(-4.0f);
    settle();
    EXPECT_EQ(undoSteps(), 2u);
    rig.p().undo();
    EXPECT_FLOAT_EQ(level(0), -2.0f);
    rig.p().undo();
    EXPECT_FLOAT_EQ(level(0), 0.0f);
    EXPECT_EQ(undoSteps(), 0u);
}

// Snapshots share the plug-in state through pointers. With a copy of its own in each step, 16 MiB
// across a hundred steps would take about 1.6 GB.
TEST_F(Undo, ALargePlugInStateIsHeldOnceAcrossAHundredSteps)
{
    auto plugin = record(5, tq::Plugin);
    plugin.plugin = "<PLUGIN name=\"Gross\"/>";
    plugin.pluginState.setSize(16u << 20, true);
    // One byte that is not zero, so that the comparison at the end proves the content came back
    // and not just a zeroed block of the same size.
    static_cast<char*>(plugin.pluginState.getData())[12345] = 7;
    rig.chain({ record(0, tq::Amp), plugin });
    settle(); // no interaction: the new chain becomes the baseline
    ASSERT_EQ(undoSteps(), 0u);

    for (int i = 1; i <= 100; ++i)
    {
        edit(-0.1f * static_cast<float>(i));
        settle();
    }
    ASSERT_EQ(undoSteps(), 100u);
    // Two undos leave 98 steps on the undo stack and put 2 on the redo stack, so the count below
    // covers states held by both.
    rig.p().undo();
    rig.p().undo();

    // Collects addresses, not contents: two equal blocks at different places would count as two
    // copies.
    std::set<const juce::MemoryBlock*> copies;
    const auto collect = [&copies](const TonquaderProcessor::Snapshot& s) {
        for (const auto& state : s.states)
            if (state != nullptr)
                copies.insert(state.get());
    };
    for (const auto& s : rig.processor->undoStack)
        collect(s);
    for (const auto& s : rig.processor->redoStack)
        collect(s);
    collect(rig.processor->pending);
    collect(rig.processor->committed);
    EXPECT_EQ(copies.size(), 1u);
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ((*copies.begin())->getSize(), 16u << 20);

    // Snapshots keep chain and states apart; records() joins them into full records again. The
    // oldest step is checked because it has been held the longest.
    const auto records = rig.processor->undoStack.front().records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].pluginState, plugin.pluginState) << "a step gives its state back";
}

// sameState decides whether anything changed, so what it ignores can't create a step. Selection,
// missing title and plug-in state are ignored; a file name, a global's value and the number of
// globals count.
TEST_F(Undo, SnapshotsCompareEveryFieldButTheTitleAndThePlugInState)
{
    auto a = rig.p().takeSnapshot();
    auto b = a;
    b.selected = 7;
    EXPECT_TRUE(a.sameState(b)) << "the selection does not count";
    b.chain[1].missingTitle = "anders";
    b.states[1] = std::make_shared<const juce::MemoryBlock>(3, true);
    EXPECT_TRUE(a.sameState(b));
    b.chain[1].file = "/x.wav";
    EXPECT_FALSE(a.sameState(b));
    b = a;
    // NaN on one side is a difference; only when the other side has NaN at the same index do the
    // two match.
    b.globals[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(a.sameState(b));
    a.globals[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(a.sameState(b)) << "a NaN equals a NaN in the same place";
    b.globals.pop_back();
    EXPECT_FALSE(a.sameState(b));

    // The copy without the plug-in state keeps every other field.
    auto record = rig.processor->engine.chain[0];
    record.missingTitle = "Titel";
    record.pluginState.setSize(10, true);
    rig.processor->engine.chain[0] = record;
    const auto taken = rig.p().takeSnapshot();
    // sameBlock holds although the plug-in states differ, 0 bytes against 10, because the snapshot
    // moves that state out of the record and into states at the same index.
    EXPECT_TRUE(tq::AmpEngine::sameBlock(taken.chain[0], record));
    EXPECT_EQ(taken.chain[0].missingTitle, "Titel");
    EXPECT_EQ(taken.chain[0].pluginState.getSize(), 0u);
    EXPECT_EQ(taken.states[0]->getSize(), 10u);
}

// The list repeats modes back to back and settles after each press, so a press that counted as an
// edit would have time to become a step.
TEST(UndoLooper, TransportPressesMakeNoStepEvenWhenTheyRepeatAMode)
{
    BlockRig rig;
    tq::test::prepareAudio(rig.p());
    auto& engine = rig.p().engine;
    const int slot = engine.addBlock(tq::Looper, tq::Lane::Front, -1, -1);
    ASSERT_GE(slot, 0);
    rig.tick();
    rig.ticks(12);
    for (const int mode : { 1, 1, 2, 2, 3, 0, 3, 4, 1 })
    {
        rig.p().pressLooper(slot, mode);
        // The looper acts on a mode while audio is processed, so blocks have to be played before
        // its state can be checked.
        tq::test::playBlocks(rig.p(), 2);
        rig.ticks(12);
    }
    EXPECT_EQ(engine.fx[static_cast<std::size_t>(slot)]->looper.state, tq::fx::Looper::recording);
    EXPECT_TRUE(rig.processor->undoStack.empty());
}

// The transport moves on while the history stands still. Undo and redo must restore the level and
// yet keep the current mode, or they would stop the loop or start a recording over the take.
TEST(UndoLooper, UndoAndRedoLeaveTheTakeAndTheTransportAlone)
{
    BlockRig rig;
    tq::test::prepareAudio(rig.p());
    auto& engine = rig.p().engine;
    const int slot = engine.addBlock(tq::Looper, tq::Lane::Front, -1, -1);
    ASSERT_GE(slot, 0);
    const auto index = static_cast<std::size_t>(slot);
    rig.tick();
    const auto settle = [&rig] { rig.ticks(12); };
    const auto& looper = [&engine, index]() -> const tq::fx::Looper& { return engine.fx[index]->looper; };
    // Looks the record up by slot because its position in the chain can differ. The slot must
    // still be in the chain, as a negative result is not handled here.
    const auto record = [&engine, slot]() -> const tq::BlockDesc& {
        return engine.chain[static_cast<std::size_t>(tq::chain::findSlot(engine.chain, slot))];
    };

    rig.p().setBlockFx(slot, 0, 1.0f); // "Aufnahme"
    // 94 blocks of 512 samples give the 48,128 expected as the loop length. The block played after
    // the switch to playback adds nothing to it.
    tq::test::playBlocks(rig.p(), 94); // 48,128 samples, about a second
    settle();
    rig.p().setBlockFx(slot, 0, 3.0f); // "Wiedergabe"
    tq::test::playBlocks(rig.p(), 1);
    settle();
    rig.p().setBlockLevel(slot, -6.0f);
    settle();
    ASSERT_EQ(rig.processor->undoStack.size(), 1u) << "the level is a step, the transport is none";
    ASSERT_EQ(looper().loopLength, 48128);
    ASSERT_EQ(looper().state, tq::fx::Looper::playing);

    struct Case
    {
        const char* name;
        bool undo;
        float level;
    };
    // The order matters: redo needs the step that the undo before it put on the redo stack. The
    // stack sizes go from 1 and 0 to 0 and 1, and back again.
    const Case cases[] = { { "undo the level", true, 0.0f }, { "redo the level", false, -6.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto undoSteps = rig.processor->undoStack.size(), redoSteps = rig.processor->redoStack.size();
        if (c.undo)
            rig.p().undo();
        else
            rig.p().redo();
        // Gives the looper time to react, so a mode wrongly restored by undo or redo would show in
        // its state.
        tq::test::playBlocks(rig.p(), 4);
        settle();
        EXPECT_FLOAT_EQ(record().level, c.level) << "the step's other fields move";
        EXPECT_EQ(looper().loopLength, 48128) << "the take stays";
        EXPECT_EQ(looper().state, tq::fx::Looper::playing);
        EXPECT_FLOAT_EQ(record().params[0], 3.0f) << "the record says what the looper does";
        EXPECT_FLOAT_EQ(engine.controls[index].params[0].load(), 3.0f);
        EXPECT_EQ(rig.processor->undoStack.size(), c.undo ? undoSteps - 1 : undoSteps + 1)
            << "the kept transport is no new step";
        EXPECT_EQ(rig.processor->redoStack.size(), c.undo ? redoSteps + 1 : redoSteps - 1);
    }
}

TEST(UndoLooper, TransportClicksAreNoStepsAndALooperUndoBringsBackStartsStopped)
{
    BlockRig rig;
    tq::test::prepareAudio(rig.p());
    auto& engine = rig.p().engine;
    const int slot = engine.addBlock(tq::Looper, tq::Lane::Front, -1, -1);
    ASSERT_GE(slot, 0);
    rig.tick();
    const auto settle = [&rig] { rig.ticks(12); };
    const auto looper = [&engine, slot]() -> const tq::fx::Looper& {
        return engine.fx[static_cast<std::size_t>(slot)]->looper;
    };
    // Returns -1 when the looper is not in the chain, a value that matches none of the modes
    // checked here.
    const auto mode = [&engine, slot] {
        const int index = tq::chain::findSlot(engine.chain, slot);
        return index < 0 ? -1.0f : engine.chain[static_cast<std::size_t>(index)].params[0];
    };

    // Record and play twice, as the panel's buttons write the mode, each click settling.
    for (int take = 0; take < 2; ++take)
    {
        rig.p().setBlockFx(slot, 0, 1.0f); // "Aufnahme"
        tq::test::playBlocks(rig.p(), 94);
        settle();
        rig.p().setBlockFx(slot, 0, 3.0f); // "Wiedergabe"
        tq::test::playBlocks(rig.p(), 1);
        settle();
    }
    EXPECT_TRUE(rig.processor->undoStack.empty()) << "transport clicks are no steps";
    rig.p().setStatus("leer", false);
    // As many presses as there were transport clicks. If the clicks were steps, these would undo
    // all of them and replace the status text.
    for (int press = 0; press < 4; ++press)
        rig.p().undo();
    EXPECT_EQ(rig.status(), "leer") << "nothing to undo, nothing said";
    // The second recording replaces the first: the length is one take of 48,128 samples, not the
    // sum of both.
    EXPECT_EQ(looper().loopLength, 48128);
    EXPECT_EQ(looper().state, tq::fx::Looper::playing);

    // A transport click amid an edit leaves the edit one step that undoes the edit alone.
    rig.p().setBlockLevel(slot, -6.0f);
    // The stop falls inside the edit's settle time, so one commit sees both changes. Undo has to
    // take back the level and leave the mode at 0, although the state before the edit had it at 3.
    rig.p().setBlockFx(slot, 0, 0.0f); // "Stopp"
    settle();
    ASSERT_EQ(rig.processor->undoStack.size(), 1u);
    rig.p().undo();
    tq::test::playBlocks(rig.p(), 1);
    EXPECT_FLOAT_EQ(engine.chain[static_cast<std::size_t>(tq::chain::findSlot(engine.chain, slot))].level, 0.0f);
    EXPECT_FLOAT_EQ(mode(), 0.0f) << "the transport stays where the user left it";
    EXPECT_EQ(looper().state, tq::fx::Looper::stopped);
    rig.p().redo();

    // Removed while it plays, the looper comes back through undo without its take: stopped.
    rig.p().setBlockFx(slot, 0, 3.0f);
    tq::test::playBlocks(rig.p(), 1);
    settle();
    ASSERT_EQ(looper().state, tq::fx::Looper::playing);
    rig.p().removeBlock(slot);
    settle();
    rig.p().undo();
    tq::test::playBlocks(rig.p(), 1);
    // A slot without an effect holds null, and the looper lambda dereferences it, so the test has
    // to stop here if the block did not come back.
    ASSERT_NE(engine.fx[static_cast<std::size_t>(slot)], nullptr);
    EXPECT_EQ(looper().loopLength, 0);
    EXPECT_EQ(looper().state, tq::fx::Looper::stopped);
    // The step was recorded with mode 3, but the audio is gone with the removed block. Undo has to
    // reset both the record and the control, or they would claim a playback that does not happen.
    EXPECT_FLOAT_EQ(mode(), 0.0f) << "the panel shows it stopped, not playing nothing";
    EXPECT_FLOAT_EQ(engine.controls[static_cast<std::size_t>(slot)].params[0].load(), 0.0f);
}
} // namespace
