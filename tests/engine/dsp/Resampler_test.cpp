/*
 * Tests the Lanczos resampler on its own and the container that runs a callback at a fixed inner
 * rate between two conversions. Many container tests use a callback that only copies, so
 * differences between input and output come from the resampling. fitSine turns a processed sine
 * into an amplitude and a distortion figure, while other tests compare sample counts, delays or
 * exact values. Reset comes before ProcessBlock except where the unprepared state itself is
 * tested, and random block lengths and noise come from fixed seeds so that runs repeat.
 */
#include "engine/dsp/Resampler.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double kTwoPi = 6.28318530717958647692;

template <int C>
using Identity = std::function<void(float**, float**, int)>;

template <int C>
Identity<C> copyThrough()
{
    return [](float** in, float** out, int n) {
        for (int c = 0; c < C; ++c)
            std::copy(in[c], in[c] + n, out[c]);
    };
}

// The amplitude is a peak value and does not depend on phase, so a delayed sine gives the same
// figures as an undelayed one.
struct SineFit
{
    double amplitude;
    double residualDb; // power of what is not the sine, relative to the sine
};

// Least-squares fit of a sine of known frequency (with a DC term) to x; what remains is the
// distortion and noise.
SineFit fitSine(const std::vector<float>& x, std::size_t from, std::size_t to, double frequency, double rate)
{
    // Sums of products of the three basis functions (sine, cosine and a constant) with each other
    // and with x; n is a double because it is the last entry of the matrix.
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = 0, xs = 0, xc = 0, x1 = 0;
    for (std::size_t i = from; i < to; ++i)
    {
        const double s = std::sin(kTwoPi * frequency * i / rate), c = std::cos(kTwoPi * frequency * i / rate);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        s1 += s;
        c1 += c;
        n += 1;
        xs += x[i] * s;
        xc += x[i] * c;
        x1 += x[i];
    }
    // Solve the 3x3 normal equations by Cramer's rule.
    const double m[3][3] = { { ss, sc, s1 }, { sc, cc, c1 }, { s1, c1, n } };
    const double r[3] = { xs, xc, x1 };
    const auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
               + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double coef[3];
    // Coefficient k is the determinant with column k replaced by the right-hand side, divided by
    // the plain determinant. The plain one must not be zero, so the frequency may not be 0 or half
    // the rate, where the sine term vanishes.
    for (int k = 0; k < 3; ++k)
    {
        double mk[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                mk[i][j] = j == k ? r[i] : m[i][j];
        coef[k] = det(mk) / d;
    }
    double signal = 0, residual = 0;
    for (std::size_t i = from; i < to; ++i)
    {
        const double fit = coef[0] * std::sin(kTwoPi * frequency * i / rate)
                           + coef[1] * std::cos(kTwoPi * frequency * i / rate) + coef[2];
        // The constant term is left out of the signal but is part of the fit, so a DC offset
        // counts neither as signal nor as residual.
        signal += (fit - coef[2]) * (fit - coef[2]);
        residual += (x[i] - fit) * (x[i] - fit);
    }
    // Both sums cover the same samples, so their ratio is a power ratio: a residual of one
    // millionth of the signal reads -60 dB. The floor of 1e-30 keeps a perfect fit from taking the
    // logarithm of zero.
    return { std::hypot(coef[0], coef[1]), 10 * std::log10(std::max(residual, 1e-30) / signal) };
}

// A sine through a device-rate container around an identity at 48 kHz, in random blocks.
template <int A>
std::vector<float> throughContainer(double rate, int maxBlock, double frequency, int total, unsigned seed,
                                    std::uint32_t* shortOutputs)
{
    // 48 kHz is the inner rate the callback runs at; rate is the outer one, given through Reset
    // together with the longest block that will be sent.
    dsp::ResamplingContainer<float, 2, A> container(48000.0);
    container.Reset(rate, maxBlock);
    std::vector<float> left(static_cast<std::size_t>(total)), right(left.size());
    for (int i = 0; i < total; ++i)
        left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 * std::sin(kTwoPi * frequency * i / rate));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(1, maxBlock);
    const auto identity = copyThrough<2>();
    for (int pos = 0; pos < total;)
    {
        const int n = std::min(length(random), total - pos);
        // Input and output are the same memory, so this also exercises in-place processing.
        float* io[2] = { left.data() + pos, right.data() + pos };
        container.ProcessBlock(io, io, n, identity);
        pos += n;
    }
    // Both channels got the same samples and must come out equal. EXPECT is used because the fatal
    // ASSERT form needs a function returning void.
    EXPECT_EQ(left, right);
    *shortOutputs = container.GetShortOutputCount();
    return left;
}

