#include "app/ProjectState.h"

#include "app/MemoryBlockText.h"
#include "app/TonquaderProcessor.h"
#include "engine/EffectParams.h"

#include <algorithm>
#include <cmath>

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

float readFloat(const juce::ValueTree& tree, const juce::Identifier& key, float fallback)
{
    const auto* value = tree.getPropertyPointer(key);
    return value != nullptr ? static_cast<float>(static_cast<double>(*value)) : fallback;
}

int readInt(const juce::ValueTree& tree, const juce::Identifier& key, int fallback)
{
    const auto* value = tree.getPropertyPointer(key);
    return value != nullptr ? static_cast<int>(*value) : fallback;
}

bool readBool(const juce::ValueTree& tree, const juce::Identifier& key, bool fallback)
{
    const auto* value = tree.getPropertyPointer(key);
    return value != nullptr ? static_cast<bool>(*value) : fallback;
}

/** Older projects kept an active equaliser inside amplifier and cabinet blocks; it becomes an
    equaliser block right behind its block while a slot is free. */
std::vector<BlockDesc> migrateEqualisers(const std::vector<BlockDesc>& blocks)
{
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
        const bool active = std::any_of(block.bands.begin(), block.bands.end(), [](const eq::BandSettings& band)
                                        { return band.on && (band.type >= 3 || std::abs(band.gain) > 0.05f); });
        if (!active)
        {
            block.bands = simpleLayout();
            block.eqSimple = true;
            result.push_back(block);
            continue;
        }
        const auto freeSlot = std::find(used.begin(), used.end(), false);
        if (freeSlot == used.end())
        {
            block.eqSimple = false;
            result.push_back(block);
            continue;
        }
        *freeSlot = true;
        BlockDesc eqBlock;
        eqBlock.slot = static_cast<int>(freeSlot - used.begin());
        eqBlock.type = Eq;
        eqBlock.lane = block.lane;
        eqBlock.on = block.on;
        eqBlock.bands = block.bands;
        block.bands = simpleLayout();
        block.eqSimple = true;
        result.push_back(block);
        result.push_back(eqBlock);
    }
    return result;
}
} // namespace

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

    if (type == Amp && record.paramLayout.isNotEmpty())
    {
        block.setProperty("paramLayout", record.paramLayout, nullptr);
        for (int i = 0; i < kBlockParams; ++i)
            block.setProperty("m" + juce::String(i + 1), static_cast<double>(record.params[static_cast<std::size_t>(i)]),
                              nullptr);
    }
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
    // Embedded file data and catalogue keys join the block with the project-state work.
    block.setProperty("file", file, nullptr);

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

juce::ValueTree writeChain(const AmpEngine& engine)
{
    juce::ValueTree chain(kChain);
    for (const auto& record : engine.chain)
    {
        // A save while a file is still loading keeps that file.
        juce::String file = record.file;
        if (file.isEmpty() && record.slot >= 0 && record.slot < AmpEngine::kSlots)
            file = engine.loadingFile[static_cast<std::size_t>(record.slot)].getFullPathName();
        if (file.isEmpty())
            file = record.missingFile;
        const auto state = record.type == Plugin ? engine.pluginState(record.slot) : juce::MemoryBlock();
        auto block = writeBlock(record, file, state);
        if (record.file.isEmpty() && file == record.missingFile && record.missingTitle.isNotEmpty())
            block.setProperty("t3kTitle", record.missingTitle, nullptr);
        chain.appendChild(block, nullptr);
    }
    chain.setProperty("eqVersion", 2, nullptr);
    chain.setProperty("lowLatency", engine.lowLatency, nullptr);
    return chain;
}

