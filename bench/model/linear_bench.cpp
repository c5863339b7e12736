// Linear throughput (samples are items: items/s / 48000 is the real-time factor) and load time.
#include "BenchSupport.h"
#include "model/get_dsp.h"
#include "model/linear.h"
#include "tests/support/Random.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace
{
std::vector<float> linearWeights(int taps)
{
    return tq::test::randomValues(static_cast<std::size_t>(taps) + 1, 11, 0.01f);
}

std::string linearFileText(int taps)
{
    return tq::bench::modelFileText("Linear", { { "receptive_field", taps }, { "bias", true } }, linearWeights(taps));
}

// Args: taps, block size. 200 taps run direct, 12000 taps the tiered FFT.
void BM_LinearProcess(benchmark::State& state)
{
    const int taps = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    nam::Linear model(1, 1, taps, true, linearWeights(taps), 48000.0);
    model.Reset(48000.0, block);
    tq::bench::processMonoBlocks(state, model, block);
}
BENCHMARK(BM_LinearProcess)->ArgsProduct({ { 200, 12000 }, { 16, 64, 256, 1024 } });

// Parse the file text, build through the registry, Reset (prewarm included).
void BM_LinearLoad(benchmark::State& state)
{
    const int taps = static_cast<int>(state.range(0));
    const std::string text = linearFileText(taps);
    for (auto _ : state)
    {
        auto model = nam::get_dsp(nlohmann::json::parse(text));
        model->Reset(48000.0, 64);
        benchmark::DoNotOptimize(model.get());
    }
}
BENCHMARK(BM_LinearLoad)->Arg(200)->Arg(12000)->Unit(benchmark::kMillisecond);
} // namespace
