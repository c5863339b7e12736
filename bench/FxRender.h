#pragma once
// The render path of tq_fx_render: one built-in effect run as a chain block through an
// AmpEngine, exactly as the program runs it. Shared by the tool, its tests and the effect
// benchmarks.
#include "engine/AmpEngine.h"
#include "engine/EffectParams.h"
#include "engine/FxResource.h"
#include "engine/Settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace tq::fxrender
{
/** The block type of an effect id ("delay", "reverb", … "looper"); −1 for anything that is
    not a built-in effect. */
inline int typeOf(const juce::String& name)
{
    for (const auto& t : kTypeIds)
        if (name == t.id && isEffectType(t.type))
            return t.type;
    return -1;
}

/** The table defaults of an effect type. */
inline std::array<float, kBlockParams> defaults(int type)
{
    std::array<float, kBlockParams> params {};
    const auto& specs = fx::params(fx::kindOf(type));
    for (std::size_t i = 0; i < specs.size() && i < params.size(); ++i)
        params[i] = specs[i].def;
    return params;
}

/** Sets the parameter `key` of a type's table to `value` (unclamped); false for a key the
    table does not have. */
inline bool setParam(std::array<float, kBlockParams>& params, int type, const juce::String& key, float value)
{
    const auto& specs = fx::params(fx::kindOf(type));
    for (std::size_t i = 0; i < specs.size() && i < params.size(); ++i)
        if (key == specs[i].key)
        {
            params[i] = value;
            return true;
        }
    return false;
}

/** An engine whose chain is one effect block (on, input and level 0 dB) in slot 0. */
struct Renderer
{
    Renderer(int type, const std::array<float, kBlockParams>& params, double rate = 48000.0, int block = 64,
             double tempo = 120.0)
        : block(std::max(1, block))
    {
        engine.prepare(rate, this->block);
        settings.tempo = tempo;
        engine.settings = &settings;
        BlockDesc record;
        record.slot = 0;
        record.type = static_cast<BlockType>(type);
        record.lane = Lane::Front;
        record.on = true;
        record.eqOn = false;
        record.params = params;
        engine.setChain({ record });
    }

    /** The effect state of the block. */
    AmpEngine::FxResource& state() { return *engine.fx[0]; }

    /** Switches the block on or off and writes its control, as a panel would. */
    void setOn(bool on)
    {
        for (auto& r : engine.chain)
            r.on = on;
        engine.writeControl(engine.chain.front());
    }

    /** Writes new parameter values into the block's control. */
    void setParams(const std::array<float, kBlockParams>& params)
    {
        for (auto& r : engine.chain)
            r.params = params;
        engine.writeControl(engine.chain.front());
    }

    /** Runs both sides through runChain in chunks of the block size, in place; false when a
        chunk passed without the chain. */
    bool run(float* left, float* right, int n)
    {
        bool all = true;
        for (int offset = 0; offset < n; offset += block)
            all = engine.runChain(left + offset, right + offset, std::min(block, n - offset)) && all;
        return all;
    }

    bool run(std::vector<float>& left, std::vector<float>& right)
    {
        return run(left.data(), right.data(), static_cast<int>(std::min(left.size(), right.size())));
    }

    int block;
    Settings settings;
    AmpEngine engine;
};
} // namespace tq::fxrender
