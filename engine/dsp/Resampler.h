#pragma once

#include "engine/dsp/HeapBuf.h"
#include "model/in_pieces.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

namespace dsp
{
namespace detail
{
/** Writes the one line about a sample rate with a fractional part (message or loader thread). */
void reportFractionalRate(double rate);
/** Writes the one line about a container that produced fewer samples than asked for. */
void writeShortOutputLine(std::ostream& out, int produced, int expected);
/** Lanczos kernel values, 8193 rows x 2A taps, and the row-to-row differences used for
    linear interpolation between rows. Built once per lobe count. */
struct LanczosTables
{
    std::vector<float> sTable;
    std::vector<float> sDeltaTable;
};
const LanczosTables& lanczosTables(int lobes);
} // namespace detail

/** Converts one channel of a whole response from `fromRate` to `toRate` with a 200-tap
    Blackman-windowed sinc, cut off at the lower of the two Nyquist frequencies, read from a
    table. Adds no delay: output k is the input read at time k / toRate, so a response keeps its
    timing at every rate. Unit gain at DC; `max(1, ceil(length * toRate / fromRate))` samples.
    Throws std::length_error when the result would not fit an int. Message or loader thread. */
std::vector<float> resampleResponse(const float* x, int length, double fromRate, double toRate);

/** Streaming sample-rate converter for C channels of T, interpolating with a Lanczos kernel
    of A lobes (2A taps). Tracks the exact rational ratio of two integer rates, so it never
    drifts. Built on the loader or message thread; Push/Pop run on the audio thread and
    neither allocate, lock nor throw. */
template <typename T, int C, int A>
class LanczosResampler
{
public:
    static constexpr int kRingSize = 131072;
    static constexpr int kRingMask = kRingSize - 1;
    static constexpr int kTableRows = 8192;

    /** Rates in Hz; a fractional part is truncated (with one line on standard error). */
    LanczosResampler(float inputRateHz, float outputRateHz)
        : history(static_cast<std::size_t>(C) * 2 * kRingSize, T {}), inputRate(inputRateHz), outputRate(outputRateHz)
    {
        SetPhases();
        const auto& tables = detail::lanczosTables(A);
        sTable = tables.sTable.data();
        sDeltaTable = tables.sDeltaTable.data();

        // The ratio of two whole rates repeats its phases every phaseScale outputs: with few of
        // them, each phase's weights are interpolated once here instead of at every output.
        if (phaseScale <= kMaxPhaseRows)
        {
            phaseWeights.resize(static_cast<std::size_t>(phaseScale) * 2 * A);
            for (std::int64_t r = 0; r < phaseScale; ++r)
                weightsFor(r == 0 ? 1.0 : static_cast<double>(r) / static_cast<double>(phaseScale),
                           phaseWeights.data() + static_cast<std::size_t>(r) * 2 * A);
        }
    }

    /** Appends n samples of every channel. */
    void PushSamples(const T* const* inputs, int n) noexcept
    {
        if (n <= 0)
            return;
        // Every sample goes to both copies of the doubled ring, in at most two runs each.
        for (int done = 0; done < n;)
        {
            const int run = std::min(n - done, kRingSize - writeIndex);
            for (int c = 0; c < C; ++c)
            {
                T* ring = channel(c);
                std::copy(inputs[c] + done, inputs[c] + done + run, ring + writeIndex);
                std::copy(inputs[c] + done, inputs[c] + done + run, ring + writeIndex + kRingSize);
            }
            writeIndex = (writeIndex + run) & kRingMask;
            done += run;
        }
        inPhase += static_cast<std::int64_t>(n) * inStep;
    }

