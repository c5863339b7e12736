#pragma once
// nam::container::ContainerModel ("SlimmableContainer"): complete models of increasing size,
// one of them active, chosen by a size from 0 to 1 while audio runs.
#include "model/dsp.h"
#include "model/get_dsp.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace nam::container
{
/** One submodel and the largest size (exclusive) it serves. */
struct Submodel
{
    double max_value = 0.0;
    std::unique_ptr<DSP> model;
};

/** The parsed "config" of a "SlimmableContainer" file; nested models load in `create`. */
class ContainerConfig : public ModelConfig
{
public:
    ContainerConfig(nlohmann::json config, double sampleRate);
    /** The weights are ignored: every submodel carries its own. Loads each "model" with get_dsp. */
    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;

    nlohmann::json config;
    double sample_rate = -1.0;
};

/** Parser of "SlimmableContainer"; keeps a copy of the configuration. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);

/** Several complete mono models of which exactly one runs.

    Threads: `SetSlimmableSize`, `Reset`, `prewarm` and `SetPrewarmOnReset` run on the message or
    loader thread and serialise on `mutex`; `process` runs on one audio thread at a time and
    never waits.
    The audio thread announces the submodel it is about to run in `running_index` and checks
    afterwards that the choice still stands; a switching thread waits until the audio thread
    has left a submodel before it resets that submodel, so no submodel is ever reset while it
    runs, and a newly chosen one is fully prepared before its index is published. */
class ContainerModel : public DSP, public SlimmableModel
{
public:
    /** Throws std::runtime_error for an empty list, a missing model, sizes not strictly
        ascending, a last size below 1, a submodel that is not mono, or a submodel rate that
        differs from a given container rate. The last (largest) submodel starts active. */
    ContainerModel(std::vector<Submodel> submodels, double expectedSampleRate);
    ~ContainerModel() override;

    /** Settles the active submodel. While it runs, `process` outputs silence. */
    void prewarm() override;
    /** Audio thread: runs the active submodel on the caller's buffers; allocates nothing and
        never waits. Outputs silence in the rare block in which a reset holds the submodel. */
    void process(float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override;
    /** Prepares the active submodel for the rate and block size; the others are prepared when
        they are chosen. */
    void Reset(double sampleRate, int maxBufferSize) override;
    void SetPrewarmOnReset(bool prewarmOnReset) override;

    /** Chooses the first submodel whose max_value exceeds the size (the last one otherwise, and
        for NaN) and prepares it before it becomes active. Returns at once, without locking,
        when that submodel is already active. */
    void SetSlimmableSize(double size) override;
    /** Every submodel's max_value except the last one's. */
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Audio thread: the submodel it may run now (announced in running_index), or null.
    DSP* enter_() noexcept;
    void leave_() noexcept;
    // Caller holds `mutex`: blocks `process` from entering the active submodel and waits
    // until the audio thread has left it.
    void hold_active_() noexcept;
    void wait_until_not_running_(std::size_t index) const noexcept;

    std::vector<Submodel> submodels;
    std::atomic<std::size_t> active_index { 0 };
    std::mutex mutex;
    // The submodel the audio thread is inside (or about to enter), kNone outside `process`.
    std::atomic<std::size_t> running_index { kNone };
    // Set while `Reset` or `prewarm` works on the active submodel.
    std::atomic<bool> holding_active { false };
};
} // namespace nam::container
