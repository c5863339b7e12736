// The state tool as a program: its dumps of the hand-written documents, its exit codes, and a
// render of a preset through the whole program against the model render tool.
#include "StateTestSupport.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "base/platform/Platform.h"
#include "host/CrashGuard.h"
#include "host/Host.h"
#include "support/AudioFile.h"
#include "support/TempHome.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cstdlib>

namespace
{
using namespace tq::test;

// Each test writes its inputs below a temporary home, starts the tool as a child process through
// runTool, and judges it by the exit code and the one captured stream that come back in a Run.
// Dumps are parsed and compared with golden JSON by expectSameJson; renders are read back with
// readChannel and compared sample by sample with a computed or separately rendered reference. Some
// tests also build a processor in the test process, to see what the tool left for the next start
// or to ask for the latency.
struct Run
{
    // Stays -1 when the child could not be started, which matches none of the codes the tests
    // expect (0, 1 and 2).
    int exitCode = -1;
    juce::String out;
};

/** Runs the tool in the current environment; `stream` picks stdout or stderr. */
Run runTool(const juce::StringArray& args, int stream = juce::ChildProcess::wantStdOut)
{
    juce::ChildProcess child;
    juce::StringArray command { TQ_STATE };
    command.addArray(args);
    Run run;
    if (!child.start(command, stream))
        return run;
    // Reads until the child closes its output, and only then waits for its end. The other way
    // round, a long dump could fill the pipe and leave the child blocked with nobody reading.
    run.out = child.readAllProcessOutput();
    child.waitForProcessToFinish(120000);
    run.exitCode = static_cast<int>(child.getExitCode());
    return run;
}

/** Sets an environment variable for one test. */
class ScopedEnv
{
public:
    // Only the pointer to the name is kept, so the name must outlive the object; string literals
    // do. The change applies to the whole test process and is inherited by children started while
    // the object lives.
    ScopedEnv(const char* name, const char* value) : key(name)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may not stay
        // valid after the variable changes.
        if (const char* old = std::getenv(name))
            saved = old;
        // Tells a variable that was unset from one that was set to an empty text; both leave
        // `saved` empty, but the destructor must restore them differently.
        had = std::getenv(name) != nullptr;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (had)
            ::setenv(key, saved.c_str(), 1);
        else
            ::unsetenv(key);
    }

private:
    const char* key;
    std::string saved;
    bool had = false;
};

// Walks both documents together; `where` grows into a path such as "/a/0", so a failure names the
// differing place. A failed ASSERT ends only the current call, and the caller goes on with the
// next sibling.
void expectSameJson(const nlohmann::json& want, const nlohmann::json& got, const std::string& where)
{
    // Numbers are handled before the types are compared, since the parser gives 1 and 1.0
    // different types although they mean the same here.
    if (want.is_number() && got.is_number())
    {
        // The tolerance is absolute near zero and relative for large values: 1e-6 for a wanted 0,
        // about 0.048 for a wanted 48000.
        EXPECT_NEAR(got.get<double>(), want.get<double>(), 1e-6 * (1.0 + std::abs(want.get<double>()))) << where;
        return;
    }
    ASSERT_EQ(want.type(), got.type()) << where;
    if (want.is_object())
    {
        // Equal sizes, together with every wanted key being found below, also rule out extra keys
        // in the dump.
        ASSERT_EQ(want.size(), got.size()) << where;
        for (const auto& [key, value] : want.items())
        {
            ASSERT_TRUE(got.contains(key)) << where << "/" << key;
            expectSameJson(value, got.at(key), where + "/" + key);
        }
    }
    else if (want.is_array())
    {
        ASSERT_EQ(want.size(), got.size()) << where;
        for (std::size_t i = 0; i < want.size(); ++i)
            expectSameJson(want.at(i), got.at(i), where + "/" + std::to_string(i));
    }
    else
        EXPECT_EQ(want, got) << where;
}

