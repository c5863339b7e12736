/*
 * Checks the algorithmic reverb both by ear-level measurement and by its buffers. The decay test
 * renders an impulse, and rt60 filters the response through bandPass and fits a line to its
 * falling energy, so that the result can be held against the decay setting. The other tests look
 * into the state after a run: which buffers stayed at zero in spring mode, and how short the tank
 * lines get at size 0.
 */
#include "FxTestSupport.h"

using namespace tq::test::fx;

namespace
{
/** A band-pass biquad with 0 dB peak gain (RBJ), run in place. */
void bandPass(std::vector<double>& x, double centre, double q)
{
    const double w = 2.0 * kPi * centre / kRate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    // The coefficient b1 is zero for this filter, so the recurrence below has no x1 term.
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (auto& v : x)
    {
        const double y = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
        // The older values move first, and x1 takes the input before v is overwritten with the
        // output.
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

/** Reverberation time from Schroeder's backward integration of the 1 kHz octave band: the
    slope between −5 and −25 dB, extended to 60 dB. */
double rt60(const std::vector<float>& response)
{
    std::vector<double> h(response.begin(), response.end());
    // A Q of √2 makes the band one octave wide; the second pass steepens its skirts.
    bandPass(h, 1000.0, std::sqrt(2.0));
    bandPass(h, 1000.0, std::sqrt(2.0));
    std::vector<double> energy(h.size());
    double sum = 0.0;
    // The test runs before the decrement, so the body sees size − 1 down to 0 and the unsigned
    // index never wraps inside it.
    for (std::size_t i = h.size(); i-- > 0;)
    {
        sum += h[i] * h[i];
        energy[i] = sum;
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (std::size_t i = 0; i < h.size(); ++i)
    {
        const double level = 10.0 * std::log10(energy[i] / energy[0] + 1e-300);
        if (level > -5.0 || level < -25.0)
            continue;
        const double t = static_cast<double>(i) / kRate;
        sx += t;
        sy += level;
        sxx += t * t;
        sxy += t * level;
        ++count;
    }
    // Least-squares slope in dB per second: a slope of −30 gives −60 / −30 = 2 s.
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}
} // namespace

// The feedback network loses energy only through each line's gain: its mixing matrix is
// orthogonal, scaled once. Scaled twice, every pass would lose 9 dB more and any decay
// setting would die within a fraction of a second.
TEST(Hall, ReverberationTimeFollowsDecayForRoomHallAndPlate)
{
    for (const float type : { 0.0f, 1.0f, 2.0f })
        for (const float decay : { 0.5f, 2.0f, 8.0f })
        {
            SCOPED_TRACE(testing::Message() << "type " << type << ", decay " << decay);
            const auto p = paramsOf(tq::Reverb, { { "type", type },
                                                  { "decay", decay },
                                                  { "damping", 0.0f },
                                                  { "predelay", 0.0f },
                                                  { "lowCut", 20.0f },
                                                  { "highCut", 20000.0f },
                                                  { "mix", 1.0f } });
            // Reaching −25 dB takes 25/60, about 0.42, of the decay time, so 0.8 of it covers the
            // fitted range with energy left below it.
            const auto n = static_cast<std::size_t>((0.8 * decay + 0.5) * kRate);
            auto out = render(tq::Reverb, p, Stereo(impulse(n)));
            out.left[0] -= 1.0f; // the dry impulse
            EXPECT_NEAR(rt60(out.left), decay, 0.15 * decay);
        }
}

TEST(Hall, SpringRunsOnlyTheSpringLines)
{
    const auto p = paramsOf(tq::Reverb, { { "type", 3.0f }, { "mix", 1.0f } });
    tq::fxrender::Renderer r(tq::Reverb, p);
    Stereo x(impulse(24000));
    ASSERT_TRUE(r.run(x.left, x.right));
    const auto& hall = r.state().hall;
    EXPECT_TRUE(std::all_of(hall.tank.data.begin(), hall.tank.data.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(hall.diffusers.data.begin(), hall.diffusers.data.end(), [](float v) { return v == 0.0f; }));
    double wet = 0.0;
    // Starts at 1 because the dry impulse at index 0 would count as wet sound.
    for (std::size_t i = 1; i < x.size(); ++i)
        wet += std::abs(x.left[i]) + std::abs(x.right[i]);
    EXPECT_GT(wet, 1.0);
    EXPECT_NE(x.left, x.right) << "each side has its own spring";
}

TEST(Hall, ShortestLinesKeepEightSamples)
{
    const auto p = paramsOf(tq::Reverb, { { "type", 0.0f }, { "size", 0.0f }, { "decay", 0.2f } });
    for (const double rate : { 48000.0, 8000.0 })
    {
        tq::AmpEngine::FxResource state;
        state.type = tq::Reverb;
        state.prepare(rate, p);
        state.hall.rate = rate;
        Stereo x(impulse(512));
        state.process(x.left.data(), x.right.data(), 512, p.data(), 120.0, true);
        for (float length : state.hall.tankLength)
            EXPECT_GE(length, 8.0f);
        EXPECT_TRUE(allFinite(x.left));
    }
}
