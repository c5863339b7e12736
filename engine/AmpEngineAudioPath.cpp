/*
 * Turns one chunk of device input into output samples without waiting for a lock. Input is folded
 * to mono, copied to the tuner ring, given input gain and measured by the gate detector. Only then
 * does it go through the amplifier chain as a left/right pair, followed by gate gain, output gain,
 * pan, limiter, tuner mute and the copy to the outputs. If the chain cannot be had for a chunk, a
 * short fade to silence replaces it. Ramps, envelopes and the last chain samples carry over from
 * chunk to chunk, so chunks must be processed in order.
 */
#include "engine/AmpEngine.h"

#include "engine/NamResource.h"
#include "engine/dsp/Decibels.h"
#include "engine/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace tq
{
namespace
{
/** Length in samples of the fade to silence when a chunk must pass without the chain. */
constexpr int kMissFade = 64;

/** Linear gain of a level in dB; −120 dB and below (and anything not finite) is silence. */
float gainOfLevel(float db) noexcept
{
    return std::isfinite(db) ? dsp::dbToGain(db, -120.0f) : 0.0f;
}

float finiteOrZero(float x) noexcept
{
    return std::isfinite(x) ? x : 0.0f;
}

float peakOf(const float* x, int n) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(x[i]));
    return peak;
}

/** The input level in dBu that the first amplifier model reporting one was made for, in
    chain order, whether the block is on or not. */
bool modelInputLevel(const AmpEngine::Runtime& rt, double& dbu) noexcept
{
    for (const auto& lane : rt.lanes)
        for (const auto& block : lane)
            if (block.type == Amp && block.nam && block.nam->info.hasInputLevel)
            {
                dbu = block.nam->info.inputLevelDbu;
                return true;
            }
    // With no match dbu keeps its old value, so the result must be tested before dbu is used.
    return false;
}

// Draws one gain per frame and uses it for both channels, so a stereo pair advances the ramp by n
// steps, not 2n. Pass a null right for a mono signal. A settled ramp takes the cheaper
// constant-gain path, and unity gain leaves the samples alone.
template <bool M>
void applyRamp(Ramp<M>& ramp, float* left, float* right, int n) noexcept
{
    if (ramp.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const float g = ramp.getNextValue();
            left[i] *= g;
            if (right != nullptr)
                right[i] *= g;
        }
        return;
    }
    const float g = ramp.getTargetValue();
    if (g == 1.0f)
        return;
    dsp::vec::scale(left, g, n);
    if (right != nullptr)
        dsp::vec::scale(right, g, n);
}
} // namespace

void AmpEngine::publishPosition(const Settings& block) noexcept
{
    if (block.position != nullptr)
    {
        chainPlayHead.position = *block.position;
    }
    else
    {
        // Without a host position only the tempo is filled in; the other fields keep their
        // defaults.
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm(block.tempo);
        chainPlayHead.position = info;
    }
}

void AmpEngine::readMonoInput(const float* const* inputs, int numInputs, int start, float* left, int n) noexcept
{
    // A damaged sample from the device must not poison the filters and models for good, so
    // anything not finite reads as silence.
    if (inputs == nullptr || numInputs <= 0)
    {
        dsp::vec::clear(left, n);
    }
    else if (numInputs == 1)
    {
        const float* a = inputs[0] + start;
        for (int i = 0; i < n; ++i)
            left[i] = finiteOrZero(a[i]);
    }
    else
    {
        const float* a = inputs[0] + start;
        const float* b = inputs[1] + start;
        // Averaging keeps the level when both channels carry the same signal; a signal on just one
        // of them comes out at half.
        for (int i = 0; i < n; ++i)
            left[i] = (finiteOrZero(a[i]) + finiteOrZero(b[i])) * 0.5f;
    }
}

