#pragma once

#include "engine/AmpEngine.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

/** The chain part of the project state: the "Chain" element with one "Block" per block record
    and eight "Band" children each. Message thread. */
namespace tq::state
{
/** The "Chain" element of the engine's chain: blocks in chain order, then "eqVersion" 2 and
    the low-latency mode. */
juce::ValueTree writeChain(const AmpEngine& engine);

/** One "Block" element of a record. `file` is the path to store ("" for none). */
juce::ValueTree writeBlock(const BlockDesc& record, const juce::String& file, const juce::MemoryBlock& pluginState);

/** A block record from a "Block" element with the defaults and limits of the stored form;
    `eqVersion` is the chain's (1 when missing). The file is taken when it names an existing
    file by an absolute path, otherwise it is kept as the block's missing file. */
BlockDesc readBlock(const juce::ValueTree& block, int eqVersion);

/** Every child of a "Chain" element as a block record, in order. */
std::vector<BlockDesc> readChain(const juce::ValueTree& chain);
} // namespace tq::state
