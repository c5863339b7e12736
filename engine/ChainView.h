#pragma once

#include "engine/AmpEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace tq
{
/** What the user interface may read of the engine: the chain's records, what each slot holds
    or is loading, the meters and the tuner ring. Reading only, so every change to the chain
    goes through the processor's operations.

    Threads: message thread, but for the meters, the looper's transport and the tuner ring,
    which the audio thread writes meanwhile and which are read by atomic loads. A slot
    outside 0..23 holds nothing. */
class ChainView
{
public:
    explicit ChainView(const AmpEngine& engine) noexcept : engine(engine) {}

    /** The chain's records, ordered by lane. */
    const std::vector<BlockDesc>& chain() const noexcept { return engine.chain; }

    /** True while a file or plug-in loads into the slot. */
    bool isLoading(int slot) const noexcept;
    /** True when the slot holds an amplifier model. */
    bool hasModel(int slot) const noexcept;
    /** True when the slot holds an impulse response (cabinet, full-rig file or hall). */
    bool hasResponse(int slot) const noexcept;
    /** A copy of the description of the slot's model; empty without one. */
    ModelInfo modelInfo(int slot) const { return engine.getModelInfo(slot); }
    /** What the slot's impulse response was read from; null without one. */
    const IrInfo* responseInfo(int slot) const noexcept;
    /** The control layout of the parametric model in an amplifier slot; null for a
        standard model or none. */
    const AmpEngine::ParamLayout* modelLayout(int slot) const noexcept;
    /** The block type the audio thread has for a slot, −1 for an empty slot; it follows the
        engine even between a change and the window's refresh. */
    int controlType(int slot) const noexcept;
    /** The effect state of an effect slot, for its live readouts; null without one. */
    const AmpEngine::FxResource* effect(int slot) const noexcept;
    /** What the looper in a slot does, as its audio thread last reported it (a
        fx::Looper::State: stopped, recording, overdubbing or playing); −1 for a slot without
        a looper. */
    int looperState(int slot) const noexcept;
    /** The slot's installed plug-in instance; null without one. */
    std::shared_ptr<juce::AudioPluginInstance> plugin(int slot) const;
    /** The latency in samples of the slot's plug-in; 0 without one. */
    int pluginLatency(int slot) const noexcept;
    /** See AmpEngine::holdsPlugin. */
    bool holdsPlugin(int slot, const juce::PluginDescription& description) const
    {
        return engine.holdsPlugin(slot, description);
    }

    /** The chain's total latency in device samples, as reported to the host. */
    int reportedLatency() const noexcept { return engine.reportedLatency.load(); }
    /** The outer resampler runs its short filter. */
    bool lowLatency() const noexcept { return engine.lowLatency; }

    /** Peak meters of the device input and output, written by the audio callback. */
    const std::atomic<float>& inputPeak() const noexcept { return engine.inputPeak; }
    const std::atomic<float>& outputPeak() const noexcept { return engine.outputPeak; }

    /** Copies the tuner ring into `out` when `out` has its length (65536) and returns the
        ring's next write index, read before the copy. */
    int readTunerRing(std::vector<float>& out) const noexcept;
    /** The device rate in Hz, the rate of the tuner ring. */
    double hostRate() const noexcept { return engine.hostRate.load(std::memory_order_relaxed); }

private:
    const AmpEngine& engine;
};
} // namespace tq
