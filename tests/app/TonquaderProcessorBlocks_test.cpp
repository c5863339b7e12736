/*
 * Checks what the processor does to blocks when files are dropped, loaded, unloaded or stepped
 * through, and when blocks are removed, selected or changed. Each test sets a chain on the rig,
 * calls the processor and then reads back the chain records, the status text and the edit stamp.
 * Most tests call finishLoad themselves after putting the result of a load into the engine by
 * hand, which keeps timing out of them. The last fixture sends generated files through the real
 * loaders instead and has to run the message loop before model results can be checked.
 */
#include "BlockTestSupport.h"
#include "base/AppSettings.h"
#include "engine/ChainEditing.h"
#include "engine/NamResource.h"
#include "support/ModelFiles.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
using tq::test::BlockRig;
using tq::test::record;

/** A private folder for the files of one test, removed afterwards. */
struct Folder
{
    Folder()
    {
        // mkdtemp writes the unique name over the X's, so the pattern has to be a string of its
        // own that can be changed.
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("tq-block-ops-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        // On success the pattern holds the name of a directory that now exists. On failure root
        // stays an empty File.
        if (mkdtemp(pattern.data()) != nullptr)
            root = juce::File(pattern);
    }
    ~Folder() { root.deleteRecursively(); }

    // Writes one impulse of 20000 followed by 63 zero samples, enough for a short but valid
    // impulse response.
    juce::File wav(const juce::String& name) const
    {
        const auto file = root.getChildFile(name);
        std::vector<std::int16_t> samples(64, 0);
        samples[0] = 20000;
        tq::test::writePcm16Wav(file.getFullPathName().toStdString(), samples, 48000);
        return file;
    }

    /** A one-tap "Linear" model; with `gearType` in its metadata when given. */
    juce::File model(const juce::String& name, const char* gearType = nullptr) const
    {
        const auto file = root.getChildFile(name);
        // Starts as JSON null, which is what the file gets when no gear type is given. The nested
        // braces below turn it into an object with two keys.
        nlohmann::json metadata = nullptr;
        if (gearType != nullptr)
            metadata = { { "gear_type", gearType }, { "name", name.toStdString() } };
        tq::test::writeModelFile(file.getFullPathName().toStdString(),
                                 tq::test::modelFile("Linear", { { "receptive_field", 1 }, { "bias", false } },
                                                     { 1.0f }, 48000.0, metadata));
        return file;
    }

    juce::File root;
};

// The fixture's members are built before SetUp runs and destroyed after TearDown. Deleting the
// settings file on both sides keeps a setting written by one test, such as the cabinet bypass
// switch, from reaching the next.
struct Ops : testing::Test
{
    void SetUp() override { tq::openAppSettings()->getFile().deleteFile(); }
    void TearDown() override { tq::openAppSettings()->getFile().deleteFile(); }

    tq::AmpEngine& engine() { return rig.processor->engine; }

    // Looks a block up by slot number, which is not its position in the chain. A missing slot is
    // recorded as a failure and the first entry is returned in its place, so the chain must not be
    // empty.
    const tq::BlockDesc& block(int slot)
    {
        const int at = tq::chain::findSlot(engine().chain, slot);
        EXPECT_GE(at, 0) << "no block in slot " << slot;
        return engine().chain[static_cast<std::size_t>(std::max(at, 0))];
    }

    /** A model as a finished load leaves it: the resource and the block's file. */
    void landModel(int slot, const juce::File& file, bool fullRig)
    {
        tq::test::installModel(engine(), slot, std::make_unique<tq::test::ProbeModel>(1.0f, 0));
        // The flag is set directly and does not come from the file's metadata, so a test can call
        // any model file a full rig. It needs the model installed just above.
        engine().nam[static_cast<std::size_t>(slot)]->info.fullRig = fullRig;
        tq::test::editRecord(engine(), slot, [&](tq::BlockDesc& r) { r.file = file.getFullPathName(); });
        // Runs last, once both the model and the record are in place. No finishLoad happens here;
        // tests call it themselves to check the announcement apart from the load.
        engine().rebuild();
    }

