// The list files of plug-in hosting ("Plugins.xml", "Plugin-LV2-Ordner.txt",
// "Plugin-Favoriten.txt"): what the program writes it reads back exactly, a list is never
// written back shorter than it was read, a file that could not be read is never written over,
// and a failed write keeps the old file.
#include "host/Host.h"
#include "support/FileSizeLimit.h"
#include "support/PluginDescriptions.h"

#include "base/OutsideText.h"
#include "base/Utf8Repair.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tq::test::TempHome;
namespace host = tq::host;

namespace
{
/** Random texts of every kind a name or path can hold: every plane, control characters,
    quotes, ampersands, a leading '<' or leading blanks, lengths from empty to `longest`. */
class RandomText
{
public:
    // With one standard library a fixed seed gives the same texts in every run, so a failing text
    // can be produced again.
    explicit RandomText(unsigned seed) : rng(seed) {}

    // Builds the text character by character up to a drawn length. A character found in `refused`
    // is dropped and another drawn, so refusing characters does not shorten the text.
    juce::String next(int longest, const juce::String& refused = {})
    {
        // Two shapes in ten begin with a "<" or with blanks. This beginning counts towards the
        // length, but it is not checked against `refused`, and it stays even when the length drawn
        // afterwards is 0.
        std::u32string text;
        const int shape = pick(0, 9);
        if (shape == 0)
            text += U"<";
        else if (shape == 1)
            text += U"  \t";
        // One text in four may reach `longest`; the others end at 24 characters, which keeps
        // hundreds of texts quick to compare while long ones still occur.
        const int length = pick(0, 3) == 0 ? pick(0, longest) : pick(0, std::min(longest, 24));
        while (static_cast<int>(text.size()) < length)
        {
            const char32_t c = character();
            if (!refused.containsChar(static_cast<juce::juce_wchar>(c)))
                text += c;
        }
        // The UTF-32 pointer carries no length, so the conversion ends at the first zero. The text
        // arrives whole only because character() never returns 0.
        return juce::String(
            juce::CharPointer_UTF32(reinterpret_cast<const juce::CharPointer_UTF32::CharType*>(text.c_str())));
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

private:
    // Draws the kind of character first and then one of that kind, so that rare kinds turn up as
    // often as a whole plane does. The ranges leave out 0, which would end the text, and the
    // surrogates 0xd800 to 0xdfff, which are no characters of their own.
    char32_t character()
    {
        switch (pick(0, 7))
        {
            case 0: return static_cast<char32_t>(pick(1, 0x1f)); // control characters
            case 1: return U"\"'&<>;#"[pick(0, 6)];
            case 2: return static_cast<char32_t>(pick(0x80, 0xff)); // what a byte copy is made of
            case 3: return static_cast<char32_t>(pick(0x100, 0xd7ff));
            case 4: return static_cast<char32_t>(pick(0xe000, 0xffff));
            case 5: return static_cast<char32_t>(pick(0x10000, 0x10ffff)); // the other planes
            default: return static_cast<char32_t>(pick(0x20, 0x7e));
        }
    }

    std::mt19937 rng;
};

/** Makes the next `known()`, `favourites()` and `lv2Folders()` read their files again, as a new
    process would: the path changes and comes back. */
void readAgainAsANewProcess(const TempHome& home)
{
    {
        // Each of the three lists has to be asked for while the other path is set. One that is not
        // would never notice the change and would keep what it holds in memory.
        TempHome elsewhere;
        host::known();
        host::favourites();
        (void) host::lv2Folders();
    }
    // Set only after `elsewhere` is gone, so that the path ends up as that of `home` whatever the
    // end of the other object does to the variable.
    setenv("XDG_CONFIG_HOME", home.folder.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
}

// Creates the folder as well, because some tests put a pipe or a link at the returned path, and
// neither mkfifo() nor symlink() makes missing parent folders.
juce::File settingsFile(const TempHome& home, const char* name)
{
    (void) home.settingsFolder().createDirectory();
    return home.settingsFolder().getChildFile(name);
}

// A failed ASSERT leaves only this helper. The test that called it is marked as failed but runs
// on.
void writeBytes(const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

// A file that cannot be read gives the same empty text as an empty file, so a comparison with an
// empty text does not show that the file exists.
std::string readBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    if (!file.loadFileAsData(block))
        return {};
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

/** Every field of a description the list file holds, for comparison. */
std::string fieldsOf(const juce::PluginDescription& d)
{
    // Times are compared as milliseconds, so a time rounded to seconds on its way through the file
    // would show as a difference.
    juce::StringArray fields { d.name,
                               d.descriptiveName,
                               d.pluginFormatName,
                               d.category,
                               d.manufacturerName,
                               d.version,
                               d.fileOrIdentifier,
                               juce::String(d.lastFileModTime.toMilliseconds()),
                               juce::String(d.lastInfoUpdateTime.toMilliseconds()),
                               juce::String(d.deprecatedUid),
                               juce::String(d.uniqueId),
                               juce::String(static_cast<int>(d.isInstrument)),
                               juce::String(d.numInputChannels),
                               juce::String(d.numOutputChannels),
                               juce::String(static_cast<int>(d.hasSharedContainer)),
                               juce::String(static_cast<int>(d.hasARAExtension)) };
    return fields.joinIntoString("|").toStdString();
}

/** How many types and blacklisted entries a list file holds. */
std::string typesWritten(const juce::File& list)
{
    // Counts in the file itself and not through host::known(), which holds only what fits its
    // caps. This way entries beyond the caps are counted too.
    const auto bytes = readBytes(list);
    const auto xml = tq::outside::parseXml(bytes.data(), bytes.size());
    if (xml == nullptr)
        return "unreadable";
    int types = 0, blacklisted = 0;
    for (const auto* child : xml->getChildIterator())
        ++(child->hasTagName("BLACKLISTED") ? blacklisted : types);
    return std::to_string(types) + " types, " + std::to_string(blacklisted) + " blacklisted";
}

/** A list file of `count` VST3 types and as many blacklisted entries, each file name padded to
    `nameLength` bytes. */
std::string listOf(int count, int nameLength = 0)
{
    // The number comes last in each file name, behind the padding. Long names therefore differ
    // only at their end, which makes comparing them as slow as it can be.
    std::string text = "<KNOWNPLUGINS>";
    const std::string padding(static_cast<std::size_t>(std::max(0, nameLength)), 'x');
    for (int i = 0; i < count; ++i)
    {
        const auto n = std::to_string(i);
        text += "<PLUGIN name=\"P" + n
                + "\" format=\"VST3\" category=\"Fx\" manufacturer=\"M\" version=\"1\" file=\"/p/" + padding + n
                + ".vst3\" uniqueId=\"" + n + "\" isInstrument=\"0\" fileTime=\"0\" infoUpdateTime=\"0\" "
                + "numInputs=\"2\" numOutputs=\"2\" isShell=\"0\" uid=\"" + n + "\"/>";
    }
    for (int i = 0; i < count; ++i)
        text += "<BLACKLISTED id=\"/p/Bad" + padding + std::to_string(i) + ".vst3\"/>";
    return text + "</KNOWNPLUGINS>";
}

/** Runs `body` in a child and waits at most `limitMs` for it; its exit code, or -1 when it had
    to be killed (a call that blocks or never ends). */
int withinTime(int limitMs, const std::function<int()>& body)
{
    // The child leaves by _exit(), so the test framework's exit handlers and buffered output,
    // copied by the fork, do not run a second time. A failed EXPECT in the child would not reach
    // the parent either, which is why `body` has to tell its result as an exit code.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    // Looks every 10 ms without blocking, so a quick child costs little time and a hanging one
    // cannot hold up the parent.
    for (int waited = 0; waited < limitMs; waited += 10)
    {
        // A child ended by a signal gives 128 plus its number, for example 139 for signal 11, so a
        // crash is not taken for the result 0.
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    // The child has been killed and collected by now, so it is not left behind as a zombie. Exit
    // codes run from 0 to 255, so -1 cannot be one of them.
    return -1;
}
} // namespace

//==============================================================================
TEST(KnownListFile, RandomDescriptionsAndBlacklistComeBackIdentical)
{
    TempHome home;
    // Asked for once before anything is added, so that the list is already tied to this home.
    // Otherwise the first addType() below could meet a list still holding another test's types.
    host::known();
    RandomText random(20261218);
    std::map<juce::String, std::string> written;
    std::vector<juce::String> blacklist;
    std::size_t identifierBytes = 0;
    for (int i = 0; i < 300; ++i)
    {
        juce::PluginDescription d;
        d.name = random.next(200);
        // JUCE writes the descriptive name only when it differs from the name and otherwise takes
        // the name when reading. Half of the types go each way.
        d.descriptiveName = random.pick(0, 1) == 0 ? d.name : random.next(200);
        // Most LV2 names hold characters up to U+00FF, which a byte copy is made of.
        d.pluginFormatName = i % 3 == 0 ? juce::String("VST3") : i % 3 == 1 ? juce::String("LV2") : random.next(12);
        d.category = random.next(40);
        d.manufacturerName = random.next(100);
        d.version = random.next(20);
        // Unique (JUCE keeps one type per file and id), the longest near a kilobyte.
        d.fileOrIdentifier = random.next(i == 7 ? 100000 : 1000) + juce::String(i);
        // Widened before the multiplication, since 2,000,000,000 * 1000 does not fit an int.
        // Negative values stand for times before 1970.
        d.lastFileModTime = juce::Time(static_cast<juce::int64>(random.pick(-2000000000, 2000000000)) * 1000);
        // The factor 977 gives times that are mostly no whole seconds, so lost milliseconds would
        // be noticed.
        d.lastInfoUpdateTime = juce::Time(static_cast<juce::int64>(random.pick(0, 2000000000)) * 977);
        // The whole int range, negative ids included, because an id has to keep its sign through
        // the text form in the file.
        d.uniqueId = random.pick(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        d.deprecatedUid = random.pick(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        d.isInstrument = random.pick(0, 1) == 1;
        d.numInputChannels = random.pick(0, 64);
        d.numOutputChannels = random.pick(0, 64);
        d.hasSharedContainer = random.pick(0, 1) == 1;
        d.hasARAExtension = random.pick(0, 1) == 1;
        identifierBytes += d.fileOrIdentifier.getNumBytesAsUTF8();
        host::known().addType(d);
        written[d.fileOrIdentifier] = fieldsOf(d);
    }
    // Genuine names that, taken as bytes, spell UTF-8: no byte copies, they stay.
    for (const auto* name : { "Tempo \xc3\x97\xc2\xbd", "\xc3\x83\xc2\xa9t\xc3\xa9", "\xc3\x8e\xc2\xbc" })
    {
        // The last name is U+00CE U+00BC. Taken as the bytes CE BC it would read as the single
        // letter U+03BC, so a repair applied to this list would change it.
        const auto d = tq::test::plugin(juce::String::fromUTF8(name), juce::String::fromUTF8(name), "LV2",
                                        "urn:genuine:" + juce::String::fromUTF8(name));
        host::known().addType(d);
        written[d.fileOrIdentifier] = fieldsOf(d);
    }
    for (int i = 0; i < 200; ++i)
    {
        // The index keeps two empty texts from becoming the same entry, which JUCE would list only
        // once.
        blacklist.push_back(random.next(300) + juce::String(i));
        host::known().addToBlacklist(blacklist.back());
    }
    // Over the cap, part of the list would stay unread, and the comparisons below would fail for a
    // reason this test is not about.
    ASSERT_LT(identifierBytes, host::kMostListedBytes) << "the test's list fits the caps";
    host::saveKnown();

    readAgainAsANewProcess(home);
    std::map<juce::String, std::string> read;
    for (const auto& type : host::known().getTypes())
        read[type.fileOrIdentifier] = fieldsOf(type);
    // The sizes are compared first because read[file] below adds an empty entry for a file that is
    // missing. Keyed by file, the types may come back in another order; the blacklist is compared
    // in its order.
    ASSERT_EQ(read.size(), written.size());
    for (const auto& [file, fields] : written)
        EXPECT_EQ(read[file], fields) << file;
    const auto readBlacklist = host::known().getBlacklistedFiles();
    EXPECT_EQ(std::vector<juce::String>(readBlacklist.begin(), readBlacklist.end()), blacklist);
}

TEST(KnownListFile, AListLongerThanItsCapsIsWrittenBackWhole)
{
    struct Case
    {
        const char* name;
        // `typesRead` is what the list in memory should hold, and it applies to the types and the
        // blacklist alike. What the file should hold after the save follows from `count`.
        int count, nameLength, typesRead;
    };
    // 5,200 entries: 5,000 read. 3,000 types sharing a 1 KB name: about 500 read, so that
    // JUCE's list does not spend seconds comparing names.
    const Case cases[] = {
        { "more entries than the cap", host::kMostListedTypes + 200, 0, host::kMostListedTypes },
        { "more bytes than the cap", 3000, 1024, 510 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempHome home;
        host::known();
        const auto list = settingsFile(home, "Plugins.xml");
        writeBytes(list, listOf(c.count, c.nameLength));
        readAgainAsANewProcess(home);
        // The tolerance is for the byte cap: the identifiers are 1,033 to 1,036 bytes long,
        // depending on the digits of their number, so the entry at which reading ends is not given
        // exactly.
        EXPECT_NEAR(host::known().getNumTypes(), c.typesRead, 5);
        EXPECT_NEAR(host::known().getBlacklistedFiles().size(), c.typesRead, 5);

        // A scan adds one; the save writes every entry, the new one too.
        host::known().addType(tq::test::plugin("New", "M", "VST3", "/p/New.vst3", 99999));
        host::saveKnown();
        // For the first case this is 5201 types and 5200 blacklisted, although only about 5,000 of
        // each were in memory. The entries that were not read have to come from the old file.
        const auto expected = std::to_string(c.count + 1) + " types, " + std::to_string(c.count) + " blacklisted";
        EXPECT_EQ(typesWritten(list), expected);

        // Emptied by the user, the list is empty on disk as well.
        host::clearKnownTypes();
        // Cleared through the host's functions and not by known().clear(), because the entries
        // beyond the caps, which the list in memory does not hold, have to go as well.
        host::clearKnownBlacklist();
        host::saveKnown();
        EXPECT_EQ(typesWritten(list), "0 types, 0 blacklisted");
    }
}

TEST(KnownListFile, AListThatCannotBeReadIsNeverWrittenOverAndReadAgainWhenItChanges)
{
    // Builds the file text with JUCE alone, without the host code under test. Half of such a text
    // has no closing tag, so it does not parse as XML.
    const auto good = [](const char* name) {
        juce::KnownPluginList list;
        list.addType(tq::test::plugin(name, "M", "VST3", "/p/" + juce::String(name) + ".vst3"));
        return list.createXml()->toString().toStdString();
    };
    // What a reader sees of a list another instance is writing: the start of it.
    const auto cut = [&](const char* name) { return good(name).substr(0, good(name).size() / 2); };

    // Replaced by the other instance's finished list: read then, this run's own type kept.
    {
        TempHome home;
        host::known();
        const auto list = settingsFile(home, "Plugins.xml");
        writeBytes(list, cut("Theirs"));
        readAgainAsANewProcess(home);
        EXPECT_EQ(host::known().getNumTypes(), 0);
        host::known().addType(tq::test::plugin("Ours", "M", "VST3", "/p/Ours.vst3"));
        writeBytes(list, good("Theirs"));
        // Nothing changed the path here, so known() itself has to notice the new content of the
        // file. It adds "Theirs" to the "Ours" already in memory, which makes 2.
        EXPECT_EQ(host::known().getNumTypes(), 2);
        host::saveKnown();
        EXPECT_EQ(typesWritten(list), "2 types, 0 blacklisted");
    }
    // Still changing when the list is saved: the file stays as it is.
    {
        TempHome home;
        host::known();
        const auto list = settingsFile(home, "Plugins.xml");
        writeBytes(list, cut("Theirs"));
        readAgainAsANewProcess(home);
        host::known().addType(tq::test::plugin("Ours", "M", "VST3", "/p/Ours.vst3"));
        // Seven bytes more than at the first reading and still no whole XML: the file differs from
        // what was read, which counts as another instance still writing.
        writeBytes(list, cut("Theirs") + "<PLUGIN");
        host::saveKnown();
        EXPECT_EQ(readBytes(list), cut("Theirs") + "<PLUGIN");
        // The unfinished file is not set aside either, since moving it would take it away from the
        // instance that is writing it. "Ours" stays in memory only.
        EXPECT_FALSE(list.getSiblingFile("Plugins.xml.refused").exists());
    }
    // Broken and unchanged between two reads: set aside whole, then the list is written.
    {
        TempHome home;
        host::known();
        const auto list = settingsFile(home, "Plugins.xml");
        writeBytes(list, cut("Theirs"));
        readAgainAsANewProcess(home);
        host::known().addType(tq::test::plugin("Ours", "M", "VST3", "/p/Ours.vst3"));
        // The file holds the same bytes as when it was read, so no one is finishing it. Its
        // content goes to "Plugins.xml.refused", and the new list holds "Ours" alone.
        host::saveKnown();
        EXPECT_EQ(readBytes(list.getSiblingFile("Plugins.xml.refused")), cut("Theirs"));
        EXPECT_EQ(typesWritten(list), "1 types, 0 blacklisted");
    }
}

TEST(KnownListFile, Lv2TextsAreRepairedOnlyInListsWrittenBeforeTheMark)
{
    const auto tempo = juce::String::fromUTF8("Tempo \xc3\x97\xc2\xbd"); // genuine; as bytes it spells "Tempo \u05fd"
    const auto mu = juce::String::fromUTF8("\xce\xbc-Law");
    struct Case
    {
        const char* name;
        bool marked;
        // A byte copy takes each UTF-8 byte for a character of its own: U+03BC, the bytes CE BC,
        // becomes U+00CE U+00BC. In the unmarked list this has to come back as U+03BC.
        juce::String written, read;
    };
    const Case cases[] = {
        { "our own list, a genuine name", true, tempo, tempo },
        { "our own list, a decoded name", true, mu, mu },
        { "a list from before the mark, a byte copy", false, tq::text::byteCopiedUtf8(mu), mu },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempHome home;
        host::known();
        juce::KnownPluginList list;
        list.addType(tq::test::plugin(c.written, c.written, "LV2", "urn:x"));
        auto xml = list.createXml();
        // Only a list saved by the host carries the mark, so the marked cases go through
        // saveKnown(). The XML that JUCE makes by itself has none and stands for an older list.
        if (c.marked)
        {
            host::known().addType(tq::test::plugin(c.written, c.written, "LV2", "urn:x"));
            host::saveKnown();
            // Empties the list in memory after the save, so the type checked below can only come
            // from the file.
            host::known().clear();
        }
        else
            writeBytes(settingsFile(home, "Plugins.xml"), xml->toString().toStdString());
        readAgainAsANewProcess(home);
        ASSERT_EQ(host::known().getNumTypes(), 1);
        EXPECT_EQ(host::known().getTypes()[0].name, c.read);
        EXPECT_EQ(host::known().getTypes()[0].manufacturerName, c.read);
    }
}

TEST(ListFiles, AFullDiskKeepsEveryOldList)
{
    TempHome home;
    (void) host::formats(); // made here, not in the child
    // The folder name alone is 250 bytes long, within the 255 a file name may have but over the
    // limit of 200 set below, so writing the folder list has to fail.
    const auto folder = home.folder.getChildFile("picked").getChildFile(juce::String::repeatedString("a", 250));
    ASSERT_TRUE(folder.createDirectory());
    const std::string oldList = listOf(3), oldFolders = "/old/folder\n", oldFavourites = "M | Old";
    writeBytes(settingsFile(home, "Plugins.xml"), oldList);
    writeBytes(settingsFile(home, "Plugin-LV2-Ordner.txt"), oldFolders);
    writeBytes(settingsFile(home, "Plugin-Favoriten.txt"), oldFavourites);
    // The lists are read before the limit is set, so the saves work with known old content and
    // what fails is the writing.
    readAgainAsANewProcess(home);
    ASSERT_EQ(host::known().getNumTypes(), 3);
    ASSERT_EQ(host::favourites().size(), 1);

    const auto longText = juce::String::repeatedString("x", 600);
    // Each of the three saves has more than 200 bytes to write: a text of 600 characters for the
    // types and the favourites, the long folder name for the folders.
    const int code = tq::test::withFileSizeLimit(200, [&] {
        for (int i = 0; i < 20; ++i)
            host::known().addType(
                tq::test::plugin("P" + juce::String(i), "M", "VST3", "/p/" + longText + juce::String(i)));
        host::saveKnown();
        host::rememberLv2Folder(folder);
        host::favourites().add("M | " + longText);
        host::saveFavourites();
        return 0;
    });
    // The 0 comes from the end of the body, so every save returned to its caller after the failed
    // write and none ended the process.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readBytes(settingsFile(home, "Plugins.xml")), oldList);
    EXPECT_EQ(readBytes(settingsFile(home, "Plugin-LV2-Ordner.txt")), oldFolders);
    EXPECT_EQ(readBytes(settingsFile(home, "Plugin-Favoriten.txt")), oldFavourites);
    EXPECT_EQ(home.settingsFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 3)
        << "no temporary file left";
}

//==============================================================================
TEST(Lv2FolderList, RandomFolderNamesComeBackInOrder)
{
    TempHome home;
    RandomText random(1812);
    juce::Array<juce::File> remembered;
    for (int i = 0; i < 40; ++i)
    {
        // A name of up to 255 bytes, without what a path or the list cannot hold and what
        // lilv would read as something else.
        auto name = random.next(60, "/:$~\r\n").trimCharactersAtEnd(".") + juce::String(i);
        // Shortened from the front, because the index at the end is what keeps the names apart.
        while (name.getNumBytesAsUTF8() > 255)
            name = name.substring(1);
        const auto folder = home.folder.getChildFile("picked").getChildFile(name);
        ASSERT_TRUE(folder.createDirectory()) << name;
        host::rememberLv2Folder(folder);
        remembered.add(folder);
    }
    readAgainAsANewProcess(home);
    EXPECT_EQ(host::lv2Folders(), remembered);
}

TEST(Lv2FolderList, ALineThatIsNoTextIsSkippedAndWrittenBackWithTheOthers)
{
    TempHome home;
    const auto a = home.folder.getChildFile("picked/a"), b = home.folder.getChildFile("picked/b"),
               c = home.folder.getChildFile("picked/c");
    ASSERT_TRUE(a.createDirectory() && b.createDirectory() && c.createDirectory());
    const auto list = settingsFile(home, "Plugin-LV2-Ordner.txt");
    // The single byte FC followed by "n" is no valid UTF-8. The escape ends before the "n", which
    // is no hexadecimal digit.
    const std::string bad = home.folder.getFullPathName().toStdString() + "/Gr\xfcn\n";
    const std::string before =
        a.getFullPathName().toStdString() + "\n" + bad + b.getFullPathName().toStdString() + "\n";
    writeBytes(list, before);
    readAgainAsANewProcess(home);
    EXPECT_EQ(host::lv2Folders(), juce::Array<juce::File>({ a, b }));

    host::rememberLv2Folder(c);
    // The new folder is added behind the bytes already there, so the unreadable line keeps its
    // place between the other two. Writing the list anew from memory would lose it.
    EXPECT_EQ(readBytes(list), before + c.getFullPathName().toStdString() + "\n");
    EXPECT_EQ(host::lv2Folders(), juce::Array<juce::File>({ a, b, c }));
}

TEST(Lv2FolderList, AListThatCannotBeReadIsNotWrittenOver)
{
    TempHome home;
    const auto a = home.folder.getChildFile("picked/a");
    ASSERT_TRUE(a.createDirectory());
    const auto list = settingsFile(home, "Plugin-LV2-Ordner.txt");
    std::string longList;
    // Grows until it is just past 1 MiB. The length so far serves as the number in each line, so
    // no two lines are the same.
    while (longList.size() <= 1024 * 1024)
        longList += "/some/folder/" + std::to_string(longList.size()) + "\n";
    writeBytes(list, longList);
    readAgainAsANewProcess(home);
    host::rememberLv2Folder(a);
    EXPECT_EQ(readBytes(list), longList);
}

TEST(Lv2FolderList, AFolderIsAddedInTheListsLineEndsAndNeverTakesItPastItsCap)
{
    TempHome home;
    const auto folder = home.folder.getChildFile("picked/new");
    ASSERT_TRUE(folder.createDirectory());
    const auto path = folder.getFullPathName().toStdString();
    // Lines of other folders up to `size` bytes in all.
    const auto listOfSize = [](std::size_t size) {
        // The last line fills up to exactly `size` bytes. For 100, four lines make 63 bytes, and
        // "/", 35 times "x" and a line end add 37. The margin of 40 is more than a line takes, so
        // the subtraction below cannot go under zero.
        std::string text;
        while (text.size() + 40 < size)
            text += "/some/folder/" + std::to_string(text.size()) + "\n";
        return text + "/" + std::string(size - text.size() - 2, 'x') + "\n";
    };
    const auto cap = static_cast<std::size_t>(host::kLv2FoldersCap);
    struct Case
    {
        const char* name;
        std::string before, after; // after: empty when the list must stay as it was
    };
    // In the last two cases the folder takes its path and one line end. Starting from the cap less
    // path.size() + 1 it ends exactly at the cap, which is allowed; starting one byte higher it
    // would end at the cap plus 1, so nothing may be written.
    const Case cases[] = {
        { "LF", "/a\n/b\n", "/a\n/b\n" + path + "\n" },
        { "CR LF", "/a\r\n/b\r\n", "/a\r\n/b\r\n" + path + "\r\n" },
        { "CR LF, the last line without its end", "/a\r\n/b", "/a\r\n/b\r\n" + path + "\r\n" },
        { "CR LF, the last line without its LF", "/a\r\n/b\r", "/a\r\n/b\r\n" + path + "\r\n" },
        { "a list the folder fills to its cap", listOfSize(cap - path.size() - 1),
          listOfSize(cap - path.size() - 1) + path + "\n" },
        { "a list the folder would take one byte past its cap", listOfSize(cap - path.size()), "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases share one home, so the file is replaced and read again each time. Otherwise
        // the folder remembered in the case before would still be in memory.
        const auto list = settingsFile(home, "Plugin-LV2-Ordner.txt");
        writeBytes(list, c.before);
        readAgainAsANewProcess(home);
        host::rememberLv2Folder(folder);
        const auto written = readBytes(list);
        EXPECT_LE(written.size(), cap);
        // Compared inside EXPECT_TRUE so that a failure does not print two texts as long as the
        // cap.
        EXPECT_TRUE(written == (c.after.empty() ? c.before : c.after));
        readAgainAsANewProcess(home);
        EXPECT_EQ(host::lv2Folders().contains(folder), !c.after.empty());
    }
}

TEST(Lv2FolderList, FoldersLilvWouldReadAsOthersAreRefused)
{
    TempHome home;
    const auto plain = home.folder.getChildFile("picked/plain");
    ASSERT_TRUE(plain.createDirectory());
    // JUCE joins the search path with ':'; lilv expands "$NAME" and "~/".
    for (const char* name : { "a:b", "a$HOME", "b$", "tilde~", "tilde~/inside" })
    {
        SCOPED_TRACE(name);
        const auto folder = home.folder.getChildFile("picked").getChildFile(name);
        ASSERT_TRUE(folder.createDirectory());
        EXPECT_FALSE(host::isLoadableLv2Folder(folder));
        host::rememberLv2Folder(folder);
        // Here the folder gets into the file without rememberLv2Folder(), as if written by hand.
        // Reading has to refuse it by itself and still go on to the line after it.
        writeBytes(settingsFile(home, "Plugin-LV2-Ordner.txt"),
                   folder.getFullPathName().toStdString() + "\n" + plain.getFullPathName().toStdString() + "\n");
        readAgainAsANewProcess(home);
        EXPECT_EQ(host::lv2Folders(), juce::Array<juce::File>({ plain }));
    }
    // The counterpart: a folder beside the refused ones is accepted, so it is the names that were
    // refused and not the place.
    EXPECT_TRUE(host::isLoadableLv2Folder(plain));
}

TEST(Lv2FolderList, AFolderWhoseDataFileIsAPipeOrEndlessIsNotHandedToTheFormat)
{
    TempHome home;
    const auto picked = home.folder.getChildFile("picked");
    const auto bundle = [&](const char* folder, const char* name) {
        const auto b = picked.getChildFile(folder).getChildFile(name);
        EXPECT_TRUE(b.createDirectory());
        return b;
    };
    const auto good = bundle("good", "Fine.lv2");
    ASSERT_TRUE(good.getChildFile("manifest.ttl").replaceWithText("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"));
    const auto pipe = bundle("pipe", "Pipe.lv2");
    // Opening a pipe for reading waits until someone opens it for writing, which no one does here.
    // A reader that simply opened the file would hang.
    ASSERT_EQ(::mkfifo(pipe.getChildFile("manifest.ttl").getFullPathName().toRawUTF8(), 0600), 0);
    const auto endless = bundle("endless", "Endless.lv2");
    ASSERT_EQ(::symlink("/dev/zero", endless.getChildFile("manifest.ttl").getFullPathName().toRawUTF8()), 0);
    const auto other = bundle("other", "Other.lv2");
    ASSERT_TRUE(other.getChildFile("manifest.ttl").replaceWithText("\n"));
    // The manifest of this bundle is an ordinary file and the pipe is a second one beside it, so
    // looking at manifest.ttl alone would not be enough to refuse the folder.
    ASSERT_EQ(::mkfifo(other.getChildFile("plugin.ttl").getFullPathName().toRawUTF8(), 0600), 0);
    // Files in /proc tell a size of 0: this one holds gigabytes.
    const auto proc = bundle("proc", "Proc.lv2");
    ASSERT_EQ(::symlink("/proc/self/pagemap", proc.getChildFile("manifest.ttl").getFullPathName().toRawUTF8()), 0);
    const auto large = bundle("large", "Large.lv2");
    ASSERT_TRUE(large.getChildFile("manifest.ttl").create());
    // truncate() gives the file its size, one byte over the cap, without writing any data.
    ASSERT_EQ(::truncate(large.getChildFile("manifest.ttl").getFullPathName().toRawUTF8(), host::kLv2DataFileCap + 1),
              0);

    std::string text;
    // "good" stands between refused folders, so a reader that gave up at the first bad one would
    // return an empty list.
    for (const char* folder : { "pipe", "endless", "good", "other", "proc", "large" })
        text += picked.getChildFile(folder).getFullPathName().toStdString() + "\n";
    writeBytes(settingsFile(home, "Plugin-LV2-Ordner.txt"), text);
    readAgainAsANewProcess(home);
    EXPECT_EQ(host::lv2Folders(), juce::Array<juce::File>({ picked.getChildFile("good") }));
    host::rememberLv2Folder(picked.getChildFile("pipe"));
    // Folders that are refused when read stay in the file, and remembering a refused one adds no
    // line.
    EXPECT_EQ(readBytes(settingsFile(home, "Plugin-LV2-Ordner.txt")), text);

    // The format made at the start reads the remembered folders: it must come back.
    EXPECT_EQ(withinTime(20000, [] { return host::makeFormats() != nullptr ? 0 : 1; }), 0);
}

//==============================================================================
TEST(FavouritesFile, ALineThatIsNoTextIsKeptAndAFileTooLongIsNotWrittenOver)
{
    {
        TempHome home;
        const auto file = settingsFile(home, "Plugin-Favoriten.txt");
        // The last key has no line end, and the second line holds the lone byte FC, which is no
        // valid UTF-8.
        writeBytes(file, "M | Echo\r\nM | Gr\xfcn\r\nM | Grit");
        readAgainAsANewProcess(home);
        EXPECT_EQ(host::favourites(), juce::StringArray({ "M | Echo", "M | Grit" }));
        host::favourites().add("M | Verb");
        host::saveFavourites();
        // The keys come first, in their order and with the CR LF of the old file, then the line
        // that was no text, byte for byte. The lines are separated, not ended, so nothing follows
        // the last.
        EXPECT_EQ(readBytes(file), "M | Echo\r\nM | Grit\r\nM | Verb\r\nM | Gr\xfcn");
    }
    {
        TempHome home;
        const auto file = settingsFile(home, "Plugin-Favoriten.txt");
        std::string longList;
        while (longList.size() <= 1024 * 1024)
            longList += "Maker | Plug-in " + std::to_string(longList.size()) + "\r\n";
        writeBytes(file, longList);
        readAgainAsANewProcess(home);
        // A file over the cap gives no keys at all, not the first part of them. Saving the one key
        // added now would otherwise replace the whole long list.
        EXPECT_TRUE(host::favourites().isEmpty());
        host::favourites().add("M | Verb");
        host::saveFavourites();
        EXPECT_EQ(readBytes(file), longList);
    }
}

TEST(FavouritesFile, AKeyIsAddedInTheFilesLineEndsAndNeverTakesItPastItsCap)
{
    const auto cap = static_cast<std::size_t>(host::kFavouritesCap);
    // LF lines of keys up to `size` bytes in all, the last without its end.
    const auto listOfSize = [](std::size_t size) {
        // Same way of filling as for the folders, but the last line is "M | " and as many "x" as
        // are left, without a line end, so a key added behind it needs a separator first.
        std::string text;
        while (text.size() + 40 < size)
            text += "M | Plug-in " + std::to_string(text.size()) + "\n";
        return text + "M | " + std::string(size - text.size() - 4, 'x');
    };
    const std::string key = "M | New";
    struct Case
    {
        const char* name;
        std::string before, after; // after: empty when the file must stay as it was
    };
    // The key has 7 bytes and needs one more for the separator. From the cap less 8 it ends
    // exactly at the cap; from the cap less 7 it would end one byte past it, so the file stays as
    // it was.
    const Case cases[] = {
        { "LF", "M | A\nM | B\n", "M | A\nM | B\n" + key },
        { "CR LF", "M | A\r\nM | B", "M | A\r\nM | B\r\n" + key },
        { "CR", "M | A\rM | B\r", "M | A\rM | B\r" + key },
        { "a file the key fills to its cap", listOfSize(cap - key.size() - 1),
          listOfSize(cap - key.size() - 1) + "\n" + key },
        { "a file the key would take one byte past its cap", listOfSize(cap - key.size()), "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempHome home;
        const auto file = settingsFile(home, "Plugin-Favoriten.txt");
        writeBytes(file, c.before);
        readAgainAsANewProcess(home);
        // A copy of the keys as read, taken before the new one is added. After the last reading,
        // the list must be this copy, with the key behind it only if it could be saved.
        const auto before = host::favourites();
        host::favourites().add(key);
        host::saveFavourites();
        const auto written = readBytes(file);
        EXPECT_LE(written.size(), cap);
        EXPECT_TRUE(written == (c.after.empty() ? c.before : c.after));
        readAgainAsANewProcess(home);
        auto expected = before;
        if (!c.after.empty())
            expected.add(key);
        EXPECT_EQ(host::favourites(), expected);
    }
}

TEST(FavouritesFile, RandomKeysComeBackIdentical)
{
    TempHome home;
    host::known();
    RandomText random(4711);
    host::favourites().clear();
    // A key is one line: one with what ends a line in it cannot be read back, and is taken out
    // when it is saved. The first starts with what the reader takes for a byte-order mark.
    juce::StringArray kept;
    for (int i = 0; i < 300; ++i)
    {
        // The index at the end keeps the keys from being empty or alike in short texts, so a key
        // lost or merged would change the list.
        const auto key =
            (i == 0 ? juce::String::charToString(0xfeff) : juce::String()) + random.next(300) + juce::String(i);
        host::favourites().add(key);
        if (!key.containsAnyOf("\r\n"))
            kept.add(key);
    }
    // Without at least one key holding a line break, the comparison after the save would not show
    // that such keys are taken out.
    ASSERT_LT(kept.size(), 300) << "the seed gives keys with line breaks";
    host::saveFavourites();
    // Checked before the file is read again: the save has to take the keys with line breaks out of
    // the list in memory too, so that memory and file agree.
    EXPECT_EQ(host::favourites(), kept);
    readAgainAsANewProcess(home);
    EXPECT_EQ(host::favourites(), kept);
}

TEST(PreferredFormatFile, IsReadThroughTheBoundedReader)
{
    struct Case
    {
        const char* name;
        // Puts the thing to be read at the given path; the case "missing" leaves the path empty.
        std::function<void(const juce::File&)> make;
        const char* expected;
    };
    const Case cases[] = {
        { "a name", [](const juce::File& f) { writeBytes(f, "LV2\n"); }, "LV2" },
        { "a name after a byte-order mark", [](const juce::File& f) { writeBytes(f, "\xef\xbb\xbfVST3"); }, "VST3" },
        { "another text", [](const juce::File& f) { writeBytes(f, "CLAP"); }, "" },
        { "missing", [](const juce::File&) {}, "" },
        { "a pipe", [](const juce::File& f) { ASSERT_EQ(::mkfifo(f.getFullPathName().toRawUTF8(), 0600), 0); }, "" },
        { "a link to an endless device",
          [](const juce::File& f) { ASSERT_EQ(::symlink("/dev/zero", f.getFullPathName().toRawUTF8()), 0); }, "" },
        { "longer than its cap",
          [](const juce::File& f) {
              // Begins with a valid name and is 4 bytes longer than the cap. A reader that cut the
              // text at the cap and trimmed the blanks would answer "VST3", so the empty answer
              // shows that the whole file was refused.
              writeBytes(f, "VST3" + std::string(static_cast<std::size_t>(host::kPreferredFormatCap), ' '));
          },
          "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempHome home;
        c.make(settingsFile(home, "Plugin-Format.txt"));
        // Runs in a child with a time limit, because a reader waiting at the pipe or reading the
        // endless device would otherwise hang the whole test program.
        EXPECT_EQ(withinTime(10000, [&] { return host::preferredFormat() == c.expected ? 0 : 1; }), 0);
    }
}
