// The equaliser graph's response curves as it paints them: eight bands on, each evaluated at
// every curve point of a 600 px plot (301 points) and summed.
#include "ui/panels/EqGraph.h"

#include <benchmark/benchmark.h>

#include <array>

static void BM_EqGraphEightBandResponse(benchmark::State& state)
{
    std::array<eq::BandSettings, 8> bands {};
    const int types[8] = { 3, 1, 0, 0, 5, 0, 2, 4 };
    const float freqs[8] = { 60.0f, 120.0f, 400.0f, 900.0f, 1800.0f, 3500.0f, 6000.0f, 12000.0f };
    for (std::size_t i = 0; i < bands.size(); ++i)
    {
        bands[i].on = true;
        bands[i].type = types[i];
        bands[i].freq = freqs[i];
        bands[i].gain = (i % 2 == 0) ? 4.5f : -3.0f;
        bands[i].q = 0.9f;
        bands[i].slope = 3;
    }
    for (auto _ : state)
    {
        const auto points = EqGraph::curveFrequencies(600.0f);
        std::vector<double> sum(points.size(), 0.0), curve;
        for (const auto& b : bands)
            EqGraph::addBandCurveDb(b, points, curve, sum);
        benchmark::DoNotOptimize(sum.data());
    }
    state.SetItemsProcessed(state.iterations() * 8 * 301);
}
BENCHMARK(BM_EqGraphEightBandResponse)->Unit(benchmark::kMicrosecond);