// The state fixtures are stored as plain XML; this adds the binary wrapping, so that the tool gets
// them in the form a host would have saved.
juce::File wrapFixture(const juce::File& folder, const char* xml, const char* name)
{
    const auto data = wrapText(fixtureText(xml));
    const auto file = folder.getChildFile(name);
    file.replaceWithData(data.getData(), data.getSize());
    return file;
}

TEST(StateTool, DumpsEachKindOfDocumentAsItsGoldenJson)
{
    TempHome home;
    // Set before any run, so the children inherit this language and not the one of the machine
    // running the tests.
    ScopedEnv language("LANGUAGE", "de");
    const auto inputs = home.folder.getChildFile("inputs");
    inputs.createDirectory();
    const juce::File files[] { wrapFixture(inputs, "full-state.xml", "full.state"),
                               wrapFixture(inputs, "defaults-state.xml", "defaults.state"),
                               fixture("preset-crlf.tonq"),
                               fixture("delay.tqblock"),
                               fixture("amp.tqblock"),
                               fixture("standalone.settings") };
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.getFileName().toStdString());
        // Each document meets a program as it is on first start.
        tq::platform::dataFolder().deleteRecursively();
        const auto run = runTool({ "--dump", file.getFullPathName() });
        ASSERT_EQ(run.exitCode, 0);
        // The golden file is named after the whole input name, so "full.state" is checked against
        // "full.state.expected.json". Its $HOME and $FIXTURES marks are replaced first, because
        // those folders differ from run to run.
        const auto expectedText = fixture((file.getFileName() + ".expected.json").toRawUTF8())
                                      .loadFileAsString()
                                      .replace("$HOME", home.folder.getFullPathName())
                                      .replace("$FIXTURES", fixture("").getFullPathName().trimCharactersAtEnd("/"));
        const auto expected = nlohmann::json::parse(expectedText.toStdString());
        nlohmann::json got;
        ASSERT_NO_THROW(got = nlohmann::json::parse(run.out.toStdString())) << run.out;
        expectSameJson(expected, got, "");
    }
}

// The records a crash left behind are the program's to take: the state tool, run before the
// program starts again, leaves them and the known list alone, and the program's next start
// still names the plug-in on the status line.
TEST(StateTool, LeavesWhatACrashLeftBehindToTheProgramsNextStart)
{
    TempHome home;
    const auto data = tq::platform::dataFolder();
    ASSERT_TRUE(data.createDirectory());
    juce::PluginDescription crashed;
    crashed.name = "Crashing Reverb";
    crashed.pluginFormatName = "VST3";
    crashed.fileOrIdentifier = "/opt/vst3/CrashingReverb.vst3";
    // The record is written before the tool runs and lies in the data folder that the tool, as a
    // child with the same home, also sees.
    const auto record = data.getChildFile("Plugin-Erstellung-999999999.xml");
    ASSERT_TRUE(tq::host::writeCreationRecord(record, { crashed }));

    const auto run = runTool({ "--dump", fixture("preset-crlf.tonq").getFullPathName() });
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(record.existsAsFile());
    EXPECT_FALSE(tq::host::listFile().exists()) << "the known list is not written";

    // From here the test plays the program's next start: the records are taken first, then the
    // processor is built and asked for its status.
    tq::host::takeLeftoverCreationRecords();
    TonquaderProcessor program;
    juce::String status;
    bool isError = false;
    program.readStatus(status, isError);
    EXPECT_TRUE(isError);
    // The expected text goes through the same translation call, so the check holds in whichever
    // language the test process uses.
    EXPECT_EQ(status, i18n::tr("Zuletzt abgestürzt, übersprungen: {0} – wieder aufnehmen: „Nach Plugins suchen …“",
                               { "Crashing Reverb" }));
    EXPECT_FALSE(record.exists());
}

