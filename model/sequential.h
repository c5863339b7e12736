#pragma once
// nam::sequential::SequentialModel ("Sequential"): complete models run one after the other,
// each one's output feeding the next one's input.
#include "model/dsp.h"
#include "model/get_dsp.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace nam::sequential
{
/** The parsed "config" of a "Sequential" file; the checks and the nested loads run in `create`. */
class SequentialConfig : public ModelConfig
{
public:
    explicit SequentialConfig(nlohmann::json config);
    /** Throws std::runtime_error when the top-level weights are not empty (before any child is
        loaded), when "models" is missing or empty, or when a child is not a complete model. */
    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;

    nlohmann::json config;
};

/** Parser of "Sequential"; keeps a copy of the configuration. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);

/** Children in a row: child 0 reads the caller's input, the last child writes the caller's
    output, and every boundary between two children has buffers of its own. */
class SequentialModel : public DSP
{
public:
    /** Takes the children in order. Throws std::runtime_error for an empty list, a null child,
        children trained at different rates (or at a rate other than a given one), and
        neighbours whose output and input channel counts differ. The sequence's rate is the
        given one, else the first rate a child gives. */
    SequentialModel(std::vector<std::unique_ptr<DSP>> models, double expectedSampleRate);

    /** Runs silence through the whole sequence, so each child settles on what its predecessor
        makes of silence. */
    void prewarm() override;
    /** Audio thread; allocates nothing and never throws. Blocks longer than prepared run in
        pieces; before the sequence is prepared (block size 0) it outputs silence. */
    void process(float** input, float** output, int num_frames) override;
    /** The children's prewarm samples added up, at most INT_MAX. */
    int GetPrewarmSamples() override;
    /** Prepares every child without its own prewarm, then prewarms the whole sequence when
        the sequence's flag is set. */
    void Reset(double sampleRate, int maxBufferSize) override;
    void SetPrewarmOnReset(bool prewarmOnReset) override;
    /** Sizes the boundary buffers for blocks of up to maxBufferSize frames (0 when negative). */
    void SetMaxBufferSize(int maxBufferSize) override;

private:
    struct Shape
    {
        int input_channels;
        int output_channels;
        double sample_rate;
    };
    static Shape checked_shape_(const std::vector<std::unique_ptr<DSP>>& models, double expectedSampleRate);
    SequentialModel(Shape shape, std::vector<std::unique_ptr<DSP>>&& models);

    void process_piece_(float** input, float** output, int num_frames);

    std::vector<std::unique_ptr<DSP>> models;
    // Per boundary, one buffer per channel of the earlier child's output.
    std::vector<std::vector<std::vector<float>>> intermediate_buffers;
    std::vector<std::vector<float*>> intermediate_pointers;
    // The caller's channel pointers advanced to the current piece; sized at construction.
    std::vector<float*> piece_inputs;
    std::vector<float*> piece_outputs;
};
} // namespace nam::sequential