BlockDesc readBlock(const juce::ValueTree& block, int eqVersion)
{
    BlockDesc record;
    record.slot = readInt(block, "slot", -1);
    record.type = tq::typeFromId(block.getProperty("type").toString());
    const int type = static_cast<int>(record.type);
    record.lane = static_cast<Lane>(std::clamp(readInt(block, "lane", 0), 0, kLaneCount - 1));
    record.on = readBool(block, "on", true);
    record.level = readFloat(block, "level", 0.0f);
    record.quality = readFloat(block, "quality", 1.0f);
    record.input = readFloat(block, "input", 0.0f);
    record.invert = readBool(block, "invert", false);
    record.normalize = readBool(block, "normalize", true);
    record.delayMs = std::clamp(readFloat(block, "delayMs", 0.0f), 0.0f, 20.0f);
    record.pan = std::clamp(readFloat(block, "pan", 0.0f), -1.0f, 1.0f);
    record.eqOn = readBool(block, "eqOn", true);
    record.eqPost = readBool(block, "eqPost", true);
    record.eqLevel = readFloat(block, "eqLevel", 0.0f);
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
            record.params[i] = std::clamp(readFloat(block, juce::String("fx_") + spec.key, spec.def), spec.min, spec.max);
        }
        record.eqOn = false;
    }
    if (type == Plugin)
    {
        record.plugin = block.getProperty("plugin").toString();
        // A damaged state text leaves the plug-in with its own defaults.
        decodeMemoryBlockText(block.getProperty("pluginState").toString(), record.pluginState);
        record.eqOn = false;
    }

    const juce::String path = block.getProperty("file").toString();
    if (isFileType(type) && path.isNotEmpty())
    {
        const bool absolute = path.startsWithChar('/') || path.startsWithChar('~');
        const juce::File file = absolute ? juce::File(path) : juce::File();
        // Searching other folders and restoring embedded data join with the project-state work.
        if (absolute && file.existsAsFile())
        {
            record.file = file.getFullPathName();
        }
        else
        {
            record.missingFile = path;
            record.missingTitle = block.getProperty("t3kTitle").toString();
        }
    }

    record.bands = readLayout();
    for (int k = 0; k < kBlockBands && k < block.getNumChildren(); ++k)
    {
        const auto child = block.getChild(k);
        auto& band = record.bands[static_cast<std::size_t>(k)];
        band = eq::BandSettings {};
        band.on = readBool(child, "on", false);
        band.type = std::clamp(readInt(child, "type", 0), 0, 6);
        band.freq = readFloat(child, "freq", 1000.0f);
        band.gain = readFloat(child, "gain", 0.0f);
        band.q = readFloat(child, "q", 0.707f);
        band.slope = readInt(child, "slope", 1);
    }
    return record;
}

std::vector<BlockDesc> readChain(const juce::ValueTree& chain)
{
    const int eqVersion = readInt(chain, "eqVersion", 1);
    std::vector<BlockDesc> blocks;
    for (const auto& child : chain)
        blocks.push_back(readBlock(child, eqVersion));
    if (eqVersion <= 1)
        blocks = migrateEqualisers(blocks);
    return blocks;
}
} // namespace tq::state

//==============================================================================
void TonquaderProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // The chain belongs to the message thread; this program's own wrapper saves from there.
    JUCE_ASSERT_MESSAGE_THREAD
    auto state = parameters.copyState();
    if (!state.isValid())
        return;
    for (const auto* tag : { "Chain", "View", "Midi" })
    {
        const auto old = state.getChildWithName(tag);
        if (old.isValid())
            state.removeChild(old, nullptr);
    }
    state.appendChild(tq::state::writeChain(engine), nullptr);
    // "View" and "Midi" follow with the project-state work.
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void TonquaderProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(parameters.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml(*xml);
    const auto take = [&tree](const char* tag)
    {
        auto child = tree.getChildWithName(tag);
        if (child.isValid())
            tree.removeChild(child, nullptr);
        return child;
    };
    const auto chain = take("Chain");
    take("View");
    take("Midi");
    // A damaged state can hold "nan" or "inf" for a global; without a value the parameter
    // takes its default.
    for (auto child : tree)
        if (const auto* value = child.getPropertyPointer("value"); value != nullptr && !std::isfinite(static_cast<double>(*value)))
            child.removeProperty("value", nullptr);
    parameters.replaceState(tree);

    if (chain.isValid())
    {
        engine.setLowLatency(static_cast<bool>(chain.getProperty("lowLatency", false)));
        engine.setChain(tq::state::readChain(chain));
    }

    const auto& blocks = engine.chain;
    if (blocks.empty())
        view.selected = -1;
    else if (std::none_of(blocks.begin(), blocks.end(), [this](const tq::BlockDesc& b) { return b.slot == view.selected; }))
        view.selected = blocks.front().slot;

    if (!presetLoading)
    {
        undoStack.clear();
        redoStack.clear();
        historyStarted = false;
    }
    sendChangeMessage();
}
