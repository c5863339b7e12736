/*
 * Pins the behaviour of the base model class and of the input history kept by nam::Buffer. Two
 * subclasses make the inner steps visible: one logs the frame count passed to process and then
 * forwards the call, the other runs just the two history steps and exposes the buffer. Prewarming
 * is checked through that log, with the block size set beforehand or left unset on purpose. The
 * remaining tests use plain objects for channel copying, channel counts, levels and the per-thread
 * prewarm default.
 */
#include "model/dsp.h"
#include "model/parametric/dsp.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
// Counts process calls and their frame counts so prewarm's block pattern is visible.
template <typename Base>
class Probe : public Base
{
public:
    Probe(int in, int out, int prewarmSamples) : Base(in, out, 48000.0), prewarmSamples(prewarmSamples) {}
    int GetPrewarmSamples() override { return prewarmSamples; }
    void process(float** input, float** output, int num_frames) override
    {
        calls.push_back(num_frames);
        Base::process(input, output, num_frames);
    }
    int prewarmSamples;
    std::vector<int> calls;
};

// Built with a receptive field of 10, so writing starts at index 10 and the ten slots before it
// hold the past.
class HistoryProbe : public nam::Buffer
{
public:
    HistoryProbe() : nam::Buffer(1, 1, 10, 48000.0) {}
    void process(float** input, float** output, int num_frames) override
    {
        // The block is stored before the offset moves past it. The output is not touched, which is
        // why the tests may pass nullptr for it.
        _update_buffers_(input, num_frames);
        _advance_input_buffer_(num_frames);
    }
    std::size_t historyLength() const { return input_buffers[0].size(); }
    std::int64_t offset() const { return input_buffer_offset; }
    float at(std::size_t i) const { return input_buffers[0][i]; }
};
} // namespace

TEST(DSP, PrewarmRunsWholeBlocksOfSilence)
{
    struct Case
    {
        int prewarmSamples, blockSize;
        std::vector<int> expected;
    };
    // Counts are rounded up to whole blocks: 1000 samples at 256 take four blocks, 1024 frames.
    // Zero and negative counts run none.
    const Case cases[] = {
        { 1000, 256, { 256, 256, 256, 256 } },
        { 1000, 4096, { 4096 } },
        { 0, 256, {} },
        { -5, 256, {} },
    };
    for (const auto& c : cases)
    {
        Probe<nam::DSP> model(1, 1, c.prewarmSamples);
        model.SetMaxBufferSize(c.blockSize);
        model.prewarm();
        EXPECT_EQ(model.calls, c.expected) << c.prewarmSamples << " samples at block " << c.blockSize;
    }
}

TEST(DSP, PrewarmOfUnpreparedModelPreparesFor4096)
{
    Probe<nam::DSP> model(1, 1, 0);
    model.prewarm();
    // With no samples to run, 4096 must come from the preparation itself, which therefore happens
    // even when no block follows.
    EXPECT_EQ(model.GetMaxBufferSize(), 4096);
    EXPECT_TRUE(model.calls.empty());
}

TEST(DSP, ResetStoresRateAndSizeAndPrewarmsOnlyWhenFlagged)
{
    Probe<nam::DSP> model(1, 1, 100);
    model.SetPrewarmOnReset(false);
    model.Reset(48000.0, 512);
    EXPECT_EQ(model.GetEffectiveSampleRate(), 48000.0);
    EXPECT_EQ(model.GetMaxBufferSize(), 512);
    EXPECT_TRUE(model.calls.empty());
    model.SetPrewarmOnReset(true);
    model.Reset(44100.0, 64);
    // 100 samples at block 64 take two blocks, and the log holds nothing from the first Reset.
    EXPECT_EQ(model.calls, std::vector<int>({ 64, 64 }));
}

TEST(DSP, ScopedPrewarmDefaultIsPerThreadAndNests)
{
    {
        nam::ScopedPrewarmOnResetDefault off(false);
        EXPECT_FALSE(nam::DSP(1, 1, 48000.0).GetPrewarmOnReset());
        bool otherThread = false;
        // The join ends the write before otherThread is read below.
        std::thread([&] { otherThread = nam::DSP(1, 1, 48000.0).GetPrewarmOnReset(); }).join();
        EXPECT_TRUE(otherThread);
        {
            nam::ScopedPrewarmOnResetDefault on(true);
            EXPECT_TRUE(nam::DSP(1, 1, 48000.0).GetPrewarmOnReset());
        }
        EXPECT_FALSE(nam::DSP(1, 1, 48000.0).GetPrewarmOnReset());
        // The parametric runtime keeps a default of its own.
        EXPECT_TRUE(nampar::DSP(1, 1, 48000.0).GetPrewarmOnReset());
    }
    EXPECT_TRUE(nam::DSP(1, 1, 48000.0).GetPrewarmOnReset());
}

