/*
 * Builds default block records, finds slots and places in a chain, compares records, and works out
 * what must change to turn one chain into another. The functions work only on what is passed in.
 * planRestore ties many of them together: it filters the stored records through usableRecords,
 * matches them to the current chain by slot and type, and measures new blocks against
 * defaultBlock. It then fills the lists of work and rebuilds the chain through insertInLane.
 */
#include "engine/ChainEditing.h"

#include "engine/EffectParams.h"

#include <algorithm>
#include <cmath>

namespace tq::chain
{
namespace
{
eq::BandSettings band(bool on, int type, float freq, float q)
{
    eq::BandSettings b;
    b.on = on;
    b.type = type;
    b.freq = freq;
    b.q = q;
    b.gain = 0.0f;
    b.slope = 1;
    return b;
}

// Band types: 0 bell, 1 low shelf, 2 high shelf, 3 low cut, 4 high cut.
constexpr int bell = 0, lowShelf = 1, highShelf = 2, lowCut = 3, highCut = 4;

bool sameBand(const eq::BandSettings& a, const eq::BandSettings& b) noexcept
{
    return a.on == b.on && a.type == b.type && a.freq == b.freq && a.gain == b.gain && a.q == b.q && a.slope == b.slope
           && a.dynRange == b.dynRange && a.dynThreshold == b.dynThreshold && a.dynAttack == b.dynAttack
           && a.dynRelease == b.dynRelease && a.channels == b.channels;
}

bool slotInRange(int slot) noexcept
{
    return slot >= 0 && slot < kMaxBlocks;
}
} // namespace

std::array<eq::BandSettings, kBlockBands> defaultBands(BlockType type)
{
    if (type == Eq)
        return { band(false, lowCut, 80.0f, 0.707f), band(false, bell, 200.0f, 0.9f),
                 band(false, bell, 500.0f, 0.9f),    band(false, bell, 1000.0f, 0.9f),
                 band(false, bell, 2000.0f, 0.9f),   band(false, bell, 3500.0f, 0.9f),
                 band(false, bell, 6000.0f, 0.9f),   band(false, highCut, 9000.0f, 0.707f) };
    return { band(true, lowShelf, 120.0f, 0.707f), band(true, bell, 650.0f, 0.7f),
             band(false, bell, 2000.0f, 1.0f),     band(true, highShelf, 3200.0f, 0.707f),
             band(false, bell, 2000.0f, 0.9f),     band(false, bell, 3500.0f, 0.9f),
             band(false, bell, 6000.0f, 0.9f),     band(false, highCut, 9000.0f, 0.707f) };
}

std::array<float, kBlockParams> defaultParams(BlockType type)
{
    std::array<float, kBlockParams> values {};
    if (!isEffectType(type))
        return values;
    const auto& specs = fx::params(fx::kindOf(type));
    // Both bounds are needed: a table shorter than kBlockParams leaves the remaining values 0, a
    // longer one is cut off.
    for (std::size_t i = 0; i < values.size() && i < specs.size(); ++i)
        values[i] = specs[i].def;
    return values;
}

BlockDesc defaultBlock(BlockType type, int slot, Lane lane)
{
    BlockDesc r;
    r.slot = slot;
    r.type = type;
    r.lane = lane;
    r.on = true;
    r.level = 0.0f;
    r.quality = 1.0f;
    r.input = 0.0f;
    r.invert = false;
    r.delayMs = 0.0f;
    r.pan = 0.0f;
    r.normalize = true;
    r.eqOn = type == Amp || type == Cab || type == Eq;
    r.eqPost = true;
    r.eqLevel = 0.0f;
    r.eqSimple = true;
    r.bands = defaultBands(type);
    r.params = defaultParams(type);
    return r;
}

int findSlot(const std::vector<BlockDesc>& chain, int slot) noexcept
{
    for (std::size_t i = 0; i < chain.size(); ++i)
        if (chain[i].slot == slot)
            return static_cast<int>(i);
    return -1;
}

int freeSlot(const std::vector<BlockDesc>& chain, int wanted) noexcept
{
    std::array<bool, kMaxBlocks> used {};
    for (const auto& r : chain)
        if (slotInRange(r.slot))
            used[static_cast<std::size_t>(r.slot)] = true;
    if (slotInRange(wanted) && !used[static_cast<std::size_t>(wanted)])
        return wanted;
    // With slots 0, 1 and 3 in use, a wanted 3 and an out-of-range −1 both end up here and give 2.
    for (int s = 0; s < kMaxBlocks; ++s)
        if (!used[static_cast<std::size_t>(s)])
            return s;
    return -1;
}

std::size_t insertPosition(const std::vector<BlockDesc>& chain, Lane lane, int index) noexcept
{
    // Relies on the lane order: the first block of a later lane marks the end of the wanted one.
    // For the lanes Front, Front, BranchA, Back and a wanted BranchA, index 0 returns 2. Index 1
    // finds no second BranchA block and returns 3, in front of Back; a negative index never equals
    // seen and ends there too.
    int seen = 0;
    for (std::size_t i = 0; i < chain.size(); ++i)
    {
        const auto l = chain[i].lane;
        if (l > lane)
            return i;
        if (l == lane)
        {
            if (index >= 0 && seen == index)
                return i;
            ++seen;
        }
    }
    return chain.size();
}

std::size_t insertInLane(std::vector<BlockDesc>& chain, BlockDesc record, int index)
{
    // The lane must be read before the record is moved from. Blocks from pos onwards shift by one,
    // so positions a caller noted earlier may no longer fit.
    const auto pos = insertPosition(chain, record.lane, index);
    chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(pos), std::move(record));
    return pos;
}

