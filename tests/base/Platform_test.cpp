#include "base/platform/Platform.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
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
        // mkdtemp replaces the six X in place, so after the call this string holds the name of the
        // folder made.
        std::string pattern = (std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")) + "/tq-open-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = juce::File(pattern);
        const auto script = folder.getChildFile("xdg-open");
        // The script stores the argument count on the first line and the first argument on the
        // second. The explicit "\n" matters: with carriage returns the kernel would look for an
        // interpreter named "/bin/sh\r".
        ASSERT_TRUE(script.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + folder.getFullPathName()
                                               + "/args\"\n",
                                           false, false, "\n"));
        // Without the execute bit a PATH search would pass over the script and could find a real
        // opener.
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
        // -1 stands for "not exited yet", as exit codes are never negative. It is atomic because
        // the callback may store it from another thread.
        std::atomic<int> code { -1 };
        juce::String error;
        EXPECT_TRUE(tq::platform::open(target, kind, &error, [&](int c) { code = c; })) << error;
        // Waits at most 500 times 10 ms, about five seconds. If the callback has not come by then,
        // -1 is returned and a caller expecting 0 fails instead of hanging.
        for (int i = 0; i < 500 && code < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return code;
    }

    juce::File folder;
    std::string oldPath;
};

TEST_F(FakeOpener, HandsHostileFolderNamesOverAsOneArgumentWithoutAShell)
{
    // Each name would change if a shell read it: the first two would run a command, the quotes
    // would vanish, and the double blank would split the name into two arguments.
    for (const char* name : { "$(touch marker)", "`touch marker`", "a \"quoted\" 'folder'", "two  blanks" })
    {
        SCOPED_TRACE(name);
        const auto target = folder.getChildFile(name);
        ASSERT_TRUE(target.createDirectory());
        EXPECT_EQ(openAndWait(target.getFullPathName(), tq::platform::OpenTarget::folder), 0);
        juce::StringArray lines;
        lines.addLines(folder.getChildFile("args").loadFileAsString());
        // The script overwrites its record on each run, so these lines belong to the current name.
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], "1");
        EXPECT_EQ(lines[1], target.getFullPathName());
        // A substituted command would create its file in the working directory of whatever shell
        // ran it, so both likely places are checked.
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
    // Web pages are refused for a scheme other than https or for a missing host, folders for an
    // empty, relative or nonexistent path.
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
    // The fixture's folder is new for each test, so a record here could only come from an opener
    // started for a refused target.
    EXPECT_FALSE(folder.getChildFile("args").exists());
}

TEST_F(FakeOpener, OpensAnHttpsAddress)
{
    EXPECT_EQ(openAndWait("https://example.com/a?b=$(x)", tq::platform::OpenTarget::webPage), 0);
    juce::StringArray lines;
    lines.addLines(folder.getChildFile("args").loadFileAsString());
    EXPECT_EQ(lines[1], "https://example.com/a?b=$(x)");
}

// Does without the fixture so that no fake is on PATH. The root folder is absolute and exists,
// which leaves the missing program as the reason to fail.
TEST(Platform, ReportsAMissingOpener)
{
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/nonexistent", 1);
    juce::String error;
    EXPECT_FALSE(tq::platform::open("/", tq::platform::OpenTarget::folder, &error));
    EXPECT_TRUE(error.contains("xdg-open"));
    ::setenv("PATH", oldPath.c_str(), 1);
}

/** Sets or unsets an environment variable while it lives. */
class ScopedVariable
{
public:
    // A null value unsets the variable. The old value is copied, since the pointer from getenv may
    // no longer hold it after setenv.
    ScopedVariable(const char* variable, const char* value) : name(variable)
    {
        const char* old = std::getenv(name);
        had = old != nullptr;
        former = had ? old : "";
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (had)
            ::setenv(name, former.c_str(), 1);
        else
            ::unsetenv(name);
    }
    // A copy would restore the variable a second time, possibly over a later change.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name;
    std::string former;
    // Tells a variable that was unset from one that was set but empty, which `former` alone
    // cannot.
    bool had = false;
};