bool AmpEngine::feedTuner(const float* left, int n) noexcept
{
    const bool tunerOn = tunerOpen.load(std::memory_order_relaxed);
    // The masked index is valid only for a ring of full length, so nothing is written until the
    // ring has that size.
    if (tunerOn && tunerRing.size() == static_cast<std::size_t>(tuner::ringLength))
    {
        int pos = tunerRingPos.load(std::memory_order_relaxed) & tuner::ringMask;
        for (int i = 0; i < n; ++i)
        {
            tunerRing[static_cast<std::size_t>(pos)].store(left[i], std::memory_order_relaxed);
            pos = (pos + 1) & tuner::ringMask;
        }
        // Released after the samples, so a reader that acquires this position also sees the
        // samples stored before it.
        tunerRingPos.store(pos, std::memory_order_release);
    }
    return tunerOn;
}

void AmpEngine::applyInputGain(const Settings& block, bool haveChain, float* left, int n) noexcept
{
    float level = block.input;
    // When the chain is not available the last result stays in use, so a missed lock does not make
    // the input gain jump.
    if (haveChain)
        calibrationFound = modelInputLevel(*runtime, calibrationDbu);
    // The gain is raised by the interface level less the model's level. With input 0 dB, interface
    // 12 dBu and model 18 dBu it becomes 0 + (12 − 18) = −6 dB.
    if (block.calibrate && calibrationFound)
    {
        // A model can claim any input level; one that would make the gain infinite is ignored.
        const double calibrated =
            static_cast<double>(block.input) + (static_cast<double>(block.interface) - calibrationDbu);
        if (std::isfinite(calibrated) && std::isfinite(dsp::dbToGain(calibrated)))
            level = static_cast<float>(calibrated);
    }
    inputRamp.setTargetValue(gainOfLevel(level));
    applyRamp(inputRamp, left, nullptr, n);

    inputPeak.store(peakOf(left, n), std::memory_order_relaxed);
}

// Fills gate with one gain per sample and leaves the audio untouched. The gate opens above the
// threshold and starts to close only below half of it; in between, both the state and the hold
// count stay as they are, which stops chatter around a single level.
void AmpEngine::detectGate(const Settings& block, const float* left, float* gate, int n) noexcept
{
    const auto rate = static_cast<float>(hostRate.load(std::memory_order_relaxed));
    const bool gateOff = block.gate <= -99.5f;
    const float threshold = dsp::dbToGain(block.gate, -100.0f);
    const float half = threshold * 0.5f;
    // The envelope rises at once and decays with a 10 ms time constant, so the zero crossings of a
    // low note do not look like silence.
    const float envelopeRelease = std::exp(-1.0f / (0.01f * rate));
    // The lower bounds on attack and release keep a zero or negative time from dividing by zero or
    // making the gain run away.
    const float attack = std::exp(-1.0f / (std::max(block.gateAttack, 0.05f) * 0.001f * rate));
    const float release = std::exp(-1.0f / (std::max(block.gateRelease, 1.0f) * 0.001f * rate));
    // Hold in samples: 50 ms at 48000 Hz gives 2400, and the gate closes on the 2400th sample
    // below half the threshold. The minimum of 1 closes it on the first such sample.
    int hold = static_cast<int>(std::max(block.gateHold, 0.0f) * 0.001 * hostRate.load(std::memory_order_relaxed));
    if (hold < 2)
        hold = 1;
    // A range near the bottom closes fully. Positive ranges are cut to 0 dB, so a closed gate
    // never boosts; −20 dB leaves a gain of 0.1.
    const float closed = block.gateRange <= -89.5f ? 0.0f : dsp::dbToGain(std::min(block.gateRange, 0.0f));
    for (int i = 0; i < n; ++i)
    {
        const float x = std::abs(left[i]);
        gateEnvelope = x > gateEnvelope ? x : gateEnvelope * envelopeRelease;
        // A disabled gate is held open so that its gain settles towards 1 and does not start from
        // a stale closed state when switched on again.
        if (gateOff || gateEnvelope > threshold)
        {
            gateOpen = true;
            gateHoldCounter = hold;
        }
        else if (gateEnvelope < half)
        {
            const int before = gateHoldCounter;
            gateHoldCounter = std::max(before - 1, 0);
            if (before <= 1)
                gateOpen = false;
        }
        const float target = gateOpen ? 1.0f : closed;
        const float f = target > gateGainState ? attack : release;
        gateGainState += (target - gateGainState) * (1.0f - f);
        gate[i] = gateGainState;
    }
}

