// Real plug-ins in the chain: the probe gain, Debian's ZamComp (mono) and an mda effect.
#include "engine/AmpEngine.h"

#include "HostTestSupport.h"
#include "engine/PluginResource.h"
#include "host/Host.h"
#include "host/HostPluginFactory.h"
#include "support/AllocationCounter.h"
#include "support/EngineTestSupport.h"
#include "support/MessageLoop.h"
#include "support/PluginDescriptions.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using namespace tq;
using namespace tq::test;

namespace
{
// Runs hosted plug-ins inside an AmpEngine and checks that the chain's two branches stay in time
// and that the chain itself neither allocates nor frees memory while it processes. RealRig sets up
// the engine, loads a plug-in into slot 0 and sends an impulse through one branch at a time; the
// offset of its peak is that branch's delay. The alignment tests compare these delays with each
// other and with the latency the engine reports. The allocation test installs wrapped instances
// directly, so that what the plug-ins allocate can be subtracted from the total.
int peakIndex(const std::vector<float>& x)
{
    int best = 0;
    // The strict comparison keeps the earliest of equal peaks. A silent or empty buffer gives 0,
    // which arrivals() turns into -100.
    for (int i = 1; i < static_cast<int>(x.size()); ++i)
        if (std::abs(x[static_cast<std::size_t>(i)]) > std::abs(x[static_cast<std::size_t>(best)]))
            best = i;
    return best;
}

// Asks the registered format of that name and takes the first type it finds. The result is empty
// when no such format is registered or when it finds nothing for the identifier.
std::optional<juce::PluginDescription> describe(const juce::String& format, const juce::String& id)
{
    for (auto* f : host::formats().getFormats())
        if (f->getName() == format)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            f->findAllTypesForFile(found, id);
            if (!found.isEmpty())
                return *found[0];
        }
    return std::nullopt;
}

/** The probe's state (gain, delay) as JUCE's VST3 host stores a plug-in's state: the
    component's bytes inside its own XML. */
juce::MemoryBlock probeState(float gain, int latency)
{
    juce::MemoryBlock bytes;
    {
        // The inner scope ends the stream before the block is encoded: only then is the block
        // trimmed to the eight bytes written, four for the gain and four for the latency.
        juce::MemoryOutputStream out(bytes, false);
        out.writeFloat(gain);
        out.writeInt(latency);
    }
    juce::XmlElement head("VST3PluginState");
    head.createNewChildElement("IComponent")->addTextElement(bytes.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary(head, state);
    return state;
}

// Undoes probeState(), reading in the order it wrote: gain, then latency. Missing XML, a missing
// component element or bad Base64 gives { -1, -1 }, which matches no state used here.
std::pair<float, int> readProbeState(const juce::MemoryBlock& state)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    juce::MemoryBlock bytes;
    if (head == nullptr || head->getChildByName("IComponent") == nullptr
        || !bytes.fromBase64Encoding(head->getChildByName("IComponent")->getAllSubText()))
        return { -1.0f, -1 };
    juce::MemoryInputStream in(bytes, false);
    const float gain = in.readFloat();
    return { gain, in.readInt() };
}

/** Branch A holds the plug-in, branch B an equaliser block that passes its signal; 48 kHz,
    64-sample chunks. */
struct RealRig
{
    RealRig()
    {
        engine.setPluginFactory(tq::host::pluginFactory());
        engine.prepare(48000.0, 64);
        engine.chain = { tq::test::record(0, Plugin, Lane::BranchA), tq::test::record(1, Eq, Lane::BranchB) };
        // A record lives both in the chain and in the control of its slot. The tests keep the two
        // equal, so whoever changes a record here writes it to its control as well.
        for (const auto& r : engine.chain)
            engine.controls[static_cast<std::size_t>(r.slot)].write(r);
        engine.rebuild();
        engine.settings = &settings;
    }

