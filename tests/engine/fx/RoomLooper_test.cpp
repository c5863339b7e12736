/*
 * Tests the stereo room block against closed-form values for noise and impulses, and the looper as
 * a state machine. LooperRig moves the looper by changing the mode parameter and keeps the input
 * of the latest step, so a test can fade that take as the looper does and compare it with the
 * played loop. Other tests call press and process directly, which separates a press from a mere
 * parameter value. The last ones prepare again or start from a stored mode, and check what is kept
 * and that nothing records by itself.
 */
#include "FxTestSupport.h"

#include "engine/ChainView.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Random.h"

using namespace tq::test::fx;

TEST(Room, NeutralSettingsPassTheInput)
{
    const auto p =
        paramsOf(tq::Room,
                 { { "width", 1.0f }, { "amount", 0.0f }, { "size", 0.0f }, { "crossfeed", 0.0f }, { "level", 0.0f } });
    Stereo in;
    // Each side gets its own noise, so swapped or mixed channels would show.
    in.left = tq::test::randomValues(4800, 1, 0.5f);
    in.right = tq::test::randomValues(4800, 2, 0.5f);
    const auto out = render(tq::Room, p, in);
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_NEAR(out.left[i], in.left[i], 1e-6f) << i;
        ASSERT_NEAR(out.right[i], in.right[i], 1e-6f) << i;
    }
}

TEST(Room, CrossfeedMixesTheOtherSideDelayedAndLowPassed)
{
    const auto p = paramsOf(tq::Room, { { "amount", 0.0f }, { "crossfeed", 1.0f }, { "width", 1.0f } });
    Stereo in(64);
    in.left[0] = 1.0f;
    const auto out = render(tq::Room, p, in);
    // The coefficient of a one-pole low-pass at 700 Hz, about 0.912 at 48 kHz.
    const double a = std::exp(-2.0 * kPi * 700.0 / kRate);
    EXPECT_NEAR(out.left[0], 1.0 / 1.45, 1e-6);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(out.right[i], 0.0f) << i;
    // The crossfed side starts after 12 samples, 0.25 ms, at 0.45 · 0.088 / 1.45 = 0.027 and
    // shrinks by the factor a per sample. Dividing by 1.45, the sum of both paths, keeps a steady
    // signal that is equal on both sides at its level.
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_NEAR(out.right[12 + k], 0.45 * (1.0 - a) * std::pow(a, k) / 1.45, 1e-6) << k;
}

TEST(Room, WidthAndLevelShapeTheOutput)
{
    // The sides are mid ± width · side, so width 2 gives 0.5 + 1 = 1.5 and 0.5 − 1 = −0.5. The
    // last case asks for 20 dB but expects 3.98, which is 12 dB: the level is held there.
    struct Case
    {
        float width, level, left, right;
    };
    // Input left 1, right 0: mid 0.5, side 0.5.
    const Case cases[] = { { 0.0f, 0.0f, 0.5f, 0.5f },
                           { 2.0f, 0.0f, 1.5f, -0.5f },
                           { 1.0f, -6.0206f, 0.5f, 0.0f },
                           { 1.0f, 20.0f, 3.981072f, 0.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "width " << c.width << ", level " << c.level);
        const auto p = paramsOf(tq::Room, { { "amount", 0.0f }, { "width", c.width }, { "level", c.level } });
        Stereo in(16);
        in.left[3] = 1.0f;
        const auto out = render(tq::Room, p, in);
        EXPECT_NEAR(out.left[3], c.left, 1e-5f);
        EXPECT_NEAR(out.right[3], c.right, 1e-5f);
    }
}

namespace
{
constexpr float kStop = 0, kRecord = 1, kOverdub = 2, kPlay = 3, kClear = 4;

/** A looper block driven step by step with distinct input signals; dry 0 so the output is
    the loop alone. Made with a mode, as a loaded project or preset makes it. */
struct LooperRig
{
    // The mode given here is part of the stored record and not a press. With the default stop, the
    // first step to another mode is a change and acts.
    explicit LooperRig(float mode = kStop)
        : renderer(tq::Looper, paramsOf(tq::Looper, { { "mode", mode }, { "dry", 0.0f }, { "level", 0.0f } }))
    {
    }

