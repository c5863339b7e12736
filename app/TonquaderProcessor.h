#pragma once

#include "engine/AmpEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class BlockParameter;

/** The one audio processor of the program: owns the chain engine, the 18 global host
    parameters and the 336 block parameters, the MIDI map, the undo history, the window state
    saved with a project and the status line.

    Threads: the message thread constructs and destroys it and runs every operation except
    `processBlock` (audio thread), `handleIncomingMidiMessage` (MIDI input thread) and
    `setStatus` (any thread). */
class TonquaderProcessor : public juce::AudioProcessor,
                           public juce::ChangeBroadcaster,
                           public juce::MidiInputCallback,
                           public juce::Timer
{
public:
    /** The window state kept by the processor: it outlives the main window and is saved with
        the project. */
    struct ViewState
    {
        /** Selected block slot, −1 for none. */
        int selected = -1;
        /** Side panel open. */
        bool browser = false;
        juce::String browserRoot;
        juce::String tunerTuning { "Standard (E)" };
        /** Tuner reference in Hz. */
        float tunerA4 = 440.0f;
        bool tunerMute = true;
        bool tunerStrobe = false;
        /** The side panel shows the catalogue instead of the file browser. */
        bool browserTab = false;
        /** Catalogue list shown, 0 … 4. */
        int t3kList = 0;
        juce::String t3kGear;
        /** Path of the preset file last loaded or saved. */
        juce::String preset;
        /** Window scale; 0 or less means none stored in the project. */
        float scale = 0.0f;
    };

    /** One step of the undo history: the chain, the global parameter values in creation
        order and the selected slot. */
    struct Snapshot
    {
        std::vector<tq::BlockDesc> chain;
        std::vector<float> values;
        int selected = -1;
    };

    /** Number of global host parameters. */
    static constexpr int kGlobalCount = 18;
    /** Block parameters per slot: on/off, level and the twelve parameters. */
    static constexpr int kControlsPerSlot = 14;

    TonquaderProcessor();
    ~TonquaderProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    /** The project state: the wrapped XML document of the parameter tree with the chain.
        Message thread only: it reads the chain. */
    void getStateInformation(juce::MemoryBlock& destData) override;
    /** Restores a project state; data that holds none changes nothing. Message thread only. */
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    /** Control changes of the directly opened MIDI device. MIDI input thread. */
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;
    /** 30 Hz housekeeping. Message thread. */
    void timerCallback() override;

    //==============================================================================
    /** The global parameters in creation order, with their ranges, defaults and texts. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** Sets the status line and posts a change message. Any thread; callers pass
        translated texts. */
    void setStatus(const juce::String& text, bool isError);

    /** A consistent copy of the status line. Any thread. */
    void readStatus(juce::String& text, bool& isError) const;

    /** Applies one MIDI control change to the mapped block parameter. Audio or MIDI input
        thread. */
    void handleController(int controller, int value) noexcept;

    /** Opens the MIDI input named by the setting "midiDirect", closing any other. */
    void openDirectMidi();

    /** Carries values between the control records, the chain and the host (30 Hz). */
    void syncBlockParams();

    /** Lets the undo history take a settled edit; `force` commits at once. */
    void updateHistory(bool force);

    // Application settings shared by every instance; each call reads or writes the file.
    static bool roomEnabled();
    static void setRoomEnabled(bool on);
    static bool shortcutsEnabled();
    static void setShortcutsEnabled(bool on);
    static bool browserFollowsBlock();
    static void setBrowserFollowsBlock(bool on);
    static bool autoCabBypass();
    static void setAutoCabBypass(bool on);

    /** Number of processors alive in this process. */
    static std::atomic<int>& liveInstances();

    /** Raised whenever the direct MIDI setting changes; every processor's timer reopens its
        input when it sees a new value. */
    static std::atomic<int> directMidiGeneration;

    //==============================================================================
    ViewState view;
    tq::AmpEngine engine;
    juce::AudioProcessorValueTreeState parameters;
    juce::AudioPlayHead::PositionInfo hostPosition;
    std::set<int> autoBypassedCabs;
    /** All 336 block parameters, slot by slot; owned by the parameter tree. */
    std::vector<BlockParameter*> blockParams;
    std::array<std::atomic<int>, 128> midiTarget {};
    std::atomic<int> learnTarget { -1 };
    std::atomic<int> learnedCc { -1 };
    std::array<std::atomic<int>, 128> midiLo {};
    std::array<std::atomic<int>, 128> midiHi {};
    std::array<std::atomic<bool>, 128> midiInvert {};
    std::unique_ptr<juce::MidiInput> directMidiInput;
    juce::String directMidiId;
    int directMidiGenerationSeen = -1;
    juce::String paramNameKey;
    /** Raw values of the globals in creation order, read once per audio block. */
    std::array<std::atomic<float>*, kGlobalCount> rawParams {};
    std::vector<Snapshot> undoStack;
    std::vector<Snapshot> redoStack;
    Snapshot committed;
    Snapshot pending;
    bool historyStarted = false;
    bool presetLoading = false;
    std::uint32_t lastEditMs = 0;
    std::uint32_t pendingSinceMs = 0;
    juce::String statusText;
    bool statusIsError = false;
    juce::CriticalSection statusLock;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE(TonquaderProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TonquaderProcessor)
};
