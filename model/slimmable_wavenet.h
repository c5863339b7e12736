#pragma once
// nam::slimmable_wavenet: WaveNet files whose layer arrays can run at several widths.
#include "model/get_dsp.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace nam::slimmable_wavenet
{
/** The configuration for a WaveNet config with a "slice_channels_uniform" layer array. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);
} // namespace nam::slimmable_wavenet
