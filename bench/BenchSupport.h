#pragma once

#include "model/dsp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace tq::bench
{
/** Times `model.process` on one mono block of a non-silent input, with samples as items so
    items/s ÷ 48000 is the real-time factor. The model must be Reset for `block` already. */
inline void processMonoBlocks(benchmark::State& state, nam::DSP& model, int block)
{
    std::vector<float> in(static_cast<std::size_t>(block)), out(static_cast<std::size_t>(block));
    for (int i = 0; i < block; ++i)
        in[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.03f * static_cast<float>(i));
    float* inPtr = in.data();
    float* outPtr = out.data();
    for (auto _ : state)
    {
        model.process(&inPtr, &outPtr, block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
} // namespace tq::bench
