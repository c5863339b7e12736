#pragma once
// nam::wavenet::a2_fast: the fixed "A2" WaveNet shape, recognised from a config object.
#include "model/get_dsp.h"

#include <nlohmann/json.hpp>

#include <array>
#include <memory>

namespace nam::wavenet::a2_fast
{
/** Kernel size and dilation of each of the 23 layers of the A2 shape. */
inline constexpr std::array<int, 23> kKernelSizes = { 6, 6, 6,  6,  6, 6, 6, 6, 6, 6, 6, 6,
                                                      6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
inline constexpr std::array<int, 23> kDilations = { 1,   3,   7, 17, 41, 101, 239, 1,  3,  7,   17, 41,
                                                    101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239 };

/** True when a WaveNet "config" has the A2 shape; then stores its channel count (8 or 3)
    through channels when that is not null. Any thread. A value of a type that cannot be read
    where the shape has a default raises the JSON library's type error. */
bool is_a2_shape(const nlohmann::json& config, int* channels);

/** The configuration for an A2-shaped config. Throws std::runtime_error
    "create_a2_fast_config: config does not match A2 shape" for any other config. */
std::unique_ptr<ModelConfig> create_a2_fast_config(const nlohmann::json& config, double sampleRate);
} // namespace nam::wavenet::a2_fast
