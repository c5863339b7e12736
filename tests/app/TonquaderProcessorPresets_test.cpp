// Preset files and block presets.
#include "BlockTestSupport.h"
#include "StateTestSupport.h"
#include "app/Rescue.h"
#include "base/I18n.h"
#include "base/platform/Platform.h"
#include "engine/EffectParams.h"
#include "engine/FxResource.h"
#include "support/EngineTestSupport.h"
#include "support/FileSizeLimit.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using namespace tq::test;

// A fixture whose private home folder comes with a new processor for each test. Because googletest
// builds a new object per test, presets, status and history from one test can't show up in the
// next.
class Presets : public testing::Test
{
protected:
    // Only builds the path below the home's Presets folder and creates nothing. savePreset manages
    // without the folder being there, but a test that writes a file itself has to create the
    // folder first.
    juce::File file(const juce::String& name) const { return home.folder.getChildFile("Presets").getChildFile(name); }

    // Declared before the processor, so the temporary home exists before the processor is
    // constructed and goes away only after it has been destroyed. Swapping the two members would
    // run the processor's constructor and destructor outside this home.
    TempHome home;
    TonquaderProcessor p;
};

TEST_F(Presets, SavingWritesTheStateWithoutViewAndMapAsCrLfText)
{
    // With one controller mapped, the missing Midi element checked below means the map was left
    // out of the file, not that there was nothing to write.
    p.midiTarget[9].store(30);
    juce::File written;
    ASSERT_TRUE(p.savePreset(file("Lead"), written));
    EXPECT_EQ(written, file("Lead.tonq"));
    EXPECT_EQ(p.view.preset, written.getFullPathName());
    EXPECT_EQ(statusOf(p), i18n::tr("Preset gespeichert: {0}", { "Lead" }));

    const auto text = written.loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // Removing each CR LF pair leaves only stray line feeds behind: "a\r\nb\n" becomes "ab\n" and
    // would fail, while "a\r\nb\r\n" becomes "ab".
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n')) << "every line ends in CR LF";
    const auto xml = juce::parseXML(text);
    EXPECT_EQ(xml->getTagName(), "Tonquader");
    EXPECT_EQ(xml->getStringAttribute("tonquaderPreset"), "1");
    EXPECT_EQ(xml->getChildByName("View"), nullptr);
    EXPECT_EQ(xml->getChildByName("Midi"), nullptr);
    EXPECT_NE(xml->getChildByName("Chain"), nullptr);

    // Another extension is replaced; an existing file is overwritten.
    ASSERT_TRUE(p.savePreset(file("Lead.txt"), written));
    EXPECT_EQ(written, file("Lead.tonq"));
    EXPECT_FALSE(file("Lead.txt").exists());

    // A folder that cannot be written keeps the path and reports the full path.
    const auto blocked = home.folder.getChildFile("blocked");
    // A plain file standing where the folder should be makes the write fail whatever the user's
    // permissions are, so the test also works when run as root.
    blocked.replaceWithText("a file where a folder should be");
    EXPECT_FALSE(p.savePreset(blocked.getChildFile("x.tonq"), written));
    bool isError = false;
    // A failed save names the full path, while the success message above shows only the bare name
    // "Lead".
    EXPECT_EQ(statusOf(p, &isError),
              i18n::tr("Preset lässt sich nicht speichern: {0}", { blocked.getChildFile("x.tonq").getFullPathName() }));
    EXPECT_TRUE(isError);
    EXPECT_EQ(p.view.preset, file("Lead.tonq").getFullPathName());
}

