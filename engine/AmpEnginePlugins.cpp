#include "engine/AmpEngine.h"

#include "app/I18n.h"
#include "app/OutsideText.h"
#include "engine/PluginResource.h"
#include "host/Host.h"

#include <algorithm>
#include <cmath>

namespace tq
{
namespace
{
juce::String notFound(const juce::String& name)
{
    return i18n::tr("Plugin nicht gefunden: {0}", { name });
}

/** A plug-in the checker put on the blacklist crashed or hung while it was loaded; creating it
    in this process would take the program down, so it counts as not found. */
bool blacklisted(const juce::String& fileOrIdentifier)
{
    return host::known().getBlacklistedFiles().contains(fileOrIdentifier);
}

bool pathExists(const juce::String& fileOrIdentifier)
{
    if (fileOrIdentifier.startsWithChar('~'))
        return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
            .getChildFile(fileOrIdentifier.substring(1).trimCharactersAtStart("/"))
            .exists();
    return juce::File(fileOrIdentifier).exists();
}

/** The description to create for a stored one: an exact entry of the known list, else the same
    plug-in by name (preferring the stored format), else the stored one when its file still
    exists. False when none is usable. */
bool findDescription(const juce::PluginDescription& stored, juce::PluginDescription& found)
{
    juce::Array<juce::PluginDescription> entries;
    for (const auto& type : host::known().getTypes())
        if (!blacklisted(type.fileOrIdentifier))
            entries.add(type);

    for (const auto& e : entries)
        if (e.fileOrIdentifier == stored.fileOrIdentifier && e.deprecatedUid == stored.deprecatedUid
            && e.uniqueId == stored.uniqueId)
        {
            found = e;
            return true;
        }

    const juce::PluginDescription* first = nullptr;
    const juce::PluginDescription* sameFormat = nullptr;
    for (const auto& e : entries)
        if (e.name == stored.name && e.manufacturerName == stored.manufacturerName)
        {
            if (first == nullptr)
                first = &e;
            if (e.pluginFormatName == stored.pluginFormatName)
                sameFormat = &e;
        }
    if (sameFormat != nullptr || first != nullptr)
    {
        found = sameFormat != nullptr ? *sameFormat : *first;
        return true;
    }

    const auto& id = stored.fileOrIdentifier;
    if (id.isEmpty() || blacklisted(id))
        return false;
    if (host::isAbsolutePath(id) && !pathExists(id))
        return false;
    for (auto* format : host::formats().getFormats())
        if (format->getName() == stored.pluginFormatName && format->doesPluginStillExist(stored))
        {
            found = stored;
            return true;
        }
    return false;
}

bool samePlugin(const juce::PluginDescription& a, const juce::PluginDescription& b)
{
    if (a.pluginFormatName != b.pluginFormatName)
        return false;
    return a.isDuplicateOf(b) || (a.name == b.name && a.manufacturerName == b.manufacturerName);
}
} // namespace

//==============================================================================
void AmpEngine::loadPlugin(int slot, const juce::String& id, const juce::MemoryBlock& state,
                           std::function<void(juce::String)> done)
{
    const auto first = std::find_if(chain.begin(), chain.end(), [slot](const BlockDesc& r) { return r.slot == slot; });
    if (first == chain.end() || first->type != Plugin || slot < 0 || slot >= kSlots)
    {
        if (done)
            done("Kein Plugin-Block");
        return;
    }
    const juce::MemoryBlock kept = state; // `state` may be a record's own bytes
    const juce::String identity = id;     // and so may `id`
    for (auto& r : chain)
    {
        if (r.slot != slot)
            continue;
        r.plugin = identity;
        r.pluginState = kept;
    }

    const auto s = static_cast<std::size_t>(slot);
    juce::PluginDescription stored, found;
    const auto xml = outside::parseXml(identity);
    if (xml == nullptr || !stored.loadFromXml(*xml) || !findDescription(stored, found))
    {
        auto released = std::move(plugins[s]);
        rebuild();
        released.reset();
        if (onChange)
            onChange();
        if (done)
            done(notFound(host::nameOf(identity)));
        return;
    }

    const int g = ++generation[s];
    loading[s].store(true);
    pendingLoads.fetch_add(1);

    // Everything above is in place before the request: the format may call back at once.
    auto flag = alive;
    host::formats().createPluginInstanceAsync(
        found, chainRate.load(), chainBlock.load(),
        [this, flag, slot, g, identity, kept, done, name = found.name](
            std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            // Checked before the engine is touched: it may be gone.
            if (flag->load())
                pluginCreated(slot, g, identity, kept, done, name, std::move(instance), error);
        });
}

void AmpEngine::pluginCreated(int slot, int g,
                              const juce::String& identity, const juce::MemoryBlock& state,
                              const std::function<void(juce::String)>& done, const juce::String& name,
                              std::unique_ptr<juce::AudioPluginInstance> instance, juce::String error)
{
    pendingLoads.fetch_sub(1);
    const auto s = static_cast<std::size_t>(slot);
    if (g != generation[s])
    {
        instance.reset();
        if (done)
            done({});
        return;
    }
    loading[s].store(false);

    const auto first = std::find_if(chain.begin(), chain.end(), [slot](const BlockDesc& r) { return r.slot == slot; });
    if (instance != nullptr)
    {
        if (first != chain.end() && first->type == Plugin && first->plugin == identity)
        {
            if (!installPlugin(slot, std::move(instance), state) && error.isEmpty())
                error = notFound(name);
        }
        else
        {
            instance.reset();
        }
    }
    else if (error.isEmpty())
    {
        error = notFound(name);
    }

    if (onChange)
        onChange();
    if (done)
        done(error);
}

bool AmpEngine::installPlugin(int slot, std::unique_ptr<juce::AudioPluginInstance> instance,
                              const juce::MemoryBlock& state)
{
    if (instance == nullptr || slot < 0 || slot >= kSlots)
        return false;
    auto resource = std::make_shared<PluginResource>();
    // A plug-in that throws while it is set up is not installed; the slot keeps what it had.
    try
    {
        if (state.getSize() > 0)
            instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        instance->setPlayHead(&chainPlayHead);

        juce::AudioProcessor::BusesLayout all;
        for (int i = 0; i < instance->getBusCount(true); ++i)
            all.inputBuses.add(instance->getBus(true, i)->getLastEnabledLayout());
        for (int i = 0; i < instance->getBusCount(false); ++i)
            all.outputBuses.add(instance->getBus(false, i)->getLastEnabledLayout());
        (void) instance->setBusesLayout(all);

        resource->instance = std::shared_ptr<juce::AudioPluginInstance>(std::move(instance));
        resource->prepare(chainRate.load(), chainBlock.load());
    }
    catch (...)
    {
        return false;
    }

    auto previous = std::move(plugins[static_cast<std::size_t>(slot)]);
    plugins[static_cast<std::size_t>(slot)] = std::move(resource);
    rebuild();
    // Only now, with the runtime that ran it gone, may the previous instance be destroyed.
    previous.reset();
    return true;
}

void AmpEngine::PluginResource::prepare(double rate, int block)
{
    auto& p = *instance;
    p.releaseResources();

    if (p.getBusCount(true) > 0 && p.getBusCount(false) > 0)
    {
        using Set = juce::AudioChannelSet;
        const std::pair<Set, Set> pairs[] = { { Set::stereo(), Set::stereo() },
                                              { Set::mono(), Set::stereo() },
                                              { Set::mono(), Set::mono() } };
        const auto current = p.getBusesLayout();
        for (const auto& [in, out] : pairs)
        {
            auto layout = current;
            if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
                break;
            layout.inputBuses.getReference(0) = in;
            layout.outputBuses.getReference(0) = out;
            if (layout.inputBuses.size() == p.getBusCount(true) && layout.outputBuses.size() == p.getBusCount(false)
                && p.checkBusesLayoutSupported(layout) && p.setBusesLayout(layout))
                break;
        }
    }

    p.setRateAndBufferSizeDetails(rate, block);
    p.prepareToPlay(rate, block);

    numInputs = p.getBusCount(true) > 0 ? p.getChannelCountOfBus(true, 0) : 0;
    numOutputs = p.getBusCount(false) > 0 ? p.getChannelCountOfBus(false, 0) : 0;
    const int channels = std::max({ 2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels() });
    if (buffer.getNumChannels() != channels || buffer.getNumSamples() != block)
        buffer.setSize(channels, block);
    midi.ensureSize(1024);

    latency = p.getLatencySamples();
    preparedRate = rate;
    preparedBlock = block;
}

juce::MemoryBlock AmpEngine::pluginState(int slot) const
{
    if (slot >= 0 && slot < kSlots)
        if (const auto& resource = plugins[static_cast<std::size_t>(slot)]; resource && resource->instance)
        {
            // A plug-in that throws here leaves the state last stored in the record.
            try
            {
                juce::MemoryBlock state;
                resource->instance->getStateInformation(state);
                return state;
            }
            catch (...)
            {
            }
        }
    for (const auto& r : chain)
        if (r.slot == slot)
            return r.pluginState;
    return {};
}

bool AmpEngine::holdsPlugin(int slot, const juce::PluginDescription& description) const
{
    if (slot < 0 || slot >= kSlots || loading[static_cast<std::size_t>(slot)].load())
        return false;
    const auto first = std::find_if(chain.begin(), chain.end(), [slot](const BlockDesc& r) { return r.slot == slot; });
    if (first == chain.end() || first->type != Plugin)
        return false;
    juce::PluginDescription stored;
    const auto xml = outside::parseXml(first->plugin);
    if (xml == nullptr || !stored.loadFromXml(*xml) || !samePlugin(stored, description))
        return false;
    const auto& resource = plugins[static_cast<std::size_t>(slot)];
    return resource != nullptr && resource->instance != nullptr;
}

void AmpEngine::preparePlugins()
{
    const double rate = chainRate.load();
    const int block = chainBlock.load();
    for (auto& resource : plugins)
        if (resource && resource->instance)
        {
            try
            {
                resource->prepare(rate, block);
            }
            catch (...)
            {
                // Left unprepared for this rate: the block passes its signal until the next
                // preparation.
                resource->preparedRate = 0.0;
            }
        }
}
} // namespace tq
