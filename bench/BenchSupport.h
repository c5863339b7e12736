#pragma once

#include "model/dsp.h"
#include "tests/support/CommonWaveNet.h"
#include "tests/support/ModelFiles.h"
#include "tests/support/Random.h"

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

/** The model file of the WaveNet most captures use (tests/support/CommonWaveNet.h, 16 then 8
    channels, 13,802 weights) at 48 kHz, with reproducible random weights. */
inline nlohmann::json commonWaveNetFile()
{
    const nlohmann::json config = tq::test::commonWaveNetConfig(16, 8);
    return tq::test::modelFile("WaveNet", config, tq::test::randomValues(tq::test::weightCountOf(config), 7, 0.2f));
}
} // namespace tq::bench