TEST(StateTool, ExitCodesForBadArgumentsAndRefusedFiles)
{
    TempHome home;
    const auto junk = home.folder.getChildFile("junk.tonq");
    // The root and its Chain look like a preset; the DOCTYPE in front is what makes this document
    // hostile. It names an endless device, so following it would never finish.
    junk.replaceWithText("<!DOCTYPE x SYSTEM \"/dev/zero\"><Tonquader><Chain/></Tonquader>");
    const auto state = home.folder.getChildFile("bad.state");
    // The magic number and length are correct, so the refusal has to come from the XML inside and
    // not from the wrapping.
    const auto wrapped = wrapText("<Other/>");
    state.replaceWithData(wrapped.getData(), wrapped.getSize());
    const auto block = home.folder.getChildFile("x.tqblock");
    // The tags balance, so this is no syntax error; the deep nesting is what sets it apart.
    block.replaceWithText("<BlockPreset "
                          "type=\"amp\"><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a/></a></a></a></a></a></a></"
                          "a></a></a></a></a></a></a></a></a></a></BlockPreset>");

    EXPECT_EQ(runTool({}).exitCode, 1);
    EXPECT_EQ(runTool({ "--dump" }).exitCode, 1);
    EXPECT_EQ(runTool({ "--render", junk.getFullPathName() }).exitCode, 1) << "render needs --in and --out";
    // The same file without --block gives 2 further down, so the unsuitable option is reported
    // ahead of the refused document.
    EXPECT_EQ(runTool({ "--dump", junk.getFullPathName(), "--block", "0" }).exitCode, 1);
    // The delay block is a good document, dumped with exit code 0 in the golden test, so the code
    // 1 here is owed to the input file.
    EXPECT_EQ(runTool({ "--render", fixture("delay.tqblock").getFullPathName(), "--in", junk.getFullPathName(), "--out",
                        home.folder.getChildFile("o.wav").getFullPathName() })
                  .exitCode,
              1)
        << "not a WAV file";

    const auto refusedPreset = runTool({ "--dump", junk.getFullPathName() }, juce::ChildProcess::wantStdErr);
    EXPECT_EQ(refusedPreset.exitCode, 2);
    EXPECT_TRUE(refusedPreset.out.contains("junk.tonq")) << refusedPreset.out;
    const auto refusedState = runTool({ "--dump", state.getFullPathName() }, juce::ChildProcess::wantStdErr);
    EXPECT_EQ(refusedState.exitCode, 2);
    EXPECT_TRUE(refusedState.out.contains("state was refused")) << refusedState.out;
    EXPECT_EQ(runTool({ "--dump", block.getFullPathName() }).exitCode, 2);
    // The device never reports an end, so the tool has to give up by itself; runTool reads without
    // a time limit and would otherwise hang.
    EXPECT_EQ(runTool({ "--dump", "/dev/zero" }).exitCode, 2);
}

// Loads the whole file and returns one channel, which must exist in it. A file that cannot be
// opened gives an empty vector and leaves `rate` untouched, so callers check the size before
// indexing.
std::vector<float> readChannel(const juce::File& file, int channel, double* rate = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    return std::vector<float>(buffer.getReadPointer(channel), buffer.getReadPointer(channel) + buffer.getNumSamples());
}

/** Writes a mono 32-bit float WAV file at 48 kHz. */
void writeMono(const juce::File& file, const std::vector<float>& samples)
{
    // The buffer refers to the caller's samples without copying them. Its constructor wants
    // non-const pointers, hence the cast; the buffer itself is const, so the samples are only
    // read.
    float* channels[] = { const_cast<float*>(samples.data()) };
    const juce::AudioBuffer<float> audio(channels, 1, static_cast<int>(samples.size()));
    ASSERT_TRUE(tq::test::writeFloatWav(file, audio, 48000.0));
}

