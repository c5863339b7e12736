// Body of the size-switchable WaveNet, written for either namespace (see model/dsp.decl.ipp) but
// compiled into `nam` only: parametric files refuse slimmable arrays. Include
// model/slimmable_wavenet.h, never this file; the wrapper includes the WaveNet runtime and the
// loader first.
//
// Ownership across threads: every variant lives in a StagedSlimModel record. The building
// thread (the one calling SetSlimmableSize) creates and prepares a record, then hands it over
// through `pending_model`; the audio thread takes it with one exchange at the start of
// `process` and parks the record it ran before in one of the `retired_models` slots. Only the
// building thread frees records, so the audio thread neither allocates, frees nor locks.

#if !defined(TQ_MODEL_NS) || !defined(TQ_MODEL_PARAMETRIC)
#error "include model/slimmable_wavenet.h instead"
#endif

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace TQ_MODEL_NS
{
namespace slimmable_wavenet
{
/** A WaveNet "config" with a "slice_channels_uniform" layer array, kept as JSON until the
    weights arrive. */
class SlimmableWavenetConfig : public ModelConfig
{
public:
    SlimmableWavenetConfig(nlohmann::json configIn, double sampleRateIn)
        : config(std::move(configIn)), sample_rate(sampleRateIn)
    {
    }

    /** Parses the stored config and builds the model at full width. Loader thread; throws
        std::runtime_error (or the parser's exceptions) naming the fault. */
    std::unique_ptr<DSP> create(std::vector<float> weights, double expectedSampleRate) override;

    nlohmann::json config;
    double sample_rate;
};

/** Stores a copy of the config (its "model" member or itself) for a later create. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);

/** A WaveNet that runs at several widths cut out of one set of full-width weights.
    Size changes are built on the calling thread and taken over by the audio thread without
    locks; Reset, prewarm and SetPrewarmOnReset must not run while another thread processes. */
class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    /** One prepared variant and the per-array channel counts it runs with. */
    struct StagedSlimModel
    {
        std::unique_ptr<DSP> model;
        std::vector<int> channels;
    };

    /** Builds the full-width variant; throws std::runtime_error for inconsistent allowed
        lists, a post-stack head, or anything the full WaveNet refuses. */
    SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layer_arrays,
                     std::vector<std::vector<int>> allowed_channels, int in_channels, float head_scale, bool with_head,
                     nlohmann::json condition_dsp_config, std::vector<float> weights, double expected_sample_rate);
    ~SlimmableWavenet() override;
    SlimmableWavenet(const SlimmableWavenet&) = delete;
    SlimmableWavenet& operator=(const SlimmableWavenet&) = delete;

    /** Prewarms the active and the waiting variant. Not while processing. */
    void prewarm() override;
    /** Audio thread: adopts a waiting variant, then runs the active one. Allocates, frees and
        locks nothing. */
    void process(float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override { return 0; }
    /** Prepares the active and the waiting variant and remembers rate (Hz) and block size for
        variants built later. The object's own rate and block size stay as they are. */
    void Reset(double sampleRate, int maxBufferSize) override;
    void SetPrewarmOnReset(bool prewarmOnReset) override;

    /** 0 (smallest) .. 1 (full); below 0 counts as 0, NaN as 1. Builds and prepares the variant
        on the calling thread; the next process adopts it. Throws when the variant cannot be
        built, leaving the active and the waiting variant as they were. */
    void SetSlimmableSize(double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    /** Observers for callers that do not process at the same time (tools, tests). */
    std::vector<int> GetActiveChannels() const;
    const DSP* GetActiveModel() const;
    const DSP* GetPendingModel() const;

private:
    // The per-array channel counts a size maps to.
    std::vector<int> _channels_for_size(double size) const;
    // The weight list and the arrays of a narrower variant; throws std::runtime_error for
    // shapes that cannot be sliced.
    std::vector<float> _slice_weights(const std::vector<int>& channels,
                                      std::vector<wavenet::LayerArrayParams>& slicedArrays) const;
    std::unique_ptr<wavenet::WaveNet> _create_wavenet_for_channels(const std::vector<int>& channels) const;
    void _rebuild_model(const std::vector<int>& channels);
    void _stage_rebuild_model(const std::vector<int>& channels);
    void _pending_clear_release();
    void _pending_store_release(std::unique_ptr<StagedSlimModel> staged);
    // Frees the records the audio thread has parked. Building side only.
    void _reclaim_retired();
    // Audio thread: takes a waiting record when a retired slot is free for the one it replaces.
    void _adopt_pending() noexcept;
    std::vector<int> _full_channels() const;

    std::vector<wavenet::LayerArrayParams> layer_arrays;
    std::vector<std::vector<int>> allowed_channels;
    int in_channels;
    float head_scale;
    bool with_head;
    nlohmann::json condition_dsp_config;
    std::vector<float> weights;

    // Owned; replaced only by the thread that processes once the model is published.
    StagedSlimModel* active_model = nullptr;
    // Owned by whoever holds it: the building thread stores, the audio thread exchanges.
    std::atomic<StagedSlimModel*> pending_model { nullptr };
    // Filled by the audio thread only, emptied and freed by the building side only. Two slots
    // let every variant published after a reclaim be adopted without waiting for the next one.
    std::array<std::atomic<StagedSlimModel*>, 2> retired_models {};

    // Building side only: the counts the audio thread runs once nothing waits, and those of
    // the record last published into pending_model (staged_published says whether one was).
    std::vector<int> settled_channels;
    std::vector<int> staged_channels;
    bool staged_published = false;
    int prepared_block_size = 0;
    double prepared_sample_rate = 0.0;
    // Serialises the building side (size changes from the loader and the message thread);
    // the audio thread never takes it.
    mutable std::mutex build_mutex;
};
} // namespace slimmable_wavenet
} // namespace TQ_MODEL_NS
