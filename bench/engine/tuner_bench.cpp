// Cost of one tuner analysis as the tuner panel runs it about 22 times a second on the message
// thread: the chromatic range (lags up to fs / 25 Hz) and the five-string bass (lags up to
// fs / 21.6 Hz, the widest of the tunings), at the common host rates. The input is a string-like
// tone with ten harmonics, so the threshold search and the refinement run as they would live.
#include "engine/tuner/PitchAnalyzer.h"
#include "engine/tuner/Tunings.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
int tuningIndexOf(const char* name)
{
    const auto& list = tuner::tunings();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].name == juce::String::fromUTF8(name))
            return static_cast<int>(i);
    return 0;
}

// A full ring of a 55 Hz tone (A1, on both the chromatic and the bass range).
std::vector<float> toneRing(double rate)
{
    std::vector<float> ring(tuner::ringLength);
    for (int i = 0; i < tuner::ringLength; ++i)
    {
        double x = 0.0;
        for (int h = 1; h <= 10; ++h)
            x += 0.1 / h * std::sin(6.283185307179586 * 55.0 * h * i / rate + 0.7 * h);
        ring[static_cast<std::size_t>(i)] = static_cast<float>(x);
    }
    return ring;
}

void analyze(benchmark::State& state, const char* tuning)
{
    const double rate = static_cast<double>(state.range(0));
    const auto ring = toneRing(rate);
    tuner::Analyzer analyzer;
    analyzer.tuningIndex = tuningIndexOf(tuning);
    double now = 1000.0;
    analyzer.analyze(ring.data(), 0, rate, now); // buffers sized outside the loop
    for (auto _ : state)
    {
        now += 45.0;
        analyzer.analyze(ring.data(), 0, rate, now);
        benchmark::DoNotOptimize(analyzer.reading);
    }
    if (!analyzer.reading.fresh || analyzer.reading.note != 33)
        state.SkipWithError("the tone was not read as A1");
    state.SetItemsProcessed(state.iterations());
}

void BM_TunerAnalyzeChromatic(benchmark::State& state)
{
    analyze(state, "Chromatisch");
}
void BM_TunerAnalyzeBass5(benchmark::State& state)
{
    analyze(state, "Bass 5: Standard (H)");
}
} // namespace

BENCHMARK(BM_TunerAnalyzeChromatic)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TunerAnalyzeBass5)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);