// lstat does not follow links, so a link fails the directory test even when it leads to a private
// folder. The permission bits must be exactly 0700: 0755 fails, and so does a path that cannot be
// examined.
bool isPrivateTo(const juce::File& folder, uid_t uid)
{
    struct stat info = {};
    return lstat(folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid
           && (info.st_mode & 0777) == 0700;
}

TEST(Platform, PrivateTempFolderIsOwnedAndClosed)
{
    std::string pattern = "/tmp/tq-tmpdir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const juce::File base(pattern);
    const ScopedVariable tmpdir("TMPDIR", pattern.c_str());

    const auto made = tq::platform::privateTempFolder();
    EXPECT_EQ(made, base.getChildFile("tonquader-" + juce::String((int) getuid())));
    EXPECT_TRUE(isPrivateTo(made, getuid()));
    // A folder already made by the first call is accepted again, not replaced.
    EXPECT_EQ(tq::platform::privateTempFolder(), made);
    base.deleteRecursively();
}

// Another local account can make the shared name first, in any form: the run then takes a
// folder that no one else can have made, the user's runtime folder when that is private, else
// a fresh one.
TEST(Platform, PrivateTempFolderIsNeverOneAnotherAccountMadeFirst)
{
    struct Case
    {
        const char* name;
        std::function<void(const juce::File& planted, const juce::File& elsewhere)> plant;
    };
    const Case cases[] = {
        { "a link to another folder",
          [](const juce::File& planted, const juce::File& elsewhere) {
              ASSERT_EQ(symlink(elsewhere.getFullPathName().toRawUTF8(), planted.getFullPathName().toRawUTF8()), 0);
          } },
        { "a folder open to everyone",
          [](const juce::File& planted, const juce::File&) {
              ASSERT_EQ(mkdir(planted.getFullPathName().toRawUTF8(), 0777), 0);
              // mkdir's mode is cut by the umask, for example 0777 to 0755 under 022; chmod sets
              // the full mode regardless.
              ASSERT_EQ(chmod(planted.getFullPathName().toRawUTF8(), 0777), 0);
          } },
        { "a regular file", [](const juce::File& planted, const juce::File&) { ASSERT_TRUE(planted.create()); } },
        { "a closed folder of another account",
          [](const juce::File& planted, const juce::File&) {
              // The mode is already right here, so the owner is the only thing that gives the
              // folder away.
              ASSERT_EQ(mkdir(planted.getFullPathName().toRawUTF8(), 0700), 0);
              ASSERT_EQ(chown(planted.getFullPathName().toRawUTF8(), getuid() + 4242, getgid()), 0);
          } },
    };
    // Four planted forms times three runtime folders give twelve runs, each in a new base so that
    // no run meets folders of an earlier one.
    for (const auto& c : cases)
        for (const char* runtimeKind : { "none", "private", "open" })
        {
            SCOPED_TRACE(std::string(c.name) + ", runtime folder " + runtimeKind);
            std::string pattern = "/tmp/tq-tmpdir-XXXXXX";
            ASSERT_NE(mkdtemp(pattern.data()), nullptr);
            const juce::File base(pattern);
            const auto tmp = base.getChildFile("tmp"), elsewhere = base.getChildFile("elsewhere"),
                       runtime = base.getChildFile("runtime");
            ASSERT_TRUE(tmp.createDirectory() && elsewhere.createDirectory());
            ASSERT_EQ(mkdir(runtime.getFullPathName().toRawUTF8(), 0700), 0);
            if (juce::String(runtimeKind) == "open")
            {
                // Being readable by others is enough to rule the runtime folder out; it need not
                // be writable.
                ASSERT_EQ(chmod(runtime.getFullPathName().toRawUTF8(), 0755), 0);
            }
            const ScopedVariable tmpdir("TMPDIR", tmp.getFullPathName().toRawUTF8());
            // For "none" the variable is unset, so the runtime folder of the session running the
            // tests cannot step in.
            const ScopedVariable runtimeDir(
                "XDG_RUNTIME_DIR", juce::String(runtimeKind) == "none" ? nullptr : runtime.getFullPathName().toRawUTF8());
            // The name the previous test expects when nothing is in the way; it must be taken
            // before the call below.
            const auto planted = tmp.getChildFile("tonquader-" + juce::String((int) getuid()));
            c.plant(planted, elsewhere);

            const auto folder = tq::platform::privateTempFolder();
            EXPECT_TRUE(isPrivateTo(folder, getuid())) << folder.getFullPathName();
            EXPECT_NE(folder, planted);
            if (juce::String(runtimeKind) == "private")
                EXPECT_EQ(folder, runtime.getChildFile("tonquader"));
            else
                EXPECT_EQ(folder.getParentDirectory(), tmp) << "fresh, in the temporary folder";
            EXPECT_EQ(tq::platform::privateTempFolder(), folder) << "the same for the whole run";
            // Shows that nothing was created through the planted link.
            EXPECT_EQ(elsewhere.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
            base.deleteRecursively();
        }
}

TEST(Platform, DataFolderFollowsXdgConfigHome)
{
    const std::string old = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "/some/where", 1);
    // Only paths are compared, so the folder need not exist.
    EXPECT_EQ(tq::platform::dataFolder().getFullPathName(), "/some/where/Morvelwerk/Tonquader");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    // A relative value is ignored in favour of the default folder.
    EXPECT_TRUE(tq::platform::configFolder().getFullPathName().endsWith("/.config"));
    ::setenv("XDG_CONFIG_HOME", old.c_str(), 1);
}

TEST(Platform, SecureRandomBytesDiffer)
{
    // Both start out equal, so a call that reports success without filling its buffer is caught.
    // Two random draws of 32 bytes agree by chance once in 2^256.
    std::array<unsigned char, 32> a {}, b {};
    ASSERT_TRUE(tq::platform::secureRandomBytes(a.data(), a.size()));
    ASSERT_TRUE(tq::platform::secureRandomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);
}
} // namespace