    // The answer comes through a callback, so the message loop is run for up to 20 s until it is
    // there. An empty text means success; "(no answer)" makes a caller's comparison with "" fail
    // after a timeout.
    juce::String load(const juce::PluginDescription& d, const juce::MemoryBlock& state = {})
    {
        std::optional<juce::String> result;
        engine.loadPlugin(0, identityOf(d), state, [&](juce::String text) { result = text; });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }, 20000));
        return result.value_or("(no answer)");
    }

    // Valid only after a successful load, as neither pointer is checked.
    juce::AudioPluginInstance& instance() { return *engine.plugins[0]->instance; }

    // Processes both channels in place. The length must be a multiple of 64 and r at least as long
    // as l, since each step hands over a full chunk.
    void run(std::vector<float>& l, std::vector<float>& r)
    {
        for (std::size_t offset = 0; offset < l.size(); offset += 64)
            engine.runChain(l.data() + offset, r.data() + offset, 64);
    }

    void settle()
    {
        // 8192 samples are 128 chunks, about 171 ms at 48 kHz: silence that carries an earlier
        // impulse and the change of mutes through before the next measurement.
        std::vector<float> l(8192, 0.0f), r(8192, 0.0f);
        run(l, r);
    }

    /** Where an impulse arrives through branch A alone and through branch B alone. */
    std::pair<int, int> arrivals()
    {
        int at[2] = { -1, -1 };
        for (int branch = 0; branch < 2; ++branch)
        {
            // Round 0 mutes B and so measures A; round 1 mutes A and measures B.
            settings.muteA = branch == 1;
            settings.muteB = branch == 0;
            settle();
            std::vector<float> l(4096, 0.0f), r(4096, 0.0f);
            // With a latency of 120 the impulse put in at 100 peaks at 220, and 220 - 100 gives
            // 120. The buffer ends at 4095, so delays up to 3995 samples can be seen.
            l[100] = r[100] = 0.5f;
            run(l, r);
            at[branch] = peakIndex(l) - 100;
        }
        settings.muteA = settings.muteB = false;
        return { at[0], at[1] };
    }

    TempHome home;
    AmpEngine engine;
    Settings settings;
};

// Switches the plug-in off through its record alone, without a rebuild, so it stays loaded in its
// slot.
void editRecordOff(RealRig& rig)
{
    rig.engine.chain[0].on = false;
    rig.engine.controls[0].write(rig.engine.chain[0]);
}

void expectAligned(RealRig& rig, const char* state, int latency)
{
    SCOPED_TRACE(state);
    const auto [a, b] = rig.arrivals();
    // Equal arrivals alone prove little: two silent branches would both give -100. The comparisons
    // with the expected latency catch that.
    EXPECT_EQ(a, b) << "branch A and branch B arrive apart";
    EXPECT_EQ(a, latency);
    EXPECT_EQ(rig.engine.reportedLatency.load(), latency);
}
} // namespace

TEST(PluginChain, ProbeGainStaysAlignedOnOffSuspendedAndAfterALatencyChange)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    const ScopedJuceAssertionFilter filter(vst3RestartFromPluginThread());
    RealRig rig;
    const auto d = describe("VST3", probeBundle("ProbeGain").getFullPathName());
    ASSERT_TRUE(d.has_value());
    ASSERT_EQ(rig.load(*d, probeState(0.5f, 120)), "");
    EXPECT_EQ(rig.instance().getLatencySamples(), 120);
    expectAligned(rig, "on", 120);

    // The state holds what the plug-in was given.
    EXPECT_EQ(readProbeState(rig.engine.pluginState(0)), std::make_pair(0.5f, 120));

    // A plug-in that is off must still delay its branch by 120 samples, or branch A would arrive
    // ahead of the delayed branch B.
    editRecordOff(rig);
    expectAligned(rig, "off", 120);

    // Switched on again before suspending, or the next check would measure the record that is off
    // once more. Only record 0 was changed, so only its control is written.
    for (auto& r : rig.engine.chain)
        r.on = true;
    rig.engine.controls[0].write(rig.engine.chain[0]);
    rig.instance().suspendProcessing(true);
    expectAligned(rig, "suspended", 120);
    rig.instance().suspendProcessing(false);

    const auto state = probeState(0.5f, 48);
    rig.instance().setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // The instance may report its new latency only once the message loop has run. The engine's
    // housekeeping follows that report, and then both branches and the reported value must have
    // moved from 120 to 48.
    ASSERT_TRUE(pumpUntil([&] { return rig.instance().getLatencySamples() == 48; }, 5000));
    rig.engine.housekeeping();
    expectAligned(rig, "after a latency change", 48);
}

