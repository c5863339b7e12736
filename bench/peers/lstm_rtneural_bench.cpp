// Our LSTM against RTNeural's compile-time ModelT on the same weights: one LSTM layer with one
// input, a dense head to one output, hidden 16, 24 and 32, 64-sample blocks. Both run in this one
// executable on one core, so their ratio holds on a loaded machine where absolute figures do not.
// Before timing, both models run the same signal and the largest output difference is printed;
// a difference beyond float rounding means the weights were not copied alike, and nothing is timed.
#include "model/dsp.h"
#include "model/lstm.h"
#include "tests/support/Random.h"

#include <RTNeural/RTNeural.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int kBlock = 64;

template <int H>
using PeerModel = RTNeural::ModelT<float, 1, 1, RTNeural::LSTMLayerT<float, 1, H>, RTNeural::DenseT<float, H, 1>>;

// Our file layout for one layer of input 1: w (4H x (1 + H), row-major, gates input, forget,
// cell candidate, output; input column first), b (4H), initial hidden and cell state (H each),
// then the head's H weights and its bias. The initial states are zero because RTNeural starts
// from zero.
std::vector<float> sharedWeights(int hidden)
{
    auto weights =
        tq::test::randomValues(static_cast<std::size_t>(nam::lstm::LSTM::weight_count(1, 1, 1, hidden)), 7, 0.3f);
    const std::size_t states = static_cast<std::size_t>(4 * hidden * (1 + hidden) + 4 * hidden);
    std::fill(weights.begin() + static_cast<std::ptrdiff_t>(states),
              weights.begin() + static_cast<std::ptrdiff_t>(states + 2 * static_cast<std::size_t>(hidden)), 0.0f);
    return weights;
}

std::unique_ptr<nam::lstm::LSTM> makeOurs(int hidden)
{
    auto model = std::make_unique<nam::lstm::LSTM>(1, 1, 1, 1, hidden, sharedWeights(hidden), 48000.0);
    // No prewarm: the comparison starts both models from the zero state.
    model->SetPrewarmOnReset(false);
    model->Reset(48000.0, kBlock);
    return model;
}

// RTNeural takes the kernel as W[input][4H] and the recurrent weights as U[hidden][4H], both in
// the same gate order as ours (it reorders internally), and the head as weights[1][H].
template <int H>
std::unique_ptr<PeerModel<H>> makePeer()
{
    const auto weights = sharedWeights(H);
    const int columns = 1 + H;
    std::vector<std::vector<float>> kernel(1, std::vector<float>(4 * H));
    std::vector<std::vector<float>> recurrent(H, std::vector<float>(4 * H));
    for (int row = 0; row < 4 * H; ++row)
    {
        kernel[0][static_cast<std::size_t>(row)] = weights[static_cast<std::size_t>(row * columns)];
        for (int j = 0; j < H; ++j)
            recurrent[static_cast<std::size_t>(j)][static_cast<std::size_t>(row)] =
                weights[static_cast<std::size_t>(row * columns + 1 + j)];
    }
    auto it = weights.begin() + 4 * H * columns;
    const std::vector<float> bias(it, it + 4 * H);
    it += 4 * H + 2 * H;
    const std::vector<std::vector<float>> head(1, std::vector<float>(it, it + H));
    const float headBias = *(it + H);

    auto model = std::make_unique<PeerModel<H>>();
    auto& lstm = model->template get<0>();
    lstm.setWVals(kernel);
    lstm.setUVals(recurrent);
    lstm.setBVals(bias);
    auto& dense = model->template get<1>();
    dense.setWeights(head);
    dense.setBias(&headBias);
    model->reset();
    return model;
}

std::vector<float> testSignal(int frames)
{
    auto signal = tq::test::randomValues(static_cast<std::size_t>(frames), 11, 0.2f);
    for (int i = 0; i < frames; ++i)
        signal[static_cast<std::size_t>(i)] += 0.5f * std::sin(0.03f * static_cast<float>(i));
    return signal;
}

// The largest |ours - RTNeural| over a signal of noise on a sine, in 64-sample blocks.
template <int H>
float largestDifference()
{
    auto ours = makeOurs(H);
    auto peer = makePeer<H>();
    const int frames = 48 * kBlock;
    auto in = testSignal(frames);
    std::vector<float> out(in.size());
    for (int start = 0; start < frames; start += kBlock)
    {
        float* inPtr = in.data() + start;
        float* outPtr = out.data() + start;
        ours->process(&inPtr, &outPtr, kBlock);
    }
    float largest = 0.0f;
    for (int i = 0; i < frames; ++i)
        largest = std::max(largest, std::abs(out[static_cast<std::size_t>(i)] - peer->forward(in.data() + i)));
    return largest;
}

std::vector<float> benchInput()
{
    std::vector<float> in(kBlock);
    for (int i = 0; i < kBlock; ++i)
        in[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.03f * static_cast<float>(i));
    return in;
}

template <int H>
void BM_LSTMOurs(benchmark::State& state)
{
    auto model = makeOurs(H);
    auto in = benchInput();
    std::vector<float> out(in.size());
    float* inPtr = in.data();
    float* outPtr = out.data();
    for (auto _ : state)
    {
        model->process(&inPtr, &outPtr, kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// As RTNeural's own users run it: one forward call per sample over the block.
template <int H>
void BM_LSTMRTNeural(benchmark::State& state)
{
    auto model = makePeer<H>();
    auto in = benchInput();
    std::vector<float> out(in.size());
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i)
            out[static_cast<std::size_t>(i)] = model->forward(in.data() + i);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK_TEMPLATE(BM_LSTMOurs, 16);
BENCHMARK_TEMPLATE(BM_LSTMRTNeural, 16);
BENCHMARK_TEMPLATE(BM_LSTMOurs, 24);
BENCHMARK_TEMPLATE(BM_LSTMRTNeural, 24);
BENCHMARK_TEMPLATE(BM_LSTMOurs, 32);
BENCHMARK_TEMPLATE(BM_LSTMRTNeural, 32);

// Prints the console report, then ours / RTNeural in CPU time per hidden size: the median of
// the repetitions when there are any, else the single run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Plain text: the figures are pasted into notes.
    RatioReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const auto& run : reports)
        {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            auto& entry = times[run.run_name.function_name];
            if (median || !entry.second)
                entry = { run.GetAdjustedCPUTime(), median };
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* hidden : { "16", "24", "32" })
        {
            const auto ours = times.find(std::string("BM_LSTMOurs<") + hidden + ">");
            const auto peer = times.find(std::string("BM_LSTMRTNeural<") + hidden + ">");
            if (ours != times.end() && peer != times.end() && peer->second.first > 0.0)
                std::printf("hidden %s: ours / RTNeural CPU time = %.3f\n", hidden,
                            ours->second.first / peer->second.first);
        }
    }

private:
    // Function name -> (CPU time per iteration, taken from a median).
    std::map<std::string, std::pair<double, bool>> times;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::pair<int, float> differences[] = { { 16, largestDifference<16>() },
                                                  { 24, largestDifference<24>() },
                                                  { 32, largestDifference<32>() } };
    bool same = true;
    for (const auto& [hidden, difference] : differences)
    {
        std::printf("hidden %d: largest |ours - RTNeural| over %d samples = %.3g\n", hidden, 48 * kBlock,
                    static_cast<double>(difference));
        same = same && difference < 1.0e-4f;
    }
    if (!same)
    {
        std::printf("the two models differ beyond float rounding: not timed\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
