/*
 * Drives the engine's plug-in slots through a fake plug-in format, so that loading, bus layouts,
 * delay alignment and failures can be checked without real plug-ins. A test adds a spec to the
 * fake format, loads it by its identity string and then reads the engine's slots, records and
 * counters directly. Loading answers through a callback, so the rig pumps messages until the text
 * arrives; an empty text means that nothing failed, not that the plug-in is in the slot. The fake
 * format and the known list outlive a single test, so each rig clears them before it builds on
 * them.
 */
#include "engine/AmpEngine.h"

#include "base/I18n.h"
#include "engine/PluginResource.h"
#include "host/Host.h"
#include "host/HostPluginFactory.h"
#include "support/AllocationCounter.h"
#include "support/EngineTestSupport.h"
#include "support/FakePluginFormat.h"
#include "support/PluginDescriptions.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using namespace tq;
using tq::test::FakeFormat;
using tq::test::FakeSpec;
using tq::test::identityOf;
using tq::test::pumpUntil;
using tq::test::record;

namespace
{
// The length comes from strlen, so the terminating zero is not part of the block and two states
// are equal when their characters are.
juce::MemoryBlock bytes(const char* text)
{
    return juce::MemoryBlock(text, std::strlen(text));
}

/** An engine at 48 kHz with a plug-in block in slot 0 and a private known list. */
struct PluginRig
{
    // The order matters: the shared fake format and the known list are emptied first, then the
    // engine gets its factory, is prepared and receives its one record. The rate of 48000 and the
    // block of 256 set here are the numbers later tests expect to find in a prepared plug-in.
    PluginRig()
    {
        // Tests compare the creation counter with absolute numbers such as 0 and 1, so every rig
        // has to start from a reset format.
        FakeFormat::get().reset();
        host::known(); // read the (empty) list of this test's home
        host::known().clear();
        // The blacklist is held apart from the listed types, so clear() alone would leave an
        // identifier that another case blacklisted refused here too.
        host::known().clearBlacklistedFiles();
        engine.setPluginFactory(host::pluginFactory());
        engine.prepare(48000.0, 256);
        tq::test::setRecords(engine, { record(0, Plugin) });
    }

    /** Loads and waits for `done`; returns its text. */
    juce::String load(const juce::String& id, const juce::MemoryBlock& state = {}, int slot = 0)
    {
        // An optional, because the empty text is itself an answer: only has_value() tells "loaded"
        // from "not answered yet".
        std::optional<juce::String> result;
        engine.loadPlugin(slot, id, state, [&](juce::String text) { result = text; });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
        return result.value_or("(no answer)");
    }

    // Null when the slot holds no plug-in or when its instance is not the fake one. The slot is
    // used as an index without a range check, so pass only slots that exist.
    test::FakeInstance* instance(int slot = 0)
    {
        const auto& p = engine.plugins[static_cast<std::size_t>(slot)];
        return p ? dynamic_cast<test::FakeInstance*>(p->instance.get()) : nullptr;
    }

    // Declared before the engine, so it is built first and destroyed last: the known list is read
    // from this home in the constructor body, and the engine is gone before the folder is.
    test::TempHome home;
    AmpEngine engine;
};
} // namespace

// The plain path: the plug-in is in the known list under exactly the stored identity. One load
// must create the instance, hand it the state and the engine's play head, write identity and state
// back to the record, and leave neither the loading flag nor a pending load behind.
TEST(AmpEnginePlugins, KnownPluginIsCreatedWithItsStateAndReportedInstalled)
{
    PluginRig rig;
    const auto d = FakeFormat::get().add("fake:gain", {});
    host::known().addType(d);
    int changes = 0;
    rig.engine.onChange = [&] { ++changes; };

    EXPECT_EQ(rig.load(identityOf(d), bytes("state-1")), "");
    ASSERT_NE(rig.instance(), nullptr);
    EXPECT_EQ(rig.instance()->state, bytes("state-1"));
    EXPECT_EQ(rig.instance()->getPlayHead(), &rig.engine.chainPlayHead);
    EXPECT_TRUE(rig.engine.holdsPlugin(0, d));
    EXPECT_FALSE(rig.engine.loading[0].load());
    EXPECT_EQ(rig.engine.pendingLoads.load(), 0);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(rig.engine.chain[0].plugin, identityOf(d));
    EXPECT_EQ(rig.engine.pluginState(0), bytes("state-1"));
    // Slot numbers that name no block give an empty state instead of reading outside the arrays.
    EXPECT_TRUE(rig.engine.pluginState(-1).isEmpty());
    EXPECT_TRUE(rig.engine.pluginState(24).isEmpty());
}

