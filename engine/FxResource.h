#pragma once

#include "engine/AmpEngine.h"
#include "engine/fx/Chorus.h"
#include "engine/fx/Comp.h"
#include "engine/fx/Delay.h"
#include "engine/fx/Drive.h"
#include "engine/fx/Filter.h"
#include "engine/fx/Flanger.h"
#include "engine/fx/Hall.h"
#include "engine/fx/IrHall.h"
#include "engine/fx/Looper.h"
#include "engine/fx/Octaver.h"
#include "engine/fx/Phaser.h"
#include "engine/fx/PitchShifter.h"
#include "engine/fx/Room.h"
#include "engine/fx/Tremolo.h"
#include "engine/fx/Volume.h"
#include "engine/fx/Wah.h"

#include <array>

namespace tq
{
/** The effect state of one effect slot, shared with the runtimes through a shared pointer.
    Built and prepared on the message thread while no published runtime uses it; processed by
    the audio thread inside the lane processing. It holds every kind's part side by side;
    only the part of its block type is sized and run, by the runner of the type's row in the
    effect registry (engine/fx/EffectRegistry.h). */
struct AmpEngine::FxResource
{
    FxResource() = default;

    /** Prepares the part of `type` for `sampleRate` with the block's parameters and records
        the rate. Lines are reallocated only when their length changes. Message thread. */
    void prepare(double sampleRate, const std::array<float, kBlockParams>& params);

    /** Runs the effect of `type` in place on n samples with the block's twelve parameters.
        `tempo` in BPM (values below 20 count as 20). `on` is false while a switched-off
        delay, reverb or hall rings out (its input then ramps to silence). Audio thread;
        allocates, locks and throws nothing. */
    void process(float* left, float* right, int numSamples, const float* params, double tempo, bool on) noexcept;

    /** For the ringing kinds (delay, reverb, hall): the tail of a switched-off effect has died
        away, so the block can be skipped. Audio thread. */
    bool tailFinished() const noexcept;

    /** Frees the hall convolvers the audio thread handed back. Message thread. */
    void releaseRetired();

    fx::Delay delay;
    fx::Hall hall;
    /** The impulse-response reverb's part. */
    fx::IrHall irHall;
    fx::Comp comp;
    fx::Filter filter;
    fx::Wah wah;
    fx::PitchShifter pitch;
    fx::Octaver octaver;
    fx::Flanger flanger;
    fx::Phaser phaser;
    fx::Chorus chorus;
    fx::Tremolo tremolo;
    fx::Drive drive;
    fx::Volume volume;
    fx::Room room;
    fx::Looper looper;

    /** Block type (BlockType as int) whose part is used; set by the owner before prepare. */
    int type = Delay;
    /** Rate of the last prepare; the chain runs the effect only within 0.5 Hz of its rate. */
    double preparedRate = 48000.0;
};
} // namespace tq
