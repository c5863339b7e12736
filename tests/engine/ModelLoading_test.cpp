// Amplifier models loaded through the engine: every failure reported as a text with the block
// left as it was, the description of a loaded model, the loader's protocol (superseded loads,
// removals and preparations during a build, the engine ending during a build), parametric
// control layouts, and files a restored chain cannot load.
#include "engine/AmpEngine.h"
#include "engine/NamResource.h"

#include "LoadingTestSupport.h"
#include "support/A2Config.h"
#include "support/HostileModelTexts.h"
#include "support/ModelFiles.h"
#include "support/PeakMemory.h"
#include "support/TestArchitecture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace tq;
using nlohmann::json;
using tq::test::LoadRig;
using tq::test::matchesTemplate;
using tq::test::pumpFor;
using tq::test::pumpUntil;

namespace
{
// The wait_for_release setting makes a build of this file stop at BuildGate while a test holds the
// gate, so the test can act on the engine in the middle of a build.
json gateFile(float gain = 1.0f, double rate = 48000.0)
{
    return tq::test::testGainFile(gain, json { { "wait_for_release", true } }, rate);
}

using tq::test::knob;

/** A ConcatLSTM file (hidden size 4) with these controls; `encoded` is the number of input
    channels the controls take (a knob one, a switch one per position). */
json concatFile(const json& params, int encoded)
{
    // The weight list must have exactly the length the network reads. The part that does not
    // depend on the controls is 64 + 16 + 8 = 88, plus 5 for the head: 3 encoded channels give 16
    // · 4 + 93 = 157 weights, 14 give 16 · 15 + 93 = 333.
    json config = { { "params", params }, { "hidden_size", 4 }, { "out_channels", 1 } };
    // 4 gates × 4 × (1 + encoded + 4) weights, 16 biases, 8 initial states, 5 head weights.
    std::vector<float> weights(static_cast<std::size_t>(16 * (1 + encoded) + 88 + 5));
    // The values repeat every 13 weights and run from -0.3 to 0.3, so they are small, of both
    // signs and the same in each run.
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = 0.05f * static_cast<float>(static_cast<int>(i % 13) - 6);
    return tq::test::modelFile("ConcatLSTM", config, weights, 48000.0, nullptr, "1.0.0");
}

// Each default equals the knob's index, so a value found later tells which knob it came from: K12
// starts at 11. The range ends at 20, which keeps the defaults inside it for up to 21 knobs.
json knobs(int count)
{
    json params = json::array();
    for (int i = 0; i < count; ++i)
        params.push_back(knob("K" + std::to_string(i + 1), 0, 20, i));
    return params;
}

/** A WaveNet of the A2 shape with a changed dilation: the general WaveNet runs it. */
json generalWaveNetFile()
{
    json config = tq::test::a2Config(3);
    // A dilation only changes how far apart the samples are that a kernel reads, not how many
    // weights it has. The file therefore stays loadable with the same 1611 + 258 + 2 = 1871
    // weights as a2File, and differs from it in shape alone.
    config["layers"][0]["dilations"][0] = 2;
    std::vector<float> weights(static_cast<std::size_t>(179 * 9 + 86 * 3 + 2), 0.01f);
    return tq::test::modelFile("WaveNet", config, weights);
}

// The unchanged counterpart of generalWaveNetFile. The description test loads both and expects
// "A2" for this one and "WaveNet (A1)" for the other.
json a2File()
{
    std::vector<float> weights(static_cast<std::size_t>(179 * 9 + 86 * 3 + 2), 0.01f);
    return tq::test::modelFile("WaveNet", tq::test::a2Config(3), weights);
}

// Turns a slot number into an index without a sign warning. A negative slot would wrap to a huge
// index, so pass only slots that exist.
std::size_t at(int slot)
{
    return static_cast<std::size_t>(slot);
}
} // namespace