    /** Sets the mode and runs n samples of `input` (a seed for noise, or silence for 0). */
    std::vector<float> step(float mode, std::size_t n, unsigned seed = 0)
    {
        // The looper reacts to the change of the mode value, so a second step with the same mode
        // simply continues what is running.
        auto p = paramsOf(tq::Looper, { { "dry", 0.0f }, { "level", 0.0f } });
        p[0] = mode;
        renderer.setParams(p);
        // The run overwrites its buffers, so the input is kept here. It lasts until the next step,
        // and a test that needs it longer must copy it first.
        last = seed == 0 ? std::vector<float>(n, 0.0f) : tq::test::randomValues(n, seed, 0.5f);
        Stereo x(last);
        EXPECT_TRUE(renderer.run(x.left, x.right));
        return x.left;
    }

    // In seconds: a loop of 48000 samples reads 1.0.
    float published() { return renderer.state().looper.publishedLength.load(); }

    tq::fxrender::Renderer renderer;
    std::vector<float> last;
};

/** The recording as the loop holds it: both ends faded over 3 ms. */
std::vector<float> faded(std::vector<float> x)
{
    // 3 ms are 144 samples at 48 kHz. Half the length is the upper limit, so the two ramps of a
    // very short take cannot overlap.
    const std::size_t f = std::min(x.size() / 2, static_cast<std::size_t>(0.003 * kRate));
    for (std::size_t i = 0; i < f; ++i)
    {
        // The gain is 0 at the first and the last sample, so the loop meets itself at zero where
        // it wraps.
        const float g = static_cast<float>(i) / static_cast<float>(f);
        x[i] *= g;
        x[x.size() - 1 - i] *= g;
    }
    return x;
}

// `from` is the loop position at which `out` begins; the index wraps, so the output may be longer
// than the loop.
void expectLoop(const std::vector<float>& out, const std::vector<float>& loop, std::size_t from = 0)
{
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], loop[(from + i) % loop.size()], 1e-6f) << i;
}
} // namespace

TEST(Looper, ModeSequences)
{
    const std::size_t second = 48000;
    {
        SCOPED_TRACE("record, play with faded ends, same mode again");
        LooperRig rig;
        rig.step(kRecord, second, 1);
        EXPECT_NEAR(rig.published(), 1.0f, 1e-6f);
        const auto take = faded(rig.last);
        expectLoop(rig.step(kPlay, 2 * second + 100), take);
        EXPECT_NEAR(rig.published(), 1.0f, 1e-6f);
        // The step before ran 96100 samples, two laps and 100 more, so this one must go on at loop
        // position 100.
        expectLoop(rig.step(kPlay, 1000), take, 2 * second + 100); // held: no restart
    }
    {
        SCOPED_TRACE("overdub adds into the playing loop");
        LooperRig rig;
        rig.step(kRecord, second, 1);
        auto loop = faded(rig.last);
        // While overdubbing, the output is the loop as it was before the new layer.
        const auto out = rig.step(kOverdub, second, 2);
        expectLoop(out, loop);
        // The overdub starts at position 0 and lasts exactly one lap, so the indices match. The
        // new layer is added without a fade.
        for (std::size_t i = 0; i < second; ++i)
            loop[i] += rig.last[i];
        expectLoop(rig.step(kPlay, second), loop);
    }
    {
        SCOPED_TRACE("record again discards the loop");
        LooperRig rig;
        rig.step(kRecord, second, 1);
        rig.step(kPlay, 1000);
        // With dry at 0 a looper that records is silent; hearing the old loop here would mean it
        // had not been discarded.
        const auto during = rig.step(kRecord, second / 2, 3);
        EXPECT_TRUE(std::all_of(during.begin(), during.end(), [](float v) { return v == 0.0f; }));
        EXPECT_NEAR(rig.published(), 0.5f, 1e-6f);
        const auto take = faded(rig.last);
        expectLoop(rig.step(kPlay, second), take);
    }
    {
        SCOPED_TRACE("stop then play restarts from the beginning; clear forgets");
        LooperRig rig;
        rig.step(kRecord, second / 4, 1);
        const auto take = faded(rig.last);
        rig.step(kPlay, 5000);
        const auto stopped = rig.step(kStop, 1000);
        EXPECT_TRUE(std::all_of(stopped.begin(), stopped.end(), [](float v) { return v == 0.0f; }));
        // Playback had moved 5000 samples into the loop before the stop, so a match from index 0
        // proves the restart.
        expectLoop(rig.step(kPlay, 3000), take);
        rig.step(kClear, 64);
        EXPECT_EQ(rig.published(), 0.0f);
        const auto cleared = rig.step(kPlay, 1000);
        EXPECT_TRUE(std::all_of(cleared.begin(), cleared.end(), [](float v) { return v == 0.0f; }));
    }
    {
        SCOPED_TRACE("overdub without a loop records");
        LooperRig rig;
        rig.step(kOverdub, second / 4, 5);
        const auto take = faded(rig.last);
        expectLoop(rig.step(kPlay, 1000), take);
    }
}