    // Reads the slot numbers from front to back, which shows where a new block was inserted as
    // well as which number it got.
    std::vector<int> slotsInOrder()
    {
        std::vector<int> out;
        for (const auto& b : engine().chain)
            out.push_back(b.slot);
        return out;
    }

    BlockRig rig;
    // Declared after the rig and therefore destroyed first: the files go while the processor still
    // exists.
    Folder folder;
};

// A file goes to the selected block if that block takes its kind, otherwise to the first block in
// the chain that does, otherwise to a newly added one. The result is a slot number, or -1 when
// nothing fits and no slot is free.
TEST_F(Ops, DroppedFilesGoToTheBlockThatFits)
{
    struct Case
    {
        const char* name;
        std::vector<tq::BlockDesc> chain;
        // -1 means that no block is selected.
        int selected;
        const char* file;
        int expected;
        std::vector<int> order; // chain order afterwards, when a block was added
    };
    using tq::Lane;
    // Where a block is added, its slot number and its place are separate matters. With a delay in
    // slot 0 and cabinets in 1 and 2, the new amplifier gets the free number 3 but stands second,
    // giving the order 0, 3, 1, 2. The upper-case .PNAM case shows that the extension is compared
    // without regard to case.
    const Case cases[] = {
        { "model while a cabinet is selected: the first amplifier",
          { record(0, tq::Cab), record(3, tq::Amp, Lane::BranchA), record(1, tq::Amp, Lane::Back) },
          0,
          "x.nam",
          3,
          {} },
        { "model into the selected amplifier", { record(0, tq::Amp), record(1, tq::Amp) }, 1, "x.PNAM", 1, {} },
        { "model, no amplifier: before the first front cabinet",
          { record(0, tq::Delay), record(1, tq::Cab), record(2, tq::Cab) },
          1,
          "x.nam",
          3,
          { 0, 3, 1, 2 } },
        { "model, no amplifier, no cabinet: end of the front lane",
          { record(0, tq::Delay), record(1, tq::Reverb, Lane::Back) },
          -1,
          "x.nam",
          2,
          { 0, 2, 1 } },
        { "response while a hall is selected", { record(0, tq::Cab), record(1, tq::IrHall) }, 1, "x.wav", 1, {} },
        { "response while a delay is selected: the first cabinet",
          { record(0, tq::Delay), record(4, tq::Cab, Lane::Back) },
          0,
          "x.aiff",
          4,
          {} },
        { "response, no cabinet: a new one at the end of the front lane",
          { record(1, tq::Delay), record(0, tq::Amp), record(2, tq::Reverb, Lane::Back) },
          1,
          "x.flac",
          3,
          { 1, 0, 3, 2 } },
        { "anything else counts as a response", { record(0, tq::Cab) }, -1, "x.txt", 0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        rig.chain(c.chain);
        rig.p().view.selected = c.selected;
        // Zeroed for each case, because setting up the chain may have left a stamp. Even a call
        // that adds a block must leave it at 0.
        rig.p().lastEditMs = 0;
        EXPECT_EQ(rig.p().targetBlockFor(juce::File("/musik/" + juce::String(c.file))), c.expected);
        if (!c.order.empty())
        {
            EXPECT_EQ(slotsInOrder(), c.order);
        }
        EXPECT_EQ(rig.p().lastEditMs, 0u) << "choosing a target is no edit";
    }

    // Delays in all 24 slots leave neither an amplifier nor a free slot for one, so the model has
    // nowhere to go.
    std::vector<tq::BlockDesc> full;
    for (int s = 0; s < 24; ++s)
        full.push_back(record(s, tq::Delay));
    rig.chain(full);
    EXPECT_EQ(rig.p().targetBlockFor(juce::File("/musik/x.nam")), -1);
}

TEST_F(Ops, FilesOfTheWrongKindAreRefused)
{
    // Slot 3 holds a delay, which takes no files; it is kept for the second half of the test.
    rig.chain({ record(0, tq::Amp), record(1, tq::Cab), record(2, tq::IrHall), record(3, tq::Delay) });
    struct Case
    {
        int slot;
        const char* file;
        const char* message;
    };
    // The German text is itself the key for the translation, and {0} is replaced by the file name.
    // None of these files is written to disk, so the complaint expected is about the kind of file,
    // not about its absence.
    const Case cases[] = {
        { 0, "Box.wav", "{0}: in einen Verstärker-Block gehören .nam-Dateien" },
        { 1, "notiz.txt", "{0}: in einen Box-Block gehören IRs (.wav, .aif, .flac)" },
        { 2, "amp.nam", "{0}: in einen IR-Hall gehören Hall-IRs (.wav, .aif, .flac)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        rig.p().loadIntoBlock(c.slot, folder.root.getChildFile(c.file));
        EXPECT_EQ(rig.status(), i18n::tr(c.message, { c.file }));
        EXPECT_TRUE(rig.statusIsError());
        EXPECT_TRUE(block(c.slot).file.isEmpty());
    }

    rig.p().setStatus("vorher", false);
    // Moving the clock on ensures that the stamp checked below can only come from the following
    // call.
    rig.time += 10;
    rig.p().loadIntoBlock(3, folder.wav("r.wav"));
    EXPECT_EQ(rig.status(), "vorher") << "a delay takes no file";
    EXPECT_EQ(rig.p().lastEditMs, rig.time) << "but the attempt is an edit";
}

TEST_F(Ops, AnEmptyFileUnloadsTheBlock)
{
    rig.chain({ record(0, tq::Amp), record(1, tq::Cab) });
    // Something has to be loaded first, otherwise the empty record and the null model at the end
    // would prove nothing.
    landModel(0, folder.model("a.nam"), false);
    rig.p().loadIntoBlock(0, juce::File());
    EXPECT_EQ(rig.status(), i18n::tr("{0} entladen", { i18n::tr("Verstärker") }));
    // Spells the sentence out in full as well, so that a broken placeholder or block name can't
    // hide by being the same on both sides of the check above.
    EXPECT_EQ(rig.status(), juce::String::fromUTF8("Verstärker entladen"));
    EXPECT_FALSE(rig.statusIsError());
    EXPECT_TRUE(block(0).file.isEmpty());
    EXPECT_EQ(engine().nam[0], nullptr);
}

// Follows one cabinet through two rounds. In the first the processor switches it off and may
// therefore switch it on again; in the second the user did so, and the processor must leave it
// alone.
TEST_F(Ops, AFullRigCaptureBypassesTheFirstCabinetOnItsPathUntilAnAmplifierOnlyCapture)
{
    rig.chain({ record(0, tq::Amp), record(1, tq::Delay), record(2, tq::Cab), record(3, tq::Cab) });
    const auto rigFile = folder.model("rig.nam");
    const auto ampFile = folder.model("amp.nam");

    landModel(0, rigFile, true);
    // Drops whatever the set-up sent to the host, so that the count below covers finishLoad alone.
    rig.host.events.clear();
    rig.p().finishLoad(0, rigFile, {});
    EXPECT_FALSE(block(2).on);
    // The state is kept twice, in the chain record and in the engine's atomic control, and both
    // must change together.
    EXPECT_FALSE(engine().controls[2].on.load());
    EXPECT_TRUE(block(3).on) << "only the first cabinet";
    // The set remembers which slots the processor itself switched off. Only these may be switched
    // on again later.
    EXPECT_EQ(rig.p().autoBypassedCabs, std::set<int> { 2 });
    EXPECT_EQ(rig.status(), i18n::tr("Full-Rig-Capture: Box ist schon enthalten, Box-Block umgangen"));
    // -2 addresses the block's on/off parameter, the same number that MIDI learn uses for it.
    EXPECT_EQ(rig.host.kindsOf(BlockRig::hostIndex(2, -2)).size(), 3u) << "the host hears of it";

    landModel(0, ampFile, false);
    rig.p().finishLoad(0, ampFile, {});
    EXPECT_TRUE(block(2).on);
    EXPECT_TRUE(rig.p().autoBypassedCabs.empty());
    EXPECT_EQ(rig.status(), i18n::tr("Geladen: {0}", { "amp" }));

    // A cabinet the user switched off is neither remembered nor switched on.
    rig.p().setBlockOn(2, false);
    landModel(0, rigFile, true);
    rig.p().finishLoad(0, rigFile, {});
    // The plain message appears because nothing was switched. Slot 3 is still on, yet it is not
    // bypassed in place of slot 2, as the empty set below confirms.
    EXPECT_EQ(rig.status(), i18n::tr("Geladen: {0}", { "rig" }));
    EXPECT_TRUE(rig.p().autoBypassedCabs.empty());
    landModel(0, ampFile, false);
    rig.p().finishLoad(0, ampFile, {});
    EXPECT_FALSE(block(2).on);
}

TEST_F(Ops, TheBypassCanBeSwitchedOff)
{
    // Called on the class, not on one processor.
    TonquaderProcessor::setAutoCabBypass(false);
    rig.chain({ record(0, tq::Amp), record(1, tq::Cab) });
    const auto rigFile = folder.model("rig.nam");
    landModel(0, rigFile, true);
    // The capture is still recognised as a full rig; the setting only stops the consequence.
    EXPECT_TRUE(rig.p().isFullRig(0));
    rig.p().finishLoad(0, rigFile, {});
    EXPECT_TRUE(block(1).on);
    EXPECT_EQ(rig.status(), i18n::tr("Geladen: {0}", { "rig" }));
}

// The search for a cabinet starts behind the amplifier and follows its own path. From a branch it
// goes on into the back lane but never across to the other branch, and from the front lane it
// passes over both branches. Another amplifier on the way ends it.
TEST_F(Ops, TheSignalPathDecidesWhichCabinetIsConcerned)
{
    using tq::Lane;
    struct Case
    {
        const char* name;
        std::vector<tq::BlockDesc> chain;
        int amp;
        int bypassed; // −1: none
    };
    const Case cases[] = {
        { "amplifier in branch A, cabinet in branch B only",
          { record(0, tq::Amp, Lane::BranchA), record(1, tq::Cab, Lane::BranchB) },
          0,
          -1 },
        { "amplifier in branch B, cabinet in the back lane",
          { record(0, tq::Cab, Lane::BranchA), record(1, tq::Amp, Lane::BranchB), record(2, tq::Cab, Lane::Back) },
          1,
          2 },
        { "a further amplifier ends the walk", { record(0, tq::Amp), record(1, tq::Amp), record(2, tq::Cab) }, 0, -1 },
        { "a cabinet before the amplifier is not after it", { record(0, tq::Cab), record(1, tq::Amp) }, 1, -1 },
        { "front amplifier reaches the back lane past the branches",
          { record(0, tq::Amp), record(1, tq::Cab, Lane::BranchA), record(2, tq::Cab, Lane::Back) },
          0,
          2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An earlier case may have left a slot in the set, and the next chain uses the same slot
        // numbers for other blocks.
        rig.p().autoBypassedCabs.clear();
        rig.chain(c.chain);
        const auto file = folder.model("rig.nam");
        landModel(c.amp, file, true);
        rig.p().finishLoad(c.amp, file, {});
        for (const auto& b : engine().chain)
            if (b.type == tq::Cab)
            {
                // Checks every cabinet, not just the expected one. With bypassed at 2, slot 1 must
                // be on and slot 2 off; with -1 no slot matches, so all must be on.
                EXPECT_EQ(b.on, b.slot != c.bypassed) << "cabinet " << b.slot;
            }
    }
}

TEST_F(Ops, ALoadThatWasReplacedAnnouncesNothing)
{
    rig.chain({ record(0, tq::Amp), record(1, tq::Cab) });
    const auto first = folder.model("first.nam");
    const auto second = folder.model("second.nam");
    rig.p().setStatus("Lade", false);

    // A newer load into the same block holds another file.
    landModel(0, second, true);
    // finishLoad compares the file it is told about with the one in the block's record. Here the
    // record already names the second file, so the late result of the first is dropped, and the
    // cabinet stays on although the installed model counts as a full rig.
    rig.p().finishLoad(0, first, {});
    EXPECT_EQ(rig.status(), "Lade");
    EXPECT_TRUE(block(1).on);

    // The block went away before the load landed.
    rig.p().removeBlock(0);
    rig.p().finishLoad(0, second, {});
    EXPECT_EQ(rig.status(), "Lade");
    EXPECT_TRUE(block(1).on);
    EXPECT_TRUE(rig.p().autoBypassedCabs.empty());

    // A non-empty third argument reports a failed load. It is shown even though this block's
    // record was never given the file.
    rig.p().finishLoad(1, folder.wav("r.wav"), "kaputt");
    EXPECT_EQ(rig.status(), "r.wav: kaputt");
    EXPECT_TRUE(rig.statusIsError());
}

// Natural order compares the digits as numbers: a1, a2, a10. Plain text order would put a10 before
// a2. The upper-case .WAV also has to be found.
TEST_F(Ops, SteppingWalksTheFolderInNaturalOrderAndWraps)
{
    const auto a1 = folder.wav("a1.wav");
    const auto a2 = folder.wav("a2.wav");
    const auto a10 = folder.wav("a10.WAV");
    // A directory with a matching name that would sort between a2 and a10, so stepping on from a2
    // would stop there if directories counted.
    folder.root.getChildFile("a3.wav").createDirectory();
    folder.root.getChildFile("notes.txt").replaceWithText("-");
    rig.chain({ record(0, tq::Cab) });
    tq::test::editRecord(engine(), 0, [&](tq::BlockDesc& r) { r.file = a1.getFullPathName(); });

    // The load may fail where no loader is built in; the status names the file either way.
    const auto stepTo = [&](int direction) {
        rig.p().stepFile(0, direction);
        const juce::String text = rig.status();
        // Filling the placeholder with nothing leaves the bare prefix. Cutting it off a success
        // message gives the name; a failure message starts with the file name, so there the text
        // up to the first dot is taken.
        const juce::String loaded = i18n::tr("Geladen: {0}", { "" });
        juce::String name =
            text.startsWith(loaded) ? text.substring(loaded.length()) : text.upToFirstOccurrenceOf(".", false, true);
        // Puts the named file into the record by hand, so that the next step starts from it even
        // if the load failed.
        for (const auto& f : { a1, a2, a10 })
            if (f.getFileNameWithoutExtension() == name)
                tq::test::editRecord(engine(), 0, [&](tq::BlockDesc& r) { r.file = f.getFullPathName(); });
        return name;
    };
    EXPECT_EQ(stepTo(1), "a2");
    EXPECT_EQ(stepTo(1), "a10");
    // Past the last file the walk starts again at the first; the step back after it wraps the
    // other way.
    EXPECT_EQ(stepTo(1), "a1");
    EXPECT_EQ(stepTo(-1), "a10");

    // One matching file: nothing to step to.
    Folder lonely;
    const auto only = lonely.wav("only.wav");
    tq::test::editRecord(engine(), 0, [&](tq::BlockDesc& r) { r.file = only.getFullPathName(); });
    rig.p().setStatus("still", false);
    rig.p().stepFile(0, 1);
    EXPECT_EQ(rig.status(), "still");

    // A block without a file, or one that takes none, does nothing.
    tq::test::editRecord(engine(), 0, [&](tq::BlockDesc& r) { r.file.clear(); });
    rig.p().stepFile(0, 1);
    // Slot 5 has no block at all, as the chain holds slot 0 only.
    rig.p().stepFile(5, 1);
    EXPECT_EQ(rig.status(), "still");
}

TEST_F(Ops, RemovingTheSelectedBlockSelectsTheFirstRemaining)
{
    // Slot 2 is listed first but lies in the back lane. After slot 1 goes, the selection is
    // expected on slot 0 in the front lane.
    rig.chain({ record(2, tq::Delay, tq::Lane::Back), record(0, tq::Amp), record(1, tq::Cab) });
    rig.p().selectBlock(1);
    rig.p().removeBlock(1);
    EXPECT_EQ(rig.p().view.selected, 0);
    rig.p().removeBlock(2);
    EXPECT_EQ(rig.p().view.selected, 0) << "another block's removal keeps the selection";
    rig.time += 5;
    rig.p().removeBlock(0);
    EXPECT_EQ(rig.p().view.selected, -1);
    EXPECT_EQ(rig.p().lastEditMs, rig.time);
    rig.p().selectBlock(17);
    EXPECT_EQ(rig.p().view.selected, 17) << "any value is accepted";
}

TEST_F(Ops, EveryEditStampsTheEditTime)
{
    rig.chain({ record(0, tq::Amp), record(1, tq::Delay) });
    // Includes calls that change nothing: unloading a block that has no file, and removing slot 9,
    // which does not exist. These count as edits too.
    const std::function<void()> edits[] = {
        [&] { rig.p().setBlockOn(0, false); },     [&] { rig.p().setBlockLevel(0, -3.0f); },
        [&] { rig.p().setBlockFx(1, 0, 500.0f); }, [&] { rig.p().loadIntoBlock(0, juce::File()); },
        [&] { rig.p().removeBlock(9); },
    };
    for (const auto& edit : edits)
    {
        // The clock moves before each call, so an edit that forgot its stamp would still show the
        // previous time.
        rig.time += 7;
        edit();
        EXPECT_EQ(rig.p().lastEditMs, rig.time);
    }
    // Selecting a block and asking about its model are not edits, so the stamp must stay behind
    // the clock.
    rig.time += 7;
    rig.p().selectBlock(1);
    rig.p().isFullRig(0);
    EXPECT_NE(rig.p().lastEditMs, rig.time);
}

//==============================================================================
// Through the engine's own loaders, with files made here.
struct RealLoads : Ops
{
    void SetUp() override
    {
        Ops::SetUp();
        rig.chain({ record(0, tq::Amp), record(1, tq::Cab) });
        const auto response = folder.wav("kabinett.wav");
        rig.p().loadIntoBlock(1, response);
        // Checked straight after the call without waiting, so a response must be loaded by the
        // time loadIntoBlock returns. Model loads, in contrast, need waitForLoads.
        ASSERT_NE(engine().ir[1], nullptr);
        EXPECT_EQ(rig.status(), i18n::tr("Geladen: {0}", { "kabinett" }));
    }

    // Runs the message loop until no load is pending, for 20 seconds at most. Running out of time
    // is not reported here; the checks that follow will fail instead. The final 20 ms let messages
    // that are still queued be delivered.
    void waitForLoads()
    {
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (engine().pendingLoads.load() > 0 && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
};

TEST_F(RealLoads, FullRigModelSwitchesTheCabinetOffAndAPlainOneBackOn)
{
    // Here the full-rig property comes from the file: gear type "amp-cab" includes a cabinet,
    // while "amp" below does not.
    rig.p().loadIntoBlock(0, folder.model("rig.nam", "amp-cab"));
    waitForLoads();
    EXPECT_FALSE(block(1).on);
    EXPECT_EQ(rig.status(), i18n::tr("Full-Rig-Capture: Box ist schon enthalten, Box-Block umgangen"));

    rig.p().loadIntoBlock(0, folder.model("plain.nam", "amp"));
    waitForLoads();
    EXPECT_TRUE(block(1).on);
    EXPECT_EQ(rig.status(), i18n::tr("Geladen: {0}", { "plain" }));
}

TEST_F(RealLoads, ALoadOvertakenByTheBlocksRemovalIsNotAnnounced)
{
    rig.p().loadIntoBlock(0, folder.model("rig.nam", "amp-cab"));
    // Removes the block before the message loop has run again, so the load's result finds its slot
    // gone.
    rig.p().removeBlock(0);
    waitForLoads();
    EXPECT_TRUE(block(1).on);
    // Only the prefix is compared, so a success message naming any file would fail the test.
    EXPECT_FALSE(rig.status().startsWith(i18n::tr("Geladen: {0}", { "" })));
}
} // namespace