TEST(PluginChain, DebianPluginsStayAligned)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    struct Case
    {
        const char* format;
        const char* id;
        int inputs;
    };
    const Case cases[] = {
        { "VST3", "/usr/lib/vst3/ZamComp.vst3", 1 },
        { "LV2", "http://drobilla.net/plugins/mda/Image", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        RealRig rig;
        const auto d = describe(c.format, c.id);
        ASSERT_TRUE(d.has_value());
        ASSERT_EQ(rig.load(*d), "");
        EXPECT_EQ(rig.engine.plugins[0]->numInputs, c.inputs);
        // Taken from the loaded plug-in, not fixed in the table, and kept for the second check:
        // switching off must not change it.
        const int latency = rig.engine.plugins[0]->latency;
        expectAligned(rig, "on", latency);
        editRecordOff(rig);
        expectAligned(rig, "off", latency);
    }
}

namespace
{
/** Wraps a hosted instance and counts the allocations of its own processing apart, so the
    chain around it can be held to none. Buses, state and preparation go to the wrapped one. */
class CountingInstance final : public juce::AudioPluginInstance
{
public:
    // The base class is initialised before the member, so busesOf() still reads the wrapped
    // instance before it is moved into inner.
    explicit CountingInstance(std::unique_ptr<juce::AudioPluginInstance> wrapped)
        : AudioPluginInstance(busesOf(*wrapped)), inner(std::move(wrapped))
    {
    }

    static BusesProperties busesOf(juce::AudioPluginInstance& p)
    {
        BusesProperties buses;
        for (const bool input : { true, false })
            for (int i = 0; i < p.getBusCount(input); ++i)
            {
                const auto* bus = p.getBus(input, i);
                buses.addBus(input, bus->getName(), bus->getDefaultLayout(), bus->isEnabledByDefault());
            }
        return buses;
    }

    void fillInPluginDescription(juce::PluginDescription& d) const override { inner->fillInPluginDescription(d); }
    const juce::String getName() const override { return inner->getName(); }
    void prepareToPlay(double rate, int block) override
    {
        // The wrapped instance must know rate and block size before it prepares. Its latency is
        // copied afterwards, because preparing may change it, and this is the only place that
        // passes it on.
        inner->setRateAndBufferSizeDetails(rate, block);
        inner->prepareToPlay(rate, block);
        setLatencySamples(inner->getLatencySamples());
    }
    void releaseResources() override { inner->releaseResources(); }
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ScopedAllocationCounter counter;
        inner->processBlock(buffer, midi);
        hosted += counter.allocations() + counter.frees();
    }
    bool isBusesLayoutSupported(const BusesLayout& layout) const override
    {
        return inner->checkBusesLayoutSupported(layout);
    }
    // Passes an accepted layout on, because processBlock() hands the same buffer to the wrapped
    // instance and both must agree on its channels.
    void processorLayoutsChanged() override { (void) inner->setBusesLayout(getBusesLayout()); }
    double getTailLengthSeconds() const override { return inner->getTailLengthSeconds(); }
    bool acceptsMidi() const override { return inner->acceptsMidi(); }
    bool producesMidi() const override { return inner->producesMidi(); }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return inner->getNumPrograms(); }
    int getCurrentProgram() override { return inner->getCurrentProgram(); }
    void setCurrentProgram(int i) override { inner->setCurrentProgram(i); }
    const juce::String getProgramName(int i) override { return inner->getProgramName(i); }
    void changeProgramName(int i, const juce::String& n) override { inner->changeProgramName(i, n); }
    void getStateInformation(juce::MemoryBlock& data) override { inner->getStateInformation(data); }
    void setStateInformation(const void* data, int size) override { inner->setStateInformation(data, size); }

    std::unique_ptr<juce::AudioPluginInstance> inner;
    // Grows over the instance's whole life, so a reader takes the difference of two readings.
    std::size_t hosted = 0;
};
} // namespace

