/*
 * Turns the running program's state into one XML document and back. On saving, getStateInformation
 * copies the parameter tree, adds fresh "Chain", "View" and "Midi" children and wraps the result
 * for the host. On loading, restoreState first reads these into local records and only then
 * changes parameters, controller map, view and engine. Files need two steps: readBlock parks the
 * stored path in missingFile, and resolveFile must turn it into a usable file before the chain
 * goes to the engine. Migration of old equalisers comes after that, because it changes the number
 * of blocks.
 */
#include "app/ProjectState.h"

#include "app/BlockParameter.h"
#include "app/MemoryBlockText.h"
#include "app/Rescue.h"
#include "base/I18n.h"
#include "base/OutsideText.h"
#include "catalogue/Client.h"
#include "catalogue/Records.h"
#include "engine/EffectParams.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tq::state
{
namespace
{
const juce::Identifier kChain("Chain");
const juce::Identifier kBlock("Block");
const juce::Identifier kBand("Band");
const juce::Identifier kView("View");
const juce::Identifier kMidi("Midi");

/** Bands a block gets before its stored bands are read; bands without a child keep them. */
std::array<eq::BandSettings, kBlockBands> readLayout()
{
    static constexpr int types[kBlockBands] { 3, 0, 0, 0, 0, 0, 0, 4 };
    static constexpr float freqs[kBlockBands] { 80, 200, 500, 1000, 2000, 3500, 6000, 9000 };
    static constexpr float qs[kBlockBands] { 0.707f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.707f };
    std::array<eq::BandSettings, kBlockBands> bands {};
    for (std::size_t k = 0; k < bands.size(); ++k)
    {
        // Bands start switched off, so a document with fewer children than bands gains no audible
        // filter from the layout. Gain and slope keep the defaults of BandSettings.
        bands[k].on = false;
        bands[k].type = types[k];
        bands[k].freq = freqs[k];
        bands[k].q = qs[k];
    }
    return bands;
}

/** The three-knob layout older projects' amplifier and cabinet blocks are given. */
std::array<eq::BandSettings, kBlockBands> simpleLayout()
{
    // Only bands 0, 1 and 3 are on, the three knobs. The others hold values but stay off, and gain
    // is left at the default of BandSettings.
    static constexpr bool ons[kBlockBands] { true, true, false, true, false, false, false, false };
    static constexpr int types[kBlockBands] { 1, 0, 0, 2, 0, 0, 0, 4 };
    static constexpr float freqs[kBlockBands] { 120, 650, 2000, 3200, 2000, 3500, 6000, 9000 };
    static constexpr float qs[kBlockBands] { 0.707f, 0.7f, 1.0f, 0.707f, 0.9f, 0.9f, 0.9f, 0.707f };
    std::array<eq::BandSettings, kBlockBands> bands {};
    for (std::size_t k = 0; k < bands.size(); ++k)
    {
        bands[k].on = ons[k];
        bands[k].type = types[k];
        bands[k].freq = freqs[k];
        bands[k].q = qs[k];
    }
    return bands;
}

// Falls back when the property is absent or not finite. Text that is no number at all converts to
// 0, which is finite, so it reads as 0 and not as the fallback.
float readFloat(const juce::ValueTree& tree, const juce::Identifier& key, float fallback)
{
    const auto* value = tree.getPropertyPointer(key);
    return value != nullptr && isFiniteNumber(*value) ? static_cast<float>(static_cast<double>(*value)) : fallback;
}

// Checks for a finite value but not for a range: a caller that builds an index or an enum from the
// result clamps or tests it itself, as readBlock does for the lane.
int readInt(const juce::ValueTree& tree, const juce::Identifier& key, int fallback)
{
    const auto* value = tree.getPropertyPointer(key);
    return value != nullptr && isFiniteNumber(*value) ? static_cast<int>(*value) : fallback;
}

// Needs no finite check, since the conversion can give only true or false; just an absent property
// takes the fallback.
bool readBool(const juce::ValueTree& tree, const juce::Identifier& key, bool fallback)
{
    const auto* value = tree.getPropertyPointer(key);
    return value != nullptr ? static_cast<bool>(*value) : fallback;
}

} // namespace

bool isFiniteNumber(const juce::var& value)
{
    const auto number = static_cast<double>(value);
    // The limit is that of float, though the number is a double: 1e39 is finite as a double but
    // has no finite float, and readFloat would narrow it right after this test.
    return std::isfinite(number) && std::abs(number) <= static_cast<double>(std::numeric_limits<float>::max());
}

/** Older projects kept an active equaliser inside amplifier and cabinet blocks; it becomes an
    equaliser block right behind its block while a slot is free. */
std::vector<BlockDesc> migrateEqualisers(const std::vector<BlockDesc>& blocks)
{
    // Slots are collected from the whole list before any block is added, so a new equaliser cannot
    // take the slot of a block that comes later. Slots out of range, such as the -1 of a block
    // stored without one, are skipped because they cannot index the array.
    std::array<bool, kMaxBlocks> used {};
    for (const auto& block : blocks)
        if (block.slot >= 0 && block.slot < kMaxBlocks)
            used[static_cast<std::size_t>(block.slot)] = true;

    std::vector<BlockDesc> result;
    for (auto block : blocks)
    {
        if (block.type != Amp && block.type != Cab)
        {
            result.push_back(block);
            continue;
        }
        // A band that is on counts by type or by gain: type 3 and above counts at any gain, a
        // lower type only beyond 0.05 either way. A type 0 band with gain 0.03 is thus inactive,
        // one with gain -1.5 active.
        const bool active = std::any_of(block.bands.begin(), block.bands.end(), [](const eq::BandSettings& band) {
            return band.on && (band.type >= 3 || std::abs(band.gain) > 0.05f);
        });
        // With no active band there is nothing to carry over, so the block just takes the
        // three-knob layout and uses up no slot.
        if (!active)
        {
            block.bands = simpleLayout();
            block.eqSimple = true;
            result.push_back(block);
            continue;
        }
        // Takes the lowest free slot: with 0, 1 and 3 in use, the new equaliser gets 2.
        const auto freeSlot = std::find(used.begin(), used.end(), false);
        if (freeSlot == used.end())
        {
            // Without a free slot the block keeps its own full bands. Clearing eqSimple marks them
            // as not being the three-knob layout, so the stored curve is not lost.
            block.eqSimple = false;
            result.push_back(block);
            continue;
        }
        *freeSlot = true;
        // The equaliser inherits lane and on state from its block, so a block that was switched
        // off does not leave an audible equaliser behind. The bands have to be copied before the
        // block's own are overwritten with the simple layout.
        BlockDesc eqBlock;
        eqBlock.slot = static_cast<int>(freeSlot - used.begin());
        eqBlock.type = Eq;
        eqBlock.lane = block.lane;
        eqBlock.on = block.on;
        eqBlock.bands = block.bands;
        block.bands = simpleLayout();
        block.eqSimple = true;
        // Chain order is the order of this list, so pushing the pair in this order places the
        // equaliser directly behind its block.
        result.push_back(block);
        result.push_back(eqBlock);
    }
    return result;
}
// Property names and defaults here form a pair with readBlock: a property renamed or left out on
// one side silently reads as its default on the other.
juce::ValueTree writeBlock(const BlockDesc& record, const juce::String& file, const juce::MemoryBlock& pluginState)
{
    juce::ValueTree block(kBlock);
    const int type = static_cast<int>(record.type);
    block.setProperty("slot", record.slot, nullptr);
    block.setProperty("type", juce::String(tq::typeId(type)), nullptr);
    block.setProperty("lane", static_cast<int>(record.lane), nullptr);
    block.setProperty("on", record.on, nullptr);
    block.setProperty("level", static_cast<double>(record.level), nullptr);
    block.setProperty("quality", static_cast<double>(record.quality), nullptr);
    block.setProperty("input", static_cast<double>(record.input), nullptr);
    // From here to the pan, a value is written only when it differs from what readBlock assumes
    // for a missing one: invert false, normalize true, delay 0, pan 0. Changing one of those
    // defaults would change the meaning of documents already saved.
    if (record.invert)
        block.setProperty("invert", true, nullptr);
    if (!record.normalize)
        block.setProperty("normalize", false, nullptr);
    if (record.delayMs != 0.0f)
        block.setProperty("delayMs", static_cast<double>(record.delayMs), nullptr);
    if (record.pan != 0.0f)
        block.setProperty("pan", static_cast<double>(record.pan), nullptr);
    block.setProperty("eqOn", record.eqOn, nullptr);
    block.setProperty("eqPost", record.eqPost, nullptr);
    block.setProperty("eqLevel", static_cast<double>(record.eqLevel), nullptr);
    block.setProperty("eqSimple", record.eqSimple, nullptr);

    // The parameters go out as "m1", "m2" and so on, counted from 1, and only together with a
    // layout name; readBlock looks for that name before it reads them.
    if (type == Amp && record.paramLayout.isNotEmpty())
    {
        block.setProperty("paramLayout", record.paramLayout, nullptr);
        for (int i = 0; i < kBlockParams; ++i)
            block.setProperty("m" + juce::String(i + 1),
                              static_cast<double>(record.params[static_cast<std::size_t>(i)]), nullptr);
    }
    // Effect values are stored under the key of their spec and not by position, so a value follows
    // its key if the list is reordered. The loop stops at the shorter of spec list and parameter
    // array.
    if (isEffectType(type))
    {
        const auto& specs = fx::params(fx::kindOf(type));
        for (std::size_t i = 0; i < specs.size() && i < record.params.size(); ++i)
            block.setProperty(juce::String("fx_") + specs[i].key, static_cast<double>(record.params[i]), nullptr);
    }
    if (type == Plugin)
    {
        if (record.plugin.isNotEmpty())
            block.setProperty("plugin", record.plugin, nullptr);
        if (pluginState.getSize() > 0)
            block.setProperty("pluginState", pluginState.toBase64Encoding(), nullptr);
    }
    block.setProperty("file", file, nullptr);

    // Bands carry no index: the position among the children is the band number. Bands that are off
    // are therefore written too, or the later ones would move up.
    for (const auto& band : record.bands)
    {
        juce::ValueTree child(kBand);
        child.setProperty("on", band.on, nullptr);
        child.setProperty("type", band.type, nullptr);
        child.setProperty("freq", static_cast<double>(band.freq), nullptr);
        child.setProperty("gain", static_cast<double>(band.gain), nullptr);
        child.setProperty("q", static_cast<double>(band.q), nullptr);
        child.setProperty("slope", band.slope, nullptr);
        block.appendChild(child, nullptr);
    }
    return block;
}

// A block reaches the document in one of two ways: with a path, which may add name, size, hash,
// data and catalogue details, or without one, where only the remembered missing path is kept.
juce::ValueTree writeChain(const AmpEngine& engine, juce::int64 embedBudget)
{
    juce::ValueTree chain(kChain);
    for (const auto& record : engine.chain)
    {
        const int type = static_cast<int>(record.type);
        // A save while a file is still loading keeps that file, as a path only: its bytes are
        // embedded once the load has put it into the block.
        juce::String path = record.file;
        // The slot is tested before it indexes the loading files, because a block read without a
        // slot carries -1. The file in the record goes first; the loading one is asked only when
        // the record has none.
        if (path.isEmpty() && record.slot >= 0 && record.slot < AmpEngine::kSlots)
            path = engine.loadingFile[static_cast<std::size_t>(record.slot)].getFullPathName();
        const auto state = record.type == Plugin ? engine.pluginState(record.slot) : juce::MemoryBlock();

        if (path.isEmpty())
        {
            // A path that could not be resolved on loading is written again together with its
            // title. Saving a project on a machine that lacks the file thus keeps the reference
            // for a later open.
            auto block = writeBlock(record, record.missingFile, state);
            if (record.missingFile.isNotEmpty() && record.missingTitle.isNotEmpty())
                block.setProperty("t3kTitle", record.missingTitle, nullptr);
            chain.appendChild(block, nullptr);
            continue;
        }

        auto block = writeBlock(record, path, state);
        rescue::Packed packed;
        // The comparison with record.file leaves out a file that is still loading. The tests on
        // the name come before pack, which may have to read and compress the whole file.
        if (path == record.file && isFileType(type) && rescue::isOfKind(path, type) && rescue::pack(path, packed))
        {
            block.setProperty("fileName", juce::File(path).getFileName(), nullptr);
            block.setProperty("fileSize", packed.length, nullptr);
            block.setProperty("fileHash", packed.hash, nullptr);
            // The budget counts raw file bytes, not the compressed text. With 10 MB left, a 12 MB
            // file goes without data, while a 3 MB file after it is still embedded and leaves 7
            // MB. Name, size and hash are written either way, so the file can be recognised when
            // it turns up elsewhere.
            if (packed.data.isNotEmpty() && packed.length <= embedBudget)
            {
                embedBudget -= packed.length;
                block.setProperty("fileData", packed.data, nullptr);
            }
        }
        if (path.startsWithChar('/'))
        {
            const auto info = t3k::CaptureInfo::forFile(juce::File(path));
            if (info.id > 0)
            {
                block.setProperty("t3kTitle", info.title, nullptr);
                block.setProperty("t3kCreator", info.creator, nullptr);
                // Only the service's own addresses travel with a project: a later open fetches them.
                block.setProperty("t3kUrl", rescue::isCatalogueAddress(info.url) ? info.url : juce::String(), nullptr);
                block.setProperty("t3kLicense", info.license, nullptr);
                block.setProperty("t3kImage",
                                  rescue::isCatalogueAddress(info.imageUrl) ? info.imageUrl : juce::String(), nullptr);
            }
        }
        chain.appendChild(block, nullptr);
    }
    // Version 2 tells restoreState to skip migrateEqualisers. Without it a reload would treat the
    // amplifier and cabinet bands as old ones and move them out again.
    chain.setProperty("eqVersion", 2, nullptr);
    chain.setProperty("lowLatency", engine.lowLatency, nullptr);
    return chain;
}

// Builds a complete record from the element alone, without touching the disk or the engine, so
// restoreState can read the whole chain before it applies anything.
BlockDesc readBlock(const juce::ValueTree& block, int eqVersion)
{
    BlockDesc record;
    record.slot = readInt(block, "slot", -1);
    record.type = tq::typeFromId(block.getProperty("type").toString());
    const int type = static_cast<int>(record.type);
    // Clamped before the cast, so a damaged number cannot become a lane that does not exist.
    record.lane = static_cast<Lane>(std::clamp(readInt(block, "lane", 0), 0, kLaneCount - 1));
    record.on = readBool(block, "on", true);
    record.level = readFloat(block, "level", 0.0f);
    record.quality = readFloat(block, "quality", 1.0f);
    record.input = readFloat(block, "input", 0.0f);
    record.invert = readBool(block, "invert", false);
    record.normalize = readBool(block, "normalize", true);
    // Delay and pan are held to their range on reading: a stored delay of 35 becomes 20, a pan of
    // -3 becomes -1.
    record.delayMs = std::clamp(readFloat(block, "delayMs", 0.0f), 0.0f, 20.0f);
    record.pan = std::clamp(readFloat(block, "pan", 0.0f), -1.0f, 1.0f);
    record.eqOn = readBool(block, "eqOn", true);
    record.eqPost = readBool(block, "eqPost", true);
    record.eqLevel = readFloat(block, "eqLevel", 0.0f);
    // The default depends on the chain's version: a version 1 block without the property holds a
    // full equaliser, a version 2 block the simple one. A stored value wins over both.
    record.eqSimple = readBool(block, "eqSimple", eqVersion >= 2);
    record.params.fill(0.0f);

    if (type == Amp && block.hasProperty("paramLayout"))
    {
        record.paramLayout = block.getProperty("paramLayout").toString();
        for (int i = 0; i < kBlockParams; ++i)
            record.params[static_cast<std::size_t>(i)] = readFloat(block, "m" + juce::String(i + 1), 0.0f);
    }
    if (isEffectType(type))
    {
        const auto& specs = fx::params(fx::kindOf(type));
        for (std::size_t i = 0; i < specs.size() && i < record.params.size(); ++i)
        {
            const auto& spec = specs[i];
            // A missing value takes the default of the spec, and a stored one is limited to its
            // minimum and maximum, so the engine gets no effect value outside the declared range.
            record.params[i] =
                std::clamp(readFloat(block, juce::String("fx_") + spec.key, spec.def), spec.min, spec.max);
        }
        // Effect blocks have the built-in equaliser off whatever was stored; plug-in blocks do the
        // same below.
        record.eqOn = false;
    }
    if (type == Plugin)
    {
        // The identity is XML that the plug-in list parses later: the same checks as any
        // document from outside, else the block has no plug-in.
        const auto identity = block.getProperty("plugin").toString();
        if (outside::isSafeXml(identity))
            record.plugin = identity;
        // A damaged state text leaves the plug-in with its own defaults.
        decodeMemoryBlockText(block.getProperty("pluginState").toString(), record.pluginState);
        record.eqOn = false;
    }

    // Only the path is noted here. It counts as missing until resolveFile has looked for it.
    if (isFileType(type))
        record.missingFile = block.getProperty("file").toString();

    record.bands = readLayout();
    for (int k = 0; k < kBlockBands && k < block.getNumChildren(); ++k)
    {
        const auto child = block.getChild(k);
        auto& band = record.bands[static_cast<std::size_t>(k)];
        // A stored band drops the layout entirely, so a property it lacks takes the plain defaults
        // below and not those of readLayout. With five children, bands 0 to 4 come from the
        // document and bands 5 to 7 keep 3500, 6000 and 9000 Hz.
        band = eq::BandSettings {};
        band.on = readBool(child, "on", false);
        // Limits a damaged type to the range 0 to 6; a stored 9 reads as 6.
        band.type = std::clamp(readInt(child, "type", 0), 0, 6);
        band.freq = readFloat(child, "freq", 1000.0f);
        band.gain = readFloat(child, "gain", 0.0f);
        band.q = readFloat(child, "q", 0.707f);
        band.slope = readInt(child, "slope", 1);
    }
    return record;
}

// Tries the cheapest source first: the recorded path, then a search, then the embedded data. The
// first success sets record.file and returns.
void resolveFile(BlockDesc& record, const juce::ValueTree& block, Recovery& recovery)
{
    // The path is taken out of missingFile at once, so each early return leaves the record without
    // a missing mark. Only the last lines put it back.
    const juce::String path = record.missingFile;
    record.missingFile.clear();
    record.missingTitle.clear();
    const int type = static_cast<int>(record.type);
    if (!isFileType(type) || path.isEmpty())
        return;

    const auto title = block.getProperty("t3kTitle").toString();
    // The name shown to the user is the catalogue title or, failing that, the last part of the
    // path under either separator: "C:\irs\room.wav" gives "room.wav".
    const auto name =
        title.isNotEmpty() ? title : path.replaceCharacter('\\', '/').fromLastOccurrenceOf("/", false, false);
    const juce::int64 size = block.getProperty("fileSize", 0);
    const auto hash = block.getProperty("fileHash").toString();

    // Only absolute and home paths can be opened as they are. A path from another system, such as
    // one with a drive letter, goes straight to the search.
    if (path.startsWithChar('/') || path.startsWithChar('~'))
    {
        const juce::File direct(path);
        const bool carriesData = block.getProperty("fileData").toString().isNotEmpty();
        if (outside::isRegularFile(direct.getFullPathName()) && rescue::isOfKind(direct.getFileName(), type)
            && (size <= 0 || direct.getSize() == size || !carriesData))
        {
            record.file = direct.getFullPathName();
            return;
        }
    }

    // Searching comes before restoring, so a copy already on the disk is used instead of writing
    // another one.
    if (const auto found = rescue::find(path, size, hash, recovery.folders, type); found.getFullPathName().isNotEmpty())
    {
        record.file = found.getFullPathName();
        recovery.found.add(name);
        return;
    }
    // The budget belongs to the whole document: each restored file reduces what later blocks may
    // still write.
    if (const auto restored = rescue::restore(block, path, recovery.budget); restored.getFullPathName().isNotEmpty())
    {
        record.file = restored.getFullPathName();
        recovery.restored.add(name);
        const auto image = block.getProperty("t3kImage").toString();
        if (image.isNotEmpty() && rescue::isCatalogueAddress(image))
            recovery.images.emplace_back(image, restored.getParentDirectory());
        return;
    }
    // Path and title go back into the record, which is where writeChain takes them from at the
    // next save.
    record.missingFile = path;
    record.missingTitle = title;
    recovery.missing.add(name);
}

juce::ValueTree writeView(const TonquaderProcessor::ViewState& view)
{
    juce::ValueTree tree(kView);
    tree.setProperty("selected", view.selected, nullptr);
    tree.setProperty("browser", view.browser, nullptr);
    tree.setProperty("browserRoot", view.browserRoot, nullptr);
    tree.setProperty("tunerTuning", view.tunerTuning, nullptr);
    tree.setProperty("tunerA4", static_cast<double>(view.tunerA4), nullptr);
    tree.setProperty("tunerMute", view.tunerMute, nullptr);
    tree.setProperty("tunerStrobe", view.tunerStrobe, nullptr);
    tree.setProperty("browserTab", view.browserTab ? 1 : 0, nullptr);
    tree.setProperty("t3kList", view.t3kList, nullptr);
    tree.setProperty("t3kGear", view.t3kGear, nullptr);
    tree.setProperty("preset", view.preset, nullptr);
    // A scale of 0 means that none is stored, and readView gives 0 for a missing one, so leaving
    // it out loses nothing.
    if (view.scale > 0.0f)
        tree.setProperty("scale", static_cast<double>(view.scale), nullptr);
    return tree;
}

// The view is passed by value and returned changed, so the caller's own stays as it was until the
// new one is applied.
TonquaderProcessor::ViewState readView(const juce::ValueTree& tree, TonquaderProcessor::ViewState view)
{
    // The slot is not checked here, because the chain is not known yet; restoreState corrects it
    // once the engine has its blocks.
    view.selected = readInt(tree, "selected", -1);
    view.browser = readBool(tree, "browser", false);
    view.browserRoot = tree.getProperty("browserRoot").toString();
    if (tree.hasProperty("tunerTuning"))
        view.tunerTuning = tree.getProperty("tunerTuning").toString();
    // Limits the reference pitch to 430 to 450 Hz; a stored 500 becomes 450, and a missing value
    // gives 440.
    view.tunerA4 = std::clamp(readFloat(tree, "tunerA4", 440.0f), 430.0f, 450.0f);
    view.tunerMute = readBool(tree, "tunerMute", true);
    view.tunerStrobe = readBool(tree, "tunerStrobe", false);
    view.browserTab = readInt(tree, "browserTab", 0) > 0;
    view.t3kList = std::clamp(readInt(tree, "t3kList", 0), 0, 4);
    view.t3kGear = tree.getProperty("t3kGear").toString();
    view.preset = tree.getProperty("preset").toString();
    // A scale that is no number would size the window to nothing: it reads as none stored.
    view.scale = readFloat(tree, "scale", 0.0f);
    return view;
}
} // namespace tq::state

