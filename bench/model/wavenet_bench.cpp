// The general WaveNet on the two A2 shapes (8 and 3 channels): processing per block size and
// load time (parse, build, prewarm). Samples are items: items/s ÷ 48000 is the real-time factor.
#include "BenchSupport.h"
#include "model/a2_fast.h"
#include "model/wavenet.h"
#include "model/wavenet_config.h"
#include "tests/support/A2Config.h"
#include "tests/support/Random.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace
{
using nlohmann::json;
using tq::test::a2Config;

std::vector<float> weightsFor(int channels)
{
    // The length is a polynomial in the channel count that has to agree with the shape a2Config
    // builds: 8 channels give 11456 + 688 + 2 = 12146 values, 3 channels give 1611 + 258 + 2 =
    // 1871. A change to that shape needs new coefficients here.
    const int n = channels;
    return tq::test::randomValues(static_cast<std::size_t>(179 * n * n + 86 * n + 2), 7, 0.3f);
}

std::unique_ptr<nam::DSP> build(const json& config, const std::vector<float>& weights)
{
    auto parsed = nam::wavenet::parse_config_json(config, 48000.0);
    return parsed.create(weights, 48000.0);
}

void BM_WaveNetProcess(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    auto model = build(a2Config(channels), weightsFor(channels));
    // Reset comes before any processing and gets the same block size that processMonoBlocks is
    // given.
    model->Reset(48000.0, block);
    tq::bench::processMonoBlocks(state, *model, block);
}
BENCHMARK(BM_WaveNetProcess)->ArgNames({ "channels", "block" })->ArgsProduct({ { 8, 3 }, { 16, 64, 256, 1024 } });

void BM_WaveNetLoad(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const json config = a2Config(channels);
    // The JSON value and the weights are made once, outside the loop, so an iteration times
    // reading the config, building, the reset and the model's destruction, but not generating
    // random values.
    const std::vector<float> weights = weightsFor(channels);
    for (auto _ : state)
    {
        auto model = build(config, weights);
        model->Reset(48000.0, 64); // prewarms
        benchmark::DoNotOptimize(model.get());
    }
}
BENCHMARK(BM_WaveNetLoad)->ArgNames({ "channels" })->Arg(8)->Arg(3)->Unit(benchmark::kMillisecond);
} // namespace