TEST(DSP, BaseProcessCopiesSharedChannelsAndZeroesTheRest)
{
    // The outputs start at 9 so that a zero found later must have been written by process.
    float a[3] = { 1, 2, 3 }, b[3] = { 4, 5, 6 }, o0[3] = { 9, 9, 9 }, o1[3] = { 9, 9, 9 };
    float* twoIn[] = { a, b };
    float* oneOut[] = { o0 };
    nam::DSP(2, 1, 48000.0).process(twoIn, oneOut, 3);
    EXPECT_EQ(std::vector<float>(o0, o0 + 3), std::vector<float>({ 1, 2, 3 }));

    float* oneIn[] = { b };
    float* twoOut[] = { o0, o1 };
    nam::DSP(1, 2, 48000.0).process(oneIn, twoOut, 3);
    EXPECT_EQ(std::vector<float>(o0, o0 + 3), std::vector<float>({ 4, 5, 6 }));
    EXPECT_EQ(std::vector<float>(o1, o1 + 3), std::vector<float>({ 0, 0, 0 }));
}

TEST(DSP, RejectsNonPositiveChannelCounts)
{
    // The first element spells out std::pair so that the list's type can be deduced; the bare
    // braces then convert to it.
    for (auto [in, out] : { std::pair { 0, 1 }, { 1, 0 }, { -1, 1 }, { 1, -1 } })
    {
        EXPECT_THROW(
            {
                try
                {
                    nam::DSP(in, out, 48000.0);
                }
                catch (const std::runtime_error& e)
                {
                    EXPECT_STREQ(e.what(), "Channel counts must be positive");
                    // Rethrown so that the outer macro can check the type after the message has
                    // been checked here.
                    throw;
                }
            },
            std::runtime_error);
    }
}

TEST(DSP, LoudnessAndLevels)
{
    nam::DSP model(1, 1, 48000.0);
    EXPECT_THROW(model.GetLoudness(), std::runtime_error);
    model.SetLoudness(-18.5);
    EXPECT_EQ(model.GetLoudness(), -18.5);
    model.SetInputLevel(12.34);
    EXPECT_TRUE(model.HasInputLevel());
    // The level passes through a float, so 12.34 comes back as the nearest float, not as the
    // double that was passed in.
    EXPECT_EQ(model.GetInputLevel(), static_cast<double>(12.34f));
    EXPECT_FALSE(model.HasOutputLevel());
}

TEST(Buffer, HistoryGrowsToPowerOfTwoAndRewindsKeepingTheReceptiveField)
{
    HistoryProbe model;
    EXPECT_EQ(model.historyLength(), 320u);
    std::vector<float> block(64);
    float* in[] = { block.data() };
    float counter = 0.0f;
    for (int i = 0; i < 63; ++i)
    {
        for (auto& s : block)
            s = ++counter;
        model.process(in, nullptr, 64);
    }
    // 63 blocks of 64 are 4032 samples; with the 10 slots in front the offset is 4042, still
    // inside 4096.
    EXPECT_EQ(model.historyLength(), 4096u);
    EXPECT_EQ(model.offset(), 10 + 63 * 64);
    for (auto& s : block)
        s = ++counter;
    model.process(in, nullptr, 64); // 4042 + 64 > 4096: rewinds first
    EXPECT_EQ(model.offset(), 10 + 64);
    // Samples count up from 1, so positions can be read from values: 4023 to 4032, the last ten
    // before the rewind, are now at the front, and the new block follows with 4033.
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(model.at(i), static_cast<float>(63 * 64 - 10 + 1 + i));
    EXPECT_EQ(model.at(10), static_cast<float>(63 * 64 + 1));
}

TEST(Buffer, SetMaxBufferSizePreparesTheHistoryAhead)
{
    HistoryProbe model;
    model.SetMaxBufferSize(64);
    // The length is reached before the first process call, so a first block of this size finds the
    // history already grown.
    EXPECT_EQ(model.historyLength(), 4096u);
}
