// The host's temporary folders: JUCE's LV2 format writes a folder of data bundles into the
// temporary folder when it is made and removes it only when it is destroyed, which the
// program's own format never is.
#include "host/Host.h"

#include "HostTestSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using tq::test::checkerProgram;
using tq::test::TempHome;

namespace
{
std::set<juce::String> foldersBelow(const juce::File& folder)
{
    std::set<juce::String> found;
    for (const auto& entry : folder.findChildFiles(juce::File::findFilesAndDirectories, true))
        found.insert(entry.getFullPathName());
    return found;
}
} // namespace

TEST(HostTemporaryFolders, GoWhenTheRunEndsAndThoseOfDeadRunsAtTheNextStart)
{
    TempHome home; // the runs' TMPDIR is its "tmp"
    const auto tmp = home.folder.getChildFile("tmp");
    const juce::String run(TQ_HOST_RUN);
    const auto own = tmp.getChildFile("tonquader-" + juce::String(static_cast<int>(getuid())));
    ASSERT_EQ(::mkdir(own.getFullPathName().toRawUTF8(), 0700), 0);

    // A run that is still going holds its folder: that one stays.
    const auto live = own.getChildFile("run-live00");
    ASSERT_EQ(::mkdir(live.getFullPathName().toRawUTF8(), 0700), 0);
    ASSERT_TRUE(live.getChildFile("in-use").replaceWithText("x"));
    const int lock = ::open(live.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const std::set<juce::String> untouched { own.getFullPathName(), live.getFullPathName(),
                                             live.getChildFile("in-use").getFullPathName() };

    EXPECT_EQ(tq::test::runToEnd({ run }), 0);
    EXPECT_EQ(foldersBelow(tmp), untouched) << "a run that ends takes its folders with it";

    EXPECT_EQ(tq::test::runToEnd({ run, "crash" }), 128);
    int formatFolders = 0;
    for (const auto& entry : foldersBelow(tmp))
        formatFolders += juce::File(entry).getFileName().startsWith("temp_") ? 1 : 0;
    EXPECT_EQ(formatFolders, 1) << "a killed run leaves its folder";

    EXPECT_EQ(tq::test::runToEnd({ run }), 0);
    EXPECT_EQ(foldersBelow(tmp), untouched) << "the next run removes what the killed one left";
    ::close(lock);
}

// Another local account made the run's shared folder name first: the run still gets a private
// folder of its own, so JUCE's data folder does not stay in the temporary folder and the
// scanner's checker starts.
TEST(HostTemporaryFolders, ARunWhoseFolderNameAnotherAccountTookStillStartsTheChecker)
{
    struct Case
    {
        const char* name;
        std::function<void(const juce::File& planted, const juce::File& elsewhere)> plant;
    };
    const Case cases[] = {
        { "a link",
          [](const juce::File& planted, const juce::File& elsewhere) {
              ASSERT_EQ(::symlink(elsewhere.getFullPathName().toRawUTF8(), planted.getFullPathName().toRawUTF8()), 0);
          } },
        { "a folder open to everyone",
          [](const juce::File& planted, const juce::File&) {
              ASSERT_EQ(::mkdir(planted.getFullPathName().toRawUTF8(), 0777), 0);
              ASSERT_EQ(::chmod(planted.getFullPathName().toRawUTF8(), 0777), 0);
          } },
        { "a regular file", [](const juce::File& planted, const juce::File&) { ASSERT_TRUE(planted.create()); } },
        { "a folder of another account",
          [](const juce::File& planted, const juce::File&) {
              ASSERT_EQ(::mkdir(planted.getFullPathName().toRawUTF8(), 0700), 0);
              ASSERT_EQ(::chown(planted.getFullPathName().toRawUTF8(), getuid() + 4242, getgid()), 0);
          } },
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string formerRuntime = runtime != nullptr ? runtime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempHome home;
        const auto tmp = home.folder.getChildFile("tmp");
        const auto elsewhere = home.folder.getChildFile("elsewhere");
        ASSERT_TRUE(elsewhere.createDirectory());
        const auto uid = juce::String(static_cast<int>(getuid()));
        const auto planted = tmp.getChildFile("tonquader-" + uid);
        c.plant(planted, elsewhere);
        // What an earlier run that had to take a fresh folder left when it was killed.
        const auto dead = tmp.getChildFile("tonquader-fresh-" + uid + "-dead00");
        ASSERT_EQ(::mkdir(dead.getFullPathName().toRawUTF8(), 0700), 0);
        ASSERT_TRUE(dead.getChildFile("run-dead00/temp_lv2").createDirectory());

        EXPECT_EQ(tq::test::runToEnd({ juce::String(TQ_HOST_RUN), "ping", checkerProgram().getFullPathName() }), 0);
        EXPECT_EQ(tmp.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false),
                  juce::Array<juce::File>({ planted }))
            << "nothing left beside what the other account made";
        EXPECT_EQ(elsewhere.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    }
    if (runtime != nullptr)
        ::setenv("XDG_RUNTIME_DIR", formerRuntime.c_str(), 1);
}