TEST(StateTool, RenderPlaysAFullyWetHallFromItsFirstSampleEveryTime)
{
    // Building the convolver of an eight-second hall takes far longer than rendering a second
    // of input: the render waits for it, so the reverb is there from the start, every time.
    TempHome home;
    std::vector<float> hall(8 * 48000);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < hall.size(); ++i)
    {
        // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same noise on every
        // run and platform.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; dividing by 2^24 and subtracting 0.5 gives values
        // from -0.5 up to, but not including, 0.5.
        const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        hall[i] = noise * static_cast<float>(std::exp(-static_cast<double>(i) / 48000.0));
    }
    hall[0] = 0.5f;
    const auto hallFile = home.folder.getChildFile("hall.wav");
    writeMono(hallFile, hall);
    constexpr std::size_t kAt = 1000; // past the dry part's fade-out
    std::vector<float> impulse(48000, 0.0f);
    impulse[kAt] = 0.5f;
    const auto input = home.folder.getChildFile("in.wav");
    writeMono(input, impulse);

    const auto presetFile = home.folder.getChildFile("hall.tonq");
    // Normalizing and the limiter are off, and the block is fully wet with no dry part, so the
    // output can be computed from the hall alone. The path goes into the attribute unescaped and
    // must hold no XML special characters.
    presetFile.replaceWithText(R"(<?xml version="1.0" encoding="UTF-8"?>
<Tonquader tonquaderPreset="1">
  <PARAM id="normalize" value="0"/><PARAM id="gate" value="-100"/><PARAM id="limiter" value="0"/>
  <Chain eqVersion="2">
    <Block slot="0" type="irhall" lane="0" on="1" level="0.0" input="0.0" eqOn="0" fx_reverse="0" fx_length="1.0"
           fx_size="1.0" fx_predelay="0.0" fx_lowCut="20.0" fx_highCut="20000.0" fx_width="1.0" fx_mix="1.0"
           fx_dry="0.0" file=")"
                               + hallFile.getFullPathName() + R"("/>
  </Chain>
</Tonquader>)");

    std::vector<float> first;
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE("render " + std::to_string(run + 1));
        const auto out = home.folder.getChildFile("out" + juce::String(run) + ".wav");
        ASSERT_EQ(runTool({ "--render", presetFile.getFullPathName(), "--in", input.getFullPathName(), "--out",
                            out.getFullPathName() })
                      .exitCode,
                  0);
        const auto left = readChannel(out, 0);
        // The output ends with the input, so only the first second of the hall's eight is heard.
        ASSERT_EQ(left.size(), impulse.size());
        if (run == 0)
            first = left;
        else
            EXPECT_EQ(left, first) << "the same render twice";
    }

    // The hall scales its response to 0.125 / sqrt(energy) and adds no delay.
    double energy = 0.0;
    // Sums all eight seconds, not just the part that is compared, because the scaling uses the
    // energy of the full response.
    for (float v : hall)
        energy += static_cast<double>(v) * v;
    const double g = 0.125 / std::sqrt(energy);
    for (std::size_t n = 0; n < kAt; ++n)
        ASSERT_NEAR(first[n], 0.0f, 1e-6f) << "sample " << n;
    // The input impulse is 0.5, so the sample at kAt should be 0.5 * g * 0.5. The noise has an
    // energy near 2000, which makes g about 0.0028 and that sample about 0.0007, far above the
    // tolerance.
    for (std::size_t k = 0; k + kAt < first.size(); ++k)
        ASSERT_NEAR(first[kAt + k], 0.5 * g * hall[k], 1e-6) << "sample " << kAt + k;
}

