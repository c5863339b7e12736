// The 30 Hz synchronisation between the engine's control records, the chain description and
// the host's view of the block parameters.
#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "engine/EffectParams.h"
#include "engine/FxResource.h"
#include "engine/NamResource.h"

#include <cmath>

namespace
{
/** Differs, where a NaN on either side differs. */
bool differs(float a, float b) noexcept
{
    return !(a == b);
}

/** Movements closer together than this belong to one host gesture. */
constexpr std::uint32_t kMidiGestureMs = 400;
} // namespace

std::uint32_t TonquaderProcessor::now() const
{
    return clock ? clock() : juce::Time::getMillisecondCounter();
}

void TonquaderProcessor::stampEdit()
{
    lastEditMs = now();
}

void TonquaderProcessor::tellHost(int index, float normalised)
{
    if (index < 0 || index >= static_cast<int>(blockParams.size()))
        return;
    auto* parameter = blockParams[static_cast<std::size_t>(index)];
    if (parameter->uiGesture)
    {
        parameter->setValueNotifyingHost(normalised);
        return;
    }
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(normalised);
    parameter->endChangeGesture();
}

bool TonquaderProcessor::takeLearnReport()
{
    const int cc = learnedCc.exchange(-1);
    if (cc < 0 || cc >= static_cast<int>(midiTarget.size()))
        return false;
    const int target = midiTarget[static_cast<std::size_t>(cc)].load();
    // One parameter answers to one controller.
    for (std::size_t other = 0; other < midiTarget.size(); ++other)
        if (static_cast<int>(other) != cc && midiTarget[other].load() == target)
            midiTarget[other].exchange(-1);
    if (target >= 0 && target < static_cast<int>(blockParams.size()))
    {
        setStatus(i18n::tr("MIDI-Learn: CC {0} steuert jetzt {1}",
                           { juce::String(cc), blockParams[static_cast<std::size_t>(target)]->getName(100) }),
                  false);
        sendChangeMessage();
    }
    return true;
}

void TonquaderProcessor::syncBlockParams()
{
    bool changed = false;

    // 1. What host automation and MIDI wrote into the control records reaches the chain.
    bool onChanged = false;
    for (auto& block : engine.chain)
    {
        if (block.slot < 0 || block.slot >= tq::AmpEngine::kSlots)
            continue;
        const auto s = static_cast<std::size_t>(block.slot);
        const auto& control = engine.controls[s];
        bool hallChanged = false;
        for (int i = 0; i < tq::kBlockParams; ++i)
        {
            const float v = control.param(i);
            auto& held = block.params[static_cast<std::size_t>(i)];
            if (differs(held, v))
            {
                held = v;
                changed = true;
                hallChanged = hallChanged || i < 3;
            }
        }
        const bool on = control.on.load();
        if (block.on != on)
        {
            block.on = on;
            changed = onChanged = true;
        }
        const float level = control.levelDb.load();
        if (differs(block.level, level))
        {
            block.level = level;
            changed = true;
        }
        if (hallChanged && block.type == tq::IrHall && engine.fx[s] != nullptr)
            engine.fx[s]->irHall.rebuild(block.params);
    }
    if (onChanged && engine.onChange)
        engine.onChange();

    // 2. A looper's transport as its audio thread reports it: a button press takes effect at
    //    the looper's next block, and a take that fills the buffers switches to playing by
    //    itself, so the window learns of both only here.
    for (int slot = 0; slot < tq::AmpEngine::kSlots; ++slot)
    {
        const int state = chainView.looperState(slot);
        auto& shown = looperStatesShown[static_cast<std::size_t>(slot)];
        if (state != shown)
        {
            shown = state;
            changed = true;
        }
    }

    // 3. A completed MIDI learn.
    changed = takeLearnReport() || changed;

    // 4. The host hears of MIDI movements inside gestures, and of values that the user
    //    interface or a block change put into the control records.
    const std::uint32_t time = now();
    for (auto* parameter : blockParams)
    {
        if (parameter->midiPending.exchange(false))
        {
            if (!parameter->midiGesture)
            {
                parameter->beginChangeGesture();
                parameter->midiGesture = true;
            }
            parameter->sendValueChangedMessageToListeners(parameter->value.load(std::memory_order_relaxed));
            parameter->lastMidiMs = time;
            continue;
        }
        if (parameter->midiGesture && time - parameter->lastMidiMs > kMidiGestureMs)
        {
            parameter->endChangeGesture();
            parameter->midiGesture = false;
        }

        if (parameter->blockType() < 0)
            continue;
        const auto& control = engine.controls[static_cast<std::size_t>(parameter->slot)];
        float current = 0.0f;
        float tolerance = 0.0f;
        if (parameter->control == -2)
        {
            current = control.on.load() ? 1.0f : 0.0f;
            tolerance = 0.5f;
        }
        else if (parameter->control == -1)
        {
            current = control.levelDb.load();
            tolerance = 0.001f;
        }
        else
        {
            const auto* spec = parameter->spec();
            if (spec == nullptr)
                continue;
            current = control.param(parameter->control);
            tolerance = (spec->max - spec->min) * 0.00001f;
        }
        const float held = parameter->value.load(std::memory_order_relaxed);
        if (std::abs(parameter->toReal(held) - current) > tolerance)
        {
            // A value outside the parameter's range maps to the position already held: the
            // host hears only real changes, not the same position 30 times a second.
            const float position = parameter->toNorm(current);
            if (position == held)
                continue;
            parameter->value.store(position, std::memory_order_relaxed);
            parameter->sendValueChangedMessageToListeners(position);
        }
    }

    // 5. Names follow the block type and the parameter table of each slot.
    juce::String key;
    key.preallocateBytes(static_cast<std::size_t>(tq::AmpEngine::kSlots) * 24);
    for (int slot = 0; slot < tq::AmpEngine::kSlots; ++slot)
    {
        const auto s = static_cast<std::size_t>(slot);
        const int type = engine.controls[s].type.load();
        key << type << ":";
        if (type == tq::Amp)
        {
            // Layouts live as long as the engine, so their addresses tell tables apart.
            if (const auto* layout = engine.slotLayout[s].load())
                key << "L"
                    << juce::String::toHexString(
                           static_cast<juce::pointer_sized_int>(reinterpret_cast<std::uintptr_t>(layout)));
            else
                key << "-";
        }
        else if (tq::isEffectType(type))
            key << "K" << static_cast<int>(tq::fx::kindOf(type));
        else
            key << "-";
        key << ",";
    }
    if (key != paramNameKey)
    {
        paramNameKey = key;
        updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged(true));
    }

    // 6.
    if (changed)
        sendChangeMessage();
}
