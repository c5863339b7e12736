#pragma once

#include "engine/Chain.h"
#include "engine/IrInfo.h"
#include "engine/ModelInfo.h"
#include "engine/PluginFactory.h"
#include "engine/Ramp.h"
#include "engine/Settings.h"
#include "engine/SlotControl.h"
#include "engine/dsp/Equaliser.h"
#include "engine/dsp/Resampler.h"
#include "engine/tuner/TunerRing.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tq
{
/** The signal-chain engine: owns the chain of block records, the per-slot resources (models,
    impulse responses, effect states, hosted plug-ins), the loader pool, the outer resampler
    and the runtime that the audio thread processes.

    Threads: everything runs on the message thread except `processChain`, `processLane`,
    `runChain` and `ChainPlayHead::getPosition`, which run on the audio thread. The message
    thread builds a `Runtime` with `rebuild` and swaps it in under `runtimeLock`; the audio
    thread only tries that lock, once per chunk, and passes the chunk without the chain when
    it is busy. Old runtimes, outer resamplers and resources are deleted on the message
    thread, never on the audio thread. */
class AmpEngine
{
public:
    /** Number of slots; every per-slot array has this size. */
    static constexpr int kSlots = kMaxBlocks;
    /** Length of each branch alignment line; delays are limited to one less. */
    static constexpr int kAlignLength = 16384;
    static constexpr int kAlignMask = kAlignLength - 1;

    using Control = SlotControl;
    /** One loaded amplifier model (engine/NamResource.h). */
    struct NamResource;
    /** A parametric model's controls described as effect parameters (engine/NamResource.h). */
    struct ParamLayout;
    /** One slot's impulse response (engine/IrResource.h). */
    struct IrResource;
    /** The effect state of one effect slot (engine/FxResource.h). */
    struct FxResource;
    /** One slot's hosted plug-in (engine/PluginResource.h). */
    struct PluginResource;

    /** The two-channel outer resampler around the whole chain, used when the device does not
        run at 48000 Hz. Exactly one of the two containers exists. */
    struct Outer
    {
        std::unique_ptr<dsp::ResamplingContainer<float, 2, 12>> normal;
        std::unique_ptr<dsp::ResamplingContainer<float, 2, 4>> fast;
        /** Measured delay of the container in use, in device samples. */
        int latency = 0;
    };

    /** One block as the audio thread runs it. Built by `rebuild` on the message thread, then
        touched only by the audio thread; state of a block that stays in the chain is carried
        into the next runtime. Movable, never copied. */
    struct RtBlock
    {
        RtBlock() = default;
        RtBlock(RtBlock&&) = default;
        RtBlock& operator=(RtBlock&&) = default;
        RtBlock(const RtBlock&) = delete;
        RtBlock& operator=(const RtBlock&) = delete;

        /** Output stage of amplifier and cabinet blocks: output delay, then polarity and pan
            gains ramped over the chunk. `rate` is the chain rate. Audio thread. */
        void output(const Control& control, float* left, float* right, int numSamples, double rate) noexcept;

        int slot = 0;
        int type = 0;
        std::shared_ptr<NamResource> nam;
        std::shared_ptr<IrResource> ir;
        std::shared_ptr<FxResource> fx;
        std::shared_ptr<PluginResource> plugin;
        std::array<eq::Band, kBlockBands> bands {};
        /** The control version whose bands the filters hold. */
        int controlVersion = 0;
        /** Current linear gains, ramped towards the control's values chunk by chunk. */
        float levelRamp = 1.0f;
        float inputRamp = 1.0f;
        float eqLevelRamp = 1.0f;
        /** Share of the processed signal, 0 … 1, for blocks that fade on and off. */
        float fade = 1.0f;
        float outGainL = 1.0f;
        float outGainR = 1.0f;
        /** Output delay lines of amplifier and cabinet blocks; empty for other blocks. */
        std::vector<float> delayL;
        std::vector<float> delayR;
        int delayPos = 0;
        /** Plug-in blocks with a counted latency: lines of that many samples that every chunk
            feeds with the block's input. While the plug-in does not run (off, suspended) the
            block passes their output, so it keeps the latency the chain reports. */
        std::vector<float> pluginDelayL;
        std::vector<float> pluginDelayR;
        int pluginDelayPos = 0;
    };

    /** The immutable audio-thread view of the chain. Only its processing state changes after
        publication. */
    struct Runtime
    {
        std::array<std::vector<RtBlock>, kLaneCount> lanes;
        bool hasBranchB = false;
        /** Delays in chain samples that line branch A and branch B up, 0 … kAlignLength − 1. */
        int delayA = 0;
        int delayB = 0;
        /** Alignment lines (A left, A right, B left, B right); allocated only with a branch B. */
        std::vector<float> alignAL;
        std::vector<float> alignAR;
        std::vector<float> alignBL;
        std::vector<float> alignBR;
        int alignPos = 0;
        /** L0 + max(L1, L2) + L3 (L0 + L1 + L3 without a branch B), in chain samples. */
        int latency = 0;
    };

    /** The play head handed to hosted plug-ins. The audio callback stores the position before
        each chunk; plug-ins read it on the audio thread during their processing. */
    class ChainPlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override { return position; }
        juce::Optional<PositionInfo> position;
    };

    AmpEngine();
    ~AmpEngine();
    AmpEngine(const AmpEngine&) = delete;
    AmpEngine& operator=(const AmpEngine&) = delete;

    //==============================================================================
    // Runtime build, publication and preparation (message thread)

    /** Builds a runtime from `chain` and publishes it, carrying the state of blocks that stay;
        updates `reportedLatency` and `latencyChanged` and calls `onChange`. A failed
        allocation throws std::bad_alloc and leaves the published runtime in place. */
    void rebuild();

    /** A new outer resampler for `hostRate`, `hostBlock` and `lowLatency`; null when the
        device runs within 0.5 Hz of 48000 Hz. */
    std::unique_ptr<Outer> makeOuter() const;

    /** Switches the outer resampler between its twelve-lobe and four-lobe forms; rebuilds when
        the value changed. */
    void setLowLatency(bool enabled);

    /** The 30 Hz housekeeping: frees hall convolvers the audio thread retired and rebuilds when
        a hosted plug-in changed its latency. */
    void housekeeping();

    /** Prepares the engine for a device rate (Hz) and largest device block (samples). The
        published runtime is taken away before any resource it uses is prepared again, so the
        audio thread passes chunks without the chain meanwhile; ends with `rebuild`, after which
        `reportedLatency` holds the latency to report to the host. A looper keeps its take and
        transport while the chain rate stays (fx::Looper::prepare). A model or effect state
        that cannot be prepared stays not ready (its block passes as an off block does); that
        never reaches the caller. */
    void prepare(double deviceRate, int deviceBlock);

    /** Prepares a model for the chain: at its own rate inside a one-channel resampler when it
        was made at another rate, else directly at `rate`. Allocates; never while a published
        runtime uses the model. Throws what the model's Reset throws; the resource is then not
        ready until a later call succeeds. */
    static void prepareNam(NamResource& resource, double rate, int blockSize);

    /** Switches the size-switchable model in a slot to a quality (0..1). False when the slot
        holds no such model or the model refused the width (it then keeps the one it had);
        never throws. Message thread. */
    bool setModelSize(int slot, float quality);

    /** True when the parametric model in a slot has failed on the audio thread and plays
        silence until its control values change or it is prepared again; false for a standard
        model, an empty slot or a slot outside 0..23. Message thread. */
    bool modelFailed(int slot) const noexcept;

    //==============================================================================
    // Chain editing (message thread; engine/AmpEngineEditing.cpp). Every operation keeps the
    // chain ordered by lane with unique slots 0..23 and ends with `rebuild` when the audio
    // thread must see the change.

    /** Adds a block with default settings at a place in a lane (index n ≥ 0: before the n-th
        block of the lane, or its end; n < 0: the end). Takes `wantedSlot` when it is in
        0..23 and free, else the smallest free slot. Returns the slot, or −1 with nothing
        changed when all 24 slots are in use. */
    int addBlock(BlockType type, Lane lane, int index, int wantedSlot);

    /** Removes the block of a slot; invalidates loads in flight for the slot and releases
        its resources after the runtime no longer uses them. Always rebuilds. */
    void removeBlock(int slot);

    /** Adds a copy of a block right after it, loading the same file and plug-in (with the
        source instance's live state). Returns the copy's slot, or −1 when the slot holds no
        block or no slot is free. */
    int duplicateBlock(int slot);

    /** Moves a block to a place in a lane; the index counts places as they were before the
        block was taken out. A missing slot changes nothing. */
    void moveBlock(int slot, Lane lane, int index);

    /** Resets a block's equaliser bands (and an effect's parameters) to its type's defaults
        and writes its control; the audio thread takes them without a rebuild. */
    void resetEq(int slot);

    /** Replaces the chain (a loaded preset or project): the first record of each slot in
        0..23 is kept, every resource is made anew but a looper that stays a looper in its
        slot (it keeps its take and transport mode; a new looper has no take and waits for the
        user, so any stored mode becomes "Stopp"), and the named files and plug-ins are
        loaded without callbacks. Damaged numbers are sanitised. */
    void setChain(const std::vector<BlockDesc>& records);

    /** Makes the chain equal to the given records with the least work (undo, redo, block
        presets): blocks that keep slot and type stay (a looper with its take and transport
        mode; a new looper starts as setChain starts it), files and plug-ins load only when
        they differ. Calls `onChange` at the end. */
    void restoreChain(const std::vector<BlockDesc>& records);

    /** Whether two records describe the same block for the undo history (files compared
        case-insensitively; catalogue title and plug-in state left out; NaN differs). */
    static bool sameBlock(const BlockDesc& a, const BlockDesc& b) noexcept;

    /** Writes a record into its slot's control record; a slot outside 0..23 is ignored. */
    void writeControl(const BlockDesc& record) noexcept;

    //==============================================================================
    // Loading into a slot (message thread). `done` may be empty; it receives the empty text
    // on success or when superseded, else a user text.

    /** Loads a file into the block of a slot, or unloads when the path is empty. Amplifier
        models build on the loader thread and `done` runs later on the message thread; the
        other block types load at once. Nothing is thrown. */
    void loadFile(int slot, const juce::File& file, std::function<void(juce::String)> done);

    /** True when the slot's block holds this file and no model load is in flight for it: an
        empty text from `loadFile`'s callback means "loaded" only when this agrees (a superseded
        load also reports the empty text). */
    bool holdsFile(int slot, const juce::File& file) const;

    /** A copy of the description of the slot's model; the empty description for a slot
        outside 0..23 or without a model. */
    ModelInfo getModelInfo(int slot) const;

    /** Reads and builds a model file and prepares it for the chain. Any thread; null with
        `error` set (a user text) on failure. `quality` is the size of a size-switchable model. */
    std::shared_ptr<NamResource> buildNam(const juce::File& file, juce::String& error, float quality) const;

    /** Puts a built model into a slot, giving parametric models their shared control layout.
        Message thread. */
    void installNam(int slot, std::shared_ptr<NamResource> resource);

    /** Records `file` as what the block in `slot` holds, no longer missing. Message thread. */
    void noteLoadedFile(int slot, const juce::File& file);

    /** The string under `key` when `value` is an object holding a string there, else empty. */
    static juce::String jsonString(const nlohmann::json& value, const char* key);

    /** True, with `out` set, when `value` is an object holding a number under `key`. */
    static bool jsonNumber(const nlohmann::json& value, const char* key, double& out);

    /** Reads a cabinet response (its first second, at most two channels), normalises it to a
        mean energy of 1 per channel and builds it for the chain rate. The empty text with
        `out` set on success, else a user text with `out` untouched. Message thread. */
    juce::String loadIrResource(const juce::File& file, std::shared_ptr<IrResource>& out) const;

    /** A cabinet resource for a response at `responseRate`, resampled to `chainRate` when the
        two differ by 0.5 Hz or more. Any thread. */
    std::shared_ptr<IrResource> buildIr(const juce::AudioBuffer<float>& response, double responseRate, IrInfo info,
                                        double chainRate) const;

    /** Reads a hall response (its first 16 seconds, at most two channels) into the effect
        state of an impulse-response reverb slot and leaves an information record in `ir`.
        The empty text on success, else a user text. Message thread. */
    juce::String loadHallSource(int slot, const juce::File& file);

    /** Puts a hosted plug-in (identity as description XML) with a state into a plug-in
        block: the identity is looked up in the known list (exact entry, then the same plug-in
        by name, then the file itself) and created asynchronously; the previous plug-in plays
        until the new one is installed. `done` is called once, possibly before this returns:
        the empty text when installed and also when the result was dropped (ask `holdsPlugin`),
        else a user text. A blacklisted plug-in counts as not found. */
    void loadPlugin(int slot, const juce::String& id, const juce::MemoryBlock& state,
                    std::function<void(juce::String)> done);

    /** Where `loadPlugin` finds and creates plug-ins (the plug-in host's); without one every
        plug-in counts as not found. Set before the first load; it outlives the engine. */
    void setPluginFactory(PluginFactory& factory) { pluginFactory = &factory; }

    /** The slot's current plug-in state: the live instance's, else its record's (also when the
        instance throws). */
    juce::MemoryBlock pluginState(int slot) const;

    /** Installs a created plug-in into a slot: state, play head, every bus enabled, prepared for
        the chain, then published. False, with the slot unchanged and the instance destroyed,
        when the plug-in throws while it is set up. */
    bool installPlugin(int slot, std::unique_ptr<juce::AudioPluginInstance> instance, const juce::MemoryBlock& state);

    /** True when the slot's first record names this plug-in, its instance is installed and no
        creation is in flight. A `loadPlugin` caller that got the empty text asks this to tell an
        installed plug-in from a dropped result. */
    bool holdsPlugin(int slot, const juce::PluginDescription& description) const;

    //==============================================================================
    // Audio thread

    /** Runs the published chain over one chunk of device audio in place (through the outer
        resampler when there is one). Tries `runtimeLock` once and holds it for the chunk;
        returns false, with the audio untouched, when the lock was busy or nothing is
        published. A chunk longer than prepared is processed in pieces. Never throws. */
    bool runChain(float* left, float* right, int numSamples) noexcept;

    /** Runs the published chain over one chunk in place, as runChain does, but for a caller
        that already holds `runtimeLock`. Returns false, with the audio untouched, when nothing
        is published. */
    bool runPublished(float* left, float* right, int numSamples) noexcept;

    /** The device-side audio path for one chunk of at most `scratchSize()` samples: mono input
        with gain and interface calibration, gate detection, the chain (one try of
        `runtimeLock`, held to the end of the chunk), gate gain, output gain and pan, limiter,
        fold-down, tuner feed and mute, and the two meters. Reads sample `start` onwards of
        `inputs` and writes the same range of `outputs`, which may be the same channels.
        A chunk that finds the lock busy or nothing published plays silence, faded from the
        last sample sent, and the chain fades back in over the next chunk that runs it. */
    void processChunk(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int start,
                      int numSamples, const Settings& block) noexcept;

    /** Largest chunk `processChunk` takes: 0 before the first preparation has sized the
        buffers for a device. */
    int scratchSize() const noexcept { return static_cast<int>(workL.size()); }

    /** Processes one stereo chunk at the chain rate in place. Call with `runtimeLock` held. */
    void processChain(Runtime& rt, float* left, float* right, int numSamples) noexcept;

    /** Runs the blocks of one lane in chain order, in place. */
    void processLane(Runtime& rt, Lane lane, float* left, float* right, int numSamples) noexcept;

    //==============================================================================
    // Members. The application core reads `chain`, `slotLayout`, `pendingLoads`, `loading`,
    // `loadingFile`, `reportedLatency`, `latencyChanged`, the meters and `tunerRing`; it writes
    // `tunerOpen`, `tunerMute`, `rawPreviewSlot` and the audio-callback state below.

    /** Change notification to the owner; called at the end of every rebuild when set. */
    std::function<void()> onChange;

    /** A file named by `setChain` or `restoreChain` that did not load (slot, path, user text).
        The path is then kept in the block's `missingFile` for relinking. Message thread; may
        be empty. Each failure is reported once, followed by `onChange`. */
    std::function<void(int, juce::String, juce::String)> onLoadFailed;

    /** A plug-in whose creation failed for a reason the host gave (it crashed its check, could
        not be opened) while no caller waits for the answer, as for a restored chain: (slot,
        user text naming it and the reason). One that is not found only shows as missing.
        Message thread; may be empty. */
    std::function<void(int, juce::String)> onPluginFailed;

    // Meter values written by the audio callback.
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };
    std::atomic<float> gateGain { 1.0f };
    std::atomic<float> limiterGain { 1.0f };

    /** Set by rebuild when the reported latency changed; read and cleared by the owner. */
    std::atomic<bool> latencyChanged { false };
    std::atomic<bool> tunerOpen { false };
    std::atomic<bool> tunerMute { true };

    ChainPlayHead chainPlayHead;

    /** Slot whose amplifier or cabinet block is heard raw while the browser previews; −1 none. */
    std::atomic<int> rawPreviewSlot { -1 };

    /** The chain, ordered by lane. Message thread only. */
    std::vector<BlockDesc> chain;

    std::array<std::shared_ptr<NamResource>, kSlots> nam;
    std::array<std::shared_ptr<IrResource>, kSlots> ir;
    std::array<std::shared_ptr<FxResource>, kSlots> fx;
    std::array<std::shared_ptr<PluginResource>, kSlots> plugins;
    std::array<int, kSlots> generation {};
    std::array<Control, kSlots> controls;
    /** Every parametric control layout made so far; kept until destruction. */
    std::vector<std::unique_ptr<ParamLayout>> layouts;
    /** Layout of the parametric model in each amplifier slot, set by rebuild. Host, audio and
        MIDI threads read it for the slot's parameter names and ranges while the message thread
        rebuilds, hence atomic; a layout read just before it is replaced stays valid, because
        `layouts` keeps every one until the engine goes. */
    std::array<std::atomic<ParamLayout*>, kSlots> slotLayout {};

    std::atomic<double> hostRate { 48000.0 };
    /** Largest device chunk, at least 16. */
    std::atomic<int> hostBlock { 512 };
    /** Incremented by every preparation, so model loads in flight build again. */
    std::atomic<int> epoch { 0 };
    std::atomic<int> pendingLoads { 0 };
    /** Total latency in device samples as last computed by rebuild. */
    std::atomic<int> reportedLatency { 0 };
    /** 48000, or the device rate when that lies within 0.5 Hz of 48000. */
    std::atomic<double> chainRate { 48000.0 };
    /** Largest chunk the chain is handed. */
    std::atomic<int> chainBlock { 512 };
    bool lowLatency = false;
    std::unique_ptr<Outer> outer;
    std::array<std::atomic<bool>, kSlots> loading {};
    std::array<juce::File, kSlots> loadingFile;

    /** Guards `runtime` and `outer`. The audio thread only tries it. */
    juce::SpinLock runtimeLock;
    std::unique_ptr<Runtime> runtime;

    // Scratch buffers of max(chainBlock, hostBlock) samples each.
    /** The audio callback's working buffers. */
    std::vector<float> workL, workR;
    /** Copies of the front lane's output that branch B runs on. */
    std::vector<float> branchL, branchR;
    /** Mono model input and model output of amplifier blocks; the right and left outputs of
        the cabinet convolver. */
    std::vector<float> monoBuf, modelBuf;
    /** Dry copies for the one-chunk fades. */
    std::vector<float> dryL, dryR;
    /** The audio callback's per-sample gate gain. */
    std::vector<float> gateBuf;

    /** Recent raw mono input for the tuner, `tuner::ringLength` samples; `tunerRingPos` is the
        next write index, always below that length. Relaxed atomics: the tuner reads while the audio thread
        writes, and a torn read of the ring only costs it one analysis. */
    std::vector<std::atomic<float>> tunerRing;
    std::atomic<int> tunerRingPos { 0 };
    LinearRamp tunerFade { 1.0f };

    /** Global settings of the block being processed, stored by the audio callback; null
        outside a block (effects then use 120 BPM). */
    const Settings* settings = nullptr;

    // Noise gate of the audio callback.
    float gateEnvelope = 0.0f;
    float gateGainState = 1.0f;
    int gateHoldCounter = 0;
    bool gateOpen = true;

    GainRamp inputRamp { 1.0f };
    GainRamp outputRamp { 1.0f };
    /** Level and balance gains of the branch mix: A left, A right, B left, B right. */
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, 4> branchGains {};
    LinearRamp panRamp { 0.0f };
    float limiterEnvelope = 0.0f;

    // Bridging chunks that pass without the chain (audio callback only).
    /** The last samples the chain delivered, where the fade to silence starts. */
    float lastChainL = 0.0f;
    float lastChainR = 0.0f;
    /** The previous chunk ran without the chain, so the next one fades the chain in. */
    bool chainMissed = false;
    /** Input level in dBu of the first amplifier model that reports one, as last found in
        the runtime; a chunk without the runtime keeps it, so calibration does not jump. */
    bool calibrationFound = false;
    double calibrationDbu = 0.0;

    /** The loader pool: one thread. Reset to null only by the destructor. */
    std::unique_ptr<juce::ThreadPool> pool;

    /** True while the engine exists; every asynchronous job and callback holds a copy. */
    std::shared_ptr<std::atomic<bool>> alive;
    /** Set by `setPluginFactory`; message thread. */
    PluginFactory* pluginFactory = nullptr;

    /** Switches every room block; set by the owner from its settings. */
    static std::atomic<bool> roomEnabled;