    /** Writes up to `maxCount` output samples per channel; returns how many were written. */
    std::size_t PopBlock(T* const* outputs, std::uint64_t maxCount) noexcept
    {
        std::size_t written = 0;
        const std::int64_t threshold = static_cast<std::int64_t>(A + 1) * phaseScale;
        while (written < maxCount)
        {
            // Signed on purpose: a converter that has run ahead of its input stops instead
            // of interpolating samples that were never written.
            const std::int64_t distance = inPhase - outPhase;
            if (distance <= threshold)
                break;
            if (!phaseWeights.empty())
            {
                // ReadSamples on whole numbers: `distance` is `whole` input samples and `part`
                // phaseScale-ths behind the newest one.
                const std::int64_t whole = distance / phaseScale;
                const std::int64_t part = distance % phaseScale;
                const int idx = static_cast<int>((writeIndex - whole - (part > 0 ? 1 : 0)) & kRingMask);
                const int base = (idx < A + 1 ? idx + kRingSize : idx) - A;
                const float* weights = phaseWeights.data() + static_cast<std::size_t>(part) * 2 * A;
                for (int c = 0; c < C; ++c)
                    outputs[c][written] = static_cast<T>(dot(weights, channel(c) + base));
            }
            else
            {
                const double back = static_cast<double>(distance) / static_cast<double>(phaseScale);
                ReadSamples(static_cast<double>(writeIndex) - back, outputs, static_cast<int>(written));
            }
            outPhase += outStep;
            ++written;
        }
        return written;
    }

    /** Computes the output frame at ring position `position` for every channel and stores it
        at `index` of the outputs. The interpolated point lies one sample behind `position`. */
    void ReadSamples(double position, T* const* outputs, int index) const noexcept
    {
        const double floored = std::floor(position);
        const int idx = static_cast<int>(floored) & kRingMask;
        const double fraction = floored - position + 1.0; // in (0, 1]
        float weights[2 * A];
        weightsFor(fraction, weights);

        // The doubled ring lets every window read straight through without wrapping.
        const int base = (idx < A + 1 ? idx + kRingSize : idx) - A;
        for (int c = 0; c < C; ++c)
            outputs[c][index] = static_cast<T>(dot(weights, channel(c) + base));
    }

    /** How many more input samples are needed before m more output samples can be popped. */
    std::uint64_t InputNeededFor(std::uint64_t m) const noexcept
    {
        const double pending = static_cast<double>(inPhase - (outPhase + outStep * static_cast<std::int64_t>(m)));
        const double v = (A + 1) - pending / static_cast<double>(phaseScale) + 1.0;
        return static_cast<std::uint64_t>(std::max(v, 0.0));
    }

    /** Keeps the 64-bit phase counters small; called after every processed block. */
    void RebasePhases() noexcept
    {
        inPhase -= outPhase;
        outPhase = 0;
    }

    /** Silences the stored input; phases and write position stay. */
    void ClearHistory() noexcept { std::fill(history.begin(), history.end(), T {}); }

    std::int64_t GetInStep() const noexcept { return inStep; }
    std::int64_t GetOutStep() const noexcept { return outStep; }
    std::int64_t GetPhaseScale() const noexcept { return phaseScale; }

private:
    void SetPhases()
    {
        const auto whole = [](float rate) {
            const double r = static_cast<double>(rate);
            if (r != std::floor(r))
                detail::reportFractionalRate(r);
            return static_cast<std::int64_t>(rate);
        };
        const std::int64_t in = whole(inputRate);
        const std::int64_t out = whole(outputRate);
        std::int64_t a = in, b = out;
        while (b != 0)
        {
            const std::int64_t r = a % b;
            a = b;
            b = r;
        }
        // A zero rate would make every step 0; keep the steps of 1 so nothing divides by zero.
        const std::int64_t g = a;
        if (g <= 0 || in <= 0 || out <= 0)
            return;
        inStep = out / g;
        phaseScale = out / g;
        outStep = in / g;
    }

    /** The 2A kernel weights for an interpolated point `fraction` (0, 1] of a sample behind a tap. */
    void weightsFor(double fraction, float* weights) const noexcept
    {
        const double scaled = fraction * kTableRows;
        const int row = static_cast<int>(scaled);
        const double t = scaled - row;
        const float* values = sTable + static_cast<std::size_t>(row) * 2 * A;
        const float* deltas = sDeltaTable + static_cast<std::size_t>(row) * 2 * A;
        for (int k = 0; k < 2 * A; ++k)
            weights[k] = static_cast<float>(deltas[k] * t + values[k]);
    }

