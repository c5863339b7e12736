#pragma once
// The A2 WaveNet config, shared by the tests and the benchmarks.
#include "model/a2_fast.h"

#include <nlohmann/json.hpp>

#include <cstddef>

namespace tq::test
{
/** One array of 23 layers, `channels` wide with an equal bottleneck, LeakyReLU(0.01) on every
    layer, an active 1x1 and a 16-tap head with bias: the shape the A2 model takes over. */
inline nlohmann::json a2Config(int channels = 8, double headScale = 0.02)
{
    nlohmann::json activations = nlohmann::json::array();
    for (std::size_t i = 0; i < nam::wavenet::a2_fast::kKernelSizes.size(); ++i)
        activations.push_back({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
    nlohmann::json la = {
        { "input_size", 1 },
        { "condition_size", 1 },
        { "channels", channels },
        { "bottleneck", channels },
        { "kernel_sizes", nam::wavenet::a2_fast::kKernelSizes },
        { "dilations", nam::wavenet::a2_fast::kDilations },
        { "activation", activations },
        { "layer1x1", { { "active", true }, { "groups", 1 } } },
        { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } },
    };
    return { { "layers", { la } }, { "head_scale", headScale } };
}
} // namespace tq::test
