#include "app/TonquaderProcessor.h"

#include "app/BlockParameter.h"
#include "app/GlobalParameters.h"
#include "base/AppSettings.h"
#include "base/I18n.h"
#include "catalogue/Records.h"
#include "engine/EffectParams.h"
#include "host/CrashGuard.h"
#include "host/HostPluginFactory.h"

#include <cmath>

std::atomic<int> TonquaderProcessor::directMidiGeneration { 0 };

std::atomic<int>& TonquaderProcessor::liveInstances()
{
    static std::atomic<int> count { 0 };
    return count;
}

TonquaderProcessor::TonquaderProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Eingang", juce::AudioChannelSet::mono(), true)
                               .withOutput("Ausgang", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, juce::Identifier("Tonquader"), createLayout())
{
    tq::AmpEngine::roomEnabled.store(roomEnabled());
    engine.setPluginFactory(tq::host::pluginFactory());

    for (std::size_t i = 0; i < rawParams.size(); ++i)
    {
        rawParams[i] = parameters.getRawParameterValue(tq::globals::kIds[i]);
        jassert(rawParams[i] != nullptr);
    }

    // Built here, so no host thread builds them on its first name or text query.
    for (int type = 0; type < tq::kBlockTypeCount; ++type)
        tq::fx::params(tq::fx::kindOf(type));

    for (std::size_t cc = 0; cc < midiTarget.size(); ++cc)
    {
        midiTarget[cc].store(-1);
        midiLo[cc].store(127);
        midiHi[cc].store(0);
        midiInvert[cc].store(false);
    }

    blockParams.reserve(static_cast<std::size_t>(tq::AmpEngine::kSlots * kControlsPerSlot));
    for (int slot = 0; slot < tq::AmpEngine::kSlots; ++slot)
    {
        const juce::String number(slot + 1);
        auto group = std::make_unique<juce::AudioProcessorParameterGroup>("slot" + number, "Block " + number, " | ");
        for (int control = -2; control < kControlsPerSlot - 2; ++control)
        {
            auto parameter = std::make_unique<BlockParameter>(engine, slot, control);
            blockParams.push_back(parameter.get());
            group->addChild(std::move(parameter));
        }
        addParameterGroup(std::move(group));
    }

    liveInstances().fetch_add(1);

    engine.onChange = [this] { sendChangeMessage(); };
    // A file that a preset, a block preset, a project or an undo step names and that does not
    // load: the user learns which one and why.
    engine.onLoadFailed = [this](int, const juce::String& path, const juce::String& text) { refuseFile(path, text); };
    // A plug-in of a restored state that its re-check found crashing, or that cannot be opened:
    // named with the reason, as one that crashed the last run is.
    engine.onPluginFailed = [this](int, const juce::String& text) { setStatus(text, true); };

    const int amp = engine.addBlock(tq::Amp, tq::Lane::Front, -1, -1);
    engine.addBlock(tq::Cab, tq::Lane::Front, -1, -1);
    view.selected = amp;

    setStatus(i18n::tr("Bereit – .nam-Modelle und IRs ins Fenster ziehen oder im Browser wählen"), false);
    if (const auto notice = tq::takeSettingsNotice(); notice.isNotEmpty())
        setStatus(notice, true);
    // Before any plug-in of a restored state is created: one that took the last run down is
    // skipped, and the user learns which and how to take it back.
    if (const auto skipped = tq::host::takePluginsSkippedAtStart(); !skipped.isEmpty())
        setStatus(i18n::tr("Zuletzt abgestürzt, übersprungen: {0} – wieder aufnehmen: „Nach Plugins suchen …“",
                           { skipped.joinIntoString(", ") }),
                  true);
    syncBlockParams();
    openDirectMidi();
    startTimerHz(30);
}

TonquaderProcessor::~TonquaderProcessor()
{
    stopTimer();
    if (directMidiInput != nullptr)
    {
        directMidiInput->stop();
        directMidiInput.reset();
    }
    // No change message or status may go out while the engine is torn down.
    engine.onChange = nullptr;
    engine.onLoadFailed = nullptr;
    engine.onPluginFailed = nullptr;
    // The catalogue's capture records and covers are shared by every processor of the
    // program; the last one to go empties them.
    if (liveInstances().fetch_sub(1) == 1)
        t3k::CaptureInfo::forgetCached();
    masterReference.clear();
}

//==============================================================================
const juce::String TonquaderProcessor::getName() const
{
    return "NAM Tonquader";
}

void TonquaderProcessor::releaseResources() {}

double TonquaderProcessor::getTailLengthSeconds() const
{
    return 1.0;
}

bool TonquaderProcessor::acceptsMidi() const
{
    return true;
}

bool TonquaderProcessor::producesMidi() const
{
    return false;
}

bool TonquaderProcessor::isMidiEffect() const
{
    return false;
}

