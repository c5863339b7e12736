// Cover pictures of the catalogue: what the cache of 160 covers holds, how long one cover
// takes from the downloaded bytes to the square picture, and the peak memory while three
// pool threads decode covers of the largest accepted size at once.
#include "catalogue/Images.h"
#include "catalogue/Pictures.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <malloc.h>
#include <thread>
#include <vector>

namespace
{
juce::MemoryBlock jpegOf(int w, int h)
{
    juce::Image image(juce::Image::RGB, w, h, false);
    juce::Graphics g(image);
    g.setGradientFill(
        juce::ColourGradient(juce::Colours::orange, 0, 0, juce::Colours::navy, (float) w, (float) h, false));
    g.fillAll();
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality(0.85f);
    juce::MemoryOutputStream out;
    jpeg.writeImageToStream(image, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock pngOf(int w, int h)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    g.setColour(juce::Colours::teal);
    g.fillEllipse(0, 0, (float) w, (float) h);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

std::size_t pixelBytes(const juce::Image& image)
{
    const juce::Image::BitmapData bits(image, juce::Image::BitmapData::readOnly);
    return (std::size_t) bits.lineStride * (std::size_t) bits.height;
}

std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_CoverFromBytes(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce; // JUCE's graphics singletons go with it
    const int side = (int) state.range(0);
    const auto bytes = jpegOf(side * 3 / 2, side);
    for (auto _ : state)
    {
        auto cover = t3k::Images::coverSquare(t3k::pictures::decode(bytes.getData(), bytes.getSize()), 320);
        benchmark::DoNotOptimize(cover);
    }
    state.counters["input_bytes"] = (double) bytes.getSize();
}
BENCHMARK(BM_CoverFromBytes)->Arg(600)->Arg(1200)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_CacheOf160Covers(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    // Covers arrive as JPEG (RGB) or PNG with alpha (ARGB); the cache holds the squares.
    const bool alpha = state.range(0) != 0;
    const auto bytes = alpha ? pngOf(800, 600) : jpegOf(800, 600);
    std::size_t total = 0;
    for (auto _ : state)
    {
        std::vector<juce::Image> cache;
        total = 0;
        for (int i = 0; i < 160; ++i)
        {
            cache.push_back(t3k::Images::coverSquare(t3k::pictures::decode(bytes.getData(), bytes.getSize()), 320));
            total += pixelBytes(cache.back());
        }
        benchmark::DoNotOptimize(cache);
    }
    state.counters["cache_MB"] = (double) total / (1024.0 * 1024.0);
}
BENCHMARK(BM_CacheOf160Covers)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PeakOfThreeDecodes(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto bytes = jpegOf(4096, 4096); // the largest picture a decode accepts
    std::size_t peak = 0;
    for (auto _ : state)
    {
        const auto before = heapInUse();
        std::atomic<bool> running { true };
        std::atomic<std::size_t> highest { before };
        std::thread watcher([&] {
            while (running)
            {
                const auto now = heapInUse();
                if (now > highest)
                    highest = now;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::vector<std::thread> decoders;
        for (int i = 0; i < 3; ++i)
            decoders.emplace_back([&bytes] {
                // The fetch keeps the body while it decodes, as the pool job does.
                juce::MemoryBlock body(bytes);
                auto cover = t3k::Images::coverSquare(t3k::pictures::decode(body.getData(), body.getSize()), 320);
                benchmark::DoNotOptimize(cover);
            });
        for (auto& t : decoders)
            t.join();
        running = false;
        watcher.join();
        peak = highest - before;
    }
    state.counters["peak_MB"] = (double) peak / (1024.0 * 1024.0);
    state.counters["input_MB"] = (double) bytes.getSize() / (1024.0 * 1024.0);
}
BENCHMARK(BM_PeakOfThreeDecodes)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
