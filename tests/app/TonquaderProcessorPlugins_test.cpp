// Choosing a plug-in for a block as the plug-in panel does it, through the processor: a choice
// that fails leaves the block, its record and so every saved preset as they were.
#include "app/TonquaderProcessor.h"

#include "BlockTestSupport.h"
#include "base/I18n.h"
#include "engine/PluginResource.h"
#include "host/CrashGuard.h"
#include "host/Host.h"
#include "support/FakePluginFormat.h"
#include "support/MessageLoop.h"
#include "support/PluginDescriptions.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace
{
using tq::test::FakeFormat;
using tq::test::identityOf;

/** A processor at 48 kHz with one plug-in block, in a private home whose known list holds
    the fake format's plug-ins. */
struct ChoiceRig
{
    ChoiceRig()
    {
        FakeFormat::get().reset();
        tq::host::known(); // this home's (missing) list
        tq::host::known().clear();
        tq::host::known().clearBlacklistedFiles();
        processor = std::make_unique<TonquaderProcessor>();
        tq::test::prepareAudio(*processor);
        slot = processor->engine.addBlock(tq::Plugin, tq::Lane::Front, -1, -1);
    }

    ~ChoiceRig()
    {
        processor.reset();
        FakeFormat::get().reset();
    }

    /** Chooses a plug-in as the panel does and waits for the answer. */
    juce::String choose(const juce::PluginDescription& d)
    {
        std::optional<juce::String> answer;
        processor->loadPluginIntoBlock(slot, identityOf(d), [&](juce::String text) { answer = text; });
        EXPECT_TRUE(tq::test::pumpUntil([&] { return answer.has_value(); }));
        return answer.value_or("(no answer)");
    }

    const tq::BlockDesc& block() const
    {
        for (const auto& b : processor->engine.chain)
            if (b.slot == slot)
                return b;
        ADD_FAILURE() << "no block in slot " << slot;
        return processor->engine.chain.front();
    }

    juce::AudioPluginInstance* instance() const
    {
        const auto& p = processor->engine.plugins[static_cast<std::size_t>(slot)];
        return p != nullptr ? p->instance.get() : nullptr;
    }

    std::pair<juce::String, bool> status() const
    {
        juce::String text;
        bool isError = false;
        processor->readStatus(text, isError);
        return { text, isError };
    }

    tq::test::TempHome home;
    std::unique_ptr<TonquaderProcessor> processor;
    int slot = -1;
};

juce::MemoryBlock bytes(const char* text)
{
    return juce::MemoryBlock(text, std::strlen(text));
}
} // namespace

TEST(PluginChoice, AChoiceThatFailsLeavesTheBlockAsItWasRecordIncluded)
{
    ChoiceRig rig;
    auto& fake = FakeFormat::get();
    tq::test::FakeSpec echoSpec;
    echoSpec.name = "Fake Echo";
    const auto echo = fake.add("fake:echo", echoSpec);
    tq::test::FakeSpec brokenSpec;
    brokenSpec.name = "Fake Broken";
    const auto broken = fake.add("fake:broken", brokenSpec);
    // Still listed, but the checker skipped it since: it cannot be found.
    tq::test::FakeSpec skippedSpec;
    skippedSpec.name = "Fake Skipped";
    const auto skipped = fake.add("fake:skipped", skippedSpec);
    for (const auto& d : { echo, broken, skipped })
        tq::host::known().addType(d);
    tq::host::known().addToBlacklist("fake:skipped");

    struct Case
    {
        const char* name;
        juce::PluginDescription chosen;
        juce::String formatSays; // the format's error, none when empty
        juce::String expected;
    };
    const juce::String located = "Plugin was located, but could not be opened";
    const Case cases[] = {
        { "the format cannot open it", broken, located,
          i18n::tr("Plugin lässt sich nicht öffnen: {0}", { "Fake Broken" }) + " (" + located + ")" },
        { "listed but not to be found", skipped, {}, i18n::tr("Plugin nicht gefunden: {0}", { "Fake Skipped" }) },
    };

    // Into an empty block: it stays empty.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String("empty block, ") + c.name);
        fake.failWith = c.formatSays;
        EXPECT_EQ(rig.choose(c.chosen), c.expected);
        EXPECT_EQ(rig.block().plugin, "");
        EXPECT_EQ(rig.block().pluginState.getSize(), 0u);
        EXPECT_EQ(rig.instance(), nullptr);
        EXPECT_EQ(rig.status(), std::make_pair(c.expected, true));
    }

    // With a plug-in playing, set as the user set it.
    fake.failWith.clear();
    ASSERT_EQ(rig.choose(echo), "");
    auto* playing = rig.instance();
    ASSERT_NE(playing, nullptr);
    const auto state = bytes("echo as set");
    playing->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    const auto echoIdentity = rig.block().plugin;
    ASSERT_EQ(tq::host::nameOf(echoIdentity), "Fake Echo");

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String("playing block, ") + c.name);
        fake.failWith = c.formatSays;
        EXPECT_EQ(rig.choose(c.chosen), c.expected);
        EXPECT_EQ(rig.instance(), playing);
        EXPECT_EQ(rig.block().plugin, echoIdentity);
        EXPECT_EQ(rig.block().pluginState, state);
        EXPECT_EQ(rig.status(), std::make_pair(c.expected, true));

        // What the program saves and restores names the plug-in that played.
        juce::MemoryBlock saved;
        rig.processor->getStateInformation(saved);
        TonquaderProcessor restored;
        tq::test::prepareAudio(restored);
        fake.failWith.clear();
        restored.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        ASSERT_TRUE(tq::test::pumpUntil([&] { return restored.engine.pendingLoads.load() == 0; }));
        bool found = false;
        for (const auto& b : restored.engine.chain)
            if (b.type == tq::Plugin)
            {
                found = true;
                EXPECT_EQ(tq::host::nameOf(b.plugin), "Fake Echo");
                EXPECT_EQ(b.pluginState, state);
            }
        EXPECT_TRUE(found);
    }

    // A choice that works still replaces it.
    fake.failWith.clear();
    tq::test::FakeSpec driveSpec;
    driveSpec.name = "Fake Drive";
    const auto drive = fake.add("fake:drive", driveSpec);
    tq::host::known().addType(drive);
    EXPECT_EQ(rig.choose(drive), "");
    EXPECT_EQ(tq::host::nameOf(rig.block().plugin), "Fake Drive");
    EXPECT_NE(rig.instance(), nullptr);
}