// Slot 1 holds an amplifier block, slot 5 has no record, and -1 and 24 name no block. The refusal
// is compared with the literal text and not with a translated one, so the engine must hand it out
// untranslated.
TEST(AmpEnginePlugins, AnythingButAPluginBlockIsRefusedUntranslatedAndUnchanged)
{
    PluginRig rig;
    tq::test::setRecords(rig.engine, { record(0, Plugin), record(1, Amp) });
    // Marks the amplifier's record with values a plug-in load would overwrite, so that a refusal
    // which still wrote to the record shows up below.
    rig.engine.chain[1].plugin = "kept";
    rig.engine.chain[1].pluginState = bytes("kept");
    const auto d = FakeFormat::get().add("fake:gain", {});
    for (const int slot : { 1, 5, -1, 24 })
    {
        SCOPED_TRACE(slot);
        EXPECT_EQ(rig.load(identityOf(d), bytes("new"), slot), "Kein Plugin-Block");
    }
    EXPECT_EQ(rig.engine.chain[1].plugin, "kept");
    EXPECT_EQ(rig.engine.chain[1].pluginState, bytes("kept"));
    // No instance was made at all: the refusal comes before the factory is asked.
    EXPECT_EQ(FakeFormat::get().created, 0);
}

TEST(AmpEnginePlugins, NamePassPrefersTheStoredFormatAmongTheSamePlugin)
{
    PluginRig rig;
    // Installed again under another identifier; a VST3 twin of the same plug-in is listed too.
    auto moved = FakeFormat::get().add("fake:moved", {});
    auto twin = moved;
    twin.pluginFormatName = "VST3";
    twin.fileOrIdentifier = "/nowhere/Fake.vst3";
    host::known().addType(twin);
    host::known().addType(moved);
    // Only described, never added to the format or the known list: its identifier exists nowhere,
    // so neither an exact match nor an existence check can succeed and the name has to decide.
    auto stored = FakeFormat::describe("fake:old", {});

    EXPECT_EQ(rig.load(identityOf(stored)), "");
    ASSERT_NE(rig.instance(), nullptr);
    // Both listed entries carry the same name; the stored format rules out the VST3 twin, whose
    // path would appear here if it had been chosen.
    EXPECT_EQ(rig.instance()->description.fileOrIdentifier, "fake:moved");
}

// The fake format knows the plug-in but the known list does not, so the load must ask the format
// whether the identifier still exists instead of giving up on the list.
TEST(AmpEnginePlugins, ExistencePassCreatesAnUnlistedPluginThatStillExists)
{
    PluginRig rig;
    const auto d = FakeFormat::get().add("fake:unlisted", {});
    EXPECT_EQ(rig.load(identityOf(d)), "");
    EXPECT_NE(rig.instance(), nullptr);
}