    /** The sum of the 2A products of weights and taps, in vector lanes where the machine has them. */
    static float dot(const float* weights, const T* taps) noexcept
    {
#if defined(__AVX512F__)
        if constexpr (std::is_same_v<T, float>)
        {
            __m512 sum = _mm512_setzero_ps();
            for (int k = 0; k < 2 * A; k += 16)
            {
                const auto lanes = static_cast<__mmask16>(2 * A - k >= 16 ? 0xFFFF : (1u << (2 * A - k)) - 1u);
                sum = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(lanes, weights + k), _mm512_maskz_loadu_ps(lanes, taps + k),
                                      sum);
            }
            return _mm512_reduce_add_ps(sum);
        }
#endif
        float sum = 0.0f;
        for (int k = 0; k < 2 * A; ++k)
            sum += weights[k] * static_cast<float>(taps[k]);
        return sum;
    }

    T* channel(int c) noexcept
    {
        return history.data() + static_cast<std::size_t>(c) * 2 * kRingSize;
    }
    const T* channel(int c) const noexcept
    {
        return history.data() + static_cast<std::size_t>(c) * 2 * kRingSize;
    }

    std::vector<T> history;
    int writeIndex = 0;
    float inputRate;
    float outputRate;
    std::int64_t inPhase = 0;
    std::int64_t outPhase = 0;
    std::int64_t inStep = 1;
    std::int64_t outStep = 1;
    std::int64_t phaseScale = 1;
    const float* sTable = nullptr;
    const float* sDeltaTable = nullptr;
    static constexpr std::int64_t kMaxPhaseRows = 2048;
    std::vector<float> phaseWeights; // phaseScale rows of 2A weights, or empty
};

/** Runs a processing callback that needs a fixed inner rate at any outer rate: converts the
    outer input to the inner rate, calls the callback on inner blocks, converts back and
    delivers exactly as many outer samples as it was given, with a constant delay.
    Built and reset on the loader or message thread; ProcessBlock runs on the audio thread
    and allocates nothing, locks nothing and writes nothing to any stream. */
template <typename T, int C, int A>
class ResamplingContainer
{
public:
    using Resampler = LanczosResampler<T, C, A>;
    /** Inner input pointers, inner output pointers, inner sample count. */
    using Callback = std::function<void(T**, T**, int)>;

    explicit ResamplingContainer(double innerRateHz) : innerRate(innerRateHz) {}

    /** Prepares for an outer rate and a largest outer block. The same rate and block again
        only silences the history and keeps the delay; anything else rebuilds the converters.
        Allocates; never call on the audio thread. */
    void Reset(double rate, int block)
    {
        if (!(rate > 0.0) || !(innerRate > 0.0))
            throw std::invalid_argument("ResamplingContainer: sample rates must be positive");
        block = std::max(block, 1);
        if (rate == outerRate && block == maxBlock && toInner && toOuter)
        {
            clearScratch();
            toInner->ClearHistory();
            toOuter->ClearHistory();
            return;
        }

        outerRate = rate;
        outerToInner = rate / innerRate;
        innerToOuter = innerRate / rate;
        maxBlock = block;
        maxInnerBlock = static_cast<int>(std::ceil(block / outerToInner));

        outerScratch = allocate(scratchOuter, scratchOuterPtrs, maxBlock);
        innerIn = allocate(scratchInnerIn, scratchInnerInPtrs, maxInnerBlock);
        innerOut = allocate(scratchInnerOut, scratchInnerOutPtrs, maxInnerBlock);

        toInner = std::make_unique<Resampler>(static_cast<float>(rate), static_cast<float>(innerRate));
        toOuter = std::make_unique<Resampler>(static_cast<float>(innerRate), static_cast<float>(rate));
        clearScratch();

        // Fill the pipeline with silence so the first ProcessBlock already yields a full block.
        const std::uint64_t q = toOuter->InputNeededFor(1);
        const std::uint64_t p = toInner->InputNeededFor(q);
        prefill = static_cast<int>(p);
        // In pieces no longer than the scratch areas: small blocks need more than one.
        for (std::uint64_t pushed = 0; pushed < p;)
        {
            const int piece =
                static_cast<int>(std::min<std::uint64_t>(p - pushed, static_cast<std::uint64_t>(maxBlock)));
            toInner->PushSamples(outerScratch, piece);
            pushed += static_cast<std::uint64_t>(piece);
        }
        for (std::uint64_t popped = 0; popped < q;)
        {
            const auto want = std::min<std::uint64_t>(q - popped, static_cast<std::uint64_t>(maxInnerBlock));
            const auto got = toInner->PopBlock(innerIn, want);
            if (got < want)
                throw std::runtime_error("Didn't get enough samples required for pre-population!");
            for (int c = 0; c < C; ++c)
                std::copy(innerIn[c], innerIn[c] + got, innerOut[c]);
            toOuter->PushSamples(innerOut, static_cast<int>(got));
            popped += got;
        }
    }

