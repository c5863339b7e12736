/*
 * Forwards preparation, processing and the tail query to the runner the registry holds for the
 * slot's type, passing itself as the state to work on. Freeing retired convolvers does not depend
 * on the type.
 */
#include "engine/FxResource.h"

#include "engine/fx/EffectRegistry.h"

namespace tq
{
// Types without an effect run the hall's part, as fx::kindOf reads them.
void AmpEngine::FxResource::prepare(double sampleRate, const std::array<float, kBlockParams>& params)
{
    preparedRate = sampleRate;
    fx::effect(fx::kindOf(type)).run.prepare(*this, sampleRate, params);
}

void AmpEngine::FxResource::process(float* left, float* right, int n, const float* params, double tempo,
                                    bool on) noexcept
{
    if (n <= 0)
        return;
    const double bpm = tempo > 20.0 ? tempo : 20.0;
    const float inputOn = on ? 1.0f : 0.0f;
    fx::effect(fx::kindOf(type)).run.process(*this, left, right, n, params, bpm, inputOn);
}

bool AmpEngine::FxResource::tailFinished() const noexcept
{
    const auto* effect = fx::effectOf(type);
    // No hall fallback here: a type without an effect, or a runner without a tail query, counts as
    // finished.
    if (effect == nullptr || effect->run.tailFinished == nullptr)
        return true;
    return effect->run.tailFinished(*this);
}

void AmpEngine::FxResource::releaseRetired()
{
    irHall.releaseRetired();
}
} // namespace tq