#ifdef TQ_RENDER_PROBE
TEST(StateTool, RenderOfAnEmbeddingPresetEqualsTheModelRenderAfterTheLatency)
{
    TempHome home;
    // The cabinet's response is a single 1 followed by zeros, so convolving with it changes
    // nothing and the chain should sound like the model alone.
    juce::MemoryBlock model, impulse = impulseWav(64);
    ASSERT_TRUE(juce::File(TQ_FIXTURES_DIR).getChildFile("models/demo-lstm.nam").loadFileAsData(model));
    // Size and hash are taken from the plain file bytes, while fileDataOf compresses them before
    // encoding. The hash is written in lower case.
    const auto sha = [](const juce::MemoryBlock& b) { return juce::SHA256(b).toHexString().toLowerCase(); };
    const juce::String preset = R"(<?xml version="1.0" encoding="UTF-8"?>
<Tonquader tonquaderPreset="1">
  <PARAM id="normalize" value="0"/><PARAM id="gate" value="-100"/><PARAM id="limiter" value="0"/>
  <Chain eqVersion="2">
    <Block slot="0" type="amp" normalize="0" eqOn="0" file="/elsewhere/demo-lstm.nam" fileName="demo-lstm.nam"
           fileSize=")" + juce::String(model.getSize())
                                + "\" fileHash=\"" + sha(model) + "\" fileData=\"" + fileDataOf(model) + R"("/>
    <Block slot="1" type="cab" normalize="0" eqOn="0" file="/elsewhere/unit.wav" fileName="unit.wav"
           fileSize=")" + juce::String(impulse.getSize())
                                + "\" fileHash=\"" + sha(impulse) + "\" fileData=\"" + fileDataOf(impulse) + R"("/>
  </Chain>
</Tonquader>)";
    const auto presetFile = home.folder.getChildFile("render.tonq");
    presetFile.replaceWithText(preset);
    const auto input = juce::File(TQ_FIXTURES_DIR).getChildFile("audio/pluck-48k.wav");
    const auto out = home.folder.getChildFile("out.wav");
    const auto reference = home.folder.getChildFile("ref.wav");

    ASSERT_EQ(runTool({ "--render", presetFile.getFullPathName(), "--in", input.getFullPathName(), "--out",
                        out.getFullPathName() })
                  .exitCode,
              0);
    juce::ChildProcess render;
    ASSERT_TRUE(render.start(juce::StringArray {
        TQ_RENDER_PROBE, "--model", juce::File(TQ_FIXTURES_DIR).getChildFile("models/demo-lstm.nam").getFullPathName(),
        "--in", input.getFullPathName(), "--out", reference.getFullPathName() }));
    render.readAllProcessOutput();
    ASSERT_EQ(render.getExitCode(), 0u);

    double rate = 0.0;
    const auto left = readChannel(out, 0, &rate);
    const auto right = readChannel(out, 1);
    const auto ref = readChannel(reference, 0);
    const auto in = readChannel(input, 0);
    ASSERT_EQ(left.size(), in.size()) << "same length as the input";
    EXPECT_EQ(rate, 48000.0);

    // The latency the program reports, from a processor restored the same way.
    TonquaderProcessor p;
    // Calling prepareToPlay does not itself store the rate and block size in the base class, so
    // they are set first, as a host wrapper does.
    p.setRateAndBufferSizeDetails(48000.0, 256);
    p.prepareToPlay(48000.0, 256);
    juce::String error;
    p.loadPreset(presetFile, error);
    const int latency = p.engine.reportedLatency.load();
    ASSERT_GE(latency, 0);
    // Keeps the loop below from being empty, which would let the comparison pass without checking
    // a sample.
    ASSERT_LT(static_cast<std::size_t>(latency), left.size());
    double peak = 0.0;
    // The tool leaves the delay in its output: with a latency of 64, output sample 64 belongs to
    // reference sample 0. The last `latency` reference samples have no partner and are not
    // compared.
    for (std::size_t n = 0; n + static_cast<std::size_t>(latency) < left.size(); ++n)
    {
        ASSERT_NEAR(left[n + static_cast<std::size_t>(latency)], ref[n], 1e-5f) << "sample " << n;
        ASSERT_NEAR(right[n + static_cast<std::size_t>(latency)], ref[n], 1e-5f) << "sample " << n;
        peak = std::max(peak, static_cast<double>(std::abs(ref[n])));
    }
    // Two silent renders would agree as well; a peak in the reference, which both channels follow
    // within 1e-5, shows there was sound to compare.
    EXPECT_GT(peak, 0.01) << "the model was heard";
}
#endif
} // namespace
