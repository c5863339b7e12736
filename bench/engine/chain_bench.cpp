// Cost of a whole chain as the audio callback runs it: an amplifier with the small ConvNet
// of the test fixtures and a cabinet with a one-second response, at 48 kHz (no resampling)
// and 44.1 kHz (through the outer resampler). Items are device samples, so items/s ÷ device
// rate is the real-time factor; the slowest chunk (thread CPU time) is a counter.
#include "engine/AmpEngine.h"
#include "engine/IrResource.h"
#include "engine/NamResource.h"
#include "model/get_dsp.h"
#include "tests/support/ModelFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

namespace
{
double threadMicroseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

void buildChain(tq::AmpEngine& engine)
{
    auto model = std::make_shared<tq::AmpEngine::NamResource>();
    model->model = nam::get_dsp(tq::test::convNetFile(48000.0));
    model->info.sampleRate = 48000.0;
    engine.prepareNam(*model, engine.chainRate.load(), engine.chainBlock.load());
    engine.nam[0] = model;

    juce::AudioBuffer<float> response(2, 48000);
    std::mt19937 random(1u);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            response.setSample(c, i, noise(random) * std::exp(-i / 12000.0f));
    auto cabinet = std::make_shared<tq::AmpEngine::IrResource>();
    cabinet->convolver = std::make_unique<tq::Convolver>(response);
    cabinet->rate = engine.chainRate.load();
    engine.ir[1] = cabinet;

    tq::BlockDesc amp;
    amp.slot = 0;
    amp.type = tq::Amp;
    tq::BlockDesc cab;
    cab.slot = 1;
    cab.type = tq::Cab;
    engine.chain = { amp, cab };
    for (const auto& r : engine.chain)
        engine.controls[static_cast<std::size_t>(r.slot)].write(r);
    engine.rebuild();
}

void Chain(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    tq::AmpEngine engine;
    engine.prepare(rate, block);
    buildChain(engine);
    tq::Settings settings;
    engine.settings = &settings;

    std::vector<float> source(static_cast<std::size_t>(block));
    for (int i = 0; i < block; ++i)
        source[static_cast<std::size_t>(i)] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 110.0 * i / rate));
    std::vector<float> left(source.size()), right(source.size());

    // Fill every pipeline before timing.
    for (int i = 0; i < 200; ++i)
    {
        left = source;
        right = source;
        engine.runChain(left.data(), right.data(), block);
    }
    double worst = 0.0;
    for (auto _ : state)
    {
        std::copy(source.begin(), source.end(), left.begin());
        std::copy(source.begin(), source.end(), right.begin());
        const double start = threadMicroseconds();
        engine.runChain(left.data(), right.data(), block);
        worst = std::max(worst, threadMicroseconds() - start);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["worst_us"] = worst;
    state.counters["rt_factor"] =
        benchmark::Counter(static_cast<double>(block) / rate, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK(Chain)->ArgsProduct({ { 48000, 44100 }, { 32, 64, 128, 256, 512, 1024 } })->ArgNames({ "rate", "block" });