// A good model goes into slot 0 first, and then each row tries one load that must fail. All rows
// share the rig, so a row that disturbed slot 0 would also break the checks of those after it.
TEST(ModelLoading, EveryFailureIsReportedAndLeavesBlockAndModelAsTheyWere)
{
    LoadRig rig;
    const auto good = rig.writeModel("good.nam", tq::test::testGainFile(2.0f));
    ASSERT_EQ(rig.load(0, good), "");
    // A copy of the pointer, not a reference: it keeps the first model alive, so no later model
    // can get the same address and pass the comparison in the loop by chance.
    const auto model = rig.engine.nam[0];
    ASSERT_NE(model, nullptr);
    // A block that exists but takes no file, for the last row. It has to be there before the loop
    // because its slot number is part of the table.
    const int delaySlot = rig.engine.addBlock(Delay, Lane::Front, -1, 3);

    json textArchitecture = tq::test::testGainFile(1.0f);
    // The text is still a valid JSON object, so this file gets past the check for a readable .nam
    // file and fails only when the model is to be built, which gives a different message.
    textArchitecture["architecture"] = 5;
    json stereo = tq::test::testGainFile(1.0f, json { { "out_channels", 2 } });
    json twoWeights = tq::test::modelFile("TestGain", json::object(), { 1.0f, 2.0f });
    json throwingReset = tq::test::testGainFile(1.0f, json { { "throw_on_reset", true } });
    json parametricWithoutControls =
        tq::test::modelFile("TestParametricGain", json::object(), { 1.0f }, 48000.0, nullptr, "1.0.0");
    json unknown = tq::test::modelFile("Nope", json::object(), { 1.0f });
    json slowRate = tq::test::testGainFile(1.0f, json::object(), 100.0);
    // Binary mode writes the text byte for byte, so the file has exactly the size its generator
    // chose. The stream is a temporary that closes at the end of its statement, so the file is
    // complete before its path is returned.
    const auto writeBytes = [&rig](const char* name, const std::string& text) {
        const auto target = rig.folder.file(name);
        std::ofstream(target.getFullPathName().toStdString(), std::ios::binary) << text;
        return target;
    };

    struct Case
    {
        const char* name;
        int slot;
        juce::File file;
        const char* key;        // the text's source
        const char* detailPart; // part of the detail in place of {0}; null: the text has none
    };
    // The rows follow the stages at which a load can stop: the file cannot be read, its text is no
    // JSON object or exceeds a limit, the model cannot be built or used, and the slot cannot take
    // it. The last two rows use the good file, so only the slot can be the reason. Building this
    // array already writes the files, before the first load.
    const Case cases[] = {
        { "missing file", 0, rig.folder.file("absent.nam"), "Datei nicht lesbar", nullptr },
        { "folder", 0, rig.folder.path(), "Datei nicht lesbar", nullptr },
        { "empty file", 0, rig.writeText("empty.nam", ""), "Datei nicht lesbar", nullptr },
        { "not JSON", 0, rig.writeText("text.nam", "amp settings"), "Keine gültige .nam-Datei ({0})", "parse" },
        { "array at the top", 0, rig.writeText("array.nam", "[1]"), "Keine gültige .nam-Datei ({0})", "object" },
        { "architecture a number", 0, rig.writeModel("number.nam", textArchitecture),
          "Modell lässt sich nicht laden: {0}", "architecture" },
        { "unknown architecture", 0, rig.writeModel("unknown.nam", unknown), "Modell lässt sich nicht laden: {0}",
          "No config parser registered for architecture: Nope" },
        { "wrong weight count", 0, rig.writeModel("weights.nam", twoWeights), "Modell lässt sich nicht laden: {0}",
          "TestGain: expected 1 weight, file has 2" },
        { "parametric file that fails", 0, rig.writeModel("knobless.pnam", parametricWithoutControls),
          "Parametrisches Modell lässt sich nicht laden: {0}", "Regler" },
        { "two outputs", 0, rig.writeModel("stereo.nam", stereo),
          "Nur Modelle mit einem Ein- und Ausgang werden unterstützt", nullptr },
        { "throwing Reset", 0, rig.writeModel("reset.nam", throwingReset), "Modell lässt sich nicht laden: {0}",
          "Reset failed on purpose" },
        { "sample rate no recording uses", 0, rig.writeModel("rate.nam", slowRate),
          "Modell lässt sich nicht laden: {0}", "\"sample_rate\" 100 Hz lies outside 8000 to 384000 Hz" },
        { "nested past the limit", 0, writeBytes("deep.nam", tq::test::nestedConfigText(300000)),
          "Keine gültige .nam-Datei ({0})", "deeper than 64 levels" },
        { "larger than the limit", 0, writeBytes("huge.nam", tq::test::oversizedGainText()),
          "Keine gültige .nam-Datei ({0})", "more than the limit of 33554432 bytes" },
        { "more values than the limit", 0, writeBytes("many.nam", tq::test::listText(1000000, "{}")),
          "Keine gültige .nam-Datei ({0})", "more than 1000000 values" },
        { "missing slot", 7, good, "Block fehlt", nullptr },
        { "block without files", delaySlot, good, "Dieser Block hat keine Datei", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::String text = rig.load(c.slot, c.file);
        // Texts without a placeholder are compared whole with the translated source text. For the
        // others the template is matched first, and the part that fills {0} is then searched for
        // the expected words.
        if (c.detailPart == nullptr)
        {
            EXPECT_EQ(text, i18n::tr(c.key));
        }
        else
        {
            juce::String detail;
            EXPECT_TRUE(matchesTemplate(text, c.key, &detail)) << text;
            EXPECT_TRUE(detail.contains(c.detailPart)) << detail;
        }
        EXPECT_EQ(rig.engine.nam[0], model);
        EXPECT_EQ(rig.engine.chain.front().file, good.getFullPathName());
        // A failed load must be counted out just like a successful one. Otherwise the slot would
        // stay marked as loading, and code that waits for pendingLoads to reach 0 would never go
        // on.
        EXPECT_EQ(rig.engine.pendingLoads.load(), 0);
        EXPECT_FALSE(rig.engine.loading[0].load());
        EXPECT_TRUE(rig.engine.holdsFile(0, good));
    }
}

TEST(ModelLoading, AFileOfMillionsOfWeightsIsReadIntoFloatsWithoutAJsonValueEach)
{
    // 8 MiB of text, nearly all a weights list of 4.2 million numbers, each 4 bytes as a float
    // and 16 as a JSON value. Refused for its weight count once read; what the read took shows.
    LoadRig rig;
    const auto write = [&rig](const char* name, const char* architecture, const char* version) {
        const auto target = rig.folder.file(name);
        std::ofstream(target.getFullPathName().toStdString(), std::ios::binary)
            << tq::test::manyWeightsText(architecture, version, 8 << 20);
        return target;
    };
    struct Case
    {
        const char* name;
        juce::File file;
        const char* key;
        const char* detailPart;
    };
    // At two characters a weight, 8388608 bytes hold at most 4194304 weights, and the text around
    // the list takes the place of a few. How many depends on the architecture and version strings,
    // so the rows compare only the leading digits 41942.
    const Case cases[] = {
        { "standard", write("many.nam", "TestGain", "0.7.0"), "Modell lässt sich nicht laden: {0}",
          "TestGain: expected 1 weight, file has 41942" },
        { "parametric", write("many.pnam", "TestParametricGain", "1.0.0"),
          "Parametrisches Modell lässt sich nicht laden: {0}", "expected 1 weight, file has 41942" },
    };
    // Floats and the file's bytes take about 25 MB; JSON values of the weights alone 67 MB.
    constexpr std::int64_t kFloatsAndText = 48 << 20;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::String error;
        // buildNam is called directly, without the loader's thread and callbacks, so the growth
        // measured is that of reading and refusing the file. The bound of 48 MiB is about 50
        // million bytes: roughly twice what floats and text need, yet below what one JSON value
        // per weight would take.
        const std::int64_t growth =
            tq::test::peakGrowthOf([&] { EXPECT_EQ(rig.engine.buildNam(c.file, error, 1.0f), nullptr); });
        juce::String detail;
        EXPECT_TRUE(matchesTemplate(error, c.key, &detail)) << error;
        EXPECT_TRUE(detail.contains(c.detailPart)) << detail;
#if !defined(__SANITIZE_THREAD__)
        // ThreadSanitizer's shadow takes several times the memory the program touches.
        EXPECT_LT(growth, kFloatsAndText);
#endif
    }
}

