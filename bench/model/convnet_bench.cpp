// ConvNet throughput per block size, and the cost of building and preparing one from JSON.
#include "BenchSupport.h"
#include "model/convnet.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
// A realistic ConvNet: 16 channels, batch normalisation, two stacks of dilations 1 .. 256.
const std::vector<int> kDilations = { 1, 2, 4, 8, 16, 32, 64, 128, 256, 1, 2, 4, 8, 16, 32, 64, 128, 256 };
constexpr int kChannels = 16;

nlohmann::json config()
{
    return { { "channels", kChannels }, { "dilations", kDilations }, { "batchnorm", true }, { "activation", "Tanh" } };
}

std::vector<float> weights()
{
    // The first layer reads one input channel, the others kChannels: 1 * 16 * 2 + 4 * 16 + 1 = 97
    // values, then 17 layers of 16 * 16 * 2 + 65 = 577, so 9906 before the head.
    std::size_t count = 0;
    for (std::size_t i = 0; i < kDilations.size(); ++i)
        count += static_cast<std::size_t>((i == 0 ? 1 : kChannels) * kChannels * 2 + 4 * kChannels + 1);
    // One head weight per channel and a bias bring the total to 9923; it must change along with
    // kChannels, kDilations or the batchnorm setting.
    count += kChannels + 1;
    // The fixed seed gives both benchmarks the same weights on every run.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(0.1f, 0.5f); // positive, so variances stay valid
    std::vector<float> w(count);
    for (auto& v : w)
        v = dist(rng);
    return w;
}

void BM_ConvNetProcess(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    auto model = nam::convnet::parse_config_json(config()).create(weights(), 48000.0);
    model->Reset(48000.0, block);
    tq::bench::processMonoBlocks(state, *model, block);
}
BENCHMARK(BM_ConvNetProcess)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);

void BM_ConvNetBuildAndReset(benchmark::State& state)
{
    // Made once outside the loop, so the timing leaves out drawing the weights but includes
    // destroying the model each iteration.
    const auto json = config();
    const auto w = weights();
    for (auto _ : state)
    {
        auto model = nam::convnet::parse_config_json(json).create(w, 48000.0);
        model->Reset(48000.0, 512);
        benchmark::DoNotOptimize(model.get());
    }
}
BENCHMARK(BM_ConvNetBuildAndReset)->Unit(benchmark::kMillisecond);
} // namespace