void AmpEngine::runChainOrFade(bool haveChain, float* left, float* right, int n) noexcept
{
    dsp::vec::copy(right, left, n);
    // The chain runs only with the lock held and a runtime present. If it reports failure,
    // whatever it left in the buffers is overwritten by the fade below.
    const bool ran = haveChain && runPublished(left, right, n);
    if (ran)
    {
        if (chainMissed)
        {
            // The chain's state missed the chunks before; let it come in gently.
            const float step = 1.0f / static_cast<float>(n);
            for (int i = 0; i < n; ++i)
            {
                const float w = static_cast<float>(i + 1) * step;
                left[i] *= w;
                right[i] *= w;
            }
            chainMissed = false;
        }
        // Kept from before the gate and output gain, because a later fade starting here passes
        // through those stages too.
        lastChainL = left[n - 1];
        lastChainR = right[n - 1];
    }
    else
    {
        // Never the dry input at full level: that would be a loud, unprocessed burst between
        // amplified chunks. Silence instead, reached without a click.
        const int fade = std::min(n, kMissFade);
        // With 64 samples the weight runs from 63/64 down to 0; a shorter chunk fits the whole
        // fade into its own length.
        const float step = 1.0f / static_cast<float>(fade);
        for (int i = 0; i < fade; ++i)
        {
            const float w = 1.0f - static_cast<float>(i + 1) * step;
            left[i] = lastChainL * w;
            right[i] = lastChainR * w;
        }
        dsp::vec::clear(left + fade, n - fade);
        dsp::vec::clear(right + fade, n - fade);
        // Further missed chunks then fade from zero, which is plain silence.
        lastChainL = 0.0f;
        lastChainR = 0.0f;
        chainMissed = true;
    }
}

void AmpEngine::applyOutputGainAndPan(const Settings& block, int numOutputs, float* left, float* right, int n) noexcept
{
    outputRamp.setTargetValue(gainOfLevel(block.output));
    applyRamp(outputRamp, left, right, n);

    const float pan = std::isfinite(block.pan) ? std::clamp(block.pan, -1.0f, 1.0f) : 0.0f;
    panRamp.setTargetValue(pan);
    // Once the pan has settled at the centre, or with fewer than two outputs, the mixing is
    // skipped.
    if (numOutputs >= 2 && (panRamp.isSmoothing() || std::abs(panRamp.getCurrentValue()) > 0.0001f))
    {
        for (int i = 0; i < n; ++i)
        {
            const float p = panRamp.getNextValue();
            const float l = left[i];
            const float r = right[i];
            // Panning moves one side into the other instead of just turning it down. At p = 0.25
            // left keeps 0.75 of itself and right gains 0.25 of left, so the sum of both is
            // unchanged.
            if (p >= 0.0f)
            {
                left[i] = (1.0f - p) * l;
                right[i] = r + p * l;
            }
            else
            {
                right[i] = (1.0f + p) * r;
                left[i] = l - p * r;
            }
        }
    }
    else
    {
        // The ramp must still advance, or an unfinished glide would resume later from an old
        // place.
        panRamp.skip(n);
    }
}