TEST_F(Presets, ASaveCutShortByAFullDiskKeepsTheOldPreset)
{
    juce::File written;
    ASSERT_TRUE(p.savePreset(file("Lead"), written));
    const auto old = written.loadFileAsString();
    // A disk that fills one byte before the new file is whole.
    const int code = withFileSizeLimit(static_cast<rlim_t>(written.getSize() - 1), [&] {
        juce::File again;
        // The code returned here tells three outcomes apart: 0 when the save went through after
        // all, 1 when it failed with the expected error on the status line, 2 when it failed with
        // another message or without the error flag.
        if (p.savePreset(file("Lead"), again))
            return 0;
        bool isError = false;
        const auto status = statusOf(p, &isError);
        return isError && status == i18n::tr("Preset lässt sich nicht speichern: {0}", { written.getFullPathName() })
                   ? 1
                   : 2;
    });
    EXPECT_EQ(code, 1) << "the failed save is reported";
    // The unchanged state needs as many bytes as the first save, so a limit one byte short stops
    // the write near its end. Had the save written straight into the preset, the old text would
    // already be lost by then.
    EXPECT_EQ(written.loadFileAsString(), old);
    EXPECT_EQ(written.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, "*"), 1)
        << "no temporary file left";
}

TEST_F(Presets, TheGoldenPresetLoadsKeepingViewMidiMapAndLatencyMode)
{
    // These five settings are put in place before the load and compared with the same values after
    // it, so a load that reset them or took them from the file would show.
    p.view.tunerTuning = "Drop C";
    p.view.scale = 1.5f;
    p.view.browserTab = true;
    p.midiTarget[9].store(30);
    p.engine.setLowLatency(false);
    juce::String error;
    p.loadPreset(fixture("preset-crlf.tonq"), error);
    EXPECT_TRUE(error.isEmpty());

    EXPECT_EQ(p.view.tunerTuning, "Drop C");
    EXPECT_FLOAT_EQ(p.view.scale, 1.5f);
    EXPECT_TRUE(p.view.browserTab);
    EXPECT_EQ(p.view.preset, fixture("preset-crlf.tonq").getFullPathName());
    EXPECT_EQ(p.view.selected, 0) << "the first amplifier";
    EXPECT_EQ(p.midiTarget[9].load(), 30);
    EXPECT_FALSE(p.engine.lowLatency) << "the file's mode is not taken";
    EXPECT_NEAR(p.parameters.getRawParameterValue("output")->load(), -2.0f, 1e-4f);

    ASSERT_EQ(p.engine.chain.size(), 2u);
    const auto& cab = *blockAt(p, 1);
    EXPECT_FLOAT_EQ(cab.level, -1.5f);
    EXPECT_FALSE(cab.normalize);
    EXPECT_FALSE(cab.eqOn);
    EXPECT_EQ(cab.bands[0].type, 2);
    EXPECT_FLOAT_EQ(cab.bands[0].gain, -3.0f);
    EXPECT_EQ(cab.bands[1].type, 0) << "bands without a child keep the read layout";
    EXPECT_FLOAT_EQ(cab.bands[1].freq, 200.0f);
    // The cabinet's response is played from a subfolder of the restore folder, not from a path on
    // the machine that wrote the preset. The subfolder's name is fixed here, so a change in how it
    // is formed fails this test.
    const juce::File restored(cab.file);
    EXPECT_EQ(restored.getFileName(), "impulse.wav");
    EXPECT_EQ(restored.getParentDirectory().getFileName(), "7a98964a25e1");
    EXPECT_TRUE(restored.isAChildOf(tq::rescue::restoreFolder()));
    EXPECT_TRUE(p.engine.holdsFile(1, restored));

    bool isError = false;
    // The load as a whole succeeds and its error text stays empty, yet the status line reports the
    // missing model instead of the usual "Preset geladen" message.
    EXPECT_EQ(statusOf(p, &isError), i18n::tr("Fehlt: {0} – Rechtsklick auf den Block: neu verknüpfen", { "Crunch" }))
        << "the missing model stays on the status line";
    EXPECT_TRUE(isError);
}