// Passes its input through delayed by a fixed number of samples; stands in for a container
// whose delay is known exactly.
template <int Delay>
class DelayContainer
{
public:
    explicit DelayContainer(double) {}
    void Reset(double, int) {}
    void ProcessBlock(float* const* in, float* const* out, int n, const std::function<void(float**, float**, int)>&)
    {
        for (int i = 0; i < n; ++i)
        {
            // The new sample is stored before the read, so a delay of 0 returns it at once. With a
            // delay of 1 the first output is 0 and the second is line[0], the first input.
            line.push_back(in[0][i]);
            out[0][i] = line.size() > Delay ? line[line.size() - 1 - Delay] : 0.0f;
        }
    }
    int GetPrefill() const { return 0; }

private:
    std::vector<float> line;
};
} // namespace

TEST(LanczosResampler, PhaseStepsFollowTheReducedRateRatio)
{
    // The rates share the divisor 300: 48000 / 300 = 160 and 44100 / 300 = 147. Equal rates reduce
    // to 1 and 1.
    dsp::LanczosResampler<float, 1, 12> up(44100.0f, 48000.0f);
    EXPECT_EQ(up.GetInStep(), 160);
    EXPECT_EQ(up.GetOutStep(), 147);
    EXPECT_EQ(up.GetPhaseScale(), 160);

    dsp::LanczosResampler<float, 2, 4> same(48000.0f, 48000.0f);
    EXPECT_EQ(same.GetInStep(), 1);
    EXPECT_EQ(same.GetOutStep(), 1);
    EXPECT_EQ(same.GetPhaseScale(), 1);
}

TEST(LanczosResampler, FractionalRateIsTruncatedWithOneMessage)
{
    testing::internal::CaptureStderr();
    dsp::LanczosResampler<float, 1, 12> resampler(44100.5f, 48000.0f);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "Expected long-like sample rate; got 44100.5 instead! Truncating...\n");
    // Steps of 160 and 147 show that 44100 was used; 44101 shares no factor with 48000 and would
    // give other steps.
    EXPECT_EQ(resampler.GetInStep(), 160);
    EXPECT_EQ(resampler.GetOutStep(), 147);
}

TEST(LanczosResampler, PopsNothingUntilMoreThanLobesPlusOneSamplesAreBuffered)
{
    const auto check = [](auto& resampler, int lobes) {
        float sample = 0.25f, out = 0.0f;
        const float* in[1] = { &sample };
        float* outs[1] = { &out };
        // With twelve lobes, 13 buffered samples still give nothing and the 14th lets one out; the
        // loop ends there, so it covers both sides of the limit.
        for (int pushed = 1; pushed <= lobes + 2; ++pushed)
        {
            resampler.PushSamples(in, 1);
            EXPECT_EQ(resampler.PopBlock(outs, 1), pushed > lobes + 1 ? 1u : 0u) << "after " << pushed;
        }
    };
    dsp::LanczosResampler<float, 1, 12> twelve(48000.0f, 48000.0f);
    check(twelve, 12);
    dsp::LanczosResampler<float, 1, 4> four(48000.0f, 48000.0f);
    check(four, 4);
}

TEST(LanczosResampler, FirstConstructionOnTwoThreadsAtOnceBuildsOneSetOfTables)
{
    // A lobe count no other test uses, so its tables are built here for the first time.
    using Resampler = dsp::LanczosResampler<float, 1, 7>;
    std::unique_ptr<Resampler> a, b;
    std::thread first([&] { a = std::make_unique<Resampler>(44100.0f, 48000.0f); });
    std::thread second([&] { b = std::make_unique<Resampler>(44100.0f, 48000.0f); });
    first.join();
    second.join();

    std::vector<float> in(400), outA(500), outB(500);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
    const float* ins[1] = { in.data() };
    float* oa[1] = { outA.data() };
    float* ob[1] = { outB.data() };
    a->PushSamples(ins, 400);
    b->PushSamples(ins, 400);
    // 400 samples at 44.1 kHz last as long as about 435 at 48 kHz, so a request for 500 asks for
    // more than there is, and the returned counts must agree too.
    const auto na = a->PopBlock(oa, 500);
    EXPECT_EQ(na, b->PopBlock(ob, 500));
    EXPECT_GT(na, 0u);
    EXPECT_EQ(outA, outB);
}

