#pragma once

#include "engine/Chain.h"
#include "engine/dsp/Equaliser.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

namespace tq
{
/** Linear factor of a gain in dB: 10^(dB / 20) above −100 dB, 0 at or below it. A value that
    is not finite reads as silence as well, so a damaged record never puts an infinite gain
    on the audio path. */
float gainOfDb(float db) noexcept;

/** The control record of one slot: the channel through which a block's settings reach the
    audio thread without a rebuild of the runtime. The engine owns one per slot (its
    AmpEngine::Control).

    Writers: the engine writes the whole record from a block record on the message thread
    (write). Host automation, MIDI and the user interface also store single fields directly —
    on, levels, the twelve parameters — which is why every field except the bands is atomic.
    The bands are copied under `lock` and announced by incrementing `version` afterwards.

    Reader: the audio thread reads the atomics whenever it needs them and takes the bands with
    takeBands, which only tries the lock and keeps the old bands while it is busy. */
struct SlotControl
{
    SlotControl() noexcept;
    SlotControl(const SlotControl&) = delete;
    SlotControl& operator=(const SlotControl&) = delete;

    /** Guards `bands`; held only while the eight bands are copied, on either side. */
    juce::SpinLock lock;
    std::array<eq::BandSettings, kBlockBands> bands {};
    /** Change counter, incremented after every complete write of the bands. */
    std::atomic<int> version { 0 };
    std::atomic<bool> on { true };
    std::atomic<float> levelGain { 1.0f };
    std::atomic<float> inputGain { 1.0f };
    std::atomic<float> eqLevelGain { 1.0f };
    std::atomic<float> levelDb { 0.0f };
    /** Block type as an int; −1 while no block uses the slot. */
    std::atomic<int> type { -1 };
    /** Effective equaliser switches (forced for an equaliser block, off for effects). */
    std::atomic<bool> eqOn { true };
    std::atomic<bool> eqPost { true };
    std::atomic<bool> invert { false };
    std::atomic<bool> normalize { true };
    /** Output delay in ms, always within 0..20. */
    std::atomic<float> delayMs { 0.0f };
    /** Output pan, always within −1..1. */
    std::atomic<float> pan { 0.0f };
    /** Effect parameters or parametric control values. Relaxed atomics: a read during a
        write may mix old and new values for one chunk, which the next chunk corrects. */
    std::array<std::atomic<float>, kBlockParams> params;

    /** Writes a block record into this control (message thread): the bands under the lock,
        then every single-value field, then the parameters, and increments `version` last.
        Delay and pan are clamped to their ranges and values that are not finite are
        replaced (delay, pan and parameters 0, levels silence), so that a damaged record
        cannot make the audio path read outside its delay lines. */
    void write(const BlockDesc& record) noexcept;

    /** Replaces one band (index 0..7; others are ignored) under the lock and announces it by
        incrementing `version`. Message thread. */
    void writeBand(int index, const eq::BandSettings& band) noexcept;

    /** Audio thread: when `version` differs from `seenVersion`, tries the lock once; on
        success copies the bands into `out`, stores the version it saw into `seenVersion` and
        returns true. Returns false when nothing changed or the lock was busy (then `out` and
        `seenVersion` are untouched and the next call tries again). Never waits. */
    bool takeBands(std::array<eq::BandSettings, kBlockBands>& out, int& seenVersion) noexcept;

    /** Message thread: copies the bands, waiting for the lock, and returns the version that
        the copy belongs to. */
    int copyBands(std::array<eq::BandSettings, kBlockBands>& out) const noexcept;

    /** Parameter i (0..11) as a relaxed load; 0 for other indices. Any thread. */
    float param(int index) const noexcept;

    /** Stores parameter i (0..11) as a relaxed store; other indices are ignored. Any
        thread. */
    void setParam(int index, float value) noexcept;
};
} // namespace tq
