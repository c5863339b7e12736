#pragma once

#include "engine/Chain.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

/** The pure part of editing a chain: default records, free slots, places within lanes, the
    record comparison of the undo history and the plan of a least-change restore. The engine's
    editing operations call these and add what touches resources and the audio thread.
    Message thread; nothing here keeps state. */
namespace tq::chain
{
/** Default equaliser bands of a new or reset block of this type. */
std::array<eq::BandSettings, kBlockBands> defaultBands(BlockType type);

/** Default parameters: an effect kind's defaults in table order (0 past its table), all 0 for
    amplifier, cabinet, equaliser and plug-in blocks. */
std::array<float, kBlockParams> defaultParams(BlockType type);

/** The record a new block of this type starts with. */
BlockDesc defaultBlock(BlockType type, int slot, Lane lane);

/** Index of the first record with this slot, or −1. */
int findSlot(const std::vector<BlockDesc>& chain, int slot) noexcept;

/** The wanted slot when it lies in 0..23 and is free, else the smallest free slot; −1 when
    every slot is in use. */
int freeSlot(const std::vector<BlockDesc>& chain, int wanted) noexcept;

/** Position in the chain vector for a place within a lane: index n ≥ 0 is before the n-th
    block of the lane (the end of the lane when it has n or fewer), n < 0 the end. The end of
    a lane is before the first block of a later lane. The chain must be ordered by lane. */
std::size_t insertPosition(const std::vector<BlockDesc>& chain, Lane lane, int index) noexcept;

/** Inserts a record into its lane (record.lane) at a place as insertPosition reads it and
    returns the position it went to. */
std::size_t insertInLane(std::vector<BlockDesc>& chain, BlockDesc record, int index);

/** Number of records of the same lane before position `pos`. */
int placeInLane(const std::vector<BlockDesc>& chain, std::size_t pos) noexcept;

/** Resets a record's equaliser: the type's default bands; for types other than the
    equaliser block also an equaliser level of 0 dB, and for effect types the kind's default
    parameters. Switches and every other field stay. */
void resetEqualiser(BlockDesc& record);

/** True when two records describe the same block for the undo history. Files compare
    case-insensitively; the catalogue title and the plug-in state are left out; a NaN in any
    compared number makes the records differ. */
bool sameBlock(const BlockDesc& a, const BlockDesc& b) noexcept;

/** The given records a chain can hold: each sanitised, with a slot in 0..23, the first
    record of each slot only, in their given order. */
std::vector<BlockDesc> usableRecords(const std::vector<BlockDesc>& records);

/** What the engine must do to turn its chain into the given records with the least work. */
struct RestorePlan
{
    /** Slots whose blocks leave the chain (absent from the records, or of another type). */
    std::vector<int> remove;
    /** Records whose blocks must be added (type, lane and slot as given). */
    std::vector<BlockDesc> add;
    /** Files to load after the chain is replaced: (slot, file; empty = unload). */
    std::vector<std::pair<int, juce::String>> loads;
    /** Slots whose size-switchable model takes the given quality at once. */
    std::vector<std::pair<int, float>> resizes;
    /** Plug-in slots to load again from their new records. */
    std::vector<int> pluginReloads;
    /** The new chain: the given records in lane order, each keeping the file the engine has
        actually loaded (the current record's file). */
    std::vector<BlockDesc> chain;
};

/** What the plan needs to know about the engine's slots. */
struct SlotFacts
{
    /** File of a model load in flight; empty when none. */
    std::function<juce::String(int slot)> loadingFile;
    /** The slot holds a plug-in resource. */
    std::function<bool(int slot)> hasPlugin;
    /** The slot's model is size-switchable. */
    std::function<bool(int slot)> slimmable;
};

/** Gives `record` the transport mode of `live` when both are loopers: the take lives in the
    looper's state, not in the record, and the looper acts on every change of its mode, so a
    stored mode would stop it, play it or record over it. Anything else is left alone. */
void keepTransport(const BlockDesc& live, BlockDesc& record) noexcept;

/** For a looper made anew from a stored record, so without a take: a stored mode is no
    press and the looper waits for the user, so the record says "Stopp", as the looper does,
    whatever it stored. Anything but a looper is left alone. */
void stopWithoutTake(BlockDesc& record) noexcept;

/** Plans a least-change restore of `current` to `records` (which usableRecords cleans
    first). Blocks that keep their slot and type stay; a looper that stays keeps its transport
    mode (keepTransport), a new one has no take (stopWithoutTake); a file is loaded only when it differs
   (case-insensitively) from the one loaded or loading; a plug-in is reloaded only when its identity differs or the slot
    has no plug-in. */
RestorePlan planRestore(const std::vector<BlockDesc>& current, const std::vector<BlockDesc>& records,
                        const SlotFacts& facts);
} // namespace tq::chain