TEST(Looper, SixtySecondsOfRecordingFinishAndPlay)
{
    LooperRig rig;
    const auto capacity = static_cast<std::size_t>(rig.renderer.state().looper.capacity());
    ASSERT_EQ(capacity, 60u * 48000u + 1u);
    // Exactly as many samples as the buffers hold, so the take closes on the last one of this step
    // and the next step begins at the start of the loop.
    rig.step(kRecord, capacity, 6);
    const auto take = faded(rig.last);
    EXPECT_NEAR(rig.published(), capacity / kRate, 1e-4);
    // Still "Aufnahme" on the control, yet it plays, and says so.
    expectLoop(rig.step(kRecord, 2000), take);
    EXPECT_EQ(rig.renderer.state().looper.publishedState.load(), tq::fx::Looper::playing);
}

TEST(Looper, EveryPressActsEvenWhenTheModeHoldsItsValueAndItsStateSaysWhatItDoes)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    using L = tq::fx::Looper;
    // At 100 Hz the buffers hold 6001 samples, so a take reaches the limit within a few
    // hundred blocks.
    L looper;
    looper.prepare(100.0, 0.0f);
    const int capacity = looper.capacity();
    ASSERT_EQ(capacity, 6001);
    float params[3] = { 0.0f, 0.0f, 1.0f }; // mode, loop level in dB, dry
    std::vector<float> left(50), right(50);
    // Starts after the preparation and the vectors, so that only pressing and processing are
    // counted.
    const tq::test::ScopedAllocationCounter counter;
    auto run = [&](int n) {
        // Blocks of at most 50 samples; the constant input is written again each time because
        // process works in place.
        for (int done = 0; done < n; done += 50)
        {
            std::fill(left.begin(), left.end(), 0.25f);
            std::fill(right.begin(), right.end(), -0.25f);
            looper.process(left.data(), right.data(), std::min(50, n - done), params);
        }
    };
    // What a transport button does: the press, then the mode parameter.
    auto press = [&](int mode) {
        looper.press(mode);
        params[0] = static_cast<float>(mode);
    };
    auto shown = [&] { return looper.publishedState.load(); };

    EXPECT_EQ(shown(), L::stopped);
    press(1);
    run(capacity + 100);
    EXPECT_EQ(shown(), L::playing) << "the take filled the buffers; the mode still says recording";
    EXPECT_EQ(looper.loopLength, capacity);
    EXPECT_EQ(params[0], 1.0f);

    press(1);
    run(50);
    EXPECT_EQ(shown(), L::recording) << "record pressed again starts a new take";
    EXPECT_EQ(looper.recordedLength, 50);
    run(50);
    // If the value acted as a second press, the take would start over and the length would still
    // be 50.
    EXPECT_EQ(looper.recordedLength, 100) << "press and value together act once";

    press(3);
    run(50);
    EXPECT_EQ(shown(), L::playing);
    EXPECT_EQ(looper.loopLength, 100);

    // A press that reaches the looper a block before its value acts once too.
    looper.press(1);
    // The mode value is still 3 in this block, so only the press can start the recording. The
    // value follows in the next block and must not restart it, hence 100 samples and not 50.
    run(50);
    EXPECT_EQ(shown(), L::recording);
    params[0] = 1.0f;
    run(50);
    EXPECT_EQ(looper.recordedLength, 100);

    // Overdub without a loop records; pressed again, with its value unchanged, it closes the
    // take and overdubs.
    press(4);
    run(50);
    EXPECT_EQ(shown(), L::stopped);
    EXPECT_EQ(looper.loopLength, 0);
    press(2);
    run(50);
    EXPECT_EQ(shown(), L::recording);
    press(2);
    run(50);
    EXPECT_EQ(shown(), L::overdubbing);
    // The loop is the 50 samples recorded before the second press; the overdub does not lengthen
    // it.
    EXPECT_EQ(looper.loopLength, 50);

    // The mode value alone, as host automation and MIDI move it, acts on a change only.
    params[0] = 3.0f;
    run(50);
    EXPECT_EQ(shown(), L::playing);
    params[0] = 0.0f;
    run(50);
    EXPECT_EQ(shown(), L::stopped);
    run(50);
    EXPECT_EQ(shown(), L::stopped);
    EXPECT_EQ(counter.allocations(), 0u);
}

