/*
 * Lets tests exercise plug-in hosting against made-up plug-ins. A test stores a FakeSpec under an
 * identifier with FakeFormat::add() and gives the returned description to the host. On creation
 * the format looks the spec up again by that identifier and builds a FakeInstance with its own
 * copy, which then delays and scales audio as the copy says and counts its prepare and process
 * calls. The format object and its switches are shared by the whole process, so what one test sets
 * stays until reset().
 */
#pragma once
// An in-process plug-in format whose plug-ins are described by the test: latency, gain, which
// main-bus pairs they take, NaN output, and calls that throw. Creation is delivered from the
// message loop like a real format's, or held back until the test releases it. Processing
// allocates nothing.
#include "host/Host.h"
#include "support/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tq::test
{
// The defaults describe a stereo pass-through: unity gain, no latency, one bus each way and
// nothing that throws. `latency` is in samples and must not be negative, because the delay line is
// sized from it.
struct FakeSpec
{
    juce::String name = "Fake Gain";
    juce::String manufacturer = "Fake Maker";
    float gain = 1.0f;
    int latency = 0;
    /** Main-bus pairs (input, output) the plug-in takes; empty: any. */
    std::vector<std::pair<juce::AudioChannelSet, juce::AudioChannelSet>> accepted;
    int inputBuses = 1;
    int outputBuses = 1;
    juce::AudioChannelSet input = juce::AudioChannelSet::stereo();
    juce::AudioChannelSet output = juce::AudioChannelSet::stereo();
    bool nanOutput = false;
    bool throwOnState = false;
    bool throwOnPrepare = false;
    bool throwOnBuses = false;
    /** Parameters the plug-in has (it has no editor of its own). */
    int parameters = 0;
};

/** A plain parameter of a hosted test plug-in. */
class FakeParameter final : public juce::AudioPluginInstance::HostedParameter
{
public:
    explicit FakeParameter(juce::String parameterId) : id(std::move(parameterId)) {}
    juce::String getParameterID() const override { return id; }
    float getValue() const override { return value; }
    void setValue(float v) override { value = v; }
    float getDefaultValue() const override { return 0.5f; }
    juce::String getName(int) const override { return id; }
    juce::String getLabel() const override { return {}; }
    float getValueForText(const juce::String& text) const override { return text.getFloatValue(); }

private:
    juce::String id;
    float value = 0.5f;
};

// A delay of spec.latency samples followed by a gain. processCount is atomic so that it can be
// read while another thread processes; the other fields are plain and should be read while no
// audio runs.
class FakeInstance final : public juce::AudioPluginInstance
{
public:
    // The buses come from `s` and not from `spec`, because the base class is constructed before
    // the members.
    FakeInstance(const juce::PluginDescription& d, const FakeSpec& s)
        : AudioPluginInstance(makeBuses(s)), description(d), spec(s)
    {
        setLatencySamples(spec.latency);
        for (int i = 0; i < spec.parameters; ++i)
            addHostedParameter(std::make_unique<FakeParameter>("p" + juce::String(i)));
    }

    static BusesProperties makeBuses(const FakeSpec& s)
    {
        BusesProperties buses;
        for (int i = 0; i < s.inputBuses; ++i)
            buses.addBus(true, "In " + juce::String(i), s.input, true);
        for (int i = 0; i < s.outputBuses; ++i)
            buses.addBus(false, "Out " + juce::String(i), s.output, true);
        return buses;
    }

    void fillInPluginDescription(juce::PluginDescription& d) const override { d = description; }
    const juce::String getName() const override { return spec.name; }

    // Sizes and clears the delay line here so that processBlock() need not allocate. A throw comes
    // before anything is stored, so the earlier settings and prepareCount survive it.
    void prepareToPlay(double rate, int block) override
    {
        if (spec.throwOnPrepare)
            throw std::runtime_error("fake: prepare");
        preparedRate = rate;
        preparedBlock = block;
        // Two channels of latency + 1 samples, end to end: latency 3 gives 8 floats, with the
        // second channel starting at index 4.
        line.assign(static_cast<std::size_t>(spec.latency + 1) * 2, 0.0f);
        position = 0;
        prepareCount++;
    }
    void releaseResources() override {}

    // Works in place on the first two channels; further ones pass through unchanged.
    // prepareToPlay() or changeLatency() must have sized the line first, since this writes
    // straight into it.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        processCount++;
        const int length = spec.latency + 1;
        const int channels = std::min(2, buffer.getNumChannels());
        int p = position;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int c = 0; c < channels; ++c)
            {
                float* data = buffer.getWritePointer(c);
                float* l = line.data() + c * length;
                l[p] = data[i];
                // The read slot lies `latency` steps behind the write slot, wrapped round. With
                // latency 3 (length 4) and p = 1 it is 1 - 3 + 4 = 2, the slot filled three
                // samples ago. With latency 0 it is p itself, so the sample just stored comes
                // straight back.
                const int r = p - spec.latency < 0 ? p - spec.latency + length : p - spec.latency;
                data[i] = l[r] * spec.gain;
            }
            p = p + 1 == length ? 0 : p + 1;
        }
        position = p;
        // Replaces one sample per block after the delay and gain, so the NaN does not enter the
        // line.
        if (spec.nanOutput && buffer.getNumSamples() > 0)
            buffer.setSample(0, 0, std::numeric_limits<float>::quiet_NaN());
    }

    /** Changes the latency it reports and processes with (message thread, while not running). */
    void changeLatency(int samples)
    {
        // Samples still in the delay are lost. setLatencySamples() comes last, so the line already
        // has its new size when the host hears of the change.
        spec.latency = samples;
        line.assign(static_cast<std::size_t>(samples + 1) * 2, 0.0f);
        position = 0;
        setLatencySamples(samples);
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& data) override
    {
        if (spec.throwOnState)
            throw std::runtime_error("fake: state");
        data = state;
    }
    void setStateInformation(const void* data, int size) override
    {
        if (spec.throwOnState)
            throw std::runtime_error("fake: state");
        state.replaceAll(data, static_cast<std::size_t>(size));
    }

    // Both main sets must match the same pair; other buses are ignored. The throw is tested first,
    // so it happens even when any layout would be accepted.
    bool isBusesLayoutSupported(const BusesLayout& layout) const override
    {
        if (spec.throwOnBuses)
            throw std::runtime_error("fake: buses");
        if (spec.accepted.empty())
            return true;
        for (const auto& [in, out] : spec.accepted)
            if (layout.getMainInputChannelSet() == in && layout.getMainOutputChannelSet() == out)
                return true;
        return false;
    }

    juce::PluginDescription description;
    FakeSpec spec;
    juce::MemoryBlock state;
    std::vector<float> line;
    int position = 0;
    double preparedRate = 0.0;
    int preparedBlock = 0;
    int prepareCount = 0;
    std::atomic<int> processCount { 0 };
};