// Each case starts with a working plug-in in the slot. A load that finds nothing must empty the
// slot, yet keep the wanted identity and state in the record, so that a saved chain does not lose
// a plug-in that is missing at the moment.
TEST(AmpEnginePlugins, MissingOrBlacklistedPluginsAreNotFoundAndKeepTheirIdentityAndState)
{
    struct Case
    {
        const char* name;
        // A function and not a ready string, because some cases add specs and blacklist entries
        // while making it. It has to run after the rig's constructor, which would wipe them.
        std::function<juce::String()> identity;
    };
    const Case cases[] = {
        { "unreadable identity", [] { return juce::String("<nonsense"); } },
        { "absolute path that no longer exists",
          [] {
              auto d = FakeFormat::describe("/no/such/Fake Gain.vst3", {});
              return identityOf(d);
          } },
        { "blacklisted exact entry",
          [] {
              const auto d = FakeFormat::get().add("fake:crashed", {});
              host::known().addType(d);
              host::known().addToBlacklist("fake:crashed");
              return identityOf(d);
          } },
        { "blacklisted and only present on disk",
          [] {
              const auto d = FakeFormat::get().add("fake:crashed", {});
              host::known().addToBlacklist("fake:crashed");
              return identityOf(d);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginRig rig;
        const auto previous = FakeFormat::get().add("fake:previous", {});
        ASSERT_EQ(rig.load(identityOf(previous)), "");
        const auto id = c.identity();
        // The expected text uses the same name lookup for every case, so the unreadable identity
        // does not depend on what name is shown for it.
        const auto name = host::nameOf(id);

        EXPECT_EQ(rig.load(id, bytes("remember me")), i18n::tr("Plugin nicht gefunden: {0}", { name }));
        EXPECT_EQ(rig.engine.plugins[0], nullptr);
        EXPECT_EQ(rig.engine.chain[0].plugin, id);
        EXPECT_EQ(rig.engine.pluginState(0), bytes("remember me"));
        // The one creation is that of the previous plug-in. A blacklisted plug-in must not even be
        // tried, although the fake format could create it.
        EXPECT_EQ(FakeFormat::get().created, 1);
    }
}

// The name in the text comes from the stored identity, not from the file: the path says "file"
// while the description says "Lost Echo".
TEST(AmpEnginePlugins, NotFoundTextNamesThePlugin)
{
    PluginRig rig;
    auto d = FakeFormat::describe("/no/such/file.vst3", {});
    d.name = "Lost Echo";
    EXPECT_EQ(rig.load(identityOf(d)), i18n::tr("Plugin nicht gefunden: {0}", { "Lost Echo" }));
}

// Two ways for a creation to fail: the format gives a reason, which is appended in brackets to the
// "cannot be opened" text, or it gives neither instance nor reason, which reads as "not found".
TEST(AmpEnginePlugins, FormatFailuresReachTheCallerAndClearLoading)
{
    PluginRig rig;
    const auto d = FakeFormat::get().add("fake:gain", {});
    FakeFormat::get().failWith = "the format says no";
    EXPECT_EQ(rig.load(identityOf(d)),
              i18n::tr("Plugin lässt sich nicht öffnen: {0}", { d.name }) + " (the format says no)");
    EXPECT_FALSE(rig.engine.loading[0].load());

    FakeFormat::get().failWith.clear();
    auto gone = d;
    gone.fileOrIdentifier = "fake:vanished"; // no spec: no instance and no text
    FakeFormat::get().specs["fake:vanished"] = {};
    const auto id = identityOf(gone);
    std::optional<juce::String> result;
    rig.engine.loadPlugin(0, id, {}, [&](juce::String t) { result = t; });
    // The spec exists while loadPlugin looks the plug-in up and is gone before messages are
    // pumped, so the lookup succeeds and the creation behind it comes back empty-handed.
    FakeFormat::get().specs.erase("fake:vanished");
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, i18n::tr("Plugin nicht gefunden: {0}", { gone.name }));
    // A failed load has to be counted down like a successful one, or the engine would look busy
    // for ever.
    EXPECT_EQ(rig.engine.pendingLoads.load(), 0);
}

TEST(AmpEnginePlugins, AFailureWithAReasonThatNoCallerAwaitsReachesTheOwnerAndANotFoundOneDoesNot)
{
    PluginRig rig;
    std::vector<std::pair<int, juce::String>> reported;
    // Collects every report instead of the last one, so a second, unwanted report would make the
    // comparison below fail.
    rig.engine.onPluginFailed = [&](int slot, juce::String text) { reported.emplace_back(slot, text); };
    const auto d = FakeFormat::get().add("fake:gain", {});
    host::known().addType(d);
    FakeFormat::get().failWith = "the format says no";
    const auto failed = i18n::tr("Plugin lässt sich nicht öffnen: {0}", { d.name }) + " (the format says no)";

    // A restored chain: nobody waits for its plug-ins, so the owner hears of the one that failed
    // for a reason; the one not found shows as missing only.
    auto failing = record(0, Plugin);
    failing.plugin = identityOf(d);
    auto lost = record(1, Plugin);
    auto gone = FakeFormat::describe("/no/such/Lost.vst3", {});
    gone.name = "Lost Echo";
    lost.plugin = identityOf(gone);
    rig.engine.setChain({ failing, lost });
    // Waiting for the first report alone could end before the missing plug-in is dealt with.
    // Pending loads at zero show that both are settled, so a wrong report about slot 1 would
    // already be in the list.
    ASSERT_TRUE(pumpUntil([&] { return !reported.empty() && rig.engine.pendingLoads.load() == 0; }));
    EXPECT_EQ(reported, (std::vector<std::pair<int, juce::String>> { { 0, failed } }));
    EXPECT_EQ(rig.engine.plugins[0], nullptr);

    // A caller that waits gets the text itself, and the owner nothing more.
    reported.clear();
    EXPECT_EQ(rig.load(identityOf(d)), failed);
    EXPECT_TRUE(reported.empty());
    FakeFormat::get().failWith.clear();
}

// Two loads for the same slot overlap. Both callers must be answered, but the older result must
// not take the slot, whichever creation finishes first.
TEST(AmpEnginePlugins, OnlyTheNewestOfTwoQuickLoadsIsInstalled)
{
    PluginRig rig;
    const auto first = FakeFormat::get().add("fake:first", {});
    auto secondSpec = FakeSpec {};
    secondSpec.name = "Second";
    const auto second = FakeFormat::get().add("fake:second", secondSpec);
    // Keeps finished creations back until release(), so the second load is certain to start while
    // the first is still open.
    FakeFormat::get().holdCreations = true;

    std::optional<juce::String> a, b;
    rig.engine.loadPlugin(0, identityOf(first), {}, [&](juce::String t) { a = t; });
    rig.engine.loadPlugin(0, identityOf(second), {}, [&](juce::String t) { b = t; });
    EXPECT_EQ(rig.engine.pendingLoads.load(), 2);
    // The condition never comes true, so this only pumps messages until its limit is reached; "||
    // true" keeps that expected timeout from failing the test.
    ASSERT_TRUE(pumpUntil([] { return false; }, 50) || true);
    FakeFormat::get().release();

    // No pumping after release(): the held creations are answered within that call.
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(*a, "");
    EXPECT_EQ(*b, "");
    // Both answered with the empty text; only holdsPlugin tells which one is in the slot.
    EXPECT_FALSE(rig.engine.holdsPlugin(0, first));
    EXPECT_TRUE(rig.engine.holdsPlugin(0, second));
    EXPECT_EQ(rig.instance()->description.fileOrIdentifier, "fake:second");
    EXPECT_EQ(rig.engine.pendingLoads.load(), 0);
}

// The block changes while its plug-in is being created. The late result must be thrown away, and
// the caller still gets its answer, with the empty text, since nothing failed; holdsPlugin is what
// tells that the slot stayed empty.
TEST(AmpEnginePlugins, ResultsForARemovedOrChangedBlockAreDroppedAndNotReportedAsHeld)
{
    for (const bool remove : { true, false })
    {
        SCOPED_TRACE(remove ? "block removed" : "block given another plug-in in its record");
        PluginRig rig;
        const auto d = FakeFormat::get().add("fake:gain", {});
        FakeFormat::get().holdCreations = true;
        std::optional<juce::String> result;
        rig.engine.loadPlugin(0, identityOf(d), {}, [&](juce::String t) { result = t; });
        pumpUntil([] { return false; }, 30);
        if (remove)
            rig.engine.removeBlock(0);
        else
            rig.engine.chain[0].plugin = "something else";
        FakeFormat::get().release();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, "");
        EXPECT_FALSE(rig.engine.holdsPlugin(0, d));
        EXPECT_EQ(rig.engine.plugins[0], nullptr);
    }
}