TEST_F(Presets, LoadingIsOneUndoStepAndAHostStateClearsTheHistory)
{
    // The history is brought up to date by hand here, after the level change and after the load.
    // That separates the level change from the load, so the load alone must account for the one
    // step added to the count taken in between.
    p.updateHistory(true);
    juce::File written;
    ASSERT_TRUE(p.savePreset(file("Start"), written));
    p.setBlockLevel(p.engine.chain.front().slot, -12.0f);
    p.updateHistory(true);
    const auto steps = p.undoStack.size();

    juce::String error;
    p.loadPreset(written, error);
    EXPECT_EQ(statusOf(p), i18n::tr("Preset geladen: {0}", { "Start" }));
    p.updateHistory(true);
    EXPECT_EQ(p.undoStack.size(), steps + 1);
    // The level of -12 was set after the file was written, so getting it back with a single undo
    // shows that the step covers the whole load.
    p.undo();
    EXPECT_FLOAT_EQ(p.engine.chain.front().level, -12.0f);

    // The processor gets its own current state back, so nothing audible needs to change. Coming in
    // by the host's route is enough to empty both stacks, including the redo entry left by the
    // undo above.
    restore(p, stateOf(p));
    EXPECT_TRUE(p.undoStack.empty());
    EXPECT_TRUE(p.redoStack.empty());
}

TEST_F(Presets, ARootOfAnyCaseWithAChainIsAPreset)
{
    const auto lower = file("lower.tonq");
    lower.getParentDirectory().createDirectory();
    lower.replaceWithText("<tonquader><CHAIN eqVersion=\"2\"/></tonquader>");
    juce::String error;
    p.loadPreset(lower, error);
    EXPECT_TRUE(error.isEmpty());

    const auto noChain = file("nochain.tonq");
    // The root name is right but there is no chain, which is refused just like a file that does
    // not exist. The caller's error text and the status line carry the same message.
    noChain.replaceWithText("<Tonquader><View/></Tonquader>");
    p.loadPreset(noChain, error);
    EXPECT_EQ(error, i18n::tr("Kein Tonquader-Preset: {0}", { "nochain.tonq" }));
    bool isError = false;
    EXPECT_EQ(statusOf(p, &isError), error);
    EXPECT_TRUE(isError);
    error.clear();
    p.loadPreset(file("missing.tonq"), error);
    EXPECT_EQ(error, i18n::tr("Kein Tonquader-Preset: {0}", { "missing.tonq" }));
}

