// Runs the render tool (built with the test-only architecture linked in) as a separate process.
#include "model/get_dsp.h"
#include "model/wavenet_kernels.h"

#include "support/CommonWaveNet.h"
#include "support/HostileModelTexts.h"
#include "support/ModelFiles.h"
#include "support/Random.h"
#include "support/RunInBlocks.h"
#include "support/RunTool.h"
#include "support/WavFile.h"
#include "wavenet_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using nlohmann::json;

using Result = tq::test::ToolResult;

// One folder per test, so tests run in parallel never share a file.
fs::path scratch()
{
    // The folder name comes from the running test, so this can be called only while a test runs:
    // GoogleTest has no current test info outside one, and the pointer would be null.
    const fs::path dir =
        fs::path(TQ_TEST_SCRATCH_DIR) / "tq_render" / testing::UnitTest::GetInstance()->current_test_info()->name();
    // An existing folder is not an error, so the helpers can call this repeatedly within one test
    // and get the same place. Files of an earlier run stay until they are written over.
    fs::create_directories(dir);
    return dir;
}

#ifndef TQ_RENDER_PROBE
// Keeps render() and peakOfRender() compiling in trees without the tool. Each test calls the skip
// macro first, so this fallback never gets as far as being run.
#define TQ_RENDER_PROBE ""
// GTEST_SKIP returns from the function it stands in, so the macro must be used directly in the
// test body; inside a helper it would leave only the helper and the test would go on.
#define TQ_SKIP_WITHOUT_RENDER_PROBE() GTEST_SKIP() << "the render tool is not built in sanitizer trees"
#else
#define TQ_SKIP_WITHOUT_RENDER_PROBE()
#endif

// Waits for the tool to end and hands back its exit status, both output streams and peak memory. A
// failing status is an ordinary result here, which the calling test checks for itself.
Result render(const std::vector<std::string>& args)
{
    return tq::test::runTool(TQ_RENDER_PROBE, args, scratch());
}

// Gives back the full path as a string, ready to be put after --model. Using the same name twice
// in one test replaces the first file.
std::string writeModel(const std::string& name, const json& file)
{
    const std::string path = (scratch() / name).string();
    tq::test::writeModelFile(path, file);
    return path;
}

// Parses the JSON report at the end of the tool's output, so other lines printed before it do no
// harm. Text whose last line is not JSON, empty text included, makes the parser throw and fails
// the test.
json lastLine(const std::string& text)
{
    // Trailing newlines must go first, or the search for the last newline would find the final one
    // and leave nothing to parse. "note\n{}\n" becomes "note\n{}", and the part after the
    // remaining newline is "{}". Without any newline the whole text is parsed.
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n')
        trimmed.pop_back();
    return json::parse(trimmed.substr(trimmed.rfind('\n') == std::string::npos ? 0 : trimmed.rfind('\n') + 1));
}

// Peak resident memory of one run of the render tool, in bytes.
std::int64_t peakOfRender(const std::vector<std::string>& args)
{
    return tq::test::runTool(TQ_RENDER_PROBE, args, scratch()).peakBytes;
}

// A ramp through the 16-bit range: every value is exact in float, so gains are checked exactly.
std::vector<std::int16_t> ramp(int n)
{
    // Steps of 97 wrap at 60000, which keeps values within -30000 to 29999 and so inside 16 bits:
    // index 0 gives -30000, 618 gives 29946 and 619 wraps to -29957. Dividing by 32768, a power of
    // two, then loses nothing in float.
    std::vector<std::int16_t> samples;
    for (int i = 0; i < n; ++i)
        samples.push_back(static_cast<std::int16_t>((i * 97) % 60000 - 30000));
    return samples;
}
} // namespace

