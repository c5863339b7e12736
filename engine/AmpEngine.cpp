#include "engine/AmpEngine.h"

#include "engine/FxResource.h"
#include "engine/IrResource.h"
#include "engine/NamResource.h"
#include "engine/PluginResource.h"
#include "engine/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

namespace tq
{
namespace
{
constexpr double kInnerRate = 48000.0;
/** How long quitting waits for a model build in progress, in ms. */
constexpr int kLoaderShutdownWaitMs = 10000;

/** The chain runs at the device rate when it is this close to 48000 Hz. */
bool needsResampling(double deviceRate) noexcept
{
    return std::abs(deviceRate - kInnerRate) > 0.5;
}

int laneIndex(Lane lane) noexcept
{
    return std::clamp(static_cast<int>(lane), 0, kLaneCount - 1);
}

template <typename Container>
int containerLatency(double outerRate)
{
    return dsp::measuredLatency<Container, 2>(outerRate, kInnerRate);
}
} // namespace

std::atomic<bool> AmpEngine::roomEnabled { true };

AmpEngine::AmpEngine()
    : tunerRing(tuner::ringLength), pool(std::make_unique<juce::ThreadPool>(1)),
      alive(std::make_shared<std::atomic<bool>>(true))
{
    const int branchRamp = static_cast<int>(std::floor(0.03 * kInnerRate));
    for (auto& gain : branchGains)
    {
        gain.reset(branchRamp);
        gain.setCurrentAndTargetValue(1.0f);
    }
    // Usable before the first preparation: sized for the default blocks.
    sizeScratch();
    outerCallback = [this](float** in, float** out, int count) {
        if (activeRuntime != nullptr)
            processChain(*activeRuntime, in[0], in[1], count);
        dsp::vec::copy(out[0], in[0], count);
        dsp::vec::copy(out[1], in[1], count);
    };
    runtime = std::make_unique<Runtime>();
    loaderLink = std::make_shared<LoaderLink>();
    loaderLink->engine = this;
}

AmpEngine::~AmpEngine()
{
    // First, so results still queued for the message thread find the engine gone.
    alive->store(false);
    {
        // From here on no loader job reads the engine, however long its build still runs.
        const std::lock_guard<std::mutex> cut(loaderLink->lock);
        loaderLink->engine = nullptr;
    }
    // Queued jobs go; a running one stops at its next step once it sees `alive` cleared, which
    // a build inside one huge model can take long to reach. Quitting waits for it at most
    // kLoaderShutdownWaitMs. Destroying the pool would then kill its thread in the middle of the
    // build (possibly holding the allocator's lock), so a pool that is still busy is handed to
    // a thread of its own, which lets the build end and then frees the pool; the job holds only
    // its own copies and the shared flag and link, none of which this destructor frees.
    if (!pool->removeAllJobs(true, kLoaderShutdownWaitMs))
    {
        juce::ThreadPool* busy = pool.release();
        try
        {
            std::thread([busy] {
                busy->removeAllJobs(true, -1);
                delete busy;
            }).detach();
        }
        catch (const std::system_error&)
        {
            // Without a thread to wait on it the busy pool is left running, never killed.
        }
    }
    pool.reset();

    for (auto* buffer : { &workL, &workR, &branchL, &branchR, &monoBuf, &modelBuf, &dryL, &dryR, &gateBuf })
        std::vector<float>().swap(*buffer);
    std::vector<std::atomic<float>>().swap(tunerRing);
    scratchLength = 0;

    std::unique_ptr<Runtime> old;
    {
        const juce::SpinLock::ScopedLockType lock(runtimeLock);
        old = std::move(runtime);
    }
    old.reset();
    for (auto& file : loadingFile)
        file = juce::File();
    outer.reset();
    for (auto& layout : slotLayout)
        layout.store(nullptr);
    layouts.clear();
    for (auto& p : plugins)
        p.reset();
    for (auto& f : fx)
        f.reset();
    for (auto& i : ir)
        i.reset();
    for (auto& n : nam)
        n.reset();
    chain.clear();
    onChange = nullptr;
}

//==============================================================================
std::unique_ptr<AmpEngine::Runtime> AmpEngine::buildRuntime()
{
    auto rt = std::make_unique<Runtime>();
    const double rate = chainRate.load();
    const auto delayLength = static_cast<std::size_t>(std::ceil(std::max(44100.0, rate) * 0.02)) + 2;
    std::array<int, kLaneCount> laneLatency {};

    for (const auto& record : chain)
    {
        const int slot = record.slot;
        if (slot < 0 || slot >= kSlots)
            continue;
        RtBlock block;
        block.slot = slot;
        block.type = static_cast<int>(record.type);
        const int lane = laneIndex(record.lane);

        if (block.type == Amp)
            block.nam = nam[static_cast<std::size_t>(slot)];
        else if (block.type == Cab)
            block.ir = ir[static_cast<std::size_t>(slot)];
        else if (block.type == Plugin)
            block.plugin = plugins[static_cast<std::size_t>(slot)];
        else if (isEffectType(block.type))
            block.fx = fx[static_cast<std::size_t>(slot)];

        Control& control = controls[static_cast<std::size_t>(slot)];
        std::array<eq::BandSettings, kBlockBands> bands;
        block.controlVersion = control.copyBands(bands);
        for (int k = 0; k < kBlockBands; ++k)
            block.bands[static_cast<std::size_t>(k)] = eq::Band(rate, bands[static_cast<std::size_t>(k)]);
        block.levelRamp = control.levelGain.load();
        block.inputRamp = control.inputGain.load();
        block.eqLevelRamp = control.eqLevelGain.load();
        block.fade = control.on.load() ? 1.0f : 0.0f;

        if (block.type == Amp || block.type == Cab)
        {
            const float sign = control.invert.load() ? -1.0f : 1.0f;
            const float pan = control.pan.load();
            block.outGainL = sign * std::min(1.0f - pan, 1.0f);
            block.outGainR = sign * std::min(1.0f + pan, 1.0f);
            block.delayL.assign(delayLength, 0.0f);
            block.delayR.assign(delayLength, 0.0f);
        }

        // Blocks that are off still count: switching one on must not move the other branch.
        if (block.nam && block.nam->resampler)
            laneLatency[static_cast<std::size_t>(lane)] += block.nam->latency;
        if (block.plugin && block.plugin->instance && std::abs(block.plugin->preparedRate - rate) <= 0.5)
        {
            const int latency = std::clamp(block.plugin->latency, 0, kAlignLength - 1);
            laneLatency[static_cast<std::size_t>(lane)] += latency;
            block.pluginDelayL.assign(static_cast<std::size_t>(latency), 0.0f);
            block.pluginDelayR.assign(static_cast<std::size_t>(latency), 0.0f);
        }

        rt->lanes[static_cast<std::size_t>(lane)].push_back(std::move(block));
    }

    const int l0 = laneLatency[0], l1 = laneLatency[1], l2 = laneLatency[2], l3 = laneLatency[3];
    rt->hasBranchB = !rt->lanes[static_cast<std::size_t>(Lane::BranchB)].empty();
    if (rt->hasBranchB)
    {
        rt->delayA = std::clamp(l2 - l1, 0, kAlignLength - 1);
        rt->delayB = std::clamp(l1 - l2, 0, kAlignLength - 1);
        for (auto* line : { &rt->alignAL, &rt->alignAR, &rt->alignBL, &rt->alignBR })
            line->assign(kAlignLength, 0.0f);
        rt->latency = l0 + std::max(l1, l2) + l3;
    }
    else
    {
        rt->latency = l0 + l1 + l3;
    }
    return rt;
}

namespace
{
/** Moves the audible state of blocks that stay in the chain from the old runtime into the new
    one: filters, ramps and fades continue, and delay lines keep their contents, so an edit
    elsewhere in the chain causes no jump and no dropout. Runs under the runtime lock. */
void carryState(AmpEngine::Runtime& from, AmpEngine::Runtime& to) noexcept
{
    for (auto& lane : to.lanes)
        for (auto& block : lane)
        {
            AmpEngine::RtBlock* match = nullptr;
            for (auto& oldLane : from.lanes)
                for (auto& old : oldLane)
                    if (old.slot == block.slot && old.type == block.type)
                        match = &old;
            if (match == nullptr)
                continue;
            block.bands = match->bands;
            block.controlVersion = match->controlVersion;
            block.levelRamp = match->levelRamp;
            block.inputRamp = match->inputRamp;
            block.eqLevelRamp = match->eqLevelRamp;
            block.fade = match->fade;
            block.outGainL = match->outGainL;
            block.outGainR = match->outGainR;
            if (block.delayL.size() == match->delayL.size() && block.delayR.size() == match->delayR.size())
            {
                block.delayL.swap(match->delayL);
                block.delayR.swap(match->delayR);
                block.delayPos = match->delayPos;
            }
            if (block.pluginDelayL.size() == match->pluginDelayL.size())
            {
                block.pluginDelayL.swap(match->pluginDelayL);
                block.pluginDelayR.swap(match->pluginDelayR);
                block.pluginDelayPos = match->pluginDelayPos;
            }
        }
    if (from.hasBranchB && to.hasBranchB)
    {
        to.alignAL.swap(from.alignAL);
        to.alignAR.swap(from.alignAR);
        to.alignBL.swap(from.alignBL);
        to.alignBR.swap(from.alignBR);
        to.alignPos = from.alignPos;
    }
}
} // namespace

void AmpEngine::rebuild()
{
    std::array<ParamLayout*, kSlots> layoutOf {};
    for (const auto& record : chain)
        if (record.type == Amp && record.slot >= 0 && record.slot < kSlots
            && nam[static_cast<std::size_t>(record.slot)])
            layoutOf[static_cast<std::size_t>(record.slot)] = nam[static_cast<std::size_t>(record.slot)]->layout;
    for (std::size_t s = 0; s < layoutOf.size(); ++s)
        slotLayout[s].store(layoutOf[s], std::memory_order_release);

    auto fresh = buildRuntime();
    const int chainLatency = fresh->latency;

    std::unique_ptr<Runtime> old;
    {
        const juce::SpinLock::ScopedLockType lock(runtimeLock);
        if (runtime)
            carryState(*runtime, *fresh);
        old = std::move(runtime);
        runtime = std::move(fresh);
    }
    old.reset();

    const int outerLatency = outer ? outer->latency : 0;
    // The default rounding mode rounds halves to even.
    const int total =
        outerLatency + static_cast<int>(std::nearbyint(chainLatency * hostRate.load() / chainRate.load()));
    if (reportedLatency.exchange(total) != total)
        latencyChanged.store(true);

    if (onChange)
        onChange();
}

std::unique_ptr<AmpEngine::Outer> AmpEngine::makeOuter() const
{
    const double rate = hostRate.load();
    if (!needsResampling(rate))
        return nullptr;
    auto made = std::make_unique<Outer>();
    const int block = hostBlock.load();
    if (lowLatency)
    {
        using Fast = dsp::ResamplingContainer<float, 2, 4>;
        made->fast = std::make_unique<Fast>(kInnerRate);
        made->fast->Reset(rate, block);
        made->latency = containerLatency<Fast>(rate);
    }
    else
    {
        using Normal = dsp::ResamplingContainer<float, 2, 12>;
        made->normal = std::make_unique<Normal>(kInnerRate);
        made->normal->Reset(rate, block);
        made->latency = containerLatency<Normal>(rate);
    }
    return made;
}

void AmpEngine::setLowLatency(bool enabled)
{
    if (enabled == lowLatency)
        return;
    lowLatency = enabled;
    auto fresh = makeOuter();
    {
        const juce::SpinLock::ScopedLockType lock(runtimeLock);
        std::swap(outer, fresh);
    }
    fresh.reset();
    rebuild();
}

void AmpEngine::housekeeping()
{
    for (const auto& state : fx)
        if (state && state->type == IrHall)
            state->releaseRetired();

    bool changed = false;
    for (const auto& plugin : plugins)
        if (plugin && plugin->instance)
        {
            const int latency = plugin->instance->getLatencySamples();
            if (latency != plugin->latency)
            {
                plugin->latency = latency;
                changed = true;
            }
        }
    if (changed)
        rebuild();
}

void AmpEngine::sizeScratch()
{
    const int length = std::max(chainBlock.load(), hostBlock.load());
    for (auto* buffer : { &workL, &workR, &branchL, &branchR, &monoBuf, &modelBuf, &dryL, &dryR, &gateBuf })
        buffer->assign(static_cast<std::size_t>(length), 0.0f);
    scratchLength = length;
}

void AmpEngine::prepare(double deviceRate, int deviceBlock)
{
    // A device that reports no usable rate is run as if it ran at the chain rate.
    if (!(deviceRate > 0.0) || !std::isfinite(deviceRate))
        deviceRate = kInnerRate;

    epoch.fetch_add(1);

    // Nothing the published runtime uses may change while the audio thread can run it, so it
    // goes first; until the rebuild at the end chunks pass without the chain.
    std::unique_ptr<Runtime> unpublished;
    {
        const juce::SpinLock::ScopedLockType lock(runtimeLock);
        unpublished = std::move(runtime);
    }
    unpublished.reset();

    const bool resampling = needsResampling(deviceRate);
    const int block = std::max(16, deviceBlock);
    hostRate.store(deviceRate);
    hostBlock.store(block);
    chainRate.store(resampling ? kInnerRate : deviceRate);
    chainBlock.store(resampling ? static_cast<int>(std::ceil(block * kInnerRate / deviceRate)) + 2 : block);
    const double rate = chainRate.load();

    sizeScratch();

    auto freshOuter = makeOuter();
    {
        const juce::SpinLock::ScopedLockType lock(runtimeLock);
        std::swap(outer, freshOuter);
    }
    freshOuter.reset();

    const auto rampOf = [](double seconds, double r) { return static_cast<int>(std::floor(seconds * r)); };
    inputRamp.reset(rampOf(0.03, deviceRate));
    inputRamp.setCurrentAndTargetValue(inputRamp.getTargetValue());
    outputRamp.reset(rampOf(0.03, deviceRate));
    outputRamp.setCurrentAndTargetValue(outputRamp.getTargetValue());
    panRamp.reset(rampOf(0.03, deviceRate));
    panRamp.setCurrentAndTargetValue(panRamp.getTargetValue());
    tunerFade.reset(rampOf(0.02, deviceRate));
    tunerFade.setCurrentAndTargetValue(tunerFade.getTargetValue());
    for (auto& gain : branchGains)
    {
        gain.reset(rampOf(0.03, rate));
        gain.setCurrentAndTargetValue(1.0f);
    }
    gateOpen = true;
    gateGainState = 1.0f;
    gateEnvelope = 0.0f;
    gateHoldCounter = 0;
    limiterEnvelope = 0.0f;

    // A resource that cannot be prepared (a model whose Reset refuses the rate or runs out of
    // memory) stays not ready and its block passes as an off block does; the chain around it
    // keeps playing, and the sequence always ends with a published runtime.
    for (auto& model : nam)
        if (model)
        {
            try
            {
                prepareNam(*model, rate, chainBlock.load());
            }
            catch (const std::exception&)
            {
                // prepareNam left the resource not ready; nothing else depends on it.
            }
        }
    rebuildCabinets();

    for (const auto& record : chain)
        if (isEffectType(record.type) && record.slot >= 0 && record.slot < kSlots)
            if (const auto& state = fx[static_cast<std::size_t>(record.slot)])
            {
                try
                {
                    state->prepare(rate, record.params);
                }
                catch (const std::exception&)
                {
                    state->preparedRate = 0.0;
                }
            }
    preparePlugins();

    {
        const juce::SpinLock::ScopedLockType lock(runtimeLock);
        unpublished = std::move(runtime);
    }
    unpublished.reset();
    rebuild();
}

void AmpEngine::prepareNam(NamResource& resource, double rate, int blockSize)
{
    // Not ready until every step has succeeded: a step that throws leaves the resource marked
    // unprepared, so the audio thread never runs a half-sized model.
    resource.preparedRate = 0.0;
    resource.preparedBlock = 0;
    if (resource.model)
    {
        const double modelRate = resource.info.sampleRate;
        if (std::abs(modelRate - rate) < 0.5 || resource.model->SupportsArbitrarySampleRate() || !(modelRate > 0.0))
        {
            resource.resampler.reset();
            resource.latency = 0;
            resource.model->Reset(rate, blockSize);
        }
        else
        {
            using Inner = dsp::ResamplingContainer<float, 1, 12>;
            resource.resampler.reset();
            resource.latency = 0;
            auto resampler = std::make_unique<Inner>(modelRate);
            resampler->Reset(rate, blockSize);
            const int latency = dsp::measuredLatency<Inner, 1>(rate, modelRate);
            resource.model->Reset(modelRate, static_cast<int>(std::ceil(blockSize * modelRate / rate)) + 2);
            resource.resampler = std::move(resampler);
            resource.latency = latency;
        }
    }
    resource.preparedRate = rate;
    resource.preparedBlock = blockSize;
}

bool AmpEngine::modelFailed(int slot) const noexcept
{
    if (slot < 0 || slot >= kSlots)
        return false;
    const auto& resource = nam[static_cast<std::size_t>(slot)];
    return resource != nullptr && resource->failed();
}

//==============================================================================
bool AmpEngine::runChain(float* left, float* right, int numSamples) noexcept
{
    // Equaliser and reverb states decay into subnormals in silence; flushing them keeps the
    // chain's cost the same when the gate closes. The processor sets this too.
    const juce::ScopedNoDenormals noDenormals;
    if (!runtimeLock.tryEnter())
        return false;
    const bool ran = runPublished(left, right, numSamples);
    runtimeLock.exit();
    return ran;
}

bool AmpEngine::runPublished(float* left, float* right, int numSamples) noexcept
{
    if (!runtime || numSamples <= 0)
        return false;
    if (!outer)
    {
        processChain(*runtime, left, right, numSamples);
        return true;
    }
    float* channels[2] = { left, right };
    activeRuntime = runtime.get();
    bool ran = false;
    // The chain callback never throws; the container itself throws only for an empty
    // callback, which it never gets.
    try
    {
        if (outer->normal)
            outer->normal->ProcessBlock(channels, channels, numSamples, outerCallback);
        else if (outer->fast)
            outer->fast->ProcessBlock(channels, channels, numSamples, outerCallback);
        ran = true;
    }
    catch (...)
    {
    }
    activeRuntime = nullptr;
    return ran;
}
} // namespace tq
