#include "engine/FxResource.h"

namespace tq
{
void AmpEngine::FxResource::prepare(double sampleRate, const std::array<float, kBlockParams>&)
{
    preparedRate = sampleRate;
}

void AmpEngine::FxResource::process(float*, float*, int, const float*, double, bool) {}

bool AmpEngine::FxResource::tailFinished() const noexcept
{
    return true;
}

void AmpEngine::FxResource::releaseRetired()
{
    irHall.releaseRetired();
}
} // namespace tq
