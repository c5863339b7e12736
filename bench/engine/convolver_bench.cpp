// Cost of the zero-latency convolver with a one-second response at 48 kHz, the longest
// cabinet response the engine accepts. Mean per block from the benchmark's time; the worst
// block as a counter. The stage work repeats every 4096 samples, so each block position in
// that period is timed many times (thread CPU time) and keeps its fastest run, which removes
// preemption and cache noise of a busy machine; the counter is the slowest position.
#include "bench/ChainBenchSupport.h"
#include "engine/dsp/Convolver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <random>
#include <vector>

namespace
{
// Time this thread spent on the CPU, so that being preempted on a busy machine does not
// pass for a slow block.
juce::AudioBuffer<float> oneSecondResponse()
{
    juce::AudioBuffer<float> response(2, 48000);
    std::mt19937 random(1u);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            response.setSample(c, i, noise(random) * std::exp(-i / 12000.0f));
    return response;
}

void ConvolverOneSecondResponse(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    tq::Convolver convolver(oneSecondResponse());
    std::vector<float> inLeft(static_cast<std::size_t>(block)), inRight(inLeft.size());
    std::vector<float> outLeft(inLeft.size()), outRight(inLeft.size());
    std::mt19937 random(2u);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::size_t i = 0; i < inLeft.size(); ++i)
    {
        inLeft[i] = noise(random);
        inRight[i] = noise(random);
    }
    const std::size_t positions = static_cast<std::size_t>(std::max(1, 4096 / block));
    std::vector<double> fastest(positions, std::numeric_limits<double>::infinity());
    std::size_t position = 0;
    for (auto _ : state)
    {
        const double start = tq::bench::threadMicroseconds();
        convolver.process(inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), block);
        fastest[position] = std::min(fastest[position], tq::bench::threadMicroseconds() - start);
        position = (position + 1) % positions;
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::DoNotOptimize(outRight.data());
    }
    double worst = 0.0;
    for (const double t : fastest)
        if (t < std::numeric_limits<double>::infinity())
            worst = std::max(worst, t);
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["worst_block_us"] = worst;
}
BENCHMARK(ConvolverOneSecondResponse)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
} // namespace
