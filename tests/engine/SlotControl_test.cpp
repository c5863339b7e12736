/*
 * Pins down how one slot's settings reach the audio thread. A record is written whole into a
 * control object, which cleans up its numbers, turns decibels into linear gains and raises a
 * version; the reader compares that version with the last one it saw and copies the bands only
 * when they differ. Scalar values are read directly as atomics, while the bands are plain data
 * behind a lock that the reader tries but does not wait for. The cases run from an unused slot
 * through conversion and damaged input to several threads at once.
 */
#include "engine/SlotControl.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
using tq::BlockDesc;
using tq::SlotControl;

TEST(SlotControl, NeverUsedSlotHasTheEmptyValues)
{
    SlotControl c;
    // Comparing with a default-built object ties an unused slot to whatever frequency BandSettings
    // declares, so changing that default needs no edit here.
    const eq::BandSettings defaults {};
    for (const auto& b : c.bands)
    {
        EXPECT_FALSE(b.on);
        EXPECT_EQ(b.freq, defaults.freq);
    }
    EXPECT_EQ(c.version.load(), 0);
    EXPECT_TRUE(c.on.load());
    EXPECT_EQ(c.levelGain.load(), 1.0f);
    EXPECT_EQ(c.inputGain.load(), 1.0f);
    EXPECT_EQ(c.eqLevelGain.load(), 1.0f);
    EXPECT_EQ(c.levelDb.load(), 0.0f);
    // A slot that no record has reached holds type -1, whereas a written record with an unknown
    // type ends up as Eq.
    EXPECT_EQ(c.type.load(), -1);
    EXPECT_TRUE(c.eqOn.load());
    EXPECT_TRUE(c.eqPost.load());
    EXPECT_FALSE(c.invert.load());
    EXPECT_TRUE(c.normalize.load());
    EXPECT_EQ(c.delayMs.load(), 0.0f);
    EXPECT_EQ(c.pan.load(), 0.0f);
    for (int i = 0; i < tq::kBlockParams; ++i)
        EXPECT_EQ(c.param(i), 0.0f);
}

TEST(SlotControl, GainOfDecibels)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float db;
        double gain;
    };
    // Silence starts at -100 dB inclusive: that value and -100.5 give exactly 0, while -99.9 still
    // gives about 1.0116e-5. NaN and both infinities count as silence too, so plus infinity does
    // not become an infinite gain.
    const Case cases[] = {
        { 0.0f, 1.0 },
        { -100.0f, 0.0 },
        { -100.5f, 0.0 },
        { -99.9f, std::pow(10.0, -99.9 / 20.0) },
        { -6.0f, std::pow(10.0, -6.0 / 20.0) },
        { 12.0f, std::pow(10.0, 12.0 / 20.0) },
        { nan, 0.0 },
        { -inf, 0.0 },
        { inf, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.db);
        // The tolerance scales with the expected gain, about 4e-5 at 12 dB. Where the expected
        // gain is 0 the tolerance is 0 as well, so the silent cases must match exactly.
        EXPECT_NEAR(tq::gainOfDb(c.db), c.gain, c.gain * 1e-5);
    }
    EXPECT_EQ(tq::gainOfDb(-100.0f), 0.0f);
    EXPECT_NEAR(tq::gainOfDb(-99.9f), 1.0116e-5, 1e-8);
}

