// A2 WaveNet throughput (samples are items: items/s / 48000 is the real-time factor) and load
// time, with the general WaveNet built from the same config and weights for comparison.
#include "BenchSupport.h"
#include "model/a2_fast.h"
#include "model/get_dsp.h"
#include "model/wavenet_config.h"
#include "tests/support/A2Config.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Larger head weights than the tests' default, so the output is not near silence.
nlohmann::json a2BenchConfig(int channels)
{
    return tq::test::a2Config(channels, 0.5);
}

std::vector<float> a2Weights(int channels)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> weights(static_cast<std::size_t>(179 * channels * channels + 86 * channels + 2));
    const float scale = 0.6f / std::sqrt(static_cast<float>(6 * channels));
    for (auto& w : weights)
        w = scale * dist(rng);
    return weights;
}

std::string a2FileText(int channels)
{
    return tq::bench::modelFileText("WaveNet", a2BenchConfig(channels), a2Weights(channels));
}

void runProcess(benchmark::State& state, nam::DSP& model, int block)
{
    model.Reset(48000.0, block);
    tq::bench::processMonoBlocks(state, model, block);
}

// Args: channels, block size. Built through the "WaveNet" entry, which picks the A2 model.
void BM_A2Process(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    auto model = nam::get_dsp(nlohmann::json::parse(a2FileText(channels)));
    runProcess(state, *model, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_A2Process)->ArgsProduct({ { 8, 3 }, { 16, 64, 256, 1024 } });

// Args: channels, block size. The general WaveNet on the same config and weights.
void BM_A2GeneralWaveNetProcess(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    auto config = nam::wavenet::parse_config_json(a2BenchConfig(channels), 48000.0);
    auto model = config.create(a2Weights(channels), 48000.0);
    runProcess(state, *model, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_A2GeneralWaveNetProcess)->ArgsProduct({ { 8, 3 }, { 16, 64, 256, 1024 } });

// Arg: channels. Parse the file text, build through the registry, Reset(48000, 512) with the
// first prewarm (6347 samples of silence).
void BM_A2Load(benchmark::State& state)
{
    const std::string text = a2FileText(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        auto model = nam::get_dsp(nlohmann::json::parse(text));
        model->Reset(48000.0, 512);
        benchmark::DoNotOptimize(model.get());
    }
}
BENCHMARK(BM_A2Load)->Arg(8)->Arg(3)->Unit(benchmark::kMillisecond);
} // namespace