// The cases load one after another into slot 0, each replacing the one before. Flags left over
// from an earlier model would show up: the last case expects no loudness right after one that had
// it.
TEST(ModelLoading, DescribesTheLoadedModel)
{
    LoadRig rig;
    // Two sub-models, the first for sizes up to 0.5 and the second up to 1.0. Only 0.5 is a point
    // where the size switches; 1.0 is the end of the range, so the description lists a single
    // breakpoint.
    const json gainSubmodels = { { "submodels",
                                   { { { "max_value", 0.5 }, { "model", tq::test::testGainFile(1.0f) } },
                                     { { "max_value", 1.0 }, { "model", tq::test::testGainFile(2.0f) } } } } };
    struct Case
    {
        const char* name;
        json file;
        std::function<void(const ModelInfo&)> check;
    };
    const std::vector<Case> cases = {
        { "container", tq::test::modelFile("SlimmableContainer", gainSubmodels, {}),
          [](const ModelInfo& i) {
              // The container itself decides the name. Its sub-models are plain TestGain models,
              // and neither shows up as the architecture.
              EXPECT_EQ(i.architecture, "A2");
              EXPECT_TRUE(i.a2);
              EXPECT_TRUE(i.slimmable);
              EXPECT_EQ(i.sizeBreakpoints, (std::vector<double> { 0.5 }));
          } },
        { "A2 shape", a2File(),
          [](const ModelInfo& i) {
              EXPECT_EQ(i.architecture, "A2");
              EXPECT_TRUE(i.a2);
          } },
        { "general WaveNet", generalWaveNetFile(),
          [](const ModelInfo& i) {
              EXPECT_EQ(i.architecture, "WaveNet (A1)");
              EXPECT_FALSE(i.a2);
          } },
        { "make without model",
          tq::test::testGainFile(1.0f, json::object(), 48000.0,
                                 json { { "gear_make", "Fender" }, { "gear_type", "amp" }, { "name", "Twin" } }),
          [](const ModelInfo& i) {
              // The file names a make but no model, so the gear is the make alone, with no
              // trailing space. With both present they are joined, as in "Marshall JCM800" below.
              EXPECT_EQ(i.gear, "Fender");
              EXPECT_EQ(i.name, "Twin");
              EXPECT_EQ(i.architecture, "TestGain");
              // The gear type decides this: "amp" is not a full rig, while "Amp-Cab" in the next
              // case is one.
              EXPECT_FALSE(i.fullRig);
          } },
        { "full rig",
          tq::test::testGainFile(1.0f, json::object(), 44100.0,
                                 json { { "gear_make", "Marshall" },
                                        { "gear_model", "JCM800" },
                                        { "gear_type", "Amp-Cab" },
                                        { "modeled_by", "Someone" },
                                        { "loudness", -20.5 },
                                        { "input_level_dbu", 12 } },
                                 "0.5.4"),
          [](const ModelInfo& i) {
              EXPECT_EQ(i.gear, "Marshall JCM800");
              EXPECT_TRUE(i.fullRig);
              EXPECT_EQ(i.modeledBy, "Someone");
              EXPECT_EQ(i.version, "0.5.4");
              EXPECT_EQ(i.sampleRate, 44100.0);
              EXPECT_TRUE(i.hasLoudness);
              EXPECT_EQ(i.loudness, -20.5);
              EXPECT_TRUE(i.hasInputLevel);
              // The file holds the integer 12, so this also shows that a whole number is accepted
              // where a level is read as a double.
              EXPECT_EQ(i.inputLevelDbu, 12.0);
          } },
        { "no sample rate", tq::test::testGainFile(1.0f, json::object(), 0.0),
          [](const ModelInfo& i) {
              // The file was made with rate 0.0, and the description falls back to 48000.
              EXPECT_EQ(i.sampleRate, 48000.0);
              // Without a name in the metadata the file's name is used, less its extension. The
              // loop names each file after its case, so renaming this case means changing this
              // line too.
              EXPECT_EQ(i.name, "no sample rate");
              EXPECT_FALSE(i.hasLoudness);
              EXPECT_FALSE(i.parametric);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = rig.writeModel(juce::String(c.name) + ".nam", c.file);
        ASSERT_EQ(rig.load(0, file), "");
        const ModelInfo info = rig.engine.getModelInfo(0);
        EXPECT_EQ(info.file, file.getFullPathName());
        c.check(info);
    }

    // A number outside the slots, such as -1, and a slot without a model, such as 5, both give an
    // empty description with the default rate, so callers need not check the slot first.
    for (int slot : { 24, -1, 5 })
    {
        const ModelInfo empty = rig.engine.getModelInfo(slot);
        EXPECT_TRUE(empty.file.isEmpty());
        EXPECT_TRUE(empty.architecture.isEmpty());
        EXPECT_EQ(empty.sampleRate, 48000.0);
    }
}

// Both loads start before any message is pumped, so the second request is already in place when
// the first one reports.
TEST(ModelLoading, ASupersededLoadReportsNothingAndOnlyTheLastIsInstalled)
{
    LoadRig rig;
    const auto first = rig.writeModel("first.nam", tq::test::testGainFile(2.0f));
    const auto second = rig.writeModel("second.nam", tq::test::testGainFile(3.0f));
    auto a = std::make_shared<tq::test::Results>();
    auto b = std::make_shared<tq::test::Results>();
    // Starts as true so that the later check for false can pass only if the first callback really
    // ran and asked the engine.
    bool firstHeld = true;
    // Asks at the moment of the report whether the first file is the one in the slot. The end
    // state alone could not show that it had been installed for a short while and then replaced.
    rig.engine.loadFile(0, first, [&, a](juce::String text) {
        a->texts.push_back(text);
        firstHeld = rig.engine.holdsFile(0, first);
    });
    rig.engine.loadFile(0, second, tq::test::collect(b));
    // A superseded load still counts until it has reported, so the counter is 2 although only one
    // of the two files will be installed.
    EXPECT_EQ(rig.engine.pendingLoads.load(), 2);
    EXPECT_TRUE(rig.engine.loading[0].load());
    EXPECT_EQ(rig.engine.loadingFile[0], second);
    EXPECT_FALSE(rig.engine.holdsFile(0, second)) << "not while the load is in flight";

    ASSERT_TRUE(pumpUntil([&] { return a->texts.size() == 1 && b->texts.size() == 1; }));
    // A superseded load reports the same empty text as a successful one. A caller that must know
    // whether its file is in the slot has to ask holdsFile.
    EXPECT_EQ(a->texts.front(), "");
    EXPECT_FALSE(firstHeld);
    EXPECT_EQ(b->texts.front(), "");
    EXPECT_TRUE(rig.engine.holdsFile(0, second));
    EXPECT_FALSE(rig.engine.holdsFile(0, first));
    EXPECT_EQ(rig.engine.getModelInfo(0).file, second.getFullPathName());
    EXPECT_EQ(rig.engine.pendingLoads.load(), 0);
    EXPECT_FALSE(rig.engine.loading[0].load());
    EXPECT_EQ(rig.engine.loadingFile[0], juce::File());
}

TEST(ModelLoading, ABlockRemovedOrAChainSetDuringTheBuildDropsTheResult)
{
    for (const bool viaSetChain : { false, true })
    {
        SCOPED_TRACE(viaSetChain ? "setChain" : "removeBlock");
        LoadRig rig;
        const auto file = rig.writeModel("gate.nam", gateFile());
        auto& gate = tq::test::BuildGate::instance();
        // The gate has to be closed before the load starts, or the build could run through before
        // the block is changed.
        gate.hold();
        auto results = std::make_shared<tq::test::Results>();
        rig.engine.loadFile(0, file, tq::test::collect(results));
        // Returns once the build has reached the gate, so the change below is sure to fall between
        // the start of the build and its delivery.
        gate.awaitArrivals(1);
        // This pass puts a new, empty amplifier block into the same slot. Finding an amplifier in
        // slot 0 is therefore not enough to accept the result: the build belongs to the block that
        // was there before.
        if (viaSetChain)
        {
            BlockDesc amp;
            amp.slot = 0;
            amp.type = Amp;
            rig.engine.setChain({ amp });
        }
        else
        {
            rig.engine.removeBlock(0);
        }
        gate.release();
        // Waits for the counter as well as the report, so that the checks below see the state
        // after the load has been finished completely.
        ASSERT_TRUE(pumpUntil([&] { return results->texts.size() == 1 && rig.engine.pendingLoads.load() == 0; }));
        EXPECT_EQ(results->texts.front(), "");
        EXPECT_EQ(rig.engine.nam[0], nullptr);
        EXPECT_FALSE(rig.engine.holdsFile(0, file));
        for (const auto& r : rig.engine.chain)
            EXPECT_TRUE(r.file.isEmpty());
    }
}

TEST(ModelLoading, APreparationDuringTheBuildBuildsForTheNewRateAndBlock)
{
    LoadRig rig;
    const auto file = rig.writeModel("gate.nam", gateFile());
    auto& gate = tq::test::BuildGate::instance();
    gate.hold();
    auto results = std::make_shared<tq::test::Results>();
    rig.engine.loadFile(0, file, tq::test::collect(results));
    gate.awaitArrivals(1);
    // Changes rate and block size while the first build stands at the gate, so that build was made
    // for values that no longer hold when it ends.
    rig.engine.prepare(48000.3, 100);
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return results->texts.size() == 1; }));
    EXPECT_EQ(results->texts.front(), "");
    // The gate counts builds, and by now it is open, so the second one passes without stopping. If
    // the engine had kept the first build, no second arrival would come.
    gate.awaitArrivals(2); // built again after noticing the preparation
    const auto& model = rig.engine.nam[0];
    ASSERT_NE(model, nullptr);
    EXPECT_DOUBLE_EQ(model->preparedRate, 48000.3);
    EXPECT_EQ(model->preparedBlock, 100);
    EXPECT_EQ(model->model->GetMaxBufferSize(), 100);
    // The file's 48000 Hz and the engine's 48000.3 Hz are close enough to count as equal, so the
    // model runs directly while preparedRate keeps the exact value.
    EXPECT_EQ(model->resampler, nullptr);
}

