/*
 * Converts block types and lanes between raw integers, persisted ids and enumerators, and repairs
 * block records that carry unusable values. One table, filled once and indexed by type value,
 * backs the id lookup in both directions. The conversions fall back to a fixed enumerator instead
 * of failing. sanitise builds on them and settles the type first, because the fallback for an
 * effect parameter is looked up by that type.
 */
#include "engine/Chain.h"

#include "engine/EffectParams.h"
#include "engine/fx/EffectRegistry.h"

#include <cmath>
#include <utility>

namespace tq
{
namespace
{
// Built on first use, so that the lookups below also serve code that runs before kTypeIds
// is initialised.
const std::array<TypeId, kBlockTypeCount>& typeIds()
{
    static const std::array<TypeId, kBlockTypeCount> ids = [] {
        std::array<TypeId, kBlockTypeCount> table {};
        for (int type = 0; type < kBlockTypeCount; ++type)
            table[static_cast<std::size_t>(type)] = { type, "" };
        table[Amp].id = "amp";
        table[Cab].id = "cab";
        table[Eq].id = "eq";
        table[Plugin].id = "plugin";
        // The table keeps the effect's id pointer, not a copy of the text, so the registry's
        // strings must live as long as the table.
        for (const auto& effect : fx::effects())
            table[static_cast<std::size_t>(effect.type)].id = effect.id;
        return table;
    }();
    return ids;
}
} // namespace

const std::array<TypeId, kBlockTypeCount> kTypeIds = typeIds();

const char* typeId(int type) noexcept
{
    if (type < 0 || type >= kBlockTypeCount)
        return typeIds()[Eq].id;
    return typeIds()[static_cast<std::size_t>(type)].id;
}

BlockType typeFromId(const juce::String& id) noexcept
{
    for (const auto& entry : typeIds())
        if (id == entry.id)
            return static_cast<BlockType>(entry.type);
    return Eq;
}

BlockType typeFromInt(int value) noexcept
{
    return value >= 0 && value < kBlockTypeCount ? static_cast<BlockType>(value) : Eq;
}

Lane laneFromInt(int value) noexcept
{
    return value >= 0 && value < kLaneCount ? static_cast<Lane>(value) : Lane::Front;
}

BlockDesc& BlockDesc::operator=(const BlockDesc& other)
{
    if (this != &other)
    {
        // The copy is finished before this record is touched, so an exception while copying leaves
        // the old contents whole. Without std::move the next line would pick this same operator
        // and recurse without end.
        BlockDesc copy(other);
        *this = std::move(copy);
    }
    return *this;
}

namespace
{
bool replaceIfNotFinite(float& value, float replacement)
{
    if (std::isfinite(value))
        return false;
    value = replacement;
    return true;
}
} // namespace

bool sanitise(BlockDesc& record)
{
    bool changed = false;

    const auto type = typeFromInt(static_cast<int>(record.type));
    changed |= type != record.type;
    record.type = type;
    const auto lane = laneFromInt(static_cast<int>(record.lane));
    changed |= lane != record.lane;
    record.lane = lane;

    // The |= operator does not short-circuit, so each field is still repaired when changed is
    // already true.
    changed |= replaceIfNotFinite(record.level, -100.0f);
    changed |= replaceIfNotFinite(record.input, -100.0f);
    changed |= replaceIfNotFinite(record.eqLevel, -100.0f);
    changed |= replaceIfNotFinite(record.quality, 1.0f);
    changed |= replaceIfNotFinite(record.delayMs, 0.0f);
    changed |= replaceIfNotFinite(record.pan, 0.0f);

    const bool effect = isEffectType(record.type);
    for (std::size_t i = 0; i < record.params.size(); ++i)
    {
        if (std::isfinite(record.params[i]))
            continue;
        float fallback = 0.0f;
        if (effect)
        {
            // Parameters past the end of the kind's table keep the fallback 0: with a table of
            // five entries, a NaN at index 7 becomes 0 and one at index 2 becomes specs[2].def.
            const auto& specs = fx::params(fx::kindOf(record.type));
            if (i < specs.size())
                fallback = specs[i].def;
        }
        record.params[i] = fallback;
        changed = true;
    }

    const eq::BandSettings defaults {};
    for (auto& band : record.bands)
    {
        changed |= replaceIfNotFinite(band.freq, defaults.freq);
        changed |= replaceIfNotFinite(band.gain, defaults.gain);
        changed |= replaceIfNotFinite(band.q, defaults.q);
        changed |= replaceIfNotFinite(band.dynRange, defaults.dynRange);
        changed |= replaceIfNotFinite(band.dynThreshold, defaults.dynThreshold);
        changed |= replaceIfNotFinite(band.dynAttack, defaults.dynAttack);
        changed |= replaceIfNotFinite(band.dynRelease, defaults.dynRelease);
    }
    return changed;
}
} // namespace tq
