#pragma once

#include "engine/AmpEngine.h"
#include "engine/fx/IrHall.h"

#include <array>

namespace tq
{
/** The effect state of one effect slot, shared with the runtimes through a shared pointer.
    Built and prepared on the message thread while no published runtime uses it; processed by
    the audio thread inside the lane processing.

    The chain frame relies only on this interface; the effects themselves fill it in. Until an
    effect kind has its processing, its block passes the signal unchanged (with the frame's
    gains and fades) and, for the ringing kinds, has no tail. */
struct AmpEngine::FxResource
{
    FxResource() = default;

    /** Prepares the part of `type` for `sampleRate` with the block's parameters and records
        the rate. Message thread. */
    void prepare(double sampleRate, const std::array<float, kBlockParams>& params);

    /** Runs the effect of `type` in place on n samples. `on` is false while a switched-off
        delay, reverb or hall rings out (it is then fed silence). Audio thread; allocates and
        locks nothing and must not throw (the chain silences the block's chunk if it does,
        which is why this is not noexcept). */
    void process(float* left, float* right, int numSamples, const float* params, double tempo, bool on);

    /** For the ringing kinds (delay, reverb, hall): the tail of a switched-off effect has died
        away, so the block can be skipped. Audio thread. */
    bool tailFinished() const noexcept;

    /** Frees the hall convolvers the audio thread handed back. Message thread. */
    void releaseRetired();

    /** The impulse-response reverb's part. */
    fx::IrHall irHall;

    /** Block type (BlockType as int) whose part is used; set by the owner before prepare. */
    int type = Delay;
    /** Rate of the last prepare; the chain runs the effect only within 0.5 Hz of its rate. */
    double preparedRate = 48000.0;
};
} // namespace tq