//==============================================================================
TEST_F(Presets, ALooperThatStaysKeepsItsTakeAndTransportThroughPresetAndBlockPresetLoads)
{
    prepareAudio(p);
    const int slot = p.engine.addBlock(tq::Looper, tq::Lane::Front, -1, -1);
    ASSERT_GE(slot, 0);
    // Looks the looper up again on each call instead of keeping a reference, because the slot is
    // emptied and filled again further down and a stored reference could then point to a destroyed
    // object.
    const auto& looper = [this, slot]() -> const tq::fx::Looper& {
        return p.engine.fx[static_cast<std::size_t>(slot)]->looper;
    };

    // Both files are written while the looper records, with a loop level of −3 dB.
    p.setBlockFx(slot, 1, -3.0f);
    // Parameter 0 is the looper's mode: 1 records, 3 plays and 0 is stopped. The blocks are 512
    // samples long, so 94 of them record 94 × 512 = 48128 samples, the loop length expected once
    // mode 3 closes the take.
    p.setBlockFx(slot, 0, 1.0f);
    playBlocks(p, 94);
    juce::File preset;
    ASSERT_TRUE(p.savePreset(file("Looping"), preset));
    juce::String error;
    ASSERT_TRUE(p.saveBlockPreset(slot, "Take", error)) << error;
    const auto blockPreset = p.blockPresetFolderFor(slot).getChildFile("Take.tqblock");
    p.setBlockFx(slot, 0, 3.0f);
    playBlocks(p, 1);
    ASSERT_EQ(looper().loopLength, 48128);

    for (const bool whole : { true, false })
    {
        SCOPED_TRACE(whole ? "preset" : "block preset");
        // The level is moved away from the saved -3 dB before each load, so each file has to bring
        // it back. The mode in the files is "recording", so a looper still playing afterwards
        // shows that the load passed over it.
        p.setBlockFx(slot, 1, 0.0f);
        if (whole)
            p.loadPreset(preset, error);
        else
            ASSERT_TRUE(p.loadBlockPreset(slot, blockPreset, error)) << error;
        playBlocks(p, 4);
        const auto* block = blockAt(p, slot);
        ASSERT_NE(block, nullptr);
        EXPECT_FLOAT_EQ(block->params[1], -3.0f) << "the rest of the block is loaded";
        EXPECT_FLOAT_EQ(block->params[0], 3.0f) << "the mode stays";
        EXPECT_EQ(looper().loopLength, 48128) << "the take stays";
        EXPECT_EQ(looper().state, tq::fx::Looper::playing);
    }

    // Another block in the slot ends the looper and its take.
    p.engine.removeBlock(slot);
    // The last argument asks for the slot just freed. With a delay sitting there, the preset finds
    // no looper whose take it could keep and has to create a new one.
    ASSERT_EQ(p.engine.addBlock(tq::Delay, tq::Lane::Front, -1, slot), slot);
    p.loadPreset(preset, error);
    playBlocks(p, 1);
    EXPECT_EQ(looper().loopLength, 0) << "a new looper starts without a take";
    // The preset was written while the looper recorded; the new looper waits for a press.
    playBlocks(p, 10);
    // Eleven blocks have passed since the load. Had the saved record mode been acted on,
    // recordedLength would be well above zero by now.
    EXPECT_EQ(looper().state, tq::fx::Looper::stopped);
    EXPECT_EQ(looper().recordedLength, 0);
    ASSERT_NE(blockAt(p, slot), nullptr);
    EXPECT_FLOAT_EQ(blockAt(p, slot)->params[0], 0.0f) << "its mode says what it does";
    // A press starts the recording that the load held back: two blocks of 512 samples give the
    // 1024 expected below.
    p.pressLooper(slot, 1);
    playBlocks(p, 2);
    EXPECT_EQ(looper().state, tq::fx::Looper::recording);
    EXPECT_EQ(looper().recordedLength, 1024);
}

// A fixture with five blocks, one each of amplifier, cabinet, delay, reverb and plug-in, in slots
// 0 to 4. Slot and position in the chain agree, so the tests use chain[1] and slot 1 for the same
// block. A test that reorders the chain can't rely on that.
class BlockPresets : public testing::Test
{
protected:
    void SetUp() override
    {
        std::vector<tq::BlockDesc> records { record(0, tq::Amp), record(1, tq::Cab),
                                             record(2, tq::Delay, tq::Lane::Back),
                                             record(3, tq::Reverb, tq::Lane::Back),
                                             record(4, tq::Plugin, tq::Lane::Back) };
        // The delay starts at the defaults of its parameter table, so a value missing from a
        // preset can be checked against the default as the block's current value. The record must
        // be filled before setRecords hands the list to the engine.
        const auto& specs = tq::fx::params(tq::fx::kindOf(tq::Delay));
        for (std::size_t i = 0; i < specs.size(); ++i)
            records[2].params[i] = specs[i].def;
        setRecords(p.engine, records);
    }

    juce::File presetFolder() const { return tq::platform::dataFolder().getChildFile("Block-Presets"); }

    /** A short impulse response at ir/real.wav in the test's home. */
    juce::File writeResponse() const
    {
        const auto response = home.folder.getChildFile("ir/real.wav");
        response.getParentDirectory().createDirectory();
        const auto wav = impulseWav(32);
        response.replaceWithData(wav.getData(), wav.getSize());
        return response;
    }

    TempHome home;
    TonquaderProcessor p;
};

