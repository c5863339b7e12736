// Runs tq_fx_render as a separate process: its command line and exit status are fixed.
#include "support/RunTool.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace
{
namespace fs = std::filesystem;

/** A private folder for one test, removed at its end. */
struct Scratch
{
    Scratch()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer of its
        // own. If it fails, dir stays empty.
        std::string pattern = (fs::temp_directory_path() / "tq_fx_render_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            dir = pattern;
    }
    ~Scratch()
    {
        // The error_code overload reports failure without throwing. An exception leaving this
        // destructor would end the whole test process.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string operator/(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

tq::test::ToolResult run(const Scratch& scratch, const std::vector<std::string>& args)
{
    return tq::test::runTool(TQ_FX_RENDER, args, scratch.dir);
}

// Steps of 97 that wrap at 20000 keep samples within -10000 to 9999, which fits 16 bits: sample
// 206 is 9982 and sample 207 wraps to -9921.
std::vector<std::int16_t> ramp(int n)
{
    std::vector<std::int16_t> samples;
    for (int i = 0; i < n; ++i)
        samples.push_back(static_cast<std::int16_t>((i * 97) % 20000 - 10000));
    return samples;
}
} // namespace

// Status 1 covers bad arguments as well as input and output files that cannot be opened; status 2
// is expected only for the impulse response that fails to load.
TEST(TqFxRender, ExitStatusTellsArgumentAndLoadFaultsApart)
{
    Scratch s;
    const std::string in = s / "in.wav", out = s / "out.wav";
    tq::test::writePcm16Wav(in, ramp(4800), 48000);
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    // The first case also shows that a key may appear twice in one --set list. Each failing case
    // has a single fault, so its status can be traced to that fault.
    const Case cases[] = {
        { "done", { "--effect", "delay", "--in", in, "--out", out, "--set", "time=250,sync=0,time=300" }, 0 },
        { "unknown effect", { "--effect", "amp", "--in", in, "--out", out }, 1 },
        { "unknown key", { "--effect", "delay", "--in", in, "--out", out, "--set", "decay=2" }, 1 },
        { "value not a number", { "--effect", "delay", "--in", in, "--out", out, "--set", "time=fast" }, 1 },
        { "value not finite", { "--effect", "delay", "--in", in, "--out", out, "--set", "time=inf" }, 1 },
        { "value NaN", { "--effect", "reverb", "--in", in, "--out", out, "--set", "mix=nan" }, 1 },
        { "unknown option", { "--effect", "delay", "--in", in, "--out", out, "--wet", "1" }, 1 },
        { "bad block", { "--effect", "delay", "--in", in, "--out", out, "--block", "0" }, 1 },
        { "missing output", { "--effect", "delay", "--in", in }, 1 },
        { "unreadable input", { "--effect", "delay", "--in", s / "none.wav", "--out", out }, 1 },
        { "unwritable output", { "--effect", "delay", "--in", in, "--out", s / "no/such/folder/out.wav" }, 1 },
        { "response that does not load",
          { "--effect", "irhall", "--in", in, "--out", out, "--ir", s / "none.wav" },
          2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto result = run(s, c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status != 0)
        {
            EXPECT_FALSE(result.err.empty());
        }
    }
}

// The tail adds tail times rate frames: 0.5 * 48000 = 24000 and 0.25 * 44100 = 11025. The 1000
// input frames keep their count at 44100 too, where resampling from 48000 would leave about 919.
TEST(TqFxRender, MonoInputFeedsBothSidesAndTheTailLengthensTheOutput)
{
    Scratch s;
    const std::string in = s / "in.wav", out = s / "out.wav";
    const auto input = ramp(1000);
    tq::test::writePcm16Wav(in, input, 48000);
    for (const auto& [rate, tail, expected] :
         { std::tuple { "48000", "0.5", 1000 + 24000 }, std::tuple { "44100", "0.25", 1000 + 11025 } })
    {
        SCOPED_TRACE(rate);
        // Blocks of 37 put the input's end one frame into a block (27 * 37 = 999), and the 25000
        // frames of the first run end in a partial block of 25.
        const auto result = run(s, { "--effect", "volume", "--in", in, "--out", out, "--tail", tail, "--rate", rate,
                                     "--set", "pedal=1", "--block", "37" });
        // Both passes write the same out.wav, so a failed second run must stop here before the
        // first run's file is read.
        ASSERT_EQ(result.status, 0) << result.err;
        const auto wav = tq::test::readFloatWav(out);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.sampleRate, std::atoi(rate));
        ASSERT_EQ(wav.samples.size(), static_cast<std::size_t>(2 * expected));
        if (std::string(rate) != "48000")
            continue;
        for (std::size_t i = 0; i < static_cast<std::size_t>(expected); ++i)
        {
            // Dividing by 32768 maps 16-bit samples to floats, so the first is about -0.305. Past
            // the input, the tail must be silent.
            const float x = i < input.size() ? input[i] / 32768.0f : 0.0f;
            ASSERT_FLOAT_EQ(wav.samples[2 * i], x) << i;
            ASSERT_FLOAT_EQ(wav.samples[2 * i + 1], x) << i;
        }
    }
}

TEST(TqFxRender, LoadsAHallResponse)
{
    Scratch s;
    const std::string in = s / "in.wav", ir = s / "ir.wav", out = s / "out.wav";
    std::vector<std::int16_t> click(4800, 0);
    click[0] = 20000;
    tq::test::writePcm16Wav(in, click, 48000);
    std::vector<std::int16_t> response(9600);
    // The envelope falls by a factor of e every 1000 samples, from 20000 to about 7358 at sample
    // 1000. The sign pattern repeats every 13 samples, six positive and seven negative.
    for (std::size_t i = 0; i < response.size(); ++i)
        response[i] = static_cast<std::int16_t>(20000.0 * std::exp(-static_cast<double>(i) / 1000.0)
                                                * ((i * 7919) % 13 < 6 ? 1 : -1));
    tq::test::writePcm16Wav(ir, response, 48000);
    const auto result = run(s, { "--effect", "irhall", "--in", in, "--out", out, "--ir", ir, "--set",
                                 "mix=1,dry=0,predelay=0", "--tail", "0.3" });
    ASSERT_EQ(result.status, 0) << result.err;
    const auto wav = tq::test::readFloatWav(out);
    double wet = 0.0;
    // Samples are interleaved in pairs, so this starts at frame 1000. The click is only frame 0,
    // so the sound this late has to come from the response; absolute values keep its changing
    // signs from cancelling.
    for (std::size_t i = 2 * 1000; i < wav.samples.size(); ++i)
        wet += std::abs(wav.samples[i]);
    EXPECT_GT(wet, 1.0);
}
