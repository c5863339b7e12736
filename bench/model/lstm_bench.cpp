// LSTM throughput (samples are items: items/s / 48000 is the real-time factor) and load time.
#include "BenchSupport.h"
#include "model/get_dsp.h"
#include "model/lstm.h"
#include "tests/support/Random.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace
{
std::vector<float> lstmWeights(int hidden)
{
    return tq::test::randomValues(static_cast<std::size_t>(nam::lstm::LSTM::weight_count(1, 1, 1, hidden)), 7, 0.3f);
}

std::string lstmFileText(int hidden)
{
    return tq::bench::modelFileText("LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", hidden } },
                                    lstmWeights(hidden));
}

// Args: hidden size, block size.
void BM_LSTMProcess(benchmark::State& state)
{
    const int hidden = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    nam::lstm::LSTM model(1, 1, 1, 1, hidden, lstmWeights(hidden), 48000.0);
    model.Reset(48000.0, block);
    tq::bench::processMonoBlocks(state, model, block);
}
BENCHMARK(BM_LSTMProcess)->ArgsProduct({ { 16, 24, 32 }, { 16, 64, 256, 1024 } });

// Parse the file text, build through the registry, Reset with the default prewarm.
void BM_LSTMLoad(benchmark::State& state)
{
    const int hidden = static_cast<int>(state.range(0));
    const std::string text = lstmFileText(hidden);
    for (auto _ : state)
    {
        auto model = nam::get_dsp(nlohmann::json::parse(text));
        model->Reset(48000.0, 64);
        benchmark::DoNotOptimize(model.get());
    }
}
BENCHMARK(BM_LSTMLoad)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);
} // namespace
