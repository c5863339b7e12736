// Loading files into the engine: an A2-size amplifier model until it is installed, a 1 s cabinet
// and a 16 s hall response (stereo, 44.1 kHz, into a 48 kHz chain), and what an audio thread
// running the chain in 64-sample chunks sees while the message thread loads all three again and
// again: its worst chunk and how many chunks passed without the chain.
#include "BenchSupport.h"
#include "bench/ChainBenchSupport.h"
#include "engine/AmpEngine.h"
#include "tests/support/A2Config.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace
{
/** The files, written once into a private folder. */
struct Files
{
    Files()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tq-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder = juce::File(pattern);

        model = folder.getChildFile("a2.nam");
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> weights(179 * 64 + 86 * 8 + 2);
        for (auto& w : weights)
            w = 0.6f / std::sqrt(48.0f) * dist(rng);
        model.replaceWithText(tq::bench::modelFileText("WaveNet", tq::test::a2Config(8, 0.5), weights));

        cabinet = folder.getChildFile("cab.wav");
        writeResponse(cabinet, 1.0);
        hall = folder.getChildFile("hall.wav");
        writeResponse(hall, 16.0);
    }
    ~Files() { folder.deleteRecursively(); }

    /** A decaying noise burst, stereo 24-bit at 44.1 kHz. */
    static void writeResponse(const juce::File& target, double seconds)
    {
        const int n = static_cast<int>(44100.0 * seconds);
        juce::AudioBuffer<float> data(2, n);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                data.setSample(c, i, dist(rng) * std::exp(-3.0f * static_cast<float>(i) / static_cast<float>(n)));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = target.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 44100.0, 2, 24, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer(data, 0, n);
    }

    juce::File folder, model, cabinet, hall;
};

const Files& files()
{
    static const Files instance;
    return instance;
}

/** CPU time of the calling thread in microseconds: a chunk's own cost, without the time the
    thread waited while the machine ran something else. */
/** An engine at 48 kHz with an amplifier in slot 0, a cabinet in slot 1 and a hall in slot 2. */
struct Rig
{
    explicit Rig(int block)
    {
        engine.prepare(48000.0, block);
        engine.addBlock(tq::Amp, tq::Lane::Front, -1, 0);
        engine.addBlock(tq::Cab, tq::Lane::Front, -1, 1);
        engine.addBlock(tq::IrHall, tq::Lane::Front, -1, 2);
    }

    /** Loads and, for a model, runs the message loop until it is installed. */
    void load(int slot, const juce::File& file)
    {
        bool done = false;
        juce::String text;
        engine.loadFile(slot, file, [&](juce::String t) {
            text = t;
            done = true;
        });
        while (!done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        if (text.isNotEmpty())
            throw std::runtime_error(text.toStdString());
    }

    juce::ScopedJuceInitialiser_GUI juce;
    tq::AmpEngine engine;
};

void BM_LoadModel(benchmark::State& state)
{
    Rig rig(64);
    for (auto _ : state)
        rig.load(0, files().model);
}
BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond);

void BM_LoadCabinet1s(benchmark::State& state)
{
    Rig rig(64);
    for (auto _ : state)
        rig.load(1, files().cabinet);
}
BENCHMARK(BM_LoadCabinet1s)->Unit(benchmark::kMillisecond);

void BM_LoadHall16s(benchmark::State& state)
{
    Rig rig(64);
    for (auto _ : state)
        rig.load(2, files().hall);
}
BENCHMARK(BM_LoadHall16s)->Unit(benchmark::kMillisecond);

// The audio thread runs without pause, so every rebuild it meets shows up; counters: the worst
// chunk in thread CPU microseconds and in wall-clock microseconds, the chunks slower than 1 ms
// of wall-clock time (a machine under load preempts the thread now and then) and the chunks
// per 10,000 that passed without the chain.
void BM_ChainWhileLoading(benchmark::State& state)
{
    constexpr int kChunk = 64;
    Rig rig(kChunk);
    rig.load(0, files().model);
    rig.load(1, files().cabinet);
    rig.load(2, files().hall);

    for (auto _ : state)
    {
        std::atomic<bool> stop { false };
        long chunks = 0, passed = 0, slow = 0;
        double worst = 0.0, worstWall = 0.0;
        std::thread audio([&] {
            std::vector<float> left(kChunk), right(kChunk);
            int phase = 0;
            while (!stop.load())
            {
                for (int i = 0; i < kChunk; ++i, ++phase)
                    left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] =
                        0.3f * std::sin(0.02f * static_cast<float>(phase % 10000));
                const auto start = std::chrono::steady_clock::now();
                const double cpuStart = tq::bench::threadMicroseconds();
                const bool ran = rig.engine.runChain(left.data(), right.data(), kChunk);
                const double cpu = tq::bench::threadMicroseconds() - cpuStart;
                const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
                worst = std::max(worst, cpu);
                worstWall = std::max(worstWall, took.count());
                if (took.count() > 1000.0)
                    ++slow;
                ++chunks;
                if (!ran)
                    ++passed;
            }
        });
        if (state.range(0) == 0)
        {
            // The baseline: the same chain with nothing loading meanwhile.
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        else
        {
            for (int round = 0; round < 10; ++round)
            {
                rig.load(0, files().model);
                rig.load(1, files().cabinet);
                rig.load(2, files().hall);
            }
        }
        stop.store(true);
        audio.join();
        state.counters["chunks"] = static_cast<double>(chunks);
        state.counters["worst_us"] = worst;
        state.counters["worst_wall_us"] = worstWall;
        state.counters["over_1ms"] = static_cast<double>(slow);
        state.counters["passed_per_10k"] =
            1e4 * static_cast<double>(passed) / static_cast<double>(std::max(1L, chunks));
    }
}
// Arg: 0 nothing loads (the baseline), 1 the message thread loads.
BENCHMARK(BM_ChainWhileLoading)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
