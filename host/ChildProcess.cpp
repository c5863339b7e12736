#include "host/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tq::host
{
ChildProcess::~ChildProcess()
{
    kill();
}

bool ChildProcess::start(const juce::StringArray& arguments, const juce::StringArray& environment)
{
    if (pid > 0 || arguments.isEmpty() || arguments[0].isEmpty())
        return false;

    std::vector<std::string> storage;
    storage.reserve(static_cast<std::size_t>(arguments.size()));
    for (const auto& a : arguments)
        storage.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // The variables given replace those of the same name.
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry(*e);
        const auto equals = entry.find('=');
        bool replaced = false;
        if (equals != std::string::npos)
        {
            const auto name = juce::String::fromUTF8(entry.c_str(), static_cast<int>(equals + 1));
            for (const auto& given : environment)
                replaced = replaced || given.startsWith(name);
        }
        if (!replaced)
            variables.push_back(entry);
    }
    for (const auto& given : environment)
        variables.push_back(given.toStdString());
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // JUCE opens sockets and files without close-on-exec: none of them may reach a plug-in
    // loaded by the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child leads a process group of its own, so whatever a plug-in forks inside it can be
    // ended together with it.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
    {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t child = -1;
    // posix_spawn reports a failed exec (ENOENT, EACCES) here, so a checker that cannot run is
    // never mistaken for one that ran and failed.
    const int result = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        return false;
    pid = child;
    ended = false;
    return true;
}

void ChildProcess::reap(bool wait)
{
    if (pid <= 0 || ended)
        return;
    // Looked at without reaping first: while the ended child is a zombie its id stays taken, so
    // the group it led cannot be another's when what is left of it is killed.
    siginfo_t info {};
    int seen;
    do
        seen = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (wait ? 0 : WNOHANG));
    while (seen < 0 && errno == EINTR);
    if (seen == 0 && info.si_pid == 0)
        return; // still running
    if (seen == 0)
        ::kill(-pid, SIGKILL);

    int status = 0;
    pid_t got;
    do
        got = waitpid(pid, &status, wait ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return;
    ended = true;
    if (got < 0)
        return; // reaped elsewhere: nothing more to learn
    signalled = WIFSIGNALED(status);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

bool ChildProcess::isRunning()
{
    reap(false);
    return pid > 0 && !ended;
}

void ChildProcess::kill()
{
    if (pid <= 0 || ended)
        return;
    ::kill(-pid, SIGKILL);
    reap(true);
}
} // namespace tq::host
