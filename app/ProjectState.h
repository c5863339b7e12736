#pragma once

#include "app/TonquaderProcessor.h"
#include "engine/AmpEngine.h"

#include <juce_data_structures/juce_data_structures.h>

#include <utility>
#include <vector>

/** The project state: the "Chain" element with one "Block" per block record and eight "Band"
    children each, the window's "View" and the controller map "Midi". Message thread. */
namespace tq::state
{
/** True when a stored value reads as a finite 32-bit float. A damaged document can hold
    "nan", "inf" or a number past the float range for any numeric field; such a value reads
    as a missing one, so the field takes its default. */
bool isFiniteNumber(const juce::var& value);

/** The "Chain" element of the engine's chain: blocks in chain order with their files embedded
    (at most `embedBudget` file bytes in all; later files are written without data), then
    "eqVersion" 2 and the low-latency mode. */
juce::ValueTree writeChain(const AmpEngine& engine, juce::int64 embedBudget = 128 * 1024 * 1024);

/** One "Block" element of a record without file data. `file` is the path to store ("" for
    none). */
juce::ValueTree writeBlock(const BlockDesc& record, const juce::String& file, const juce::MemoryBlock& pluginState);

/** A block record from a "Block" element with the defaults and limits of the stored form;
    `eqVersion` is the chain's (1 when missing). The recorded path of a file block is left in
    `missingFile` for `resolveFile`. */
BlockDesc readBlock(const juce::ValueTree& block, int eqVersion);

/** What resolving a document's files gathers: search folders, the names found, restored and
    missing (block order), the cover images to fetch and the bytes restoring may still write. */
struct Recovery
{
    juce::Array<juce::File> folders;
    juce::StringArray found, restored, missing;
    std::vector<std::pair<juce::String, juce::File>> images;
    juce::int64 budget = 128 * 1024 * 1024;
};

/** Finds the file a read block names: used directly, found again, restored from its embedded
    data, or kept as missing. */
void resolveFile(BlockDesc& record, const juce::ValueTree& block, Recovery& recovery);

/** Older projects' amplifier and cabinet equalisers as equaliser blocks of their own. */
std::vector<BlockDesc> migrateEqualisers(const std::vector<BlockDesc>& blocks);

/** The "View" element of a view state. */
juce::ValueTree writeView(const TonquaderProcessor::ViewState& view);
/** A view state read over `view` (which gives the tuning when none is stored). */
TonquaderProcessor::ViewState readView(const juce::ValueTree& tree, TonquaderProcessor::ViewState view);
} // namespace tq::state
