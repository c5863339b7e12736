// Cost of each built-in effect as a chain block at 48 kHz in 64-sample stereo chunks through
// runChain (items are samples, so items/s ÷ 48000 is the real-time factor), the slowest chunk
// of the effects whose work comes in bursts, and all sixteen in one chain.
#include "bench/ChainBenchSupport.h"
#include "bench/FxRender.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int kBlock = 64;
constexpr double kRate = 48000.0;
constexpr long kWarmUp = 1000;

/** Chunk times after the warm-up; the slowest and the 99.9th percentile go into counters. */
struct ChunkTimes
{
    ChunkTimes() { times.reserve(1 << 22); }

    void add(long chunk, double microseconds)
    {
        if (chunk > kWarmUp && times.size() < times.capacity()) // the first chunks touch every line
            times.push_back(microseconds);
    }

    void report(benchmark::State& state)
    {
        if (times.empty())
            return;
        std::sort(times.begin(), times.end());
        state.counters["worst_us"] = times.back();
        state.counters["p999_us"] = times[static_cast<std::size_t>(0.999 * static_cast<double>(times.size() - 1))];
    }

    std::vector<double> times;
};

/** Two seconds of input: the pluck fixture for the octaver (it needs notes to track), else a
    sine with some noise. */
std::vector<float> input(int type)
{
    if (type == tq::Octaver)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(
            formats.createReaderFor(juce::File(TQ_FIXTURES_DIR "/audio/pluck-48k.wav")));
        if (reader && reader->lengthInSamples > kBlock)
        {
            std::vector<float> x(static_cast<std::size_t>(reader->lengthInSamples));
            float* channels[] = { x.data() };
            reader->read(channels, 1, 0, static_cast<int>(x.size()));
            return x;
        }
    }
    std::vector<float> x(96000);
    std::mt19937 random(1u);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.4f * std::sin(0.0577f * static_cast<float>(i)) + noise(random);
    return x;
}

/** A hall response of `seconds`, decaying noise on two channels. */
juce::AudioBuffer<float> hallResponse(double seconds, unsigned seed)
{
    const int n = static_cast<int>(seconds * kRate);
    juce::AudioBuffer<float> b(2, n);
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample(c, i, noise(random) * static_cast<float>(std::exp(-3.0 * i / n)));
    return b;
}

std::array<float, tq::kBlockParams> benchParams(int type)
{
    auto p = tq::fxrender::defaults(type);
    if (type == tq::Looper)
        p[0] = 1.0f; // records first; switched to overdub below
    if (type == tq::Octaver)
        p[2] = 0.5f; // with the octave-up path
    return p;
}

std::unique_ptr<tq::fxrender::Renderer> makeRig(int type)
{
    // A looper is made stopped: the mode a block is made with is no press, a move of it is.
    auto rig = std::make_unique<tq::fxrender::Renderer>(
        type, type == tq::Looper ? tq::fxrender::defaults(type) : benchParams(type), kRate, kBlock);
    if (type == tq::Looper)
        rig->setParams(benchParams(type));
    if (type == tq::IrHall)
    {
        auto& hall = rig->state().irHall;
        hall.source = hallResponse(8.0, 1u);
        hall.sourceRate = kRate;
        hall.rebuild(rig->engine.chain.front().params);
        hall.finishBuilding();
    }
    return rig;
}

/** Runs chunk after chunk of the looping input and reports the chunk times. */
template <typename Between>
void runChunks(benchmark::State& state, tq::fxrender::Renderer& rig, const std::vector<float>& x, Between between)
{
    std::vector<float> l(kBlock), r(kBlock);
    std::size_t at = 0;
    ChunkTimes times;
    long chunk = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] = x[at];
            at = at + 1 == x.size() ? 0 : at + 1;
        }
        const double start = tq::bench::threadMicroseconds();
        rig.run(l.data(), r.data(), kBlock);
        times.add(chunk, tq::bench::threadMicroseconds() - start);
        benchmark::DoNotOptimize(l.data());
        between(++chunk);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    times.report(state);
}

