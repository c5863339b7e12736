// Block presets: one block's settings under a name, without its file's bytes.
#include "app/TonquaderProcessor.h"

#include "app/MemoryBlockText.h"
#include "app/ProjectState.h"
#include "app/Rescue.h"
#include "base/FileWrite.h"
#include "base/I18n.h"
#include "base/OutsideText.h"
#include "base/platform/Platform.h"
#include "engine/EffectParams.h"
#include "engine/PluginResource.h"
#include "host/Host.h"

#include <algorithm>

namespace
{
// Matches on the block's slot field, not on its place in the chain. The pointer leads into the
// given vector, so it holds only until that vector changes; null means no block has this slot.
const tq::BlockDesc* blockOf(const std::vector<tq::BlockDesc>& chain, int slot)
{
    const auto it = std::find_if(chain.begin(), chain.end(), [slot](const tq::BlockDesc& b) { return b.slot == slot; });
    return it != chain.end() ? &*it : nullptr;
}

/** An attribute as JUCE reads it, or `current` when it is missing or no finite number. */
juce::var presetValue(const juce::XmlElement& xml, const char* key, const juce::var& current)
{
    if (!xml.hasAttribute(key))
        return current;
    // The var still holds text here. It becomes a number only in the casts of readNumber and
    // readWholeNumber.
    const juce::var value(xml.getStringAttribute(key));
    return tq::state::isFiniteNumber(value) ? value : current;
}

// Goes through double because juce::var has no constructor for float.
float readNumber(const juce::XmlElement& xml, const char* key, float current)
{
    return static_cast<float>(static_cast<double>(presetValue(xml, key, static_cast<double>(current))));
}

int readWholeNumber(const juce::XmlElement& xml, const char* key, int current)
{
    return static_cast<int>(presetValue(xml, key, current));
}
} // namespace

// Only names the folder and does not create it. Plug-in blocks get one folder per plug-in name,
// other blocks one per type. An empty File means there is no such block, or a plug-in block
// without an identity; saveBlockPreset tests for that.
juce::File TonquaderProcessor::blockPresetFolderFor(int slot) const
{
    const auto* block = blockOf(engine.chain, slot);
    if (block == nullptr)
        return {};
    juce::String folder = tq::typeId(static_cast<int>(block->type));
    if (block->type == tq::Plugin)
    {
        if (block->plugin.isEmpty())
            return {};
        // Strips characters such as a slash, which getChildFile would otherwise take as a further
        // folder level: "A/B" becomes "AB".
        folder = "plugin - " + juce::File::createLegalFileName(tq::host::nameOf(block->plugin));
    }
    return tq::platform::dataFolder().getChildFile("Block-Presets").getChildFile(folder);
}