TEST(ModelLoading, AModelMadeAtAnotherRateRunsInsideAResampler)
{
    LoadRig rig;
    ASSERT_EQ(rig.load(0, rig.writeModel("44k.nam", tq::test::testGainFile(1.0f, json::object(), 44100.0))), "");
    ASSERT_NE(rig.engine.nam[0]->resampler, nullptr);
    EXPECT_EQ(rig.engine.nam[0]->latency, 31);
    // The block's delay has to reach the value the engine reports as a whole, since the resampler
    // adds these 31 samples to the signal path.
    EXPECT_EQ(rig.engine.reportedLatency.load(), 31);

    // A difference of 0.3 Hz needs no resampler. Replacing the first model must also take its 31
    // samples back out of the reported latency.
    ASSERT_EQ(rig.load(0, rig.writeModel("near.nam", tq::test::testGainFile(1.0f, json::object(), 48000.3))), "");
    EXPECT_EQ(rig.engine.nam[0]->resampler, nullptr);
    EXPECT_EQ(rig.engine.nam[0]->latency, 0);
    EXPECT_EQ(rig.engine.reportedLatency.load(), 0);
}

TEST(ModelLoading, SizeSwitchableModelsTakeTheBlocksQuality)
{
    LoadRig rig;
    // The quality is set before the load, so the new model has to be given the block's value
    // during loading; nothing in this test sets it afterwards.
    for (auto& r : rig.engine.chain)
        r.quality = 0.25f;
    const auto file = rig.writeModel("sizes.nam", tq::test::testGainFile(1.0f, json { { "breakpoints", { 0.5 } } }));
    ASSERT_EQ(rig.load(0, file), "");
    // With breakpoints in its config the test architecture is built as its size-switchable
    // variant. The cast fails if the plain one was made instead.
    auto* model = dynamic_cast<tq::test::SlimmableTestGainModel<nam::DSP>*>(rig.engine.nam[0]->model.get());
    ASSERT_NE(model, nullptr);
    // The model gets the block's value as it is, 0.25, and not the breakpoint 0.5 above it.
    EXPECT_EQ(model->size, 0.25f);
    EXPECT_TRUE(rig.engine.getModelInfo(0).slimmable);
}

