/*
 * Edits the engine's list of blocks: adding, removing, copying and moving single blocks, and
 * replacing the whole chain from stored records. A block is a record in chain plus per-slot state
 * (controls, effect state, model, response, plugin) found through its slot number, so a record can
 * change place without its resources moving. Edits change the records and slot state first, pass
 * values on through writeControl and then call rebuild(), after which replaced resources can be
 * let go. Files and plugins are loaded last, because loadFile looks the block up in chain. Raising
 * generation for a slot makes deliverModel drop a model load that was started earlier.
 */
#include "engine/AmpEngine.h"

#include "base/I18n.h"
#include "engine/ChainEditing.h"
#include "engine/FxResource.h"
#include "engine/IrResource.h"
#include "engine/NamResource.h"
#include "engine/PluginResource.h"
#include "engine/SlotIndex.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <utility>

namespace tq
{
namespace
{
bool validSlot(int slot) noexcept
{
    return slot >= 0 && slot < AmpEngine::kSlots;
}

/** A stored path as a file. A path that is not absolute cannot name a file of another
    session; it is left alone rather than resolved against the working folder. */
bool loadableFile(const juce::String& path, juce::File& file)
{
    // An empty path counts as loadable and gives an empty File, which loadFile takes as the
    // request to unload. False therefore means a path that is present but not absolute.
    if (path.isEmpty())
    {
        file = juce::File();
        return true;
    }
    if (!juce::File::isAbsolutePath(path))
        return false;
    file = juce::File(path);
    return true;
}
} // namespace

std::shared_ptr<AmpEngine::FxResource> AmpEngine::makeFx(BlockType type, const std::array<float, kBlockParams>& params)
{
    auto state = std::make_shared<FxResource>();
    state->type = type;
    state->prepare(chainRate.load(), params);
    return state;
}

void AmpEngine::writeControl(const BlockDesc& record) noexcept
{
    // A record with a slot outside 0 to kSlots - 1 is ignored, since controls has no entry for it.
    if (validSlot(record.slot))
        controls[at(record.slot)].write(record);
}

bool AmpEngine::sameBlock(const BlockDesc& a, const BlockDesc& b) noexcept
{
    return chain::sameBlock(a, b);
}

int AmpEngine::addBlock(BlockType type, Lane lane, int index, int wantedSlot)
{
    type = typeFromInt(type);
    lane = laneFromInt(lane);
    const int slot = chain::freeSlot(chain, wantedSlot);
    // Nothing has been changed yet at this point, so a chain without a usable slot is left exactly
    // as it was.
    if (slot < 0)
        return -1;

    auto record = chain::defaultBlock(type, slot, lane);
    const auto s = at(slot);
    nam[s].reset();
    ir[s].reset();
    plugins[s].reset();
    // The old effect state is held in a local until the function returns, so it outlives the
    // rebuild() below that replaces it.
    auto previousFx = std::move(fx[s]);
    if (isEffectType(type))
        fx[s] = makeFx(type, record.params);
    // A model load still under way for an earlier block in this slot now carries an old number and
    // will not be installed into the new block.
    ++generation[s];

    chain::insertInLane(chain, record, index);
    writeControl(record);
    rebuild();
    return slot;
}

void AmpEngine::removeBlock(int slot)
{
    chain.erase(std::remove_if(chain.begin(), chain.end(), [slot](const BlockDesc& r) { return r.slot == slot; }),
                chain.end());
    // With a slot out of range there is no per-slot state to clear; the records are already
    // erased, so a rebuild is all that remains.
    if (!validSlot(slot))
    {
        rebuild();
        return;
    }

    const auto s = at(slot);
    controls[s].type.store(-1);
    // The slot may be reused before a running model load ends. The new number makes deliverModel
    // discard that result, while still counting the load as finished.
    ++generation[s];
    loading[s].store(false);
    loadingFile[s] = juce::File();
    rebuild();

    // The runtime that used them is gone; these are the engine's last references.
    nam[s].reset();
    ir[s].reset();
    fx[s].reset();
    plugins[s].reset();
}

int AmpEngine::duplicateBlock(int slot)
{
    const int source = chain::findSlot(chain, slot);
    if (source < 0)
        return -1;
    // A copy by value, because addBlock inserts into chain and can move its elements in memory.
    BlockDesc copy = chain[at(source)];
    // The copy's looper is a new one, without the take the original plays.
    chain::stopWithoutTake(copy);
    // Places are counted within the lane, not in the whole chain: a block at place 2 of its lane
    // gets its copy at place 3.
    const int place = 1 + chain::placeInLane(chain, at(source));

    const int added = addBlock(copy.type, copy.lane, place, -1);
    if (added < 0)
        return -1;

    // The path is kept aside and cleared in the new record, because the new slot holds no file
    // yet. The record names one again when loadFile succeeds.
    const juce::String file = copy.file;
    for (auto& r : chain)
    {
        if (r.slot != added)
            continue;
        r = copy;
        r.slot = added;
        r.file.clear();
        writeControl(r);
    }
    rebuild();

    juce::File toLoad;
    if (file.isNotEmpty() && loadableFile(file, toLoad))
        loadFile(added, toLoad, {});
    // The state is asked for by the original's slot, which is still in the chain, and handed to
    // the new instance.
    if (copy.type == Plugin && copy.plugin.isNotEmpty())
        loadPlugin(added, copy.plugin, pluginState(slot), {});
    return added;
}

void AmpEngine::moveBlock(int slot, Lane lane, int index)
{
    const int from = chain::findSlot(chain, slot);
    if (from < 0)
        return;
    BlockDesc moved = std::move(chain[at(from)]);
    const int place = chain::placeInLane(chain, at(from));
    const Lane oldLane = moved.lane;
    chain.erase(chain.begin() + from);

    moved.lane = laneFromInt(lane);
    // The index counts places as they were before the block was taken out.
    if (moved.lane == oldLane && place < index)
        --index;
    chain::insertInLane(chain, std::move(moved), index);
    rebuild();
}

void AmpEngine::resetEq(int slot)
{
    for (auto& r : chain)
    {
        if (r.slot != slot)
            continue;
        chain::resetEqualiser(r);
        writeControl(r);
    }
    const int first = chain::findSlot(chain, slot);
    // The hall is also rebuilt from its parameters, which the equaliser reset has just changed in
    // the record. Other types are served by writeControl alone.
    if (first >= 0 && chain[at(first)].type == IrHall && fx[at(slot)])
        rebuildHall(slot, chain[at(first)].params);
}

void AmpEngine::setChain(const std::vector<BlockDesc>& records)
{
    // The old records are needed further down to tell which loopers carry on.
    const std::vector<BlockDesc> previous = chain;
    chain.clear();
    for (int s = 0; s < kSlots; ++s)
    {
        controls[at(s)].type.store(-1);
        // Raised for each slot, used or not, so that no model load started for the old chain can
        // be installed into the new one.
        ++generation[at(s)];
        loading[at(s)].store(false);
        loadingFile[at(s)] = juce::File();
    }

    // Kept apart from chain because the file paths are cleared there below, while the loads at the
    // end still need them.
    const auto given = chain::usableRecords(records);
    for (const auto& r : given)
        chain::insertInLane(chain, r, -1);
    // A looper that stays a looper in its slot goes on with its take and its transport; any
    // other starts without a take.
    std::array<bool, kSlots> keepsTake {};
    for (auto& r : chain)
    {
        const int before = chain::findSlot(previous, r.slot);
        const auto& state = fx[at(r.slot)];
        // All conditions must hold for a take to survive: the slot had a block before, that block
        // and the new one are loopers, and the slot's state is a looper's.
        if (before < 0 || r.type != Looper || previous[at(before)].type != Looper || state == nullptr
            || state->type != Looper)
        {
            chain::stopWithoutTake(r);
            continue;
        }
        chain::keepTransport(previous[at(before)], r);
        keepsTake[at(r.slot)] = true;
    }
    for (auto& r : chain)
    {
        r.file.clear(); // set again when its load succeeds
        writeControl(r);
    }

    // Continuing loopers share their existing state object; other effects get a new one. Slots
    // without an effect stay null, which drops what they held.
    std::array<std::shared_ptr<FxResource>, kSlots> freshFx;
    for (const auto& r : chain)
        if (keepsTake[at(r.slot)])
            freshFx[at(r.slot)] = fx[at(r.slot)];
        else if (isEffectType(r.type))
            freshFx[at(r.slot)] = makeFx(r.type, r.params);
    // The swap leaves the previous states in freshFx, so they are released only after rebuild()
    // has put the new ones to use.
    std::swap(fx, freshFx);
    rebuild();
    for (auto& state : freshFx)
        state.reset();

    for (auto& n : nam)
        n.reset();
    for (auto& i : ir)
        i.reset();
    // Held here across the second rebuild() and released after it, as with the effect states.
    auto takenPlugins = std::move(plugins);
    for (auto& p : plugins)
        p.reset();
    rebuild();
    for (auto& p : takenPlugins)
        p.reset();

    for (const auto& r : given)
    {
        // Nothing to unload for an empty path, as all models and responses were dropped above.
        if (r.file.isEmpty())
            continue;
        juce::File file;
        if (!loadableFile(r.file, file))
            fileMissing(r.slot, r.file, r.missingTitle, i18n::tr("Datei nicht lesbar"));
        else
            loadFile(r.slot, file, isFileType(r.type) ? keepWhenMissing(r.slot, r.file, r.missingTitle) : nullptr);
    }
    for (const auto& r : given)
        if (r.type == Plugin && r.plugin.isNotEmpty())
            loadPlugin(r.slot, r.plugin, r.pluginState, {});
}

// Tells whether the new width took effect. False also covers a slot without a model or with one of
// fixed width. The slot is not checked here, so callers must pass a valid one.
bool AmpEngine::setModelSize(int slot, float quality)
{
    const auto& resource = nam[at(slot)];
    if (resource == nullptr || resource->slimmable == nullptr)
        return false;
    try
    {
        resource->slimmable->SetSlimmableSize(static_cast<double>(quality));
        return true;
    }
    catch (const std::exception&)
    {
        // A width the file cannot be cut to, or no memory for it: the model keeps playing at
        // the width it had.
        return false;
    }
}

void AmpEngine::restoreChain(const std::vector<BlockDesc>& records)
{
    // Taken before any edit, as the old quality and the old hall parameters are compared with the
    // restored ones later.
    const std::vector<BlockDesc> previous = chain;

    chain::SlotFacts facts;
    // Gives the plan the path of a load still under way, which the record does not name until the
    // model is delivered.
    facts.loadingFile = [this](int slot) {
        return loading[at(slot)].load() ? loadingFile[at(slot)].getFullPathName() : juce::String();
    };
    facts.hasPlugin = [this](int slot) { return plugins[at(slot)] != nullptr; };
    facts.slimmable = [this](int slot) { return nam[at(slot)] != nullptr && nam[at(slot)]->slimmable != nullptr; };
    auto plan = chain::planRestore(chain, records, facts);

    // Removals come before additions so that their slots are free again when addBlock asks for a
    // particular one.
    for (int slot : plan.remove)
        removeBlock(slot);
    for (const auto& r : plan.add)
        addBlock(r.type, r.lane, -1, r.slot);
    for (const auto& [slot, quality] : plan.resizes)
        if (!setModelSize(slot, quality))
        {
            // The model keeps its width; so does the record, so that it says what plays.
            const int kept = chain::findSlot(previous, slot);
            for (auto& r : plan.chain)
                if (r.slot == slot && kept >= 0)
                    r.quality = previous[at(kept)].quality;
        }

    // The planned list replaces the one edited above; removeBlock and addBlock were needed for the
    // slot state, not for the final order or values.
    chain = std::move(plan.chain);
    for (const auto& r : chain)
    {
        writeControl(r);
        if (r.type != IrHall || !fx[at(r.slot)])
            continue;
        const int before = chain::findSlot(previous, r.slot);
        // A hall whose parameters are unchanged keeps its response, which spares rebuilding it.
        if (before < 0 || previous[at(before)].params != r.params)
            rebuildHall(r.slot, r.params);
    }
    rebuild();

    for (const auto& [slot, path] : plan.loads)
    {
        const int index = chain::findSlot(chain, slot);
        if (index < 0)
            continue;
        // Copied before loadFile, because an unload clears both fields in the record.
        const juce::String missingFile = chain[at(index)].missingFile;
        const juce::String missingTitle = chain[at(index)].missingTitle;
        juce::File file;
        if (!loadableFile(path, file))
        {
            fileMissing(slot, path, missingTitle, i18n::tr("Datei nicht lesbar"));
            continue;
        }
        const bool named = path.isNotEmpty() && isFileType(chain[at(index)].type);
        loadFile(slot, file, named ? keepWhenMissing(slot, path, missingTitle) : nullptr);
        // An unload clears the missing-file marker, but the restored record names a file
        // that is still missing: keep that knowledge.
        if (path.isEmpty() && missingFile.isNotEmpty())
        {
            for (auto& r : chain)
            {
                if (r.slot != slot)
                    continue;
                r.missingFile = missingFile;
                r.missingTitle = missingTitle;
            }
            if (onChange)
                onChange();
        }
    }

    for (int slot : plan.pluginReloads)
    {
        const int index = chain::findSlot(chain, slot);
        if (index < 0)
            continue;
        const auto& r = chain[at(index)];
        if (r.plugin.isNotEmpty())
        {
            // Copies, so that the arguments do not refer into a chain record while the plugin is
            // being loaded.
            const juce::String id = r.plugin;
            const juce::MemoryBlock state = r.pluginState;
            loadPlugin(slot, id, state, {});
        }
        else
        {
            plugins[at(slot)].reset();
            rebuild();
        }
    }

    if (onChange)
        onChange();
}
} // namespace tq
