/*
 * Loads hosted plug-ins into chain slots, sets them up for the chain's rate and block size, and
 * reports their state. A load first writes identity and state into the slot's chain records, then
 * asks the factory for an instance. The result arrives in pluginCreated, which passes it to
 * installPlugin, where it is prepared, stored for the slot and taken into the runtime by
 * rebuild(). A generation number per slot ties a callback to its request, so a callback overtaken
 * by a newer request is dropped. The `alive` flag keeps a late callback from touching a destroyed
 * engine.
 */
#include "engine/AmpEngine.h"

#include "base/I18n.h"
#include "base/OutsideText.h"
#include "engine/PluginFactory.h"
#include "engine/PluginResource.h"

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

/** The format's own reason, in English, follows the translated text. */
juce::String cannotOpen(const juce::String& name, const juce::String& reason)
{
    auto text = i18n::tr("Plugin lässt sich nicht öffnen: {0}", { name });
    if (reason.isNotEmpty())
        text << " (" << reason << ")";
    return text;
}

// The format must match in either case, so two formats of one plug-in stay different. Within a
// format, equal name and maker are enough when JUCE's comparison fails, for instance because the
// two descriptions hold different file paths.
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
    // Several records can share a slot, and all of them take the new identity and state, so it
    // does not matter which one a later lookup finds first.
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
    const bool readable = xml != nullptr && stored.loadFromXml(*xml);
    if (!readable || pluginFactory == nullptr || !pluginFactory->find(stored, found))
    {
        // The old instance is moved out of the slot but kept alive across rebuild(), and destroyed
        // only after that, for the same reason as at the end of installPlugin.
        auto released = std::move(plugins[s]);
        rebuild();
        released.reset();
        if (onChange)
            onChange();
        if (done)
            done(notFound(readable ? stored.name : juce::String()));
        return;
    }

    // Raising the number makes callbacks of earlier requests for this slot out of date. `loading`
    // describes the slot's newest request, while `pendingLoads` counts requests still unanswered,
    // outdated ones included.
    const int g = ++generation[s];
    loading[s].store(true);
    pendingLoads.fetch_add(1);

    // Everything above is in place before the request: the format may call back at once.
    auto flag = alive;
    pluginFactory->create(found, chainRate.load(), chainBlock.load(),
                          [this, flag, slot, g, identity, kept, done, name = found.name](
                              std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error) {
                              // Checked before the engine is touched: it may be gone.
                              if (flag->load())
                                  pluginCreated(slot, g, identity, kept, done, name, std::move(instance), error);
                          });
}

void AmpEngine::pluginCreated(int slot, int g, const juce::String& identity, const juce::MemoryBlock& state,
                              const std::function<void(juce::String)>& done, const juce::String& name,
                              std::unique_ptr<juce::AudioPluginInstance> instance, juce::String error)
{
    // Counted down before the generation check, so an outdated callback also balances its own
    // increment. `loading` is left alone in that case, because it belongs to the newer request.
    pendingLoads.fetch_sub(1);
    const auto s = static_cast<std::size_t>(slot);
    if (g != generation[s])
    {
        instance.reset();
        // An empty text means no error: being overtaken by a newer load is not reported as a
        // failure.
        if (done)
            done({});
        return;
    }
    loading[s].store(false);

    const auto first = std::find_if(chain.begin(), chain.end(), [slot](const BlockDesc& r) { return r.slot == slot; });
    // Must be taken before `error` is rewritten below: afterwards the text is never empty for a
    // missing instance, and the format's own reason could not be told from the plain "not found"
    // text.
    const bool failedWithReason = instance == nullptr && error.isNotEmpty();
    if (instance != nullptr)
    {
        // The chain may have changed while the format was working. The instance is installed only
        // if the slot still holds a Plugin block with the identity that was asked for; otherwise
        // it is discarded.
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
    else
    {
        error = error.isEmpty() ? notFound(name) : cannotOpen(name, error);
    }

    if (onChange)
        onChange();
    // A caller that passed `done` gets the outcome there. onPluginFailed is used only without one,
    // and only when the format gave a reason.
    if (done)
        done(error);
    else if (failedWithReason && onPluginFailed)
        onPluginFailed(slot, error);
}

// Returns false with the slot unchanged when there is no instance, the slot is out of range or the
// setup throws. The new resource stays local until it is fully prepared, which is what makes this
// hold.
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

        // Collects the last enabled layout of each bus and asks for them all in one request, so
        // buses that are switched off get a layout too. The answer is ignored because prepare()
        // negotiates the main buses itself.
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
    // Resources are released first because JUCE expects bus layouts to change only while a
    // processor is not prepared.
    p.releaseResources();

    if (p.getBusCount(true) > 0 && p.getBusCount(false) > 0)
    {
        using Set = juce::AudioChannelSet;
        // Tried in order of preference until one is accepted. A plug-in that takes only mono in
        // and stereo out refuses the first pair and gets the second. If it refuses all three, its
        // current layout stays.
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

    // Read after the negotiation, so they describe the main buses as they now are. processPlugin
    // uses them to choose how to feed and read the buffer.
    numInputs = p.getBusCount(true) > 0 ? p.getChannelCountOfBus(true, 0) : 0;
    numOutputs = p.getBusCount(false) > 0 ? p.getChannelCountOfBus(false, 0) : 0;
    // JUCE passes the channels of all buses in one buffer, so the totals count, not just the main
    // bus. Stereo plus a mono side input and a stereo output gives max(2, 3, 2) = 3 channels.
    const int channels = std::max({ 2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels() });
    if (buffer.getNumChannels() != channels || buffer.getNumSamples() != block)
        buffer.setSize(channels, block);
    midi.ensureSize(1024);

    // Taken after prepareToPlay, since a plug-in may set its latency there.
    latency = p.getLatencySamples();
    preparedRate = rate;
    preparedBlock = block;
}

// Prefers the live instance, whose settings may have moved on since the record was written.
// Without one, the slot's first record answers, and a slot without a record gives an empty block.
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
    // While a load is running the record already names the new plug-in, but the slot may still
    // hold the old instance, so the two cannot be compared yet.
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
            // Caught per plug-in, so one that throws does not keep the others from being prepared.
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
