#pragma once
// Reproducible pseudo-random weights and signals: the same seed gives the same values on every
// run, so a failing case can be replayed.
#include <cstddef>
#include <random>
#include <vector>

namespace tq::test
{
/** `count` values drawn uniformly from [-scale, scale). */
inline std::vector<float> randomValues(std::size_t count, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> values(count);
    for (auto& v : values)
        v = dist(rng);
    return values;
}

/** `channels` channels of `frames` values drawn uniformly from [-scale, scale), filled one
    channel after the other from a single generator. */
inline std::vector<std::vector<float>> randomSignal(int channels, int frames, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<std::vector<float>> signal(static_cast<std::size_t>(channels),
                                           std::vector<float>(static_cast<std::size_t>(frames)));
    for (auto& channel : signal)
        for (auto& v : channel)
            v = dist(rng);
    return signal;
}
} // namespace tq::test