bool TonquaderProcessor::hasEditor() const
{
    return true;
}

int TonquaderProcessor::getNumPrograms()
{
    return 1;
}

int TonquaderProcessor::getCurrentProgram()
{
    return 0;
}

void TonquaderProcessor::setCurrentProgram(int) {}

const juce::String TonquaderProcessor::getProgramName(int)
{
    return "Standard";
}

void TonquaderProcessor::changeProgramName(int, const juce::String&) {}

//==============================================================================
void TonquaderProcessor::timerCallback()
{
    engine.housekeeping();
    if (directMidiGenerationSeen != directMidiGeneration.load())
        openDirectMidi();
    syncBlockParams();
    if (engine.latencyChanged.exchange(false))
        setLatencySamples(engine.reportedLatency.load());
    updateHistory(false);
}

void TonquaderProcessor::setStatus(const juce::String& text, bool isError)
{
    {
        const juce::ScopedLock lock(statusLock);
        statusText = text;
        statusIsError = isError;
    }
    sendChangeMessage();
}

void TonquaderProcessor::refuseFile(const juce::String& path, const juce::String& reason)
{
    setStatus(path + ": " + reason, true);
}

void TonquaderProcessor::readStatus(juce::String& text, bool& isError) const
{
    const juce::ScopedLock lock(statusLock);
    text = statusText;
    isError = statusIsError;
}

//==============================================================================
// Settings: nothing is cached, so a value another running instance stored is seen at once.
namespace
{
bool readFlag(const char* key, bool fallback)
{
    return tq::openAppSettings()->getBoolValue(key, fallback);
}

void writeFlag(const char* key, bool on)
{
    auto settings = tq::openAppSettings();
    settings->setValue(key, on);
    settings->saveIfNeeded();
}
} // namespace

bool TonquaderProcessor::roomEnabled()
{
    return readFlag("roomEnabled", true);
}

void TonquaderProcessor::setRoomEnabled(bool on)
{
    writeFlag("roomEnabled", on);
    tq::AmpEngine::roomEnabled.store(on);
}

bool TonquaderProcessor::shortcutsEnabled()
{
    return readFlag("shortcuts", true);
}

void TonquaderProcessor::setShortcutsEnabled(bool on)
{
    writeFlag("shortcuts", on);
}

bool TonquaderProcessor::browserFollowsBlock()
{
    return readFlag("browserFollows", true);
}

void TonquaderProcessor::setBrowserFollowsBlock(bool on)
{
    writeFlag("browserFollows", on);
}

bool TonquaderProcessor::autoCabBypass()
{
    return readFlag("autoCabBypass", true);
}

void TonquaderProcessor::setAutoCabBypass(bool on)
{
    writeFlag("autoCabBypass", on);
}

//==============================================================================
bool TonquaderProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto fits = [](const juce::AudioChannelSet& set) {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };
    // No output at all is what the audio settings ask for with every output channel unticked:
    // the chain then runs for the meters and the tuner and writes nowhere.
    const auto& output = layouts.getMainOutputChannelSet();
    return fits(layouts.getMainInputChannelSet()) && (fits(output) || output.isDisabled());
}

void TonquaderProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    engine.prepare(sampleRate, samplesPerBlock);
    setLatencySamples(engine.reportedLatency.load());
    engine.latencyChanged.store(false);
}

void TonquaderProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    // A damaged state can hold values that are not numbers; they read as the defaults.
    std::array<float, tq::globals::kCount> v {};
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        const float raw =
            rawParams[i] != nullptr ? rawParams[i]->load(std::memory_order_relaxed) : tq::globals::kDefaults[i];
        v[i] = std::isfinite(raw) ? raw : tq::globals::kDefaults[i];
    }
    tq::Settings settings;
    tq::globals::copyInto(v, settings);

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
        {
            hostPosition = *position;
            settings.position = &hostPosition;
            if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm > 1.0)
                settings.tempo = *bpm;
        }

    // Control changes only, on any channel, read from the raw bytes so nothing is copied.
    for (const auto event : midi)
        if (event.numBytes >= 3 && (event.data[0] & 0xF0) == 0xB0)
            handleController(event.data[1] & 0x7F, event.data[2] & 0x7F);
    midi.clear();

    const int chunk = engine.scratchSize();
    const int total = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    const int numInputs = std::min(getTotalNumInputChannels(), channels);
    const int numOutputs = std::min(getTotalNumOutputChannels(), channels);
    if (chunk <= 0)
    {
        buffer.clear();
        return;
    }
    const float* const* inputs = buffer.getArrayOfReadPointers();
    float* const* outputs = buffer.getArrayOfWritePointers();
    for (int start = 0; start < total; start += chunk)
        engine.processChunk(inputs, numInputs, outputs, numOutputs, start, std::min(chunk, total - start), settings);
}
