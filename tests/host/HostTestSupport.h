#pragma once
// Helpers for the hosting tests: the checker beside this executable, the probe bundles, child
// processes run to their end, and a look at this process's children.
#include "host/ChildProcess.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <unistd.h>

namespace tq::test
{
inline juce::File checkerProgram()
{
    return juce::File(TQ_CHECKER);
}

inline juce::File stubChecker(const char* name)
{
    return juce::File(TQ_STUB_CHECKERS).getChildFile(name);
}

/** Skips a test that needs the probe plug-in bundles, which trees with a sanitizer do not
    build. */
#ifdef TQ_PROBE_BUNDLES
inline juce::File probeBundle(const char* name)
{
    return juce::File(TQ_PROBE_BUNDLES).getChildFile(juce::String(name) + ".vst3");
}
inline juce::File probeLv2Bundle(const char* name)
{
    return juce::File(TQ_PROBE_LV2_BUNDLES).getChildFile(juce::String(name) + ".lv2");
}
#define TQ_SKIP_WITHOUT_REAL_PLUGINS() (void) 0
#else
inline juce::File probeBundle(const char*)
{
    return {};
}
inline juce::File probeLv2Bundle(const char*)
{
    return {};
}
#define TQ_SKIP_WITHOUT_REAL_PLUGINS() GTEST_SKIP() << "real plug-ins run only in the release tree"
#endif

/** Runs a program to its end (at most `limitMs`); its exit code, 128 + signal, or -1 when it
    could not start or was killed for time. */
inline int runToEnd(const juce::StringArray& arguments, int limitMs = 120000)
{
    host::ChildProcess child;
    if (!child.start(arguments))
        return -1;
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(limitMs);
    while (child.isRunning())
    {
        if (juce::Time::getMillisecondCounter() > end)
        {
            child.kill();
            return -1;
        }
        juce::Thread::sleep(2);
    }
    return child.endedBySignal() ? 128 : child.exitCode();
}

/** Children of this process that ended and were never reaped. */
inline int zombieChildren()
{
    int count = 0;
    for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf(")", false, false).trim();
        const auto fields = juce::StringArray::fromTokens(afterName, " ", "");
        if (fields.size() > 1 && fields[0] == "Z" && fields[1].getIntValue() == static_cast<int>(getpid()))
            ++count;
    }
    return count;
}

/** Drops the JUCE assertion lines of the given JUCE source files while it lives; every other
    line goes on to the logger that counts assertions. Only for assertions that JUCE raises in
    its own code about a third party's behaviour, each use saying which. */
class ScopedJuceAssertionFilter final : public juce::Logger
{
public:
    explicit ScopedJuceAssertionFilter(juce::StringArray sourcesToDrop)
        : sources(std::move(sourcesToDrop)), previous(juce::Logger::getCurrentLogger())
    {
        juce::Logger::setCurrentLogger(this);
    }
    ~ScopedJuceAssertionFilter() override { juce::Logger::setCurrentLogger(previous); }

    void logMessage(const juce::String& message) override
    {
        for (const auto& source : sources)
            if (message.startsWith("JUCE Assertion failure in " + source))
                return;
        if (previous != nullptr)
            previous->writeToLog(message);
    }

private:
    juce::StringArray sources;
    juce::Logger* previous;
};

/** A JUCE VST3 plug-in on Linux runs its own message thread and announces a latency change
    from there; JUCE's host asserts that, then copes (it posts the restart to its own message
    thread). */
inline juce::StringArray vst3RestartFromPluginThread()
{
    return { "juce_VST3PluginFormat.cpp:3635" };
}

/** True while a process with this id exists. */
inline bool processExists(pid_t pid)
{
    return pid > 0 && juce::File("/proc/" + juce::String(pid)).isDirectory();
}

/** The URIs of the two LV2 probe plug-ins. */
inline const juce::String probeLv2Copy = "http://morvel.example/probe-lv2/copy";
inline const juce::String probeLv2Crash = "http://morvel.example/probe-lv2/crash";

/** True while a process with this id runs: it exists and has not ended. A killed process whose
    parent went first lingers as a zombie until the system reaps it; that one counts as ended. */
inline bool processRuns(pid_t pid)
{
    const auto stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", "");
    return pid > 0 && fields.size() > 0 && fields[0] != "Z" && fields[0] != "X";
}

/** Waits a little for a process killed by a signal to be gone (delivery is not instant). */
inline bool processEndsSoon(pid_t pid)
{
    for (int i = 0; i < 500 && processRuns(pid); ++i)
        juce::Thread::sleep(2);
    return !processRuns(pid);
}
} // namespace tq::test
