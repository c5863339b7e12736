/*
 * Sends impulses or noise through an engine holding only the delay and reads echo time, side,
 * level and decay from the output samples. Most tests build parameters with paramsOf and hand them
 * to render, which starts a fresh engine on each call, so no echo leaks between cases. The last
 * test keeps one Renderer alive instead, because it must switch the block off and watch its state
 * from run to run. Positions are in samples at 48 kHz, so 1 ms is 48 samples.
 */
#include "FxTestSupport.h"

#include "tests/support/Random.h"

using namespace tq::test::fx;

namespace
{
/** Index of the largest magnitude in x[from, end). */
std::size_t peakAfter(const std::vector<float>& x, std::size_t from)
{
    // The comparison below is strict, so the first of several equal peaks wins. With from at or
    // past the end the loop does not run and from itself is returned.
    std::size_t best = from;
    for (std::size_t i = from; i < x.size(); ++i)
        if (std::abs(x[i]) > std::abs(x[best]))
            best = i;
    return best;
}

double sumAround(const std::vector<float>& x, std::size_t at, std::size_t before, std::size_t after)
{
    double s = 0.0;
    // The start is unsigned, so at must not be smaller than before: it would wrap to a huge index
    // and the sum would be 0. The end is clipped to the signal.
    for (std::size_t i = at - before; i < at + after && i < x.size(); ++i)
        s += x[i];
    return s;
}
} // namespace

// A quarter at 120 BPM lasts 0.5 s, or 24000 samples, and the right side takes 1.12 times that,
// 26880. The unused time of 375 ms would give 18000, so a match also shows that sync overrides
// time. Sync 0 selects time.
TEST(Delay, EchoesAtTheSyncedOrFreeTimeWithTheRightSideLongerInStereo)
{
    struct Case
    {
        const char* name;
        float sync;
        float time;
        double tempo;
        std::size_t left;
        std::size_t right;
    };
    const Case cases[] = {
        { "1/4 at 120 BPM", 9.0f, 375.0f, 120.0, 24000, 26880 },
        { "1/4 at 90 BPM", 9.0f, 375.0f, 90.0, 32000, 35840 },
        { "free 250 ms", 0.0f, 250.0f, 120.0, 12000, 13440 },
        // 12 s asked for: the line holds 6.2 s plus its margin of 8 samples.
        { "1/1 at 20 BPM", 14.0f, 375.0f, 20.0, 297600, 297600 },
        { "1/1 below 20 BPM counts as 20", 14.0f, 375.0f, 5.0, 297600, 297600 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto p = paramsOf(tq::Delay, { { "sync", c.sync },
                                             { "time", c.time },
                                             { "mode", 0.0f },
                                             { "feedback", 0.0f },
                                             { "wow", 0.0f },
                                             { "mix", 1.0f } });
        // The impulse sits at sample 0 and the buffer runs 200 samples past the later echo, so
        // both echoes fit.
        const auto out = render(tq::Delay, p, Stereo(impulse(c.right + 200)), 64, c.tempo);
        // Searching from sample 1 keeps the input click itself from being taken for an echo.
        EXPECT_EQ(peakAfter(out.left, 1), c.left);
        EXPECT_EQ(peakAfter(out.right, 1), c.right);
        EXPECT_NEAR(out.left[c.left], 1.0f, 1e-4f);
    }
}

TEST(Delay, PingPongEchoesAlternateStartingLeft)
{
    const auto p = paramsOf(tq::Delay, { { "time", 100.0f },
                                         { "mode", 1.0f },
                                         { "feedback", 0.5f },
                                         { "wow", 0.0f },
                                         { "width", 1.0f },
                                         { "mix", 1.0f } });
    // 100 ms is 4800 samples. The extra 400 leave room for the window of the fourth echo, which
    // ends at 19500 of 19600.
    const auto out = render(tq::Delay, p, Stereo(impulse(4 * 4800 + 400)));
    for (int echo = 1; echo <= 4; ++echo)
    {
        SCOPED_TRACE(echo);
        const auto at = static_cast<std::size_t>(echo * 4800);
        double l = 0.0, r = 0.0;
        // Magnitudes are summed over a window, not read at one sample, because an echo may be
        // spread out and its positive and negative parts would cancel.
        for (std::size_t i = at - 10; i < at + 300; ++i)
        {
            l += std::abs(out.left[i]);
            r += std::abs(out.right[i]);
        }
        // Odd echoes belong to the left and even ones to the right. The factor of 100 allows the
        // silent side 1% of the other.
        if (echo % 2 == 1)
            EXPECT_GT(l, 100.0 * r);
        else
            EXPECT_GT(r, 100.0 * l);
    }
}

TEST(Delay, FeedbackSetsTheRatioOfSuccessiveEchoes)
{
    const auto p = paramsOf(tq::Delay, { { "time", 50.0f },
                                         { "mode", 0.0f },
                                         { "feedback", 0.5f },
                                         { "wow", 0.0f },
                                         { "drive", 0.0f },
                                         { "lowCut", 20.0f },
                                         { "highCut", 20000.0f },
                                         { "mix", 1.0f } });
    const auto out = render(tq::Delay, p, Stereo(impulse(4 * 2400 + 200)));
    // The cut filters smear an echo over a few samples but keep its sum.
    for (std::size_t k = 1; k < 3; ++k)
    {
        // Sums are signed here, unlike in the ping-pong test. The pairs compared are echoes 2 to 1
        // and 3 to 2, at samples 2400, 4800 and 7200.
        const double ratio = sumAround(out.left, (k + 1) * 2400, 5, 200) / sumAround(out.left, k * 2400, 5, 200);
        EXPECT_NEAR(ratio, 0.5, 0.01) << "echo " << k;
    }
}

TEST(Delay, FeedbackAboveOneStaysBounded)
{
    const auto p =
        paramsOf(tq::Delay, { { "time", 20.0f }, { "feedback", 1.1f }, { "drive", 12.0f }, { "mix", 1.0f } });
    std::vector<float> x = tq::test::randomValues(48000, 5);
    // One second of noise is followed by five of silence. At 20 ms per trip that is 250 trips, and
    // an unlimited gain of 1.1 would grow about 2e10 times, far beyond the bound of 4.
    x.resize(6 * 48000, 0.0f);
    const auto out = render(tq::Delay, p, Stereo(x));
    float peak = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i)
        peak = std::max({ peak, std::abs(out.left[i]), std::abs(out.right[i]) });
    EXPECT_TRUE(allFinite(out.left) && allFinite(out.right));
    EXPECT_LT(peak, 4.0f);
    // Two samples 499 apart are added so that one zero crossing at the very end does not look like
    // silence.
    EXPECT_GT(std::abs(out.left.back()) + std::abs(out.left[out.size() - 500]), 0.0f) << "it keeps ringing while on";
}

