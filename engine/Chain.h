#pragma once

#include "engine/dsp/Equaliser.h"

#include <juce_core/juce_core.h>

#include <array>

/** The records that describe the signal chain on the message thread: block kinds, lanes and
    the block record itself. The chain is a vector of block records ordered by lane; the engine
    keeps everything else per block (control record, model, impulse response, effect state,
    plug-in, load generation) indexed by the block's slot id, never by its position. */
namespace tq
{
/** Largest number of blocks in a chain; slot ids run from 0 to kMaxBlocks − 1. */
inline constexpr int kMaxBlocks = 24;

/** Number of float parameters every block record and control record carries. */
inline constexpr int kBlockParams = 12;

/** Number of equaliser bands every block carries. */
inline constexpr int kBlockBands = 8;

/** The kind of a block. A plain enumeration: the engine keeps types as ints in its control
    records and tests groups of them as bit masks. Presets store the ids of kTypeIds. */
enum BlockType : int
{
    Amp = 0,
    Cab = 1,
    Eq = 2,
    Delay = 3,
    Reverb = 4,
    Comp = 5,
    Filter = 6,
    IrHall = 7,
    Wah = 8,
    Pitch = 9,
    Octaver = 10,
    Flanger = 11,
    Phaser = 12,
    Chorus = 13,
    Tremolo = 14,
    Drive = 15,
    Volume = 16,
    Plugin = 17,
    Room = 18,
    Looper = 19
};

inline constexpr int kBlockTypeCount = 20;

/** A block type and its persisted id. */
struct TypeId
{
    int type;
    const char* id;
};

/** Every block type with its id, in the order of the enumeration. The built-in effects' ids
    come from their rows in the effect registry (engine/fx/EffectRegistry.h), the others are
    listed with it; complete before main starts. */
extern const std::array<TypeId, kBlockTypeCount> kTypeIds;

/** Where a block sits. The two branches run in parallel on copies of the front lane's output
    and are mixed before the back lane; with branch B empty the chain is serial. */
enum Lane : int
{
    Front = 0,
    BranchA = 1,
    BranchB = 2,
    Back = 3
};

inline constexpr int kLaneCount = 4;

/** The persisted id of a type; a value outside the table gives "eq". */
const char* typeId(int type) noexcept;

/** The type of a persisted id (exact, case-sensitive); an unknown id reads as Eq. */
BlockType typeFromId(const juce::String& id) noexcept;

/** A type value as read from outside (a preset, an int cast); values outside the table read
    as Eq, like unknown ids. */
BlockType typeFromInt(int value) noexcept;

/** A lane value as read from outside; values outside the four lanes read as Front. */
Lane laneFromInt(int value) noexcept;

/** The types that are not built-in effects: amplifier, cabinet, equaliser and plug-in. */
inline constexpr unsigned kNonEffectTypeMask = 0x20007u;

/** A built-in effect type: it has an effect kind, a parameter table and an effect state. */
constexpr bool isEffectType(int type) noexcept
{
    return type >= 0 && type < kBlockTypeCount && ((kNonEffectTypeMask >> type) & 1u) == 0;
}

/** A type that accepts a file: amplifier model, cabinet or hall impulse response. */
constexpr bool isFileType(int type) noexcept
{
    return type == Amp || type == Cab || type == IrHall;
}

/** A type whose block equaliser can be switched and put before or after the block. */
constexpr bool hasSwitchableEq(int type) noexcept
{
    return type == Amp || type == Cab;
}

/** One block as the message thread, the undo history, presets and the panels see it.
    Copying copies every string, the bands, the parameters and the plug-in state bytes. */
struct BlockDesc
{
    BlockDesc() = default;
    BlockDesc(const BlockDesc&) = default;
    BlockDesc(BlockDesc&&) noexcept = default;
    BlockDesc& operator=(BlockDesc&&) noexcept = default;
    /** Copies through the copy constructor: the plug-in state's own copy assignment hands
        a null pointer to memcpy when the state is empty, which is undefined behaviour. */
    BlockDesc& operator=(const BlockDesc& other);

    /** Slot id 0..23, unique within the chain; stays with the block when it moves. */
    int slot = 0;
    BlockType type = Amp;
    Lane lane = Lane::Front;
    bool on = true;
    /** Output level in dB; −100 dB or below is silence. */
    float level = 0.0f;
    /** Size of a size-switchable model, 0 (smallest) to 1 (full). */
    float quality = 1.0f;
    /** Full path of the loaded file; empty when none is loaded. */
    juce::String file;
    /** Input gain in dB (amplifier and cabinet blocks). */
    float input = 0.0f;
    /** Polarity inverted at the block output (amplifier and cabinet blocks). */
    bool invert = false;
    /** Output delay in milliseconds, 0 to 20 (amplifier and cabinet blocks). */
    float delayMs = 0.0f;
    /** Output pan, −1 (left) to +1 (right) (amplifier and cabinet blocks). */
    float pan = 0.0f;
    /** Loudness normalisation of the block's model allowed. */
    bool normalize = true;
    /** Block equaliser on (amplifier and cabinet blocks). */
    bool eqOn = true;
    /** Block equaliser after the model or impulse response instead of before it. */
    bool eqPost = true;
    /** Output level of the block equaliser in dB. */
    float eqLevel = 0.0f;
    /** The equaliser panel shows its simple three-knob view; not used by the audio path. */
    bool eqSimple = true;
    /** A file a restored preset or project names but that is not loaded. */
    juce::String missingFile;
    /** Catalogue title belonging to missingFile. */
    juce::String missingTitle;
    std::array<eq::BandSettings, kBlockBands> bands {};
    /** Effect parameters in the order of the kind's table, or a parametric amplifier's control
        values in control order; zero where unused. */
    std::array<float, kBlockParams> params {};
    /** Key of the parametric control layout the params belong to; empty for other blocks. */
    juce::String paramLayout;
    /** Identity of the hosted plug-in (its description as XML text); empty when none. */
    juce::String plugin;
    /** The hosted plug-in's state as last stored in the record. */
    juce::MemoryBlock pluginState;
};

/** Replaces what a damaged preset or project can put into a record and what the engine cannot
    run with: a type or lane outside its table (as typeFromInt and laneFromInt read them) and
    numbers that are not finite. Non-finite levels and gains become −100 dB (silence), a
    non-finite quality 1, delay and pan 0, effect parameters their kind's default (0 for other
    types) and band values the default band's. Finite values are left as they are.
    Returns true when anything was changed. Message thread. */
bool sanitise(BlockDesc& record);
} // namespace tq
