#pragma once
// The WaveNet layout most captures use: two arrays of ten layers (kernel 3, dilations 1 ... 512,
// Tanh, 1x1 on the residual path), the first `first` channels wide with a head of `second`
// rows, the second `second` channels wide with a head of one. Shared by tests and benchmarks.
#include "model/wavenet_config.h"
#include "model/weight_layout.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace tq::test
{
struct CommonWaveNetOptions
{
    std::string gating = "none"; // "none", "gated" or "blended" for every layer
    int kernel = 3;
    int layers = 10;
};

inline nlohmann::json commonWaveNetConfig(int first, int second, const CommonWaveNetOptions& o = {})
{
    nlohmann::json dilations = nlohmann::json::array();
    for (int i = 0; i < o.layers; ++i)
        dilations.push_back(1 << (i % 10));
    const auto array = [&](int input, int channels, int head, bool headBias) {
        return nlohmann::json { { "input_size", input },    { "condition_size", 1 },   { "channels", channels },
                                { "head_size", head },      { "head_bias", headBias }, { "kernel_size", o.kernel },
                                { "dilations", dilations }, { "activation", "Tanh" },  { "gating_mode", o.gating } };
    };
    return { { "layers", { array(1, first, second, false), array(first, second, 1, true) } }, { "head_scale", 0.02 } };
}

/** The number of weights a config needs (parsed, counted by the layout description). */
inline std::size_t weightCountOf(const nlohmann::json& config)
{
    const auto parsed = nam::wavenet::parse_config_json(config, 48000.0);
    std::int64_t count = 1;
    for (const auto& p : parsed.layers)
        count += tq::layout::array_count(p);
    if (parsed.head)
        count += tq::layout::head_count(*parsed.head);
    return static_cast<std::size_t>(count);
}
} // namespace tq::test
