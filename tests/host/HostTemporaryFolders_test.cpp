// The host's temporary folders: JUCE's LV2 format writes a folder of data bundles into the
// temporary folder when it is made and removes it only when it is destroyed, which the
// program's own format never is.
#include "host/Host.h"

#include "HostTestSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
