// Size-switchable WaveNet: throughput at 1/3 and full size (samples are items: items/s / 48000
// is the real-time factor), load time, and the worst block while another thread keeps
// switching the size.
#include "BenchSupport.h"
#include "model/get_dsp.h"
#include "model/slimmable_wavenet.h"
#include "model/wavenet.h"
#include "tests/support/Random.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{
using nlohmann::json;

// The common two-array shape: 16 then 8 channels, ten layers each with dilations 1 .. 512,
// kernel 3, Tanh, layer 1x1; array 0 may run with 8, 12 or 16 channels, array 1 with 4, 6 or 8.
json layerArray(int input, int channels, int head, bool headBias, std::vector<int> allowed)
{
    return { { "input_size", input },
             { "condition_size", 1 },
             { "channels", channels },
             { "head_size", head },
             { "head_bias", headBias },
             { "kernel_size", 3 },
             { "dilations", { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 } },
             { "activation", "Tanh" },
             { "gated", false },
             { "slimmable",
               { { "method", "slice_channels_uniform" }, { "kwargs", { { "allowed_channels", allowed } } } } } };
}

json modelConfig()
{
    return { { "layers", { layerArray(1, 16, 8, false, { 8, 12, 16 }), layerArray(16, 8, 1, true, { 4, 6, 8 }) } },
             { "head_scale", 0.02 } };
}

std::vector<float> modelWeights()
{
    const auto parsed = nam::wavenet::parse_config_json(modelConfig(), 48000.0);
    std::int64_t count = 1;
    for (const auto& array : parsed.layers)
        count += nam::wavenet::detail::LayerArray::weight_count(array);
    return tq::test::randomValues(static_cast<std::size_t>(count), 7, 0.2f);
}

std::string fileText()
{
    return tq::bench::modelFileText("WaveNet", modelConfig(), modelWeights());
}

std::unique_ptr<nam::DSP> loadModel()
{
    static const json file = json::parse(fileText());
    return nam::get_dsp(file);
}

std::vector<float> sine(int block)
{
    std::vector<float> in(static_cast<std::size_t>(block));
    for (int i = 0; i < block; ++i)
        in[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.03f * static_cast<float>(i));
    return in;
}

// Args: size in thirds (1 = 1/3, 3 = full), block size.
void BM_SlimmableProcess(benchmark::State& state)
{
    const double size = static_cast<double>(state.range(0)) / 3.0;
    const int block = static_cast<int>(state.range(1));
    auto model = loadModel();
    dynamic_cast<nam::SlimmableModel&>(*model).SetSlimmableSize(size);
    model->Reset(48000.0, block);
    std::vector<float> in = sine(block), out(static_cast<std::size_t>(block));
    float* inPtr = in.data();
    float* outPtr = out.data();
    model->process(&inPtr, &outPtr, block); // adopt the chosen width outside the loop
    tq::bench::processMonoBlocks(state, *model, block);
}
BENCHMARK(BM_SlimmableProcess)->ArgsProduct({ { 1, 3 }, { 16, 64, 256, 1024 } });

// Parse the file text, build the full width through the registry, Reset with its prewarm.
void BM_SlimmableLoad(benchmark::State& state)
{
    const std::string text = fileText();
    for (auto _ : state)
    {
        auto model = nam::get_dsp(json::parse(text));
        model->Reset(48000.0, 64);
        benchmark::DoNotOptimize(model.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SlimmableLoad)->Unit(benchmark::kMillisecond);

// One block per iteration while a second thread builds a new width as fast as it can (every
// block sees a freshly published variant whenever one is ready). Arg: block size. Counters:
// the worst and the mean block in microseconds, and how many variants were built.
void BM_SlimmableSwitchingWorstBlock(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    auto model = loadModel();
    auto& sizes = dynamic_cast<nam::SlimmableModel&>(*model);
    model->Reset(48000.0, block);
    std::vector<float> in = sine(block), out(static_cast<std::size_t>(block));
    float* inPtr = in.data();
    float* outPtr = out.data();

    std::atomic<bool> done { false };
    std::atomic<long> built { 0 };
    std::thread switcher([&] {
        const double steps[] = { 0.0, 1.0 / 3.0, 1.0, 2.0 / 3.0 };
        for (long i = 0; !done.load(std::memory_order_relaxed); ++i)
        {
            sizes.SetSlimmableSize(steps[i % 4]);
            built.fetch_add(1, std::memory_order_relaxed);
        }
    });

    double worst = 0.0, total = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        model->process(&inPtr, &outPtr, block);
        const auto end = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(end - start).count();
        worst = std::max(worst, us);
        total += us;
        benchmark::DoNotOptimize(out.data());
    }
    done = true;
    switcher.join();
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["worst_block_us"] = worst;
    state.counters["mean_block_us"] = total / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    state.counters["variants_built"] = static_cast<double>(built.load());
}
BENCHMARK(BM_SlimmableSwitchingWorstBlock)->Arg(64)->Arg(256)->Iterations(20000)->UseRealTime();
} // namespace