TEST(PluginChoice, APluginThatCrashedTheLastRunIsSkippedKeptAndNamedOnTheStatusLine)
{
    tq::host::takeLeftoverCreationRecords(); // as the program does at its start
    ChoiceRig rig;
    auto& fake = FakeFormat::get();
    tq::test::FakeSpec spec;
    spec.name = "Fake Crash";
    const auto crash = fake.add("fake:crash", spec);
    tq::host::known().addType(crash);
    // Saved with the plug-in as the user set it.
    ASSERT_EQ(rig.choose(crash), "");
    const auto state = bytes("crash as set");
    rig.instance()->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    juce::MemoryBlock saved;
    rig.processor->getStateInformation(saved);
    const auto identity = rig.block().plugin;

    // The next start, in a settings folder where the run that created it ended in its
    // creation: the record names it.
    tq::test::TempHome nextHome;
    ASSERT_TRUE(nextHome.settingsFolder().createDirectory());
    tq::host::known().addType(crash);
    ASSERT_TRUE(tq::host::writeCreationRecord(tq::host::creationRecordFile(), { crash }));
    const int createdBefore = fake.created;

    TonquaderProcessor next;
    tq::test::prepareAudio(next);
    next.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_TRUE(tq::test::pumpUntil([&] { return next.engine.pendingLoads.load() == 0; }));
    EXPECT_EQ(fake.created, createdBefore) << "not created again";
    int plugins = 0;
    for (const auto& b : next.engine.chain)
        if (b.type == tq::Plugin)
        {
            ++plugins;
            EXPECT_EQ(b.plugin, identity);
            EXPECT_EQ(b.pluginState, state);
            EXPECT_EQ(next.engine.plugins[static_cast<std::size_t>(b.slot)], nullptr);
        }
    EXPECT_EQ(plugins, 1);
    juce::String text;
    bool isError = false;
    next.readStatus(text, isError);
    EXPECT_TRUE(isError);
    EXPECT_EQ(text, i18n::tr("Zuletzt abgestürzt, übersprungen: {0} – wieder aufnehmen: „Nach Plugins suchen …“",
                             { "Fake Crash" }));
    EXPECT_TRUE(tq::host::known().getBlacklistedFiles().contains("fake:crash"));
    EXPECT_FALSE(tq::host::creationRecordFile().exists());
}

TEST(PluginChoice, APluginOfARestoredStateThatFailsForAReasonIsNamedWithItOnTheStatusLine)
{
    ChoiceRig rig;
    auto& fake = FakeFormat::get();
    const auto gain = fake.add("fake:gain", {});
    tq::host::known().addType(gain);
    ASSERT_EQ(rig.choose(gain), "");
    juce::MemoryBlock saved;
    rig.processor->getStateInformation(saved);

    struct Case
    {
        const char* name;
        std::function<void()> before;
        juce::String status; // empty: the status line stays as the start left it
    };
    // The host's text for a plug-in whose changed files crashed their check.
    const auto crashed = i18n::tr("Abgestürzt und übersprungen: {0}", { gain.name });
    const Case cases[] = {
        { "the host gives a reason", [&] { fake.failWith = crashed; },
          i18n::tr("Plugin lässt sich nicht öffnen: {0}", { gain.name }) + " (" + crashed + ")" },
        { "not found: the block shows it missing", [&] { tq::host::known().addToBlacklist("fake:gain"); }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.before();
        TonquaderProcessor next;
        tq::test::prepareAudio(next);
        juce::String atStart;
        bool isError = false;
        next.readStatus(atStart, isError);
        next.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        ASSERT_TRUE(tq::test::pumpUntil([&] { return next.engine.pendingLoads.load() == 0; }));
        juce::String text;
        next.readStatus(text, isError);
        EXPECT_EQ(text, c.status.isNotEmpty() ? c.status : atStart);
        EXPECT_EQ(isError, c.status.isNotEmpty());
        fake.failWith.clear();
    }
}
