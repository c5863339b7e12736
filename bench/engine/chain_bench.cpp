// Cost of a whole chain as the audio callback runs it: an amplifier and a cabinet with a
// one-second stereo response, at 48 kHz (no resampling) and 44.1 kHz (through the outer
// resampler). The amplifier is the small ConvNet of the test fixtures (`Chain`) or the 16/8
// WaveNet most captures use (`ChainCommonWaveNet`); `CommonWaveNetAlone` runs that model by
// itself at the same block sizes, so the chain's cost beside its amplifier shows. Items are
// device samples, so items/s ÷ device rate is the real-time factor; each chunk is timed on a
// monotonic clock, its mean, 99.9th percentile and slowest are counters. `ClockRead` is the
// cost of that clock against the thread CPU clock the chunks were timed on before.
#include "bench/ChainBenchSupport.h"
#include "engine/AmpEngine.h"
#include "model/get_dsp.h"
#include "tests/support/ModelFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
void buildChain(tq::AmpEngine& engine, const nlohmann::json& ampFile)
{
    tq::bench::installAmpAndCabinet(engine, ampFile);
    tq::bench::setAmpCabinetChain(engine);
}

std::vector<float> sine(double rate, int block)
{
    std::vector<float> source(static_cast<std::size_t>(block));
    for (int i = 0; i < block; ++i)
        source[static_cast<std::size_t>(i)] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 110.0 * i / rate));
    return source;
}

void setRateCounters(benchmark::State& state, int block, double rate)
{
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["rt_factor"] =
        benchmark::Counter(static_cast<double>(block) / rate, benchmark::Counter::kIsIterationInvariantRate);
}

void runChain(benchmark::State& state, const nlohmann::json& ampFile)
{
    const double rate = static_cast<double>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    tq::AmpEngine engine;
    engine.prepare(rate, block);
    buildChain(engine, ampFile);
    tq::Settings settings;
    engine.settings = &settings;

    const std::vector<float> source = sine(rate, block);
    std::vector<float> left(source.size()), right(source.size());

    // Fill every pipeline before timing.
    for (int i = 0; i < 200; ++i)
    {
        left = source;
        right = source;
        engine.runChain(left.data(), right.data(), block);
    }
    tq::bench::ChunkTimes times;
    for (auto _ : state)
    {
        std::copy(source.begin(), source.end(), left.begin());
        std::copy(source.begin(), source.end(), right.begin());
        const double start = tq::bench::monotonicMicroseconds();
        engine.runChain(left.data(), right.data(), block);
        times.add(tq::bench::monotonicMicroseconds() - start);
        benchmark::DoNotOptimize(left.data());
    }
    setRateCounters(state, block, rate);
    times.report(state);
}

void Chain(benchmark::State& state)
{
    runChain(state, tq::test::convNetFile(48000.0));
}

void ChainCommonWaveNet(benchmark::State& state)
{
    runChain(state, tq::bench::commonWaveNetFile());
}

void CommonWaveNetAlone(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    auto model = nam::get_dsp(tq::bench::commonWaveNetFile());
    model->Reset(48000.0, block);
    const std::vector<float> source = sine(48000.0, block);
    std::vector<float> in(source), out(source.size());
    float* inPtr = in.data();
    float* outPtr = out.data();
    for (int i = 0; i < 200; ++i)
        model->process(&inPtr, &outPtr, block);
    tq::bench::ChunkTimes times;
    for (auto _ : state)
    {
        const double start = tq::bench::monotonicMicroseconds();
        model->process(&inPtr, &outPtr, block);
        times.add(tq::bench::monotonicMicroseconds() - start);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setRateCounters(state, block, 48000.0);
    times.report(state);
}

// What timing a chunk costs: one read of the thread CPU clock (0), a system call, against one
// of the monotonic clock (1).
void ClockRead(benchmark::State& state)
{
    const bool monotonic = state.range(0) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(monotonic ? tq::bench::monotonicMicroseconds() : tq::bench::threadMicroseconds());
}
} // namespace

BENCHMARK(Chain)->ArgsProduct({ { 48000, 44100 }, { 32, 64, 128, 256, 512, 1024 } })->ArgNames({ "rate", "block" });
BENCHMARK(ChainCommonWaveNet)
    ->ArgsProduct({ { 48000, 44100 }, { 32, 64, 128, 256, 512, 1024 } })
    ->ArgNames({ "rate", "block" });
BENCHMARK(CommonWaveNetAlone)->ArgNames({ "block" })->RangeMultiplier(2)->Range(32, 1024);
BENCHMARK(ClockRead)->ArgNames({ "monotonic" })->Arg(0)->Arg(1);
