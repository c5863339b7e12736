// Parametric models: ConcatLSTM, ConcatWaveNet and HyperWaveNet per block, with the controls
// fixed and with one knob moving every block (samples are items: items/s / 48000 is the
// real-time factor; "worst_us" is the slowest single block), plus build-and-reset times.
#include "model/parametric/concat_lstm.h"
#include "model/parametric/concat_wavenet.h"
#include "model/parametric/hyperwavenet.h"
#include "model/parametric/wavenet_config.h"

#include "tests/model/wavenet_reference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
namespace ref = tq::test::wavenet_ref;

// A knob and a three-way switch: 1 + 4 input channels for the concatenation models.
std::vector<nampar::ParamSpec> controls()
{
    // The order here fixes the order of the values given to SetParams: Gain first, then Channel.
    // encoded_width gives 4 for this pair, and the concatenation builders add 1 for the audio.
    nampar::ParamSpec gain;
    gain.name = "Gain";
    gain.min = 0.0f;
    gain.max = 10.0f;
    gain.default_value = 5.0f;
    nampar::ParamSpec channel;
    channel.name = "Channel";
    channel.type = "switch";
    channel.min = 0.0f;
    channel.max = 2.0f;
    channel.default_value = 1.0f;
    channel.enum_names = { "Clean", "Crunch", "Lead" };
    return { gain, channel };
}