// Reads the chain description, so a parameter or level movement that syncBlockParams has not yet
// carried over from the control records is not in the preset. The block's on state is not stored,
// and loading leaves it as it is.
bool TonquaderProcessor::saveBlockPreset(int slot, const juce::String& name, juce::String& error)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto* block = blockOf(engine.chain, slot);
    const auto folder = blockPresetFolderFor(slot);
    const auto legal = juce::File::createLegalFileName(name.trim());
    if (block == nullptr || folder.getFullPathName().isEmpty() || legal.isEmpty())
    {
        error = i18n::tr("Block-Preset konnte nicht gespeichert werden.");
        return false;
    }

    const int type = static_cast<int>(block->type);
    juce::XmlElement xml("BlockPreset");
    xml.setAttribute("type", tq::typeId(type));
    xml.setAttribute("level", static_cast<double>(block->level));
    xml.setAttribute("input", static_cast<double>(block->input));
    xml.setAttribute("quality", static_cast<double>(block->quality));
    xml.setAttribute("invert", block->invert ? "1" : "0");
    if (type == tq::Amp)
        xml.setAttribute("normalize", block->normalize ? "1" : "0");
    xml.setAttribute("delayMs", static_cast<double>(block->delayMs));
    xml.setAttribute("pan", static_cast<double>(block->pan));
    xml.setAttribute("eqOn", block->eqOn ? "1" : "0");
    xml.setAttribute("eqPost", block->eqPost ? "1" : "0");
    xml.setAttribute("eqLevel", static_cast<double>(block->eqLevel));
    xml.setAttribute("eqSimple", block->eqSimple ? "1" : "0");
    // The values go in by position, params[0] as "m1", and mean something only together with their
    // layout. loadBlockPreset therefore reads them only if paramLayout is present.
    if (type == tq::Amp && block->paramLayout.isNotEmpty())
    {
        xml.setAttribute("paramLayout", block->paramLayout);
        for (int i = 0; i < tq::kBlockParams; ++i)
            xml.setAttribute("m" + juce::String(i + 1),
                             static_cast<double>(block->params[static_cast<std::size_t>(i)]));
    }
    // Effect values are stored under the key from the parameter table, so they find their
    // parameter again even if the table's order changes. The prefix keeps such a key from
    // overwriting a general attribute like "level".
    if (tq::isEffectType(type))
    {
        const auto& specs = tq::fx::params(tq::fx::kindOf(type));
        for (std::size_t i = 0; i < specs.size() && i < block->params.size(); ++i)
            xml.setAttribute(juce::String("fx_") + specs[i].key, static_cast<double>(block->params[i]));
    }
    if (type == tq::Plugin)
    {
        xml.setAttribute("plugin", block->plugin);
        // The state is asked of the engine, not taken from the block's record. An empty one writes
        // no attribute.
        const auto state = engine.pluginState(slot);
        if (state.getSize() > 0)
            xml.setAttribute("pluginState", state.toBase64Encoding());
    }
    // Only the path is stored. If the file is not a regular one now, the attribute is left out,
    // and loading then keeps whatever file the block has.
    if (tq::isFileType(type) && block->file.isNotEmpty() && tq::outside::isRegularFile(block->file))
        xml.setAttribute("file", block->file);
    // Bands carry no number; their order in the file tells loadBlockPreset which band each one
    // belongs to.
    for (const auto& band : block->bands)
    {
        auto* child = xml.createNewChildElement("Band");
        child->setAttribute("on", band.on ? "1" : "0");
        child->setAttribute("type", band.type);
        child->setAttribute("freq", static_cast<double>(band.freq));
        child->setAttribute("gain", static_cast<double>(band.gain));
        child->setAttribute("q", static_cast<double>(band.q));
        child->setAttribute("slope", band.slope);
    }

    folder.createDirectory();
    // Through the checked write: a full disk keeps an existing block preset of that name.
    juce::MemoryOutputStream bytes;
    xml.writeTo(bytes, {});
    if (!tq::replaceFileChecked(folder.getChildFile(legal + ".tqblock"), bytes.getData(), bytes.getDataSize()))
    {
        error = i18n::tr("Block-Preset konnte nicht gespeichert werden.");
        return false;
    }
    return true;
}