TEST(ModelLoading, ParametricControlsBecomeASharedLayout)
{
    LoadRig rig;
    const json gainAndMode = json::array({ knob("Gain", 0, 10, 5),
                                           { { "name", "Mode" },
                                             { "type", "switch" },
                                             { "min", 0 },
                                             { "max", 1 },
                                             { "default", 1 },
                                             { "enum_names", { "A", "B" } } } });
    // Three encoded channels: one for the knob and one for each of the two switch positions.
    const auto file = rig.writeModel("knobs.pnam", concatFile(gainAndMode, 3));
    ASSERT_EQ(rig.load(0, file), "");
    const auto& model = rig.engine.nam[0];
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->layout, nullptr);
    const auto* layout = model->layout;
    // The key joins name, range and choices of each control and closes each with a bar. The
    // defaults 5 and 1 are not in it. Blocks compare this text to tell whether their stored values
    // belong to a model's controls.
    EXPECT_EQ(layout->key, "Gain:0:10|Mode:0:1:A:B|");
    ASSERT_EQ(layout->specs.size(), 2u);
    // Keys are numbered by position, from m1, while the name in the file serves only as the label.
    EXPECT_STREQ(layout->specs[0].key, "m1");
    EXPECT_STREQ(layout->specs[0].label, "Gain");
    EXPECT_EQ(layout->specs[0].def, 5.0f);
    EXPECT_EQ(layout->specs[0].unit, fx::unit::number);
    EXPECT_TRUE(layout->specs[0].literal);
    EXPECT_STREQ(layout->specs[1].key, "m2");
    EXPECT_EQ(layout->specs[1].unit, fx::unit::choice);
    ASSERT_EQ(layout->specs[1].choices.size(), 2u);
    EXPECT_STREQ(layout->specs[1].choices[1], "B");
    EXPECT_EQ(rig.engine.slotLayout[0].load(), layout);
    const auto& record = rig.engine.chain.front();
    // The block had no values for this layout, so it takes the defaults. They must arrive both in
    // the record and in the control values held apart from it, or the two would disagree about the
    // sound.
    EXPECT_EQ(record.paramLayout, layout->key);
    EXPECT_EQ(record.params[0], 5.0f);
    EXPECT_EQ(record.params[1], 1.0f);
    EXPECT_EQ(rig.engine.controls[0].params[0].load(), 5.0f);
    EXPECT_TRUE(rig.engine.getModelInfo(0).parametric);
    EXPECT_EQ(rig.engine.getModelInfo(0).numControls, 2);

    // A second block with the same controls shares the layout and keeps values it already has.
    const int second = rig.engine.addBlock(Amp, Lane::Front, -1, 1);
    for (auto& r : rig.engine.chain)
        if (r.slot == second)
        {
            // Naming the layout in the record marks the values as belonging to these controls
            // before the file is loaded. 8.5 and 0 differ from the defaults 5 and 1, so a load
            // that reset them would be noticed.
            r.paramLayout = layout->key;
            r.params[0] = 8.5f;
            r.params[1] = 0.0f;
            rig.engine.writeControl(r);
        }
    ASSERT_EQ(rig.load(second, file), "");
    EXPECT_EQ(rig.engine.nam[at(second)]->layout, layout);
    // Still one entry after two loads: the second model found the existing layout by its key and
    // points to the same object.
    EXPECT_EQ(rig.engine.layouts.size(), 1u);
    for (const auto& r : rig.engine.chain)
        if (r.slot == second)
        {
            EXPECT_EQ(r.params[0], 8.5f);
            EXPECT_EQ(r.params[1], 0.0f);
        }
}