TEST(SlotControl, WriteCopiesTheRecordAndBumpsTheVersionOnce)
{
    BlockDesc r;
    r.slot = 4;
    r.type = tq::Cab;
    r.on = false;
    r.level = -6.0f;
    r.input = 6.0f;
    // Exactly the silence limit, so the stored gain has to be 0 and not 1e-5.
    r.eqLevel = -100.0f;
    r.invert = true;
    r.normalize = false;
    r.delayMs = 7.5f;
    r.pan = -0.25f;
    r.bands[6].on = true;
    r.bands[6].gain = 3.0f;
    // Multiples of one half are exact in float, which allows comparing for equality, and distinct
    // values would expose a shifted index.
    for (int i = 0; i < tq::kBlockParams; ++i)
        r.params[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(i);

    SlotControl c;
    c.write(r);
    EXPECT_EQ(c.version.load(), 1);
    EXPECT_EQ(c.type.load(), tq::Cab);
    EXPECT_FALSE(c.on.load());
    EXPECT_EQ(c.levelDb.load(), -6.0f);
    EXPECT_NEAR(c.levelGain.load(), std::pow(10.0, -6.0 / 20.0), 1e-6);
    EXPECT_NEAR(c.inputGain.load(), std::pow(10.0, 6.0 / 20.0), 1e-6);
    EXPECT_EQ(c.eqLevelGain.load(), 0.0f);
    EXPECT_TRUE(c.invert.load());
    EXPECT_FALSE(c.normalize.load());
    EXPECT_EQ(c.delayMs.load(), 7.5f);
    EXPECT_EQ(c.pan.load(), -0.25f);
    EXPECT_TRUE(c.bands[6].on);
    EXPECT_EQ(c.bands[6].gain, 3.0f);
    for (int i = 0; i < tq::kBlockParams; ++i)
        EXPECT_EQ(c.param(i), 0.5f * static_cast<float>(i));

    // Writing an identical record still counts as a change, because the version follows the number
    // of writes and not the contents.
    c.write(r);
    EXPECT_EQ(c.version.load(), 2);
}

TEST(SlotControl, EffectiveEqualiserSwitchesByType)
{
    struct Case
    {
        tq::BlockType type;
        bool recordOn, recordPost;
        bool eqOn, eqPost;
    };
    // The types fall into three groups: Eq forces both flags on whatever the record says, Amp and
    // Cab take both from the record, and the others listed keep the equaliser off but still pass
    // eqPost through. A Delay record with eqOn true and eqPost false therefore ends with both
    // false.
    const Case cases[] = {
        { tq::Eq, false, false, true, true },    { tq::Eq, true, true, true, true },
        { tq::Amp, true, false, true, false },   { tq::Amp, false, true, false, true },
        { tq::Cab, true, true, true, true },     { tq::Cab, false, false, false, false },
        { tq::Delay, true, true, false, true },  { tq::Delay, true, false, false, false },
        { tq::Plugin, true, true, false, true }, { tq::IrHall, true, true, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(tq::typeId(c.type));
        BlockDesc r;
        r.type = c.type;
        r.eqOn = c.recordOn;
        r.eqPost = c.recordPost;
        SlotControl control;
        control.write(r);
        EXPECT_EQ(control.eqOn.load(), c.eqOn);
        EXPECT_EQ(control.eqPost.load(), c.eqPost);
    }
}

TEST(SlotControl, DamagedNumbersAreKeptOffTheAudioPath)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float delayMs, pan, level, param;
        float wantDelay, wantPan, wantLevelDb, wantParam;
    };
    // Finite delays and pans are clamped (500 to 20, -9 to -1), but non-finite values go to a
    // neutral one and not to the nearest limit: an infinite delay becomes 0, not 20, and a NaN
    // level becomes -100 dB. Level -120 and parameter -3 are finite and stored unchanged.
    const Case cases[] = {
        { "in range", 20.0f, 1.0f, 6.0f, 3.0f, 20.0f, 1.0f, 6.0f, 3.0f },
        { "too large", 500.0f, 4.0f, 6.0f, 3.0f, 20.0f, 1.0f, 6.0f, 3.0f },
        { "negative", -3.0f, -9.0f, -120.0f, -3.0f, 0.0f, -1.0f, -120.0f, -3.0f },
        { "not a number", nan, nan, nan, nan, 0.0f, 0.0f, -100.0f, 0.0f },
        { "infinite", inf, -inf, inf, inf, 0.0f, 0.0f, -100.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BlockDesc r;
        r.delayMs = c.delayMs;
        r.pan = c.pan;
        r.level = c.level;
        r.params[2] = c.param;
        // 99 names no block type, so each case also exercises the fallback to Eq.
        r.type = static_cast<tq::BlockType>(99);
        SlotControl control;
        control.write(r);
        EXPECT_EQ(control.delayMs.load(), c.wantDelay);
        EXPECT_EQ(control.pan.load(), c.wantPan);
        EXPECT_EQ(control.levelDb.load(), c.wantLevelDb);
        EXPECT_EQ(control.param(2), c.wantParam);
        EXPECT_TRUE(std::isfinite(control.levelGain.load()));
        EXPECT_EQ(control.type.load(), tq::Eq);
    }
}

TEST(SlotControl, ReaderTakesBandsOnlyWhenChangedAndNeverWaitsForTheLock)
{
    SlotControl c;
    std::array<eq::BandSettings, tq::kBlockBands> held {};
    int seen = c.version.load();
    EXPECT_FALSE(c.takeBands(held, seen)) << "nothing written yet";

    eq::BandSettings band;
    band.on = true;
    band.freq = 440.0f;
    c.writeBand(3, band);
    c.writeBand(8, band);  // ignored
    c.writeBand(-1, band); // ignored
    // Of the three writes only the one with a valid index may raise the version, otherwise readers
    // would copy unchanged bands.
    EXPECT_EQ(c.version.load(), 1);

    // The writer holds the lock: the reader keeps its old bands and its old version.
    c.lock.enter();
    // The calling thread itself holds the lock, so a takeBands that waited would hang here.
    // Leaving seen at 0 is what lets a later call still notice the pending change.
    EXPECT_FALSE(c.takeBands(held, seen));
    EXPECT_EQ(seen, 0);
    EXPECT_FALSE(held[3].on);
    c.lock.exit();

    {
        tq::test::ScopedAllocationCounter counter;
        EXPECT_TRUE(c.takeBands(held, seen));
        if (tq::test::ScopedAllocationCounter::isActive())
        {
            EXPECT_EQ(counter.allocations(), 0u);
        }
    }
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(held[3].on);
    EXPECT_EQ(held[3].freq, 440.0f);
    EXPECT_FALSE(c.takeBands(held, seen)) << "same version again";

    std::array<eq::BandSettings, tq::kBlockBands> copy {};
    // The returned version tells the caller which state the copy belongs to.
    EXPECT_EQ(c.copyBands(copy), 1);
    EXPECT_EQ(copy[3].freq, 440.0f);
}

TEST(SlotControl, WritersOnSeveralThreadsAndTheAudioReaderDoNotRace)
{
    // Host automation, MIDI and the message thread store single fields while the audio
    // thread reads; under the thread sanitizer this shows any field that is not atomic.
    SlotControl c;
    std::atomic<bool> stop { false };
    std::thread audio([&] {
        std::array<eq::BandSettings, tq::kBlockBands> held {};
        int seen = 0;
        float sink = 0.0f;
        while (!stop.load())
        {
            c.takeBands(held, seen);
            for (int i = 0; i < tq::kBlockParams; ++i)
                sink += c.param(i);
            sink += c.levelGain.load() + c.delayMs.load() + c.pan.load();
        }
        volatile float keep = sink; // keeps the reads from being optimised away
        (void) keep;
    });
    std::thread automation([&] {
        for (int n = 0; n < 20000; ++n)
            c.setParam(n % tq::kBlockParams, static_cast<float>(n));
    });
    std::thread midi([&] {
        for (int n = 0; n < 20000; ++n)
        {
            c.on.store((n & 1) != 0);
            c.levelGain.store(tq::gainOfDb(static_cast<float>(-(n % 60))));
        }
    });
    BlockDesc r;
    r.type = tq::Amp;
    for (int n = 0; n < 2000; ++n)
    {
        r.bands[0].gain = static_cast<float>(n % 12);
        c.write(r);
    }
    // The writers are joined before the reader is told to stop, so the reader keeps going until
    // their last store.
    automation.join();
    midi.join();
    stop.store(true);
    audio.join();
    // Only write raises the version here; setParam and the direct stores leave it alone, so 2000
    // records give 2000. The last record's gain is 1999 % 12 = 7, and the bands can be read
    // without the lock because the other threads have ended.
    EXPECT_EQ(c.version.load(), 2000);
    EXPECT_EQ(c.bands[0].gain, static_cast<float>(1999 % 12));
}
} // namespace
