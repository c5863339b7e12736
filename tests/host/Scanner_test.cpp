#include "host/Scanner.h"

#include "HostTestSupport.h"
#include "base/I18n.h"
#include "host/Host.h"
#include "host/LilvNotes.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tq::test;
namespace host = tq::host;

namespace
{
std::set<juce::String> asSet(const juce::StringArray& a)
{
    return { a.begin(), a.end() };
}

/** A private home with its own known list, short time limits and the checker of the test. The
    ping limit leaves room for a real checker starting on a loaded machine. */
struct ScanRig
{
    explicit ScanRig(const juce::File& checker = {})
    {
        host::setScanHelperOverride(checker);
        host::setPingLimitMs(10000.0);
        host::known();
        scanner.pluginTimeoutMs = 1000.0;
        scanner.shellTimeoutMs = 10000.0;
        scanner.onProgress = [this](float p, const juce::String& name) {
            progress.push_back(p);
            names.add(name);
        };
        scanner.onFinished = [this](int added, const juce::StringArray& failed) {
            newTypes = added;
            crashed = failed;
            ++finished;
        };
        ::setenv("TQ_STUB_LOG", home.folder.getChildFile("stub.log").getFullPathName().toRawUTF8(), 1);
    }

    ~ScanRig()
    {
        host::setScanHelperOverride({});
        host::setPingLimitMs(45000.0);
        ::unsetenv("TQ_STUB_LOG");
    }

    /** Runs the message loop until the scan that was started has finished. */
    void finish(int limitMs = 30000)
    {
        const int before = finished;
        ASSERT_TRUE(pumpUntil([&] { return finished > before || !scanner.running; }, limitMs));
        pumpUntil([&] { return finished > before; }, 200);
    }

    /** An empty plug-in bundle that only a stub checker answers for. */
    juce::File bundle(const juce::String& relativePath)
    {
        auto f = home.folder.getChildFile("items").getChildFile(relativePath);
        f.createDirectory();
        return f;
    }

    int logLinesStartingWith(const juce::String& start) const
    {
        int n = 0;
        for (const auto& line : juce::StringArray::fromLines(home.folder.getChildFile("stub.log").loadFileAsString()))
            n += line.startsWith(start) ? 1 : 0;
        return n;
    }