TEST(ResamplingContainer, MeasuredLatencyMatchesTheKnownDelays)
{
    // The container type is a template argument, so each row wraps its call in a lambda without
    // captures, which converts to a plain function pointer.
    struct Case
    {
        const char* name;
        int (*latency)();
        int expected;
        int (*prefill)();
        int expectedPrefill; // -1: not pinned
    };
    using Stereo12 = dsp::ResamplingContainer<float, 2, 12>;
    using Stereo4 = dsp::ResamplingContainer<float, 2, 4>;
    using Mono12 = dsp::ResamplingContainer<float, 1, 12>;
    const Case cases[] = {
        { "equal rates, twelve lobes", [] { return dsp::measuredLatency<Stereo12, 2>(48000.0, 48000.0); }, 31, nullptr,
          -1 },
        { "equal rates, four lobes", [] { return dsp::measuredLatency<Stereo4, 2>(48000.0, 48000.0); }, 15, nullptr,
          -1 },
        { "outer 44.1 kHz, twelve lobes", [] { return dsp::measuredLatency<Stereo12, 2>(44100.0, 48000.0); }, 29,
          [] {
              Stereo12 c(48000.0);
              c.Reset(44100.0, 256);
              return c.GetPrefill();
          },
          27 },
        { "outer 44.1 kHz, four lobes", [] { return dsp::measuredLatency<Stereo4, 2>(44100.0, 48000.0); }, 14,
          [] {
              Stereo4 c(48000.0);
              c.Reset(44100.0, 256);
              return c.GetPrefill();
          },
          12 },
        { "44.1 kHz model in the 48 kHz chain", [] { return dsp::measuredLatency<Mono12, 1>(48000.0, 44100.0); }, 31,
          nullptr, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.latency(), c.expected);
        if (c.prefill != nullptr)
        {
            EXPECT_EQ(c.prefill(), c.expectedPrefill);
        }
    }
}

TEST(ResamplingContainer, MeasuredLatencyFindsAKnownDelay)
{
    // DelayContainer ignores both rates, so the measurement must return the template argument
    // itself, whatever the rates and including a delay of zero.
    EXPECT_EQ((dsp::measuredLatency<DelayContainer<0>, 1>(48000.0, 48000.0)), 0);
    EXPECT_EQ((dsp::measuredLatency<DelayContainer<1>, 1>(48000.0, 48000.0)), 1);
    EXPECT_EQ((dsp::measuredLatency<DelayContainer<37>, 1>(44100.0, 48000.0)), 37);
    EXPECT_EQ((dsp::measuredLatency<DelayContainer<250>, 1>(22050.0, 48000.0)), 250);
    EXPECT_EQ((dsp::measuredLatency<DelayContainer<399>, 1>(96000.0, 48000.0)), 399);
}

TEST(ResamplingContainer, DeliversExactlyTheRequestedSamplesAtEveryDeviceRate)
{
    for (const double rate : { 22050.0, 44100.0, 88200.0, 96000.0, 192000.0 })
        for (const int lobes : { 12, 4 })
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(lobes) + " lobes");
            // Long random block sequences; a dropped, repeated or padded stretch would leave a
            // large residual against the fitted sine.
            const int total = static_cast<int>(rate * 1.5);
            // Starts at a wrong value, so the zero expected below has to be written by the call.
            std::uint32_t shortOutputs = 99;
            testing::internal::CaptureStderr();
            const auto out = lobes == 12 ? throughContainer<12>(rate, 512, 1000.0, total, 3u, &shortOutputs)
                                         : throughContainer<4>(rate, 512, 1000.0, total, 3u, &shortOutputs);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(shortOutputs, 0u);
            // The first 2000 samples are skipped so that the start-up delay and its transient do
            // not count as distortion.
            const auto fit = fitSine(out, 2000, out.size(), 1000.0, rate);
            EXPECT_NEAR(fit.amplitude, 0.5, 0.01);
            // The kernel's own ripple sets the floor: about -76 dB with twelve lobes, -55 dB with four.
            EXPECT_LT(fit.residualDb, lobes == 12 ? -65.0 : -48.0);
        }
}