// Built without the rig, because the engine has to die in the inner scope while the temporary
// home, the fake format and the held creation live on.
TEST(AmpEnginePlugins, DestroyingTheEngineWhileACreationIsInFlightCallsNothing)
{
    test::TempHome home;
    FakeFormat::get().reset();
    const auto d = FakeFormat::get().add("fake:gain", {});
    FakeFormat::get().holdCreations = true;
    bool called = false;
    {
        AmpEngine engine;
        engine.setPluginFactory(host::pluginFactory());
        tq::test::setRecords(engine, { record(0, Plugin) });
        engine.loadPlugin(0, identityOf(d), {}, [&](juce::String) { called = true; });
        pumpUntil([] { return false; }, 30);
    }
    // The creation finishes only now, after its engine is gone. Its callback must neither touch
    // the engine nor call the caller.
    FakeFormat::get().release();
    EXPECT_FALSE(called);
    EXPECT_EQ(FakeFormat::get().created, 1); // made, then deleted by the callback
}

// For each set of accepted layouts, checks which channel counts the slot settles on and how wide
// its work buffer becomes.
TEST(AmpEnginePlugins, PreparationTakesTheFirstBusPairThePluginAccepts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* name;
        FakeSpec spec;
        // In these cases the buffer has as many channels as the larger side, but at least two: 1
        // in and 6 out gives 6, 1 in and 1 out still gives 2, and 0 in and 2 out gives 2.
        int inputs, outputs, channels;
    };
    // Accepts two pairs, so the order of preference shows: one input with two outputs must win
    // over one input with one output.
    FakeSpec monoToStereo;
    monoToStereo.accepted = { { Set::mono(), Set::stereo() }, { Set::mono(), Set::mono() } };
    // Accepts nothing but six channels each way, a pair that is not among those offered, so the
    // plug-in has to stay on the layout it started with.
    FakeSpec nothing;
    nothing.accepted = { { Set::create5point1(), Set::create5point1() } };
    FakeSpec monoOnly;
    monoOnly.input = Set::mono();
    monoOnly.output = Set::mono();
    monoOnly.accepted = { { Set::mono(), Set::mono() } };
    FakeSpec sixOut;
    sixOut.input = Set::mono();
    sixOut.output = Set::create5point1();
    sixOut.accepted = { { Set::mono(), Set::create5point1() } };
    FakeSpec noInput;
    noInput.inputBuses = 0;
    const Case cases[] = {
        { "any layout", {}, 2, 2, 2 },
        { "mono in, stereo out", monoToStereo, 1, 2, 2 },
        { "none of the pairs keeps its own", nothing, 2, 2, 2 },
        { "one channel each way", monoOnly, 1, 1, 2 },
        { "six outputs", sixOut, 1, 6, 6 },
        { "no input bus", noInput, 0, 2, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginRig rig;
        const auto d = FakeFormat::get().add("fake:buses", c.spec);
        ASSERT_EQ(rig.load(identityOf(d)), "");
        const auto& p = *rig.engine.plugins[0];
        EXPECT_EQ(p.numInputs, c.inputs);
        EXPECT_EQ(p.numOutputs, c.outputs);
        EXPECT_EQ(p.buffer.getNumChannels(), c.channels);
        EXPECT_EQ(p.buffer.getNumSamples(), 256);
        EXPECT_DOUBLE_EQ(p.preparedRate, 48000.0);
    }
}

