// What a cabinet costs on top of the amplifier: the common 16/8 WaveNet and a one-second stereo
// cabinet through the engine's chain at 64-sample blocks, against the same model alone (its own
// process on 64-sample blocks at its 48 kHz). Both run in one loop, in turns of 256 blocks, so load
// on a busy machine falls on both alike while each keeps its caches warm as it would on its own.
// `ratio` is the model's real-time factor over the chain's: the time of one second of audio
// through the chain at the device rate against one second through the model at 48 kHz. At
// 44.1 kHz the chain runs the model at 48 kHz inside the outer resampler.
#include "BenchSupport.h"
#include "bench/ChainBenchSupport.h"
#include "engine/AmpEngine.h"
#include "engine/IrResource.h"
#include "engine/NamResource.h"
#include "model/wavenet_config.h"
#include "tests/support/CommonWaveNet.h"
#include "tests/support/Random.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
std::unique_ptr<nam::DSP> commonWaveNet()
{
    const auto config = tq::test::commonWaveNetConfig(16, 8);
    const std::vector<float> weights = tq::test::randomValues(tq::test::weightCountOf(config), 7, 0.2f);
    return nam::wavenet::parse_config_json(config, 48000.0).create(weights, 48000.0);
}

void installWaveNetAndCabinet(tq::AmpEngine& engine)
{
    // The chain benchmarks' cabinet, with the WaveNet in place of their amplifier.
    tq::bench::installAmpAndCabinet(engine);
    auto model = std::make_shared<tq::AmpEngine::NamResource>();
    model->model = commonWaveNet();
    model->info.sampleRate = 48000.0;
    tq::AmpEngine::prepareNam(*model, engine.chainRate.load(), engine.chainBlock.load());
    engine.nam[0] = model;
    tq::bench::setAmpCabinetChain(engine);
}

void CabinetOverModel(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    constexpr int block = 64;
    tq::AmpEngine engine;
    engine.prepare(rate, block);
    installWaveNetAndCabinet(engine);
    tq::Settings settings;
    engine.settings = &settings;

    auto model = commonWaveNet();
    model->Reset(48000.0, block);

    std::vector<float> source(static_cast<std::size_t>(block));
    for (int i = 0; i < block; ++i)
        source[static_cast<std::size_t>(i)] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 110.0 * i / rate));
    std::vector<float> left(source.size()), right(source.size()), modelOut(source.size());
    const float* modelIn = source.data();
    float* modelOutPtr = modelOut.data();

    for (int i = 0; i < 200; ++i)
    {
        left = source;
        right = source;
        engine.runChain(left.data(), right.data(), block);
        model->process(const_cast<float**>(&modelIn), &modelOutPtr, block);
    }
    constexpr int turn = 256;
    double chainTime = 0.0;
    double modelTime = 0.0;
    std::int64_t modelBlocks = 0;
    std::int64_t chainBlocks = 0;
    for (auto _ : state)
    {
        if (chainBlocks % turn == 0)
        {
            const double start = tq::bench::threadMicroseconds();
            for (int i = 0; i < turn; ++i)
                model->process(const_cast<float**>(&modelIn), &modelOutPtr, block);
            modelTime += tq::bench::threadMicroseconds() - start;
            modelBlocks += turn;
            benchmark::DoNotOptimize(modelOut.data());
        }
        std::copy(source.begin(), source.end(), left.begin());
        std::copy(source.begin(), source.end(), right.begin());
        const double start = tq::bench::threadMicroseconds();
        engine.runChain(left.data(), right.data(), block);
        chainTime += tq::bench::threadMicroseconds() - start;
        ++chainBlocks;
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
    const double chainRt = chainTime > 0.0 ? static_cast<double>(chainBlocks) * block / rate * 1e6 / chainTime : 0.0;
    const double modelRt = modelTime > 0.0 ? static_cast<double>(modelBlocks) * block / 48000.0 * 1e6 / modelTime : 0.0;
    state.counters["chain_rt"] = chainRt;
    state.counters["model_rt"] = modelRt;
    state.counters["ratio"] = chainRt > 0.0 ? modelRt / chainRt : 0.0;
}
} // namespace

BENCHMARK(CabinetOverModel)->Arg(48000)->Arg(44100)->ArgName("rate");
