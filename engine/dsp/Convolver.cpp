/*
 * Convolves stereo audio with an impulse response by splitting the response by age: the first 64
 * taps run in the time domain, later parts as products of spectra. Input goes into one ring per
 * side, from which the head and all stages read. Each stage turns its newest samples into a
 * spectrum, multiplies its past spectra with the response partitions and transforms the sum back
 * into a block that is played during a later period. That wait equals the stage's starting point
 * in the response, so the parts add up in time. Finishing, swapping and starting a period must
 * keep their order, since it sets the wait.
 */
#include "engine/dsp/Convolver.h"

#include "engine/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

namespace tq
{
namespace
{
// This is also the grid on which sub-blocks end and the size of the smallest partition. The stage
// borders in the constructor are written as plain numbers that rely on it being 64.
constexpr int kHeadLength = 64;

// Gives the smallest order whose power of two holds the points: 128 gives 7 and 8192 gives 13.
int fftOrderFor(int points)
{
    int order = 0;
    while ((1 << order) < points)
        ++order;
    return order;
}

// Spectra rows start on whole 64-byte lines, so no vector load of a row spans two lines: the
// vectors hold 16 floats more than their rows need and are used from the first such line on.
constexpr std::size_t kRowAlignment = 16;

// Rounds the address up to the next multiple of 64, which skips at most 15 floats and so stays
// within the 16 spare ones. Address 0x1010 becomes 0x1040, 12 floats further on. The start is
// worked out anew from the vector's data at each use, so no stored pointer can go stale.
float* alignedRows(std::vector<float>& v) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t>(v.data());
    return reinterpret_cast<float*>((address + 63u) & ~static_cast<std::uintptr_t>(63u));
}

// Mono gives 0, and two or more channels give 1. With no channels the result is −1, so the caller
// must rule out an empty buffer before using it as an index.
int rightChannelOf(const juce::AudioBuffer<float>& response)
{
    return std::min(response.getNumChannels(), 2) - 1;
}

// out[i] += sum over k of head[k] * x[i - k] for i < n <= kHeadLength. The four runs of 16
// outputs stay in registers through all the taps instead of passing through memory once per
// tap, and run side by side so no sum waits on its own previous step.
void addHead(float* out, const float* x, const float* head, int taps, int n) noexcept
{
#if defined(__AVX512F__)
    constexpr int runs = kHeadLength / 16;
    __mmask16 lanes[runs];
    __m512 sum[runs];
    for (int r = 0; r < runs; ++r)
    {
        // Each run gets a mask for the outputs that exist. With n = 40 the four runs have 16, 16,
        // 8 and 0 lanes, and masked-out lanes are neither read nor written, so the buffers need no
        // padding.
        const int left = std::clamp(n - 16 * r, 0, 16);
        lanes[r] = static_cast<__mmask16>((1u << left) - 1u);
        sum[r] = _mm512_maskz_loadu_ps(lanes[r], out + 16 * r);
    }
    for (int k = 0; k < taps; ++k)
    {
        const __m512 tap = _mm512_set1_ps(head[k]);
        // Tap k reads k samples back, so up to 63 valid samples must lie before `x`; the window
        // built in processSubBlock supplies 64.
        for (int r = 0; r < runs; ++r)
            sum[r] = _mm512_fmadd_ps(tap, _mm512_maskz_loadu_ps(lanes[r], x + 16 * r - k), sum[r]);
    }
    for (int r = 0; r < runs; ++r)
        _mm512_mask_storeu_ps(out + 16 * r, lanes[r], sum[r]);
#else
    for (int k = 0; k < taps; ++k)
        if (head[k] != 0.0f)
            dsp::vec::multiplyAdd(out, x - k, head[k], n);
#endif
}
} // namespace

