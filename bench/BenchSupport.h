#pragma once

#include "model/dsp.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <string>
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

/** The JSON text of a model file at 48 kHz, as the loader reads it from disk. */
inline std::string modelFileText(const std::string& architecture, nlohmann::json config,
                                 const std::vector<float>& weights)
{
    nlohmann::json file;
    file["version"] = "0.5.4";
    file["architecture"] = architecture;
    file["config"] = std::move(config);
    file["weights"] = weights;
    file["sample_rate"] = 48000;
    return file.dump();
}
} // namespace tq::bench
