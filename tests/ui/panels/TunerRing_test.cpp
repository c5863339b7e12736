// The audio thread keeps writing the tuner ring while the message thread analyses it; the
// analyser reads ring and write index only through relaxed atomic loads, so this is free of data
// races (ThreadSanitizer builds check that) and an overtaken copy disturbs one analysis at most.
#include "engine/tuner/PitchAnalyzer.h"

#include "support/TunerFeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
TEST(TunerRing, AnalysesWhileTheAudioThreadWritesTheRing)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const auto ring = std::make_unique<std::atomic<float>[]>(tuner::ringLength);
    for (int i = 0; i < tuner::ringLength; ++i)
        ring[i].store(0.0f, std::memory_order_relaxed);
    std::atomic<int> position { 0 };
    std::atomic<bool> running { true };

    // Writes a 220 Hz sine at about the real pace of 256-sample callbacks.
    std::thread audio([&] {
        long long n = 0;
        int pos = 0;
        while (running.load())
        {
            for (int i = 0; i < block; ++i, ++n)
            {
                const double x = 0.3 * std::sin(tq::test::kTwoPi * 220.0 * static_cast<double>(n) / rate);
                ring[pos].store(static_cast<float>(x), std::memory_order_relaxed);
                pos = (pos + 1) & (tuner::ringLength - 1);
            }
            position.store(pos, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::microseconds(5000));
        }
    });

    // Let the ring fill with a window's worth of tone, then analyse at the panel's pace.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = 0;
    int onA3 = 0;
    constexpr int analyses = 30;
    for (int i = 0; i < analyses; ++i)
    {
        analyzer.analyze(ring.get(), position.load(std::memory_order_relaxed), rate, 1000.0 + 45.0 * i);
        onA3 += analyzer.reading.fresh && analyzer.reading.note == 57 ? 1 : 0;
        EXPECT_TRUE(std::isfinite(analyzer.reading.cents));
        std::this_thread::sleep_for(std::chrono::milliseconds(45));
    }
    running.store(false);
    audio.join();

    EXPECT_GE(onA3, analyses - 2);
    EXPECT_EQ(analyzer.reading.note, 57);
}
} // namespace