//==============================================================================
Convolver::Stage::Stage(const juce::AudioBuffer<float>& response, int partitionSize, int first, int end,
                        bool spreadWork)
    : partition(partitionSize), bins(partitionSize + 1), partitions((end - first + partitionSize - 1) / partitionSize),
      stride((partitionSize + 1 + 15) / 16 * 16), fft(fftOrderFor(2 * partitionSize)), spread(spreadWork),
      steps(partitions + 4)
{
    const int P = partition;
    // One row per partition, for the response and for the input history alike, plus the floats
    // that alignedRows may skip. With P = 64 there are 65 bins, and a row takes 80 floats.
    const auto spectrum = static_cast<std::size_t>(partitions) * static_cast<std::size_t>(stride) + kRowAlignment;
    for (auto* v : { &responseLeftRe, &responseLeftIm, &responseRightRe, &responseRightIm, &historyLeftRe,
                     &historyLeftIm, &historyRightRe, &historyRightIm })
        v->assign(spectrum, 0.0f);
    for (auto* v : { &accLeftRe, &accLeftIm, &accRightRe, &accRightIm })
        v->assign(static_cast<std::size_t>(stride) + kRowAlignment, 0.0f);
    // The first 2P floats hold the samples. After the forward transform the buffer holds P + 1
    // interleaved pairs of real and imaginary parts, which need more room than the samples did.
    timeLeft.assign(static_cast<std::size_t>(4 * P), 0.0f);
    timeRight.assign(static_cast<std::size_t>(4 * P), 0.0f);
    for (auto* v : { &currentOutLeft, &currentOutRight, &nextOutLeft, &nextOutRight })
        v->assign(static_cast<std::size_t>(P), 0.0f);
    // Marks the period's work as already done, so runUntil does nothing until the first begin.
    // Until a computed block is swapped in, the stage plays the zeros assigned above.
    step = steps;

    // Measure the gain of a forward and inverse transform pair and fold its inverse into the
    // response spectra, so the output needs no scaling of its own.
    std::vector<float> work(static_cast<std::size_t>(4 * P), 0.0f);
    work[1] = 1.0f;
    fft.performRealOnlyForwardTransform(work.data());
    fft.performRealOnlyInverseTransform(work.data());
    const float u = work[1];
    // If the pair of transforms returned the unit sample as 2, the factor would be 0.5. A result
    // near zero falls back to 1 instead of dividing by it.
    scale = std::abs(u) > 1e-9f ? 1.0f / u : 1.0f;

    const int channels[2] = { 0, rightChannelOf(response) };
    std::vector<float>* targets[2][2] = { { &responseLeftRe, &responseLeftIm },
                                          { &responseRightRe, &responseRightIm } };
    for (int i = 0; i < partitions; ++i)
        for (int side = 0; side < 2; ++side)
        {
            std::fill(work.begin(), work.end(), 0.0f);
            const int start = first + i * P;
            // The last partition may be short, and the zeros filled in above complete it. For a
            // response of 200 samples the stage from 64 has three partitions, with 64, 64 and 8
            // samples.
            const int count = std::min(end - first - i * P, P);
            const float* source = response.getReadPointer(channels[side]);
            std::copy(source + start, source + start + count, work.begin());
            fft.performRealOnlyForwardTransform(work.data());
            float* re = alignedRows(*targets[side][0]);
            float* im = alignedRows(*targets[side][1]);
            const auto row = static_cast<std::size_t>(i) * static_cast<std::size_t>(stride);
            for (int b = 0; b < bins; ++b)
            {
                re[row + static_cast<std::size_t>(b)] = work[static_cast<std::size_t>(2 * b)] * scale;
                im[row + static_cast<std::size_t>(b)] = work[static_cast<std::size_t>(2 * b + 1)] * scale;
            }
        }
}

void Convolver::Stage::begin(const float* ringLeft, const float* ringRight, int ringLength, int writePosition) noexcept
{
    const int count = 2 * partition;
    // `writePosition` is one past the newest sample, and the second modulo brings a negative
    // difference back into the ring. With P = 64 and position 64 the start is 8128, so 64 samples
    // come from the end of the ring and 64 from its beginning. The ring must hold at least 2P
    // samples; the 4096 partition uses all 8192. Copying them here lets the spread work continue
    // while new input overwrites the ring.
    const int start = ((writePosition - count) % ringLength + ringLength) % ringLength;
    const int firstPart = std::min(count, ringLength - start);
    const float* rings[2] = { ringLeft, ringRight };
    float* targets[2] = { timeLeft.data(), timeRight.data() };
    for (int side = 0; side < 2; ++side)
    {
        dsp::vec::copy(targets[side], rings[side] + start, firstPart);
        dsp::vec::copy(targets[side] + firstPart, rings[side], count - firstPart);
        dsp::vec::clear(targets[side] + count, count);
    }
    // The new spectrum takes the place of the oldest one, which no partition needs any more.
    slot = (slot + 1) % partitions;
    step = 0;
}

