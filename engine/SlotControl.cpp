/*
 * Carries one block's settings from the threads that edit them to the audio thread. Single values
 * travel as atomics, with levels already stored as linear gains, while the bands travel under a
 * spin lock together with a counter. A writer changes the bands first and raises the counter
 * afterwards; the reader compares the counter with the one it last saw and copies only when they
 * differ.
 */
#include "engine/SlotControl.h"

#include "engine/dsp/Decibels.h"

#include <algorithm>
#include <cmath>

namespace tq
{
float gainOfDb(float db) noexcept
{
    // The finite test is needed because NaN fails the comparison and would go on into the power.
    // −20 dB gives 0.1, while −100 dB gives exactly 0.
    if (!std::isfinite(db) || db <= -100.0f)
        return 0.0f;
    return dsp::dbToGainByProduct(db);
}

namespace
{
float finiteOr(float value, float fallback) noexcept
{
    return std::isfinite(value) ? value : fallback;
}
} // namespace

SlotControl::SlotControl() noexcept
{
    // The array has no initialiser in the class, so the parameters get their defined starting
    // value here.
    for (auto& p : params)
        p.store(0.0f, std::memory_order_relaxed);
}

void SlotControl::write(const BlockDesc& record) noexcept
{
    {
        const juce::SpinLock::ScopedLockType hold(lock);
        bands = record.bands;
    }

    const int blockType = static_cast<int>(record.type);
    on.exchange(record.on);
    type.exchange(static_cast<int>(typeFromInt(blockType)));
    // The fallback of −100 dB agrees with the gain of 0 that gainOfDb gives for the same damaged
    // level.
    levelDb.exchange(finiteOr(record.level, -100.0f));
    levelGain.exchange(gainOfDb(record.level));
    inputGain.exchange(gainOfDb(record.input));
    eqLevelGain.exchange(gainOfDb(record.eqLevel));

    // An equaliser block is its own equaliser, always on and after; only amplifier and
    // cabinet blocks have a switch; every other block ignores its bands.
    const bool isEq = blockType == Eq;
    eqOn.exchange(isEq || (hasSwitchableEq(blockType) && record.eqOn));
    eqPost.exchange(isEq || record.eqPost);
    invert.exchange(record.invert);
    normalize.exchange(record.normalize);
    delayMs.exchange(std::clamp(finiteOr(record.delayMs, 0.0f), 0.0f, 20.0f));
    pan.exchange(std::clamp(finiteOr(record.pan, 0.0f), -1.0f, 1.0f));

    for (int i = 0; i < kBlockParams; ++i)
        setParam(i, record.params[static_cast<std::size_t>(i)]);

    version.fetch_add(1, std::memory_order_acq_rel);
}

void SlotControl::writeBand(int index, const eq::BandSettings& band) noexcept
{
    if (index < 0 || index >= kBlockBands)
        return;
    {
        const juce::SpinLock::ScopedLockType hold(lock);
        bands[static_cast<std::size_t>(index)] = band;
    }
    version.fetch_add(1, std::memory_order_acq_rel);
}

bool SlotControl::takeBands(std::array<eq::BandSettings, kBlockBands>& out, int& seenVersion) noexcept
{
    const int current = version.load(std::memory_order_acquire);
    if (current == seenVersion)
        return false;
    if (!lock.tryEnter())
        return false;
    out = bands;
    lock.exit();
    // A write that finished after the load above is picked up with the next call.
    seenVersion = current;
    return true;
}

int SlotControl::copyBands(std::array<eq::BandSettings, kBlockBands>& out) const noexcept
{
    const juce::SpinLock::ScopedLockType hold(lock);
    out = bands;
    // Loading the counter while the lock is held means the number is never newer than the copied
    // bands, so a takeBands that starts from it cannot miss a later write.
    return version.load(std::memory_order_acquire);
}

float SlotControl::param(int index) const noexcept
{
    if (index < 0 || index >= kBlockParams)
        return 0.0f;
    return params[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

void SlotControl::setParam(int index, float value) noexcept
{
    if (index < 0 || index >= kBlockParams)
        return;
    params[static_cast<std::size_t>(index)].store(finiteOr(value, 0.0f), std::memory_order_relaxed);
}
} // namespace tq
