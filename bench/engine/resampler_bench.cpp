// Cost of the resampling container around an identity callback: the outer resampler at a
// 44.1 kHz device rate (chain at 48 kHz) in both kernel sizes, and the mono container of a
// 44.1 kHz model inside the 48 kHz chain. Items are outer samples.
#include "engine/dsp/Resampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
template <int C, int A>
void Container(benchmark::State& state, double outerRate, double innerRate)
{
    const int block = static_cast<int>(state.range(0));
    dsp::ResamplingContainer<float, C, A> container(innerRate);
    container.Reset(outerRate, block);
    std::vector<std::vector<float>> buffers(C, std::vector<float>(static_cast<std::size_t>(block)));
    float* io[C];
    for (int c = 0; c < C; ++c)
    {
        for (int i = 0; i < block; ++i)
            buffers[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                static_cast<float>(0.5 * std::sin(0.05 * i + c));
        io[c] = buffers[static_cast<std::size_t>(c)].data();
    }
    const std::function<void(float**, float**, int)> identity = [](float** in, float** out, int n) {
        for (int c = 0; c < C; ++c)
            std::copy(in[c], in[c] + n, out[c]);
    };
    for (auto _ : state)
    {
        container.ProcessBlock(io, io, block, identity);
        benchmark::DoNotOptimize(io[0]);
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void OuterTwelveLobes(benchmark::State& state)
{
    Container<2, 12>(state, 44100.0, 48000.0);
}
void OuterFourLobes(benchmark::State& state)
{
    Container<2, 4>(state, 44100.0, 48000.0);
}
void ModelTwelveLobes(benchmark::State& state)
{
    Container<1, 12>(state, 48000.0, 44100.0);
}
BENCHMARK(OuterTwelveLobes)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(OuterFourLobes)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(ModelTwelveLobes)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
} // namespace