TEST_F(BlockPresets, FoldersByTypeAndPlugInName)
{
    EXPECT_EQ(p.blockPresetFolderFor(0), presetFolder().getChildFile("amp"));
    EXPECT_EQ(p.blockPresetFolderFor(2), presetFolder().getChildFile("delay"));
    // An empty juce::File means that there is no folder to save into. It comes back both for a
    // plug-in block with nothing chosen and for a slot without a block, and saveBlockPreset then
    // refuses.
    EXPECT_EQ(p.blockPresetFolderFor(4), juce::File()) << "a plug-in block without a plug-in";
    EXPECT_EQ(p.blockPresetFolderFor(17), juce::File());
    // The folder is named after the name attribute of the identity, without characters unfit for a
    // file name: "Echo: Deluxe" loses its colon. An identity that isn't XML gives an empty name,
    // but still a folder.
    p.engine.chain.back().plugin = R"(<PLUGIN name="Echo: Deluxe" format="VST3"/>)";
    EXPECT_EQ(p.blockPresetFolderFor(4), presetFolder().getChildFile("plugin - Echo Deluxe"));
    p.engine.chain.back().plugin = "not xml";
    EXPECT_EQ(p.blockPresetFolderFor(4), presetFolder().getChildFile("plugin - "));
}

TEST_F(BlockPresets, SavingTrimsTheNameAndRefusesNamesThatAreNoFileName)
{
    juce::String error;
    ASSERT_TRUE(p.saveBlockPreset(2, "  Clean  ", error));
    const auto written = presetFolder().getChildFile("delay/Clean.tqblock");
    ASSERT_TRUE(written.existsAsFile());
    const auto text = written.loadFileAsString();
    EXPECT_TRUE(text.contains("\r\n"));
    const auto xml = juce::parseXML(text);
    EXPECT_EQ(xml->getTagName(), "BlockPreset");
    EXPECT_EQ(xml->getAttributeName(0), "type");
    EXPECT_FALSE(xml->hasAttribute("normalize")) << "only amplifiers store it";
    // Slot, lane and on/off belong to the block's place in the chain and not to its sound, so the
    // file leaves them out.
    EXPECT_FALSE(xml->hasAttribute("slot"));
    EXPECT_FALSE(xml->hasAttribute("lane"));
    EXPECT_FALSE(xml->hasAttribute("on"));
    EXPECT_TRUE(xml->hasAttribute("fx_time"));
    // One child element for each of the eight equaliser bands.
    EXPECT_EQ(xml->getNumChildElements(), 8);

    // All three names come to nothing: the first is empty, the second is empty once trimmed, and
    // the third consists only of characters a file name may not hold.
    for (const auto* bad : { "", "   ", "/:*?\"<>|" })
    {
        EXPECT_FALSE(p.saveBlockPreset(2, bad, error)) << bad;
        EXPECT_EQ(error, i18n::tr("Block-Preset konnte nicht gespeichert werden."));
    }
    EXPECT_FALSE(p.saveBlockPreset(4, "Plug", error)) << "no plug-in, no folder";
    EXPECT_FALSE(p.saveBlockPreset(9, "None", error));

    // A cabinet whose response is gone writes no file; loading it keeps the target's own.
    auto& cab = p.engine.chain[1];
    cab.file = home.folder.getChildFile("deleted.wav").getFullPathName();
    ASSERT_TRUE(p.saveBlockPreset(1, "Box", error));
    EXPECT_FALSE(juce::parseXML(presetFolder().getChildFile("cab/Box.tqblock"))->hasAttribute("file"));
}

TEST_F(BlockPresets, ASaveCutShortByAFullDiskKeepsTheOldBlockPreset)
{
    juce::String error;
    ASSERT_TRUE(p.saveBlockPreset(2, "Clean", error)) << error;
    const auto written = presetFolder().getChildFile("delay/Clean.tqblock");
    const auto old = written.loadFileAsString();
    const int code = withFileSizeLimit(static_cast<rlim_t>(written.getSize() - 1), [&] {
        juce::String failure;
        if (p.saveBlockPreset(2, "Clean", failure))
            return 0;
        return failure == i18n::tr("Block-Preset konnte nicht gespeichert werden.") ? 1 : 2;
    });
    EXPECT_EQ(code, 1) << "the failed save is reported";
    EXPECT_EQ(written.loadFileAsString(), old);
    EXPECT_EQ(written.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, "*"), 1)
        << "no temporary file left";
}

