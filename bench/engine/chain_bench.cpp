// Cost of a whole chain as the audio callback runs it: an amplifier with the small ConvNet
// of the test fixtures and a cabinet with a one-second response, at 48 kHz (no resampling)
// and 44.1 kHz (through the outer resampler). Items are device samples, so items/s ÷ device
// rate is the real-time factor; the slowest chunk (thread CPU time) is a counter.
#include "bench/ChainBenchSupport.h"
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
void buildChain(tq::AmpEngine& engine)
{
    tq::bench::installAmpAndCabinet(engine);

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
        const double start = tq::bench::threadMicroseconds();
        engine.runChain(left.data(), right.data(), block);
        worst = std::max(worst, tq::bench::threadMicroseconds() - start);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["worst_us"] = worst;
    state.counters["rt_factor"] =
        benchmark::Counter(static_cast<double>(block) / rate, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK(Chain)->ArgsProduct({ { 48000, 44100 }, { 32, 64, 128, 256, 512, 1024 } })->ArgNames({ "rate", "block" });
