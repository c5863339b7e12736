#include "engine/dsp/Equaliser.h"
#include "tests/support/EqBands.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace
{
using tq::test::band;

// Eight active bands as a full equaliser block might hold them: both cuts at steep slopes,
// shelves, bells, a notch and a band pass, so every section kind is in the cascade.
std::array<eq::Band, 8> eightBands()
{
    const eq::BandSettings settings[8] = {
        band(3, 80.0f, 0.0f, 0.707f, 3), band(1, 120.0f, 4.0f, 0.707f, 1),  band(0, 400.0f, -3.0f, 0.9f, 1),
        band(0, 1200.0f, 2.5f, 1.4f, 1), band(5, 2500.0f, 0.0f, 4.0f, 1),   band(2, 3200.0f, -2.0f, 0.707f, 1),
        band(6, 5000.0f, 0.0f, 0.5f, 1), band(4, 9000.0f, 0.0f, 0.707f, 5),
    };
    std::array<eq::Band, 8> bands;
    for (int i = 0; i < 8; ++i)
        bands[static_cast<std::size_t>(i)] = eq::Band(48000.0, settings[i]);
    return bands;
}

// Stereo, 8 active bands at 48 kHz; items are samples per channel, so items/s ÷ 48000 is the
// real-time factor of one block equaliser. With `gliding`, every band's frequency target moves on
// each block (a knob being turned), so the bands glide and redesign on every 16-sample step until
// they settle.
void run(benchmark::State& state, bool gliding)
{
    const int block = static_cast<int>(state.range(0));
    std::array<eq::Band, 8> bands = eightBands();
    std::vector<float> inLeft(static_cast<std::size_t>(block)), inRight(static_cast<std::size_t>(block));
    for (int i = 0; i < block; ++i)
    {
        inLeft[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.031f * static_cast<float>(i));
        inRight[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.017f * static_cast<float>(i));
    }
    std::vector<float> left = inLeft, right = inRight;
    // Past the fade-in, so the loop measures steady filtering.
    for (int i = 0; i < 8; ++i)
        for (eq::Band& b : bands)
            b.process(left.data(), right.data(), std::min(block, 64));

    bool up = false;
    for (auto _ : state)
    {
        // Fresh input each time: filtering the same buffer over and over would drain it to zero.
        std::copy(inLeft.begin(), inLeft.end(), left.begin());
        std::copy(inRight.begin(), inRight.end(), right.begin());
        if (gliding)
        {
            up = !up;
            for (eq::Band& b : bands)
                b.target.freq = up ? b.target.freq * 1.5f : b.target.freq / 1.5f;
        }
        for (eq::Band& b : bands)
            b.process(left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
void EightBands(benchmark::State& state)
{
    run(state, false);
}

void EightBandsGliding(benchmark::State& state)
{
    run(state, true);
}

BENCHMARK(EightBands)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(EightBandsGliding)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
} // namespace
