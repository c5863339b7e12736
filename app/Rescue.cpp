/*
 * Packs files for embedding in a project, and finds or rebuilds them when the project is opened
 * elsewhere. pack turns a file into size, SHA-256 and compressed text, and caches the result by
 * path under packLock. find looks for an existing copy in likely places, and restore unpacks the
 * embedded text, checks it and writes it below a fixed base folder. Both accept a file on disk
 * only through matches, which compares kind, size and hash. Catalogue files are recognised by the
 * ids in their path, which originOfPath packs into one number.
 */
#include "app/Rescue.h"

#include "app/MemoryBlockText.h"
#include "base/FileWrite.h"
#include "base/OutsideText.h"
#include "base/platform/Platform.h"
#include "catalogue/Client.h"
#include "catalogue/Records.h"
#include "engine/Chain.h"

#include <juce_cryptography/juce_cryptography.h>

#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace tq::rescue
{
// Keyed by path and used only while holding packLock. An entry counts only as long as its length
// and modification time equal those of the file.
std::map<juce::String, Packed> packCache;
std::mutex packLock;

namespace
{
bool isDigits(const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly("0123456789");
}

/** A positive id of at most nine digits (the origin keeps 32 bits of each), else 0. */
juce::int64 idOf(const juce::String& text)
{
    // Nine digits give at most 999999999, which also fits a signed 32-bit int; writeCaptureJson
    // narrows the entry id to one.
    if (!isDigits(text) || text.length() > 9)
        return 0;
    return text.getLargeIntValue();
}

/** A legal file name that cannot name a folder itself or hide: the name legalised with the
    " #<model id>" of a catalogue file kept, "Datei" plus the recorded extension when nothing
    usable is left. */
juce::String legalName(const juce::String& given, const juce::String& recordedPath)
{
    juce::String name;
    // createLegalFileName strips the "#", so the id mark is cut off first and put back afterwards:
    // "Clean #123.nam" is joined again from "Clean", " #", "123" and ".nam". If no digits and dot
    // follow the mark, the whole name is legalised below.
    const int mark = given.lastIndexOf(" #");
    if (mark >= 0)
    {
        const auto rest = given.substring(mark + 2);
        const auto digits = rest.upToLastOccurrenceOf(".", false, false);
        const auto extension = rest.fromLastOccurrenceOf(".", true, false);
        if (isDigits(digits) && rest.containsChar('.'))
            name = juce::File::createLegalFileName(given.substring(0, mark)) + " #" + digits
                   + juce::File::createLegalFileName(extension);
    }
    if (name.isEmpty())
        name = juce::File::createLegalFileName(given);
    // A leading dot would hide the file or name a folder, and a leading " #" means that nothing
    // was left before the id. The slash in front makes the recorded name an absolute path, as
    // juce::File expects.
    if (name.isEmpty() || name.startsWithChar('.') || name.startsWith(" #"))
        name = "Datei" + juce::File::createLegalFileName(juce::File("/" + lastPart(recordedPath)).getFileExtension());
    return name;
}

// Cuts off scheme, path, query, fragment and port, and lowers the case for comparing. An address
// without "://" gives an empty host, which matches nothing.
juce::String hostOf(const juce::String& address)
{
    return address.fromFirstOccurrenceOf("://", false, false)
        .upToFirstOccurrenceOf("/", false, false)
        .upToFirstOccurrenceOf("?", false, false)
        .upToFirstOccurrenceOf("#", false, false)
        .upToFirstOccurrenceOf(":", false, false)
        .toLowerCase();
}

bool inflate(const juce::MemoryBlock& compressed, juce::int64 cap, juce::MemoryBlock& out)
{
    juce::GZIPDecompressorInputStream stream(new juce::MemoryInputStream(compressed, false), true,
                                             juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryOutputStream result(out, false);
    juce::HeapBlock<char> chunk(65536);
    juce::int64 total = 0;
    for (;;)
    {
        const int got = stream.read(chunk.get(), 65536);
        if (got <= 0)
            break;
        // Counted before writing, so the output never holds more than the cap; exactly the cap is
        // still allowed.
        total += got;
        // Inflating past the cap would let a few bytes of text fill the memory.
        if (total > cap)
            return false;
        result.write(chunk.get(), static_cast<std::size_t>(got));
    }
    result.flush();
    out.setSize(static_cast<std::size_t>(total));
    // Nothing inflated counts as a failure. A stream that breaks off early still returns true with
    // what it gave, and the hash check in restore, where a hash is recorded, catches that.
    return total > 0;
}

bool writeCaptureJson(const juce::File& folder, juce::int64 entryId, const juce::ValueTree& block)
{
    const auto address = [&block](const char* key) {
        const auto text = block.getProperty(key).toString();
        return isCatalogueAddress(text) ? text : juce::String();
    };
    t3k::CaptureInfo info;
    info.id = static_cast<int>(entryId);
    info.title = block.getProperty("t3kTitle").toString();
    info.creator = block.getProperty("t3kCreator").toString();
    info.url = address("t3kUrl");
    info.license = block.getProperty("t3kLicense").toString();
    info.imageUrl = address("t3kImage");
    return folder.createDirectory() && info.save(folder);
}
} // namespace

juce::StringArray pathParts(const juce::String& path)
{
    juce::StringArray parts;
    parts.addTokens(path.replaceCharacter('\\', '/'), "/", "");
    // Runs backwards so that removing an empty part does not shift those still to be checked.
    // Doubled and leading separators vanish this way.
    for (int i = parts.size(); --i >= 0;)
        if (parts[i].trim().isEmpty())
            parts.remove(i);
    return parts;
}

juce::String lastPart(const juce::String& path)
{
    const auto parts = pathParts(path);
    return parts.isEmpty() ? juce::String() : parts[parts.size() - 1];
}

juce::int64 originOfPath(const juce::String& path)
{
    const auto parts = pathParts(path);
    const int n = parts.size();
    // Expects the last three parts to be the catalogue folder, an entry folder starting with its
    // id, and the file. "TONE3000/42 Amp/Clean #7.nam" gives entry 42 and model 7, joined as (7 <<
    // 32) | 42 = 30064771114.
    if (n < 3 || parts[n - 3] != "TONE3000")
        return 0;
    const auto entry = idOf(parts[n - 2].upToFirstOccurrenceOf(" ", false, false));
    auto stem = parts[n - 1];
    if (stem.containsChar('.'))
        stem = stem.upToLastOccurrenceOf(".", false, false);
    // A name without the mark can be the bare model id, such as "7.nam"; other text fails in idOf
    // and gives 0.
    if (stem.contains(" #"))
        stem = stem.fromLastOccurrenceOf(" #", false, false);
    const auto model = idOf(stem);
    if (entry <= 0 || model <= 0)
        return 0;
    return (model << 32) | entry;
}

bool isOfKind(const juce::String& fileName, int blockType)
{
    const auto extension = fileName.fromLastOccurrenceOf(".", false, false).toLowerCase();
    // Needed because a name without a dot comes back whole as its own extension, and a file called
    // just "wav" would pass.
    if (!fileName.containsChar('.'))
        return false;
    const bool model = extension == "nam" || extension == "pnam";
    const bool response = extension == "wav" || extension == "aif" || extension == "aiff" || extension == "flac";
    if (blockType == tq::Amp)
        return model;
    if (blockType == tq::Cab || blockType == tq::IrHall)
        return response;
    // A negative type stands for either kind; block types not handled above accept no file.
    return blockType < 0 && (model || response);
}

bool fileStamp(const juce::String& path, juce::int64& length, juce::int64& modified)
{
    struct stat info = {};
    if (path.isEmpty() || ::stat(path.toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    length = static_cast<juce::int64>(info.st_size);
    // Seconds and nanoseconds are joined into milliseconds, so two saves within one second usually
    // still give different stamps.
    modified =
        static_cast<juce::int64>(info.st_mtim.tv_sec) * 1000 + static_cast<juce::int64>(info.st_mtim.tv_nsec) / 1000000;
    return true;
}

bool hashFile(const juce::File& file, juce::String& hash)
{
    // Cleared first, so a failed call leaves an empty hash and not an old one.
    hash.clear();
    if (!outside::isRegularFile(file.getFullPathName()))
        return false;
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return false;
    const auto length = stream.getTotalLength();
    const juce::SHA256 digest(stream, -1);
    // A read that stops early would hash only the start (or nothing: 64 zeros).
    if (!stream.getStatus().wasOk() || stream.getPosition() != length)
        return false;
    hash = digest.toHexString().toLowerCase();
    return true;
}

// Goes from cheap to costly: kind and size first, and the file is read in full only when a hash is
// recorded. A size of 0 or less means unknown, and an empty hash accepts on kind and size alone.
bool matches(const juce::File& candidate, juce::int64 size, const juce::String& hash, int blockType)
{
    if (!outside::isRegularFile(candidate.getFullPathName()) || !isOfKind(candidate.getFileName(), blockType))
        return false;
    if (size > 0 && candidate.getSize() != size)
        return false;
    if (hash.isEmpty())
        return true;
    juce::String actual;
    return hashFile(candidate, actual) && actual == hash;
}

juce::File find(const juce::String& path, juce::int64 size, const juce::String& hash,
                const juce::Array<juce::File>& searchFolders, int blockType)
{
    const auto name = lastPart(path);
    if (name.isEmpty())
        return {};

    const auto parts = pathParts(path);
    // Swaps another user's home folder for the current one. "C:\Users\anna\IR\room.wav" has
    // "Users" as its second part, so from is 3 and the candidate is "IR/room.wav" below this home;
    // "/home/anna/IR/room.wav" gives the same with from 2.
    const auto homeLike = [](const juce::String& part) { return part.equalsIgnoreCase("Users") || part == "home"; };
    int from = -1;
    if (parts.size() >= 3 && homeLike(parts[0]))
        from = 2;
    else if (parts.size() > 3 && homeLike(parts[1]))
        from = 3;
    if (from > 0)
    {
        juce::StringArray rest;
        for (int i = from; i < parts.size(); ++i)
            rest.add(parts[i]);
        const auto candidate =
            juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(rest.joinIntoString("/"));
        if (matches(candidate, size, hash, blockType))
            return candidate;
    }

    if (const auto origin = originOfPath(path); origin > 0)
    {
        // Undoes the packing of originOfPath: the low 32 bits are the entry, the high ones the
        // model. Matching by ids finds the file even if its folder or title was renamed.
        const auto entry = origin & 0xffffffff;
        const auto model = origin >> 32;
        const auto folders =
            t3k::Client::cacheFolder().findChildFiles(juce::File::findDirectories, false, juce::String(entry) + " *");
        for (const auto& folder : folders)
            for (const auto& candidate :
                 folder.findChildFiles(juce::File::findFiles, false, "*#" + juce::String(model) + ".*"))
                if (!candidate.getFileName().endsWith(".part") && matches(candidate, size, hash, blockType))
                    return candidate;
    }

    // One budget covers the search folders together and counts each file visited, matching or not.
    // When it runs out the search ends empty, even if later folders were not reached.
    int budget = kSearchBudget;
    for (const auto& folder : searchFolders)
    {
        if (folder.getFullPathName().isEmpty() || !folder.isDirectory())
            continue;
        for (const auto& entry :
             juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        {
            if (--budget <= 0)
                return {};
            const auto& candidate = entry.getFile();
            // The name is compared before matches, so only files of the same name are ever hashed.
            if (candidate.getFileName().equalsIgnoreCase(name) && matches(candidate, size, hash, blockType))
                return candidate;
        }
    }
    return {};
}

juce::File restoreFolder()
{
    return tq::platform::dataFolder().getChildFile("Aus Projekten");
}

juce::File restore(const juce::ValueTree& block, const juce::String& path)
{
    // Each call of this overload gets a full budget of its own; a caller with several blocks
    // passes a shared one to the other overload.
    juce::int64 budget = kBudgetPerDocument;
    return restore(block, path, budget);
}

juce::File restore(const juce::ValueTree& block, const juce::String& path, juce::int64& budget)
{
    const auto text = block.getProperty("fileData").toString();
    if (text.isEmpty())
        return {};
    juce::MemoryBlock compressed;
    if (!decodeMemoryBlockText(text, compressed, kFileDataLimit))
        return {};

    const juce::int64 recorded = static_cast<juce::int64>(block.getProperty("fileSize", 0));
    // The tightest of recorded size, embed limit and remaining budget applies. A block that
    // records 4096 bytes cannot inflate to more, and an unknown size falls back to the embed
    // limit.
    const juce::int64 cap = std::min({ recorded > 0 ? recorded : kEmbedLimit, kEmbedLimit, budget });
    juce::MemoryBlock bytes;
    if (cap <= 0 || !inflate(compressed, cap, bytes))
        return {};
    compressed.reset();

    // The digest is computed even when none is recorded, because it also names the target folder
    // and serves for comparing with a file already there.
    const auto digest = juce::SHA256(bytes).toHexString().toLowerCase();
    const auto expected = block.getProperty("fileHash").toString();
    if (expected.isNotEmpty() && expected != digest)
        return {};

    const auto given = block.hasProperty("fileName") ? block.getProperty("fileName").toString() : lastPart(path);
    const auto name = legalName(given, path);
    const int type = static_cast<int>(tq::typeFromId(block.getProperty("type").toString()));
    // Checked on the final name, since legalName may have changed it: a block gets only a file of
    // the kind it can load.
    if (!isOfKind(name, type))
        return {};

    juce::File base, target;
    if (const auto origin = originOfPath(path); origin > 0)
    {
        base = t3k::Client::cacheFolder();
        const auto parts = pathParts(path);
        const auto entryFolder = base.getChildFile(juce::File::createLegalFileName(parts[parts.size() - 2]));
        // A catalogue file returns to its place in the cache, where find will meet it by its ids
        // next time. The capture details are added only if the folder has none, so existing ones
        // are not overwritten.
        target = entryFolder.getChildFile(name);
        if (target.isAChildOf(base) && entryFolder.getParentDirectory() == base
            && !entryFolder.getChildFile("capture.json").existsAsFile()
            && block.getProperty("t3kTitle").toString().isNotEmpty())
            writeCaptureJson(entryFolder, origin & 0xffffffff, block);
    }
    else
    {
        base = restoreFolder();
        // The first 12 hex digits of the hash name the folder, so two different files called
        // "room.wav" land side by side and do not replace each other.
        target = base.getChildFile(digest.substring(0, 12)).getChildFile(name);
    }
    // The name and the entry folder are legal file names; the target still has to lie inside.
    if (!target.isAChildOf(base) || target.getParentDirectory().getParentDirectory() != base)
        return {};

    // Charged even when the same file already exists and nothing is written below.
    budget -= static_cast<juce::int64>(bytes.getSize());
    if (matches(target, static_cast<juce::int64>(bytes.getSize()), digest, type))
        return target;

    // What stands under this name by now differs from the recorded bytes or is absent, so it is
    // created or replaced.
    if (!target.getParentDirectory().createDirectory() || !tq::replaceFileChecked(target, bytes))
        return {};
    return target;
}

bool isCatalogueAddress(const juce::String& address)
{
    if (!t3k::isAllowedAddress(address))
        return false;
    // A test stand-in of the service answers on the loopback address, allowed only in tests.
    if (address.startsWith("http://127.0.0.1"))
        return true;
    const auto host = hostOf(address);
    // The leading dot admits subdomains only, not another domain that merely ends in the same
    // letters.
    return host == "tone3000.com" || host.endsWith(".tone3000.com");
}

juce::String encodeFileData(const void* data, std::size_t size)
{
    juce::MemoryOutputStream compressed;
    {
        // The inner scope ends the compressor before its output is read, because closing it writes
        // the end of the stream. The zlib format here is the one inflate expects.
        juce::GZIPCompressorOutputStream zlib(compressed, 9);
        zlib.write(data, size);
        zlib.flush();
    }
    return compressed.getMemoryBlock().toBase64Encoding();
}

bool pack(const juce::String& path, Packed& out)
{
    juce::int64 length = 0, modified = 0;
    // The stamp is taken before reading, so a change made meanwhile leaves an old stamp in the
    // cache and the file is packed again next time.
    if (!fileStamp(path, length, modified))
        return false;
    {
        // The lock covers only the lookup and later the insert, so a slow read does not block
        // other callers. Two of them may pack the same file at once; the later result stays.
        const std::lock_guard<std::mutex> lock(packLock);
        if (const auto it = packCache.find(path);
            it != packCache.end() && it->second.length == length && it->second.modified == modified)
        {
            out = it->second;
            return true;
        }
    }

    Packed fresh;
    fresh.modified = modified;
    const juce::File file(path);
    if (length <= kEmbedLimit)
    {
        juce::MemoryBlock bytes;
        juce::FileInputStream stream(file);
        if (!stream.openedOk())
            return false;
        bytes.setSize(static_cast<std::size_t>(length));
        if (length > 0 && stream.read(bytes.getData(), static_cast<int>(length)) != static_cast<int>(length))
            return false;
        // The file grew after its stamp was taken: take the new stamp next time.
        if (!stream.isExhausted())
            return false;
        fresh.length = length;
        fresh.hash = juce::SHA256(bytes).toHexString().toLowerCase();
        fresh.data = encodeFileData(bytes.getData(), bytes.getSize());
    }
    else
    {
        // A file above the embed limit is only hashed. Its data stays empty, which writeChain
        // takes as not to be embedded.
        if (!hashFile(file, fresh.hash))
            return false;
        fresh.length = length;
    }

    {
        const std::lock_guard<std::mutex> lock(packLock);
        juce::int64 held = 0;
        for (const auto& [key, entry] : packCache)
            if (key != path)
                held += entry.data.getNumBytesAsUTF8();
        // When the cache is full it is emptied as a whole, not entry by entry. The new entry is
        // stored in any case, so the file just packed is a hit at the next save.
        if (packCache.size() >= kPackEntries
            || held + static_cast<juce::int64>(fresh.data.getNumBytesAsUTF8()) > kPackBytes)
            packCache.clear();
        packCache[path] = fresh;
    }
    out = std::move(fresh);
    return true;
}
} // namespace tq::rescue
