// The common WaveNet layouts on the specialised layer kernels and on the general path, side by
// side in one run, plus the A2 shape through the general entry and the load time. Samples are
// items: items/s ÷ 48000 is the real-time factor.
#include "BenchSupport.h"
#include "model/get_dsp.h"
#include "model/wavenet.h"
#include "model/wavenet_config.h"
#include "model/wavenet_kernels.h"
#include "model/weight_layout.h"
#include "tests/support/A2Config.h"
#include "tests/support/CommonWaveNet.h"
#include "tests/support/Random.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <immintrin.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace
{
using nlohmann::json;

json configFor(int shape)
{
    // 0..3: the common two-array layout at 16/8, 12/6, 8/4, 4/2 channels; 4: the A2 shape.
    static const int widths[4][2] = { { 16, 8 }, { 12, 6 }, { 8, 4 }, { 4, 2 } };
    if (shape == 4)
        return tq::test::a2Config(8);
    return tq::test::commonWaveNetConfig(widths[shape][0], widths[shape][1]);
}

std::unique_ptr<nam::DSP> build(const json& config, bool general)
{
    std::optional<tq::wavenet_kernels::ScopedGeneralPath> scope;
    if (general)
        scope.emplace();
    const std::vector<float> weights = tq::test::randomValues(tq::test::weightCountOf(config), 7, 0.2f);
    auto parsed = nam::wavenet::parse_config_json(config, 48000.0);
    return parsed.create(weights, 48000.0);
}

void BM_WaveNetKernels(benchmark::State& state)
{
    const int shape = static_cast<int>(state.range(0));
    const bool general = state.range(1) != 0;
    const int block = static_cast<int>(state.range(2));
    auto model = build(configFor(shape), general);
    model->Reset(48000.0, block);
    tq::bench::processMonoBlocks(state, *model, block);
}
// shape: 0 = 16/8, 1 = 12/6, 2 = 8/4, 3 = 4/2 channels, 4 = the A2 shape; general: 1 = the
// general path the kernels replace.
BENCHMARK(BM_WaveNetKernels)
    ->ArgNames({ "shape", "general", "block" })
    ->ArgsProduct({ { 0, 1, 2, 3, 4 }, { 0, 1 }, { 16, 64, 256, 1024 } });

void BM_WaveNetKernelsLoad(benchmark::State& state)
{
    const bool general = state.range(0) != 0;
    const json config = configFor(0);
    const std::string text =
        tq::bench::modelFileText("WaveNet", config, tq::test::randomValues(tq::test::weightCountOf(config), 7, 0.2f));
    for (auto _ : state)
    {
        std::optional<tq::wavenet_kernels::ScopedGeneralPath> scope;
        if (general)
            scope.emplace();
        auto model = nam::get_dsp(json::parse(text));
        model->Reset(48000.0, 64); // prewarms
        benchmark::DoNotOptimize(model.get());
    }
}
BENCHMARK(BM_WaveNetKernelsLoad)->ArgNames({ "general" })->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double threadSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Sixteen independent chains of vector multiply-adds: more than the latency times the issue
// width of any core with AVX-512 (4 cycles × 2 pipes), so the loop runs at the core's peak.
// Returns the single-precision lanes multiplied and added per second of thread CPU time.
double fmaPeakLanesPerSecond(std::int64_t rounds)
{
    constexpr int kChains = 16;
#if defined(__AVX512F__)
    using Vec = __m512;
    constexpr int kLanes = 16;
    const auto fma = [](Vec a, Vec b, Vec c) { return _mm512_fmadd_ps(a, b, c); };
    const auto splat = [](float v) { return _mm512_set1_ps(v); };
#elif defined(__FMA__)
    using Vec = __m256;
    constexpr int kLanes = 8;
    const auto fma = [](Vec a, Vec b, Vec c) { return _mm256_fmadd_ps(a, b, c); };
    const auto splat = [](float v) { return _mm256_set1_ps(v); };
#else
    // Built for plain x86-64 (a portable package): no fused multiply-add, so each lane takes a
    // multiply and an add, as the model's own code does in such a build.
    using Vec = __m128;
    constexpr int kLanes = 4;
    const auto fma = [](Vec a, Vec b, Vec c) { return _mm_add_ps(_mm_mul_ps(a, b), c); };
    const auto splat = [](float v) { return _mm_set1_ps(v); };
#endif
    // acc = acc × m + c converges to c / (1 − m): no overflow, no denormals. Named locals, not
    // an array, so the chains stay in registers instead of going through the stack.
    const Vec m = splat(0.999f);
    const Vec c = splat(1e-3f);
    Vec a0 = splat(0.0f), a1 = splat(1.0f), a2 = splat(2.0f), a3 = splat(3.0f), a4 = splat(4.0f),
        a5 = splat(5.0f), a6 = splat(6.0f), a7 = splat(7.0f), a8 = splat(8.0f), a9 = splat(9.0f),
        a10 = splat(10.0f), a11 = splat(11.0f), a12 = splat(12.0f), a13 = splat(13.0f), a14 = splat(14.0f),
        a15 = splat(15.0f);
    const double start = threadSeconds();
    for (std::int64_t r = 0; r < rounds; ++r)
    {
        a0 = fma(a0, m, c), a1 = fma(a1, m, c), a2 = fma(a2, m, c), a3 = fma(a3, m, c);
        a4 = fma(a4, m, c), a5 = fma(a5, m, c), a6 = fma(a6, m, c), a7 = fma(a7, m, c);
        a8 = fma(a8, m, c), a9 = fma(a9, m, c), a10 = fma(a10, m, c), a11 = fma(a11, m, c);
        a12 = fma(a12, m, c), a13 = fma(a13, m, c), a14 = fma(a14, m, c), a15 = fma(a15, m, c);
        // Keeps the loop from being folded into a closed form.
        asm volatile("" : "+v"(a0), "+v"(a1), "+v"(a2), "+v"(a3), "+v"(a4), "+v"(a5), "+v"(a6), "+v"(a7));
        asm volatile("" : "+v"(a8), "+v"(a9), "+v"(a10), "+v"(a11), "+v"(a12), "+v"(a13), "+v"(a14), "+v"(a15));
    }
    const double seconds = threadSeconds() - start;
    for (Vec v : { a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15 })
        benchmark::DoNotOptimize(v);
    return static_cast<double>(rounds) * kChains * kLanes / seconds;
}

void BM_FmaPeak(benchmark::State& state)
{
    double lanes = 0.0;
    for (auto _ : state)
        lanes = fmaPeakLanesPerSecond(10'000'000);
    state.counters["GFMA_lanes/s"] = lanes * 1e-9;
}
BENCHMARK(BM_FmaPeak)->Iterations(10)->Unit(benchmark::kMillisecond);

/** Multiply-adds one sample costs, counted from the shape: every weight of every convolution
    (rechannels, dilated convolutions over all taps, condition mix-ins, 1x1 layers, head
    rechannels and head stages) multiplies one input value per sample; biases, activations and
    the residual and skip sums are not counted. 13,320 for the 16/8 layout. */
double multiplyAddsPerSample(const json& config)
{
    const auto parsed = nam::wavenet::parse_config_json(config, 48000.0);
    std::int64_t count = 0;
    const auto add = [&count](const tq::layout::Tensor& t) {
        count += t.shape.count() - (t.shape.bias ? t.shape.out : 0);
    };
    for (const auto& p : parsed.layers)
        tq::layout::visit_array(p, [&add](const tq::layout::Tensor& t, int) { add(t); });
    if (parsed.head)
        tq::layout::visit_head(*parsed.head, [&add](const tq::layout::Tensor& t, int) { add(t); });
    return static_cast<double>(count);
}

// The model's multiply-add rate next to the core's peak measured in the same repetition:
// GMAC/s, the peak in GFMA lanes/s and their ratio (1 = every vector lane busy every cycle).
void BM_WaveNetPeakShare(benchmark::State& state)
{
    const int shape = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    const json config = configFor(shape);
    auto model = build(config, false);
    model->Reset(48000.0, block);
    const double peak = fmaPeakLanesPerSecond(5'000'000);
    const double start = threadSeconds();
    tq::bench::processMonoBlocks(state, *model, block);
    const double seconds = threadSeconds() - start;
    const double rate = static_cast<double>(state.iterations()) * block * multiplyAddsPerSample(config) / seconds;
    state.counters["GMAC/s"] = rate * 1e-9;
    state.counters["peak_GFMA/s"] = peak * 1e-9;
    state.counters["share"] = rate / peak;
}
// shape: 0 = 16/8, 1 = 12/6, 2 = 8/4, 4 = the A2 shape.
BENCHMARK(BM_WaveNetPeakShare)->ArgNames({ "shape", "block" })->ArgsProduct({ { 0, 1, 2, 4 }, { 64 } });
} // namespace