TEST(AmpEnginePlugins, PreparingAgainWithTheSameSizesKeepsTheWorkBuffer)
{
    PluginRig rig;
    const auto d = FakeFormat::get().add("fake:gain", {});
    ASSERT_EQ(rig.load(identityOf(d)), "");
    auto& p = *rig.engine.plugins[0];
    // The address stands for the allocation: if preparing again allocated a new buffer, the
    // pointer would be expected to move.
    const float* before = p.buffer.getReadPointer(0);
    p.prepare(48000.0, 256);
    EXPECT_EQ(p.buffer.getReadPointer(0), before);
    // Once when the plug-in was installed and once here: the buffer is kept, but the plug-in
    // itself is still prepared again.
    EXPECT_EQ(rig.instance()->prepareCount, 2);
}

TEST(AmpEnginePlugins, EnginePreparationPreparesEveryPluginAndSurvivesOneThatThrows)
{
    PluginRig rig;
    tq::test::setRecords(rig.engine, { record(0, Plugin), record(1, Plugin) });
    const auto good = FakeFormat::get().add("fake:good", {});
    ASSERT_EQ(rig.load(identityOf(good), {}, 0), "");
    const auto bad = FakeFormat::get().add("fake:bad", {});
    ASSERT_EQ(rig.load(identityOf(bad), {}, 1), "");
    // Set only after loading, because installing prepares the plug-in too and would already fail.
    rig.instance(1)->spec.throwOnPrepare = true;

    EXPECT_NO_THROW(rig.engine.prepare(44100.0, 128));
    // Compared with the chain's own rate and block, not with 44100 and 128, so the test does not
    // assume that the chain runs at the rate the engine was given.
    EXPECT_DOUBLE_EQ(rig.engine.plugins[0]->preparedRate, rig.engine.chainRate.load());
    EXPECT_EQ(rig.engine.plugins[0]->preparedBlock, rig.engine.chainBlock.load());
    EXPECT_EQ(rig.engine.plugins[1]->preparedRate, 0.0); // passes its signal until prepared again
    std::vector<float> l(128, 0.25f), r(128, 0.25f);
    // The throwing plug-in must not take the chain down with it: slot 1 is unprepared and the run
    // still succeeds.
    EXPECT_TRUE(rig.engine.runChain(l.data(), r.data(), 128));
}