TEST(ModelLoading, AParametricModelKeepsItsFirstTwelveControls)
{
    LoadRig rig;
    // The network is built with all 14 inputs and needs the weights for them; only the list of
    // controls offered to the block is cut to twelve.
    ASSERT_EQ(rig.load(0, rig.writeModel("many.pnam", concatFile(knobs(14), 14))), "");
    const auto& model = rig.engine.nam[0];
    EXPECT_EQ(model->controls.size(), 12u);
    EXPECT_EQ(rig.engine.getModelInfo(0).numControls, 12);
    ASSERT_EQ(model->layout->specs.size(), 12u);
    EXPECT_STREQ(model->layout->specs[11].key, "m12");
    // The twelfth knob, K12, has the default 11, which shows that the first twelve were kept and
    // in their order.
    EXPECT_EQ(rig.engine.chain.front().params[11], 11.0f);
}

namespace
{
/** An engine of its own with an amplifier block in slot 0, a model file whose build waits at
    the closed gate, and the texts its loads report. */
struct EndingRig
{
    EndingRig()
    {
        tq::test::writeModelFile(file.getFullPathName().toStdString(), gateFile());
        // Closed before a test can start a load, so the first build is sure to stop at the gate.
        gate.hold();
        engine->addBlock(Amp, Lane::Front, -1, 0);
    }

