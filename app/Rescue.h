#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <mutex>

/** Finding the files a project names again, and writing back the files it carries embedded.
    Message thread, except the pack cache, which any thread may use under its lock. */
namespace tq::rescue
{
/** Largest file carried embedded in a project, in bytes. */
inline constexpr juce::int64 kEmbedLimit = 33554432;
/** Most file bytes one state embeds, and one read restores. */
inline constexpr juce::int64 kBudgetPerDocument = 128 * 1024 * 1024;
/** Files `find` visits in all its search folders. */
inline constexpr int kSearchBudget = 50000;

/** The catalogue origin of a path: model id << 32 | entry id, or 0 when the path is no
    catalogue download. */
juce::int64 originOfPath(const juce::String& path);

/** A path's parts: backslashes read as slashes, empty and blank parts dropped. */
juce::StringArray pathParts(const juce::String& path);

/** The last of `pathParts`, or the empty text. */
juce::String lastPart(const juce::String& path);

/** True when a file's name has an extension of the kind a block type loads ("nam", "pnam"
    for amplifiers; "wav", "aif", "aiff", "flac" for cabinets and hall responses). A type of
    −1 accepts either kind. */
bool isOfKind(const juce::String& fileName, int blockType);

/** The candidate test: a regular file of the kind, of `size` bytes when `size` > 0, whose
    SHA-256 is `hash` when that is not empty. */
bool matches(const juce::File& candidate, juce::int64 size, const juce::String& hash, int blockType = -1);

/** The lower-case hexadecimal SHA-256 of a regular file; false when it cannot be read whole
    (an unreadable file never hashes to anything). */
bool hashFile(const juce::File& file, juce::String& hash);

/** The first file that can stand in for `path`: under the home folder, in the catalogue's
    download folder, then by name in the search folders (recursively, 50,000 files in all).
    An empty file when there is none. Only files of the block type's kind count. */
juce::File find(const juce::String& path, juce::int64 size, const juce::String& hash,
                const juce::Array<juce::File>& searchFolders, int blockType = -1);

/** The folder "Aus Projekten" in the program's data folder; not created here. */
juce::File restoreFolder();

/** Writes a block's embedded file back to disk and returns it, or an empty file. `budget`
    counts down the inflated bytes a read may still restore. */
juce::File restore(const juce::ValueTree& block, const juce::String& path, juce::int64& budget);

/** As above with a budget of its own. */
juce::File restore(const juce::ValueTree& block, const juce::String& path);

/** True for a cover or web address of the catalogue service itself, the only ones a
    project's catalogue keys may carry. */
bool isCatalogueAddress(const juce::String& address);

/** A file embedded once, kept while its length and modification time stay the same. */
struct Packed
{
    juce::int64 length = 0;
    /** Modification time in ms since 1970. */
    juce::int64 modified = 0;
    juce::String hash;
    /** The encoded zlib stream; empty for files over the embedding limit. */
    juce::String data;
};

/** Embedded files by full path, shared by every processor of the process. */
extern std::map<juce::String, Packed> packCache;
/** Guards `packCache`; never held while a file is read, hashed or compressed. */
extern std::mutex packLock;
/** Most entries and most data characters `packCache` holds before it is emptied. */
inline constexpr std::size_t kPackEntries = 65;
inline constexpr juce::int64 kPackBytes = 256 * 1024 * 1024;

/** Length and modification time (ms) of a regular file; false for anything else. */
bool fileStamp(const juce::String& path, juce::int64& length, juce::int64& modified);

/** The embedded form of a file, from the cache when its stamp is unchanged, else read,
    hashed and compressed (only up to the embedding limit) and stored. False when the file
    cannot be read. Any thread. */
bool pack(const juce::String& path, Packed& out);

/** The zlib stream (level 9) of some bytes, as memory-block text. */
juce::String encodeFileData(const void* data, std::size_t size);
} // namespace tq::rescue
