#pragma once

#include "engine/fx/FxCommon.h"

namespace tq::fx
{
/** The phaser: 4 to 12 swept first-order all-passes per side with saturated feedback. */
struct Phaser
{
    /** All-pass stages per choice of the stages switch. */
    static constexpr int stageCount[4] = { 4, 6, 8, 12 };

    /** Clears the state for `sampleRate`. Message thread. */
    void prepare(double sampleRate);
    /** Phases n samples of both sides in place. Audio thread. */
    void process(float* left, float* right, int n, const float* params) noexcept;

    double rate = 48000.0;
    float states[2][12] {};
    float feedback[2] {};
    double phase = 0.0;
};
} // namespace tq::fx