// The fake throws from three different calls. While installing, an exception means no plug-in in
// the slot and the "not found" text; later, when the state is asked for, the copy in the record is
// used instead.
TEST(AmpEnginePlugins, PluginExceptionsOnTheMessageThreadAreContained)
{
    {
        SCOPED_TRACE("state throws while installing");
        PluginRig rig;
        FakeSpec spec;
        spec.throwOnState = true;
        const auto d = FakeFormat::get().add("fake:throws", spec);
        // A state has to be passed here, as handing it to the plug-in is what throws; the bus case
        // below fails without one.
        EXPECT_EQ(rig.load(identityOf(d), bytes("x")), i18n::tr("Plugin nicht gefunden: {0}", { d.name }));
        EXPECT_EQ(rig.engine.plugins[0], nullptr);
        EXPECT_FALSE(rig.engine.holdsPlugin(0, d));
    }
    {
        SCOPED_TRACE("bus question throws while installing");
        PluginRig rig;
        FakeSpec spec;
        spec.throwOnBuses = true;
        const auto d = FakeFormat::get().add("fake:throws", spec);
        EXPECT_EQ(rig.load(identityOf(d)), i18n::tr("Plugin nicht gefunden: {0}", { d.name }));
        EXPECT_EQ(rig.engine.plugins[0], nullptr);
    }
    {
        SCOPED_TRACE("state throws when asked later");
        PluginRig rig;
        const auto d = FakeFormat::get().add("fake:throws", {});
        ASSERT_EQ(rig.load(identityOf(d)), "");
        // Replaces the record's copy, so that the answer below can only come from the record and
        // not from the instance.
        rig.engine.chain[0].pluginState = bytes("from the record");
        rig.instance()->spec.throwOnState = true;
        EXPECT_EQ(rig.engine.pluginState(0), bytes("from the record"));
    }
}

//==============================================================================
namespace
{
/** Branch A holds the plug-in, branch B an equaliser block that passes its signal. */
struct AlignRig : PluginRig
{
    explicit AlignRig(int latency)
    {
        FakeSpec spec;
        spec.latency = latency;
        // Half gain lets the output tell the cases apart: the branches add up to 0.5 + 1 = 1.5
        // with the plug-in on and to 1 + 1 = 2 with it off.
        spec.gain = 0.5f;
        // Replaces the single record of the base rig; the plug-in keeps slot 0, so load() and
        // instance() work with their default slot.
        tq::test::setRecords(engine, { record(0, Plugin, Lane::BranchA), record(1, Eq, Lane::BranchB) });
        const auto d = FakeFormat::get().add("fake:latent", spec);
        EXPECT_EQ(load(identityOf(d)), "");
        engine.settings = &settings;
    }

