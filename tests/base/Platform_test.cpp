#include "base/platform/Platform.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// A private folder of the test with a fake xdg-open on PATH that records its arguments.
class FakeOpener : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")) + "/tq-open-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = juce::File(pattern);
        const auto script = folder.getChildFile("xdg-open");
        ASSERT_TRUE(script.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + folder.getFullPathName()
                                               + "/args\"\n",
                                           false, false, "\n"));
        ASSERT_EQ(chmod(script.getFullPathName().toRawUTF8(), 0700), 0);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (folder.getFullPathName().toStdString() + ":" + oldPath).c_str(), 1);
    }

    void TearDown() override
    {
        ::setenv("PATH", oldPath.c_str(), 1);
        folder.deleteRecursively();
    }

    // Opens and waits until the fake has exited; returns its exit code.
    int openAndWait(const juce::String& target, tq::platform::OpenTarget kind)
    {
        std::atomic<int> code { -1 };
        juce::String error;
        EXPECT_TRUE(tq::platform::open(target, kind, &error, [&](int c) { code = c; })) << error;
        for (int i = 0; i < 500 && code < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return code;
    }

    juce::File folder;
    std::string oldPath;
};

TEST_F(FakeOpener, HandsHostileFolderNamesOverAsOneArgumentWithoutAShell)
{
    for (const char* name : { "$(touch marker)", "`touch marker`", "a \"quoted\" 'folder'", "two  blanks" })
    {
        SCOPED_TRACE(name);
        const auto target = folder.getChildFile(name);
        ASSERT_TRUE(target.createDirectory());
        EXPECT_EQ(openAndWait(target.getFullPathName(), tq::platform::OpenTarget::folder), 0);
        juce::StringArray lines;
        lines.addLines(folder.getChildFile("args").loadFileAsString());
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], "1");
        EXPECT_EQ(lines[1], target.getFullPathName());
        EXPECT_FALSE(folder.getChildFile("marker").exists());
        EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("marker").exists());
    }
}

TEST_F(FakeOpener, RefusesWhatItsKindDoesNotAllow)
{
    struct Case
    {
        const char* target;
        tq::platform::OpenTarget kind;
    };
    const std::array<Case, 6> cases { {
        { "http://example.com", tq::platform::OpenTarget::webPage },
        { "file:///etc/passwd", tq::platform::OpenTarget::webPage },
        { "https://", tq::platform::OpenTarget::webPage },
        { "", tq::platform::OpenTarget::folder },
        { "relative/folder", tq::platform::OpenTarget::folder },
        { "/no/such/folder/anywhere", tq::platform::OpenTarget::folder },
    } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target);
        juce::String error;
        EXPECT_FALSE(tq::platform::open(c.target, c.kind, &error));
        EXPECT_TRUE(error.isNotEmpty());
    }
    EXPECT_FALSE(folder.getChildFile("args").exists());
}

TEST_F(FakeOpener, OpensAnHttpsAddress)
{
    EXPECT_EQ(openAndWait("https://example.com/a?b=$(x)", tq::platform::OpenTarget::webPage), 0);
    juce::StringArray lines;
    lines.addLines(folder.getChildFile("args").loadFileAsString());
    EXPECT_EQ(lines[1], "https://example.com/a?b=$(x)");
}

TEST(Platform, ReportsAMissingOpener)
{
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/nonexistent", 1);
    juce::String error;
    EXPECT_FALSE(tq::platform::open("/", tq::platform::OpenTarget::folder, &error));
    EXPECT_TRUE(error.contains("xdg-open"));
    ::setenv("PATH", oldPath.c_str(), 1);
}

TEST(Platform, PrivateTempFolderIsOwnedAndClosedAndRefusesAPlantedLink)
{
    std::string pattern = "/tmp/tq-tmpdir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const juce::File base(pattern);
    const std::string oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", pattern.c_str(), 1);

    const auto made = tq::platform::privateTempFolder();
    ASSERT_TRUE(made.isDirectory());
    struct stat info = {};
    ASSERT_EQ(lstat(made.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(tq::platform::privateTempFolder(), made);

    // Someone else's link in its place, or a folder others may enter, is refused.
    ASSERT_TRUE(made.deleteRecursively());
    ASSERT_EQ(symlink(base.getFullPathName().toRawUTF8(), made.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ(tq::platform::privateTempFolder(), juce::File());
    ASSERT_EQ(unlink(made.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(mkdir(made.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ(chmod(made.getFullPathName().toRawUTF8(), 0777), 0);
    EXPECT_EQ(tq::platform::privateTempFolder(), juce::File());

    if (oldTmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", oldTmp.c_str(), 1);
    base.deleteRecursively();
}

TEST(Platform, DataFolderFollowsXdgConfigHome)
{
    const std::string old = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "/some/where", 1);
    EXPECT_EQ(tq::platform::dataFolder().getFullPathName(), "/some/where/Morvelwerk/Tonquader");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_TRUE(tq::platform::configFolder().getFullPathName().endsWith("/.config"));
    ::setenv("XDG_CONFIG_HOME", old.c_str(), 1);
}

TEST(Platform, SecureRandomBytesDiffer)
{
    std::array<unsigned char, 32> a {}, b {};
    ASSERT_TRUE(tq::platform::secureRandomBytes(a.data(), a.size()));
    ASSERT_TRUE(tq::platform::secureRandomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);
}
} // namespace