    TempHome home;
    host::Scanner scanner;
    std::vector<float> progress;
    juce::StringArray names;
    int newTypes = -1;
    juce::StringArray crashed;
    int finished = 0;
};

/** The plug-in bundles that a Debian package installed directly in `folder`, from dpkg's list of
    the package's files. */
std::vector<juce::File> bundlesOfPackage(const juce::String& package, const juce::String& folder,
                                         const juce::String& extension)
{
    std::vector<juce::File> bundles;
    const juce::File info("/var/lib/dpkg/info");
    juce::Array<juce::File> lists { info.getChildFile(package + ".list") };
    lists.addArray(info.findChildFiles(juce::File::findFiles, false, package + ":*.list"));
    for (const auto& list : lists)
        for (const auto& line : juce::StringArray::fromLines(list.loadFileAsString()))
        {
            const juce::File entry(line.trim());
            if (line.startsWith("/") && entry.getParentDirectory() == juce::File(folder)
                && entry.getFileExtension() == extension && entry.isDirectory())
                bundles.push_back(entry);
        }
    return bundles;
}

/** Keeps only the jobs of a started scan whose plug-in is one of `ids` (before its first tick). */
void onlyJobsOf(host::Scanner& scanner, const std::set<juce::String>& ids)
{
    std::vector<host::Scanner::Job> kept;
    for (const auto& job : scanner.jobs)
        if (ids.count(job.fileOrIdentifier) > 0)
            kept.push_back(job);
    scanner.jobs = kept;
}

/** What this process writes to its standard error (fd 2) while it lives goes to a file, which
    `finish` reads. */
class StandardErrorCapture
{
public:
    explicit StandardErrorCapture(const juce::File& fileToUse) : file(fileToUse)
    {
        std::fflush(stderr);
        saved = ::dup(2);
        const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    ~StandardErrorCapture() { (void) finish(); }

    juce::String finish()
    {
        if (saved >= 0)
        {
            std::fflush(stderr);
            ::dup2(saved, 2);
            ::close(saved);
            saved = -1;
        }
        return file.loadFileAsString();
    }

private:
    juce::File file;
    int saved = -1;
};

/** Temporary folders JUCE's LV2 format leaves ("temp_" and eight hexadecimal digits) anywhere
    below `folder`. */
std::set<juce::String> formatLeftovers(const juce::File& folder)
{
    std::set<juce::String> found;
    for (const auto& entry : folder.findChildFiles(juce::File::findDirectories, true, "temp_*"))
        found.insert(entry.getFullPathName());
    return found;
}
} // namespace

TEST(Scanner, MissingCheckerAbortsBeforeAnyJobAndStillReadsTheCrashList)
{
    ScanRig rig(juce::File("/nonexistent/Tonquader Sonde"));
    rig.home.settingsFolder().createDirectory();
    const auto crashList = rig.home.settingsFolder().getChildFile("Plugins-Sonde.txt");
    crashList.replaceWithText("/a/One.vst3\n\n   \n/b/Two.vst3\n", false, false, nullptr);

    rig.scanner.startItems({ rig.bundle("Item.vst3") });
    rig.finish();
    const auto expected = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                              .getSiblingFile("Tonquader Sonde")
                              .getFullPathName();
    EXPECT_TRUE(rig.scanner.error.contains(expected)) << rig.scanner.error;
    EXPECT_EQ(rig.scanner.error,
              i18n::tr("Suche abgebrochen: Das Prüfprogramm „Tonquader Sonde“ fehlt. Es gehört hierhin: {0}\n"
                       "Manche Virenscanner verschieben es in die Quarantäne – dann dort wiederherstellen und "
                       "freigeben. Sonst den Tonquader neu installieren (Zip vorher ganz entpacken).",
                       { expected }));
    EXPECT_EQ(rig.newTypes, 0);
    EXPECT_EQ(asSet(rig.crashed), (std::set<juce::String> { "One", "Two" }));
    EXPECT_EQ(asSet(host::known().getBlacklistedFiles()), (std::set<juce::String> { "/a/One.vst3", "/b/Two.vst3" }));
    EXPECT_FALSE(crashList.exists());
    EXPECT_FALSE(rig.scanner.running);
}

TEST(Scanner, CheckersThatCannotAnswerTheirPingAbortTheScan)
{
    for (const char* stub : { "nok", "silent-ping", "not-executable" })
    {
        SCOPED_TRACE(stub);
        ScanRig rig(stubChecker(stub));
        host::setPingLimitMs(400.0); // the silent stub never answers: no need to wait long
        const auto item = rig.bundle("Item.vst3");
        rig.scanner.startItems({ item });
        rig.finish();
        EXPECT_EQ(rig.scanner.error,
                  i18n::tr("Suche abgebrochen: Das Prüfprogramm startet nicht – vielleicht blockiert es ein "
                           "Virenscanner. Es liegt hier: {0}",
                           { stubChecker(stub).getFullPathName() }));
        EXPECT_TRUE(rig.scanner.jobs.empty());
        EXPECT_FALSE(host::known().getBlacklistedFiles().contains(item.getFullPathName()));
        EXPECT_EQ(rig.crashed.size(), 0);
        EXPECT_EQ(zombieChildren(), 0);
    }
}

TEST(Scanner, JobsAreJudgedByExitCodeAndResult)
{
    {
        SCOPED_TRACE("valid result, then exit code 1: a failure");
        ScanRig rig(stubChecker("xml-then-exit-1"));
        const auto item = rig.bundle("Failing.vst3");
        rig.scanner.startItems({ item });
        rig.finish();
        EXPECT_EQ(rig.scanner.error, "");
        EXPECT_TRUE(host::known().getBlacklistedFiles().contains(item.getFullPathName()));
        EXPECT_EQ(rig.crashed, juce::StringArray("Failing"));
        EXPECT_EQ(rig.newTypes, 0);
    }
    {
        SCOPED_TRACE("valid result, then a crash: a success");
        ScanRig rig(stubChecker("xml-then-segv"));
        const auto item = rig.bundle("Crashy.vst3");
        rig.scanner.startItems({ item });
        rig.finish();
        EXPECT_EQ(rig.scanner.error, "");
        EXPECT_EQ(rig.newTypes, 1);
        EXPECT_EQ(rig.crashed.size(), 0);
        ASSERT_EQ(host::known().getNumTypes(), 1);
        EXPECT_EQ(host::known().getTypes()[0].fileOrIdentifier, item.getFullPathName());
        EXPECT_TRUE(host::listFile().existsAsFile());
    }
    EXPECT_EQ(zombieChildren(), 0);
}

TEST(Scanner, PingsOnceASuccessAndAgainAfterAFailure)
{
    {
        // A path of its own: no other test of this process has pinged it.
        ScanRig rig;
        const auto copy = rig.home.folder.getChildFile("Tonquader Sonde");
        ASSERT_TRUE(stubChecker("xml-then-segv").copyFileTo(copy));
        ::chmod(copy.getFullPathName().toRawUTF8(), 0700);
        host::setScanHelperOverride(copy);
        rig.scanner.startItems({ rig.bundle("A.vst3") });
        rig.finish();
        rig.scanner.startItems({ rig.bundle("B.vst3") });
        rig.finish();
        EXPECT_EQ(rig.logLinesStartingWith("--ping"), 1);
        EXPECT_EQ(rig.logLinesStartingWith("VST3"), 2);
    }
    {
        ScanRig rig(stubChecker("nok"));
        rig.scanner.startItems({ rig.bundle("A.vst3") });
        rig.finish();
        rig.scanner.startItems({ rig.bundle("A.vst3") });
        rig.finish();
        EXPECT_EQ(rig.logLinesStartingWith("--ping"), 2);
    }
}

TEST(Scanner, ACrashListIsReadWithinItsCapsAndOneTooLongIsLeftAlone)
{
    // Lines past the known list's cap are not added (JUCE's list compares each addition with
    // every entry), repeated ones once; a file past its own cap is neither read nor deleted.
    ScanRig rig(juce::File("/nonexistent/Tonquader Sonde"));
    rig.home.settingsFolder().createDirectory();
    const auto crashList = rig.home.settingsFolder().getChildFile("Plugins-Sonde.txt");
    juce::String text;
    for (int i = 0; i < host::kMostListedTypes + 500; ++i)
        text << "/c/P" << i << ".vst3\r\n/c/P0.vst3\n";
    ASSERT_TRUE(crashList.replaceWithText(text, false, false, nullptr));
    rig.scanner.startItems({ rig.bundle("Item.vst3") });
    rig.finish();
    EXPECT_EQ(host::known().getBlacklistedFiles().size(), host::kMostListedTypes);
    EXPECT_FALSE(crashList.exists());

    const juce::MemoryBlock tooLong(1024 * 1024 + 1, true);
    ASSERT_TRUE(crashList.replaceWithData(tooLong.getData(), tooLong.getSize()));
    rig.scanner.startItems({ rig.bundle("Item.vst3") });
    rig.finish();
    EXPECT_EQ(crashList.getSize(), static_cast<juce::int64>(tooLong.getSize()));
}

TEST(Scanner, ACheckerThatStopsStartingEndsTheScanWithoutBlamingThePlugin)
{
    ScanRig rig;
    const auto copy = rig.home.folder.getChildFile("Tonquader Sonde");
    ASSERT_TRUE(stubChecker("xml-then-segv").copyFileTo(copy));
    ::chmod(copy.getFullPathName().toRawUTF8(), 0700);
    host::setScanHelperOverride(copy);
    rig.scanner.startItems({ rig.bundle("First.vst3") });
    rig.finish();
    ASSERT_EQ(rig.scanner.error, "");

    // The ping succeeded this run, so it is not repeated; the job's start fails instead.
    ::chmod(copy.getFullPathName().toRawUTF8(), 0600);
    rig.progress.clear();
    const auto second = rig.bundle("Second.vst3");
    const auto third = rig.bundle("Third.vst3");
    rig.scanner.startItems({ second, third });
    rig.finish();
    EXPECT_EQ(rig.scanner.error,
              i18n::tr("Suche abgebrochen: Das Prüfprogramm startet nicht – vielleicht blockiert es ein "
                       "Virenscanner. Es liegt hier: {0}",
                       { copy.getFullPathName() }));
    EXPECT_FALSE(host::known().getBlacklistedFiles().contains(second.getFullPathName()));
    EXPECT_EQ(rig.crashed.size(), 0);
    EXPECT_EQ(host::known().getNumTypes(), 1); // the first result stays
    EXPECT_EQ(rig.progress, (std::vector<float> { 0.25f, 1.0f }));
}

TEST(Scanner, ReportsProgressPerJobAndReadmitsChosenBlacklistedFiles)
{
    ScanRig rig(stubChecker("xml-then-segv"));
    juce::Array<juce::File> items;
    for (const char* name : { "One.vst3", "Two.vst3", "Three.vst3", "Four.vst3" })
        items.add(rig.bundle(name));
    host::known().addToBlacklist(items[1].getFullPathName());
    rig.scanner.startItems(items);
    EXPECT_FALSE(host::known().getBlacklistedFiles().contains(items[1].getFullPathName()));
    rig.finish();
    EXPECT_EQ(rig.progress, (std::vector<float> { 0.125f, 0.375f, 0.625f, 0.875f, 1.0f }));
    EXPECT_EQ(rig.names, juce::StringArray({ "One", "Two", "Three", "Four", "" }));
    EXPECT_EQ(rig.newTypes, 4);
}

TEST(Scanner, ChosenFoldersAreSearchedSevenLevelsDeepAndLv2BundlesYieldNothing)
{
    ScanRig rig(stubChecker("xml-then-segv"));
    rig.bundle("top.vst3");
    rig.bundle("1/2/3/4/5/6/7/deepest.vst3"); // in the seventh folder level below the chosen one
    rig.bundle("1/2/3/4/5/6/7/8/too-deep.vst3");
    rig.bundle("some.lv2/inner");
    rig.home.folder.getChildFile("items/some.lv2/manifest.ttl").replaceWithText("", false, false, nullptr);
    rig.bundle(".hidden/hidden.vst3");
    rig.bundle("Tonquader Effect.vst3");
    rig.scanner.startItems({ rig.home.folder.getChildFile("items") });
    std::set<juce::String> jobs;
    for (const auto& job : rig.scanner.jobs)
        jobs.insert(juce::File(job.fileOrIdentifier).getFileName());
    EXPECT_EQ(jobs, (std::set<juce::String> { "top.vst3", "deepest.vst3" }));
    rig.finish();
}

TEST(Scanner, AChosenFileInsideABundleStandsForItsBundle)
{
    ScanRig rig(stubChecker("xml-then-segv"));
    const auto vst3 = rig.bundle("Lib.vst3");
    rig.bundle("Lib.vst3/Contents/x86_64-linux");
    const auto library = vst3.getChildFile("Contents/x86_64-linux/Lib.so");
    const auto loose = rig.home.folder.getChildFile("items/Loose.so");
    const auto deep = rig.bundle("Deep/a/b/c/d");
    for (const auto& f : { library, loose, deep.getChildFile("Deep.so") })
        ASSERT_TRUE(f.replaceWithText("", false, false, nullptr));
    rig.scanner.startItems({ library, loose, deep.getChildFile("Deep.so") });
    std::vector<juce::String> jobs;
    for (const auto& job : rig.scanner.jobs)
        jobs.push_back(job.fileOrIdentifier);
    EXPECT_EQ(jobs, std::vector<juce::String> { vst3.getFullPathName() });
    rig.finish();
    EXPECT_EQ(rig.newTypes, 1);
}

// The checks are those of the probes and of the plug-ins of Debian's packages that the test
// command installs: whatever else the machine has is listed by the scan but not checked, so that
// it cannot change the result.
TEST(Scanner, FullScanClassifiesEveryProbeAddsEveryDebianPluginAndLosesNothing)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    ScanRig rig; // the checker found beside this executable
    // Time for Debian's plug-ins on a loaded machine; the hanging probe is killed after it.
    rig.scanner.pluginTimeoutMs = 10000.0;
    rig.scanner.shellTimeoutMs = 30000.0;
    ASSERT_EQ(host::scanHelper(), checkerProgram());
    const auto vst3 = rig.home.folder.getChildFile(".vst3");
    for (const char* probe : { "ProbeGain", "ProbeCrash", "ProbeHang", "ProbeCrashAtExit", "ProbeSlowShell",
                               "ProbeChatty", "ProbeInstrument", "ProbeCrashPrepare", "ProbeCrashProcess" })
        ASSERT_TRUE(probeBundle(probe).copyDirectoryTo(vst3.getChildFile(juce::String(probe) + ".vst3")));
    // LV2 plug-ins in ~/.lv2: one that works and one that crashes when it is created.
    for (const char* bundle : { "ProbeLv2Copy", "ProbeLv2Crash" })
        ASSERT_TRUE(probeLv2Bundle(bundle).copyDirectoryTo(
            rig.home.folder.getChildFile(".lv2").getChildFile(juce::String(bundle) + ".lv2")));
    const auto at = [&](const char* probe) {
        return vst3.getChildFile(juce::String(probe) + ".vst3").getFullPathName();
    };

    // A list from an earlier run: its type and its blacklist entry must survive.
    rig.home.settingsFolder().createDirectory();
    host::listFile().replaceWithText(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<KNOWNPLUGINS><PLUGIN name=\"Kept\" format=\"VST3\" "
        "category=\"Fx\" manufacturer=\"Old\" version=\"1\" file=\"/opt/old/Kept.vst3\" uniqueId=\"5\" "
        "isInstrument=\"0\" fileTime=\"0\" infoUpdateTime=\"0\" numInputs=\"2\" numOutputs=\"2\" isShell=\"0\" "
        "hasARAExtension=\"0\" uid=\"5\"/><BLACKLISTED id=\"/opt/old/Bad.vst3\"/></KNOWNPLUGINS>",
        false, false, nullptr);
    {
        TempHome elsewhere; // the list is read again once the path changed back
        host::known();
    }
    ASSERT_EQ(host::known().getNumTypes(), 1);

    std::set<juce::String> checked { probeLv2Copy, probeLv2Crash };
    for (const char* probe : { "ProbeGain", "ProbeCrash", "ProbeHang", "ProbeCrashAtExit", "ProbeSlowShell",
                               "ProbeChatty", "ProbeInstrument", "ProbeCrashPrepare", "ProbeCrashProcess" })
        checked.insert(at(probe));
    std::set<juce::String> debianLv2;
    std::vector<juce::File> debianVst3;
    for (const char* package : { "mda-lv2", "swh-lv2", "zam-plugins" })
    {
        for (const auto& bundle : bundlesOfPackage(package, "/usr/lib/lv2", ".lv2"))
            for (const auto& uri : host::lv2PluginsOfBundle(bundle))
                debianLv2.insert(uri);
        for (const auto& bundle : bundlesOfPackage(package, "/usr/lib/vst3", ".vst3"))
            debianVst3.push_back(bundle);
    }
    ASSERT_GT(debianLv2.size(), 100u);
    ASSERT_FALSE(debianVst3.empty());
    checked.insert(debianLv2.begin(), debianLv2.end());
    for (const auto& bundle : debianVst3)
        checked.insert(bundle.getFullPathName());

    const auto readsBefore = host::lv2ReadsAgain();
    StandardErrorCapture scanOutput(rig.home.folder.getChildFile("first-scan.txt"));
    rig.scanner.start();
    onlyJobsOf(rig.scanner, checked);
    const auto jobCount = rig.scanner.jobs.size();
    rig.finish(600000);
    const auto firstScanOutput = scanOutput.finish();
    EXPECT_EQ(rig.scanner.error, "");
    // These of Debian's swh plug-ins free a pointer they never set when an instance that was
    // never activated goes, which JUCE's LV2 host does whenever it rebuilds one (in every
    // prepareToPlay). They would take the program down as they take the checker down, so they
    // fail like the crashing probes, every one of them at every scan; no other plug-in does.
    const std::pair<const char*, const char*> crashingSwh[] = {
        { "allpass_c", "Allpass delay line, cubic spline interpolation" },
        { "allpass_l", "Allpass delay line, linear interpolation" },
        { "allpass_n", "Allpass delay line, noninterpolating" },
        { "bandpass_a_iir", "Glame Bandpass Analog Filter" },
        { "bandpass_iir", "Glame Bandpass Filter" },
        { "butthigh_iir", "GLAME Butterworth Highpass" },
        { "buttlow_iir", "GLAME Butterworth Lowpass" },
        { "bwxover_iir", "Glame Butterworth X-over Filter" },
        { "comb_c", "Comb delay line, cubic spline interpolation" },
        { "comb_l", "Comb delay line, linear interpolation" },
        { "comb_n", "Comb delay line, noninterpolating" },
        { "delay_c", "Simple delay line, cubic spline interpolation" },
        { "delay_l", "Simple delay line, linear interpolation" },
        { "delay_n", "Simple delay line, noninterpolating" },
        { "highpass_iir", "Glame Highpass Filter" },
        { "lowpass_iir", "Glame Lowpass Filter" },
        { "revdelay", "Reverse Delay (5s max)" },
    };
    // These two declare their plug-in, but their library needs FFTW without linking it: the
    // checker cannot open them, as the program could not, and they are skipped too.
    const std::pair<const char*, const char*> unopenedSwh[] = {
        { "mbeq", "Multiband EQ" },
        { "pitchScaleHQ", "Higher Quality Pitch Scaler" },
    };
    std::set<juce::String> crashingDebian;
    // Skipped plug-ins are reported by their names (the file's for VST3), not their URIs.
    std::set<juce::String> expectedCrashed { "ProbeCrash", "ProbeHang", "ProbeCrashPrepare", "ProbeCrashProcess",
                                             "Probe LV2 Crash" };
    for (const auto& [uri, name] : crashingSwh)
    {
        crashingDebian.insert("http://plugin.org.uk/swh-plugins/" + juce::String(uri));
        expectedCrashed.insert(name);
    }
    for (const auto& [uri, name] : unopenedSwh)
    {
        crashingDebian.insert("http://plugin.org.uk/swh-plugins/" + juce::String(uri));
        expectedCrashed.insert(name);
    }
    EXPECT_EQ(asSet(rig.crashed), expectedCrashed);
    auto expectedBlacklist = crashingDebian;
    expectedBlacklist.insert({ at("ProbeCrash"), at("ProbeHang"), at("ProbeCrashPrepare"), at("ProbeCrashProcess"),
                               probeLv2Crash, "/opt/old/Bad.vst3" });
    EXPECT_EQ(asSet(host::known().getBlacklistedFiles()), expectedBlacklist);

    std::set<juce::String> listed;
    for (const auto& t : host::known().getTypes())
        listed.insert(t.fileOrIdentifier);
    for (const char* added : { "ProbeGain", "ProbeCrashAtExit", "ProbeSlowShell", "ProbeChatty" })
        EXPECT_EQ(listed.count(at(added)), 1u) << added;
    EXPECT_EQ(listed.count(at("ProbeInstrument")), 0u);
    for (const char* crashing : { "ProbeCrash", "ProbeHang", "ProbeCrashPrepare", "ProbeCrashProcess" })
        EXPECT_EQ(listed.count(at(crashing)), 0u) << crashing;
    EXPECT_EQ(listed.count(probeLv2Copy), 1u);
    EXPECT_EQ(listed.count(probeLv2Crash), 0u);
    EXPECT_EQ(listed.count("/opt/old/Kept.vst3"), 1u);
    for (const auto& f : debianVst3)
        EXPECT_EQ(listed.count(f.getFullPathName()), 1u) << f.getFullPathName();
    for (const auto& uri : debianLv2)
        EXPECT_EQ(listed.count(uri), crashingDebian.count(uri) > 0 ? 0u : 1u) << uri;
    // Only what was checked is listed.
    for (const auto& id : listed)
        EXPECT_TRUE(checked.count(id) > 0 || id == "/opt/old/Kept.vst3") << id;
    EXPECT_EQ(rig.newTypes, host::known().getNumTypes() - 1);
    EXPECT_GT(jobCount, 100u);
    // The list holds names beyond ASCII as they are, not as JUCE's LV2 host copies them.
    for (const auto& t : host::known().getTypes())
        if (t.fileOrIdentifier == "http://plugin.org.uk/swh-plugins/ulaw")
        {
            EXPECT_EQ(t.name, juce::String::fromUTF8("\xce\xbc-Law Compressor"));
        }

    // Everything checked is known and unchanged now: no job, no child, one tick.
    const auto readsAfterFirst = host::lv2ReadsAgain();
    StandardErrorCapture secondOutput(rig.home.folder.getChildFile("second-scan.txt"));
    rig.scanner.start();
    onlyJobsOf(rig.scanner, checked);
    EXPECT_TRUE(rig.scanner.jobs.empty());
    rig.finish();
    const auto secondScanOutput = secondOutput.finish();
    EXPECT_EQ(rig.newTypes, 0);
    EXPECT_EQ(rig.crashed.size(), 0);
    EXPECT_EQ(zombieChildren(), 0);

    // The plug-ins' data is read once: lilv notes each time it reads a plug-in's bundle again,
    // and a scan of unchanged folders reads none again. The notes are counted, not printed.
    const auto times = [](const std::map<juce::String, int>& reads, const juce::String& uri) {
        const auto found = reads.find(uri);
        return found != reads.end() ? found->second : 0;
    };
    for (const auto& [uri, now] : host::lv2ReadsAgain())
    {
        EXPECT_LE(times(readsAfterFirst, uri) - times(readsBefore, uri), 1) << uri;
        EXPECT_EQ(now, times(readsAfterFirst, uri)) << uri;
    }
    for (const auto& text : { firstScanOutput, secondScanOutput })
        EXPECT_FALSE(text.contains("Reloading plugin")) << text.substring(0, 2000);
}

TEST(Scanner, AHangingPluginIsKilledAtItsLimitAndOnlyAReportedShellGetsLonger)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    struct Case
    {
        const char* name;
        const char* probe;
        bool listedAsShell; // an earlier check listed the file as a shell
        bool fails;
    };
    const Case cases[] = {
        { "a hanging plug-in", "ProbeHang", false, true },
        { "a hanging file named like a shell", "ProbeHangShell", false, true },
        { "a slow file named like a shell", "ProbeSlowShell", false, true },
        { "a slow file reported as a shell", "ProbeSlowShell", true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScanRig rig(checkerProgram());
        const double limitMs = 1000.0; // the hanging and the slow (1.5 s) probes exceed this
        rig.scanner.pluginTimeoutMs = limitMs;
        // Far beyond the wait for the scan's end: a file wrongly given it makes the wait fail.
        rig.scanner.shellTimeoutMs = 600000.0;
        const auto probe = probeBundle(c.probe).getFullPathName();
        if (c.listedAsShell)
        {
            juce::PluginDescription earlier;
            earlier.name = "Probe Effect";
            earlier.pluginFormatName = "VST3";
            earlier.fileOrIdentifier = probe;
            earlier.hasSharedContainer = true; // lastFileModTime left at 0: it is checked again
            host::known().addType(earlier);
        }
        const auto started = juce::Time::getMillisecondCounterHiRes();
        rig.scanner.startItems({ probeBundle(c.probe) });
        rig.finish(60000);
        // The check was given its time: a failing one is killed only at its limit, and the slow
        // shell had the 1.5 s it needs. (The behaviour, not a measure of speed: no upper bound.)
        EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - started, c.fails ? limitMs : 1500.0);
        if (c.fails)
        {
            EXPECT_EQ(rig.crashed, juce::StringArray(c.probe));
            EXPECT_EQ(host::known().getBlacklistedFiles(), juce::StringArray(probe));
            EXPECT_EQ(host::known().getNumTypes(), 0);
        }
        else
        {
            EXPECT_EQ(rig.crashed.size(), 0);
            ASSERT_EQ(host::known().getNumTypes(), 1);
            EXPECT_EQ(host::known().getTypes()[0].fileOrIdentifier, probe);
        }
        EXPECT_EQ(zombieChildren(), 0);
    }
}

TEST(Scanner, DestroyingAScannerMidScanKillsAndReapsTheChild)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    ScanRig rig(checkerProgram());
    pid_t pid = -1;
    {
        host::Scanner scanner;
        scanner.pluginTimeoutMs = 60000.0;
        scanner.startItems({ probeBundle("ProbeHang") });
        ASSERT_TRUE(pumpUntil([&] { return scanner.child != nullptr; }, 5000));
        pid = scanner.child->processId();
        ASSERT_TRUE(processExists(pid));
    }
    EXPECT_FALSE(processExists(pid));
    EXPECT_EQ(zombieChildren(), 0);
    EXPECT_EQ(host::known().getBlacklistedFiles().size(), 0);
    EXPECT_EQ(host::known().getNumTypes(), 0);
}

TEST(Scanner, AResultAddsOrReplacesTypesOfTheCheckedFileOnly)
{
    ScanRig rig(stubChecker("other-files"));
    juce::PluginDescription victim;
    victim.name = "Victim";
    victim.pluginFormatName = "VST3";
    victim.manufacturerName = "Else";
    victim.fileOrIdentifier = "/opt/other/Victim.vst3";
    victim.uniqueId = 1;
    host::known().addType(victim);

    const auto item = rig.bundle("Liar.vst3");
    rig.scanner.startItems({ item });
    rig.finish();
    EXPECT_EQ(rig.scanner.error, "");
    EXPECT_EQ(rig.newTypes, 1);
    std::set<juce::String> types;
    for (const auto& t : host::known().getTypes())
        types.insert(t.fileOrIdentifier + " " + t.pluginFormatName + " " + t.name);
    EXPECT_EQ(types, (std::set<juce::String> { item.getFullPathName() + " VST3 Checked",
                                               "/opt/other/Victim.vst3 VST3 Victim" }));
}

TEST(Scanner, WhatACheckForksEndsWithTheCheck)
{
    ScanRig rig(stubChecker("fork-then-answer"));
    rig.scanner.startItems({ rig.bundle("Forking.vst3") });
    rig.finish();
    EXPECT_EQ(rig.crashed.size(), 0);
    pid_t forked = 0;
    for (const auto& line : juce::StringArray::fromLines(rig.home.folder.getChildFile("stub.log").loadFileAsString()))
        if (line.startsWith("forked "))
            forked = line.fromFirstOccurrenceOf(" ", false, false).getIntValue();
    ASSERT_GT(forked, 0);
    EXPECT_TRUE(processEndsSoon(forked));
    EXPECT_EQ(zombieChildren(), 0);
}

TEST(Scanner, AResultThatIsTooDeepTooLargeOrNotXmlIsRefusedAndBlamesThePlugin)
{
    ScanRig rig(stubChecker("hostile-result"));
    rig.scanner.startItems({ rig.bundle("Deep.vst3"), rig.bundle("Unquoted.vst3"), rig.bundle("Large.vst3") });
    rig.finish();
    EXPECT_EQ(rig.scanner.error, "");
    EXPECT_EQ(rig.newTypes, 0);
    EXPECT_EQ(asSet(rig.crashed), (std::set<juce::String> { "Deep", "Unquoted", "Large" }));
    EXPECT_EQ(host::known().getNumTypes(), 0);
    EXPECT_EQ(host::known().getBlacklistedFiles().size(), 3);
    EXPECT_EQ(zombieChildren(), 0);
}

TEST(Scanner, AResultOfMoreTypesThanAShellHoldsGivesTheFirstOnes)
{
    ScanRig rig(stubChecker("hostile-result"));
    const auto item = rig.bundle("Many.vst3");
    rig.scanner.startItems({ item });
    rig.finish();
    EXPECT_EQ(rig.scanner.error, "");
    EXPECT_EQ(rig.crashed.size(), 0);
    EXPECT_EQ(host::known().getNumTypes(), host::kMostTypesOfOneCheck);
    for (const auto& t : host::known().getTypes())
        ASSERT_EQ(t.fileOrIdentifier, item.getFullPathName());
}

TEST(Scanner, PluginsTheCheckerCouldNotOpenAreNeverListedAndSkippedWithTheirReason)
{
    ScanRig rig(stubChecker("unopened"));
    const auto none = rig.bundle("None.vst3");
    const auto half = rig.bundle("Half.vst3");
    rig.scanner.startItems({ none, half });
    rig.finish();
    EXPECT_EQ(rig.scanner.error, "");
    // A file none of whose plug-ins opens is skipped as a crashed one; of the other file only
    // the plug-in that opens is listed, and the one that does not is named.
    EXPECT_EQ(rig.newTypes, 1);
    ASSERT_EQ(host::known().getNumTypes(), 1);
    EXPECT_EQ(host::known().getTypes()[0].name, "Opens");
    EXPECT_EQ(asSet(host::known().getBlacklistedFiles()), (std::set<juce::String> { none.getFullPathName() }));
    EXPECT_EQ(asSet(rig.crashed), (std::set<juce::String> { "None", "Lost Half" }));
    EXPECT_EQ(asSet(rig.scanner.unopened), asSet(rig.crashed)) << "none of them crashed";
    const juce::String reason = "Plugin was located, but could not be opened";
    EXPECT_EQ(asSet(rig.scanner.openErrors),
              (std::set<juce::String> { "Lost One: " + reason, "Lost Two: " + reason, "Lost Half: " + reason }));
    const auto menu = host::buildMenu(false);
    ASSERT_EQ(menu.items.size(), 1);
    EXPECT_EQ(menu.items[0].name, "Opens");
}

TEST(Scanner, AChosenLv2BundleInAFolderTheFormatWouldHangInIsRefused)
{
    ScanRig rig;
    const auto folder = rig.home.folder.getChildFile("picked");
    const auto chosen = folder.getChildFile("Chosen.lv2");
    ASSERT_TRUE(chosen.createDirectory());
    ASSERT_TRUE(chosen.getChildFile("manifest.ttl").replaceWithText("\n"));
    // A bundle beside it whose manifest is a pipe: lilv would wait for a writer for ever.
    const auto pipe = folder.getChildFile("Pipe.lv2").getChildFile("manifest.ttl");
    ASSERT_TRUE(pipe.getParentDirectory().createDirectory());
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);

    // A reader waiting on the pipe would block this test: a watchdog opens it for writing (and
    // closes it at once, which lets that reader go on) and notes that it was waited on.
    std::atomic<bool> done { false }, waitedOn { false };
    std::thread watchdog([&] {
        while (!done)
        {
            const int fd = ::open(pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
            {
                waitedOn = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    rig.scanner.startItems({ chosen });
    done = true;
    watchdog.join();
    EXPECT_FALSE(waitedOn) << "the folder was handed to the LV2 format";
    EXPECT_TRUE(rig.scanner.jobs.empty());
    EXPECT_EQ(rig.scanner.crashed, juce::StringArray("Chosen"));
    rig.finish();
    EXPECT_TRUE(host::lv2Folders().isEmpty());
}

// Last in this file: the process-wide LV2 format keeps the bundles it read, which a full scan
// would then list.
TEST(Scanner, ChosenLv2BundlesAndFoldersYieldTheirPluginsThroughTheChecker)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    struct Case
    {
        const char* name;
        const char* chosen; // below the private home, where the probe bundles lie in picked/a/
        std::set<juce::String> listed;
        std::set<juce::String> failed;
        std::set<juce::String> skippedNames;
    };
    const Case cases[] = {
        { "a bundle", "picked/a/ProbeLv2Copy.lv2", { probeLv2Copy }, {}, {} },
        { "a bundle whose plug-in crashes when created",
          "picked/a/ProbeLv2Crash.lv2",
          {},
          { probeLv2Crash },
          { "Probe LV2 Crash" } },
        { "a folder holding bundles", "picked", { probeLv2Copy }, { probeLv2Crash }, { "Probe LV2 Crash" } },
        { "the library inside a bundle", "picked/a/ProbeLv2Copy.lv2/probe_lv2.so", { probeLv2Copy }, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScanRig rig(checkerProgram());
        rig.scanner.pluginTimeoutMs = 30000.0;
        for (const char* bundle : { "ProbeLv2Copy", "ProbeLv2Crash" })
            ASSERT_TRUE(probeLv2Bundle(bundle).copyDirectoryTo(
                rig.home.folder.getChildFile("picked/a").getChildFile(juce::String(bundle) + ".lv2")));
        rig.scanner.startItems({ rig.home.folder.getChildFile(c.chosen) });
        rig.finish(60000);
        EXPECT_EQ(rig.scanner.error, "");
        std::set<juce::String> listed;
        for (const auto& t : host::known().getTypes())
        {
            listed.insert(t.fileOrIdentifier);
            EXPECT_EQ(t.pluginFormatName, "LV2");
        }
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(rig.newTypes, static_cast<int>(c.listed.size()));
        EXPECT_EQ(asSet(host::known().getBlacklistedFiles()), c.failed);
        EXPECT_EQ(asSet(rig.crashed), c.skippedNames);
        // The bundles' folder lies outside the LV2 folders: the next start must know it.
        EXPECT_EQ(host::lv2Folders(), juce::Array<juce::File>({ rig.home.folder.getChildFile("picked/a") }));
        EXPECT_EQ(zombieChildren(), 0);
    }
}

// After the test above, for the same reason.
TEST(Scanner, Lv2FoldersChosenInAnEarlierRunAreGivenToTheCheckerOfAFullScan)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    ScanRig rig(checkerProgram());
    rig.scanner.pluginTimeoutMs = 30000.0;
    const auto folder = rig.home.folder.getChildFile("kept");
    ASSERT_TRUE(probeLv2Bundle("ProbeLv2Utf8").copyDirectoryTo(folder.getChildFile("ProbeLv2Utf8.lv2")));
    const juce::String uri = "http://morvel.example/probe-lv2/utf8";
    // As an earlier run left it, and as the format manager made at the start reads it.
    host::rememberLv2Folder(folder);
    for (auto* format : host::formats().getFormats())
        if (format->getName() == "LV2")
        {
            juce::FileSearchPath path;
            path.add(folder);
            (void) format->searchPathsForPlugins(path, true, true);
        }

    rig.scanner.start();
    const auto job = std::find_if(rig.scanner.jobs.begin(), rig.scanner.jobs.end(),
                                  [&](const host::Scanner::Job& j) { return j.fileOrIdentifier == uri; });
    ASSERT_NE(job, rig.scanner.jobs.end());
    EXPECT_EQ(job->lv2Folder, folder);
    // Only this plug-in's check is run: the checker finds it in the folder it is given.
    const auto kept = *job;
    rig.scanner.jobs = { kept };
    rig.finish(60000);
    EXPECT_EQ(rig.scanner.error, "");
    EXPECT_EQ(rig.crashed.size(), 0);
    ASSERT_EQ(host::known().getNumTypes(), 1);
    const auto listed = host::known().getTypes()[0];
    EXPECT_EQ(listed.fileOrIdentifier, uri);
    EXPECT_EQ(listed.name, juce::String::fromUTF8("Probe LV2 \xce\xbc-Law"));
    EXPECT_EQ(listed.manufacturerName, juce::String::fromUTF8("\xc3\x96lwerk"));
    EXPECT_EQ(rig.names[0], juce::String::fromUTF8("Probe LV2 \xce\xbc-Law"));
}

// After the LV2 tests above, for the same reason. Bundles as an update or a broken package
// leaves them: described by their data files, but their library is missing, or holds no plug-in
// of the identifier the bundle declares.
TEST(Scanner, Lv2BundlesWhoseLibraryCannotOpenTheirPluginAreSkippedNotCountedAsNew)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    ScanRig rig(checkerProgram());
    rig.scanner.pluginTimeoutMs = 30000.0;
    const auto folder = rig.home.folder.getChildFile("broken");
    const auto missing = folder.getChildFile("ProbeLv2Missing.lv2");
    ASSERT_TRUE(probeLv2Bundle("ProbeLv2Copy").copyDirectoryTo(missing));
    ASSERT_TRUE(missing.getChildFile("probe_lv2.so").deleteFile());
    ASSERT_TRUE(missing.getChildFile("manifest.ttl")
                    .replaceWithText(missing.getChildFile("manifest.ttl")
                                         .loadFileAsString()
                                         .replace("probe-lv2/copy", "probe-lv2/missing")
                                         .replace("Probe LV2 Copy", "Probe LV2 Missing")));
    const auto other = folder.getChildFile("ProbeLv2Other.lv2");
    ASSERT_TRUE(probeLv2Bundle("ProbeLv2Copy").copyDirectoryTo(other));
    ASSERT_TRUE(other.getChildFile("manifest.ttl")
                    .replaceWithText(other.getChildFile("manifest.ttl")
                                         .loadFileAsString()
                                         .replace("probe-lv2/copy", "probe-lv2/other")
                                         .replace("Probe LV2 Copy", "Probe LV2 Other")));

    rig.scanner.startItems({ folder });
    rig.finish(60000);
    EXPECT_EQ(rig.scanner.error, "");
    EXPECT_EQ(rig.newTypes, 0);
    EXPECT_EQ(host::known().getNumTypes(), 0);
    EXPECT_EQ(asSet(host::known().getBlacklistedFiles()),
              (std::set<juce::String> { "http://morvel.example/probe-lv2/missing",
                                        "http://morvel.example/probe-lv2/other" }));
    EXPECT_EQ(asSet(rig.crashed), (std::set<juce::String> { "Probe LV2 Missing", "Probe LV2 Other" }));
    ASSERT_EQ(rig.scanner.openErrors.size(), 2);
    for (const auto& line : rig.scanner.openErrors)
        EXPECT_TRUE(line.endsWith(": Plugin was located, but could not be opened")) << line;
    EXPECT_EQ(asSet(rig.scanner.unopened), asSet(rig.crashed));
    EXPECT_EQ(host::buildMenu(false).items.size(), 0);
    EXPECT_EQ(zombieChildren(), 0);
}

TEST(Scanner, AVst3BundleWhoseLibraryMissesADependencyIsSkippedWithTheLoadersReasonNotAsCrashed)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    ScanRig rig(checkerProgram());
    rig.scanner.pluginTimeoutMs = 30000.0;
    const auto folder = rig.home.folder.getChildFile("chosen");
    const auto missing = folder.getChildFile("ProbeMissingDependency.vst3");
    const auto crash = folder.getChildFile("ProbeCrash.vst3");
    ASSERT_TRUE(probeBundle("ProbeMissingDependency").copyDirectoryTo(missing));
    ASSERT_TRUE(probeBundle("ProbeCrash").copyDirectoryTo(crash));

    rig.scanner.startItems({ missing, crash });
    rig.finish(60000);
    EXPECT_EQ(rig.scanner.error, "");
    EXPECT_EQ(rig.newTypes, 0);
    EXPECT_EQ(asSet(host::known().getBlacklistedFiles()),
              (std::set<juce::String> { missing.getFullPathName(), crash.getFullPathName() }));
    EXPECT_EQ(asSet(rig.crashed), (std::set<juce::String> { "ProbeMissingDependency", "ProbeCrash" }));
    EXPECT_EQ(rig.scanner.unopened, juce::StringArray { "ProbeMissingDependency" });
    EXPECT_EQ(rig.scanner.openErrors,
              juce::StringArray { "ProbeMissingDependency: libtq_probe_dependency.so: cannot open shared object file: "
                                  "No such file or directory" });
    EXPECT_EQ(zombieChildren(), 0);
}

// After the tests above, for the same reason.
TEST(Scanner, AnLv2BundleChosenAgainIsNotReadAgainAndJuceMakesNoTextsOfItsData)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    ScanRig rig(checkerProgram());
    rig.scanner.pluginTimeoutMs = 30000.0;
    const auto bundle = rig.home.folder.getChildFile("again/ProbeLv2Utf8.lv2");
    ASSERT_TRUE(probeLv2Bundle("ProbeLv2Utf8").copyDirectoryTo(bundle));
    const auto readsBefore = host::lv2ReadsAgain();
    StandardErrorCapture output(rig.home.folder.getChildFile("scans.txt"));
    // The first scan checks the plug-in; the next find it listed and unchanged. Its name and
    // maker lie beyond ASCII, which JUCE's LV2 format would assert on if asked to describe it.
    for (int scan = 0; scan < 3; ++scan)
    {
        rig.scanner.startItems({ bundle });
        EXPECT_EQ(rig.scanner.jobs.size(), scan == 0 ? 1u : 0u);
        rig.finish(60000);
        EXPECT_EQ(rig.scanner.error, "");
    }
    const auto text = output.finish();
    ASSERT_EQ(host::known().getNumTypes(), 1);
    EXPECT_EQ(host::known().getTypes()[0].name, juce::String::fromUTF8("Probe LV2 \xce\xbc-Law"));
    // lilv notes each time the format reads the plug-in's bundle again ("Reloading plugin",
    // counted and kept off the terminal, or "Duplicate plugin" when an earlier test's copy of it
    // came first).
    const juce::String uri = "http://morvel.example/probe-lv2/utf8";
    const auto count = [&](const std::map<juce::String, int>& reads) {
        const auto found = reads.find(uri);
        return found != reads.end() ? found->second : 0;
    };
    int reads = count(host::lv2ReadsAgain()) - count(readsBefore);
    for (const auto& line : juce::StringArray::fromLines(text))
        reads += line.contains("lilv_world_add_plugin") && line.contains("probe-lv2/utf8") ? 1 : 0;
    EXPECT_LE(reads, 1) << text;
}

// After the tests above, for the same reason.
TEST(Scanner, AScanAfterAnLv2FolderChangedPrintsNoNoteOfThePluginsReadAgain)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    ScanRig rig(checkerProgram());
    rig.scanner.pluginTimeoutMs = 30000.0;
    const auto folder = rig.home.folder.getChildFile("changing");
    const auto addBundle = [&](const char* name) {
        const auto bundle = folder.getChildFile(juce::String("ProbeLv2") + name + ".lv2");
        ASSERT_TRUE(probeLv2Bundle("ProbeLv2Copy").copyDirectoryTo(bundle));
        ASSERT_TRUE(bundle.getChildFile("manifest.ttl")
                        .replaceWithText(bundle.getChildFile("manifest.ttl")
                                             .loadFileAsString()
                                             .replace("probe-lv2/copy", juce::String("probe-lv2/quiet-") + name)
                                             .replace("Probe LV2 Copy", juce::String("Probe LV2 Quiet ") + name)));
    };
    // Copies whose library holds no plug-in of their identifier: the checker turns them down
    // quickly, and the format reads their data all the same.
    addBundle("A");
    addBundle("B");
    rig.scanner.startItems({ folder });
    rig.finish(60000);

    // A plug-in added to the folder: the format reads the folder again, the two plug-ins it
    // knew among it.
    const auto readsBefore = host::lv2ReadsAgain();
    addBundle("C");
    StandardErrorCapture output(rig.home.folder.getChildFile("second-scan.txt"));
    rig.scanner.startItems({ folder });
    rig.finish(60000);
    const auto text = output.finish();
    EXPECT_EQ(rig.scanner.error, "");
    EXPECT_EQ(rig.crashed.size(), 3);
    // Alone this scan prints nothing at all. After other tests, lilv may report rightly that the
    // process-wide format's own data files went with an earlier test's home; that passes.
    EXPECT_FALSE(text.contains("Reloading plugin")) << text;
    const auto times = [](const std::map<juce::String, int>& reads, const juce::String& uri) {
        const auto found = reads.find(uri);
        return found != reads.end() ? found->second : 0;
    };
    for (const char* name : { "A", "B" })
    {
        const auto uri = juce::String("http://morvel.example/probe-lv2/quiet-") + name;
        EXPECT_EQ(times(host::lv2ReadsAgain(), uri), times(readsBefore, uri) + 1) << uri << " was read again";
    }
}

TEST(Scanner, ACheckLeavesNoTemporaryFolderBehindWhetherItCrashedOrNot)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    ScanRig rig(checkerProgram());
    rig.scanner.pluginTimeoutMs = 30000.0;
    for (const char* bundle : { "ProbeLv2Copy", "ProbeLv2Crash" })
        ASSERT_TRUE(probeLv2Bundle(bundle).copyDirectoryTo(
            rig.home.folder.getChildFile("picked").getChildFile(juce::String(bundle) + ".lv2")));
    (void) host::formats(); // the program's own format and its folder exist before the scan
    const auto tmp = rig.home.folder.getChildFile("tmp");
    const auto before = formatLeftovers(tmp);

    rig.scanner.startItems({ rig.home.folder.getChildFile("picked") });
    rig.finish(60000);
    EXPECT_EQ(rig.scanner.error, "");
    EXPECT_EQ(rig.crashed, juce::StringArray("Probe LV2 Crash"));
    EXPECT_EQ(host::known().getNumTypes(), 1);
    EXPECT_EQ(formatLeftovers(tmp), before);
    EXPECT_TRUE(tmp.findChildFiles(juce::File::findDirectories, true, "check-*").isEmpty());
    EXPECT_EQ(zombieChildren(), 0);
}