    /** Processes n outer samples (input and output may be the same buffers). A block longer
        than the one given to Reset is processed in pieces. Before the first Reset, and with an
        empty callback, the output is silent: nothing may throw on the audio thread. */
    void ProcessBlock(T* const* inputs, T* const* outputs, int n, const Callback& callback)
    {
        const int limit = toInner && toOuter && callback ? maxBlock : 0;
        T* in[C];
        T* out[C];
        tq::process_in_pieces(inputs, outputs, n, limit, in, C, out, C,
                              [&](T* const* pieceIn, T* const* pieceOut, int piece) {
                                  processPiece(pieceIn, pieceOut, piece, callback);
                              });
    }

    /** Outer-rate samples pushed into the input converter during the last full reset. */
    int GetPrefill() const noexcept { return prefill; }
    int GetMaxBlock() const noexcept { return maxBlock; }
    int GetMaxInnerBlock() const noexcept { return maxInnerBlock; }
    double GetOuterRate() const noexcept { return outerRate; }
    double GetInnerRate() const noexcept { return innerRate; }

    /** Number of blocks that came out short and were padded since construction; any thread. */
    std::uint32_t GetShortOutputCount() const noexcept { return shortOutputs.load(std::memory_order_relaxed); }

    /** Writes the line about the last short block to `out` if a block came out short since
        the last call, and returns whether it did. For the message thread: the audio thread
        only counts. */
    bool ReportShortOutput(std::ostream& out)
    {
        const std::uint32_t count = shortOutputs.load(std::memory_order_relaxed);
        if (count == reportedShortOutputs)
            return false;
        reportedShortOutputs = count;
        detail::writeShortOutputLine(out, lastShortProduced.load(std::memory_order_relaxed),
                                     lastShortExpected.load(std::memory_order_relaxed));
        return true;
    }

private:
    void processPiece(T* const* in, T* const* out, int n, const Callback& callback)
    {
        toInner->PushSamples(in, n);
        if (toInner->InputNeededFor(1) == 0)
        {
            // Bounded by the inner scratch, so no callback ever sees more than it was sized for.
            const int limit = std::min(static_cast<int>(std::ceil(n / outerToInner)), maxInnerBlock);
            do
            {
                const auto k = static_cast<int>(toInner->PopBlock(innerIn, static_cast<std::uint64_t>(limit)));
                if (k == 0)
                    break;
                callback(innerIn, innerOut, k);
                toOuter->PushSamples(innerOut, k);
            } while (toInner->InputNeededFor(1) == 0);
        }

        const int m = static_cast<int>(toOuter->PopBlock(out, static_cast<std::uint64_t>(n)));
        if (m < n)
        {
            for (int c = 0; c < C; ++c)
                std::fill(out[c] + m, out[c] + n, m > 0 ? out[c][m - 1] : T {});
            lastShortProduced.store(m, std::memory_order_relaxed);
            lastShortExpected.store(n, std::memory_order_relaxed);
            shortOutputs.fetch_add(1, std::memory_order_relaxed);
        }
        toInner->RebasePhases();
        toOuter->RebasePhases();
    }

    /** Sizes one scratch area of `length` samples per channel and its list of channel starts. */
    static T** allocate(WDL_HeapBuf& samples, WDL_HeapBuf& pointers, int length)
    {
        const int bytes = length * C * static_cast<int>(sizeof(T));
        auto* data = static_cast<T*>(samples.Resize(bytes, true));
        auto* list = static_cast<T**>(pointers.Resize(C * static_cast<int>(sizeof(T*)), true));
        if (samples.GetSize() != bytes || pointers.GetSize() != C * static_cast<int>(sizeof(T*)))
            throw std::bad_alloc();
        for (int c = 0; c < C; ++c)
            list[c] = data + static_cast<std::size_t>(c) * static_cast<std::size_t>(length);
        return list;
    }

