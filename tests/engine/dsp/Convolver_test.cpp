/*
 * Compares a partitioned convolver with a plain time-domain convolution computed in double.
 * Helpers make a reproducible noise response, cut the signal into blocks, push them through one
 * convolver in order and express the difference as a signal-to-error ratio. The convolver keeps
 * its history between calls, so a fresh one is built for each run, and it adds to its outputs, so
 * those start from known values. Further cases check the partition layout, exact positions with a
 * unit impulse, mono responses and that processing does not touch the heap.
 */
#include "engine/dsp/Convolver.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
// A decaying noise response, different on each channel, like a real cabinet or room.
juce::AudioBuffer<float> noiseResponse(int length, int channels, unsigned seed)
{
    juce::AudioBuffer<float> response(channels, length);
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    // The time constant is a quarter of the length, so the noise has fallen to about e^-4, or
    // 0.018, at the end and the last partitions still carry a measurable signal. The lower bound
    // of 1 keeps the divisor above zero for very short and empty responses.
    const double decay = std::max(1.0, length / 4.0);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            response.setSample(c, i, noise(random) * static_cast<float>(std::exp(-i / decay)));
    return response;
}

// y = h * x in double; walks only the non-zero input samples so sparse inputs stay cheap.
std::vector<double> directConvolution(const float* h, int length, const std::vector<float>& x)
{
    // The result is cut to the input's length, like the convolver's output; the tail that would
    // ring on after the input is dropped.
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        if (x[i] == 0.0f)
            continue;
        // Limits the taps so that y[i + k] stays inside the result: with 10 samples, a response of
        // 4 and i = 8, only 2 taps are added.
        const std::size_t taps = std::min<std::size_t>(static_cast<std::size_t>(length), x.size() - i);
        for (std::size_t k = 0; k < taps; ++k)
            y[i + k] += static_cast<double>(h[k]) * x[i];
    }
    return y;
}

double signalToErrorDb(const std::vector<double>& reference, const std::vector<float>& actual)
{
    double signal = 0.0, error = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i)
    {
        signal += reference[i] * reference[i];
        const double e = reference[i] - actual[i];
        error += e * e;
    }
    // A perfect match would divide by zero, so it reports a fixed ratio far above the threshold
    // used in the tests. That threshold of 100 dB allows an error energy of 1e-10 of the signal's,
    // an RMS error of 1e-5.
    if (error == 0.0)
        return 400.0;
    return 10.0 * std::log10(signal / error);
}

// Block lengths of a pattern, cycled until the signal is used up; 0 means random lengths.
std::vector<int> blockLengths(int pattern, int total, unsigned seed)
{
    std::vector<int> lengths;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> any(1, 700);
    for (int done = 0; done < total;)
    {
        // The last block is shortened so that the lengths add up to total exactly: pattern 7 with
        // 20 samples gives 7, 7, 6. Fixed patterns ignore the seed.
        const int n = std::min(pattern == 0 ? any(random) : pattern, total - done);
        lengths.push_back(n);
        done += n;
    }
    return lengths;
}

struct Run
{
    std::vector<float> left, right;
};

Run convolve(tq::Convolver& convolver, const std::vector<float>& inLeft, const std::vector<float>& inRight,
             const std::vector<int>& blocks)
{
    // The outputs must start at zero because process adds to them. Both inputs need the same
    // length, and the blocks must not add up to more than it.
    Run out { std::vector<float>(inLeft.size(), 0.0f), std::vector<float>(inLeft.size(), 0.0f) };
    int pos = 0;
    for (const int n : blocks)
    {
        convolver.process(inLeft.data() + pos, inRight.data() + pos, out.left.data() + pos, out.right.data() + pos, n);
        pos += n;
    }
    return out;
}
} // namespace