// Steps 0 and 1 transform the two inputs, the next `partitions` steps multiply, and the last two
// transform the sums back. Work resumes at `step`, so repeated calls with growing limits do each
// step once, and a limit already reached does nothing.
void Convolver::Stage::runUntil(int limit) noexcept
{
    const int last = std::min(steps, limit);
    while (step < last)
    {
        // When the limit covers all the multiply steps, they are done in a single pass. `step` is
        // then set to the last of them, and the increment below moves on to the first inverse
        // transform.
        if (step < 2)
            forward(step);
        else if (step == 2 && last >= partitions + 2)
        {
            multiplyAccumulateAll();
            step = partitions + 1;
        }
        else if (step < partitions + 2)
            multiplyAccumulate(step - 2);
        else
            inverse(step - partitions - 2);
        ++step;
    }
}

void Convolver::Stage::swapOutputs() noexcept
{
    // Swapping vectors exchanges their buffers without copying or allocating. The block just
    // played becomes the target of the next inverse transforms.
    std::swap(currentOutLeft, nextOutLeft);
    std::swap(currentOutRight, nextOutRight);
}

void Convolver::Stage::forward(int channel) noexcept
{
    float* time = channel == 0 ? timeLeft.data() : timeRight.data();
    float* re = alignedRows(channel == 0 ? historyLeftRe : historyRightRe);
    float* im = alignedRows(channel == 0 ? historyLeftIm : historyRightIm);
    fft.performRealOnlyForwardTransform(time);
    const auto row = static_cast<std::size_t>(slot) * static_cast<std::size_t>(stride);
    for (int b = 0; b < bins; ++b)
    {
        re[row + static_cast<std::size_t>(b)] = time[2 * b];
        im[row + static_cast<std::size_t>(b)] = time[2 * b + 1];
    }
    // The multiply steps add to the sums, so these must start from zero in each period.
    dsp::vec::clear(alignedRows(channel == 0 ? accLeftRe : accRightRe), bins);
    dsp::vec::clear(alignedRows(channel == 0 ? accLeftIm : accRightIm), bins);
}

void Convolver::Stage::multiplyAccumulate(int j) noexcept
{
    // Step j takes the j-th run of bins through every partition, so each sum is read and
    // written once per period rather than once per partition; the runs are whole registers.
    const int run = ((bins + partitions - 1) / partitions + 15) / 16 * 16;
    // With 513 bins and 14 partitions a run is 48 bins: step 0 takes bins 0 to 47, step 10 the
    // last 33, and steps 11 to 13 find nothing left. Limiting both ends to `bins` makes those late
    // ranges empty.
    multiplyAccumulateBins(std::min(bins, j * run), std::min(bins, (j + 1) * run));
}

void Convolver::Stage::multiplyAccumulateAll() noexcept
{
    multiplyAccumulateBins(0, bins);
}