void AmpEngine::applyLimiter(const Settings& block, float* left, float* right, int n) noexcept
{
    if (block.limiter < -0.05f)
    {
        const float ceiling = dsp::dbToGain(block.limiter, -100.0f);
        const float release = std::exp(-1.0f / (0.1f * static_cast<float>(hostRate.load(std::memory_order_relaxed))));
        for (int i = 0; i < n; ++i)
        {
            // The envelope is at least as large as the current sample on either side, so no
            // look-ahead is needed: a peak of 1.0 against a ceiling of 0.5 gets gain 0.5 at once.
            // Both sides share the gain, which keeps the stereo image still.
            limiterEnvelope = std::max({ limiterEnvelope * release, std::abs(left[i]), std::abs(right[i]) });
            if (limiterEnvelope > ceiling)
            {
                const float g = ceiling / limiterEnvelope;
                left[i] *= g;
                right[i] *= g;
            }
        }
    }
    else
    {
        limiterEnvelope = 0.0f;
    }
}

void AmpEngine::applyTunerMute(bool tunerOn, float* left, float* right, int n) noexcept
{
    tunerFade.setTargetValue(tunerOn && tunerMute.load(std::memory_order_relaxed) ? 0.0f : 1.0f);
    if (tunerFade.isSmoothing())
    {
        applyRamp(tunerFade, left, right, n);
    }
    else if (tunerFade.getCurrentValue() < 0.5f)
    {
        dsp::vec::clear(left, n);
        dsp::vec::clear(right, n);
    }
}

void AmpEngine::writeOutputs(float* const* outputs, int numOutputs, int start, const float* left, const float* right,
                             int n) noexcept
{
    float peak = 0.0f;
    if (outputs != nullptr)
        for (int c = 0; c < numOutputs; ++c)
        {
            // Even outputs get left and odd ones right; the meter reads just the first two, as
            // further ones repeat them.
            const float* from = (c % 2 == 0) ? left : right;
            dsp::vec::copy(outputs[c] + start, from, n);
            if (c < 2)
                peak = std::max(peak, peakOf(from, n));
        }
    outputPeak.store(peak, std::memory_order_relaxed);
}

void AmpEngine::processChunk(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                             int start, int numSamples, const Settings& block) noexcept
{
    // Callers must split longer blocks: samples beyond the scratch size are not handled in this
    // call.
    const int n = std::min(numSamples, scratchSize());
    if (n <= 0)
        return;
    // Valid only during this call, as block belongs to the caller; it is cleared again before
    // returning.
    settings = &block;
    publishPosition(block);

    float* left = workL.data();
    float* right = workR.data();
    float* gate = gateBuf.data();

    readMonoInput(inputs, numInputs, start, left, n);
    // Tuner feed, before any gain.
    const bool tunerOn = feedTuner(left, n);

    // One try for the whole chunk; the lock is held until the chunk is written out.
    const bool locked = runtimeLock.tryEnter();
    const bool haveChain = locked && runtime != nullptr;

    applyInputGain(block, haveChain, left, n);
    // Gate detector on the input; its gain is applied after the chain.
    detectGate(block, left, gate, n);
    runChainOrFade(haveChain, left, right, n);
    // Uses the same limit as the detector, so a disabled gate leaves the signal untouched even
    // while its gain is still settling.
    if (block.gate > -99.5f)
    {
        dsp::vec::multiply(left, gate, n);
        dsp::vec::multiply(right, gate, n);
    }
    applyOutputGainAndPan(block, numOutputs, left, right, n);
    applyLimiter(block, left, right, n);

    // A single output takes only the left buffer, so the mix goes there. Averaging after the
    // limiter cannot exceed the louder side, so the ceiling still holds.
    if (numOutputs == 1)
        for (int i = 0; i < n; ++i)
            left[i] = (left[i] + right[i]) * 0.5f;

    applyTunerMute(tunerOn, left, right, n);
    writeOutputs(outputs, numOutputs, start, left, right, n);

    settings = nullptr;
    if (locked)
        runtimeLock.exit();
}
} // namespace tq