    /** An impulse through the chain in 64-sample chunks; the indices of the two largest
        magnitudes of the left side. */
    std::pair<int, float> impulse(int length = 2048)
    {
        std::vector<float> l(static_cast<std::size_t>(length), 0.0f), r(l.size(), 0.0f);
        // The impulse sits at sample 10, not 0, so the peak's index has to be reduced by 10 to
        // give the delay.
        l[10] = r[10] = 1.0f;
        EXPECT_TRUE(tq::test::runSignal(engine, l, r, 64));
        const int peak = tq::test::peakIndex(l);
        float rest = 0.0f;
        for (int i = 0; i < length; ++i)
            if (std::abs(i - peak) > 0)
                rest = std::max(rest, std::abs(l[static_cast<std::size_t>(i)]));
        // The delay of the peak, then the largest magnitude at any other sample. With both
        // branches 100 samples late the peak lies at 110 and the pair is 100 and about 0; if only
        // one branch were late, the second peak would show as the rest.
        return { peak - 10, rest };
    }

    /** Runs silence so fades and lines settle. */
    void settle()
    {
        std::vector<float> l(4096, 0.0f), r(4096, 0.0f);
        tq::test::runSignal(engine, l, r, 64);
    }

    Settings settings;
};
} // namespace

// The delay of the plug-in's branch must not depend on whether the plug-in runs. Switched off or
// suspended it still counts with its 100 samples, so the other branch never has to jump; only a
// real latency change moves both.
TEST(AmpEnginePlugins, BranchesStayAlignedWithThePluginOnOffSuspendedAndAfterALatencyChange)
{
    AlignRig rig(100);
    EXPECT_EQ(rig.engine.reportedLatency.load(), 100);
    const auto expectCoincide = [&](const char* state, int latency) {
        SCOPED_TRACE(state);
        const auto [delay, rest] = rig.impulse();
        EXPECT_EQ(delay, latency);
        EXPECT_EQ(rig.engine.reportedLatency.load(), latency);
        EXPECT_LT(rest, 1e-6f) << "the two branches arrive apart";
    };
    expectCoincide("on", 100);

    tq::test::editRecord(rig.engine, 0, [](BlockDesc& r) { r.on = false; });
    // The switch fades, and an impulse sent during the fade would measure the transition instead
    // of the settled state.
    rig.settle();
    expectCoincide("off", 100);

    tq::test::editRecord(rig.engine, 0, [](BlockDesc& r) { r.on = true; });
    rig.settle();
    rig.instance()->suspendProcessing(true);
    expectCoincide("suspended", 100);
    rig.instance()->suspendProcessing(false);

    rig.instance()->changeLatency(37);
    // The plug-in's new latency is taken up here and not inside the audio run, so without this
    // call the engine would go on reporting 100.
    rig.engine.housekeeping();
    rig.settle();
    expectCoincide("after a latency change", 37);
}