/** Registered once in the process-wide format manager as "Fake". Plug-ins exist while the test
    has given them a spec under their identifier. */
class FakeFormat final : public juce::AudioPluginFormat
{
public:
    static FakeFormat& get()
    {
        static FakeFormat* format = [] {
            auto* made = new FakeFormat();
            host::formats().addFormat(made); // owned by the manager
            return made;
        }();
        return *format;
    }

    // Both ids derive from the identifier's hash, so describing the same id again gives the same
    // numbers.
    static juce::PluginDescription describe(const juce::String& id, const FakeSpec& spec)
    {
        juce::PluginDescription d;
        d.name = spec.name;
        d.descriptiveName = spec.name;
        d.manufacturerName = spec.manufacturer;
        d.pluginFormatName = "Fake";
        d.fileOrIdentifier = id;
        d.uniqueId = static_cast<int>(id.hashCode());
        d.deprecatedUid = d.uniqueId;
        d.numInputChannels = 2;
        d.numOutputChannels = 2;
        return d;
    }

    /** Makes a plug-in exist and returns its description. */
    juce::PluginDescription add(const juce::String& id, const FakeSpec& spec)
    {
        specs[id] = spec;
        return describe(id, spec);
    }

    // Held creations are dropped without their callbacks being called. Instances already handed
    // out live on.
    void reset()
    {
        specs.clear();
        held.clear();
        holdCreations = false;
        failWith.clear();
        created = 0;
        lastCreated = nullptr;
    }

    /** Delivers the held creations in order. */
    void release()
    {
        // The queue is emptied before delivery, so a callback that starts another held creation
        // adds to a fresh list, to wait for the next release(), and does not disturb this loop.
        auto pending = std::move(held);
        held.clear();
        for (auto& deliver : pending)
            deliver();
    }

    juce::String getName() const override { return "Fake"; }
    void findAllTypesForFile(juce::OwnedArray<juce::PluginDescription>& result, const juce::String& id) override
    {
        if (const auto found = specs.find(id); found != specs.end())
            result.add(new juce::PluginDescription(describe(id, found->second)));
    }
    // add() does not check identifiers, so a test has to supply the "fake:" prefix itself to be
    // recognised here.
    bool fileMightContainThisPluginType(const juce::String& id) override { return id.startsWith("fake:"); }
    juce::String getNameOfPluginFromIdentifier(const juce::String& id) override { return id; }
    bool pluginNeedsRescanning(const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist(const juce::PluginDescription& d) override { return specs.count(d.fileOrIdentifier) > 0; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins(const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

    bool holdCreations = false;
    /** When set, creation fails with this text. */
    juce::String failWith;
    int created = 0;
    // Not owned: the instance belongs to whoever the callback gave it to, and the pointer is good
    // only while they keep it.
    FakeInstance* lastCreated = nullptr;
    std::map<juce::String, FakeSpec> specs;

protected:
    void createPluginInstance(const juce::PluginDescription& d, double, int, PluginCreationCallback callback) override
    {
        // failWith and the spec are read at delivery, so changes made while a creation is held
        // decide its outcome. The description and callback are captured by value because a held
        // creation outlives this call.
        auto deliver = [this, d, callback] {
            if (failWith.isNotEmpty())
            {
                callback(nullptr, failWith);
                return;
            }
            const auto found = specs.find(d.fileOrIdentifier);
            if (found == specs.end())
            {
                callback(nullptr, {});
                return;
            }
            auto instance = std::make_unique<FakeInstance>(d, found->second);
            // Taken before the move empties the pointer, and set before the callback so that the
            // callback can already use it.
            lastCreated = instance.get();
            ++created;
            callback(std::move(instance), {});
        };
        if (holdCreations)
            held.push_back(deliver);
        else
            deliver();
    }
    bool requiresUnblockedMessageThreadDuringCreation(const juce::PluginDescription&) const override { return false; }

private:
    std::vector<std::function<void()>> held;
};

} // namespace tq::test