// Edits a copy of the chain and hands it to the engine in one step through restoreChain. The
// checks come before the first edit, so a failed load leaves the chain untouched. Attributes
// missing from the preset mostly keep the block's current value.
bool TonquaderProcessor::loadBlockPreset(int slot, const juce::File& file, juce::String& error)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto xml = tq::outside::parseXmlFile(file);
    auto chain = engine.chain;
    const auto it = std::find_if(chain.begin(), chain.end(), [slot](const tq::BlockDesc& b) { return b.slot == slot; });
    if (xml == nullptr || !xml->hasTagName("BlockPreset") || it == chain.end()
        || tq::typeFromId(xml->getStringAttribute("type")) != it->type)
    {
        error = i18n::tr("Block-Preset passt nicht zu diesem Block.");
        return false;
    }
    // Refers to the copied chain; the engine sees none of these edits before restoreChain.
    auto& block = *it;
    const int type = static_cast<int>(block.type);

    block.level = readNumber(*xml, "level", block.level);
    block.input = readNumber(*xml, "input", block.input);
    block.quality = readNumber(*xml, "quality", block.quality);
    block.invert = xml->getBoolAttribute("invert", block.invert);
    block.normalize = xml->getBoolAttribute("normalize", block.normalize);
    // Out-of-range values are pulled to the nearest limit: a stored 35 becomes 20, and a pan of -3
    // becomes -1.
    block.delayMs = std::clamp(readNumber(*xml, "delayMs", block.delayMs), 0.0f, 20.0f);
    block.pan = std::clamp(readNumber(*xml, "pan", block.pan), -1.0f, 1.0f);
    block.eqOn = xml->getBoolAttribute("eqOn", block.eqOn);
    block.eqPost = xml->getBoolAttribute("eqPost", block.eqPost);
    block.eqLevel = readNumber(*xml, "eqLevel", block.eqLevel);
    block.eqSimple = xml->getBoolAttribute("eqSimple", block.eqSimple);

    // Does not own the instance. It stays null unless the preset names the plug-in this slot
    // already has loaded.
    juce::AudioPluginInstance* heldAside = nullptr;
    if (tq::isEffectType(type))
    {
        const auto& specs = tq::fx::params(tq::fx::kindOf(type));
        for (std::size_t i = 0; i < specs.size() && i < block.params.size(); ++i)
            block.params[i] =
                std::clamp(readNumber(*xml, (juce::String("fx_") + specs[i].key).toRawUTF8(), block.params[i]),
                           specs[i].min, specs[i].max);
    }
    else if (type == tq::Amp && xml->hasAttribute("paramLayout"))
    {
        block.paramLayout = xml->getStringAttribute("paramLayout");
        for (int i = 0; i < tq::kBlockParams; ++i)
        {
            auto& value = block.params[static_cast<std::size_t>(i)];
            value = readNumber(*xml, ("m" + juce::String(i + 1)).toRawUTF8(), value);
        }
    }
    else if (type == tq::Plugin)
    {
        auto identity = xml->getStringAttribute("plugin");
        if (!tq::outside::isSafeXml(identity))
            identity.clear();
        if (identity == block.plugin && slot >= 0 && slot < tq::AmpEngine::kSlots)
            if (const auto& resource = engine.plugins[static_cast<std::size_t>(slot)]; resource != nullptr)
                heldAside = resource->instance.get();
        block.plugin = identity;
        // Without this, a decode that stores nothing would leave the previous state paired with
        // the preset's identity.
        block.pluginState.reset();
        tq::decodeMemoryBlockText(xml->getStringAttribute("pluginState"), block.pluginState);
    }

    if (tq::isFileType(type))
    {
        const auto path = xml->getStringAttribute("file");
        // A relative or missing path is ignored and the block keeps its file. JUCE expands a
        // leading "~" to the home folder, so the full path is what gets stored.
        if (path.startsWithChar('~') || path.startsWithChar('/'))
        {
            const juce::File named(path);
            const bool regular = tq::outside::isRegularFile(named.getFullPathName());
            // A regular file of the wrong kind for this block type is passed over without a
            // message, since the refusal below needs a path that is not a regular file.
            if (regular && tq::rescue::isOfKind(named.getFileName(), type))
                block.file = named.getFullPathName();
            // A file that is gone is passed over quietly; one that is there but is a device,
            // a pipe or a folder is refused, and the user is told.
            else if (!regular && named.exists())
                refuseFile(named.getFullPathName(), i18n::tr("Datei nicht lesbar"));
        }
    }

    // Bands are matched by position. A preset with two Band elements changes bands[0] and bands[1]
    // and leaves the rest alone; elements beyond kBlockBands are dropped.
    int band = 0;
    for (auto* child : xml->getChildWithTagNameIterator("Band"))
    {
        if (band >= tq::kBlockBands)
            break;
        auto& settings = block.bands[static_cast<std::size_t>(band++)];
        settings.on = child->getBoolAttribute("on", settings.on);
        settings.type = std::clamp(readWholeNumber(*child, "type", settings.type), 0, 6);
        settings.freq = readNumber(*child, "freq", settings.freq);
        settings.gain = readNumber(*child, "gain", settings.gain);
        settings.q = readNumber(*child, "q", settings.q);
        settings.slope = readWholeNumber(*child, "slope", settings.slope);
    }

    // Copied before restoreChain gets the chain, so the state passed on below does not depend on
    // what that call does with it.
    const auto state = block.pluginState;
    engine.restoreChain(chain);
    if (heldAside != nullptr && state.getSize() > 0)
    {
        const auto& resource = engine.plugins[static_cast<std::size_t>(slot)];
        // The old pointer is only compared until the slot proves to hold the same instance still,
        // because restoreChain may have replaced it. A surviving instance is given the preset's
        // state here; a different one is left alone.
        if (resource != nullptr && resource->instance.get() == heldAside)
        {
            // A plug-in that throws keeps its own state; the record holds the stored one.
            try
            {
                heldAside->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            }
            catch (const std::exception&)
            {
                heldAside = nullptr;
            }
        }
    }
    // Has to follow restoreChain, because it copies control records into the engine's chain and
    // reports their values to the host.
    syncBlockParams();
    // Sent in every case: syncBlockParams does not compare pan, delay or the EQ bands, so it would
    // not announce a preset that changes only those.
    sendChangeMessage();
    return true;
}