TEST(ResamplingContainer, RoundTripFrom44100HzKeepsThePassbandAndAddsLittleDistortion)
{
    // Measured once and pinned: gain within 0.05 dB (0.3 dB where four lobes roll off) and
    // THD+N no more than 3 dB above what was measured.
    struct Case
    {
        // Gains are in dB relative to the input amplitude of 0.5 and residuals in dB relative to
        // the fitted sine, for twelve and four lobes.
        double frequency;
        double gain12, residual12;
        double gain4, residual4;
    };
    const Case cases[] = {
        { 100.0, 0.0008, -83.5, 0.0218, -55.6 },     { 1000.0, 0.0006, -76.4, 0.0217, -55.0 },
        { 5000.0, 0.0029, -71.2, -0.0145, -57.5 },   { 10000.0, -0.0067, -62.8, -0.0113, -52.5 },
        { 15000.0, 0.0013, -52.9, 0.0433, -40.0 },   { 18000.0, -0.0163, -56.4, -1.2644, -18.9 },
        { 20000.0, -0.0909, -36.7, -2.7319, -12.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.frequency) + " Hz");
        std::uint32_t shortOutputs = 0;
        const auto out12 = throughContainer<12>(44100.0, 256, c.frequency, 44100, 5u, &shortOutputs);
        const auto out4 = throughContainer<4>(44100.0, 256, c.frequency, 44100, 5u, &shortOutputs);
        const auto fit12 = fitSine(out12, 2000, out12.size(), c.frequency, 44100.0);
        const auto fit4 = fitSine(out4, 2000, out4.size(), c.frequency, 44100.0);
        EXPECT_NEAR(20 * std::log10(fit12.amplitude / 0.5), c.gain12, 0.05);
        EXPECT_LE(fit12.residualDb, c.residual12 + 3.0);
        // The comparison is strict, so the 15 kHz row keeps the 0.05 dB limit and only 18 and 20
        // kHz get 0.3 dB. The residual check has an upper limit only: at 20 kHz four lobes pass at
        // -9 dB or lower.
        EXPECT_NEAR(20 * std::log10(fit4.amplitude / 0.5), c.gain4, c.frequency > 15000.0 ? 0.3 : 0.05);
        EXPECT_LE(fit4.residualDb, c.residual4 + 3.0);
    }
}

TEST(ResamplingContainer, BlocksLongerThanPreparedAreProcessedInPieces)
{
    // One long call must equal the same samples fed in prepared-size pieces, and stay inside
    // every buffer (the sanitizer build checks the bounds).
    const int maxBlock = 64;
    const int total = 5 * maxBlock + 17;
    std::vector<float> input(static_cast<std::size_t>(total));
    std::mt19937 random(1u);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (auto& v : input)
        v = noise(random);
    const auto identity = copyThrough<1>();
    const auto run = [&](bool inPieces) {
        dsp::ResamplingContainer<float, 1, 12> container(48000.0);
        container.Reset(44100.0, maxBlock);
        std::vector<float> output(input.size(), 0.0f);
        const int step = inPieces ? maxBlock : total;
        for (int pos = 0; pos < total; pos += step)
        {
            float* in[1] = { input.data() + pos };
            float* out[1] = { output.data() + pos };
            container.ProcessBlock(in, out, std::min(step, total - pos), identity);
        }
        EXPECT_EQ(container.GetShortOutputCount(), 0u);
        return output;
    };
    // Compared without a tolerance: where a block is cut must not change a single sample.
    EXPECT_EQ(run(false), run(true));
}

TEST(ResamplingContainer, CallbackNeverSeesMoreThanTheInnerBlock)
{
    dsp::ResamplingContainer<float, 1, 4> container(96000.0);
    container.Reset(22050.0, 100);
    int largest = 0;
    const std::function<void(float**, float**, int)> probe = [&](float** in, float** out, int n) {
        largest = std::max(largest, n);
        std::copy(in[0], in[0] + n, out[0]);
    };
    std::vector<float> buffer(1000, 0.1f);
    float* io[1] = { buffer.data() };
    // The 1000-sample call is ten times the prepared 100 and, passed on whole, would hand the
    // callback about 4354 frames.
    for (const int n : { 1, 100, 37, 1000, 99 })
        container.ProcessBlock(io, io, n, probe);
    // Without this, a callback that is never called would pass the limit below.
    EXPECT_GT(largest, 0);
    EXPECT_LE(largest, container.GetMaxInnerBlock());
    EXPECT_EQ(container.GetMaxInnerBlock(), 436); // ceil(100 * 96000 / 22050)
}