// Status 1 stands for faulty arguments or input audio, 2 for a model that cannot be loaded or
// used, and 3 for a request the loaded model does not support. Each row starts the tool once and
// checks the status together with a piece of the message, so a run that fails for another reason
// does not pass.
TEST(TqRender, ExitStatusTellsArgumentLoadAndSupportFaultsApart)
{
    TQ_SKIP_WITHOUT_RENDER_PROBE();
    const std::string good = writeModel("good.nam", tq::test::testGainFile(1.0f));
    const std::string stereo = writeModel("stereo.nam", tq::test::testGainFile(1.0f, json { { "out_channels", 2 } }));
    const std::string badVersion =
        writeModel("version.nam", tq::test::testGainFile(1.0f, json::object(), 48000.0, nullptr, "0.9.0"));
    const std::string unknown = writeModel("unknown.nam", tq::test::modelFile("Nope", json::object(), { 1.0f }));
    // Starts from a valid file and swaps only the weights array for a string, so the type of that
    // one field is the sole fault.
    json textWeights = tq::test::testGainFile(1.0f);
    textWeights["weights"] = "1.0";
    const std::string typeError = writeModel("weights.nam", textWeights);
    const std::string parametric = writeModel(
        "hyper.nam", tq::test::modelFile("HyperWaveNet", json::object(), { 1.0f }, 48000.0, nullptr, "1.0.0"));
    const std::string noControls = writeModel(
        "gain.pnam", tq::test::modelFile("TestParametricGain", json::object(), { 1.0f }, 48000.0, nullptr, "1.0.0"));
    const std::string notJson = (scratch() / "not-json.nam").string();
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool opens it. The text breaks off after the key, so it can't be parsed.
    std::ofstream(notJson) << "{ \"version\": ";
    const std::string slowRate = writeModel("rate-100.nam", tq::test::testGainFile(1.0f, json::object(), 100.0));
    const std::string deep = (scratch() / "deep.nam").string();
    // Far past the limit of 64 levels. The tool has to answer with its own message and status 2; a
    // reader that recursed once per level could exhaust the stack and crash instead.
    std::ofstream(deep) << tq::test::nestedConfigText(300000);
    const std::string huge = (scratch() / "huge.nam").string();
    // The expected message gives 33554433 bytes, one more than the limit of 32 * 1024 * 1024 =
    // 33554432, so this tests the exact edge.
    std::ofstream(huge) << tq::test::oversizedGainText();
    const std::string wav = (scratch() / "in.wav").string();
    tq::test::writePcm16Wav(wav, ramp(100), 48000);
    const std::string stereoWav = (scratch() / "stereo-in.wav").string();
    tq::test::writePcm16Wav(stereoWav, ramp(100), 48000, 2);
    const std::string out = (scratch() / "out.wav").string();
    // Never created. It serves as a missing model, which is status 2, and as a missing input
    // recording, which is status 1.
    const std::string missing = (scratch() / "missing.nam").string();

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string error; // part of standard error
    };
    // The rows for argument faults use the valid model, so nothing but the argument can be to
    // blame. Note that --size is range-checked even with --info, while a size within range on a
    // model without sizes gives status 3.
    const Case cases[] = {
        { "no arguments", {}, 1, "--model is required" },
        { "option without value", { "--model" }, 1, "--model needs a value" },
        { "unknown option", { "--model", good, "--loud" }, 1, "unknown argument: --loud" },
        { "no output", { "--model", good, "--in", wav }, 1, "--in and --out are required" },
        { "zero block", { "--model", good, "--in", wav, "--out", out, "--block", "0" }, 1, "--block" },
        { "text block", { "--model", good, "--in", wav, "--out", out, "--block", "x" }, 1, "not a number: x" },
        { "size above one", { "--model", good, "--info", "--size", "1.5" }, 1, "--size" },
        { "params on a standard model",
          { "--model", good, "--in", wav, "--out", out, "--params", "1,2" },
          1,
          "parametric" },
        { "missing input", { "--model", good, "--in", missing, "--out", out }, 1, "cannot read audio file" },
        { "stereo input", { "--model", good, "--in", stereoWav, "--out", out }, 1, "mono" },
        { "missing model", { "--model", missing, "--info" }, 2, "cannot open model file" },
        { "not JSON", { "--model", notJson, "--info" }, 2, "not valid JSON" },
        { "unsupported version",
          { "--model", badVersion, "--info" },
          2,
          "Model config is an unsupported version 0.9.0." },
        { "sample rate no recording uses",
          { "--model", slowRate, "--info" },
          2,
          "\"sample_rate\" 100 Hz lies outside 8000 to 384000 Hz" },
        { "nested past the limit", { "--model", deep, "--info" }, 2, "deeper than 64 levels" },
        { "larger than the limit",
          { "--model", huge, "--info" },
          2,
          "Model file is 33554433 bytes, more than the limit of 33554432 bytes." },
        { "unknown architecture",
          { "--model", unknown, "--info" },
          2,
          "No config parser registered for architecture: Nope" },
        { "wrong JSON type", { "--model", typeError, "--info" }, 2, "\"weights\" must be an array of numbers" },
        { "two output channels", { "--model", stereo, "--in", wav, "--out", out }, 2, "1 in, 1 out" },
        { "broken parametric file", { "--model", parametric, "--info" }, 2, "WaveNet config is missing" },
        { "parametric file without controls",
          { "--model", noControls, "--info" },
          2,
          "Das Modell meldet keine Regler." },
        { "size without sizes", { "--model", good, "--info", "--size", "0.5" }, 3, "not supported" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Result r = render(c.args);
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the tool's
        // own error text is added to the report.
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

// The peak memory of the whole process tells how the weights were read: one JSON value per weight
// would push it over the bound, even though the file is refused in both cases.
TEST(TqRender, AFileOfMillionsOfWeightsIsReadIntoFloatsWithoutAJsonValueEach)
{
    TQ_SKIP_WITHOUT_RENDER_PROBE();
    // Refused for its weight count once read, as the program refuses it; what the read took
    // shows. Floats and the text take about 100 MB; JSON values of the weights alone 270 MB.
    constexpr std::int64_t kFloatsAndText = 200 << 20;
    // Both kinds of model file get a row, so that neither way of loading can fall back to building
    // a JSON value for each weight.
    struct Case
    {
        const char* name;
        const char* architecture;
        const char* version;
    };
    const Case cases[] = { { "standard", "TestGain", "0.7.0" }, { "parametric", "TestParametricGain", "1.0.0" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string model = (scratch() / "many.nam").string();
        // Binary mode writes the text byte for byte on every platform. The second row reuses the
        // name, and opening the stream cuts off the earlier content.
        std::ofstream(model, std::ios::binary) << tq::test::manyWeightsText(c.architecture, c.version);
        const Result r = render({ "--model", model, "--info" });
        EXPECT_EQ(r.status, 2);
        // Only the leading digits of the count are matched. Reaching this message shows that the
        // weights were really read, so the peak measured below covers that work.
        EXPECT_NE(r.err.find("expected 1 weight, file has 1677"), std::string::npos) << r.err;
        const std::int64_t peak = peakOfRender({ "--model", model, "--info" });
        // A peak of 0 would slip under the upper bound unnoticed, so a run without a measurement
        // has to fail here.
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, kFloatsAndText);
    }
}

TEST(TqRender, InfoLineDescribesTheModel)
{
    TQ_SKIP_WITHOUT_RENDER_PROBE();
    // The output level is left out on purpose: the report must show it as null while the two given
    // values come through unchanged.
    const json metadata { { "loudness", -18.5 }, { "input_level_dbu", 12.0 } };
    const std::string plain =
        writeModel("info.nam", tq::test::testGainFile(1.0f, json { { "prewarm_samples", 100 } }, 44100.0, metadata));
    Result r = render({ "--model", plain, "--info" });
    ASSERT_EQ(r.status, 0) << r.err;
    json info = lastLine(r.out);
    EXPECT_EQ(info["expected_sample_rate"], 44100.0);
    EXPECT_EQ(info["loudness"], -18.5);
    EXPECT_EQ(info["input_level_dbu"], 12.0);
    EXPECT_TRUE(info["output_level_dbu"].is_null());
    EXPECT_EQ(info["num_input_channels"], 1);
    EXPECT_EQ(info["num_output_channels"], 1);
    EXPECT_EQ(info["prewarm_samples"], 100);
    EXPECT_EQ(info["supports_arbitrary_sample_rate"], false);
    EXPECT_TRUE(info["slimmable_breakpoints"].is_null());
    EXPECT_EQ(info["parametric"], false);
    // A model without controls must not have the key at all; a null or an empty list would fail
    // this check.
    EXPECT_FALSE(info.contains("controls"));

    // The counterpart to the first file: a negative sample rate is reported as null, as is the
    // absent metadata, while the breakpoints appear as a list. Two input channels are fine here
    // because --info renders nothing.
    const std::string sized = writeModel(
        "sized.nam",
        tq::test::testGainFile(1.0f, json { { "breakpoints", { 0.25, 0.75 } }, { "in_channels", 2 } }, -1.0));
    r = render({ "--model", sized, "--info" });
    ASSERT_EQ(r.status, 0) << r.err;
    info = lastLine(r.out);
    EXPECT_TRUE(info["expected_sample_rate"].is_null());
    EXPECT_TRUE(info["loudness"].is_null());
    EXPECT_TRUE(info["input_level_dbu"].is_null());
    EXPECT_EQ(info["num_input_channels"], 2);
    EXPECT_EQ(info["slimmable_breakpoints"], json({ 0.25, 0.75 }));
}

TEST(TqRender, RendersEverySampleInBlocksOfAnySize)
{
    TQ_SKIP_WITHOUT_RENDER_PROBE();
    const std::vector<std::int16_t> input = ramp(1000);
    const std::string wav = (scratch() / "ramp.wav").string();
    tq::test::writePcm16Wav(wav, input, 44100);
    // The 300 prewarm samples must leave no trace: the checks below want as many samples out as
    // went in, with the first one already lined up with the input.
    const std::string model =
        writeModel("gain.nam", tq::test::testGainFile(-0.5f, json { { "prewarm_samples", 300 } }));
    const std::string sized =
        writeModel("sized-gain.nam", tq::test::testGainFile(2.0f, json { { "breakpoints", { 0.5 } } }));
    const std::string out = (scratch() / "rendered.wav").string();

    // The extra arguments go after the shared ones, and the gain is what each output sample must
    // be multiplied by.
    struct Case
    {
        std::string model;
        std::vector<std::string> extra;
        float gain;
    };
    // The block sizes cover a short last block (1000 = 142 * 7 + 6), single samples and a block
    // longer than the whole input. In the last row the weight is 2.0 and the expected gain 0.5,
    // which is 2.0 times the size 0.25, so an ignored --size would show.
    const Case cases[] = {
        { model, {}, -0.5f },
        { model, { "--block", "7" }, -0.5f },
        { model, { "--block", "1" }, -0.5f },
        { model, { "--block", "4096", "--rate", "96000" }, -0.5f },
        { sized, { "--size", "0.25", "--block", "33" }, 0.5f },
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = { "--model", c.model, "--in", wav, "--out", out };
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // The shared arguments fill places 0 to 5, so 6 and 7 hold the first extra option and its
        // value. The length check guards the row that has none.
        SCOPED_TRACE(args.size() > 6 ? args[6] + " " + args[7] : "defaults");
        // Leave something longer behind, so a stale file would show.
        std::ofstream(out) << std::string(100000, 'x');

        const Result r = render(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const tq::test::FloatWav rendered = tq::test::readFloatWav(out);
        EXPECT_EQ(rendered.channels, 1);
        // The output keeps the recording's own rate, also in the row that passes --rate 96000.
        EXPECT_EQ(rendered.sampleRate, 44100);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the input's
        // length.
        ASSERT_EQ(rendered.samples.size(), input.size());
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(rendered.samples[i], c.gain * (static_cast<float>(input[i]) / 32768.0f)) << "sample " << i;
    }
}

TEST(TqRender, ABlockWithSamplesThatAreNotFiniteIsSilenceAsInTheProgram)
{
    TQ_SKIP_WITHOUT_RENDER_PROBE();
    // Four taps of 1e38: a quiet input stays finite, a loud one overflows to infinity.
    const std::string model = writeModel(
        "huge-weights.nam", tq::test::modelFile("Linear", json { { "receptive_field", 4 }, { "bias", false } },
                                                std::vector<float>(4, 1e38f)));
    // Both block sizes divide 128, so the change to loud falls on a block boundary and no block
    // mixes the two halves. Full scale gives about 1e38 per tap: three loud taps make 3e38, which
    // float still holds, and the fourth goes past its maximum of about 3.4e38.
    std::vector<std::int16_t> input(256, 16);
    std::fill(input.begin() + 128, input.end(), std::int16_t { 32767 });
    const std::string wav = (scratch() / "quiet-then-loud.wav").string();
    tq::test::writePcm16Wav(wav, input, 48000);
    const std::string out = (scratch() / "out.wav").string();

    for (const char* block : { "64", "32" })
    {
        SCOPED_TRACE(block);
        const Result r = render({ "--model", model, "--in", wav, "--out", out, "--block", block });
        ASSERT_EQ(r.status, 0) << r.err;
        const tq::test::FloatWav rendered = tq::test::readFloatWav(out);
        ASSERT_EQ(rendered.samples.size(), input.size());
        for (std::size_t i = 0; i < 128; ++i)
        {
            // 1e38 per tap times 16/32768, over the taps the input has filled so far.
            const float taps = static_cast<float>(std::min<std::size_t>(i + 1, 4));
            ASSERT_NEAR(rendered.samples[i], taps * (1e38f * (16.0f / 32768.0f)), 1e31f) << "sample " << i;
        }
        // The zeros start at 128, although samples 128 to 130 would still be finite with only one
        // to three loud taps. Silence thus covers the whole block that holds a bad sample, not
        // just the samples that overflowed.
        for (std::size_t i = 128; i < input.size(); ++i)
            ASSERT_EQ(rendered.samples[i], 0.0f) << "sample " << i;
    }
}

TEST(TqRender, SizeOptionRendersTheChosenWidthOfASizeSwitchableWaveNet)
{
    TQ_SKIP_WITHOUT_RENDER_PROBE();
    namespace ref = tq::test::wavenet_ref;
    ref::Array a;
    a.channels = 6;
    a.bottleneck = 6;
    a.head_size = 1;
    ref::Net net;
    net.arrays = { a };
    json config = ref::config_of(net);
    // Added after the config is built, so the weight count below is still that of the full width
    // of 6. Three allowed widths give the two breakpoints 1/3 and 2/3 that the report must list.
    config["layers"][0]["slimmable"] = { { "method", "slice_channels_uniform" },
                                         { "kwargs", { { "allowed_channels", { 2, 4, 6 } } } } };
    const json file = tq::test::modelFile("WaveNet", config, ref::random_weights(ref::weight_count(net), 4));
    const std::string model = writeModel("slim.nam", file);

    Result r = render({ "--model", model, "--info" });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lastLine(r.out)["slimmable_breakpoints"], json({ 1.0 / 3.0, 2.0 / 3.0 }));

    const std::vector<std::int16_t> input = ramp(500);
    const std::string wav = (scratch() / "ramp.wav").string();
    tq::test::writePcm16Wav(wav, input, 48000);
    // One size from each range: below 1/3, between the breakpoints, and above 2/3. All three are
    // written exactly by std::to_string, so the tool and the model below get the same number.
    for (const double size : { 0.0, 0.5, 1.0 })
    {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string out = (scratch() / "slim.wav").string();
        r = render({ "--model", model, "--in", wav, "--out", out, "--size", std::to_string(size), "--block", "32" });
        ASSERT_EQ(r.status, 0) << r.err;

        // The same width run here, block by block as the tool does.
        auto expected = nam::get_dsp(file);
        // The cast to a reference throws if the model cannot change its size, which fails the test
        // rather than comparing the wrong width. The size is set before the reset, so the reset
        // already works on the chosen width.
        dynamic_cast<nam::SlimmableModel&>(*expected).SetSlimmableSize(size);
        expected->Reset(48000.0, 32);
        std::vector<float> x(input.size()), y(input.size());
        for (std::size_t i = 0; i < input.size(); ++i)
            x[i] = static_cast<float>(input[i]) / 32768.0f;
        // The blocks must be cut as in the tool's run, with 500 = 15 * 32 + 20 leaving a short
        // last one, because the samples are compared for exact equality below.
        for (std::size_t pos = 0; pos < x.size(); pos += 32)
        {
            float* inPtr[] = { x.data() + pos };
            float* outPtr[] = { y.data() + pos };
            expected->process(inPtr, outPtr, static_cast<int>(std::min<std::size_t>(32, x.size() - pos)));
        }
        const tq::test::FloatWav rendered = tq::test::readFloatWav(out);
        ASSERT_EQ(rendered.samples.size(), y.size());
        for (std::size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ(rendered.samples[i], y[i]) << "sample " << i;
    }
}

TEST(TqRender, SizesAContainerFileAndListsItsBreakpoints)
{
    TQ_SKIP_WITHOUT_RENDER_PROBE();
    // Each entry pairs an upper size limit with a complete model file of its own, whose gain
    // reveals which entry was rendered.
    auto entry = [](double maxValue, float gain) {
        return json { { "max_value", maxValue }, { "model", tq::test::testGainFile(gain) } };
    };
    const std::string container = writeModel(
        "container.nam",
        tq::test::modelFile(
            "SlimmableContainer",
            json { { "submodels", json::array({ entry(0.3, 1.0f), entry(0.6, 2.0f), entry(1.0, 3.0f) }) } }, {}));

    Result r = render({ "--model", container, "--info" });
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the limits between entries count as breakpoints; the last one, 1.0, is the end of the
    // range and is not listed.
    EXPECT_EQ(lastLine(r.out)["slimmable_breakpoints"], json({ 0.3, 0.6 }));

    const std::vector<std::int16_t> input = ramp(500);
    const std::string wav = (scratch() / "ramp.wav").string();
    tq::test::writePcm16Wav(wav, input, 48000);
    const std::string out = (scratch() / "rendered.wav").string();
    // The sizes fall into the first, second and third entry: 0 is below 0.3, 0.45 lies between 0.3
    // and 0.6, and 1 is the last limit. With gain 3 the ramp starts near -2.75, so the output must
    // not be clipped to full scale either.
    const std::pair<const char*, float> sizes[] = { { "0", 1.0f }, { "0.45", 2.0f }, { "1", 3.0f } };
    for (const auto& [size, gain] : sizes)
    {
        SCOPED_TRACE(size);
        r = render({ "--model", container, "--in", wav, "--out", out, "--size", size, "--block", "37" });
        ASSERT_EQ(r.status, 0) << r.err;
        const tq::test::FloatWav rendered = tq::test::readFloatWav(out);
        ASSERT_EQ(rendered.samples.size(), input.size());
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(rendered.samples[i], gain * (static_cast<float>(input[i]) / 32768.0f)) << "sample " << i;
    }
}

namespace
{
// A ConcatLSTM with a knob "Gain" (-10..10, default 0) and a two-way switch "Mode" (C = 4),
// hidden size 3 and weights that make the output depend on both.
json concatLstm()
{
    const json params = { { { "name", "Gain" }, { "min", -10 }, { "max", 10 }, { "default", 0 } },
                          { { "name", "Mode" },
                            { "type", "switch" },
                            { "min", 0 },
                            { "max", 1 },
                            { "default", 0 },
                            { "enum_names", { "Soft", "Hard" } } } };
    // Comes to 3 * (16 + 12 + 6) + 4 = 106 weights. The count is tied to the hidden size and the
    // controls, so changing either means working it out again.
    std::vector<float> weights(3 * (4 * 4 + 4 * 3 + 6) + 4);
    // Gives a fixed pattern from -0.5 to 0.5, such as -0.5, 0.2, -0.2 for the first three. The
    // inner cast to int must come before the subtraction, because an unsigned 0 - 5 would wrap to
    // a huge number.
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = 0.1f * static_cast<float>(static_cast<int>(i * 7 % 11) - 5);
    return tq::test::modelFile("ConcatLSTM", json { { "params", params }, { "hidden_size", 3 } }, weights, 48000.0,
                               json { { "loudness", -12.0 } }, "1.0.0");
}
} // namespace

TEST(TqRender, InfoListsTheControlsOfAParametricModel)
{
    TQ_SKIP_WITHOUT_RENDER_PROBE();
    const Result r = render({ "--model", writeModel("amp.pnam", concatLstm()), "--info" });
    ASSERT_EQ(r.status, 0) << r.err;
    const json info = lastLine(r.out);
    EXPECT_EQ(info["parametric"], true);
    EXPECT_EQ(info["loudness"], -12.0);
    EXPECT_EQ(info["expected_sample_rate"], 48000.0);
    // The controls must come in the order of the file, since --params assigns its values by
    // position. The knob's empty choices need json::array(), as empty braces would make a null.
    // The file's whole numbers equal these decimals because JSON numbers are compared by value.
    const json expected = json::array({ { { "name", "Gain" },
                                          { "min", -10.0 },
                                          { "max", 10.0 },
                                          { "default", 0.0 },
                                          { "switch", false },
                                          { "choices", json::array() } },
                                        { { "name", "Mode" },
                                          { "min", 0.0 },
                                          { "max", 1.0 },
                                          { "default", 0.0 },
                                          { "switch", true },
                                          { "choices", { "Soft", "Hard" } } } });
    EXPECT_EQ(info["controls"], expected);
}

TEST(TqRender, ParametricControlsApplyBeforeTheResetOrBeforeEveryBlock)
{
    TQ_SKIP_WITHOUT_RENDER_PROBE();
    const std::string model = writeModel("amp.pnam", concatLstm());
    const std::string wav = (scratch() / "in.wav").string();
    tq::test::writePcm16Wav(wav, ramp(24000), 48000);
    // Every call writes the same output file, so the samples are read back before the next render
    // replaces them.
    auto renderWith = [&](std::vector<std::string> extra) {
        const std::string out = (scratch() / "out.wav").string();
        std::vector<std::string> args = { "--model", model, "--in", wav, "--out", out, "--block", "256" };
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = render(args);
        // ASSERT can't be used here: it returns without a value, and this lambda returns the
        // samples.
        EXPECT_EQ(r.status, 0) << r.err;
        return tq::test::readFloatWav(out).samples;
    };
    const std::vector<float> defaults = renderWith({});
    // Sets Gain to -7.5 and Mode to 1, the choice "Hard". The leading minus must be read as part
    // of the value and not as a new option.
    const std::vector<float> before = renderWith({ "--params", "-7.5,1" });
    const std::vector<float> after = renderWith({ "--params", "-7.5,1", "--params-after-reset" });
    ASSERT_EQ(defaults.size(), 24000u);
    ASSERT_EQ(before.size(), 24000u);
    ASSERT_EQ(after.size(), 24000u);

    // Values given before the reset must count from the very first sample, with no glide from the
    // defaults.
    EXPECT_NE(before[0], defaults[0]);
    // Set after the reset, the knob glides from its default over 0.2 s (9600 samples) while the
    // switch jumps at once; long after the glide both renders agree.
    EXPECT_NE(after[100], before[100]);
    // Rules out that the values are simply ignored in this mode: only about a hundredth of the
    // glide has passed, yet the output already differs from the defaults.
    EXPECT_NE(after[100], defaults[100]);
    // This sample lies 14399 samples past the end of the glide. The two runs reached it through
    // different states, hence a small tolerance instead of equality.
    EXPECT_NEAR(after[23999], before[23999], 1e-4f);

    // One value for two controls passes with --info, but the same list is refused with status 1 as
    // soon as something is to be rendered.
    const Result wrongCount = render({ "--model", model, "--info", "--params", "1" });
    EXPECT_EQ(wrongCount.status, 0) << "--info ignores the values";
    const Result tooFew =
        render({ "--model", model, "--in", wav, "--out", (scratch() / "x.wav").string(), "--params", "1" });
    EXPECT_EQ(tooFew.status, 1);
    EXPECT_NE(tooFew.err.find("--params needs 2 values"), std::string::npos) << tooFew.err;
}

// The tool is free to choose its own path for this config, while the reference is forced onto the
// general one, so a difference between the two shows up as a sample error.
TEST(TqRender, CommonWaveNetRendersAsOnTheGeneralPath)
{
    TQ_SKIP_WITHOUT_RENDER_PROBE();
    const json config = tq::test::commonWaveNetConfig(16, 8);
    const json file =
        tq::test::modelFile("WaveNet", config, tq::test::randomValues(tq::test::weightCountOf(config), 21, 0.2f));
    const std::string model = writeModel("common.nam", file);
    const std::vector<std::int16_t> input = ramp(3000);
    const std::string wav = (scratch() / "in.wav").string();
    tq::test::writePcm16Wav(wav, input, 48000);
    const std::string out = (scratch() / "out.wav").string();
    const Result r = render({ "--model", model, "--in", wav, "--out", out, "--block", "64" });
    ASSERT_EQ(r.status, 0) << r.err;
    const tq::test::FloatWav rendered = tq::test::readFloatWav(out);

    // The same file through the general path in this process, prewarmed as the tool does.
    std::vector<float> x;
    for (const std::int16_t v : input)
        x.push_back(static_cast<float>(v) / 32768.0f);
    // Declared outside the block so that the model outlives the scope. The scope surrounds only
    // the loading, which is where the path has to be chosen; the reset and the processing run
    // after it has ended.
    std::unique_ptr<nam::DSP> general;
    {
        const tq::wavenet_kernels::ScopedGeneralPath scope;
        general = nam::get_dsp(file);
    }
    general->Reset(48000.0, 64);
    const std::vector<float> expected = tq::test::runMonoInBlocks(*general, x, 64);
    ASSERT_EQ(rendered.samples.size(), expected.size());
    // The two paths may round differently, so the allowed error grows with the signal: 2e-5 near
    // zero and 8e-5 for an expected value of 3.
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(rendered.samples[i], expected[i], 2e-5f * (1.0f + std::fabs(expected[i]))) << "sample " << i;
}