TEST_F(BlockPresets, TheGoldenDelayPresetIsClampedAndTakesBandElementsOnly)
{
    juce::String error;
    ASSERT_TRUE(p.loadBlockPreset(2, fixture("delay.tqblock"), error)) << error;
    const auto& delay = *blockAt(p, 2);
    const auto& specs = tq::fx::params(tq::fx::kindOf(tq::Delay));
    EXPECT_FLOAT_EQ(delay.level, -2.0f);
    EXPECT_EQ(delay.delayMs, 0.0f);
    EXPECT_EQ(delay.pan, 1.0f);
    EXPECT_EQ(delay.params[0], specs[0].max) << "fx_time clamped";
    EXPECT_FLOAT_EQ(delay.params[2], 0.0f);
    EXPECT_FLOAT_EQ(delay.params[3], 0.6f);
    EXPECT_FLOAT_EQ(delay.params[4], specs[4].def) << "missing values keep the current ones";
    EXPECT_FLOAT_EQ(delay.params[9], 0.5f);
    EXPECT_EQ(delay.bands[0].type, 1);
    EXPECT_FLOAT_EQ(delay.bands[0].freq, 150.0f);
    // Bands are counted by Band elements, not by their position among all children. A different
    // element in between therefore doesn't shift the 700 Hz band to a later index.
    EXPECT_FLOAT_EQ(delay.bands[1].freq, 700.0f) << "the second Band element, the other element skipped";
    EXPECT_EQ(delay.bands[1].slope, 2);

    // A delay preset does not fit a reverb, a missing slot or another type.
    for (const int slot : { 3, 0, 12 })
    {
        const auto before = p.engine.chain;
        EXPECT_FALSE(p.loadBlockPreset(slot, fixture("delay.tqblock"), error));
        EXPECT_EQ(error, i18n::tr("Block-Preset passt nicht zu diesem Block."));
        ASSERT_EQ(p.engine.chain.size(), before.size());
    }
}

TEST_F(BlockPresets, TheGoldenAmplifierPresetTakesItsLayoutUnclampedAndKeepsAMissingFile)
{
    auto& amp = p.engine.chain[0];
    const auto kept = home.folder.getChildFile("models/own.nam");
    amp.file = kept.getFullPathName();
    juce::String error;
    ASSERT_TRUE(p.loadBlockPreset(0, fixture("amp.tqblock"), error)) << error;
    const auto& loaded = *blockAt(p, 0);
    EXPECT_FLOAT_EQ(loaded.level, -4.5f);
    EXPECT_FLOAT_EQ(loaded.input, 3.0f);
    EXPECT_FLOAT_EQ(loaded.quality, 0.25f);
    EXPECT_TRUE(loaded.invert);
    EXPECT_FALSE(loaded.normalize);
    EXPECT_FLOAT_EQ(loaded.delayMs, 2.0f);
    EXPECT_FLOAT_EQ(loaded.pan, -0.5f);
    EXPECT_FALSE(loaded.eqPost);
    EXPECT_FALSE(loaded.eqSimple);
    EXPECT_EQ(loaded.paramLayout, "drive,bass");
    EXPECT_FLOAT_EQ(loaded.params[0], 0.8f);
    // The layout names two controls, yet entry 11 is taken over as well, and -7 and 42 arrive
    // exactly as written. Amplifier controls aren't limited here the way the delay's fx_time is.
    EXPECT_FLOAT_EQ(loaded.params[1], -7.0f);
    EXPECT_FLOAT_EQ(loaded.params[11], 42.0f);
    EXPECT_FLOAT_EQ(loaded.bands[7].freq, 7000.0f);
    EXPECT_FLOAT_EQ(loaded.bands[0].freq, 70.0f) << "a ninth band is ignored";

    // A preset without a layout leaves a parametric amplifier's layout and controls.
    ASSERT_TRUE(p.saveBlockPreset(1, "Plain", error));
    const auto plain = presetFolder().getChildFile("amp/Plain.tqblock");
    plain.getParentDirectory().createDirectory();
    plain.replaceWithText("<BlockPreset type=\"amp\" level=\"1\"/>");
    ASSERT_TRUE(p.loadBlockPreset(0, plain, error));
    EXPECT_EQ(blockAt(p, 0)->paramLayout, "drive,bass");
    EXPECT_FLOAT_EQ(blockAt(p, 0)->params[11], 42.0f);
}