//==============================================================================
void TonquaderProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // The chain belongs to the message thread; this program's own wrapper saves from there.
    JUCE_ASSERT_MESSAGE_THREAD
    try
    {
        auto state = parameters.copyState();
        if (!state.isValid())
            return;
        // The tree is a copy, so removing children does not touch the live parameters. An old
        // child left in place would come before the new one, and getChildWithName would find the
        // old one on loading.
        for (const auto* tag : { "Chain", "View", "Midi" })
        {
            const auto old = state.getChildWithName(tag);
            if (old.isValid())
                state.removeChild(old, nullptr);
        }
        state.appendChild(tq::state::writeChain(engine), nullptr);
        state.appendChild(tq::state::writeView(view), nullptr);

        juce::ValueTree midi(tq::state::kMidi);
        for (int cc = 0; cc < static_cast<int>(midiTarget.size()); ++cc)
        {
            const auto index = static_cast<std::size_t>(cc);
            const int target = midiTarget[index].load();
            // A target of -1 marks a controller without a parameter; it gets no entry. The upper
            // bound protects the lookup of the parameter in the next step.
            if (target < 0 || target >= static_cast<int>(blockParams.size()))
                continue;
            juce::ValueTree map("Map");
            map.setProperty("cc", cc, nullptr);
            // The parameter's ID is stored and not its index, so an assignment still finds its
            // parameter if the list changes order.
            map.setProperty("param", blockParams[static_cast<std::size_t>(target)]->paramID, nullptr);
            const int lo = midiLo[index].load(), hi = midiHi[index].load();
            // The range is written only when it spans more than 23 steps: 20 to 44 is stored, 20
            // to 43 is not. An entry without a range comes back as lo 127 and hi 0.
            if (hi - lo > 23)
            {
                map.setProperty("lo", lo, nullptr);
                map.setProperty("hi", hi, nullptr);
            }
            if (midiInvert[index].load())
                map.setProperty("invert", true, nullptr);
            midi.appendChild(map, nullptr);
        }
        state.appendChild(midi, nullptr);

        if (const auto xml = state.createXml())
            copyXmlToBinary(*xml, destData);
    }
    catch (const std::exception&)
    {
        // Out of memory while building the document: the host keeps what it had.
        return;
    }
}

void TonquaderProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    JUCE_ASSERT_MESSAGE_THREAD
    try
    {
        restoreState(data, sizeInBytes);
    }
    catch (const std::exception&)
    {
        // Nothing reaches the host; the document was read whole before anything was applied,
        // so a failure while reading leaves the program as it was.
        return;
    }
}

void TonquaderProcessor::restoreState(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    // Data that cannot be unwrapped, or whose root tag is not that of the parameter tree, is
    // dropped here while the program is still unchanged.
    auto xml = tq::outside::unwrapBinary(data, static_cast<std::size_t>(sizeInBytes));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(parameters.state.getType().toString()))
        return;

    // Read everything first; only a document read whole is applied.
    auto tree = juce::ValueTree::fromXml(*xml);
    // The value tree holds its own structure by now, so the parsed document is released before the
    // records are built; with embedded files it can be large.
    xml.reset();
    // Detaches the child, so that replaceState later receives the parameters without chain, view
    // and map. The returned tree keeps the detached child alive.
    const auto take = [&tree](const char* tag) {
        auto child = tree.getChildWithName(tag);
        if (child.isValid())
            tree.removeChild(child, nullptr);
        return child;
    };
    const auto chain = take("Chain");
    const auto viewTree = take("View");
    const auto midiTree = take("Midi");
    // A damaged state can hold "nan" or "inf" for a global; without a value the parameter
    // takes its default.
    for (auto child : tree)
        if (const auto* value = child.getPropertyPointer("value");
            value != nullptr && !tq::state::isFiniteNumber(*value))
            child.removeProperty("value", nullptr);

    struct MapEntry
    {
        int cc, target, lo, hi;
        bool invert;
    };
    std::vector<MapEntry> maps;
    if (midiTree.isValid())
    {
        // Turns the stored IDs back into indexes. An entry whose ID is unknown is skipped and the
        // rest of the map still loads.
        std::map<juce::String, int> indexOf;
        for (std::size_t i = 0; i < blockParams.size(); ++i)
            indexOf[blockParams[i]->paramID] = static_cast<int>(i);
        for (const auto& child : midiTree)
        {
            const int cc = tq::state::readInt(child, "cc", -1);
            if (cc < 0 || cc > 127)
                continue;
            const auto it = indexOf.find(child.getProperty("param").toString());
            if (it == indexOf.end())
                continue;
            // Without a stored range the entry starts with lo above hi, that is 127 and 0, an
            // empty range. Stored limits are held to the controller range 0 to 127.
            maps.push_back({ cc, it->second, std::clamp(tq::state::readInt(child, "lo", 127), 0, 127),
                             std::clamp(tq::state::readInt(child, "hi", 0), 0, 127),
                             static_cast<bool>(child.getProperty("invert", false)) });
        }
    }
    const auto newView = viewTree.isValid() ? tq::state::readView(viewTree, view) : view;

    int eqVersion = 1;
    bool lowLatencyMode = false;
    std::vector<tq::BlockDesc> records;
    std::vector<juce::ValueTree> elements;
    if (chain.isValid())
    {
        eqVersion = tq::state::readInt(chain, "eqVersion", 1);
        lowLatencyMode = chain.getProperty("lowLatency", false);
        for (const auto& child : chain)
        {
            // Records and elements grow together, so index i names the same block in both.
            // resolveFile needs the element because file data, size and hash are not part of the
            // record.
            records.push_back(tq::state::readBlock(child, eqVersion));
            elements.push_back(child);
        }
    }

    // Apply.
    parameters.replaceState(tree);
    // A document without a "Midi" element leaves the current assignments alone, while one with an
    // empty element clears them.
    if (midiTree.isValid())
    {
        // Old assignments are cleared first, or controllers that the document does not mention
        // would keep theirs. If a controller appears twice, the later entry wins.
        for (auto& target : midiTarget)
            target.exchange(-1);
        for (const auto& map : maps)
        {
            const auto cc = static_cast<std::size_t>(map.cc);
            midiTarget[cc].exchange(map.target);
            midiLo[cc].exchange(map.lo);
            midiHi[cc].exchange(map.hi);
            midiInvert[cc].exchange(map.invert);
        }
    }
    view = newView;
    restoredImages.clear();

    if (chain.isValid())
    {
        // One Recovery serves the whole chain, so names, images and the byte budget add up over
        // its blocks. The folders are searched in the order they are added, with the user's
        // browser folder first when it is a full path.
        tq::state::Recovery recovery;
        if (view.browserRoot.startsWithChar('/') || view.browserRoot.startsWithChar('~'))
            recovery.folders.add(juce::File(view.browserRoot));
        recovery.folders.add(t3k::Client::cacheFolder());
        recovery.folders.add(tq::rescue::restoreFolder());

        engine.setLowLatency(lowLatencyMode);
        // Has to run before the migration: that inserts blocks, after which records[i] and
        // elements[i] would no longer belong together.
        for (std::size_t i = 0; i < records.size(); ++i)
            tq::state::resolveFile(records[i], elements[i], recovery);
        if (eqVersion <= 1)
            records = tq::state::migrateEqualisers(records);
        engine.setChain(records);

        // One status is shown at most, and missing files outrank restored ones, which outrank
        // files found again.
        if (!recovery.missing.isEmpty())
            setStatus(i18n::tr("Fehlt: {0} – Rechtsklick auf den Block: neu verknüpfen",
                               { recovery.missing.joinIntoString(", ") }),
                      true);
        else if (!recovery.restored.isEmpty())
            setStatus(i18n::tr("Aus dem Projekt wiederhergestellt: {0}", { recovery.restored.joinIntoString(", ") }),
                      false);
        else if (!recovery.found.isEmpty())
            setStatus(i18n::tr("Wiedergefunden: {0}", { recovery.found.joinIntoString(", ") }), false);

        restoredImages = recovery.images;
        if (!recovery.images.empty() && fetchCoverImages)
        {
            // The list is copied into the callback because recovery is gone by the time the
            // message loop runs it.
            juce::MessageManager::callAsync([images = recovery.images] {
                juce::SharedResourcePointer<t3k::Client> client;
                for (const auto& [address, folder] : images)
                    client->fetchImage(address, folder);
            });
        }
    }

    // The selection is checked against the chain the engine now holds: a slot that no block has
    // moves to the first block, an empty chain gives -1. This also runs when the document had no
    // chain.
    const auto& blocks = engine.chain;
    if (blocks.empty())
        view.selected = -1;
    else if (std::none_of(blocks.begin(), blocks.end(),
                          [this](const tq::BlockDesc& b) { return b.slot == view.selected; }))
        view.selected = blocks.front().slot;

    // Undo steps belong to the state before the load, so they are dropped, except while a preset
    // is loading, when the history is kept.
    if (!presetLoading)
    {
        undoStack.clear();
        redoStack.clear();
        historyStarted = false;
    }
    sendChangeMessage();
}
