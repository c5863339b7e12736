// Definitions of the size-switchable WaveNet; see model/dsp.decl.ipp for how the two namespaces
// are made.
#include "model/json_fields.h"
#include "model/weight_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace TQ_MODEL_NS
{
namespace slimmable_wavenet
{
namespace
{
using json = nlohmann::json;

const char* const kSliceMethod = "slice_channels_uniform";

std::vector<int> read_allowed_list(const json& layerArray, int channels)
{
    const json& slim = layerArray.at("slimmable");
    const std::string method = slim.value("method", std::string());
    if (method != kSliceMethod)
        throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
    if (slim.contains("kwargs") && slim.at("kwargs").is_object() && slim.at("kwargs").contains("allowed_channels"))
    {
        const json& list = slim.at("kwargs").at("allowed_channels");
        if (!list.is_array())
            return list.get<std::vector<int>>(); // the library's "type must be array" error
        std::vector<int> allowed;
        allowed.reserve(list.size());
        for (const json& element : list)
            allowed.push_back(tq::json_fields::read_int(element, "SlimmableWavenet"));
        return allowed;
    }
    std::vector<int> allowed;
    for (int c = 1; c <= channels; ++c)
        allowed.push_back(c);
    return allowed;
}

int output_channels_of(const std::vector<wavenet::LayerArrayParams>& arrays)
{
    // No arrays: the base refuses the count of zero.
    return arrays.empty() ? 0 : arrays.back().head_size;
}

// Walks the full weight list in the order the WaveNet reads it and keeps the values that lie
// inside the sliced shapes.
class WeightSlicer
{
public:
    explicit WeightSlicer(const std::vector<float>& full) : source(full) {}

    /** One convolution as the layout describes it: keeps weight (row, column) for
        row < keepRows and column < keepColumns, every tap, and the first keepRows biases. */
    void extract(const tq::layout::Conv& shape, int keepRows, int keepColumns)
    {
        shape.visit(
            [&](int row, int column, int) {
                const float value = next();
                if (row < keepRows && column < keepColumns)
                    sliced.push_back(value);
            },
            [&](int row) {
                const float value = next();
                if (row < keepRows)
                    sliced.push_back(value);
            });
    }

    void keep_one() { sliced.push_back(next()); }

    std::vector<float> finish()
    {
        if (position != source.size())
            throw std::runtime_error("SlimmableWavenet: weight list does not match the full model");
        return std::move(sliced);
    }

private:
    float next()
    {
        // The full model has already checked the count; this guards against a walk that
        // disagrees with it rather than trusting it.
        if (position >= source.size())
            throw std::runtime_error("SlimmableWavenet: weight list does not match the full model");
        return source[position++];
    }

    const std::vector<float>& source;
    std::size_t position = 0;
    std::vector<float> sliced;
};

int gating_factor(wavenet::GatingMode mode)
{
    return mode == wavenet::GatingMode::NONE ? 1 : 2;
}

void check_sliceable(const wavenet::LayerArrayParams& p)
{
    if (p.head_kernel_size != 1)
        throw std::runtime_error("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head "
                                 "kernel_size > 1 is not implemented)");
    if (p.groups_input != 1)
        throw std::runtime_error("SlimmableWavenet: groups_input > 1 not supported");
    if (p.groups_input_mixin != 1)
        throw std::runtime_error("SlimmableWavenet: groups_input_mixin > 1 not supported");
    if (p.layer1x1.active && p.layer1x1.groups != 1)
        throw std::runtime_error("SlimmableWavenet: layer1x1 groups > 1 not supported");
    if (p.head1x1.active && p.head1x1.groups != 1)
        throw std::runtime_error("SlimmableWavenet: head1x1 groups > 1 not supported");
    // Grouped FiLM weights are stored group block by group block, so cutting leading rows
    // out of them would pick the wrong values.
    for (const wavenet::_FiLMParams* film :
         { &p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film, &p.input_mixin_post_film,
           &p.activation_pre_film, &p.activation_post_film, &p.layer1x1_post_film, &p.head1x1_post_film })
        if (film->active && film->groups != 1)
            throw std::runtime_error("SlimmableWavenet: FiLM groups > 1 not supported");
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Configuration

std::unique_ptr<ModelConfig> create_config(const json& config, double sampleRate)
{
    return std::make_unique<SlimmableWavenetConfig>(config, sampleRate);
}

std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weightsIn, double expectedSampleRate)
{
    const json& model = config.is_object() && config.contains("model") ? config.at("model") : config;
    // Parsing also loads the condition model once, which checks it; each variant builds its own.
    wavenet::WaveNetConfig parsed = wavenet::parse_config_json(model, expectedSampleRate);

    const json& layers = model.at("layers");
    std::vector<std::vector<int>> allowed;
    allowed.reserve(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i)
    {
        const json& layerArray = layers.at(i);
        if (layerArray.is_object() && layerArray.contains("slimmable") && layerArray.at("slimmable").is_object())
            allowed.push_back(read_allowed_list(layerArray, parsed.layers.at(i).channels));
        else
            allowed.emplace_back();
    }

    json conditionConfig;
    if (model.contains("condition_dsp") && !model.at("condition_dsp").is_null())
        conditionConfig = model.at("condition_dsp");

    return std::make_unique<SlimmableWavenet>(std::move(parsed.layers), std::move(allowed), parsed.in_channels,
                                              parsed.head_scale, parsed.with_head, std::move(conditionConfig),
                                              std::move(weightsIn), expectedSampleRate);
}

// ---------------------------------------------------------------------------------------------
// Construction and size mapping

SlimmableWavenet::SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layerArrays,
                                   std::vector<std::vector<int>> allowedChannels, int inChannels, float headScale,
                                   bool withHead, json conditionDspConfig, std::vector<float> weightsIn,
                                   double expectedSampleRate)
    : DSP(inChannels, output_channels_of(layerArrays), expectedSampleRate), layer_arrays(std::move(layerArrays)),
      allowed_channels(std::move(allowedChannels)), in_channels(inChannels), head_scale(headScale), with_head(withHead),
      condition_dsp_config(std::move(conditionDspConfig)), weights(std::move(weightsIn))
{
    if (allowed_channels.size() != layer_arrays.size())
        throw std::runtime_error("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    if (std::all_of(allowed_channels.begin(), allowed_channels.end(),
                    [](const std::vector<int>& list) { return list.empty(); }))
        throw std::runtime_error("SlimmableWavenet: at least one layer array must have allowed_channels");
    for (std::size_t a = 0; a < allowed_channels.size(); ++a)
    {
        const std::vector<int>& list = allowed_channels[a];
        if (list.empty())
            continue;
        for (std::size_t k = 1; k < list.size(); ++k)
            if (list[k] <= list[k - 1])
                throw std::runtime_error("SlimmableWavenet: allowed_channels must be sorted ascending");
        if (list.back() != layer_arrays[a].channels)
            throw std::runtime_error(
                "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    }
    if (with_head)
        throw std::runtime_error("SlimmableWavenet: post-stack head is not supported");

    _rebuild_model(_full_channels());
}

SlimmableWavenet::~SlimmableWavenet()
{
    _reclaim_retired();
    delete pending_model.exchange(nullptr);
    delete active_model;
}

std::vector<int> SlimmableWavenet::_full_channels() const
{
    std::vector<int> channels;
    channels.reserve(layer_arrays.size());
    for (const wavenet::LayerArrayParams& p : layer_arrays)
        channels.push_back(p.channels);
    return channels;
}

std::vector<int> SlimmableWavenet::_channels_for_size(double size) const
{
    // The engine passes 0..1; anything else is pulled into that range, NaN to the full model.
    const double x = std::isnan(size) ? 1.0 : std::clamp(size, 0.0, 1.0);
    std::vector<int> channels;
    channels.reserve(layer_arrays.size());
    for (std::size_t a = 0; a < layer_arrays.size(); ++a)
    {
        const std::vector<int>& list = allowed_channels[a];
        if (list.empty())
        {
            channels.push_back(layer_arrays[a].channels);
            continue;
        }
        const auto n = static_cast<std::int64_t>(list.size());
        const auto index =
            std::min<std::int64_t>(n - 1, static_cast<std::int64_t>(std::floor(static_cast<double>(n) * x)));
        channels.push_back(list[static_cast<std::size_t>(index)]);
    }
    return channels;
}

std::vector<double> SlimmableWavenet::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> breakpoints;
    for (const std::vector<int>& list : allowed_channels)
    {
        const std::size_t n = list.size();
        for (std::size_t k = 1; n >= 2 && k < n; ++k)
            breakpoints.push_back(static_cast<double>(k) / static_cast<double>(n));
    }
    std::sort(breakpoints.begin(), breakpoints.end());
    breakpoints.erase(std::unique(breakpoints.begin(), breakpoints.end()), breakpoints.end());
    return breakpoints;
}

// ---------------------------------------------------------------------------------------------
// Building variants

std::vector<float> SlimmableWavenet::_slice_weights(const std::vector<int>& channels,
                                                    std::vector<wavenet::LayerArrayParams>& sliced) const
{
    WeightSlicer slicer(weights);
    sliced.clear();
    sliced.reserve(layer_arrays.size());
    for (std::size_t a = 0; a < layer_arrays.size(); ++a)
    {
        const wavenet::LayerArrayParams& p = layer_arrays[a];
        check_sliceable(p);

        const int C = p.channels;
        const int B = p.bottleneck;
        const int c = channels[a];
        const int b =
            p.layer1x1.active && C > 0 ? std::max<int>(1, static_cast<int>(static_cast<std::int64_t>(c) * B / C)) : c;
        const int inputRows = a == 0 ? p.input_size : channels[a - 1];
        const int headRows = a + 1 < layer_arrays.size() ? channels[a + 1] : p.head_size;
        const int headIn = p.head1x1.active ? p.head1x1.out_channels : b;

        // Kept rows and columns of every part, in the order the full list holds them. A FiLM
        // block keeps the rows it modulates at the sliced width; a shifted block is doubled
        // and keeps the leading rows of the whole doubled block.
        using tq::layout::Role;
        tq::layout::visit_array(p, [&](const tq::layout::Tensor& t, int layer) {
            const tq::layout::Conv& s = t.shape;
            const int g = layer >= 0 ? gating_factor(p.gating_modes[static_cast<std::size_t>(layer)]) : 1;
            const int shift = t.shift ? 2 : 1;
            switch (t.role)
            {
                case Role::rechannel: slicer.extract(s, c, inputRows); break;
                case Role::conv: slicer.extract(s, b * g, c); break;
                case Role::input_mixin: slicer.extract(s, b * g, s.in); break;
                case Role::layer1x1: slicer.extract(s, c, b); break;
                case Role::head1x1: slicer.extract(s, s.out, b); break;
                case Role::conv_pre_film:
                case Role::layer1x1_post_film: slicer.extract(s, c * shift, s.in); break;
                case Role::conv_post_film:
                case Role::input_mixin_post_film:
                case Role::activation_pre_film: slicer.extract(s, b * g * shift, s.in); break;
                case Role::activation_post_film: slicer.extract(s, b * shift, s.in); break;
                case Role::input_mixin_pre_film:
                case Role::head1x1_post_film: slicer.extract(s, s.out, s.in); break;
                case Role::head_rechannel: slicer.extract(s, headRows, headIn); break;
                case Role::head_stage: break; // a size-switchable WaveNet has no post-stack head
            }
        });

        wavenet::LayerArrayParams q = p;
        q.input_size = inputRows;
        q.head_size = headRows;
        q.channels = c;
        q.bottleneck = b;
        sliced.push_back(std::move(q));
    }
    slicer.keep_one(); // the head scale
    return slicer.finish();
}

std::unique_ptr<wavenet::WaveNet> SlimmableWavenet::_create_wavenet_for_channels(const std::vector<int>& channels) const
{
    std::vector<wavenet::LayerArrayParams> arrays;
    std::vector<float> variantWeights;
    if (channels == _full_channels())
    {
        arrays = layer_arrays;
        variantWeights = weights;
    }
    else
        variantWeights = _slice_weights(channels, arrays);

    std::unique_ptr<DSP> condition;
    if (!condition_dsp_config.is_null())
        condition = get_dsp(condition_dsp_config);

    const double rate = prepared_sample_rate > 0.0 ? prepared_sample_rate : expected_sample_rate;
    auto model = std::make_unique<wavenet::WaveNet>(in_channels, arrays, head_scale, with_head, std::nullopt,
                                                    std::move(variantWeights), std::move(condition), rate);
    model->SetPrewarmOnReset(prewarm_on_reset);
    return model;
}

void SlimmableWavenet::_rebuild_model(const std::vector<int>& channels)
{
    std::lock_guard<std::mutex> lock(build_mutex);
    if (active_model != nullptr && active_model->channels == channels)
        return;
    auto staged = std::make_unique<StagedSlimModel>();
    staged->model = _create_wavenet_for_channels(channels);
    staged->channels = channels;
    if (prepared_block_size > 0)
        staged->model->Reset(prepared_sample_rate, prepared_block_size);
    _pending_clear_release();
    staged_published = false;
    delete active_model;
    active_model = staged.release();
    settled_channels = channels;
}

void SlimmableWavenet::_stage_rebuild_model(const std::vector<int>& channels)
{
    std::lock_guard<std::mutex> lock(build_mutex);
    _reclaim_retired();

    // Take the waiting record back first: from here on the audio thread cannot change the
    // active variant, so settled_channels says what it runs once nothing waits.
    std::unique_ptr<StagedSlimModel> waiting(pending_model.exchange(nullptr, std::memory_order_acq_rel));
    if (!waiting && staged_published)
        settled_channels = staged_channels; // the audio thread took the last published record
    staged_published = false;

    if (channels == settled_channels)
        return; // a waiting record, if any, is dropped
    if (waiting && waiting->channels == channels)
    {
        _pending_store_release(std::move(waiting));
        return;
    }

    auto staged = std::make_unique<StagedSlimModel>();
    try
    {
        staged->model = _create_wavenet_for_channels(channels);
        staged->channels = channels;
        if (prepared_block_size > 0)
            staged->model->Reset(prepared_sample_rate, prepared_block_size);
    }
    catch (...)
    {
        // Leave the waiting record where it was, then report the failure.
        if (waiting)
            _pending_store_release(std::move(waiting));
        throw;
    }
    _pending_store_release(std::move(staged));
}

void SlimmableWavenet::_pending_clear_release()
{
    delete pending_model.exchange(nullptr, std::memory_order_acq_rel);
}

void SlimmableWavenet::_pending_store_release(std::unique_ptr<StagedSlimModel> staged)
{
    staged_channels = staged->channels;
    staged_published = true;
    // Only the building side stores, and it emptied the slot first; whatever it still finds
    // there was never taken by the audio thread and is its own to free.
    delete pending_model.exchange(staged.release(), std::memory_order_acq_rel);
}

void SlimmableWavenet::_reclaim_retired()
{
    for (std::atomic<StagedSlimModel*>& slot : retired_models)
        delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------------------------
// Size changes and forwarding

void SlimmableWavenet::SetSlimmableSize(double size)
{
    _stage_rebuild_model(_channels_for_size(size));
}

void SlimmableWavenet::_adopt_pending() noexcept
{
    // A slot seen empty stays empty until this thread fills it: only the audio thread fills.
    for (std::atomic<StagedSlimModel*>& slot : retired_models)
    {
        if (slot.load(std::memory_order_acquire) != nullptr)
            continue;
        StagedSlimModel* next = pending_model.exchange(nullptr, std::memory_order_acq_rel);
        if (next == nullptr)
            return;
        slot.store(active_model, std::memory_order_release);
        active_model = next;
        return;
    }
    // Both slots still hold retired records: keep the current variant until they are freed.
}

void SlimmableWavenet::process(float** input, float** output, int num_frames)
{
    _adopt_pending();
    if (active_model != nullptr && active_model->model)
        active_model->model->process(input, output, num_frames);
}

void SlimmableWavenet::Reset(double sampleRate, int maxBufferSize)
{
    std::lock_guard<std::mutex> lock(build_mutex);
    _reclaim_retired();
    prepared_sample_rate = sampleRate;
    prepared_block_size = maxBufferSize;
    if (active_model != nullptr && active_model->model)
        active_model->model->Reset(sampleRate, maxBufferSize);
    if (StagedSlimModel* waiting = pending_model.load(std::memory_order_acquire))
        waiting->model->Reset(sampleRate, maxBufferSize);
}

void SlimmableWavenet::prewarm()
{
    std::lock_guard<std::mutex> lock(build_mutex);
    _reclaim_retired();
    if (active_model != nullptr && active_model->model)
        active_model->model->prewarm();
    if (StagedSlimModel* waiting = pending_model.load(std::memory_order_acquire))
        waiting->model->prewarm();
}

void SlimmableWavenet::SetPrewarmOnReset(bool prewarmOnReset)
{
    std::lock_guard<std::mutex> lock(build_mutex);
    DSP::SetPrewarmOnReset(prewarmOnReset);
    if (active_model != nullptr && active_model->model)
        active_model->model->SetPrewarmOnReset(prewarmOnReset);
    if (StagedSlimModel* waiting = pending_model.load(std::memory_order_acquire))
        waiting->model->SetPrewarmOnReset(prewarmOnReset);
}

std::vector<int> SlimmableWavenet::GetActiveChannels() const
{
    return active_model != nullptr ? active_model->channels : std::vector<int>();
}

const DSP* SlimmableWavenet::GetActiveModel() const
{
    return active_model != nullptr ? active_model->model.get() : nullptr;
}

const DSP* SlimmableWavenet::GetPendingModel() const
{
    const StagedSlimModel* waiting = pending_model.load(std::memory_order_acquire);
    return waiting != nullptr ? waiting->model.get() : nullptr;
}
} // namespace slimmable_wavenet
} // namespace TQ_MODEL_NS
