#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace tq::host
{
/** One child program started from an argument vector (no shell), its output going to the null
    device and no descriptor of ours beyond the standard three handed to it. Its end is polled
    without waiting; its status is read once and kept. The child leads a process group of its
    own: when it ends or is killed, whatever is left in its group (processes it forked) is
    killed too. A child still running when the object goes is killed (SIGKILL) and reaped, so
    none is left behind as a zombie. Message thread. */
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /** Starts `arguments[0]` with the arguments (empty ones included) and this process's
        environment, in which each "NAME=value" of `environment` replaces or adds its variable.
        False when the program cannot be executed (missing, not executable) or a child was
        started already. */
    bool start(const juce::StringArray& arguments, const juce::StringArray& environment = {});

    /** True while the child has not ended; polls with waitpid(WNOHANG). A stopped child counts
        as running. */
    bool isRunning();

    /** True when the child ended by a signal; valid once `isRunning` returned false. */
    bool endedBySignal() const noexcept { return ended && signalled; }

    /** The exit code of a child that ended normally, 0 for one ended by a signal; valid once
        `isRunning` returned false. */
    int exitCode() const noexcept { return ended && !signalled ? code : 0; }

    /** Kills a running child and its process group (SIGKILL) and waits for it to be reaped. */
    void kill();

    pid_t processId() const noexcept { return pid; }

private:
    void reap(bool wait);

    pid_t pid = -1;
    bool ended = false;
    bool signalled = false;
    int code = 0;
};
} // namespace tq::host