int placeInLane(const std::vector<BlockDesc>& chain, std::size_t pos) noexcept
{
    int n = 0;
    for (std::size_t i = 0; i < pos && i < chain.size(); ++i)
        if (chain[i].lane == chain[pos].lane)
            ++n;
    return n;
}

void resetEqualiser(BlockDesc& record)
{
    record.bands = defaultBands(record.type);
    if (record.type != Eq)
        record.eqLevel = 0.0f;
    if (isEffectType(record.type))
        record.params = defaultParams(record.type);
}

bool sameBlock(const BlockDesc& a, const BlockDesc& b) noexcept
{
    if (a.slot != b.slot || a.type != b.type || a.lane != b.lane || a.on != b.on)
        return false;
    // Numbers are compared exactly, without a tolerance, so even the smallest change makes the
    // records differ.
    if (a.level != b.level || a.quality != b.quality || a.input != b.input || a.invert != b.invert
        || a.normalize != b.normalize || a.delayMs != b.delayMs || a.pan != b.pan)
        return false;
    if (a.eqOn != b.eqOn || a.eqPost != b.eqPost || a.eqLevel != b.eqLevel || a.eqSimple != b.eqSimple)
        return false;
    if (!a.file.equalsIgnoreCase(b.file) || a.missingFile != b.missingFile || a.paramLayout != b.paramLayout
        || a.plugin != b.plugin)
        return false;
    for (std::size_t i = 0; i < a.params.size(); ++i)
        if (a.params[i] != b.params[i])
            return false;
    for (std::size_t i = 0; i < a.bands.size(); ++i)
        if (!sameBand(a.bands[i], b.bands[i]))
            return false;
    return true;
}

std::vector<BlockDesc> usableRecords(const std::vector<BlockDesc>& records)
{
    std::vector<BlockDesc> usable;
    std::array<bool, kMaxBlocks> taken {};
    for (const auto& given : records)
    {
        // The range test comes first because the slot indexes taken. Of two records with slot 5,
        // the second is skipped even if the first one needed repair.
        if (!slotInRange(given.slot) || taken[static_cast<std::size_t>(given.slot)])
            continue;
        taken[static_cast<std::size_t>(given.slot)] = true;
        usable.push_back(given);
        sanitise(usable.back());
    }
    return usable;
}