    void clearScratch() noexcept
    {
        for (int c = 0; c < C; ++c)
        {
            std::fill(outerScratch[c], outerScratch[c] + maxBlock, T {});
            std::fill(innerIn[c], innerIn[c] + maxInnerBlock, T {});
            std::fill(innerOut[c], innerOut[c] + maxInnerBlock, T {});
        }
    }

    WDL_HeapBuf scratchOuter { 4096 };
    WDL_HeapBuf scratchOuterPtrs { 4096 };
    WDL_HeapBuf scratchInnerIn { 4096 };
    WDL_HeapBuf scratchInnerInPtrs { 4096 };
    WDL_HeapBuf scratchInnerOut { 4096 };
    WDL_HeapBuf scratchInnerOutPtrs { 4096 };
    T** outerScratch = nullptr;
    T** innerIn = nullptr;
    T** innerOut = nullptr;
    double outerToInner = 0.0;
    double innerToOuter = 0.0;
    double outerRate = 0.0;
    int maxBlock = 0;
    int maxInnerBlock = 0;
    int prefill = 0;
    double innerRate;
    std::unique_ptr<Resampler> toInner;
    std::unique_ptr<Resampler> toOuter;
    std::atomic<std::uint32_t> shortOutputs { 0 };
    std::atomic<int> lastShortProduced { 0 };
    std::atomic<int> lastShortExpected { 0 };
    std::uint32_t reportedShortOutputs = 0;
};

/** The delay, in outer-rate samples, of a fresh container of type Container with C channels
    built for these rates, found by correlating a windowed sine burst through it. Runs the
    container for 1792 samples; message or loader thread. */
template <typename Container, int C>
int measuredLatency(double outerRate, double innerRate)
{
    constexpr int kBlock = 256;
    constexpr int kLength = 7 * kBlock;
    constexpr int kBurstStart = 600;
    constexpr int kBurstLength = 400;
    constexpr double kPi = 3.14159265358979323846;

    Container container(innerRate);
    container.Reset(outerRate, kBlock);

    const double f = std::min(0.05 * outerRate, 500.0);
    std::vector<std::vector<float>> input(C, std::vector<float>(kLength, 0.0f));
    std::vector<std::vector<float>> output(C, std::vector<float>(kLength, 0.0f));
    for (int k = 0; k < kBurstLength; ++k)
    {
        const double window = 0.5 * (1.0 - std::cos(2.0 * kPi * k / kBurstLength));
        const auto value = static_cast<float>(std::sin(2.0 * kPi * f * k / outerRate) * window);
        for (int c = 0; c < C; ++c)
            input[static_cast<std::size_t>(c)][static_cast<std::size_t>(kBurstStart + k)] = value;
    }

    const std::function<void(float**, float**, int)> copyThrough = [](float** in, float** out, int count) {
        for (int c = 0; c < C; ++c)
            std::copy(in[c], in[c] + count, out[c]);
    };
    for (int start = 0; start < kLength; start += kBlock)
    {
        float* in[C];
        float* out[C];
        for (int c = 0; c < C; ++c)
        {
            in[c] = input[static_cast<std::size_t>(c)].data() + start;
            out[c] = output[static_cast<std::size_t>(c)].data() + start;
        }
        container.ProcessBlock(in, out, kBlock, copyThrough);
    }

    int best = container.GetPrefill();
    double bestValue = -1.0;
    const auto& x = input[0];
    const auto& y = output[0];
    for (int lag = 0; lag < kBurstLength; ++lag)
    {
        double c = 0.0;
        for (int i = kBurstStart; i < kBurstStart + kBurstLength; ++i)
            c += static_cast<double>(x[static_cast<std::size_t>(i)]) * y[static_cast<std::size_t>(i + lag)];
        if (c > bestValue)
        {
            bestValue = c;
            best = lag;
        }
    }
    return best;
}
} // namespace dsp