TEST_F(BlockPresets, NonFiniteNumbersKeepTheBlocksCurrentValues)
{
    // Current values that differ from every default, so that neither a default nor a bound
    // can pass for them.
    const auto& specs = tq::fx::params(tq::fx::kindOf(tq::Delay));
    for (auto& block : p.engine.chain)
    {
        block.level = -7.0f;
        block.input = 1.5f;
        block.quality = 0.5f;
        block.delayMs = 3.0f;
        block.pan = 0.25f;
        block.eqLevel = -2.0f;
        block.bands[0].on = true;
        block.bands[0].type = 2;
        block.bands[0].freq = 321.0f;
        block.bands[0].gain = 1.5f;
        block.bands[0].q = 2.5f;
        block.bands[0].slope = 2;
        // Puts each parameter at five eighths of its range: with a minimum of 0 and a maximum of 1
        // that is 0.5 + 0.125 = 0.625, away from both ends and from the middle.
        if (block.type == tq::Delay)
            for (std::size_t i = 0; i < specs.size(); ++i)
                block.params[i] = 0.5f * (specs[i].min + specs[i].max) + 0.125f * (specs[i].max - specs[i].min);
        if (block.type == tq::Amp)
        {
            // The amplifier case below names this same layout, so the layout stays equal and only
            // the damaged m1 value could change the block.
            block.paramLayout = "drive";
            block.params[0] = 0.7f;
        }
    }
    std::vector<juce::String> attributes { "level", "input", "quality", "delayMs", "pan", "eqLevel" };
    for (const auto& spec : specs)
        attributes.push_back(juce::String("fx_") + spec.key);
    struct Case
    {
        int slot;
        juce::String text; // with {} where the value goes
    };
    // Each file carries a single damaged value, so a failure points to one attribute. Whatever the
    // file doesn't mention must keep its current value too, or the comparison of whole blocks
    // fails.
    std::vector<Case> cases;
    for (const auto& attribute : attributes)
        cases.push_back({ 2, "<BlockPreset type=\"delay\" " + attribute + "=\"{}\"/>" });
    for (const char* attribute : { "type", "freq", "gain", "q", "slope" })
        cases.push_back(
            { 2, juce::String("<BlockPreset type=\"delay\"><Band ") + attribute + "=\"{}\"/></BlockPreset>" });
    cases.push_back({ 0, "<BlockPreset type=\"amp\" paramLayout=\"drive\" m1=\"{}\"/>" });

    const auto preset = home.folder.getChildFile("damaged.tqblock");
    juce::String error;
    // 1e39 is an ordinary number as a double but lies beyond the largest float, about 3.4e38, and
    // turns infinite only when narrowed. A check made before the conversion to float would let it
    // through.
    for (const auto& c : cases)
        for (const char* value : { "nan", "inf", "-inf", "1e39" })
        {
            SCOPED_TRACE(c.text.replace("{}", value));
            preset.replaceWithText(c.text.replace("{}", value));
            // A copy, not a reference, since the load works on the very block it is compared with.
            // The load must still succeed: a damaged number is passed over and doesn't refuse the
            // file.
            const auto before = *blockAt(p, c.slot);
            ASSERT_TRUE(p.loadBlockPreset(c.slot, preset, error)) << error;
            EXPECT_TRUE(tq::AmpEngine::sameBlock(*blockAt(p, c.slot), before));
        }
}

