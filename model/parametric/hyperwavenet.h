#pragma once
// nampar::wavenet::HyperWaveNet: a WaveNet whose weights a hypernetwork recomputes from the
// control values; the new weights are loaded at the start of the next processed block.
#include "model/parametric/hypernetwork.h"
#include "model/parametric/param_specs.h"
#include "model/parametric/wavenet.h"

#include <memory>
#include <optional>
#include <vector>

namespace nampar
{
namespace wavenet
{
/** Built on the loader thread. SetParams and process run on the audio thread, one after the
    other; the conditioning after a change happens inside the next process, into storage sized
    at construction. */
class HyperWaveNet : public WaveNet, public IParametricControl
{
public:
    /** base_weights are the WaveNet's weights (head scale last); state is the hypernetwork's
        serialized state. Throws (std::invalid_argument, std::runtime_error) naming the fault. */
    HyperWaveNet(int in_channels, const std::vector<LayerArrayParams>& layers, float head_scale, bool with_head,
                 std::optional<HeadParams> head, std::unique_ptr<DSP> condition_dsp, std::vector<ParamSpec> specs,
                 const HypernetSpec& spec, std::vector<float> base_weights, span<const float> state,
                 double expected_sample_rate);

    /** Conditions first when the controls changed since the last block. */
    void process(float** input, float** output, int num_frames) override;

    /** Throws std::invalid_argument (nothing changes) for a vector the hypernetwork cannot
        encode; marks the weights for recomputation only when a value changed. */
    void SetParams(span<const float> values) override;
    span<const float> GetParams() const override { return params; }
    int ParamDim() const override { return param_dim; }
    const std::vector<ParamSpec>& GetParamSpecs() const override { return param_specs; }

    /** True while a recomputation is pending (for tests and diagnostics). */
    bool IsDirty() const { return dirty; }
    /** Base weights plus the corrections last applied. */
    const std::vector<float>& GetConditionedWeights() const { return conditioned_weights; }

private:
    std::vector<ParamSpec> param_specs;
    std::vector<float> params;
    std::vector<float> base_weights;
    std::vector<float> conditioned_weights;
    Hypernetwork hypernetwork;
    bool dirty = true;
    int param_dim = 0;
};
} // namespace wavenet
} // namespace nampar
