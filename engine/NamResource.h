#pragma once

#include "engine/AmpEngine.h"
#include "engine/EffectParams.h"
#include "engine/ModelInfo.h"
#include "engine/dsp/Resampler.h"
#include "model/dsp.h"
#include "model/parametric/pnam.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace tq
{
/** One loaded amplifier model, shared between the engine's `nam` array and the runtimes that
    use it. Built on the loader thread, prepared on the loader or message thread while no
    published runtime uses it, then run by the audio thread. */
struct AmpEngine::NamResource
{
    ModelInfo info;
    /** The model the chain runs: a standard model, or a `ParamNet` around a parametric one. */
    std::unique_ptr<nam::DSP> model;
    /** The model as a size-switchable model; null when it is not one (no ownership). */
    nam::SlimmableModel* slimmable = nullptr;
    /** The parametric model inside the `ParamNet`; null for a standard model (no ownership). */
    pnam::Model* pnam = nullptr;
    /** The parametric model's controls, at most the first kBlockParams; the audio thread hands
        that many of the block's parameters to `pnam` before every block. */
    std::vector<pnam::Control> controls;
    /** The shared control layout of a parametric model (owned by the engine); null otherwise. */
    ParamLayout* layout = nullptr;
    /** Present when the model runs at its own rate inside the chain. */
    std::unique_ptr<dsp::ResamplingContainer<float, 1, 12>> resampler;
    /** Measured delay of `resampler` in chain samples; 0 without one. */
    int latency = 0;
    /** Chain rate and chain block of the last prepareNam; the audio thread runs the model
        only when they fit the chain. */
    double preparedRate = 0.0;
    int preparedBlock = 0;

    /** True after the parametric model threw while taking control values or processing (it
        then plays silence). Any thread. */
    bool failed() const noexcept { return pnam != nullptr && pnam->failed(); }
};

/** The controls of a parametric model described as effect parameters, shared by every block
    whose model has the same controls. */
struct AmpEngine::ParamLayout
{
    juce::String key;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> choices;
    /** One description per control, pointing into `names` and `choices`. */
    std::vector<fx::ParamSpec> specs;
};
} // namespace tq
