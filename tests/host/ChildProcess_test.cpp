/*
 * Starts real system programs through ChildProcess and checks what it reports once they have
 * ended. The usual path is start() with the program first in the argument list, a wait until
 * isRunning() turns false, then a look at the exit code or the signal flag. Whether a process is
 * really gone is checked from outside by its id, since the object cannot prove that itself.
 */
#include "host/ChildProcess.h"

#include "HostTestSupport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using tq::host::ChildProcess;

namespace
{
// Polls with no time limit, so a program that never ends by itself would hang the test.
void waitForEnd(ChildProcess& child)
{
    while (child.isRunning())
        juce::Thread::sleep(1);
}
} // namespace

TEST(ChildProcess, KeepsTheExitCodeAcrossReads)
{
    ChildProcess child;
    ASSERT_TRUE(child.start({ "/bin/sh", "-c", "exit 3" }));
    waitForEnd(child);
    for (int read = 0; read < 3; ++read)
    {
        EXPECT_FALSE(child.isRunning());
        EXPECT_EQ(child.exitCode(), 3);
        EXPECT_FALSE(child.endedBySignal());
    }
}

TEST(ChildProcess, PassesEmptyArgumentsAndReportsSignals)
{
    ChildProcess empty;
    // The word after the script becomes $0, so $1 is the empty text and $# is 2. Were the empty
    // argument dropped, $# would be 1 and the shell would exit with 1.
    ASSERT_TRUE(empty.start({ "/bin/sh", "-c", "[ $# -eq 2 ] && [ -z \"$1\" ]", "sh", "", "x" }));
    waitForEnd(empty);
    EXPECT_EQ(empty.exitCode(), 0);

    ChildProcess crash;
    // $$ is the shell's own id, so the started process itself dies of the signal.
    ASSERT_TRUE(crash.start({ "/bin/sh", "-c", "kill -SEGV $$" }));
    waitForEnd(crash);
    EXPECT_TRUE(crash.endedBySignal());
    EXPECT_EQ(crash.exitCode(), 0);
}

TEST(ChildProcess, AProgramThatCannotRunDoesNotStart)
{
    for (const char* path : { "/nonexistent/program", "/etc/hostname", "" })
    {
        SCOPED_TRACE(path);
        ChildProcess child;
        EXPECT_FALSE(child.start({ path }));
        EXPECT_FALSE(child.isRunning());
    }
}

TEST(ChildProcess, KillEndsAndReapsARunningChild)
{
    pid_t pid = -1;
    {
        ChildProcess child;
        ASSERT_TRUE(child.start({ "/bin/sleep", "30" }));
        // Copied out because the closing brace destroys the child, with most of its 30 seconds
        // still to run.
        pid = child.processId();
        EXPECT_TRUE(child.isRunning());
    }
    // Reaped: the id no longer names a process, not even a zombie.
    EXPECT_FALSE(juce::File("/proc/" + juce::String(pid)).exists());
}

TEST(ChildProcess, WhatTheChildForkedEndsWithIt)
{
    // The child forks a long sleep and writes its id; it then ends by itself or is killed.
    struct Case
    {
        const char* name;
        const char* script;
        bool killed;
    };
    const Case cases[] = {
        { "the child exits", "sleep 30 & echo $! > \"$1\"; exit 0", false },
        { "the child is killed", "sleep 30 & echo $! > \"$1\"; wait", true },
    };
    const tq::test::TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto pidFile = folder.path().getNonexistentChildFile("forked", ".txt", false);
        ChildProcess child;
        ASSERT_TRUE(child.start({ "/bin/sh", "-c", c.script, "sh", pidFile.getFullPathName() }));
        pid_t forked = 0;
        for (int i = 0; i < 5000 && forked <= 0; ++i)
        {
            // A missing or still empty file reads as 0, which keeps the loop going until the shell
            // has written the id.
            forked = pidFile.loadFileAsString().trim().getIntValue();
            juce::Thread::sleep(1);
        }
        ASSERT_GT(forked, 0);
        ASSERT_TRUE(tq::test::processRuns(forked));
        if (c.killed)
            child.kill();
        else
            waitForEnd(child);
        EXPECT_FALSE(child.isRunning());
        EXPECT_TRUE(tq::test::processEndsSoon(forked));
    }
}

TEST(ChildProcess, GivenVariablesReplaceOrAddToTheEnvironment)
{
    ::setenv("TQ_CHILD_KEPT", "kept", 1);
    ::setenv("TQ_CHILD_REPLACED", "old", 1);
    ChildProcess child;
    // A replaced variable must appear once: a second entry beside the old one would make the count
    // 2.
    ASSERT_TRUE(child.start({ "/bin/sh", "-c",
                              "[ \"$TQ_CHILD_KEPT\" = kept ] && [ \"$TQ_CHILD_REPLACED\" = new ] && "
                              "[ \"$TQ_CHILD_ADDED\" = 'a b=c' ] && [ $(env | grep -c '^TQ_CHILD_REPLACED=') -eq 1 ]" },
                            { "TQ_CHILD_REPLACED=new", "TQ_CHILD_ADDED=a b=c" }));
    waitForEnd(child);
    EXPECT_EQ(child.exitCode(), 0);
    ::unsetenv("TQ_CHILD_KEPT");
    ::unsetenv("TQ_CHILD_REPLACED");
}
