#pragma once

#include "engine/fx/FxCommon.h"

#include <array>

namespace tq::fx
{
/** The room: sixteen early reflections of a small space, stereo width and a headphone
    crossfeed. */
struct Room
{
    /** Sizes the tap line for `sampleRate` and clears the state. Message thread. */
    void prepare(double sampleRate);
    /** Runs n samples of both sides in place. Audio thread. */
    void process(float* left, float* right, int n, const float* params) noexcept;

    double rate = 48000.0;
    DelayLines taps;
    int write = 0;
    float damping = 0.0f;
    std::array<float, 32> crossL {};
    std::array<float, 32> crossR {};
    int crossIndex = 0;
    /** 700 Hz low-passes of the left-to-right and right-to-left feeds. */
    float crossLow[2] {};
};
} // namespace tq::fx