TEST_F(BlockPresets, AFileAttributeNamesOnlyAnExistingFileOfTheBlocksKind)
{
    const auto response = writeResponse();
    const auto preset = home.folder.getChildFile("p.tqblock");
    juce::String error;
    // The refused paths are a device, a folder and a relative path, and each must leave the
    // block's empty file name as it is. The good path comes last because, once it is set, a
    // refusal would leave that path behind instead of an empty one.
    for (const auto& [path, expected] : std::vector<std::pair<juce::String, juce::String>> {
             { "/dev/zero", "" },
             { home.folder.getChildFile("ir").getFullPathName(), "" },
             { "relative/real.wav", "" },
             { response.getFullPathName(), response.getFullPathName() } })
    {
        SCOPED_TRACE(path);
        preset.replaceWithText("<BlockPreset type=\"cab\" file=\"" + path + "\"/>");
        ASSERT_TRUE(p.loadBlockPreset(1, preset, error));
        EXPECT_EQ(blockAt(p, 1)->file, expected);
    }
}

TEST_F(BlockPresets, ARefusedFileIsNamedWithItsReasonOnTheStatusLineAndTheBlockKeepsItsOwn)
{
    const auto response = writeResponse();
    const auto garbage = home.folder.getChildFile("ir/garbage.wav");
    garbage.replaceWithText("no RIFF header here");
    const auto pipe = home.folder.getChildFile("ir/pipe.wav");
    // Opening a pipe for reading normally waits until somebody opens it for writing, so a load
    // that simply opened the path would hang the test. Mode 0600 lets the owner read it, so the
    // refusal isn't about permissions.
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto preset = home.folder.getChildFile("p.tqblock");
    const auto load = [&](const juce::String& path) {
        // The level travels in the same file as the path, which lets each case check that a
        // refused response doesn't stop the rest of the preset.
        preset.replaceWithText("<BlockPreset type=\"cab\" level=\"-2\" file=\"" + path + "\"/>");
        juce::String error;
        EXPECT_TRUE(p.loadBlockPreset(1, preset, error)) << error;
    };
    // Gives the block a response that it really plays, so that the cases below have something to
    // keep.
    load(response.getFullPathName());
    ASSERT_TRUE(p.engine.holdsFile(1, response));

    const juce::String ready = i18n::tr("Bereit – .nam-Modelle und IRs ins Fenster ziehen oder im Browser wählen");
    struct Case
    {
        juce::String path, status;
    };
    // The device, the pipe and the folder are refused as unreadable. The garbage file is an
    // ordinary file that can be read, so it gets the other reason, that it holds no audio.
    const Case cases[] = {
        { "/dev/zero", "/dev/zero: " + i18n::tr("Datei nicht lesbar") },
        { pipe.getFullPathName(), pipe.getFullPathName() + ": " + i18n::tr("Datei nicht lesbar") },
        { home.folder.getChildFile("ir").getFullPathName(),
          home.folder.getChildFile("ir").getFullPathName() + ": " + i18n::tr("Datei nicht lesbar") },
        { garbage.getFullPathName(), garbage.getFullPathName() + ": " + i18n::tr("Keine lesbare Audiodatei") },
        { home.folder.getChildFile("ir/gone.wav").getFullPathName(), ready }, // a file that is gone says nothing
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Sets a known text without the error flag before each load. For the file that is gone,
        // finding the same text afterwards shows that the load wrote nothing over it.
        p.setStatus(ready, false);
        load(c.path);
        bool isError = false;
        EXPECT_EQ(statusOf(p, &isError), c.status);
        EXPECT_EQ(isError, c.status != ready);
        EXPECT_FLOAT_EQ(blockAt(p, 1)->level, -2.0f) << "the rest of the preset is applied";
        EXPECT_TRUE(p.engine.holdsFile(1, response)) << "the block keeps the file it plays";
        // Moves the level off -2 again, so that the next case can't pass on a value left over from
        // this one.
        p.engine.chain[1].level = 0.0f;
    }
}
} // namespace