private:
    /** `buildNam` for the chain rate `rate` and block `blockSize`, reading nothing of an
        engine; gives up, returning null with no error, once `stillAlive` is cleared: checked
        before each step (read, parse, build, prepare). */
    static std::shared_ptr<NamResource> buildNam(const juce::File& file, juce::String& error, float quality,
                                                 double rate, int blockSize, const std::atomic<bool>* stillAlive);

    /** What a loader job may read of the engine, shared with every job. The destructor cuts
        the link under `lock` before its bounded wait, so a build that outlasts the wait finds
        `engine` null and never touches the engine again. */
    struct LoaderLink
    {
        std::mutex lock;
        const AmpEngine* engine = nullptr;
    };
    /** The chain rate, block and preparation count as a loader job sees them; empty once the
        engine is gone. Loader thread. */
    struct LoaderView
    {
        int epoch = 0;
        double rate = 0.0;
        int blockSize = 0;
    };
    static std::optional<LoaderView> viewFromLoader(LoaderLink& link);
    std::shared_ptr<LoaderLink> loaderLink;
    /** Starts the asynchronous load of a model file into an amplifier slot. */
    void startModelLoad(int slot, const juce::File& file, std::function<void(juce::String)> done);
    /** Hands a loader result to the chain (message thread); `generation` tells a stale one. */
    void deliverModel(int slot, const juce::File& file, int loadGeneration, std::shared_ptr<NamResource> built,
                      juce::String error, const std::function<void(juce::String)>& done);
    /** Builds again, for the chain rate, every cabinet response built for another rate. */
    void rebuildCabinets();
    /** The callback `setChain` and `restoreChain` give a load: on failure, a block that holds
        no file keeps the path as missing, and the failure is reported. */
    std::function<void(juce::String)> keepWhenMissing(int slot, const juce::String& path, const juce::String& title);
    /** Marks a named file as missing in a slot without a file and reports the failure. */
    void fileMissing(int slot, const juce::String& path, const juce::String& title, const juce::String& text);

    /** Rebuilds the hall convolver of an impulse-response reverb slot from parameters. */
    void rebuildHall(int slot, const std::array<float, kBlockParams>& params);
    /** A new effect state of a type, prepared at the chain rate with parameters. */
    std::shared_ptr<FxResource> makeFx(BlockType type, const std::array<float, kBlockParams>& params);
    // The steps of processChunk, in the order it takes them; audio thread.
    /** Hands the block's transport (or its tempo alone) to the chain's play head. */
    void publishPosition(const Settings& block) noexcept;
    /** The device input as one channel into `left`, the mean of the first two. */
    static void readMonoInput(const float* const* inputs, int numInputs, int start, float* left, int n) noexcept;
    /** Feeds the tuner ring while the tuner is open; returns whether it is. */
    bool feedTuner(const float* left, int n) noexcept;
    /** Input gain with interface calibration, then the input meter. */
    void applyInputGain(const Settings& block, bool haveChain, float* left, int n) noexcept;
    /** The gate's gain for every sample of the input into `gate`. */
    void detectGate(const Settings& block, const float* left, float* gate, int n) noexcept;
    /** Runs the chain over the chunk, fading it in after missed chunks, or fades to silence
        when it cannot run. */
    void runChainOrFade(bool haveChain, float* left, float* right, int n) noexcept;
    void applyOutputGainAndPan(const Settings& block, int numOutputs, float* left, float* right, int n) noexcept;
    void applyLimiter(const Settings& block, float* left, float* right, int n) noexcept;
    /** Mutes, with a short fade, while the open tuner asks for it. */
    void applyTunerMute(bool tunerOn, float* left, float* right, int n) noexcept;
    /** Copies the chunk to the device outputs and sets the output meter. */
    void writeOutputs(float* const* outputs, int numOutputs, int start, const float* left, const float* right,
                      int n) noexcept;
    void processPiece(Runtime& rt, float* left, float* right, int numSamples) noexcept;
    void processBlock(RtBlock& block, float* left, float* right, int numSamples) noexcept;
    void processAmp(RtBlock& block, const Control& c, bool on, bool eqOn, bool eqPost, float inputTarget,
                    float levelTarget, float* left, float* right, int n) noexcept;
    void processRinging(RtBlock& block, const Control& c, bool on, float* left, float* right, int n) noexcept;
    void processFading(RtBlock& block, const Control& c, bool on, bool eqOn, bool eqPost, float inputTarget,
                       float levelTarget, float* left, float* right, int n) noexcept;
    /** False when the plug-in did not run (missing, unprepared, suspended, or too long a chunk). */
    bool processPlugin(RtBlock& block, float* left, float* right, int n) noexcept;
    /** Feeds a plug-in block's latency lines and puts their delayed input into the dry buffers. */
    void delayPluginInput(RtBlock& block, const float* left, const float* right, int n) noexcept;
    /** The creation callback of `loadPlugin`, with the values it captured; the engine exists. */
    void pluginCreated(int slot, int g, const juce::String& identity, const juce::MemoryBlock& state,
                       const std::function<void(juce::String)>& done, const juce::String& name,
                       std::unique_ptr<juce::AudioPluginInstance> instance, juce::String error);
    /** Prepares every hosted plug-in for the chain rate and block; one that throws is left to
        pass its signal. Preparation step, while no runtime is published. */
    void preparePlugins();
    void mixBranches(Runtime& rt, float* left, float* right, int n) noexcept;
    /** Builds the chain's runtime from the records without publishing it. */
    std::unique_ptr<Runtime> buildRuntime();
    /** Resizes the scratch buffers to the current chain and device blocks. */
    void sizeScratch();
    double tempo() const noexcept;

    /** Chain callback handed to the outer resampler; runs `activeRuntime`. */
    std::function<void(float**, float**, int)> outerCallback;
    Runtime* activeRuntime = nullptr;
    /** Length of the chain's scratch buffers, the largest piece processChain runs at once. */
    int scratchLength = 0;
};
} // namespace tq
