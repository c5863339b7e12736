// The common WaveNet layouts on the specialised layer kernels and on the general path, side by
// side in one run, plus the A2 shape through the general entry and the load time. Samples are
// items: items/s ÷ 48000 is the real-time factor.
#include "BenchSupport.h"
#include "model/get_dsp.h"
#include "model/wavenet.h"
#include "model/wavenet_config.h"
#include "model/wavenet_kernels.h"
#include "tests/support/A2Config.h"
#include "tests/support/CommonWaveNet.h"
#include "tests/support/Random.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace
{
using nlohmann::json;

json configFor(int shape)
{
    // 0..3: the common two-array layout at 16/8, 12/6, 8/4, 4/2 channels; 4: the A2 shape.
    static const int widths[4][2] = { { 16, 8 }, { 12, 6 }, { 8, 4 }, { 4, 2 } };
    if (shape == 4)
        return tq::test::a2Config(8);
    return tq::test::commonWaveNetConfig(widths[shape][0], widths[shape][1]);
}

std::unique_ptr<nam::DSP> build(const json& config, bool general)
{
    std::optional<tq::wavenet_kernels::ScopedGeneralPath> scope;
    if (general)
        scope.emplace();
    const std::vector<float> weights = tq::test::randomValues(tq::test::weightCountOf(config), 7, 0.2f);
    auto parsed = nam::wavenet::parse_config_json(config, 48000.0);
    return parsed.create(weights, 48000.0);
}

void BM_WaveNetKernels(benchmark::State& state)
{
    const int shape = static_cast<int>(state.range(0));
    const bool general = state.range(1) != 0;
    const int block = static_cast<int>(state.range(2));
    auto model = build(configFor(shape), general);
    model->Reset(48000.0, block);
    tq::bench::processMonoBlocks(state, *model, block);
}
// shape: 0 = 16/8, 1 = 12/6, 2 = 8/4, 3 = 4/2 channels, 4 = the A2 shape; general: 1 = the
// general path the kernels replace.
BENCHMARK(BM_WaveNetKernels)
    ->ArgNames({ "shape", "general", "block" })
    ->ArgsProduct({ { 0, 1, 2, 3, 4 }, { 0, 1 }, { 16, 64, 256, 1024 } });

void BM_WaveNetKernelsLoad(benchmark::State& state)
{
    const bool general = state.range(0) != 0;
    const json config = configFor(0);
    const std::string text =
        tq::bench::modelFileText("WaveNet", config, tq::test::randomValues(tq::test::weightCountOf(config), 7, 0.2f));
    for (auto _ : state)
    {
        std::optional<tq::wavenet_kernels::ScopedGeneralPath> scope;
        if (general)
            scope.emplace();
        auto model = nam::get_dsp(json::parse(text));
        model->Reset(48000.0, 64); // prewarms
        benchmark::DoNotOptimize(model.get());
    }
}
BENCHMARK(BM_WaveNetKernelsLoad)->ArgNames({ "general" })->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace
