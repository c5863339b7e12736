// The guard against plug-ins that crash the program while they are created: the record of the
// creations in flight, what a record left behind does at the next start, and the stamps of
// checked plug-in files that send a changed plug-in through the checker again.
#include "host/CrashGuard.h"

#include "HostTestSupport.h"
#include "base/I18n.h"
#include "base/OutsideText.h"
#include "engine/AmpEngine.h"
#include "host/Host.h"
#include "host/HostPluginFactory.h"
#include "host/Scanner.h"
#include "support/FakePluginFormat.h"
#include "support/MessageLoop.h"
#include "support/PluginDescriptions.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <optional>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tq::test;
namespace host = tq::host;

namespace
{
/** Names of the plug-ins the record on disk names; nothing when there is no readable record. */
std::optional<std::multiset<juce::String>> recordedNames()
{
    std::vector<juce::PluginDescription> plugins;
    // A refused record gives nullopt rather than an empty set, so a comparison with expected names
    // fails instead of passing by accident.
    if (!host::readCreationRecord(host::creationRecordFile(), plugins))
        return std::nullopt;
    // A multiset, because two creations of the same plug-in can be in flight together and both
    // must be counted.
    std::multiset<juce::String> names;
    for (const auto& d : plugins)
        names.insert(d.name);
    return names;
}

/** A text of up to `most` characters from the whole of Unicode that XML can carry (surrogates,
    U+FFFE, U+FFFF and controls other than tab and line ends left out), markup characters and
    blanks made likely. */
juce::String randomXmlText(std::mt19937& random, int most)
{
    static const juce::juce_wchar likely[] = { '<', '>', '&', '"', '\'', ' ', '\t', '\n', '\r', '/', '=' };
    std::uniform_int_distribution<int> length(0, most);
    // Four kinds with equal chances: about a quarter of the characters are markup or blanks, a
    // quarter printable ASCII, and the rest come from the two higher ranges.
    std::uniform_int_distribution<int> kind(0, 3);
    juce::String text;
    // The length is drawn once, before the first character. A draw of 0 gives an empty text, so
    // empty names and makers are covered too.
    for (int n = length(random); --n >= 0;)
    {
        juce::juce_wchar c = 0;
        switch (kind(random))
        {
            // The distribution includes both ends, hence the size minus 1: 11 characters give the
            // indices 0 to 10.
            case 0: c = likely[std::uniform_int_distribution<int>(0, std::size(likely) - 1)(random)]; break;
            case 1: c = static_cast<juce::juce_wchar>(std::uniform_int_distribution<int>(0x20, 0x7e)(random)); break;
            // Ends just below the surrogates, which start at 0xd800. The next kind starts at
            // 0x10000, so nothing from 0xd800 to 0xffff is ever drawn.
            case 2: c = static_cast<juce::juce_wchar>(std::uniform_int_distribution<int>(0xa0, 0xd7ff)(random)); break;
            default: c = static_cast<juce::juce_wchar>(std::uniform_int_distribution<int>(0x10000, 0x10ffff)(random));
        }
        text += juce::String::charToString(c);
    }
    return text;
}

// Fills the fields that sameRecordedPlugin compares; a field added to one belongs in the other as
// well. C++ leaves the order in which arguments are evaluated open, so one seed can give different
// plug-ins with another compiler.
juce::PluginDescription randomRecordedPlugin(std::mt19937& random)
{
    auto d = plugin(randomXmlText(random, 40), randomXmlText(random, 20), random() % 2 == 0 ? "VST3" : "LV2",
                    (random() % 2 == 0 ? "/" : "http://") + randomXmlText(random, 80));
    // The generator gives 32 unsigned bits, so about half of the ids turn negative here and the
    // record has to carry the sign.
    d.uniqueId = static_cast<int>(random());
    d.deprecatedUid = static_cast<int>(random());
    return d;
}

// Compares these six fields and no others, so a difference in any other part of a description does
// not fail the round trip.
bool sameRecordedPlugin(const juce::PluginDescription& a, const juce::PluginDescription& b)
{
    return a.name == b.name && a.manufacturerName == b.manufacturerName && a.pluginFormatName == b.pluginFormatName
           && a.fileOrIdentifier == b.fileOrIdentifier && a.uniqueId == b.uniqueId
           && a.deprecatedUid == b.deprecatedUid;
}

/** A private home whose known list is empty and whose settings folder exists, in a process
    that takes the leftover records as the program does. */
struct GuardRig
{
    GuardRig()
    {
        // The home member is built before this body runs, so the records taken here are those of
        // the private home. Done first, it keeps leftovers out of the lists that are emptied
        // below.
        host::takeLeftoverCreationRecords();
        home.settingsFolder().createDirectory();
        host::known();
        // The list outlives a single test, so it is emptied by hand. In JUCE clear() drops the
        // types but keeps the blacklist, which is why the blacklist needs its own call.
        host::known().clear();
        host::known().clearBlacklistedFiles();
        FakeFormat::get().reset();
    }
    // The fake format is shared by the whole process. Without this reset its plug-ins, held
    // creations and failure text would reach the next test.
    ~GuardRig() { FakeFormat::get().reset(); }

    TempHome home;
};

/** The guard rig with the real checker beside this executable, which goes back to the default
    however the test ends. */
struct GuardRigWithChecker : GuardRig
{
    // The base class has already set up the private home and the empty list when the checker is
    // put in place.
    GuardRigWithChecker()
    {
        host::setScanHelperOverride(checkerProgram());
        // Ten seconds instead of the default 45, which the destructor restores.
        host::setPingLimitMs(10000.0);
    }
    // Runs before the base destructor, so the checker settings are back while the private home
    // still exists.
    ~GuardRigWithChecker()
    {
        host::setScanHelperOverride({});
        host::setPingLimitMs(45000.0);
    }
};

/** A private home whose known list file holds `text` before the list is first read there. */
struct HomeWithList
{
    explicit HomeWithList(const juce::String& text)
    {
        home.settingsFolder().createDirectory();
        // EXPECT rather than ASSERT: GoogleTest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(host::listFile().replaceWithText(text));
        // Must come after the file is written, since this first call in the new home is what reads
        // it.
        host::known();
    }
    TempHome home;
};

/** Checks a bundle as a scan of it does, with the checker beside this executable. */
void checkOnce(const juce::File& bundle)
{
    // An ASSERT that fails in this helper leaves the helper and not the test, so callers go on to
    // check the number of listed types themselves.
    host::Scanner scanner;
    bool finished = false;
    scanner.onFinished = [&](int, const juce::StringArray&) { finished = true; };
    scanner.startItems({ bundle });
    // The scan reports back through the message loop, so the wait has to run that loop; sleeping
    // here would hold the answer up until the time limit.
    ASSERT_TRUE(pumpUntil([&] { return finished; }, 60000));
}

/** Creates a plug-in through the program's factory and waits for the answer: whether an
    instance came, and the error text. */
bool createThroughFactory(const juce::PluginDescription& description, juce::String& error)
{
    // Empty until the callback has run, which tells "no answer yet" from "answered without an
    // instance".
    std::optional<bool> created;
    host::pluginFactory().create(description, 48000.0, 64,
                                 [&](std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& e) {
                                     // The instance belongs to the callback's parameter and is
                                     // destroyed when the callback returns; the caller learns just
                                     // that there was one.
                                     created = instance != nullptr;
                                     error = e;
                                 });
    EXPECT_TRUE(pumpUntil([&] { return created.has_value(); }, 60000));
    // After a timeout this counts as not created, and the caller's error text stays as it was
    // passed in.
    return created.value_or(false);
}

/** The record file of a process id in the current data folder. */
juce::File recordOf(pid_t pid)
{
    // Process id 1 gives "Plugin-Erstellung-1.xml", and the lock beside it is the same name with
    // "lock" as its extension. The tests use this to place records under ids other than their own.
    return host::creationRecordFile().getSiblingFile("Plugin-Erstellung-" + juce::String(pid) + ".xml");
}

/** A child process that holds the locks of the given files (made when missing) until it is
    dropped, as a running program holds the one beside its record. */
class LockHolder
{
public:
    explicit LockHolder(const std::vector<juce::File>& files)
    {
        // Built before the fork, because making strings allocates memory, and another thread may
        // have held the allocator's lock at the moment of the fork.
        std::vector<std::string> paths;
        for (const auto& f : files)
            paths.push_back(f.getFullPathName().toStdString());
        // Two pipes, one for each direction: a byte on the first says that the locks are held, and
        // the closing of the second tells the child to end.
        int ready[2] = { -1, -1 };
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        pid = ::fork();
        // The child first closes its own copy of the writing end of the release pipe. With that
        // copy open, its read below would never see the end of the pipe and the child would never
        // finish.
        if (pid == 0)
        {
            // Only calls that are safe after fork in a process with threads.
            ::close(release[1]);
            for (const auto& path : paths)
            {
                // The descriptor is left open on purpose: a flock lasts as long as its open file
                // does, so these locks go when the child exits.
                const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
                // Leaving early closes the ready pipe without a byte. The parent then reads 0
                // bytes and holding stays false.
                if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                    ::_exit(1);
            }
            char c = 'x';
            (void) !::write(ready[1], &c, 1);
            (void) !::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // The parent has closed its own writing end of the ready pipe by now; otherwise the read
        // below would wait forever if the child failed before writing.
        char c = 0;
        // Waits for the child's byte, so once the constructor returns with holding true, every
        // lock has been taken and no test has to guess a delay.
        holding = pid > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }

    // The pipe is closed before the wait: the child ends only when it sees that close, so the
    // other order would wait forever. The wait also keeps a zombie from being left to later tests
    // that count them.
    ~LockHolder()
    {
        ::close(release[1]);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }

    // A copy would close the same pipe and wait for the same child a second time.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Callers must check this before they rely on the locks; it stays false when a pipe, the fork
    // or a lock failed.
    bool holding = false;

private:
    // Stays -1 when the pipes could not be made, and then the destructor has no child to wait for.
    pid_t pid = -1;
    int release[2] = { -1, -1 };
};

/** A folder standing for a plug-in bundle, with a library and a data file. */
juce::File makeGuardBundle(const juce::File& where)
{
    EXPECT_TRUE(where.getChildFile("Contents/x86_64-linux").createDirectory());
    EXPECT_TRUE(where.getChildFile("Contents/x86_64-linux/Lib.so").replaceWithText("library"));
    // An empty file: it belongs to the bundle but adds nothing to its size, so the whole bundle
    // measures the 7 bytes of "library".
    EXPECT_TRUE(where.getChildFile("Contents/Resources/data.txt").create());
    return where;
}
} // namespace

TEST(CrashGuard, TheRecordReadsBackWhatWasWrittenForRandomPlugins)
{
    const TempHome home;
    const auto file = home.folder.getChildFile("record.xml");
    // A fixed seed, so a round that fails can be run again with the same plug-ins.
    std::mt19937 random(20261218);
    for (int round = 0; round < 100; ++round)
    {
        SCOPED_TRACE(round);
        std::vector<juce::PluginDescription> written;
        // From 0 to 24 plug-ins. The rounds share one file, so a record must fully replace the one
        // before it, and an empty round must remove what an earlier round left.
        const int count = static_cast<int>(random() % 25);
        for (int i = 0; i < count; ++i)
            written.push_back(randomRecordedPlugin(random));
        juce::String error;
        ASSERT_TRUE(host::writeCreationRecord(file, written, &error)) << error;
        std::vector<juce::PluginDescription> read;
        if (written.empty())
        {
            EXPECT_FALSE(file.exists()) << "an empty record is removed";
            EXPECT_FALSE(host::readCreationRecord(file, read));
            continue;
        }
        ASSERT_TRUE(host::readCreationRecord(file, read));
        // Stops the test on a difference in length, since the loop below uses one index for both
        // lists.
        ASSERT_EQ(read.size(), written.size());
        // Compared place by place, so the record has to keep the order as well as the contents.
        for (std::size_t i = 0; i < read.size(); ++i)
            EXPECT_TRUE(sameRecordedPlugin(read[i], written[i])) << written[i].createXml()->toString();
    }
}

TEST(CrashGuard, ARecordThatIsCutTooLongOrForeignIsRefused)
{
    const TempHome home;
    const auto file = home.folder.getChildFile("record.xml");
    ASSERT_TRUE(host::writeCreationRecord(file, { plugin("A", "M", "VST3", "/a.vst3") }));
    // A valid record that the first two cases spoil in one way each, so the refusal comes from
    // that change alone.
    const auto text = file.loadFileAsString();
    struct Case
    {
        const char* name;
        juce::String content;
    };
    // Dropping 10 characters cuts into the 11 of the closing tag. The long case is well-formed XML
    // of the cap plus 21 characters, 10 for the opening and 11 for the closing tag, so its length
    // is the one reason to refuse it.
    const Case cases[] = {
        { "cut", text.dropLastCharacters(10) },
        { "another document", text.replace("CREATING", "KNOWNPLUGINS") },
        { "not XML", "no record" },
        { "longer than the cap", "<CREATING>"
                                     + juce::String::repeatedString(" ", static_cast<int>(host::kCreationRecordCap))
                                     + "</CREATING>" },
        { "empty", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(file.replaceWithText(c.content));
        // Starts with an old entry, to show that a refusal empties the caller's list instead of
        // leaving it as it was.
        std::vector<juce::PluginDescription> read { plugin("stale", "", "VST3", "/x") };
        EXPECT_FALSE(host::readCreationRecord(file, read));
        EXPECT_TRUE(read.empty());
    }
}

TEST(CrashGuard, TheRecordNamesEveryCreationInFlightFromAnyThread)
{
    GuardRig rig;
    constexpr int threads = 8;
    // Sized before the threads start and never resized after that. Each thread writes just its own
    // element, so the tickets need no lock, and join() makes them visible here.
    std::vector<int> tickets(threads, 0);
    {
        std::atomic<int> ready { 0 };
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([&, i] {
                // A starting line: no thread goes on until all eight have arrived, so that the
                // calls to beginCreation overlap as much as possible.
                ready.fetch_add(1);
                while (ready.load() < threads)
                    std::this_thread::yield();
                tickets[static_cast<std::size_t>(i)] =
                    host::beginCreation(plugin("P" + juce::String(i), "M", "VST3", "/p" + juce::String(i)));
            });
        for (auto& w : workers)
            w.join();
    }
    std::multiset<juce::String> all;
    for (int i = 0; i < threads; ++i)
        all.insert("P" + juce::String(i));
    // The threads finish in no fixed order; comparing multisets leaves the order in the record
    // open.
    EXPECT_EQ(recordedNames(), all);

    // Half of them end on other threads, in any order.
    {
        std::vector<std::thread> workers;
        // Ends the even numbers 0, 2, 4 and 6, so P1, P3, P5 and P7 must remain. A ticket may be
        // ended on a thread other than the one that began it.
        for (int i = 0; i < threads; i += 2)
            workers.emplace_back([&, i] { host::endCreation(tickets[static_cast<std::size_t>(i)]); });
        for (auto& w : workers)
            w.join();
    }
    std::multiset<juce::String> odd;
    for (int i = 1; i < threads; i += 2)
        odd.insert("P" + juce::String(i));
    EXPECT_EQ(recordedNames(), odd);
    host::endCreation(tickets[0]); // ended already: changes nothing
    EXPECT_EQ(recordedNames(), odd);

    for (int i = 1; i < threads; i += 2)
        host::endCreation(tickets[static_cast<std::size_t>(i)]);
    // Ending the last creation takes the file away rather than leaving a record that names
    // nothing.
    EXPECT_FALSE(host::creationRecordFile().exists());
}

TEST(CrashGuard, EachCreationIsRecordedUntilTheEngineHasInstalledAndPreparedIt)
{
    GuardRig rig;
    auto& fake = FakeFormat::get();
    FakeSpec spec;
    spec.name = "Fake Echo";
    const auto echo = fake.add("fake:echo", spec);
    spec.name = "Fake Drive";
    const auto drive = fake.add("fake:drive", spec);

    // A chain restored with two of one plug-in and another: all three creations are held.
    fake.holdCreations = true;
    int answered = 0;
    // Each entry is what the record on disk named at the moment a callback ran, which cannot be
    // seen any more once create() has finished with it.
    std::vector<std::optional<std::multiset<juce::String>>> seenInCallback;
    auto& factory = host::pluginFactory();
    for (const auto& d : { echo, echo, drive })
        factory.create(d, 48000.0, 64, [&](std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String&) {
            // Here the engine installs and prepares the instance: still recorded.
            seenInCallback.push_back(recordedNames());
            // Destroys the instance before the answer is counted, so no plug-in is alive when the
            // wait below ends.
            instance.reset();
            ++answered;
        });
    // Checked before the message loop has run at all: create() must write the record itself, not
    // leave it to the posted work.
    EXPECT_EQ(recordedNames(), (std::multiset<juce::String> { "Fake Echo", "Fake Echo", "Fake Drive" }));
    // The format manager posts each creation to the message loop, where the fake holds it.
    pumpUntil([] { return false; }, 100);
    // The pump before this had a condition that is never true, so it ran the loop for its full 100
    // ms and gave any early answer time to show up.
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(recordedNames(), (std::multiset<juce::String> { "Fake Echo", "Fake Echo", "Fake Drive" }));

    fake.release();
    ASSERT_TRUE(pumpUntil([&] { return answered == 3; }));
    // The three callbacks see 3, 2 and 1 names. A creation is still recorded inside its own
    // callback and leaves the record before the next callback runs.
    EXPECT_EQ(seenInCallback[0], (std::multiset<juce::String> { "Fake Echo", "Fake Echo", "Fake Drive" }));
    EXPECT_EQ(seenInCallback[1], (std::multiset<juce::String> { "Fake Echo", "Fake Drive" }));
    EXPECT_EQ(seenInCallback[2], (std::multiset<juce::String> { "Fake Drive" }));
    EXPECT_FALSE(host::creationRecordFile().exists());

    // One that fails is no longer in flight either.
    fake.holdCreations = false;
    fake.failWith = "Plugin was located, but could not be opened";
    // No instance is expected here, yet the record must still name the plug-in during the callback
    // and be gone afterwards, exactly as with a success.
    factory.create(drive, 48000.0, 64, [&](std::unique_ptr<juce::AudioPluginInstance>, const juce::String&) {
        seenInCallback.push_back(recordedNames());
    });
    ASSERT_TRUE(pumpUntil([&] { return seenInCallback.size() == 4; }));
    EXPECT_EQ(seenInCallback.back(), (std::multiset<juce::String> { "Fake Drive" }));
    EXPECT_FALSE(host::creationRecordFile().exists());
}

TEST(CrashGuard, ALeftoverRecordBlacklistsItsPluginsBeforeAnyCreationAndIsReportedOnce)
{
    GuardRig rig;
    auto& fake = FakeFormat::get();
    FakeSpec spec;
    spec.name = "Fake Crash";
    const auto crash = fake.add("fake:crash", spec);
    spec.name = "Fake Echo";
    const auto echo = fake.add("fake:echo", spec);
    host::known().addType(crash);
    host::known().addType(echo);
    // Forced into the list by hand, never listed: named by its file.
    const auto forced = plugin("", "", "VST3", "/opt/forced/Forced.vst3");
    // Written under this process's own record name, the very file that beginCreation is about to
    // use. Were the leftover not taken first, the new record would overwrite it and both names
    // would be lost.
    ASSERT_TRUE(host::writeCreationRecord(host::creationRecordFile(), { crash, forced }));

    // The first thing after the start is a creation of another plug-in: the leftover is handled
    // before the new record replaces it.
    juce::PluginDescription found;
    ASSERT_TRUE(host::pluginFactory().find(echo, found));
    const int ticket = host::beginCreation(echo);
    // The record now names the new creation alone; the leftover's entries have not been carried
    // over.
    EXPECT_EQ(recordedNames(), (std::multiset<juce::String> { "Fake Echo" }));
    host::endCreation(ticket);

    // The type is still in the list, so it is the blacklist that makes find() refuse it.
    EXPECT_FALSE(host::pluginFactory().find(crash, found)) << "blacklisted: not created";
    EXPECT_FALSE(host::pluginFactory().find(forced, found));
    // Read from the disk and not from memory: the blacklisting has to be saved at once to survive
    // another crash in this run.
    const auto saved = tq::outside::parseXmlFile(host::listFile());
    ASSERT_NE(saved, nullptr);
    std::set<juce::String> blacklisted;
    for (auto* e : saved->getChildWithTagNameIterator("BLACKLISTED"))
        blacklisted.insert(e->getStringAttribute("id"));
    EXPECT_EQ(blacklisted, (std::set<juce::String> { "fake:crash", "/opt/forced/Forced.vst3" }));
    // Two types and two blacklisted entries make 4 elements.
    EXPECT_EQ(saved->getNumChildElements(), 4) << "both types stay listed";

    // The second plug-in has no name, so it is reported by its file name without the extension.
    EXPECT_EQ(host::takePluginsSkippedAtStart(), juce::StringArray({ "Fake Crash", "Forced" }));
    EXPECT_EQ(host::takePluginsSkippedAtStart(), juce::StringArray());
}

TEST(CrashGuard, ARecordIsLeftBehindWhenNoProcessHoldsItWhateverRunsUnderItsId)
{
    GuardRig rig;
    auto& fake = FakeFormat::get();
    FakeSpec spec;
    spec.name = "Fake Busy";
    const auto busy = fake.add("fake:busy", spec);
    spec.name = "Fake Reused";
    const auto reused = fake.add("fake:reused", spec);
    spec.name = "Fake Ended";
    const auto ended = fake.add("fake:ended", spec);
    // A process that has ended (reaped at once, so its id is free).
    const pid_t gone = ::fork();
    // _exit leaves at once, without running the test program's exit handlers a second time in the
    // child.
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    // Waiting for the child removes its zombie, which would otherwise still occupy the id.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    // A program that runs holds the lock beside its record: here a child stands for it under
    // the id of init. The id of this test's parent now belongs to a process that never wrote
    // the record under it (as after a reboot, when ids start again from the bottom).
    ASSERT_TRUE(host::writeCreationRecord(recordOf(1), { busy }));
    ASSERT_TRUE(host::writeCreationRecord(recordOf(::getppid()), { reused }));
    ASSERT_TRUE(host::writeCreationRecord(recordOf(gone), { ended }));
    // Locks the file beside the first record only. The other two records have no holder, and that
    // is what marks them as left behind, although the parent process is running.
    const LockHolder running({ recordOf(1).withFileExtension("lock") });
    ASSERT_TRUE(running.holding);

    const auto skipped = host::takePluginsSkippedAtStart();
    // Compared as a set, because the order in which the leftovers are found is left open.
    EXPECT_EQ(std::set<juce::String>(skipped.begin(), skipped.end()),
              (std::set<juce::String> { "Fake Ended", "Fake Reused" }));
    const auto blacklist = host::known().getBlacklistedFiles();
    EXPECT_TRUE(blacklist.contains("fake:reused"));
    EXPECT_TRUE(blacklist.contains("fake:ended"));
    EXPECT_FALSE(blacklist.contains("fake:busy"));
    for (const auto pid : { ::getppid(), gone })
    {
        EXPECT_FALSE(recordOf(pid).exists());
        // Finding out whether a record is held must not leave a lock file behind.
        EXPECT_FALSE(recordOf(pid).withFileExtension("lock").exists());
    }
    EXPECT_TRUE(recordOf(1).existsAsFile()) << "the running program's own";
}

TEST(CrashGuard, ThisProcessHoldsItsRecordOnlyWhileItNamesACreation)
{
    GuardRig rig;
    const auto lock = host::creationRecordFile().withFileExtension("lock");
    const auto d = plugin("Fake Echo", "M", "VST3", "fake:echo");
    const int ticket = host::beginCreation(d);
    ASSERT_TRUE(host::creationRecordFile().existsAsFile());
    // Opened without O_CREAT, so it fails unless beginCreation has made the file. A separate open
    // has a lock of its own, so flock conflicts here even inside one process.
    const int probe = ::open(lock.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE(probe, 0) << "the lock beside the record";
    // LOCK_NB makes the call fail at once; without it the test would wait for a lock that it holds
    // itself.
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "held while the creation is in flight";
    host::endCreation(ticket);
    // The descriptor still refers to the lock file even after its name has been removed, so the
    // release can be tried on it.
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0) << "given up with the record";
    ::close(probe);
    EXPECT_FALSE(host::creationRecordFile().exists());
    EXPECT_FALSE(lock.exists());
}

TEST(CrashGuard, ARealRecordIsFoundWhateverLiesBesideIt)
{
    GuardRig rig;
    auto& fake = FakeFormat::get();
    FakeSpec spec;
    spec.name = "Fake Crash";
    const auto crash = fake.add("fake:crash", spec);
    const auto folder = host::creationRecordFile().getParentDirectory();
    // Far above the highest process id Linux hands out, so no running process can have it.
    const auto real = recordOf(999999999);
    ASSERT_TRUE(host::writeCreationRecord(real, { crash }));
    // The crash was the first of them; all that follows came later.
    ASSERT_TRUE(real.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(1)));

    std::vector<juce::File> held;
    // The 2000 files come to 500 without an id, 200 held, 800 empty and 500 that name nothing. A
    // search that stops after a number of files, or looks at the newest first and gives up, would
    // miss the real record.
    for (int i = 0; i < 2000; ++i)
    {
        const auto n = juce::String(100000 + i);
        switch (i % 4)
        {
            case 0: // no process id
                ASSERT_TRUE(folder.getChildFile("Plugin-Erstellung-x" + n + ".xml").replaceWithText("<CREATING/>"));
                break;
            case 1: // records of processes that still run
                // Of the 500 numbers that land here, the first 200 become held records (i = 1, 5,
                // up to 797); the other 300 fall through and are left empty.
                if (held.size() < 200)
                {
                    ASSERT_TRUE(folder.getChildFile("Plugin-Erstellung-" + n + ".xml").replaceWithText("<CREATING/>"));
                    // The lock file is what gets held, not the record, as with a running program.
                    held.push_back(folder.getChildFile("Plugin-Erstellung-" + n + ".lock"));
                    break;
                }
                [[fallthrough]];
            case 2: // left behind empty
                ASSERT_TRUE(folder.getChildFile("Plugin-Erstellung-" + n + ".xml").create());
                break;
            default: // left behind naming nothing
                ASSERT_TRUE(folder.getChildFile("Plugin-Erstellung-" + n + ".xml").replaceWithText("<CREATING/>"));
        }
    }
    const LockHolder running(held);
    ASSERT_TRUE(running.holding);

    // Just the one real name comes out: the empty records and those that name nothing add no entry
    // to the report.
    EXPECT_EQ(host::takePluginsSkippedAtStart(), juce::StringArray({ "Fake Crash" }));
    EXPECT_TRUE(host::known().getBlacklistedFiles().contains("fake:crash"));
    EXPECT_FALSE(real.exists());
    int recordsLeft = 0;
    // The pattern also matches the names that start with "x", which carry no process id; they
    // count as 0 here.
    for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "Plugin-Erstellung-*.xml"))
        recordsLeft += f.getFileName().startsWith("Plugin-Erstellung-x") ? 0 : 1;
    EXPECT_EQ(recordsLeft, 200) << "those still held stay, the others are gone";
}

TEST(CrashGuard, ABlacklistingThatAnotherProcessSavedSurvivesThisProcesssSave)
{
    GuardRig rig;
    const auto a = plugin("A", "M", "VST3", "/opt/a.vst3");
    const auto b = plugin("B", "M", "VST3", "/opt/b.vst3");
    host::known().addType(a);
    host::known().addType(b);
    host::known().addToBlacklist("/opt/taken-back.vst3");
    // Puts a first state on disk with one blacklisted entry, so that the later save can tell what
    // this run removed from what another process added.
    host::saveKnown();
    // The user takes one back in this run, and meanwhile another instance's start finds that B
    // crashed its last run and saves the list with B blacklisted.
    host::known().removeFromBlacklist("/opt/taken-back.vst3");
    {
        // Stands for the other instance's list. It was read before the entry was taken back, so it
        // still blacklists that one and adds B.
        juce::KnownPluginList other;
        other.addType(a);
        other.addType(b);
        other.addToBlacklist("/opt/taken-back.vst3");
        other.addToBlacklist(b.fileOrIdentifier);
        ASSERT_TRUE(host::listFile().replaceWithText(other.createXml()->toString()));
    }
    // This instance saves later (a scan found another plug-in).
    host::known().addType(plugin("C", "M", "VST3", "/opt/c.vst3"));
    // Neither side may simply win. Writing memory alone would lose B's blacklisting, and taking
    // over the file's blacklist whole would bring back the entry that this run removed.
    host::saveKnown();

    EXPECT_TRUE(host::known().getBlacklistedFiles().contains(b.fileOrIdentifier)) << "not created here either";
    const auto saved = tq::outside::parseXmlFile(host::listFile());
    ASSERT_NE(saved, nullptr);
    std::set<juce::String> blacklisted;
    for (auto* e : saved->getChildWithTagNameIterator("BLACKLISTED"))
        blacklisted.insert(e->getStringAttribute("id"));
    EXPECT_EQ(blacklisted, (std::set<juce::String> { b.fileOrIdentifier })) << "what this run took back stays out";
    EXPECT_EQ(saved->getNumChildElements(), 4) << "the three types and the one blacklisted";
}

TEST(CrashGuard, AnUnreadableLeftoverIsRemovedAndBlamesNoPlugin)
{
    GuardRig rig;
    // Cut in the middle of an attribute, as when the program dies while writing. The name "Cut"
    // can be made out in it but must not be used.
    ASSERT_TRUE(host::creationRecordFile().replaceWithText("<CREATING><PLUGIN name=\"Cut"));
    EXPECT_EQ(host::takePluginsSkippedAtStart(), juce::StringArray());
    EXPECT_FALSE(host::creationRecordFile().exists());
    EXPECT_EQ(host::known().getBlacklistedFiles().size(), 0);
}

TEST(CrashGuard, TheStampOfABundleChangesWithAnyOfItsFiles)
{
    const TempHome home;
    const auto bundle = makeGuardBundle(home.folder.getChildFile("Bundle.vst3"));
    const auto library = bundle.getChildFile("Contents/x86_64-linux/Lib.so");
    const auto before = host::stampOf(bundle);
    ASSERT_TRUE(before.has_value());
    // 7 bytes for "library" and 0 for the empty data file.
    EXPECT_EQ(before->size, 7);
    EXPECT_EQ(host::stampOf(bundle), before) << "the same when nothing changed";

    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    // An hour ahead, so it differs from the time of any file just written, however coarse the file
    // system's clock is.
    const juce::Time later = juce::Time::getCurrentTime() + juce::RelativeTime::hours(1);
    // In turn the size goes from 7 to 16, the time alone moves, and 4 bytes appear in a folder
    // that the library is not in. A stamp of the library alone would miss the last one.
    const Case cases[] = {
        { "the library rewritten with another size", [&] { library.replaceWithText("library, updated"); } },
        { "the library of the same size from a later time", [&] { library.setLastModificationTime(later); } },
        { "a file added deep inside",
          [&] { bundle.getChildFile("Contents/Resources/more.txt").replaceWithText("more"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Puts the library back to 7 bytes, so that each case starts from the same contents
        // whatever the one before it did.
        ASSERT_TRUE(library.replaceWithText("library"));
        const auto was = host::stampOf(bundle);
        c.change();
        EXPECT_NE(host::stampOf(bundle), was);
    }
    ASSERT_TRUE(bundle.deleteRecursively());
    // A bundle that is gone has no stamp at all, which differs from a stamp with size 0.
    EXPECT_FALSE(host::stampOf(bundle).has_value());

    const auto single = home.folder.getChildFile("Single.vst3");
    ASSERT_TRUE(single.replaceWithText("12345"));
    EXPECT_EQ(host::stampOf(single)->size, 5);
    // A single file keeps its own modification time, in milliseconds.
    EXPECT_EQ(host::stampOf(single)->timeMs, single.getLastModificationTime().toMilliseconds());
}

TEST(CrashGuard, TheKnownListKeepsWhatTheCheckSawAndReadsOlderListsWithoutIt)
{
    std::mt19937 random(7);
    juce::File listWithStamps;
    std::map<juce::String, host::CheckedFiles> written;
    std::vector<juce::PluginDescription> types;
    GuardRig first;
    for (int i = 0; i < 50; ++i)
    {
        // Even numbers are VST3 plug-ins known by a path, odd ones LV2 plug-ins known by a URI, so
        // the stamps must work for plug-ins whose identifier is no file.
        auto d = plugin("P" + juce::String(i), "M", i % 2 == 0 ? "VST3" : "LV2",
                        i % 2 == 0 ? "/opt/p" + juce::String(i) + ".vst3" : "urn:p" + juce::String(i));
        juce::XmlElement listed("PLUGIN");
        host::CheckedFiles kept;
        // Slashes and line breaks become underscores, so the random text stays one folder name;
        // the number at the end makes each path different.
        kept.where =
            juce::File("/opt/" + randomXmlText(random, 20).replaceCharacters("/\n\r\t", "____") + juce::String(i));
        kept.stamp.timeMs = static_cast<juce::int64>(random() % 4000000000000ull);
        // Reaches 4294967295 times 1000, far beyond 32 bits, so a size read back through an int
        // would come out wrong.
        kept.stamp.size = static_cast<juce::int64>(random()) * 1000;
        listed.setAttribute("checkedFile", kept.where.getFullPathName());
        // The time is written in hexadecimal and the size in decimal, so 255 ms would read "ff".
        // The reader has to treat the two differently.
        listed.setAttribute("checkedTime", juce::String::toHexString(kept.stamp.timeMs));
        listed.setAttribute("checkedSize", juce::String(kept.stamp.size));
        // Hands the stamp over as if this entry had come from a list file, so no real plug-in or
        // checker is needed.
        host::readCheckedFiles(d, listed);
        host::known().addType(d);
        // The key is format and identifier together, since an identifier alone need not be unique
        // across formats.
        written[d.pluginFormatName + d.fileOrIdentifier] = kept;
        types.push_back(d);
    }
    host::saveKnown();
    const auto bytes = host::listFile().loadFileAsString();

    // The next start reads them back.
    {
        // A second private home inside the first: the list is read afresh from the saved text, so
        // the values below come from the file and not from memory.
        HomeWithList next(bytes);
        ASSERT_EQ(host::known().getNumTypes(), 50);
        for (const auto& d : types)
        {
            const auto read = host::checkedFilesOf(d);
            ASSERT_TRUE(read.has_value()) << d.name;
            const auto& w = written[d.pluginFormatName + d.fileOrIdentifier];
            EXPECT_EQ(read->where, w.where);
            EXPECT_EQ(read->stamp, w.stamp);
        }
    }
    // JUCE reads each entry as it always did: the additions are attributes it passes over.
    const auto xml = juce::parseXML(bytes);
    ASSERT_NE(xml, nullptr);
    juce::KnownPluginList older;
    older.recreateFromXml(*xml);
    EXPECT_EQ(older.getNumTypes(), 50);

    // A list written before the stamps existed: every type read, none of them checked again.
    {
        juce::KnownPluginList plain;
        for (const auto& d : types)
            plain.addType(d);
        // Written by JUCE's own list, which knows nothing of the stamps, so the entries lack the
        // three attributes.
        HomeWithList next(plain.createXml()->toString());
        EXPECT_EQ(host::known().getNumTypes(), 50);
        for (const auto& d : types)
        {
            EXPECT_FALSE(host::checkedFilesOf(d).has_value());
            // Having no stamp counts as unchanged. Otherwise the first start with an older list
            // would send every plug-in through the checker.
            EXPECT_FALSE(host::changedSinceChecked(d));
        }
    }
}

TEST(CrashGuard, APluginWhoseBundleChangedSinceItsCheckIsCheckedAgainBeforeItIsCreated)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    GuardRigWithChecker rig;
    // A copy in the private home, because the steps below alter the bundle.
    const auto bundle = rig.home.folder.getChildFile("vst3/ProbeGain.vst3");
    ASSERT_TRUE(probeBundle("ProbeGain").copyDirectoryTo(bundle));
    // Lies inside the bundle, so writing to it changes both the probe's behaviour and the bundle's
    // stamp.
    const auto behaviour = bundle.getChildFile("Contents/Resources/probe-behaviour.txt");

    // Checked once, by a scan of the bundle.
    {
        host::Scanner scanner;
        bool finished = false;
        scanner.onFinished = [&](int, const juce::StringArray&) { finished = true; };
        scanner.startItems({ bundle });
        ASSERT_TRUE(pumpUntil([&] { return finished; }, 60000));
    }
    ASSERT_EQ(host::known().getNumTypes(), 1);
    const auto listed = host::known().getTypes()[0];
    ASSERT_TRUE(host::checkedFilesOf(listed).has_value());
    // The stamp stored by the scan must equal one taken now; otherwise the plug-in would count as
    // changed straight away.
    EXPECT_EQ(host::checkedFilesOf(listed)->stamp, host::stampOf(bundle));
    EXPECT_FALSE(host::changedSinceChecked(listed));

    // All three steps ask for the description as it was first listed, as a saved project would,
    // and not for one read again after the update.
    const auto create = [&](juce::String& error) {
        std::optional<bool> created;
        host::pluginFactory().create(listed, 48000.0, 64,
                                     [&](std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& e) {
                                         created = instance != nullptr;
                                         error = e;
                                     });
        EXPECT_TRUE(pumpUntil([&] { return created.has_value(); }, 60000));
        return created.value_or(false);
    };

    {
        SCOPED_TRACE("an update that still works: checked, listed anew, created");
        // The changed text is enough to alter the stamp, which depends on the files and not on
        // what the plug-in does.
        ASSERT_TRUE(behaviour.replaceWithText("gain    \n"));
        EXPECT_TRUE(host::changedSinceChecked(listed));
        juce::String error;
        EXPECT_TRUE(create(error));
        EXPECT_EQ(error, "");
        // Without the new stamp, each later creation would run the checker again.
        EXPECT_FALSE(host::changedSinceChecked(listed)) << "the check's stamp is the bundle as it is now";
        EXPECT_EQ(host::known().getNumTypes(), 1);
    }
    {
        // Created in this process, it would take the test down with it.
        SCOPED_TRACE("an update that crashes when loaded: crashes the checker only and is skipped");
        ASSERT_TRUE(behaviour.replaceWithText("crash-load\n"));
        juce::String error;
        EXPECT_FALSE(create(error));
        EXPECT_EQ(error, i18n::tr("Abgestürzt und übersprungen: {0}", { "ProbeGain" }));
        // The blacklist holds the path of the bundle, the same text as the plug-in's
        // fileOrIdentifier.
        EXPECT_TRUE(host::known().getBlacklistedFiles().contains(bundle.getFullPathName()));
        EXPECT_EQ(host::known().getNumTypes(), 1) << "kept listed, as the checker's blacklist keeps them";
        juce::PluginDescription found;
        EXPECT_FALSE(host::pluginFactory().find(listed, found));
    }
    {
        SCOPED_TRACE("an update whose library needs one that is not installed: skipped with the loader's reason");
        const auto library = bundle.getChildFile("Contents/x86_64-linux/ProbeGain.so");
        // Puts another probe's library under this one's name, so the bundle looks whole and fails
        // only when the system's loader opens it.
        ASSERT_TRUE(probeBundle("ProbeMissingDependency")
                        .getChildFile("Contents/x86_64-linux/ProbeMissingDependency.so")
                        .copyFileTo(library));
        juce::String error;
        EXPECT_FALSE(create(error));
        // This is the wording of the Linux loader, passed on unchanged, so the user learns which
        // library is missing.
        EXPECT_EQ(error, "libtq_probe_dependency.so: cannot open shared object file: No such file or directory")
            << "nothing crashed";
        EXPECT_TRUE(host::known().getBlacklistedFiles().contains(bundle.getFullPathName()));
    }
    EXPECT_FALSE(host::creationRecordFile().exists());
    // Several checkers have run by now, one of which crashed; each must have been waited for.
    EXPECT_EQ(zombieChildren(), 0);
}

TEST(CrashGuard, APluginWhoseFilesAreAwayStaysListedAndIsCreatedAgainOnceTheyAreBack)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    GuardRigWithChecker rig;
    // The bundle on a disk that is mounted at "disk", and unmounted: moved away whole.
    const auto disk = rig.home.folder.getChildFile("disk");
    const auto unmounted = rig.home.folder.getChildFile("unmounted");
    const auto bundle = disk.getChildFile("ProbeGain.vst3");
    ASSERT_TRUE(probeBundle("ProbeGain").copyDirectoryTo(bundle));
    checkOnce(bundle);
    ASSERT_EQ(host::known().getNumTypes(), 1);
    const auto listed = host::known().getTypes()[0];
    const auto saved = [] { return host::listFile().loadFileAsString(); };
    host::saveKnown();
    // The saved text from before the files went away; the later comparisons with it catch a change
    // that was made and saved on the way.
    const auto listBefore = saved();

    ASSERT_TRUE(disk.moveFileTo(unmounted));
    EXPECT_FALSE(host::changedSinceChecked(listed)) << "away is not changed";
    // A marker that shows the callback really set the text: had it started empty, an error that
    // was never written would look the same.
    juce::String error = "(none)";
    EXPECT_FALSE(createThroughFactory(listed, error));
    EXPECT_EQ(error, "") << "not found, as a block whose plug-in is missing";
    EXPECT_EQ(host::known().getNumTypes(), 1);
    EXPECT_TRUE(host::known().getBlacklistedFiles().isEmpty());
    juce::PluginDescription found;
    // Still found, so it is neither dropped from the list nor blacklisted; what is missing is just
    // the files.
    EXPECT_TRUE(host::pluginFactory().find(listed, found));
    EXPECT_EQ(saved(), listBefore) << "the list on disk keeps it too";
    // One listed by a version that kept no stamps is not found either: no format's reason.
    auto unstamped = listed;
    // A path that never existed, for a plug-in without a stamp. The check on the next line makes
    // sure that the case is the one meant.
    unstamped.fileOrIdentifier = unmounted.getSiblingFile("disk2").getChildFile("Other.vst3").getFullPathName();
    ASSERT_FALSE(host::checkedFilesOf(unstamped).has_value());
    error = "(none)";
    EXPECT_FALSE(createThroughFactory(unstamped, error));
    EXPECT_EQ(error, "");

    // Back without a scan: created as it was checked.
    ASSERT_TRUE(unmounted.moveFileTo(disk));
    // Moving a folder back keeps the sizes and modification times of its files, so the stored
    // stamp still fits and no new check is due.
    EXPECT_FALSE(host::changedSinceChecked(listed));
    EXPECT_TRUE(createThroughFactory(listed, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(host::known().getNumTypes(), 1);
    EXPECT_EQ(saved(), listBefore);
    EXPECT_EQ(zombieChildren(), 0);
}

TEST(CrashGuard, ARestoredPluginWhoseReCheckCrashesIsNamedWithTheReasonToTheEnginesOwner)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    GuardRigWithChecker rig;
    const auto bundle = rig.home.folder.getChildFile("vst3/ProbeGain.vst3");
    ASSERT_TRUE(probeBundle("ProbeGain").copyDirectoryTo(bundle));
    checkOnce(bundle);
    ASSERT_EQ(host::known().getNumTypes(), 1);
    const auto listed = host::known().getTypes()[0];
    // Written after the check, so the stamp no longer fits and the restore has to go through the
    // checker, which then crashes instead of this process.
    ASSERT_TRUE(bundle.getChildFile("Contents/Resources/probe-behaviour.txt").replaceWithText("crash-load\n"));

    // A project restored at the start, with nobody waiting for its plug-in.
    tq::AmpEngine engine;
    // The factory has to be in place before setChain, which is what asks for the plug-in.
    engine.setPluginFactory(host::pluginFactory());
    engine.prepare(48000.0, 256);
    std::vector<std::pair<int, juce::String>> reported;
    // Set before the chain is, so that a failure cannot be reported with nobody listening.
    engine.onPluginFailed = [&](int slot, juce::String text) { reported.emplace_back(slot, text); };
    tq::BlockDesc block;
    block.slot = 3;
    block.type = tq::Plugin;
    // The block carries the whole description as one line of XML without a header.
    block.plugin = listed.createXml()->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    engine.setChain({ block });
    ASSERT_TRUE(pumpUntil([&] { return !reported.empty(); }, 60000));
    // Comparing the whole list also proves that the failure was reported once. The text names the
    // plug-in first and puts the checker's reason in brackets.
    EXPECT_EQ(reported, (std::vector<std::pair<int, juce::String>> {
                            { 3, i18n::tr("Plugin lässt sich nicht öffnen: {0}", { listed.name }) + " ("
                                     + i18n::tr("Abgestürzt und übersprungen: {0}", { "ProbeGain" }) + ")" } }));
    // The slot must stay empty, with no half-made instance left in it.
    EXPECT_EQ(engine.plugins[3], nullptr);
    EXPECT_EQ(zombieChildren(), 0);
}

TEST(CrashGuard, AnLv2PluginIsStampedByTheBundleTheCheckerReports)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    GuardRig rig;
    const auto folder = rig.home.folder.getChildFile("elsewhere");
    const auto bundle = folder.getChildFile("ProbeLv2Copy.lv2");
    ASSERT_TRUE(probeLv2Bundle("ProbeLv2Copy").copyDirectoryTo(bundle));
    const auto result = rig.home.folder.getChildFile("result.xml");
    // The checker alone: the program's own LV2 format never reads this folder.
    ASSERT_EQ(runToEnd({ checkerProgram().getFullPathName(), "LV2", probeLv2Copy, result.getFullPathName(),
                         folder.getFullPathName() }),
              0);
    const auto xml = tq::outside::parseXmlFile(result);
    ASSERT_NE(xml, nullptr);
    ASSERT_EQ(xml->getNumChildElements(), 1);
    juce::PluginDescription d;
    ASSERT_TRUE(d.loadFromXml(*xml->getChildElement(0)));
    // An LV2 plug-in is known by a URI, which does not say where its files are. The bundle's place
    // has to come from the checker's element, so that is passed along with the description.
    host::noteChecked(d, *xml->getChildElement(0));
    const auto kept = host::checkedFilesOf(d);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->where, bundle);
    EXPECT_FALSE(host::changedSinceChecked(d));
    // Makes the library longer than it was when checked, which has to show in the stamp of the
    // bundle around it.
    ASSERT_TRUE(bundle.getChildFile("probe_lv2.so").appendText("an update"));
    EXPECT_TRUE(host::changedSinceChecked(d));
}