TEST(Convolver, MatchesDirectConvolutionAtEveryPartitionBoundaryAndBlockPattern)
{
    // The lengths sit on and beside the points where the layout changes: 64 taps without any
    // stage, partitions of 64 up to 1024, partitions of 512 up to 8192, and partitions of 4096
    // beyond.
    const int lengths[] = { 1, 63, 64, 65, 1023, 1024, 1025, 8191, 8192, 8193, 48000 };
    const int patterns[] = { 1, 7, 64, 100, 511, 0 };
    for (const int length : lengths)
    {
        const auto response = noiseResponse(length, 2, static_cast<unsigned>(length));
        // Long enough to run through the whole response and past the last partition. Long
        // responses get a sparse input (two noise bursts) to keep the reference cheap.
        const int total = length + 9000;
        std::vector<float> inLeft(static_cast<std::size_t>(total), 0.0f), inRight(inLeft.size(), 0.0f);
        std::mt19937 random(7u + static_cast<unsigned>(length));
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (int i = 0; i < total; ++i)
        {
            // For the 48000 sample response only 4000 of 57000 inputs are non-zero. The second
            // burst starts at 30000, while the response to the first is still sounding, so late
            // partitions overlap with early ones.
            const bool on = length <= 8193 || i < 2500 || (i >= 30000 && i < 31500);
            if (on)
            {
                inLeft[static_cast<std::size_t>(i)] = noise(random);
                inRight[static_cast<std::size_t>(i)] = noise(random);
            }
        }
        const auto refLeft = directConvolution(response.getReadPointer(0), length, inLeft);
        const auto refRight = directConvolution(response.getReadPointer(1), length, inRight);

        for (const int pattern : patterns)
        {
            SCOPED_TRACE("response " + std::to_string(length) + ", blocks "
                         + (pattern == 0 ? std::string("random") : std::to_string(pattern)));
            // Built anew for each pattern, since leftover history from the previous one would leak
            // into the output.
            tq::Convolver convolver(response);
            const auto out = convolve(convolver, inLeft, inRight, blockLengths(pattern, total, 99u));
            // Compared without any shift, so this also proves the convolver adds no delay.
            EXPECT_GE(signalToErrorDb(refLeft, out.left), 100.0);
            EXPECT_GE(signalToErrorDb(refRight, out.right), 100.0);
        }
    }
}