// A mid-size WaveNet: 8 channels, ten dilated layers (1 .. 512), kernel 3.
ref::Net waveNetShape(int inChannels)
{
    ref::Net net;
    net.in_channels = inChannels;
    ref::Array a;
    a.input_size = inChannels;
    a.condition_size = inChannels;
    a.channels = 8;
    a.bottleneck = 8;
    a.dilations = { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
    // One kernel size per dilation, so both lists stay the same length. With kernel 3 the layers
    // look back 2 * (1 + 2 + ... + 512) = 2046 samples.
    a.kernels.assign(a.dilations.size(), 3);
    a.legacy_head = true;
    net.arrays = { a };
    return net;
}

// Two targets laid end to end: the full one covers 64 weights from offset 0, so the low-rank one
// starts at 64. The latter stands for 8 * 24 = 192 weights but needs only 4 * (8 + 24) = 128
// outputs, the entries of its two rank-4 factors. Changing a size means updating numel,
// output_width and the later offset together.
nampar::HypernetSpec hyperSpec()
{
    nampar::HypernetSpec spec;
    spec.hidden_sizes = { 32, 32 };
    spec.rank = 4;
    nampar::Hypernetwork::Target full;
    full.name = "rechannel";
    full.numel = 64;
    full.export_offset = 0;
    full.output_width = 64;
    nampar::Hypernetwork::Target lowRank;
    lowRank.name = "conv0";
    lowRank.low_rank = true;
    lowRank.rank = 4;
    lowRank.out_features = 8;
    lowRank.rest_features = 24;
    lowRank.numel = 8 * 24;
    lowRank.export_offset = 64;
    lowRank.output_width = 4 * (8 + 24);
    spec.targets = { full, lowRank };
    return spec;
}

std::unique_ptr<nampar::DSP> buildConcatLstm()
{
    // 1 audio channel plus 4 encoded controls gives 5. The same sizes go to weight_count and to
    // the constructor, so the vector has the length the LSTM is built for.
    const int inputs = 1 + nampar::encoded_width(controls());
    const auto w =
        ref::random_weights(static_cast<std::size_t>(nampar::lstm::LSTM::weight_count(1, 1, inputs, 16)), 3u);
    auto inner = std::make_unique<nampar::lstm::LSTM>(inputs, 1, 1, inputs, 16, w, 48000.0);
    return std::make_unique<nampar::lstm::ConcatLSTM>(std::move(inner), controls(), 48000.0);
}

std::unique_ptr<nampar::DSP> buildConcatWaveNet()
{
    const ref::Net net = waveNetShape(1 + nampar::encoded_width(controls()));
    // Generated on the first call and reused by later builds. This holds because the net has the
    // same shape on every call; a shape that varied would leave the vector with the wrong length.
    static const std::vector<float> w = ref::random_weights(ref::weight_count(net), 4u, 0.2f);
    auto cfg = nampar::wavenet::parse_config_json(ref::config_of(net), 48000.0);
    std::unique_ptr<nampar::DSP> built = cfg.create(w, 48000.0);
    // create returns the base type while ConcatWaveNet takes a WaveNet, so ownership is released
    // and taken up again under the derived type. This relies on create yielding a WaveNet for this
    // config.
    std::unique_ptr<nampar::wavenet::WaveNet> inner(dynamic_cast<nampar::wavenet::WaveNet*>(built.release()));
    return std::make_unique<nampar::wavenet::ConcatWaveNet>(std::move(inner), controls(), 48000.0);
}

std::unique_ptr<nampar::DSP> buildHyperWaveNet()
{
    // Only the audio enters as a channel; the controls go to the constructor beside the
    // hypernetwork spec instead of widening the input.
    const ref::Net net = waveNetShape(1);
    static const std::vector<float> base = ref::random_weights(ref::weight_count(net), 5u, 0.2f);
    // Sized from the same spec and controls that the constructor receives below, so the three must
    // change together.
    static const std::vector<float> state =
        ref::random_weights(nampar::Hypernetwork::SerializedStateCount(hyperSpec(), controls()), 6u, 0.05f);
    auto cfg = nampar::wavenet::parse_config_json(ref::config_of(net), 48000.0);
    return std::make_unique<nampar::wavenet::HyperWaveNet>(cfg.in_channels, cfg.layers, cfg.head_scale, cfg.with_head,
                                                           cfg.head, std::move(cfg.condition_dsp), controls(),
                                                           hyperSpec(), base, state, 48000.0);
}

using Builder = std::unique_ptr<nampar::DSP> (*)();
// The benchmarks index this table with their model argument, so its order must match the argument
// ranges and the labels in BM_ParametricLoad.
const Builder kBuilders[] = { &buildConcatLstm, &buildConcatWaveNet, &buildHyperWaveNet };

// Args: model (0 ConcatLSTM, 1 ConcatWaveNet, 2 HyperWaveNet), block size, knob moving (0/1).
void BM_ParametricProcess(benchmark::State& state)
{
    auto model = kBuilders[state.range(0)]();
    const int block = static_cast<int>(state.range(1));
    const bool moving = state.range(2) != 0;
    // A second view of the object that model owns. The reference cast throws std::bad_cast if a
    // builder returns a model without this interface.
    auto& control = dynamic_cast<nampar::IParametricControl&>(*model);
    model->Reset(48000.0, block);
    // Gain and Channel, in the order of controls(). They reach the model only when the knob moves;
    // otherwise SetParams is never called.
    std::vector<float> in(static_cast<std::size_t>(block)), out(in.size()), params = { 5.0f, 1.0f };
    for (int i = 0; i < block; ++i)
        in[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.03f * static_cast<float>(i));
    float* inPtr = in.data();
    float* outPtr = out.data();
    double worst = 0.0;
    long step = 0;
    for (auto _ : state)
    {
        // Started before SetParams so that the block's time includes the cost of the control
        // change.
        const auto start = std::chrono::steady_clock::now();
        if (moving)
        {
            // Sweeps Gain from 0.0 to 9.9 in steps of 0.1 and wraps, staying within its 0 to 10
            // range: step 57 gives 5.7, step 100 gives 0 again. Consecutive blocks therefore never
            // share a value.
            params[0] = static_cast<float>(step++ % 100) * 0.1f;
            control.SetParams(params);
        }
        model->process(&inPtr, &outPtr, block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        worst = std::max(worst,
                         std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["worst_us"] = worst;
}
BENCHMARK(BM_ParametricProcess)->ArgsProduct({ { 0, 1, 2 }, { 64, 256 }, { 0, 1 } });

// Build from weights and Reset with the default prewarm (what a load costs after parsing).
void BM_ParametricLoad(benchmark::State& state)
{
    const Builder build = kBuilders[state.range(0)];
    for (auto _ : state)
    {
        // Built and destroyed within the iteration, so the time covers the teardown as well.
        auto model = build();
        model->Reset(48000.0, 256);
        benchmark::DoNotOptimize(model.get());
    }
    state.SetLabel(state.range(0) == 0 ? "ConcatLSTM" : state.range(0) == 1 ? "ConcatWaveNet" : "HyperWaveNet");
}
BENCHMARK(BM_ParametricLoad)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
} // namespace
