/*
 * Answers questions about the engine's slots and its tuner ring without changing either. The slot
 * queries check the number first, directly or through another query, and give false, null, −1 or 0
 * when it is out of range. Where the audio thread may write meanwhile, as with the looper state
 * and the ring, the value is read by an atomic load.
 */
#include "engine/ChainView.h"
#include "engine/FxResource.h"
#include "engine/IrResource.h"
#include "engine/PluginResource.h"

namespace tq
{
namespace
{
bool viewedSlot(int slot) noexcept
{
    // Has to run before the casts to std::size_t, which would turn a negative slot into a huge
    // index.
    return slot >= 0 && slot < AmpEngine::kSlots;
}
} // namespace

bool ChainView::isLoading(int slot) const noexcept
{
    return viewedSlot(slot) && engine.loading[static_cast<std::size_t>(slot)].load();
}

bool ChainView::hasModel(int slot) const noexcept
{
    return viewedSlot(slot) && engine.nam[static_cast<std::size_t>(slot)] != nullptr;
}

bool ChainView::hasResponse(int slot) const noexcept
{
    return viewedSlot(slot) && engine.ir[static_cast<std::size_t>(slot)] != nullptr;
}

const IrInfo* ChainView::responseInfo(int slot) const noexcept
{
    if (!hasResponse(slot))
        return nullptr;
    // Points into the slot's response object, so it must not be used after that object is gone.
    return &engine.ir[static_cast<std::size_t>(slot)]->info;
}

const AmpEngine::ParamLayout* ChainView::modelLayout(int slot) const noexcept
{
    return viewedSlot(slot) ? engine.slotLayout[static_cast<std::size_t>(slot)].load(std::memory_order_acquire)
                            : nullptr;
}

int ChainView::controlType(int slot) const noexcept
{
    return viewedSlot(slot) ? engine.controls[static_cast<std::size_t>(slot)].type.load(std::memory_order_relaxed) : -1;
}

const AmpEngine::FxResource* ChainView::effect(int slot) const noexcept
{
    return viewedSlot(slot) ? engine.fx[static_cast<std::size_t>(slot)].get() : nullptr;
}

int ChainView::looperState(int slot) const noexcept
{
    const auto* state = effect(slot);
    // A slot out of range has already become null in effect. The type test is needed because the
    // resource may belong to another effect.
    if (state == nullptr || state->type != Looper)
        return -1;
    return state->looper.publishedState.load(std::memory_order_relaxed);
}

std::shared_ptr<juce::AudioPluginInstance> ChainView::plugin(int slot) const
{
    if (!viewedSlot(slot))
        return nullptr;
    const auto& resource = engine.plugins[static_cast<std::size_t>(slot)];
    // The caller shares ownership, so the instance stays alive while the pointer is held, even if
    // the engine drops its own.
    return resource != nullptr ? resource->instance : nullptr;
}

int ChainView::pluginLatency(int slot) const noexcept
{
    if (!viewedSlot(slot))
        return 0;
    const auto& resource = engine.plugins[static_cast<std::size_t>(slot)];
    return resource != nullptr ? resource->latency : 0;
}

int ChainView::readTunerRing(std::vector<float>& out) const noexcept
{
    // Both by atomic loads: the audio thread writes them meanwhile. A copy it overtakes only
    // disturbs one analysis.
    const int pos = engine.tunerRingPos.load(std::memory_order_acquire);
    const auto& ring = engine.tunerRing;
    // A buffer of another length is left untouched although the position is still returned, so the
    // caller must size it beforehand.
    if (ring.size() == out.size())
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = ring[i].load(std::memory_order_relaxed);
    return pos;
}
} // namespace tq