void Convolver::Stage::multiplyAccumulateBins(int first, int end) noexcept
{
    // Partition j of the response meets the input spectrum of j periods ago, added in
    // partition order.
    const float* history[2][2] = { { alignedRows(historyLeftRe), alignedRows(historyLeftIm) },
                                   { alignedRows(historyRightRe), alignedRows(historyRightIm) } };
    const float* response[2][2] = { { alignedRows(responseLeftRe), alignedRows(responseLeftIm) },
                                    { alignedRows(responseRightRe), alignedRows(responseRightIm) } };
    float* acc[2][2] = { { alignedRows(accLeftRe), alignedRows(accLeftIm) },
                         { alignedRows(accRightRe), alignedRows(accRightIm) } };
    const auto rowOf = [this](int row, int b) {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(b);
    };
    for (int side = 0; side < 2; ++side)
    {
#if defined(__AVX512F__)
        for (int b = first; b < end; b += 16)
        {
            const auto lanes = static_cast<__mmask16>(end - b >= 16 ? 0xFFFF : (1u << (end - b)) - 1u);
            __m512 sumRe = _mm512_maskz_loadu_ps(lanes, acc[side][0] + b);
            __m512 sumIm = _mm512_maskz_loadu_ps(lanes, acc[side][1] + b);
            // `slot` holds the newest spectrum and belongs to partition 0; older ones lie before
            // it, wrapping at the start. With three partitions and slot 1 the order is 1, 0, 2.
            int historySlot = slot;
            for (int j = 0; j < partitions; ++j)
            {
                const auto x = rowOf(historySlot, b);
                const auto h = rowOf(j, b);
                const __m512 xr = _mm512_maskz_loadu_ps(lanes, history[side][0] + x);
                const __m512 xi = _mm512_maskz_loadu_ps(lanes, history[side][1] + x);
                const __m512 hr = _mm512_maskz_loadu_ps(lanes, response[side][0] + h);
                const __m512 hi = _mm512_maskz_loadu_ps(lanes, response[side][1] + h);
                sumRe = _mm512_add_ps(sumRe, _mm512_fmsub_ps(xr, hr, _mm512_mul_ps(xi, hi)));
                sumIm = _mm512_add_ps(sumIm, _mm512_fmadd_ps(xr, hi, _mm512_mul_ps(xi, hr)));
                historySlot = historySlot == 0 ? partitions - 1 : historySlot - 1;
            }
            _mm512_mask_storeu_ps(acc[side][0] + b, lanes, sumRe);
            _mm512_mask_storeu_ps(acc[side][1] + b, lanes, sumIm);
        }
#else
        int historySlot = slot;
        for (int j = 0; j < partitions; ++j)
        {
            const float* xr = history[side][0] + rowOf(historySlot, 0);
            const float* xi = history[side][1] + rowOf(historySlot, 0);
            const float* hr = response[side][0] + rowOf(j, 0);
            const float* hi = response[side][1] + rowOf(j, 0);
            for (int b = first; b < end; ++b)
            {
                acc[side][0][b] += xr[b] * hr[b] - xi[b] * hi[b];
                acc[side][1][b] += xr[b] * hi[b] + xi[b] * hr[b];
            }
            historySlot = historySlot == 0 ? partitions - 1 : historySlot - 1;
        }
#endif
    }
}

// Reuses the time buffer, which is free because forward has already copied the input spectrum into
// the history.
void Convolver::Stage::inverse(int channel) noexcept
{
    float* time = channel == 0 ? timeLeft.data() : timeRight.data();
    const float* re = alignedRows(channel == 0 ? accLeftRe : accRightRe);
    const float* im = alignedRows(channel == 0 ? accLeftIm : accRightIm);
    for (int b = 0; b < bins; ++b)
    {
        time[2 * b] = re[b];
        time[2 * b + 1] = im[b];
    }
    dsp::vec::clear(time + 2 * bins, 4 * partition - 2 * bins);
    fft.performRealOnlyInverseTransform(time);
    // Overlap-save: the second half is the linear convolution of the newest block.
    dsp::vec::copy((channel == 0 ? nextOutLeft : nextOutRight).data(), time + partition, partition);
}

//==============================================================================
Convolver::Convolver(const juce::AudioBuffer<float>& response)
    : length(response.getNumSamples()), headLeft(kHeadLength, 0.0f), headRight(kHeadLength, 0.0f),
      historyLeft(static_cast<std::size_t>(historyLength), 0.0f),
      historyRight(static_cast<std::size_t>(historyLength), 0.0f)
{
    // With the length at 0 neither the head nor a stage is built, so no channel pointer is
    // requested from a buffer without channels.
    if (response.getNumChannels() < 1)
        length = 0;
    const int head = std::min(length, kHeadLength);
    if (head > 0)
    {
        std::copy_n(response.getReadPointer(0), head, headLeft.begin());
        std::copy_n(response.getReadPointer(rightChannelOf(response)), head, headRight.begin());
    }
    // A block is played one period after its samples arrived, or two periods when its work is
    // spread over the period between. This fixes the borders: 64 is one period of 64, 1024 is two
    // of 512 and 8192 is two of 4096. A response of 3000 samples gets the head, 15 partitions of
    // 64 and 4 of 512.
    if (length > 64)
        stages.push_back(std::make_unique<Stage>(response, 64, 64, std::min(length, 1024), false));
    if (length > 1024)
        stages.push_back(std::make_unique<Stage>(response, 512, 1024, std::min(length, 8192), true));
    if (length > 8192)
        stages.push_back(std::make_unique<Stage>(response, 4096, 8192, std::min(length, 1 << 30), true));
}

