/*
 * Runs several complete models as one, the output channels of each child feeding the inputs of the
 * next. SequentialConfig checks the child documents and builds them with get_dsp; SequentialModel
 * then takes ownership and verifies that sample rates and channel counts fit. Reset sizes the
 * buffers between children before any settling, because process writes through them. Blocks longer
 * than those buffers are split, and each piece passes through the whole chain before the next one
 * starts.
 */
#include "model/sequential.h"

#include "model/budget.h"
#include "model/in_pieces.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace nam::sequential
{
namespace
{
using json = nlohmann::json;

// Stream formatting keeps messages short: 48000 prints as "48000", where std::to_string would give
// "48000.000000".
std::string formatNumber(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// Tests only that the keys are present; the types and contents of their values are not examined
// here.
bool isCompleteModel(const json& child)
{
    return child.is_object() && child.contains("version") && child.contains("architecture") && child.contains("config")
           && child.contains("weights");
}
} // namespace

SequentialConfig::SequentialConfig(nlohmann::json config) : config(std::move(config)) {}

std::unique_ptr<DSP> SequentialConfig::create(std::vector<float> weights, double sampleRate)
{
    if (!weights.empty())
        throw std::runtime_error("Sequential: top-level weights must be empty; weights belong to the child models");
    if (!config.is_object() || !config.contains("models"))
        throw std::runtime_error("Sequential: config must contain a 'models' array");
    const json& list = config.at("models");
    if (!list.is_array() || list.empty())
        throw std::runtime_error("Sequential: 'models' must be a non-empty array");
    // Every child is checked before the first one is built, so a bad entry costs no load.
    for (const json& child : list)
    {
        if (!isCompleteModel(child))
            throw std::runtime_error(
                "Sequential: each child must be a complete NAM model with version, architecture, config, and weights");
    }
    // If a later child fails to load, the exception leaves this function and the vector destroys
    // the children already built.
    std::vector<std::unique_ptr<DSP>> models;
    models.reserve(list.size());
    for (const json& child : list)
        models.push_back(get_dsp(child));
    return std::make_unique<SequentialModel>(std::move(models), sampleRate);
}

// Nothing is validated at this point: a malformed config is reported by create, which also
// receives the sample rate ignored here.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sampleRate*/)
{
    return std::make_unique<SequentialConfig>(config);
}

SequentialModel::Shape SequentialModel::checked_shape_(const std::vector<std::unique_ptr<DSP>>& models,
                                                       double expectedSampleRate)
{
    if (models.empty())
        throw std::runtime_error("Sequential: 'models' must be a non-empty array");
    for (const auto& model : models)
    {
        if (!model)
            throw std::runtime_error("SequentialModel: null model provided");
    }
    // A rate of -1 means unknown. The first known rate becomes the reference and later known ones
    // must equal it exactly: with -1 expected and children at -1, 48000 and 44100, the second
    // child sets 48000 and the third throws.
    double rate = expectedSampleRate;
    for (const auto& model : models)
    {
        const double childRate = model->GetExpectedSampleRate();
        if (childRate == -1.0)
            continue;
        if (rate == -1.0)
            rate = childRate;
        else if (childRate != rate)
            throw std::runtime_error("SequentialModel: submodel sample rate mismatch (expected " + formatNumber(rate)
                                     + ", got " + formatNumber(childRate) + ")");
    }
    return Shape { models.front()->NumInputChannels(), models.back()->NumOutputChannels(), rate };
}

// The shape must be known before the DSP base is built, hence the delegation. Argument order does
// not matter: std::move only casts here, and the vector is emptied later, in the target
// constructor's initialiser list.
SequentialModel::SequentialModel(std::vector<std::unique_ptr<DSP>> modelsIn, double expectedSampleRate)
    : SequentialModel(checked_shape_(modelsIn, expectedSampleRate), std::move(modelsIn))
{
}

SequentialModel::SequentialModel(Shape shape, std::vector<std::unique_ptr<DSP>>&& modelsIn)
    : DSP(shape.input_channels, shape.output_channels, shape.sample_rate), models(std::move(modelsIn))
{
    for (std::size_t i = 1; i < models.size(); ++i)
    {
        const int outputs = models[i - 1]->NumOutputChannels();
        const int inputs = models[i]->NumInputChannels();
        if (outputs != inputs)
            throw std::runtime_error("SequentialModel: channel mismatch between submodels " + std::to_string(i - 1)
                                     + " and " + std::to_string(i) + " (" + std::to_string(outputs)
                                     + " output channels versus " + std::to_string(inputs) + " input channels)");
    }
    // Each submodel passed its own limits; their prewarms add up.
    double prewarm = 0.0;
    // Summing in double avoids the int overflow that several large prewarm counts could cause
    // before the budget check sees the total.
    for (const auto& model : models)
        prewarm += model->GetPrewarmSamples();
    tq::budget::check_prewarm("SequentialModel", prewarm);
    // Cannot wrap around, since checked_shape_ has refused an empty list. Three children give two
    // boundaries, a single child none.
    const std::size_t boundaries = models.size() - 1;
    intermediate_buffers.resize(boundaries);
    intermediate_pointers.resize(boundaries);
    for (std::size_t b = 0; b < boundaries; ++b)
    {
        const auto channels = static_cast<std::size_t>(models[b]->NumOutputChannels());
        // Only the channel count is fixed here; the channels stay empty and their pointers null
        // until SetMaxBufferSize runs.
        intermediate_buffers[b].resize(channels);
        intermediate_pointers[b].assign(channels, nullptr);
    }
    piece_inputs.assign(static_cast<std::size_t>(num_input_channels), nullptr);
    piece_outputs.assign(static_cast<std::size_t>(num_output_channels), nullptr);
}

void SequentialModel::prewarm()
{
    DSP::prewarm();
}

// With three children, the first writes boundary 0, the second reads it and writes boundary 1, and
// the third reads that and writes the caller's output. When there are boundaries, num_frames must
// not exceed their buffer length.
void SequentialModel::process_piece_(float** input, float** output, int num_frames)
{
    const std::size_t last = models.size() - 1;
    for (std::size_t i = 0; i <= last; ++i)
    {
        float** from = i == 0 ? input : intermediate_pointers[i - 1].data();
        float** to = i == last ? output : intermediate_pointers[i].data();
        models[i]->process(from, to, num_frames);
    }
}

void SequentialModel::process(float** input, float** output, int num_frames)
{
    if (num_frames < 0)
        return;
    if (num_frames == 0)
    {
        process_piece_(input, output, 0); // the children see the empty block too
        return;
    }
    // One child needs no boundary buffers: it takes the caller's block whole and follows the
    // same rule itself.
    const int limit = models.size() == 1 ? INT_MAX : max_buffer_size;
    // The pointer arrays were sized in the constructor, one entry per channel, so splitting needs
    // no new ones for each block.
    tq::process_in_pieces(input, output, num_frames, limit, piece_inputs.data(), num_input_channels,
                          piece_outputs.data(), num_output_channels,
                          [this](float** in, float** out, int frames) { process_piece_(in, out, frames); });
}

// The children's counts add up because they settle through one chain. The 64-bit sum is capped
// after each step: two children of 2000000000 samples yield INT_MAX, 2147483647, instead of
// overflowing.
int SequentialModel::GetPrewarmSamples()
{
    std::int64_t total = 0;
    for (const auto& model : models)
    {
        total += model->GetPrewarmSamples();
        total = std::min<std::int64_t>(total, INT_MAX);
    }
    return static_cast<int>(std::max<std::int64_t>(total, INT_MIN));
}

void SequentialModel::Reset(double sampleRate, int maxBufferSize)
{
    processing_sample_rate = sampleRate;
    has_processing_sample_rate = true;
    SetMaxBufferSize(maxBufferSize);

    // Each child is prepared without settling on its own: settling happens below, through the
    // whole sequence, so each child settles on its predecessor's output rather than on silence.
    std::vector<bool> flags;
    // The flags are saved per child because they can differ from one another and from this model's
    // own flag.
    flags.reserve(models.size());
    for (const auto& model : models)
        flags.push_back(model->GetPrewarmOnReset());
    auto restoreFlags = [&] {
        for (std::size_t i = 0; i < models.size(); ++i)
            models[i]->SetPrewarmOnReset(flags[i]);
    };
    for (const auto& model : models)
        model->SetPrewarmOnReset(false);
    try
    {
        for (const auto& model : models)
            model->Reset(sampleRate, maxBufferSize);
    }
    catch (...)
    {
        // Without this, a failed reset would leave the children with prewarming switched off.
        restoreFlags();
        throw;
    }
    restoreFlags();

    if (prewarm_on_reset)
        prewarm();
}

void SequentialModel::SetPrewarmOnReset(bool prewarmOnReset)
{
    DSP::SetPrewarmOnReset(prewarmOnReset);
    for (const auto& model : models)
        model->SetPrewarmOnReset(prewarmOnReset);
}

// Resizes only the buffers between children; the children receive their block size through their
// own Reset.
void SequentialModel::SetMaxBufferSize(int maxBufferSize)
{
    DSP::SetMaxBufferSize(maxBufferSize);
    // A negative size counts as zero, as the cast would otherwise turn it into a huge length.
    const auto frames = static_cast<std::size_t>(std::max(0, maxBufferSize));
    for (std::size_t b = 0; b < intermediate_buffers.size(); ++b)
    {
        for (std::size_t c = 0; c < intermediate_buffers[b].size(); ++c)
        {
            intermediate_buffers[b][c].resize(frames, 0.0f);
            // Resizing may move the storage, so the pointer has to be fetched again each time.
            intermediate_pointers[b][c] = intermediate_buffers[b][c].data();
        }
    }
}
} // namespace nam::sequential

namespace
{
// Constructed during static initialisation, which links the architecture name to create_config
// without an explicit call.
const nam::ConfigParserHelper kRegisterSequential("Sequential", nam::sequential::create_config);
} // namespace