    // The order of these members matters: file is made from folder, and the engine comes last, so
    // it is destroyed first, while the folder still exists.
    tq::test::TempFolder folder;
    juce::File file = folder.file("gate.nam");
    tq::test::BuildGate& gate = tq::test::BuildGate::instance();
    std::shared_ptr<tq::test::Results> results = std::make_shared<tq::test::Results>();
    // Held by pointer so that a test can end the engine with reset() while the gate, the results
    // and the model file live on.
    std::unique_ptr<AmpEngine> engine = std::make_unique<AmpEngine>();
};
} // namespace

TEST(ModelLoading, AnEngineEndingDuringABuildWaitsForItAndDeliversNothing)
{
    EndingRig rig;
    auto& gate = rig.gate;
    auto& results = rig.results;
    auto& engine = rig.engine;
    engine->loadFile(0, rig.file, tq::test::collect(results));
    gate.awaitArrivals(1);

    // Ending the engine blocks this thread until the build is done, so the gate has to be opened
    // from another one. The delay gives the engine time to be waiting already when that happens.
    std::thread releaser([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gate.release();
    });
    engine.reset(); // waits for a build that ends within its bound
    releaser.join();
    // Runs the message loop for a while, so that a callback posted in spite of the ending would
    // arrive. Without this the empty list would prove nothing.
    pumpFor(200);
    EXPECT_TRUE(results->texts.empty());
}

TEST(ModelLoading, AnEngineEndingDuringABuildThatDoesNotEndLeavesItAfterTenSeconds)
{
    EndingRig rig;
    auto& gate = rig.gate;
    auto& results = rig.results;
    auto& engine = rig.engine;
    // Held only by the job's copy of the callback: it expires when the job has ended.
    auto jobToken = std::make_shared<int>(0);
    const std::weak_ptr<int> job = jobToken;
    engine->loadFile(0, rig.file, [results, jobToken](juce::String text) { results->texts.push_back(text); });
    // Drops the test's own reference. If it stayed, the weak pointer could not expire and the end
    // of the job could not be seen.
    jobToken.reset();
    gate.awaitArrivals(1);

    std::atomic<bool> ended { false };
    bool releasedFirst = false;
    std::thread releaser([&] {
        // Far past the engine's bound: an engine that waits without one is let go here, late.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ended.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // True only if the engine was still waiting when the time ran out. It is a plain bool,
        // which is fine because it is read only after the thread has been joined.
        releasedFirst = !ended.load();
        gate.release();
    });
    engine.reset();
    ended.store(true);
    releaser.join();
    EXPECT_FALSE(releasedFirst) << "the engine waited for the build to end";

    // The build goes on alone after the engine is gone; under the sanitizers any read of the
    // freed engine would be reported here.
    EXPECT_TRUE(pumpUntil([&] { return job.expired(); }, 60000));
    pumpFor(200);
    EXPECT_TRUE(results->texts.empty());
}

// Loading an empty juce::File is how a slot is emptied. It goes the same way as a real load and
// reports success with an empty text.
TEST(ModelLoading, AnUnloadEmptiesTheSlot)
{
    LoadRig rig;
    const auto file = rig.writeModel("good.nam", tq::test::testGainFile(2.0f));
    ASSERT_EQ(rig.load(0, file), "");
    for (auto& r : rig.engine.chain)
    {
        // An unload also has to forget a file noted as missing, or the block would still point to
        // it after being emptied.
        r.missingFile = "/elsewhere/old.nam";
        r.missingTitle = "Old";
    }
    EXPECT_EQ(rig.load(0, juce::File()), "");
    EXPECT_EQ(rig.engine.nam[0], nullptr);
    EXPECT_TRUE(rig.engine.chain.front().file.isEmpty());
    EXPECT_TRUE(rig.engine.chain.front().missingFile.isEmpty());
    EXPECT_TRUE(rig.engine.chain.front().missingTitle.isEmpty());
}

