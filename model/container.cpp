#include "model/container.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace nam::container
{
namespace
{
using json = nlohmann::json;

constexpr const char* kArchitecture = "SlimmableContainer";

std::string formatNumber(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// Missing keys and wrong types stay the JSON library's own errors, worded so that they say
// which file part is wrong.
const json& requireKey(const json& object, const char* key, const std::string& where)
{
    if (!object.is_object())
        throw json::type_error::create(304, where + " must be an object, but is " + object.type_name(), nullptr);
    const auto it = object.find(key);
    if (it == object.end())
        throw json::out_of_range::create(403, where + ": key '" + key + "' not found", nullptr);
    return *it;
}

// Leaves the audio thread's view of the active submodel to `process` again, also when a
// submodel's Reset throws.
class ActiveHold
{
public:
    explicit ActiveHold(std::atomic<bool>& flag) : flag(flag) {}
    ~ActiveHold() { flag.store(false, std::memory_order_seq_cst); }
    ActiveHold(const ActiveHold&) = delete;
    ActiveHold& operator=(const ActiveHold&) = delete;

private:
    std::atomic<bool>& flag;
};

// A hand-over that keeps failing means another thread switches sizes faster than one block
// passes; the block then stays silent rather than the audio thread spinning.
constexpr int kEnterAttempts = 4;
} // namespace

ContainerConfig::ContainerConfig(nlohmann::json config, double sampleRate)
    : config(std::move(config)), sample_rate(sampleRate)
{
}

std::unique_ptr<DSP> ContainerConfig::create(std::vector<float> /*weights*/, double sampleRate)
{
    const json& list = requireKey(config, "submodels", std::string(kArchitecture) + " config");
    if (!list.is_array() || list.empty())
        throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");

    std::vector<Submodel> submodels;
    submodels.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        const std::string where = std::string(kArchitecture) + " submodel " + std::to_string(i);
        const json& entry = list[i];
        const json& maxValue = requireKey(entry, "max_value", where);
        if (!maxValue.is_number())
            throw json::type_error::create(
                302, where + ": 'max_value' must be a number, but is " + std::string(maxValue.type_name()), nullptr);
        const json& model = requireKey(entry, "model", where);
        Submodel submodel;
        submodel.max_value = maxValue.get<double>();
        submodel.model = get_dsp(model);
        submodels.push_back(std::move(submodel));
    }
    return std::make_unique<ContainerModel>(std::move(submodels), sampleRate);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate)
{
    return std::make_unique<ContainerConfig>(config, sampleRate);
}

ContainerModel::ContainerModel(std::vector<Submodel> submodelsIn, double expectedSampleRate)
    : DSP(1, 1, expectedSampleRate), submodels(std::move(submodelsIn))
{
    if (submodels.empty())
        throw std::runtime_error("ContainerModel: no submodels provided");
    for (std::size_t i = 0; i < submodels.size(); ++i)
    {
        if (!submodels[i].model)
            throw std::runtime_error("ContainerModel: submodel " + std::to_string(i) + " has no model");
    }
    for (std::size_t i = 1; i < submodels.size(); ++i)
    {
        // Written as "not greater" so that a NaN size counts as out of order too.
        if (!(submodels[i].max_value > submodels[i - 1].max_value))
            throw std::runtime_error("ContainerModel: submodels must be sorted by ascending max_value");
    }
    if (!(submodels.back().max_value >= 1.0))
        throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
    if (expectedSampleRate != -1.0)
    {
        for (const auto& submodel : submodels)
        {
            const double rate = submodel.model->GetExpectedSampleRate();
            if (rate != -1.0 && rate != expectedSampleRate)
                throw std::runtime_error("ContainerModel: submodel sample rate mismatch (expected "
                                         + formatNumber(expectedSampleRate) + ", got " + formatNumber(rate) + ")");
        }
    }
    // The container hands the caller's one input and one output pointer straight through.
    for (std::size_t i = 0; i < submodels.size(); ++i)
    {
        const DSP& model = *submodels[i].model;
        if (model.NumInputChannels() != 1 || model.NumOutputChannels() != 1)
            throw std::runtime_error(
                "ContainerModel: submodel " + std::to_string(i) + " must have 1 input and 1 output channel (it has "
                + std::to_string(model.NumInputChannels()) + " and " + std::to_string(model.NumOutputChannels()) + ")");
    }
    active_index.store(submodels.size() - 1, std::memory_order_release);
}

ContainerModel::~ContainerModel() = default;

DSP* ContainerModel::enter_() noexcept
{
    for (int attempt = 0; attempt < kEnterAttempts; ++attempt)
    {
        const std::size_t index = active_index.load(std::memory_order_acquire);
        running_index.store(index, std::memory_order_seq_cst);
        // With the announcement visible, a switching thread either sees it and waits, or has
        // already moved the choice on, which the second read notices.
        if (holding_active.load(std::memory_order_seq_cst))
            break;
        if (active_index.load(std::memory_order_seq_cst) == index)
            return submodels[index].model.get();
    }
    running_index.store(kNone, std::memory_order_seq_cst);
    return nullptr;
}

void ContainerModel::leave_() noexcept
{
    running_index.store(kNone, std::memory_order_seq_cst);
}

void ContainerModel::wait_until_not_running_(std::size_t index) const noexcept
{
    // The audio thread stays at most one block inside a submodel that is no longer chosen.
    while (running_index.load(std::memory_order_seq_cst) == index)
        std::this_thread::yield();
}

void ContainerModel::hold_active_() noexcept
{
    holding_active.store(true, std::memory_order_seq_cst);
    wait_until_not_running_(active_index.load(std::memory_order_acquire));
}

void ContainerModel::process(float** input, float** output, int num_frames)
{
    DSP* model = enter_();
    if (model == nullptr)
    {
        if (num_frames > 0)
            std::fill(output[0], output[0] + num_frames, 0.0f);
        return;
    }
    // Leaves the submodel even if it throws, so that no switching thread waits for ever.
    struct Leave
    {
        ContainerModel& container;
        ~Leave() { container.leave_(); }
    } leave { *this };
    model->process(input, output, num_frames);
}

void ContainerModel::prewarm()
{
    std::lock_guard<std::mutex> lock(mutex);
    ActiveHold hold(holding_active);
    hold_active_();
    submodels[active_index.load(std::memory_order_acquire)].model->prewarm();
}

int ContainerModel::GetPrewarmSamples()
{
    return submodels[active_index.load(std::memory_order_acquire)].model->GetPrewarmSamples();
}

void ContainerModel::Reset(double sampleRate, int maxBufferSize)
{
    std::lock_guard<std::mutex> lock(mutex);
    processing_sample_rate = sampleRate;
    has_processing_sample_rate = true;
    SetMaxBufferSize(maxBufferSize);
    ActiveHold hold(holding_active);
    hold_active_();
    submodels[active_index.load(std::memory_order_acquire)].model->Reset(sampleRate, maxBufferSize);
}

void ContainerModel::SetPrewarmOnReset(bool prewarmOnReset)
{
    std::lock_guard<std::mutex> lock(mutex);
    DSP::SetPrewarmOnReset(prewarmOnReset);
    for (auto& submodel : submodels)
        submodel.model->SetPrewarmOnReset(prewarmOnReset);
}

void ContainerModel::SetSlimmableSize(double size)
{
    std::size_t index = submodels.size() - 1;
    for (std::size_t i = 0; i < submodels.size(); ++i)
    {
        if (submodels[i].max_value > size)
        {
            index = i;
            break;
        }
    }
    if (index == active_index.load(std::memory_order_acquire))
        return;

    std::lock_guard<std::mutex> lock(mutex);
    if (index == active_index.load(std::memory_order_acquire))
        return;
    // The chosen submodel is not active, but the audio thread may still be finishing a block
    // in it from before an earlier switch; it cannot enter it again until it is published.
    wait_until_not_running_(index);
    submodels[index].model->Reset(GetEffectiveSampleRate(), max_buffer_size);
    active_index.store(index, std::memory_order_seq_cst);
}

std::vector<double> ContainerModel::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> breakpoints;
    breakpoints.reserve(submodels.size() - 1);
    for (std::size_t i = 0; i + 1 < submodels.size(); ++i)
        breakpoints.push_back(submodels[i].max_value);
    return breakpoints;
}
} // namespace nam::container

namespace
{
const nam::ConfigParserHelper kRegisterContainer("SlimmableContainer", nam::container::create_config);
} // namespace