void keepTransport(const BlockDesc& live, BlockDesc& record) noexcept
{
    // Parameter 0 of the looper's table is its mode.
    if (live.type == Looper && record.type == Looper)
        record.params[0] = live.params[0];
}

void stopWithoutTake(BlockDesc& record) noexcept
{
    if (record.type == Looper)
        record.params[0] = 0.0f;
}

RestorePlan planRestore(const std::vector<BlockDesc>& current, const std::vector<BlockDesc>& records,
                        const SlotFacts& facts)
{
    RestorePlan plan;
    const auto given = usableRecords(records);

    std::array<const BlockDesc*, kMaxBlocks> wanted {};
    // The pointers lead into given, which stays unchanged until the function returns. Its slots
    // are in range and unique after usableRecords, so no entry is overwritten.
    for (const auto& r : given)
        wanted[static_cast<std::size_t>(r.slot)] = &r;

    // Blocks that stay keep their slot and type; their resources and loads carry on.
    std::array<const BlockDesc*, kMaxBlocks> kept {};
    for (const auto& c : current)
    {
        if (!slotInRange(c.slot))
            continue;
        const auto* w = wanted[static_cast<std::size_t>(c.slot)];
        // A change of type counts as a removal and an addition: if slot 5 turns from Delay to
        // Reverb, it goes into remove here and, having no kept entry, into add below.
        if (w == nullptr || w->type != c.type)
        {
            if (std::find(plan.remove.begin(), plan.remove.end(), c.slot) == plan.remove.end())
                plan.remove.push_back(c.slot);
        }
        else if (kept[static_cast<std::size_t>(c.slot)] == nullptr)
        {
            kept[static_cast<std::size_t>(c.slot)] = &c;
        }
    }

    for (const auto& r : given)
    {
        const auto s = static_cast<std::size_t>(r.slot);
        const BlockDesc* c = kept[s];
        BlockDesc added;
        if (c == nullptr)
        {
            // A new block starts from its type's defaults, with no file, plug-in or load.
            plan.add.push_back(r);
            added = defaultBlock(r.type, r.slot, r.lane);
            c = &added;
        }
        // By now c is set even for a new block, so only kept tells whether the block stays.
        const bool stays = kept[s] != nullptr;

        if (r.type == Plugin)
        {
            // A new block or an unset callback counts as having no plug-in, so either leads to a
            // reload even when the identities match.
            const bool hasPlugin = stays && facts.hasPlugin && facts.hasPlugin(r.slot);
            if (r.plugin != c->plugin || !hasPlugin)
                plan.pluginReloads.push_back(r.slot);
        }

        // A load in flight outranks the loaded file. With file A loaded and B loading, a record
        // naming B plans no load, while one naming A does. A new block is compared with an empty
        // name, so it loads only if its record names a file.
        juce::String effective = c->file;
        if (stays && facts.loadingFile)
        {
            const auto inFlight = facts.loadingFile(r.slot);
            if (inFlight.isNotEmpty())
                effective = inFlight;
        }
        if (!r.file.equalsIgnoreCase(effective))
            plan.loads.emplace_back(r.slot, r.file);
        else if (stays && r.quality != c->quality && facts.slimmable && facts.slimmable(r.slot))
            plan.resizes.emplace_back(r.slot, r.quality);

        BlockDesc copy = r;
        // The chain names what is loaded now; the file the record asks for travels in loads.
        copy.file = c->file;
        if (stays)
            keepTransport(*c, copy);
        else
            stopWithoutTake(copy);
        // Index −1 appends to the lane, so records of one lane keep their given order and the
        // chain stays ordered by lane, as insertPosition requires. Records for Back, Front, Back
        // end up as Front, Back, Back.
        insertInLane(plan.chain, std::move(copy), -1);
    }
    return plan;
}
} // namespace tq::chain
