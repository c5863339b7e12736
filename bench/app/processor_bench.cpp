// The processor's whole audio callback: processBlock with an amplifier (the small ConvNet of
// the test fixtures in `ProcessBlock`, the 16/8 WaveNet most captures use in
// `ProcessBlockCommonWaveNet`), a cabinet with a one-second response, an equaliser block, the
// gate and the limiter, at 48 kHz and at 44.1 kHz (through the outer resampler). Items are device
// samples, so items/s ÷ device rate is the real-time factor; each block is timed on a
// monotonic clock, its mean, 99.9th percentile and slowest are counters.
#include "app/TonquaderProcessor.h"
#include "bench/ChainBenchSupport.h"
#include "engine/IrResource.h"
#include "engine/NamResource.h"
#include "model/get_dsp.h"
#include "tests/support/ModelFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

namespace
{
void buildChain(tq::AmpEngine& engine, const nlohmann::json& ampFile)
{
    tq::bench::installAmpAndCabinet(engine, ampFile);

    tq::BlockDesc eq;
    eq.slot = 2;
    eq.type = tq::Eq;
    for (int k = 0; k < 4; ++k)
    {
        eq.bands[static_cast<std::size_t>(k)].on = true;
        eq.bands[static_cast<std::size_t>(k)].gain = 3.0f;
        eq.bands[static_cast<std::size_t>(k)].freq = 200.0f * static_cast<float>(k + 1);
    }
    tq::bench::setAmpCabinetChain(engine, { eq });
}

void runProcessBlock(benchmark::State& state, const nlohmann::json& ampFile)
{
    const double rate = static_cast<double>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    TonquaderProcessor processor;
    processor.setRateAndBufferSizeDetails(rate, block);
    processor.prepareToPlay(rate, block);
    buildChain(processor.engine, ampFile);
    for (const auto& [id, value] : { std::pair { "gate", -60.0f }, { "limiter", -6.0f } })
    {
        auto* parameter = processor.parameters.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    std::vector<float> source(static_cast<std::size_t>(block));
    for (int i = 0; i < block; ++i)
        source[static_cast<std::size_t>(i)] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 110.0 * i / rate));
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;

    for (int i = 0; i < 200; ++i)
    {
        buffer.copyFrom(0, 0, source.data(), block);
        processor.processBlock(buffer, midi);
    }
    tq::bench::ChunkTimes times;
    for (auto _ : state)
    {
        buffer.copyFrom(0, 0, source.data(), block);
        const double start = tq::bench::monotonicMicroseconds();
        processor.processBlock(buffer, midi);
        times.add(tq::bench::monotonicMicroseconds() - start);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["rt_factor"] =
        benchmark::Counter(static_cast<double>(block) / rate, benchmark::Counter::kIsIterationInvariantRate);
    times.report(state);
}

void ProcessBlock(benchmark::State& state)
{
    runProcessBlock(state, tq::test::convNetFile(48000.0));
}

void ProcessBlockCommonWaveNet(benchmark::State& state)
{
    runProcessBlock(state, tq::bench::commonWaveNetFile());
}
} // namespace

BENCHMARK(ProcessBlock)
    ->ArgsProduct({ { 48000, 44100 }, { 32, 64, 128, 256, 512, 1024 } })
    ->ArgNames({ "rate", "block" });
BENCHMARK(ProcessBlockCommonWaveNet)
    ->ArgsProduct({ { 48000, 44100 }, { 32, 64, 128, 256, 512, 1024 } })
    ->ArgNames({ "rate", "block" });
