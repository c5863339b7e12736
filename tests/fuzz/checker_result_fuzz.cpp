// Fuzz target of the checker's result file and of the plug-in list files: any bytes are written
// as the file that the plug-in checker leaves for the scanner and read the way the scanner reads
// it (the bounded reader with the result's cap, a description per element, one it could not
// open with its reason, the known list written and read back with what it keeps of the checked
// files); they are read as the known list file, written back and read again, which must give
// the same entries; as the LV2 folder list and the favourites; and as the record of plug-in
// creations in flight that a crash leaves behind. Whatever the bytes, this must end with the types taken or the result
// refused: no crash, no exception, no unbounded memory or time; and whenever the reader of outside XML accepts them,
// JUCE's parser must read them to the same tree (tests/fuzz/XmlDifferential.h). Built into the host tests, which run it
// over its corpus (tests/fixtures/fuzz/checker_result), and into a libFuzzer binary by scripts/fuzz-checker-result.sh.
#include "base/OutsideText.h"
#include "base/platform/Platform.h"
#include "host/CrashGuard.h"
#include "host/Host.h"
#include "tests/fuzz/XmlDifferential.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <climits>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The tests bring JUCE up themselves; the libFuzzer binary keeps it up for its whole run.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        // Held by a static so that the leak check at exit sees it as still in use.
        static const auto* keptUp = new juce::ScopedJuceInitialiser_GUI();
        (void) keptUp;
    }
    tq::fuzz::checkAgainstJuce(data, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    {
        // The known list file: what is written back is read back to the same entries.
        juce::KnownPluginList list;
        tq::host::detail::UnreadEntries unread;
        if (tq::host::detail::readKnownDocument(bytes, list, unread))
        {
            const auto written = tq::host::detail::knownDocument(list, unread)->toString().toStdString();
            juce::KnownPluginList again;
            tq::host::detail::UnreadEntries unreadAgain;
            if (!tq::host::detail::readKnownDocument(written, again, unreadAgain))
                __builtin_trap();
            const auto identities = [](const juce::KnownPluginList& l) {
                std::set<juce::String> out;
                for (const auto& t : l.getTypes())
                    out.insert(t.fileOrIdentifier + "\n" + juce::String(t.deprecatedUid) + "\n"
                               + juce::String(t.uniqueId));
                return out;
            };
            if (identities(again) != identities(list) || again.getBlacklistedFiles() != list.getBlacklistedFiles()
                || unreadAgain.types.size() > unread.types.size()
                || unreadAgain.blacklisted.size() > unread.blacklisted.size())
                __builtin_trap();
        }
        // Files longer than their caps are not read at all.
        std::vector<std::string> otherLines;
        if (static_cast<juce::int64>(size) <= tq::host::kFavouritesCap)
            (void) tq::host::detail::favouriteLines(bytes, otherLines);
        if (static_cast<juce::int64>(size) <= tq::host::kLv2FoldersCap)
            (void) tq::host::detail::lv2FolderLines(bytes);
    }
    const auto folder = tq::platform::privateTempFolder();
    if (folder.getFullPathName().isEmpty())
        return 0;
    const auto file = folder.getChildFile("checker-result-fuzz-" + juce::String(static_cast<int>(::getpid())) + ".xml");
    if (!file.replaceWithData(data, size))
        return 0;
    const auto xml = tq::outside::parseXmlFile(file, tq::outside::kCheckerResultCap);
    // The same bytes as the record of creations in flight that a crash left behind.
    std::vector<juce::PluginDescription> inFlight;
    (void) tq::host::readCreationRecord(file, inFlight);
    file.deleteFile();
    if (xml == nullptr)
        return 0;

    // As the scanner takes them: descriptions of the checked plug-in only (here the first one
    // named, whose path is a real file's, so at most PATH_MAX bytes), at most
    // kMostTypesOfOneCheck of them.
    juce::KnownPluginList list;
    juce::String checked;
    int taken = 0;
    for (auto* element : xml->getChildIterator())
    {
        juce::PluginDescription description;
        if (element->hasTagName("UNOPENED"))
        {
            // A plug-in the checker could not open: read as a description with its reason.
            juce::XmlElement asType(*element);
            asType.setTagName("PLUGIN");
            if (description.loadFromXml(asType))
                (void) (description.name + ": " + element->getStringAttribute("error"));
            continue;
        }
        if (taken >= tq::host::kMostTypesOfOneCheck || !description.loadFromXml(*element))
            continue;
        if (checked.isEmpty() && description.fileOrIdentifier.getNumBytesAsUTF8() <= PATH_MAX)
            checked = description.fileOrIdentifier;
        if (description.fileOrIdentifier == checked)
        {
            // As a known list's entry, with what it keeps of the checked files.
            tq::host::readCheckedFiles(description, *element);
            list.addType(description);
            ++taken;
        }
    }
    // The scanner saves the list; the next start reads it back through the same reader.
    if (const auto saved = list.createXml())
    {
        tq::host::writeCheckedFiles(*saved);
        if (const auto again = tq::outside::parseXml(saved->toString()); again == nullptr)
            __builtin_trap();
    }
    tq::host::forgetCheckedFiles();
    return 0;
}