TEST(Delay, SwitchedOffTailDiesAndTheBlockIsThenSkipped)
{
    // The second value keeps ringing while the block is on, so its tail can end only if switching
    // off changes the loop.
    for (const float feedback : { 0.35f, 1.1f })
    {
        SCOPED_TRACE(feedback);
        const auto p = paramsOf(tq::Delay, { { "time", 100.0f }, { "feedback", feedback }, { "mix", 1.0f } });
        tq::fxrender::Renderer r(tq::Delay, p);
        auto noise = tq::test::randomValues(24000, 7, 0.5f);
        // Copied before the run, which writes its output over both buffers.
        auto right = noise;
        ASSERT_TRUE(r.run(noise, right));
        r.setOn(false);
        // At most 0.85 of feedback while off: 60 s is far more than the tail needs.
        std::vector<float> silence(4800, 0.0f), silenceR(4800, 0.0f);
        int seconds = 0;
        for (int chunk = 0; chunk < 600 && !r.state().tailFinished(); ++chunk)
        {
            // The run left its output in these buffers, so they are cleared each time. Otherwise
            // the tail would be fed back in as new input.
            std::fill(silence.begin(), silence.end(), 0.0f);
            std::fill(silenceR.begin(), silenceR.end(), 0.0f);
            r.run(silence, silenceR);
            seconds = chunk / 10;
        }
        EXPECT_TRUE(r.state().tailFinished()) << "after " << seconds << " s";
        EXPECT_GT(r.state().delay.silence.count, 48000);
        // The write position serves as a witness: had the block processed another 4800 samples, it
        // would have moved.
        const int write = r.state().delay.write;
        std::fill(silence.begin(), silence.end(), 0.0f);
        r.run(silence, silenceR);
        EXPECT_EQ(r.state().delay.write, write) << "a finished tail is not processed";
        EXPECT_EQ(silence, std::vector<float>(4800, 0.0f));
    }
}