TEST(AmpEnginePlugins, SwitchingOffFadesBetweenSignalsOfTheSameDelay)
{
    AlignRig rig(64);
    // A steady tone through the chain; the switch happens inside it.
    std::vector<float> l(8192), r(8192);
    for (std::size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    // The chain works in place, so the untouched input has to be kept for the comparison.
    const auto in = l;
    for (int offset = 0; offset < 8192; offset += 64)
    {
        // The switch falls between two chunks in the middle of the signal, so the later samples
        // hold the fade and the state after it.
        if (offset == 4096)
            tq::test::editRecord(rig.engine, 0, [](BlockDesc& rec) { rec.on = false; });
        rig.engine.runChain(l.data() + offset, r.data() + offset, 64);
    }
    // Branch A plays the tone at gain 0.5 while on and at 1 while off, always 64 samples late:
    // the output is a delayed copy of the input scaled between the two, never a comb.
    for (int i = 4096 + 64; i < 8192; ++i)
    {
        const float delayed = in[static_cast<std::size_t>(i - 64)];
        // Near the zero crossings of the tone a quotient says nothing, so samples up to 0.2 count
        // as 1.5 and pass. Elsewhere a delayed 0.8 gives 1.2 with the plug-in on, ratio 1.5, and
        // 1.6 with it off, ratio 2; a fade lies between.
        const float ratio = std::abs(delayed) > 0.2f ? l[static_cast<std::size_t>(i)] / delayed : 1.5f;
        ASSERT_TRUE(ratio > 1.49f && ratio < 2.01f) << "sample " << i << " ratio " << ratio;
    }
}

// A plug-in that puts out NaN yields silence for the chunk, not the dry input of 0.5, and the run
// still counts as successful.
TEST(AmpEnginePlugins, NonFiniteOutputSilencesTheChunk)
{
    PluginRig rig;
    FakeSpec spec;
    spec.nanOutput = true;
    const auto d = FakeFormat::get().add("fake:nan", spec);
    ASSERT_EQ(rig.load(identityOf(d)), "");
    std::vector<float> l(256, 0.5f), r(256, 0.5f);
    ASSERT_TRUE(rig.engine.runChain(l.data(), r.data(), 256));
    for (std::size_t i = 0; i < l.size(); ++i)
        ASSERT_EQ(l[i], 0.0f);
}

TEST(AmpEnginePlugins, AudioThreadAllocatesNothingWithPluginsToggledAndSuspended)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    PluginRig rig;
    // One plug-in before or after the split and one inside a branch, so that both the plain path
    // and the delay lines of parallel branches are run.
    tq::test::setRecords(rig.engine,
                         { record(0, Plugin), record(1, Plugin, Lane::BranchA), record(2, Eq, Lane::BranchB) });
    FakeSpec latent;
    latent.latency = 33;
    ASSERT_EQ(rig.load(identityOf(FakeFormat::get().add("fake:a", latent)), {}, 0), "");
    FakeSpec mono;
    mono.accepted = { { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() } };
    ASSERT_EQ(rig.load(identityOf(FakeFormat::get().add("fake:b", mono)), {}, 1), "");
    Settings settings;
    rig.engine.settings = &settings;

    // A fixed seed, so a failure comes back with the same sequence of toggles and chunk sizes.
    std::mt19937 random(3);
    // Goes up to 600 although the rig prepared the engine for 256, so chunks longer than the
    // prepared block must also get by without allocating.
    std::uniform_int_distribution<int> size(1, 600);
    // Three of the ten values toggle something, so on average seven chunks out of ten run without
    // a change and fades get time to finish.
    std::uniform_int_distribution<int> action(0, 9);
    std::vector<float> l(600), r(600);
    std::size_t allocations = 0;
    for (int chunk = 0; chunk < 4000; ++chunk)
    {
        // Toggles are control writes, which the message thread makes between chunks.
        switch (action(random))
        {
            case 0: tq::test::editRecord(rig.engine, 0, [](BlockDesc& rec) { rec.on = !rec.on; }); break;
            case 1: tq::test::editRecord(rig.engine, 1, [](BlockDesc& rec) { rec.on = !rec.on; }); break;
            case 2: rig.instance(0)->suspendProcessing(!rig.instance(0)->isSuspended()); break;
            default: break;
        }
        const int n = size(random);
        for (int i = 0; i < n; ++i)
            l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] = static_cast<float>(i % 17) * 0.05f;
        // Started after the toggle and the filling of the input, so only runChain is counted:
        // record edits belong to the message thread and may allocate.
        tq::test::ScopedAllocationCounter counter;
        rig.engine.runChain(l.data(), r.data(), n);
        // Releases count as well as allocations, as giving memory back on the audio thread can
        // block just the same.
        allocations += counter.allocations() + counter.frees();
    }
    EXPECT_EQ(allocations, 0u);
    // Without this the test would also pass if the plug-in had never been run.
    EXPECT_GT(rig.instance(0)->processCount.load(), 0);
}
