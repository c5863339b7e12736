#pragma once
// Runs a piece of a test as on a full disk: in a child process whose files may grow to a given
// size at most, so that a write past it fails (or comes back short) as it does when the disk
// fills. Writers are checked this way for keeping the old file.
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tq::test
{
/** Runs `body` in a forked child whose files may grow to `limit` bytes at most; returns the
    child's exit code (`body`'s result), or 128 plus the signal that ended it. The limit's
    signal is ignored, so a write past it fails or comes back short. The child holds a copy of
    the test's memory, so `body` touches only files and what it builds itself. */
inline int withFileSizeLimit(rlim_t limit, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit r { limit, limit };
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
} // namespace tq::test