TEST(PluginChain, ChainAroundRealPluginsAllocatesNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    const ScopedJuceAssertionFilter filter(vst3RestartFromPluginThread());
    RealRig rig;
    // Replaces the rig's chain with two plug-ins in a row on branch A and the equaliser in slot 2,
    // so the controls are written and the engine rebuilt once more.
    rig.engine.chain = { tq::test::record(0, Plugin, Lane::BranchA), tq::test::record(1, Plugin, Lane::BranchA),
                         tq::test::record(2, Eq, Lane::BranchB) };
    for (const auto& r : rig.engine.chain)
        rig.engine.controls[static_cast<std::size_t>(r.slot)].write(r);
    rig.engine.rebuild();

    std::vector<CountingInstance*> wrappers;
    int slot = 0;
    for (const auto& [format, id] :
         { std::pair<juce::String, juce::String> { "VST3", probeBundle("ProbeGain").getFullPathName() },
           { "VST3", "/usr/lib/vst3/ZamComp.vst3" } })
    {
        const auto d = describe(format, id);
        ASSERT_TRUE(d.has_value());
        juce::String error;
        auto real = host::formats().createPluginInstance(*d, 48000.0, 64, error);
        ASSERT_NE(real, nullptr) << error;
        auto wrapper = std::make_unique<CountingInstance>(std::move(real));
        // Noted before ownership goes to the engine; the pointers are good only while the engine
        // keeps the instances.
        wrappers.push_back(wrapper.get());
        const auto state = slot == 0 ? probeState(0.7f, 30) : juce::MemoryBlock();
        ASSERT_TRUE(rig.engine.installPlugin(slot, std::move(wrapper), state));
        ++slot;
    }

    std::mt19937 random(9);
    std::uniform_int_distribution<int> size(1, 64);
    std::uniform_int_distribution<int> action(0, 15);
    std::vector<float> l(64), r(64);
    std::size_t rest = 0;
    for (int chunk = 0; chunk < 3000; ++chunk)
    {
        // About one chunk in sixteen switches a plug-in on or off first, the one in slot 0 on even
        // chunks and the one in slot 1 on odd ones.
        if (action(random) == 0)
        {
            auto& rec = rig.engine.chain[static_cast<std::size_t>(chunk % 2)];
            rec.on = !rec.on;
            rig.engine.controls[static_cast<std::size_t>(rec.slot)].write(rec);
        }
        const int n = size(random);
        for (int i = 0; i < n; ++i)
            l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] =
                std::sin(0.02f * static_cast<float>(chunk * 64 + i));
        const std::size_t hostedBefore = wrappers[0]->hosted + wrappers[1]->hosted;
        // Counting starts after the record is written and the signal filled, so only runChain() is
        // measured.
        ScopedAllocationCounter counter;
        rig.engine.runChain(l.data(), r.data(), n);
        const std::size_t all = counter.allocations() + counter.frees();
        // If 8 allocations and frees were counted and the wrappers' totals rose by 6, the chain
        // made the other 2. The subtraction relies on this counter also seeing what the wrappers'
        // nested ones count.
        rest += all - (wrappers[0]->hosted + wrappers[1]->hosted - hostedBefore);
    }
    EXPECT_EQ(rest, 0u);
}
