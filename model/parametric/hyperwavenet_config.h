#pragma once
// The "HyperWaveNet" configuration: a WaveNet plus a hypernetwork description ("hypernet")
// whose outputs correct chosen stretches of the WaveNet's weights. Registered as a parametric
// architecture.
#include "model/parametric/get_dsp.h"
#include "model/parametric/hypernetwork.h"
#include "model/parametric/param_specs_parser.h"
#include "model/parametric/wavenet_config.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace nampar
{
/** Reads a "hypernet" object into a HypernetSpec (hidden sizes, activation, mode, rank and the
    "delta_map" targets). Throws std::runtime_error with messages beginning "HyperWaveNet". */
HypernetSpec parse_hypernet_spec(const nlohmann::json& hypernet);

namespace wavenet
{
/** A parsed "HyperWaveNet" config: the base WaveNet, the parameter specs and the hypernetwork. */
struct HyperWaveNetConfig : public ModelConfig
{
    WaveNetConfig config;
    std::vector<ParamSpec> params;
    HypernetSpec spec;

    /** Splits the weights into base WaveNet weights and the trailing hypernetwork state, checks
        every target against the base length and builds the model. Loader thread. */
    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;
};

/** Refuses condition models and packed layer arrays, reads the WaveNet configuration unchanged,
    then "params", then "hypernet". */
std::unique_ptr<ModelConfig> create_hyperwavenet_config(const nlohmann::json& config, double sampleRate);
} // namespace wavenet
} // namespace nampar