TEST(ResamplingContainer, ResetWithTheSameRateAndBlockSilencesButKeepsTheDelay)
{
    const auto identity = copyThrough<1>();
    dsp::ResamplingContainer<float, 1, 12> container(48000.0);
    container.Reset(44100.0, 256);
    const int prefill = container.GetPrefill();

    std::vector<float> noise(2000);
    std::mt19937 random(4u);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (auto& v : noise)
        v = dist(random);
    float* io[1] = { noise.data() };
    for (int pos = 0; pos + 200 <= 2000; pos += 200)
    {
        io[0] = noise.data() + pos;
        container.ProcessBlock(io, io, 200, identity);
    }

    container.Reset(44100.0, 256);
    EXPECT_EQ(container.GetPrefill(), prefill);
    // The old audio is gone: silence in gives exact silence out.
    std::vector<float> silence(256, 0.0f);
    io[0] = silence.data();
    container.ProcessBlock(io, io, 256, identity);
    for (const float v : silence)
        ASSERT_EQ(v, 0.0f);

    // A unit step arrives after the same delay as through a fresh container (within the
    // sub-sample phase the earlier audio left behind).
    const auto stepDelay = [&](dsp::ResamplingContainer<float, 1, 12>& c) {
        // The delay is the index of the first output above 0.5; a step that never arrives gives
        // 512, the length of the vector.
        std::vector<float> step(512, 1.0f);
        float* p[1] = { step.data() };
        c.ProcessBlock(p, p, 256, identity);
        p[0] = step.data() + 256;
        c.ProcessBlock(p, p, 256, identity);
        return static_cast<int>(std::find_if(step.begin(), step.end(), [](float v) { return v > 0.5f; })
                                - step.begin());
    };
    dsp::ResamplingContainer<float, 1, 12> fresh(48000.0);
    fresh.Reset(44100.0, 256);
    // The other container has already processed 256 zeros since its Reset, so the new one gets the
    // same before the two are compared.
    std::vector<float> warm(256, 0.0f);
    float* w[1] = { warm.data() };
    fresh.ProcessBlock(w, w, 256, identity);
    EXPECT_NEAR(stepDelay(container), stepDelay(fresh), 1);

    // Another block size rebuilds: sized for the new block, still exactly n out.
    container.Reset(44100.0, 64);
    EXPECT_EQ(container.GetMaxBlock(), 64);
    // ceil(64 * 48000 / 44100) = ceil(69.66) = 70.
    EXPECT_EQ(container.GetMaxInnerBlock(), 70);
}

TEST(ResamplingContainer, ProcessAllocatesNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    dsp::ResamplingContainer<float, 2, 12> twelve(48000.0);
    twelve.Reset(44100.0, 512);
    dsp::ResamplingContainer<float, 2, 4> four(48000.0);
    four.Reset(96000.0, 512);
    const auto identity = copyThrough<2>();
    std::vector<float> left(4096, 0.2f), right(4096, -0.2f);
    float* io[2] = { left.data(), right.data() };
    // Counting starts here, after the containers, the callback and the buffers exist, so their own
    // allocations stay out of the total.
    tq::test::ScopedAllocationCounter counter;
    // 4096 exceeds the prepared 512 and covers the splitting path, and the outer rates of 44.1 and
    // 96 kHz cover conversion in both directions.
    for (const int n : { 1, 7, 64, 512, 100, 4096, 511, 2 })
    {
        twelve.ProcessBlock(io, io, n, identity);
        four.ProcessBlock(io, io, n, identity);
    }
    EXPECT_EQ(counter.allocations(), 0u);
}

TEST(ResamplingContainer, SilentWithoutPreparationOrCallbackAndRefusesBadRates)
{
    dsp::ResamplingContainer<float, 1, 12> container(48000.0);
    // Filled with ones, so that silence has to be written and cannot be left over from the
    // buffer's start.
    std::vector<float> buffer(64, 1.0f);
    float* io[1] = { buffer.data() };
    container.ProcessBlock(io, io, 64, copyThrough<1>());
    for (const float v : buffer)
        ASSERT_EQ(v, 0.0f);

    EXPECT_THROW(container.Reset(0.0, 64), std::invalid_argument);

    container.Reset(48000.0, 64);
    std::fill(buffer.begin(), buffer.end(), 1.0f);
    // Calling an empty std::function throws std::bad_function_call, so the container has to notice
    // it and write silence instead.
    const std::function<void(float**, float**, int)> empty;
    EXPECT_NO_THROW(container.ProcessBlock(io, io, 64, empty));
    for (const float v : buffer)
        ASSERT_EQ(v, 0.0f);
}