void BM_Effect(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    state.SetLabel(tq::typeId(type));
    auto rig = makeRig(type);
    const auto x = input(type);
    if (type == tq::Looper)
    {
        // Record a two-second loop, then overdub onto it for the measurement.
        std::vector<float> l(x.begin(), x.begin() + 96000), r = l;
        rig->run(l, r);
        auto p = benchParams(type);
        p[0] = 2.0f;
        rig->setParams(p);
    }
    runChunks(state, *rig, x, [](long) {});
}
BENCHMARK(BM_Effect)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int type = 3; type <= 19; ++type)
            if (tq::isEffectType(type))
                b->Arg(type);
    })
    ->Unit(benchmark::kMicrosecond);

/** The impulse-response reverb crossfading all the time: a new 8 s response every 4096
    samples, so every measured chunk runs two convolvers. */
void BM_IrHallCrossfade(benchmark::State& state)
{
    auto rig = makeRig(tq::IrHall);
    auto& hall = rig->state().irHall;
    const auto other = hallResponse(8.0, 2u);
    const auto first = hall.source;
    const auto x = input(tq::IrHall);
    const auto params = rig->engine.chain.front().params;
    long switches = 0;
    runChunks(state, *rig, x, [&](long chunk) {
        if (chunk % 64 != 0)
            return;
        state.PauseTiming();
        hall.source = (++switches % 2) != 0 ? other : first;
        hall.rebuild(params);
        hall.finishBuilding();
        state.ResumeTiming();
    });
}
BENCHMARK(BM_IrHallCrossfade)->Unit(benchmark::kMicrosecond);

/** All sixteen effects in one front lane, run by runChain. */
void BM_AllEffectsChain(benchmark::State& state)
{
    tq::AmpEngine engine;
    tq::Settings settings;
    engine.prepare(kRate, kBlock);
    engine.settings = &settings;
    std::vector<tq::BlockDesc> records;
    int slot = 0;
    for (int type = 3; type <= 19; ++type)
    {
        if (!tq::isEffectType(type))
            continue;
        tq::BlockDesc r;
        r.slot = slot++;
        r.type = static_cast<tq::BlockType>(type);
        r.eqOn = false;
        r.params = benchParams(type);
        records.push_back(r);
    }
    engine.setChain(records);
    for (const auto& r : engine.chain)
        if (r.type == tq::IrHall)
        {
            auto& hall = engine.fx[static_cast<std::size_t>(r.slot)]->irHall;
            hall.source = hallResponse(8.0, 1u);
            hall.sourceRate = kRate;
            hall.rebuild(r.params);
            hall.finishBuilding();
        }
    const auto x = input(tq::Delay);
    std::vector<float> l(kBlock), rt(kBlock);
    std::size_t at = 0;
    ChunkTimes times;
    long chunk = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            l[static_cast<std::size_t>(i)] = rt[static_cast<std::size_t>(i)] = 0.25f * x[at];
            at = at + 1 == x.size() ? 0 : at + 1;
        }
        const double start = tq::bench::threadMicroseconds();
        engine.runChain(l.data(), rt.data(), kBlock);
        times.add(++chunk, tq::bench::threadMicroseconds() - start);
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    times.report(state);
}
BENCHMARK(BM_AllEffectsChain)->Unit(benchmark::kMicrosecond);

/** Building the convolver of an 8 s stereo hall response recorded at the argument's rate for
    a 48 kHz chain: the work of every hall edit, done on the hall's builder thread. */
void BM_IrHallBuild(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    tq::fx::IrHall hall;
    hall.rate = kRate;
    hall.source = hallResponse(8.0 * rate / kRate, 1u); // eight seconds at the response's rate
    hall.sourceRate = rate;
    const auto params = benchParams(tq::IrHall);
    for (auto _ : state)
        benchmark::DoNotOptimize(hall.build(params));
}
BENCHMARK(BM_IrHallBuild)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

/** What a hall edit costs the message thread: the call that hands the edit to the builder.
    The builder finishes outside the measurement; a fixed count, since every iteration waits
    for a whole build. */
void BM_IrHallEditCall(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    tq::fx::IrHall hall;
    hall.rate = kRate;
    hall.source = hallResponse(8.0 * rate / kRate, 1u);
    hall.sourceRate = rate;
    auto params = benchParams(tq::IrHall);
    for (auto _ : state)
    {
        params[2] = params[2] > 1.0f ? 0.9f : 1.1f; // the size moves
        hall.rebuild(params);
        state.PauseTiming();
        hall.finishBuilding();
        hall.releaseRetired();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IrHallEditCall)->Arg(44100)->Arg(96000)->Iterations(20)->Unit(benchmark::kMillisecond);
} // namespace
