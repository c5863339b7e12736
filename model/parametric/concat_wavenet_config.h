#pragma once
// The "ConcatWaveNet" configuration: a WaveNet whose input channels, and every layer's
// condition, are the audio followed by the encoded control values. Registered as a parametric
// architecture.
#include "model/parametric/get_dsp.h"
#include "model/parametric/param_specs_parser.h"
#include "model/parametric/wavenet_config.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace nampar
{
namespace wavenet
{
/** A parsed "ConcatWaveNet" config: the inner WaveNet's configuration (in_channels and every
    condition_size = 1 + encoded width) and the parameter specs. */
struct ConcatWaveNetConfig : public ModelConfig
{
    WaveNetConfig config;
    std::vector<ParamSpec> params;

    /** Builds the WaveNet (which checks the weight count) and wraps it. Loader thread. */
    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;
};

/** Refuses condition models, packed and slimmable layer arrays, reads "params", then the
    WaveNet configuration with the channel counts the parameters imply. */
std::unique_ptr<ModelConfig> create_concat_wavenet_config(const nlohmann::json& config, double sampleRate);
} // namespace wavenet
} // namespace nampar