TEST(Convolver, BuildsStagesForThePartitionsTheResponseNeeds)
{
    struct Case
    {
        int length;
        std::vector<int> partitionSizes;
        std::vector<int> partitionCounts;
    };
    // The first 64 taps need no stage. Then come up to 15 partitions of 64 (64 + 15 * 64 = 1024)
    // and up to 14 of 512 (1024 + 14 * 512 = 8192), and the rest uses 4096. A started partition
    // counts in full: 48000 leaves 39808 taps after 8192, or 9.72 partitions, hence 10.
    const Case cases[] = {
        { 0, {}, {} },
        { 64, {}, {} },
        { 100, { 64 }, { 1 } },
        { 1024, { 64 }, { 15 } },
        { 1025, { 64, 512 }, { 15, 1 } },
        { 48000, { 64, 512, 4096 }, { 15, 14, 10 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        tq::Convolver convolver(noiseResponse(c.length, 1, 3u));
        std::vector<int> sizes, counts;
        for (const auto& stage : convolver.getStages())
        {
            sizes.push_back(stage->getPartition());
            counts.push_back(stage->getPartitions());
        }
        EXPECT_EQ(sizes, c.partitionSizes);
        EXPECT_EQ(counts, c.partitionCounts);
    }
}

TEST(Convolver, UnitImpulseReproducesTheInputAtItsPosition)
{
    struct Case
    {
        int length;
        int position;
        float tolerance; // exact for the head; the frequency-domain stages round a little
    };
    // Position 0 lies in the head and must come out bit for bit, even with stages present.
    // Position 5000 falls in the eighth partition of 512, and 9000 falls 808 taps into the first
    // one of 4096.
    const Case cases[] = { { 1, 0, 0.0f }, { 5001, 0, 0.0f }, { 5001, 5000, 2e-6f }, { 20000, 9000, 2e-6f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.position);
        juce::AudioBuffer<float> response(1, c.length);
        // JUCE leaves the samples of a new buffer undefined, so clearing must come before the
        // impulse is set.
        response.clear();
        response.setSample(0, c.position, 1.0f);
        tq::Convolver convolver(response);

        const int total = c.position + 3000;
        std::vector<float> in(static_cast<std::size_t>(total));
        std::mt19937 random(5u);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (auto& v : in)
            v = noise(random);
        const auto out = convolve(convolver, in, in, blockLengths(0, total, 11u));
        for (int t = 0; t < total; ++t)
        {
            const float expected = t >= c.position ? in[static_cast<std::size_t>(t - c.position)] : 0.0f;
            ASSERT_NEAR(out.left[static_cast<std::size_t>(t)], expected, c.tolerance) << "at " << t;
            ASSERT_NEAR(out.right[static_cast<std::size_t>(t)], expected, c.tolerance) << "at " << t;
        }
    }
}

TEST(Convolver, MonoResponseServesBothChannels)
{
    const int length = 3000;
    const auto response = noiseResponse(length, 1, 21u);
    const int total = 6000;
    std::vector<float> inLeft(static_cast<std::size_t>(total)), inRight(inLeft.size());
    std::mt19937 random(2u);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (std::size_t i = 0; i < inLeft.size(); ++i)
    {
        inLeft[i] = noise(random);
        inRight[i] = noise(random);
    }
    tq::Convolver convolver(response);
    const auto out = convolve(convolver, inLeft, inRight, blockLengths(128, total, 0u));
    // Both references use channel 0 of the response but different inputs, so feeding one channel's
    // signal to both sides would fail.
    EXPECT_GE(signalToErrorDb(directConvolution(response.getReadPointer(0), length, inLeft), out.left), 100.0);
    EXPECT_GE(signalToErrorDb(directConvolution(response.getReadPointer(0), length, inRight), out.right), 100.0);
}

TEST(Convolver, AddsToTheOutputsInsteadOfOverwritingThem)
{
    // No response at all, one that fits in the head, and one that needs stages: each path has to
    // add to what is already there. With length 0 the outputs must keep their starting values.
    for (const int length : { 0, 40, 3000 })
    {
        SCOPED_TRACE(length);
        const auto response = noiseResponse(length, 2, 4u);
        tq::Convolver convolver(response);
        const int total = 4000;
        std::vector<float> in(static_cast<std::size_t>(total), 0.0f);
        in[10] = 1.0f;
        // Different starting values for left and right also reveal swapped outputs.
        std::vector<float> outLeft(in.size(), 0.25f), outRight(in.size(), -0.5f);
        convolver.process(in.data(), in.data(), outLeft.data(), outRight.data(), total);
        for (int t = 0; t < total; ++t)
        {
            // Bounds the response index as well: t - 10 is only used where it lies within the
            // response.
            const bool inside = t >= 10 && t - 10 < length;
            const float left = inside ? response.getSample(0, t - 10) : 0.0f;
            const float right = inside ? response.getSample(1, t - 10) : 0.0f;
            ASSERT_NEAR(outLeft[static_cast<std::size_t>(t)], 0.25f + left, 1e-5f) << "at " << t;
            ASSERT_NEAR(outRight[static_cast<std::size_t>(t)], -0.5f + right, 1e-5f) << "at " << t;
        }
    }
}

TEST(Convolver, ProcessAllocatesNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    tq::Convolver convolver(noiseResponse(48000, 2, 8u));
    // All buffers exist before the counter starts, and their 4096 samples match the largest block
    // below.
    std::vector<float> in(4096, 0.1f), outLeft(in.size()), outRight(in.size());
    const int blocks[] = { 1, 7, 64, 100, 511, 4096, 3, 2000 };
    tq::test::ScopedAllocationCounter counter;
    // The blocks add up to 6782 samples, so 20 rounds give 135640, enough to fill the 4096
    // partitions some 33 times and to catch work that only happens when one completes.
    for (int round = 0; round < 20; ++round)
        for (const int n : blocks)
            convolver.process(in.data(), in.data(), outLeft.data(), outRight.data(), n);
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
}
