#pragma once

#include "engine/fx/Svf.h"

#include <atomic>

namespace tq::fx
{
/** The filter (wah voicing, low-, band- or high-pass) moved by a fixed setting, the playing
    level, a triggered envelope or an LFO. Publishes its modulation position for the panel. */
struct Filter
{
    /** Clears the state for `sampleRate`; arms the trigger. Message thread. */
    void prepare(double sampleRate);
    /** Filters n samples of both sides in place. Audio thread. */
    void process(float* left, float* right, int n, const float* params) noexcept;

    double rate = 48000.0;
    SvfState svf[2];
    float follower = 0.0f;
    float fast = 0.0f;
    float slow = 0.0f;
    float envelope = 0.0f;
    bool active = false;
    bool armed = true;
    /** Level of the note that fired the envelope, dB. */
    float peak = -120.0f;
    double phase = 0.0;
    /** Last modulation position of a block, 0 … 1, for the panel. */
    std::atomic<float> modulation { 0.0f };
};
} // namespace tq::fx
