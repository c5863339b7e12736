// The audio-thread side of the engine: lanes, the per-block frame, the amplifier, ringing and
// fading paths, the output stage and the branch mix. Nothing here allocates, waits or lets an
// exception out.
#include "engine/AmpEngine.h"

#include "engine/FxResource.h"
#include "engine/IrResource.h"
#include "engine/NamResource.h"
#include "engine/PluginResource.h"
#include "engine/dsp/Decibels.h"
#include "engine/dsp/Finite.h"
#include "engine/dsp/VectorOps.h"
#include "engine/fx/EffectRegistry.h"
#include "model/in_pieces.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tq
{
namespace
{
// One bad sample rejects the whole chunk. Passed on, a NaN or infinity could lodge in the filters
// and delay lines that follow and spoil later chunks too.
bool allFinite(const float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (dsp::nonFinite(x[i]))
            return false;
    return true;
}

/** Moves gain `g` linearly to `target` over the chunk; holds a gain that is not 1. */
void gainRamp(float& g, float target, float* left, float* right, int n) noexcept
{
    if (std::abs(target - g) > 1e-6f)
    {
        if (n > 0)
        {
            // Stepping by (i + 1) makes the last sample reach the target. From 1 to 0.5 over 4
            // samples the factors are 0.875, 0.75, 0.625 and 0.5, and the next chunk continues
            // from there.
            const float step = (target - g) / static_cast<float>(n);
            for (int i = 0; i < n; ++i)
            {
                const float f = g + static_cast<float>(i + 1) * step;
                left[i] *= f;
                right[i] *= f;
            }
        }
        // Stores the target itself rather than the last factor, so rounding does not build up. An
        // empty chunk takes the new gain at once.
        g = target;
    }
    else if (std::abs(g - 1.0f) > 1e-6f)
    {
        dsp::vec::scale(left, g, n);
        dsp::vec::scale(right, g, n);
    }
}

/** A ramp target within rounding of the stored one is no new target. */
void setBranchTarget(juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother, float target) noexcept
{
    const float stored = smoother.getTargetValue();
    if (target == stored)
        return;
    // An infinite value would make the tolerance infinite too, and a real change would be taken
    // for rounding.
    if (std::isfinite(target) && std::isfinite(stored))
    {
        // Relative for ordinary gains, about 1.2e-7 near 1, with FLT_MIN as the floor near zero.
        // Setting a target restarts the smoother's ramp, and mixBranches calls this for each
        // piece, so rounding noise must not count as a change.
        const float tolerance = std::max(std::max(std::abs(target), std::abs(stored)) * FLT_EPSILON, FLT_MIN);
        if (std::abs(target - stored) <= tolerance)
            return;
    }
    smoother.setTargetValue(target);
}

// Muting yields a target of exactly 0, which mixBranches reaches through the smoothers, so a muted
// branch fades out instead of being cut.
float branchGain(float levelDb, bool mute) noexcept
{
    return mute ? 0.0f : dsp::dbToGain(levelDb, -100.0f);
}

/** Runs a model and records, instead of passing on, anything it throws. */
struct ModelRun
{
    nam::DSP* model = nullptr;
    bool failed = false;

    void operator()(float** in, float** out, int count) noexcept
    {
        // No model means pass through. processAmp uses this while the block is off, so the
        // resampler still has something to run.
        if (model == nullptr)
        {
            dsp::vec::copy(out[0], in[0], count);
            return;
        }
        try
        {
            model->process(in, out, count);
        }
        catch (...)
        {
            // The flag is read by processAmp after the run. The output is cleared as well, so that
            // a resampler around this call goes on with defined samples.
            failed = true;
            dsp::vec::clear(out[0], count);
        }
    }
};

/** Gives a parametric model the block's first values, one per kept control; also while the
    block is off, so a block switched on starts with its current settings. */
void handParams(AmpEngine::NamResource& resource, const SlotControl& c) noexcept
{
    // Limited to the size of `values`, so a model with more controls than a block has parameters
    // gets only the first kBlockParams.
    const int count = std::min(static_cast<int>(resource.controls.size()), kBlockParams);
    float values[kBlockParams];
    for (int i = 0; i < count; ++i)
        values[i] = c.param(i);
    // The model makes the values valid and keeps its own failures; anything it throws all the
    // same must not leave the audio thread. It then keeps its previous values.
    try
    {
        resource.pnam->setParams(values, count);
    }
    catch (...)
    {
    }
}
} // namespace

//==============================================================================
void AmpEngine::processChain(Runtime& rt, float* left, float* right, int numSamples) noexcept
{
    // In place; the scratch buffers bound the piece, so a longer chunk never writes past them.
    float* channels[2] = { left, right };
    float* pieces[2] = { nullptr, nullptr };
    // Input and output are the same two channels, so the callback can ignore its output pointers
    // and let processPiece work in place.
    tq::process_in_pieces(channels, channels, numSamples, scratchLength, pieces, 2, pieces, 2,
                          [&](float** in, float**, int n) { processPiece(rt, in[0], in[1], n); });
}

void AmpEngine::processPiece(Runtime& rt, float* left, float* right, int n) noexcept
{
    processLane(rt, Lane::Front, left, right, n);
    if (!rt.hasBranchB)
    {
        processLane(rt, Lane::BranchA, left, right, n);
    }
    else
    {
        // Copied before branch A runs, because that lane overwrites left and right. Both branches
        // thus start from the same output of the front lane.
        dsp::vec::copy(branchL.data(), left, n);
        dsp::vec::copy(branchR.data(), right, n);
        processLane(rt, Lane::BranchA, left, right, n);
        processLane(rt, Lane::BranchB, branchL.data(), branchR.data(), n);
        mixBranches(rt, left, right, n);
    }
    processLane(rt, Lane::Back, left, right, n);
}

// Delays the two branches against each other, then sums them into left and right with smoothed
// level and pan. Branch B is read from branchL and branchR, which are overwritten with its delayed
// signal on the way.
void AmpEngine::mixBranches(Runtime& rt, float* left, float* right, int n) noexcept
{
    float* bl = branchL.data();
    float* br = branchR.data();
    const auto aligned = [](const std::vector<float>& line) { return line.size() == kAlignLength; };
    // The masked indices below hold only for lines of kAlignLength samples. If one of the four has
    // another size, the branches are mixed without alignment.
    if (aligned(rt.alignAL) && aligned(rt.alignAR) && aligned(rt.alignBL) && aligned(rt.alignBR))
    {
        // Each sample is written before it is read, so a delay of 0 passes it unchanged.
        const int w = rt.alignPos;
        for (int i = 0; i < n; ++i)
        {
            const auto p = static_cast<std::size_t>((w + i) & kAlignMask);
            rt.alignAL[p] = left[i];
            rt.alignAR[p] = right[i];
            rt.alignBL[p] = bl[i];
            rt.alignBR[p] = br[i];
            // Adding kAlignLength keeps the index from going negative when the delay reaches back
            // past the start of the line. At w + i = 10 with a delay of 48, the sum is
            // kAlignLength - 38, the place written 48 samples earlier.
            const auto a = static_cast<std::size_t>((w + i - rt.delayA + kAlignLength) & kAlignMask);
            const auto b = static_cast<std::size_t>((w + i - rt.delayB + kAlignLength) & kAlignMask);
            left[i] = rt.alignAL[a];
            right[i] = rt.alignAR[a];
            bl[i] = rt.alignBL[b];
            br[i] = rt.alignBR[b];
        }
        rt.alignPos = (w + n) & kAlignMask;
    }

    const Settings defaults;
    const Settings& s = settings != nullptr ? *settings : defaults;
    const float gA = branchGain(s.levelA, s.muteA);
    const float gB = branchGain(s.levelB, s.muteB);
    // Pan only lowers the side it moves away from. At 0 both factors are 1; at 0.5 the left is 0.5
    // and the right is min(1.5, 1) = 1. Each side is then multiplied by the branch gain.
    setBranchTarget(branchGains[0], std::min(1.0f - s.panA, 1.0f) * gA);
    setBranchTarget(branchGains[1], std::min(1.0f + s.panA, 1.0f) * gA);
    setBranchTarget(branchGains[2], std::min(1.0f - s.panB, 1.0f) * gB);
    setBranchTarget(branchGains[3], std::min(1.0f + s.panB, 1.0f) * gB);
    // Each smoother must advance exactly once per sample, or its ramp would run at the wrong
    // speed. This is why the gains are fetched into locals.
    for (int i = 0; i < n; ++i)
    {
        const float aL = branchGains[0].getNextValue();
        const float bL = branchGains[2].getNextValue();
        left[i] = left[i] * aL + bl[i] * bL;
        const float aR = branchGains[1].getNextValue();
        const float bR = branchGains[3].getNextValue();
        right[i] = right[i] * aR + br[i] * bR;
    }
}

void AmpEngine::processLane(Runtime& rt, Lane lane, float* left, float* right, int numSamples) noexcept
{
    const int index = static_cast<int>(lane);
    if (index < 0 || index >= kLaneCount)
        return;
    // Blocks run in stored order, each working in place on what the one before it left.
    for (auto& block : rt.lanes[static_cast<std::size_t>(index)])
        processBlock(block, left, right, numSamples);
}

double AmpEngine::tempo() const noexcept
{
    return settings != nullptr ? settings->tempo : 120.0;
}

//==============================================================================
void AmpEngine::processBlock(RtBlock& block, float* left, float* right, int n) noexcept
{
    Control& c = controls[static_cast<std::size_t>(block.slot)];

    std::array<eq::BandSettings, kBlockBands> bands;
    // The targets are replaced as a set, and only when takeBands reports something to take;
    // otherwise the bands keep the ones they have.
    if (c.takeBands(bands, block.controlVersion))
        for (std::size_t k = 0; k < bands.size(); ++k)
            block.bands[k].target = bands[k];

    bool on = c.on.load(std::memory_order_relaxed);
    // A Room block needs both its own switch and the engine-wide one.
    if (block.type == Room && on)
        on = roomEnabled.load(std::memory_order_relaxed);

    // An Amp or Cab under raw preview runs without EQ and with input and level gain aimed at 1.
    // The gains still go through the block's ramps, so starting or ending a preview does not make
    // them jump.
    const bool preview = (block.type == Amp || block.type == Cab) && block.slot == rawPreviewSlot.load();
    const bool eqOn = preview ? false : c.eqOn.load(std::memory_order_relaxed);
    const bool eqPost = c.eqPost.load(std::memory_order_relaxed);
    const float inputTarget = preview ? 1.0f : c.inputGain.load(std::memory_order_relaxed);
    const float levelTarget = preview ? 1.0f : c.levelGain.load(std::memory_order_relaxed);

    // Effects with a tail ring out when switched off; every other block fades.
    const auto* effect = fx::effectOf(block.type);
    // Amp is tested first because it has its own path. After that, an effect that supplies a
    // tailFinished function counts as one with a tail.
    if (block.type == Amp)
        processAmp(block, c, on, eqOn, eqPost, inputTarget, levelTarget, left, right, n);
    else if (effect != nullptr && effect->run.tailFinished != nullptr)
        processRinging(block, c, on, left, right, n);
    else
        processFading(block, c, on, eqOn, eqPost, inputTarget, levelTarget, left, right, n);
}

namespace
{
void runEq(AmpEngine::RtBlock& block, const AmpEngine::Control& c, float* left, float* right, int n) noexcept
{
    for (auto& band : block.bands)
        band.process(left, right, n);
    // For an Eq block this gain is skipped; processFading still applies the block's ordinary
    // level.
    if (block.type != Eq)
        gainRamp(block.eqLevelRamp, c.eqLevelGain.load(std::memory_order_relaxed), left, right, n);
}
} // namespace

void AmpEngine::processAmp(RtBlock& block, const Control& c, bool on, bool eqOn, bool eqPost, float inputTarget,
                           float levelTarget, float* left, float* right, int n) noexcept
{
    if (on)
    {
        gainRamp(block.inputRamp, inputTarget, left, right, n);
        if (eqOn && !eqPost)
            runEq(block, c, left, right, n);
    }

    const double rate = chainRate.load(std::memory_order_relaxed);
    NamResource* resource = block.nam.get();
    // The model must have been prepared for the current rate, to within half a hertz, and for
    // chunks at least as long as this one.
    const bool ready = resource != nullptr && resource->model != nullptr
                       && std::abs(resource->preparedRate - rate) <= 0.5 && resource->preparedBlock >= n;
    if (!ready)
    {
        // Without a usable model an enabled amp still applies its gains, EQ and output stage to
        // the stereo signal, while a disabled one leaves it untouched.
        block.fade = on ? 1.0f : 0.0f;
        if (!on)
            return;
    }
    else
    {
        if (resource->pnam != nullptr)
            handParams(*resource, c);
        float* mono = monoBuf.data();
        float* out = modelBuf.data();
        // The model takes one channel. Halving the sum keeps the level of a signal that is equal
        // on both sides: 0.3 and 0.3 give 0.3.
        for (int i = 0; i < n; ++i)
            mono[i] = (left[i] + right[i]) * 0.5f;

        // While off the model pointer is null, so ModelRun copies the mono input instead of
        // running the model.
        ModelRun run { on ? resource->model.get() : nullptr, false };
        float* inputs[1] = { mono };
        float* outputs[1] = { out };
        if (resource->resampler)
        {
            // Also while off, so the block keeps the resampler's delay.
            ModelRun* context = &run;
            // A single captured pointer fits the space std::function implementations keep inside
            // the object, so creating it here needs no heap memory.
            const std::function<void(float**, float**, int)> callback = [context](float** in, float** o, int count) {
                (*context)(in, o, count);
            };
            try
            {
                resource->resampler->ProcessBlock(inputs, outputs, n, callback);
            }
            catch (...)
            {
                run.failed = true;
            }
        }
        else
        {
            run(inputs, outputs, n);
        }

        if (on)
        {
            // Needs the global setting, the block's own setting and a model that states its
            // loudness; if one is absent the model's level is left as it is.
            if (settings != nullptr && settings->normalize && c.normalize.load(std::memory_order_relaxed)
                && resource->info.hasLoudness)
            {
                // The gain brings the stated loudness to -18. A model at -24 gets +6 dB, a factor
                // of about 2; one at -12 gets -6 dB, about 0.5.
                const double d = -18.0 - resource->info.loudness;
                const float g = static_cast<float>(dsp::dbToGain(d, -100.0));
                dsp::vec::scale(out, g, n);
            }
            // Checked after the loudness gain, so an overflow caused by that gain is caught too.
            // The chunk then becomes silence.
            if (run.failed || !allFinite(out, n))
                dsp::vec::clear(out, n);
        }
        // Also done while off: once a model is ready, both sides carry the mono signal whether the
        // amp is on or not. There is no crossfade on this path, so `fade` just follows the switch.
        dsp::vec::copy(left, out, n);
        dsp::vec::copy(right, out, n);
        block.fade = on ? 1.0f : 0.0f;
        if (!on)
            return;
    }

    if (eqOn && eqPost)
        runEq(block, c, left, right, n);
    gainRamp(block.levelRamp, levelTarget, left, right, n);
    block.output(c, left, right, n, rate);
}

void AmpEngine::processRinging(RtBlock& block, const Control& c, bool on, float* left, float* right, int n) noexcept
{
    FxResource* state = block.fx.get();
    // Without a state prepared for the current rate the signal passes unchanged.
    if (state == nullptr || std::abs(state->preparedRate - chainRate.load(std::memory_order_relaxed)) > 0.5)
        return;
    // Once the tail has died away, a switched-off block returns before the effect runs and costs
    // next to nothing.
    if (!on && state->tailFinished())
        return;

    // While off, this gain and the level gain below aim at 1, so the block adds no gain of its own
    // around the ringing effect.
    gainRamp(block.inputRamp, on ? c.inputGain.load(std::memory_order_relaxed) : 1.0f, left, right, n);
    float params[kBlockParams];
    for (int i = 0; i < kBlockParams; ++i)
        params[i] = c.param(i);
    try
    {
        // The effect is told whether it is on, because it keeps being called after switch-off
        // until its tail has finished. processFading, by contrast, passes true.
        state->process(left, right, n, params, tempo(), on);
    }
    catch (...)
    {
        dsp::vec::clear(left, n);
        dsp::vec::clear(right, n);
    }
    gainRamp(block.levelRamp, on ? c.levelGain.load(std::memory_order_relaxed) : 1.0f, left, right, n);
    block.fade = on ? 1.0f : 0.0f;
}

void AmpEngine::processFading(RtBlock& block, const Control& c, bool on, bool eqOn, bool eqPost, float inputTarget,
                              float levelTarget, float* left, float* right, int n) noexcept
{
    const float target = on ? 1.0f : 0.0f;
    // A plug-in's latency counts while it is off, so its block then passes its delayed input,
    // which is also the dry side of its fades.
    const bool delayedDry = !block.pluginDelayL.empty();
    // Runs before the early return below, so the delay line is fed while the plug-in is off and
    // has no gap when it is switched on. Afterwards dryL and dryR hold the delayed input.
    if (delayedDry)
        delayPluginInput(block, left, right, n);
    // Fully off and no fade left to finish: the effect, EQ and gains are all skipped.
    if (target == 0.0f && block.fade <= 0.0f)
    {
        if (delayedDry)
        {
            dsp::vec::copy(left, dryL.data(), n);
            dsp::vec::copy(right, dryR.data(), n);
        }
        return;
    }
    const bool fading = std::abs(target - block.fade) > 1e-6f;
    if (fading && !delayedDry)
    {
        // Taken before the input gain and EQ change left and right, so the fade runs against the
        // untouched input. With a plug-in delay the dry side is already in place and must not be
        // overwritten.
        dsp::vec::copy(dryL.data(), left, n);
        dsp::vec::copy(dryR.data(), right, n);
    }

    gainRamp(block.inputRamp, inputTarget, left, right, n);
    if (eqOn && !eqPost)
        runEq(block, c, left, right, n);

    const double rate = chainRate.load(std::memory_order_relaxed);
    switch (block.type)
    {
        case Cab:
        {
            const IrResource* response = block.ir.get();
            // Without a convolver built for the current rate the cabinet passes its signal on.
            if (response != nullptr && response->convolver && std::abs(response->rate - rate) <= 0.5)
            {
                // These buffers are borrowed as scratch space. Blocks run one after another, so
                // this does not collide with their use in processAmp.
                float* outL = modelBuf.data();
                float* outR = monoBuf.data();
                dsp::vec::clear(outL, n);
                dsp::vec::clear(outR, n);
                response->convolver->process(left, right, outL, outR, n);
                dsp::vec::copy(left, outL, n);
                dsp::vec::copy(right, outR, n);
            }
            break;
        }
        case Eq: break;
        case Plugin:
            // False means the plug-in left the signal alone. The delayed input then takes its
            // place, so the block's timing stays the same whether or not the plug-in ran.
            if (!processPlugin(block, left, right, n) && delayedDry)
            {
                dsp::vec::copy(left, dryL.data(), n);
                dsp::vec::copy(right, dryR.data(), n);
            }
            break;
        default:
        {
            FxResource* state = block.fx.get();
            if (state != nullptr && std::abs(state->preparedRate - rate) <= 0.5)
            {
                float params[kBlockParams];
                for (int i = 0; i < kBlockParams; ++i)
                    params[i] = c.param(i);
                try
                {
                    // Called as switched on even during a fade-out, since the crossfade at the end
                    // does the switching.
                    state->process(left, right, n, params, tempo(), true);
                }
                catch (...)
                {
                    dsp::vec::clear(left, n);
                    dsp::vec::clear(right, n);
                }
            }
            break;
        }
    }

    if (eqOn && eqPost)
        runEq(block, c, left, right, n);
    gainRamp(block.levelRamp, levelTarget, left, right, n);
    // Among the blocks handled here only a cabinet has this polarity, pan and delay stage;
    // processAmp calls it for amps.
    if (block.type == Cab)
        block.output(c, left, right, n, rate);

    if (fading)
    {
        // The fade is completed within this one chunk. From 0 to 1 over 4 samples the processed
        // share is 0.25, 0.5, 0.75 and 1, with the rest taken from the dry signal. After a
        // fade-out, the next chunk takes the early return above.
        const float from = block.fade;
        const float step = (target - from) / static_cast<float>(std::max(n, 1));
        for (int i = 0; i < n; ++i)
        {
            const float w = from + static_cast<float>(i + 1) * step;
            left[i] = dryL[static_cast<std::size_t>(i)] + (left[i] - dryL[static_cast<std::size_t>(i)]) * w;
            right[i] = dryR[static_cast<std::size_t>(i)] + (right[i] - dryR[static_cast<std::size_t>(i)]) * w;
        }
        block.fade = target;
    }
}

void AmpEngine::delayPluginInput(RtBlock& block, const float* left, const float* right, int n) noexcept
{
    // The caller makes sure the line is not empty. Its length is the delay itself: with 3 places,
    // sample 5 reads what sample 2 stored.
    const int length = static_cast<int>(block.pluginDelayL.size());
    float* lineL = block.pluginDelayL.data();
    float* lineR = block.pluginDelayR.data();
    int p = block.pluginDelayPos;
    for (int i = 0; i < n; ++i)
    {
        // Read before write: the value read went in exactly `length` samples ago.
        dryL[static_cast<std::size_t>(i)] = lineL[p];
        dryR[static_cast<std::size_t>(i)] = lineR[p];
        lineL[p] = left[i];
        lineR[p] = right[i];
        // Wraps by comparison, so the length need not be a power of two.
        p = p + 1 == length ? 0 : p + 1;
    }
    block.pluginDelayPos = p;
}

// False means left and right were not touched and the caller may substitute its own signal. True
// means they were written, possibly with silence.
bool AmpEngine::processPlugin(RtBlock& block, float* left, float* right, int n) noexcept
{
    PluginResource* p = block.plugin.get();
    if (p == nullptr || !p->instance || std::abs(p->preparedRate - chainRate.load(std::memory_order_relaxed)) > 0.5
        || p->preparedBlock < n || p->buffer.getNumChannels() < 2)
        return false;

    auto& buffer = p->buffer;
    // Keeps its memory: the buffer was sized for preparedBlock samples.
    buffer.setSize(buffer.getNumChannels(), n, false, false, true);
    // Clears all channels, so side inputs and further buses get silence rather than leftovers from
    // the previous chunk.
    buffer.clear();
    if (p->numInputs >= 2)
    {
        buffer.copyFrom(0, 0, left, n);
        buffer.copyFrom(1, 0, right, n);
    }
    else if (p->numInputs == 1)
    {
        float* mono = buffer.getWritePointer(0);
        for (int i = 0; i < n; ++i)
            mono[i] = (left[i] + right[i]) * 0.5f;
    }
    // A plug-in may write events into this buffer; without clearing, they would come back to it as
    // input in the next chunk.
    p->midi.clear();

    bool failed = false;
    bool ran = false;
    try
    {
        const juce::ScopedLock lock(p->instance->getCallbackLock());
        // Checked while the callback lock is held, as JUCE hosts do. A suspended plug-in is not
        // run, and the function returns false.
        if (!p->instance->isSuspended())
        {
            p->instance->processBlock(buffer, p->midi);
            ran = true;
        }
    }
    catch (...)
    {
        failed = true;
    }
    if (!ran && !failed)
        return false;

    const float* outL = buffer.getReadPointer(0);
    // With a single output channel, both sides are read from channel 0.
    const float* outR = buffer.getReadPointer(p->numOutputs >= 2 ? 1 : 0);
    // A plug-in that threw or produced a non-finite sample is silenced for this chunk. Returning
    // true keeps the caller from putting the dry signal in its place.
    if (failed || !allFinite(outL, n) || !allFinite(outR, n))
    {
        dsp::vec::clear(left, n);
        dsp::vec::clear(right, n);
        return true;
    }
    dsp::vec::copy(left, outL, n);
    dsp::vec::copy(right, outR, n);
    return true;
}

//==============================================================================
void AmpEngine::RtBlock::output(const Control& c, float* left, float* right, int n, double rate) noexcept
{
    const float sign = c.invert.load(std::memory_order_relaxed) ? -1.0f : 1.0f;
    const float pan = c.pan.load(std::memory_order_relaxed);
    // Polarity and pan form one signed gain per side, so inverting ramps through zero instead of
    // jumping. With pan 0.5 and inversion the targets are -0.5 on the left and -1 on the right.
    const float targetL = sign * std::min(1.0f - pan, 1.0f);
    const float targetR = sign * std::min(1.0f + pan, 1.0f);

    const int length = static_cast<int>(delayL.size());
    if (length > 0 && static_cast<int>(delayR.size()) == length)
    {
        const double ms = c.delayMs.load(std::memory_order_relaxed);
        // A value that is not a number counts as no delay.
        const long d = ms >= 0.0 ? std::lround(rate * (ms * 0.001)) : -1;
        int w = delayPos;
        if (d < 0 || std::min<long>(length - 1, d) == 0)
        {
            // With no delay the signal passes unchanged but is still written to the line, so a
            // delay set later finds real past samples there.
            for (int i = 0; i < n; ++i)
            {
                delayL[static_cast<std::size_t>(w)] = left[i];
                delayR[static_cast<std::size_t>(w)] = right[i];
                w = w + 1 == length ? 0 : w + 1;
            }
        }
        else
        {
            // At most length - 1: a delay of the full length would wrap round to the sample just
            // written and so be no delay at all.
            const int delay = static_cast<int>(std::min<long>(length - 1, d));
            for (int i = 0; i < n; ++i)
            {
                delayL[static_cast<std::size_t>(w)] = left[i];
                delayR[static_cast<std::size_t>(w)] = right[i];
                // With 100 places, w = 10 and a delay of 24, the index is -14 + 100 = 86.
                const int r = w - delay < 0 ? w - delay + length : w - delay;
                left[i] = delayL[static_cast<std::size_t>(r)];
                right[i] = delayR[static_cast<std::size_t>(r)];
                w = w + 1 == length ? 0 : w + 1;
            }
        }
        delayPos = w;
    }

    // An exact comparison works here because the targets themselves are stored after a ramp.
    // Unchanged settings then take the cheaper branch, which scales only a side whose gain is not
    // 1.
    if (outGainL != targetL || outGainR != targetR)
    {
        if (n > 0)
        {
            const float stepL = (targetL - outGainL) / static_cast<float>(n);
            const float stepR = (targetR - outGainR) / static_cast<float>(n);
            for (int i = 0; i < n; ++i)
            {
                left[i] *= outGainL + static_cast<float>(i + 1) * stepL;
                right[i] *= outGainR + static_cast<float>(i + 1) * stepR;
            }
        }
        outGainL = targetL;
        outGainR = targetR;
    }
    else
    {
        if (outGainL != 1.0f)
            dsp::vec::scale(left, outGainL, n);
        if (outGainR != 1.0f)
            dsp::vec::scale(right, outGainR, n);
    }
}
} // namespace tq