Convolver::~Convolver() = default;

void Convolver::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept
{
    // Sub-blocks never cross a 64-sample boundary, where the stages hand over their blocks.
    int done = 0;
    while (done < n)
    {
        // With 40 samples done and n = 100 the sub-blocks are 24, 64 and 12 samples long. The
        // count carries over between calls, so the host's block size does not move the boundaries.
        const int h = std::min(kHeadLength - static_cast<int>(samplesDone % kHeadLength), n - done);
        processSubBlock(inLeft + done, inRight + done, outLeft + done, outRight + done, h);
        done += h;
    }
}

void Convolver::processSubBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                int h) noexcept
{
    const float* inputs[2] = { inLeft, inRight };
    float* outputs[2] = { outLeft, outRight };
    float* rings[2] = { historyLeft.data(), historyRight.data() };
    const float* heads[2] = { headLeft.data(), headRight.data() };
    const int taps = std::min(length, kHeadLength);

    for (int side = 0; side < 2; ++side)
    {
        float* ring = rings[side];
        const int firstPart = std::min(h, historyLength - historyPos);
        // The input must be in the ring before the window is read, because the window includes the
        // sub-block itself.
        dsp::vec::copy(ring + historyPos, inputs[side], firstPart);
        dsp::vec::copy(ring, inputs[side] + firstPart, h - firstPart);

        // The 64 samples before the sub-block and the sub-block itself, in time order.
        float window[2 * kHeadLength];
        const int count = kHeadLength + h;
        const int start = (historyPos - kHeadLength + historyLength) % historyLength;
        const int windowFirst = std::min(count, historyLength - start);
        dsp::vec::copy(window, ring + start, windowFirst);
        dsp::vec::copy(window + windowFirst, ring, count - windowFirst);
        addHead(outputs[side], window + kHeadLength, heads[side], taps, h);

        for (const auto& stage : stages)
        {
            // Every partition is a multiple of 64 and a sub-block stays within its 64-sample step,
            // so `offset + h` never passes the end of the stage's block.
            const int offset = static_cast<int>(samplesDone % stage->getPartition());
            dsp::vec::add(outputs[side], (side == 0 ? stage->currentLeft() : stage->currentRight()) + offset, h);
        }
    }

    historyPos = (historyPos + h) % historyLength;
    // Both positions advance before the stage work, so a remainder of 0 below means that the
    // sub-block just completed a partition.
    samplesDone += h;

    for (const auto& stage : stages)
    {
        const int P = stage->getPartition();
        const int F = static_cast<int>(samplesDone % P);
        if (F == 0)
        {
            if (stage->isSpread())
            {
                // The block of the previous period is finished and put in place before begin
                // resets the step counter and loads new samples. Starting first would discard the
                // steps still open.
                stage->runUntil(stage->getSteps());
                stage->swapOutputs();
                stage->begin(historyLeft.data(), historyRight.data(), historyLength, historyPos);
            }
            else
            {
                // Here the whole period is computed at once from the samples just completed, so
                // its result is played from the next sample on.
                stage->begin(historyLeft.data(), historyRight.data(), historyLength, historyPos);
                stage->runUntil(stage->getSteps());
                stage->swapOutputs();
            }
        }
        else if (stage->isSpread())
        {
            // The share of steps done follows the share of the period elapsed, rounded up. With P
            // = 512 and 18 steps, F = 64 asks for 3 steps and F = 448 for 16, leaving the two
            // inverse transforms to the boundary.
            stage->runUntil((F * stage->getSteps() + P - 1) / P);
        }
    }
}
} // namespace tq