TEST(Looper, TheChainViewReportsWhatTheLooperInASlotDoes)
{
    LooperRig rig;
    const tq::ChainView view(rig.renderer.engine);
    const int slot = rig.renderer.engine.chain.front().slot;
    EXPECT_EQ(view.looperState(slot), tq::fx::Looper::stopped);
    rig.step(kRecord, 64, 1);
    EXPECT_EQ(view.looperState(slot), tq::fx::Looper::recording);
    rig.step(kOverdub, 64, 2);
    EXPECT_EQ(view.looperState(slot), tq::fx::Looper::overdubbing);
    rig.step(kPlay, 64);
    EXPECT_EQ(view.looperState(slot), tq::fx::Looper::playing);
    // −1 stands for no looper, both for a slot index out of range and for an empty slot.
    EXPECT_EQ(view.looperState(-1), -1);
    EXPECT_EQ(view.looperState(slot + 1), -1) << "an empty slot has no looper";
}

TEST(Looper, APreparationAtTheSameRateKeepsTheTakeAndTransportAndAnotherRateForgetsThem)
{
    // A device that restarts itself prepares the engine again at its rate, with any block size;
    // a device at 44.1 kHz still runs the chain at 48 kHz (its signal then passes the outer
    // resampler, so only the looper's own state is compared).
    struct Case
    {
        const char* name;
        double deviceRate;
        int deviceBlock;
    };
    const Case cases[] = { { "same rate and block", kRate, 64 },
                           { "a larger block", kRate, 4096 },
                           { "a smaller block", kRate, 16 },
                           { "a 44.1 kHz device", 44100.0, 256 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only at the chain's own rate does the signal arrive sample for sample, so only then is
        // the sound compared.
        const bool direct = c.deviceRate == kRate;
        {
            SCOPED_TRACE("playing");
            LooperRig rig;
            rig.step(kRecord, 24000, 1);
            const auto take = faded(rig.last);
            rig.step(kPlay, 640);
            rig.renderer.engine.prepare(c.deviceRate, c.deviceBlock);
            const auto& looper = rig.renderer.state().looper;
            EXPECT_EQ(looper.loopLength, 24000);
            EXPECT_EQ(looper.position, 640);
            EXPECT_EQ(looper.state, tq::fx::Looper::playing);
            EXPECT_NEAR(rig.published(), 0.5f, 1e-6f) << "the panel still shows the loop";
            if (direct)
                expectLoop(rig.step(kPlay, 30000), take, 640);
        }
        {
            SCOPED_TRACE("recording");
            LooperRig rig;
            rig.step(kRecord, 12000, 2);
            // Copied without a fade, because the take is still open when the engine is prepared.
            auto take = rig.last;
            rig.renderer.engine.prepare(c.deviceRate, c.deviceBlock);
            const auto& looper = rig.renderer.state().looper;
            EXPECT_EQ(looper.recordedLength, 12000);
            EXPECT_EQ(looper.state, tq::fx::Looper::recording);
            if (!direct)
                continue;
            rig.step(kRecord, 12000, 3);
            take.insert(take.end(), rig.last.begin(), rig.last.end());
            // The fade is applied to the joined 24000 samples, so a gap or a ramp at the point of
            // the preparation would fail.
            expectLoop(rig.step(kPlay, 30000), faded(take));
        }
    }

    SCOPED_TRACE("another rate");
    LooperRig rig;
    rig.step(kRecord, 24000, 1);
    rig.step(kPlay, 64);
    auto& state = rig.renderer.state();
    // Going to another rate and back shows that the loop is dropped for good and does not return
    // with the old rate.
    state.prepare(44100.0, rig.renderer.engine.chain.front().params);
    state.prepare(kRate, rig.renderer.engine.chain.front().params);
    EXPECT_EQ(state.looper.loopLength, 0);
    EXPECT_EQ(state.looper.state, tq::fx::Looper::stopped);
    EXPECT_EQ(rig.published(), 0.0f);
    const auto out = rig.step(kPlay, 2000);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}

TEST(Looper, AStoredModeIsNoPressTheLooperWaitsUntilOneComes)
{
    // A project or preset saved while the looper recorded or overdubbed, or after a take
    // filled the buffers (its mode still "Aufnahme"), brings that mode back; the looper must
    // not record the input by itself.
    const struct
    {
        const char* name;
        float mode;
    } modes[] = { { "Aufnahme", kRecord }, { "Overdub", kOverdub }, { "Wiedergabe", kPlay }, { "Löschen", kClear } };
    using L = tq::fx::Looper;
    for (const auto& m : modes)
    {
        SCOPED_TRACE(m.name);
        {
            SCOPED_TRACE("the looper alone, prepared with its mode");
            L looper;
            looper.prepare(100.0, m.mode);
            float params[3] = { m.mode, 0.0f, 1.0f }; // mode, loop level in dB, dry
            std::vector<float> left(50, 0.25f), right(50, -0.25f);
            for (int block = 0; block < 20; ++block)
                looper.process(left.data(), right.data(), 50, params);
            EXPECT_EQ(looper.state, L::stopped);
            EXPECT_EQ(looper.publishedState.load(), L::stopped) << "the window shows it waits";
            EXPECT_EQ(looper.recordedLength, 0);
            EXPECT_EQ(looper.loopLength, 0);
            // The parameter already says record in the first case, so it is the press and not a
            // change of value that starts the take.
            looper.press(1);
            params[0] = kRecord;
            looper.process(left.data(), right.data(), 50, params);
            EXPECT_EQ(looper.state, L::recording) << "a press records";
            EXPECT_EQ(looper.recordedLength, 50);
        }
        {
            SCOPED_TRACE("a chain made from a stored record");
            LooperRig rig(m.mode);
            const auto& record = rig.renderer.engine.chain.front();
            EXPECT_EQ(record.params[0], kStop) << "the record says what the looper does";
            // Record and control both go back to stop. The step to record further down is then a
            // real change of value and acts as one.
            EXPECT_EQ(rig.renderer.engine.controls[static_cast<std::size_t>(record.slot)].param(0), kStop);
            const auto& looper = rig.renderer.state().looper;
            Stereo input(tq::test::randomValues(4800, 1, 0.5f));
            ASSERT_TRUE(rig.renderer.run(input.left, input.right));
            EXPECT_EQ(looper.state, L::stopped);
            EXPECT_EQ(looper.recordedLength, 0);
            EXPECT_EQ(rig.published(), 0.0f);
            rig.step(kRecord, 4800, 2);
            const auto take = faded(rig.last);
            expectLoop(rig.step(kPlay, 6000), take);
        }
    }

    SCOPED_TRACE("a full take prepared at another rate, its mode still Aufnahme");
    LooperRig rig;
    auto& state = rig.renderer.state();
    rig.step(kRecord, 64, 1);
    // Moving the length forward spares a recording of a whole minute: the next 200 samples reach
    // the limit after 100 and play for the rest.
    state.looper.recordedLength = state.looper.capacity() - 100; // stands 100 samples before the limit
    rig.step(kRecord, 200, 2);
    ASSERT_EQ(state.looper.state, L::playing);
    const auto params = rig.renderer.engine.chain.front().params;
    ASSERT_EQ(params[0], kRecord);
    state.prepare(44100.0, params);
    state.prepare(kRate, params);
    // The mode is record as before, so the step brings no change and the looper must stay silent.
    const auto out = rig.step(kRecord, 4800, 3);
    EXPECT_EQ(state.looper.state, L::stopped);
    EXPECT_EQ(state.looper.recordedLength, 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}
