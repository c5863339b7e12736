#pragma once

#include "app/GlobalParameters.h"
#include "engine/AmpEngine.h"
#include "engine/ChainView.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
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

    /** One step of the undo history: the chain, the normalised values of the global
        parameters in creation order and the selected slot. A looper's transport is no part
        of it: its records hold the mode "Stopp".

        Plug-in states can be large, and the history holds up to a hundred steps plus the
        redo steps: the records in `chain` carry no plug-in state of their own; each block's
        state lives in `states` (null when empty), shared by every snapshot that holds the
        same bytes. `records` () puts them back together. */
    struct Snapshot
    {
        std::vector<tq::BlockDesc> chain;
        std::vector<float> globals;
        int selected = -1;
        std::vector<std::shared_ptr<const juce::MemoryBlock>> states;

        /** The chain with every block's plug-in state in place. */
        std::vector<tq::BlockDesc> records() const;
        /** Same chain (block by block, `tq::AmpEngine::sameBlock`) and same globals, where a
            NaN equals a NaN in the same place; the selection does not count. */
        bool sameState(const Snapshot& other) const noexcept;
    };

    /** Number of global host parameters (the rows of `tq::globals::kTable`). */
    static constexpr int kGlobalCount = static_cast<int>(tq::globals::kCount);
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
    /** Defined by the window layer (ui/window), which every program with a window links. */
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

    /** Tells on the status line, as an error, that a file named by a document was not
        taken: its path and the translated reason. Message thread. */
    void refuseFile(const juce::String& path, const juce::String& reason);

    /** A consistent copy of the status line. Any thread. */
    void readStatus(juce::String& text, bool& isError) const;

    /** Applies one MIDI control change to the mapped block parameter. Audio or MIDI input
        thread. */
    void handleController(int controller, int value) noexcept;

    /** Opens the MIDI input named by the setting "midiDirect", closing any other. */
    void openDirectMidi();

    //==============================================================================
    // Block parameters (message thread)

    /** Carries values between the control records, the chain and the host, reports a
        completed MIDI learn and a changed looper transport, and renames the block parameters
        when blocks change (30 Hz). */
    void syncBlockParams();

    //==============================================================================
    // Block operations (message thread). Every edit stamps `lastEditMs`.

    /** Selects a slot (any value; −1 for none). */
    void selectBlock(int slot);
    /** Removes a block; a removed selection moves to the first block of the chain. */
    void removeBlock(int slot);
    /** Adds a block with default settings at a place in a lane (see AmpEngine::addBlock);
        returns its slot, or −1 when the chain is full. */
    int addBlock(tq::BlockType type, tq::Lane lane, int index);
    /** Adds a copy of a block right after it; returns the copy's slot or −1. */
    int duplicateBlock(int slot);
    /** Moves a block to a place in a lane (see AmpEngine::moveBlock). */
    void moveBlock(int slot, tq::Lane lane, int index);
    /** Puts a block of another type in a block's place, slot, switch and level; returns the
        new block's slot, or −1 when none could be added. The host hears of the switch and
        level at the next sync, as of any value put into the control records. */
    int replaceBlock(int slot, tq::BlockType type);
    /** Replaces the chain by an empty amplifier and cabinet in the front lane; returns the
        amplifier's slot. */
    int resetChain();
    /** Switches a block on or off and tells the host. */
    void setBlockOn(int slot, bool on);
    /** Sets a block's output level in dB and tells the host. */
    void setBlockLevel(int slot, float db);
    /** Sets parameter p (0 … 11) of an effect or parametric amplifier to a real value and
        tells the host; p −2 and −1 reach the host's on/off and level parameter only. */
    void setBlockFx(int slot, int p, float value);
    /** A transport button of a looper block: the looper acts on `mode` (0 … 4, as its mode
        parameter) at its next block even when the mode already holds that value, and the mode
        parameter takes the value as setBlockFx sets it. Like every transport change, no undo
        step. */
    void pressLooper(int slot, int mode);
    /** Sets a block's output stage: polarity, delay in ms and pan (−1 … 1). */
    void setBlockOutput(int slot, bool invert, float delayMs, float pan);
    /** Switches an amplifier block's own normalisation. */
    void setBlockNormalize(int slot, bool on);
    /** Sets a block's input gain in dB; −100 dB and below mute. */
    void setBlockInput(int slot, float db);
    /** Sets the size (0 … 1) of a block's size-switchable model; the record takes it also
        when the model keeps its width. */
    void setBlockSize(int slot, float quality);
    /** Sets one band (0 … 7) of a block's equaliser, leaving every other field of its control
        as the audio thread has it; false when there is no such block or band. */
    bool setBlockBand(int slot, int index, const eq::BandSettings& band);
    /** Sets every band of a block's equaliser. */
    void setBlockBands(int slot, const std::array<eq::BandSettings, tq::kBlockBands>& bands);
    /** Sets a block equaliser's switch, its place after the block and its level in dB. */
    void setBlockEq(int slot, bool on, bool post, float levelDb);
    /** Shows a block's equaliser as three knobs or as all bands; a view choice saved with
        the block, the audio thread never reads it. */
    void setBlockEqSimple(int slot, bool simple);
    /** Resets a block's equaliser bands (and an effect's parameters) to its type's defaults. */
    void resetBlockEq(int slot);
    /** Builds the hall of an impulse-response reverb slot again from its first parameters. */
    void rebuildBlockHall(int slot, const std::array<float, tq::kBlockParams>& params);
    /** The block a file should go to: the selected block when it fits, else the first block
        of the fitting type, else a new one in the front lane; −1 when the chain is full. */
    int targetBlockFor(const juce::File& file);
    /** Loads a file into a block, or empties the block when the file is empty; the outcome
        goes to the status line. */
    void loadIntoBlock(int slot, const juce::File& file);
    /** Loads a file that was found again into a block whose file was missing; no status of
        its own. */
    void relinkBlock(int slot, const juce::File& file);
    /** Puts a hosted plug-in (identity as description XML) into a plug-in block with an
        empty state; `done` as for AmpEngine::loadPlugin. A choice that fails (not found, or
        not created) leaves the block as it was, its record included, and its text goes to the
        status line as an error. */
    void loadPluginIntoBlock(int slot, const juce::String& identity, std::function<void(juce::String)> done);
    /** Loads the previous (−1) or next (+1) file of the block's folder, wrapping around. */
    void stepFile(int slot, int direction);
    /** True when an amplifier block holds a capture that contains a cabinet. */
    bool isFullRig(int slot) const;
    /** The end of a load that loadIntoBlock started: the status, and after an amplifier model
        the full-rig cabinet bypass. An empty error counts as success only when the block
        holds the file, since a load that was replaced also ends without an error. */
    void finishLoad(int slot, const juce::File& file, const juce::String& error);

    //==============================================================================
    // Switches of the audio path that windows hold while they are open (message thread);
    // no edits.

    /** While the tuner is open the audio path feeds its ring and may mute. */
    void setTunerOpen(bool open) { engine.tunerOpen.exchange(open); }
    void setTunerMute(bool mute) { engine.tunerMute.exchange(mute); }
    /** The block heard raw while the browser previews; −1 for none. */
    void setRawPreviewSlot(int slot) { engine.rawPreviewSlot.exchange(slot); }
    /** Switches the outer resampler to its short filter. */
    void setLowLatency(bool enabled) { engine.setLowLatency(enabled); }

    //==============================================================================
    // Presets, block presets and missing files (message thread)

    /** Loads a preset file: the chain and global values; the view (but for the preset path
        and the selection) and the MIDI map stay. On failure `error` receives the text that
        the status line shows. One undo step. */
    void loadPreset(const juce::File& file, juce::String& error);
    /** Writes the current state as a preset to `chosen` with its extension made "tonq": the
        completion of the window's save-as. Reports on the status line; on success the view's
        preset path is the written file, which `written` receives. */
    bool savePreset(const juce::File& chosen, juce::File& written);
    /** The block-preset folder of a block; an empty file when there is none. */
    juce::File blockPresetFolderFor(int slot) const;
    /** Writes a block's settings as block preset `name`; false with `error` set on failure. */
    bool saveBlockPreset(int slot, const juce::String& name, juce::String& error);
    /** Applies a block-preset file to a block; false with `error` set when it does not fit. */
    bool loadBlockPreset(int slot, const juce::File& file, juce::String& error);
    /** Fetches a block's missing catalogue capture again and loads it; the outcome reaches the
        status line. Returns at once. */
    void redownload(int slot);

    //==============================================================================
    // MIDI learn (message thread)

    /** Arms a learn for a block parameter; the next control change takes it. */
    void startMidiLearn(int slot, int control);
    /** Disarms a pending learn. */
    void cancelMidiLearn();
    /** Unmaps every controller that drives a block parameter. */
    void clearMidi(int slot, int control);
    /** Stores the identifier of the MIDI input to open directly (empty: through the host
        only); every processor picks it up at its next tick. */
    static void setDirectMidiSetting(const juce::String& identifier);

    //==============================================================================
    // Undo history (message thread)

    /** The global host parameters in parameter order. */
    std::vector<juce::RangedAudioParameter*> globalParams() const;
    /** The current chain, global values and selection. */
    Snapshot takeSnapshot() const;
    /** Makes a snapshot the current state with the least change to the chain. */
    void applySnapshot(const Snapshot& snapshot);
    /** Lets the undo history take a settled edit; `force` commits at once. */
    void updateHistory(bool force);
    void undo();
    void redo();

    /** Millisecond counter of edits, MIDI gestures and the history; tests replace it. */
    std::function<std::uint32_t()> clock { [] { return juce::Time::getMillisecondCounter(); } };
    /** Whether a mouse button is held, from the windowing library's last known modifier
        state (no round trip to the display; JUCE 7 knows no back and forward buttons). Tests
        replace it. */
    std::function<bool()> mouseButtonDown { [] {
        return juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown();
    } };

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
    /** What the windows read of the engine; they change it through the operations above. */
    const tq::ChainView chainView { engine };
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
    /** Each slot's looper transport as the window was last told of it, −1 without a looper. */
    std::array<int, tq::AmpEngine::kSlots> looperStatesShown = [] {
        std::array<int, tq::AmpEngine::kSlots> none {};
        none.fill(-1);
        return none;
    }();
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
    /** Cover images the last restore asks for: address and capture folder. */
    std::vector<std::pair<juce::String, juce::File>> restoredImages;
    /** Whether a restore fetches its cover images; tools that must stay offline clear it. */
    bool fetchCoverImages = true;
    /** Slots whose plug-in editor window the user has open; the next plug-in panel reopens
        them. Not saved with the state. Message thread. */
    std::set<int> openPluginWindows;
    juce::CriticalSection statusLock;

private:
    /** The body of setStateInformation; may throw when memory runs out. */
    void restoreState(const void* data, int sizeInBytes);
    std::uint32_t now() const;
    /** Stamps `lastEditMs`: the undo history groups edits by it. */
    void stampEdit();
    /** Passes a block parameter's new position to the host, inside a gesture of its own
        unless the effect panel holds one open for it. */
    void tellHost(int index, float normalised);
    /** Takes a completed learn: unmaps the other controllers of its parameter and reports
        it. Returns true when there was one. */
    bool takeLearnReport();
    /** Switches the first cabinet on an amplifier's signal path off for a full-rig capture,
        or back on when the bypass had switched it off. */
    void applyCabBypass(int ampSlot);
    /** Whether a completed load left this file in the block. */
    bool blockHoldsFile(int slot, const juce::File& file) const;
    /** A plug-in state as the history shares it: the same object as in `pending` or
        `committed` when the bytes are the same. */
    std::shared_ptr<const juce::MemoryBlock> sharedState(const juce::MemoryBlock& state, std::size_t index) const;

    JUCE_DECLARE_WEAK_REFERENCEABLE(TonquaderProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TonquaderProcessor)
};
