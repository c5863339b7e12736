/*
 * Holds the current control values and turns a change in them into new WaveNet weights. SetParams
 * only stores the values and sets dirty; the next process rebuilds conditioned_weights, loads them
 * and then renders. Because dirty starts true, the first block is conditioned on the defaults.
 */
#include "model/parametric/hyperwavenet.h"

#include <stdexcept>
#include <string>

namespace nampar
{
namespace wavenet
{
// The WaveNet base is constructed before any member, so it reads baseWeights before the move
// empties it. Members follow in declaration order: param_specs must precede hypernetwork, and
// base_weights its copy.
HyperWaveNet::HyperWaveNet(int in_channels, const std::vector<LayerArrayParams>& layers, float head_scale,
                           bool with_head, std::optional<HeadParams> head, std::unique_ptr<DSP> condition_dsp,
                           std::vector<ParamSpec> specs, const HypernetSpec& spec, std::vector<float> baseWeights,
                           span<const float> state, double expected_sample_rate)
    : WaveNet(in_channels, layers, head_scale, with_head, std::move(head), baseWeights, std::move(condition_dsp),
              expected_sample_rate),
      param_specs(std::move(specs)), base_weights(std::move(baseWeights)), conditioned_weights(base_weights),
      hypernetwork(spec, param_specs, state), param_dim(static_cast<int>(param_specs.size()))
{
    params.reserve(param_specs.size());
    for (const ParamSpec& p : param_specs)
        params.push_back(p.default_value);
    if (param_specs.empty())
        throw std::invalid_argument("HyperWaveNet: param_specs must contain at least one parameter");
    // A target outside the base weights would make every conditioning fail on the audio thread;
    // refuse it while loading instead.
    for (const Hypernetwork::Target& target : spec.targets)
        if (static_cast<std::size_t>(target.export_offset) + static_cast<std::size_t>(target.numel)
            > base_weights.size())
            throw std::invalid_argument("HyperWaveNet: target '" + target.name
                                        + "' export range exceeds base weight length.");
    hypernetwork.ValidateParams(params);
}

void HyperWaveNet::SetParams(span<const float> values)
{
    hypernetwork.ValidateParams(values);
    bool changed = false;
    // Written as a negated equality so that a NaN would count as a change.
    for (std::size_t i = 0; i < values.size(); ++i)
        changed = changed || !(values[i] == params[i]);
    if (!changed)
        return;
    std::copy(values.begin(), values.end(), params.begin());
    dirty = true;
}

void HyperWaveNet::process(float** input, float** output, int num_frames)
{
    if (dirty)
    {
        // Starts from base_weights each time, so corrections never accumulate. A throw here or in
        // set_weights_ leaves dirty set.
        hypernetwork.ApplyConditioning(base_weights, params, conditioned_weights);
        set_weights_(conditioned_weights);
        dirty = false;
    }
    WaveNet::process(input, output, num_frames);
}
} // namespace wavenet
} // namespace nampar
