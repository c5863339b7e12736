// Chunks that cannot run the chain (its lock busy, or nothing published) must never let the
// dry input through: with an amplifier in the chain that would be a sudden loud clean burst.
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using tq::test::ProcessorRig;
using Signal = std::vector<float>;

/** A chain of one amplifier whose model inverts the polarity: any dry sample shows up as a
    positive correlation with the input. */
void invertingChain(ProcessorRig& rig)
{
    auto& engine = rig.processor->engine;
    tq::test::installModel(engine, 0, std::make_unique<tq::test::ProbeModel>(-1.0f, 0));
    rig.chain({ tq::test::record(0, tq::Amp) });
    rig.run({ Signal(4096, 0.5f) }, 512); // block ramps carried from the initial chain end here
}

void expectMissThenFadeIn(ProcessorRig& rig, const std::function<void()>& miss, const std::function<void()>& restore)
{
    const Signal in(512, 0.5f);
    auto out = rig.run({ in }, 512);
    ASSERT_NEAR(out[0][511], -0.5f, 1e-6f) << "the chain runs";

    miss();
    out = rig.run({ in }, 512);
    restore();
    for (int c = 0; c < 2; ++c)
    {
        const auto& x = out[static_cast<std::size_t>(c)];
        EXPECT_NEAR(x[0], -0.5f * (1.0f - 1.0f / 64.0f), 1e-6f) << "fades from the last sample sent";
        for (int i = 0; i < 64; ++i)
            ASSERT_LE(x[static_cast<std::size_t>(i)], 0.0f) << "never the dry input, sample " << i;
        for (int i = 64; i < 512; ++i)
            ASSERT_EQ(x[static_cast<std::size_t>(i)], 0.0f) << "silent after the fade, sample " << i;
    }

    out = rig.run({ in }, 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR(out[0][static_cast<std::size_t>(i)], -0.5f * static_cast<float>(i + 1) / 512.0f, 1e-5f)
            << "the chain fades back in, sample " << i;
    out = rig.run({ in }, 512);
    EXPECT_NEAR(out[1][0], -0.5f, 1e-6f);
}

TEST(ChainMiss, BusyLockGivesSilenceWithFadesNeverTheDryInput)
{
    ProcessorRig rig;
    invertingChain(rig);
    auto& engine = rig.processor->engine;
    expectMissThenFadeIn(
        rig, [&engine] { engine.runtimeLock.enter(); }, [&engine] { engine.runtimeLock.exit(); });
}

TEST(ChainMiss, MissingRuntimeGivesSilenceWithFades)
{
    ProcessorRig rig;
    invertingChain(rig);
    auto& engine = rig.processor->engine;
    std::unique_ptr<tq::AmpEngine::Runtime> away;
    expectMissThenFadeIn(
        rig, [&] { away = std::move(engine.runtime); }, [&] { engine.runtime = std::move(away); });
}

TEST(ChainMiss, CalibrationKeepsItsLevelWhileTheChainIsAway)
{
    ProcessorRig rig;
    auto& engine = rig.processor->engine;
    tq::test::installModel(engine, 0, std::make_unique<tq::test::ProbeModel>(1.0f, 0));
    engine.nam[0]->info.hasInputLevel = true;
    engine.nam[0]->info.inputLevelDbu = 18.0;
    rig.chain({ tq::test::record(0, tq::Amp) });
    rig.set("calibrate", 1.0f);
    rig.run({ Signal(4096, 0.5f) }, 512);
    EXPECT_NEAR(engine.inputRamp.getTargetValue(), std::pow(10.0f, -6.0f / 20.0f), 1e-6f);

    engine.runtimeLock.enter();
    rig.run({ Signal(512, 0.5f) }, 512);
    engine.runtimeLock.exit();
    EXPECT_NEAR(engine.inputRamp.getTargetValue(), std::pow(10.0f, -6.0f / 20.0f), 1e-6f);
    EXPECT_NEAR(engine.inputPeak.load(), 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-5f);
}

// Run under ThreadSanitizer as well: the audio thread, nonstop rebuilds on the message thread
// and a reader of the meters, the tuner ring and the status line.
TEST(ChainMiss, RebuildsUnderLoadNeverPassTheDryInput)
{
    ProcessorRig rig(48000.0, 128);
    invertingChain(rig);
    auto& p = *rig.processor;
    p.engine.tunerOpen.store(true);

    std::atomic<bool> stop { false };
    std::atomic<int> positive { 0 };
    std::atomic<int> blocks { 0 };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        int phase = 0;
        while (!stop.load())
        {
            Signal in(128);
            for (int i = 0; i < 128; ++i, ++phase)
                in[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.03f * static_cast<float>(phase));
            buffer.clear();
            buffer.copyFrom(0, 0, in.data(), 128);
            p.processBlock(buffer, midi);
            double dot = 0.0, energy = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                {
                    dot += static_cast<double>(buffer.getSample(c, i)) * in[static_cast<std::size_t>(i)];
                    energy += static_cast<double>(in[static_cast<std::size_t>(i)]) * in[static_cast<std::size_t>(i)];
                }
            // A missed chunk fades out from the last sample sent; where the input crosses
            // zero that tail correlates slightly with it (at most 4 % of the input's energy
            // for this sine). Dry input correlates with all of it.
            if (dot > 0.25 * energy)
                positive.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    std::thread reader([&] {
        float sum = 0.0f;
        while (!stop.load())
        {
            sum += p.engine.inputPeak.load(std::memory_order_relaxed)
                   + p.engine.outputPeak.load(std::memory_order_relaxed);
            const int pos = p.engine.tunerRingPos.load(std::memory_order_acquire);
            sum += p.engine.tunerRing[static_cast<std::size_t>((pos + 65535) & 65535)].load(std::memory_order_relaxed);
            juce::String text;
            bool error = false;
            p.readStatus(text, error);
        }
        EXPECT_TRUE(std::isfinite(sum));
    });

    for (int k = 0; k < 2000 || blocks.load() < 200; ++k)
    {
        p.engine.rebuild();
        if (k % 100 == 0)
            p.setStatus("x" + juce::String(k), false);
    }
    stop.store(true);
    audio.join();
    reader.join();
    EXPECT_EQ(positive.load(), 0) << "of " << blocks.load() << " blocks";
}
} // namespace