TEST(ModelLoading, FilesARestoredChainCannotLoadAreKeptAsMissingAndReportedOnce)
{
    LoadRig rig;
    const auto broken = rig.writeText("broken.nam", "{");
    const auto brokenResponse = rig.writeText("broken.wav", "not audio");
    std::map<int, std::vector<juce::String>> failures;
    int changesAfterFailure = 0;
    int lastFailureChanges = -1;
    int changes = 0;
    rig.engine.onChange = [&] { ++changes; };
    rig.engine.onLoadFailed = [&](int slot, juce::String path, juce::String text) {
        failures[slot].push_back(path);
        EXPECT_TRUE(text.isNotEmpty());
        // Remembers how many changes had been announced at the latest failure. A higher count at
        // the end means that at least one onChange came after it, so a listener that redraws then
        // sees the final state.
        lastFailureChanges = changes;
    };

    BlockDesc amp;
    amp.slot = 0;
    amp.type = Amp;
    amp.file = broken.getFullPathName();
    BlockDesc cab;
    cab.slot = 1;
    cab.type = Cab;
    cab.file = brokenResponse.getFullPathName();
    // The title is given along with the file and must survive the failure, since it can still tell
    // the user what is missing.
    cab.missingTitle = "Catalogue cabinet";
    BlockDesc relative;
    relative.slot = 2;
    relative.type = Amp;
    relative.lane = Lane::Back;
    // A path that is not absolute. It has to be reported and kept exactly as written, not expanded
    // to some folder.
    relative.file = "amps/relative.nam";
    rig.engine.setChain({ amp, cab, relative });
    ASSERT_TRUE(pumpUntil([&] { return rig.engine.pendingLoads.load() == 0 && failures.size() == 3; }));
    pumpFor(50);
    changesAfterFailure = changes;
    EXPECT_GT(changesAfterFailure, lastFailureChanges) << "onChange follows the report";

    const std::map<int, juce::String> expected = { { 0, broken.getFullPathName() },
                                                   { 1, brokenResponse.getFullPathName() },
                                                   { 2, "amps/relative.nam" } };
    for (const auto& [slot, path] : expected)
    {
        SCOPED_TRACE(slot);
        // Comparing with a list of exactly one path also shows that no failure was reported twice.
        EXPECT_EQ(failures[slot], std::vector<juce::String> { path });
        for (const auto& r : rig.engine.chain)
            if (r.slot == slot)
            {
                EXPECT_TRUE(r.file.isEmpty());
                EXPECT_EQ(r.missingFile, path);
            }
    }
    EXPECT_EQ(rig.engine.chain[1].missingTitle, "Catalogue cabinet");

    // restoreChain: a block that plays a file keeps it; one without gets the path as missing.
    const auto good = rig.writeModel("good.nam", tq::test::testGainFile(2.0f));
    ASSERT_EQ(rig.load(0, good), "");
    failures.clear();
    auto records = rig.engine.chain;
    for (auto& r : records)
    {
        // Cleared in the copy, so a missing path found afterwards must have been put there by the
        // restore and not carried over from the first part.
        r.missingFile.clear();
        // The record names a broken file while the engine is playing the good one in this slot.
        // The load fails and is reported, but the block stays with what it plays.
        if (r.slot == 0)
            r.file = broken.getFullPathName();
        if (r.slot == 1)
            r.file = brokenResponse.getFullPathName();
        if (r.slot == 2)
            r.file.clear();
    }
    rig.engine.restoreChain(records);
    ASSERT_TRUE(pumpUntil([&] { return rig.engine.pendingLoads.load() == 0 && failures.size() == 2; }));
    pumpFor(50);
    EXPECT_EQ(failures[0], std::vector<juce::String> { broken.getFullPathName() });
    EXPECT_EQ(failures[1], std::vector<juce::String> { brokenResponse.getFullPathName() });
    // Uses count because the index operator would add an empty entry for slot 2. Its record names
    // no file, so there is nothing to load or report.
    EXPECT_EQ(failures.count(2), 0u);
    for (const auto& r : rig.engine.chain)
    {
        if (r.slot == 0)
        {
            EXPECT_EQ(r.file, good.getFullPathName());
            EXPECT_TRUE(r.missingFile.isEmpty());
        }
        if (r.slot == 1)
        {
            EXPECT_TRUE(r.file.isEmpty());
            EXPECT_EQ(r.missingFile, brokenResponse.getFullPathName());
        }
    }
    EXPECT_TRUE(rig.engine.holdsFile(0, good));
}
