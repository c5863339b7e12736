#pragma once
// Starts and stops the processes of the end-to-end tests: no shell, an explicit environment,
// children reaped by pid only.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tq::test
{
/** One child process started by argument vector. */
class Child
{
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { kill(); }

    /** Starts `argv[0]` (searched on PATH) with exactly the environment `env`; output goes to
        `logPath` when given. False when it could not start. */
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& logPath = {})
    {
        // A child from an earlier start is ended and reaped first, and the ended state is
        // cleared: otherwise the new child would look ended and never be stopped.
        kill();
        pid = -1;
        exited = false;
        exitStatus = 0;
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> pairs;
        for (const auto& [k, v] : env)
            pairs.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& p : pairs)
            envp.push_back(p.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!logPath.empty())
        {
            posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        // PATH lookup uses the test's own PATH; the child gets only `env`.
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            pid = -1;
        return pid > 0;
    }

    bool running() const { return pid > 0 && !exited; }

    /** Waits up to `timeout` for the child to end; true with `exitStatus` set when it did. */
    bool wait(std::chrono::milliseconds timeout)
    {
        if (pid <= 0)
            return false;
        if (exited)
            return true;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (true)
        {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid)
            {
                exited = true;
                exitStatus = status;
                return true;
            }
            if (r < 0 || std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    /** SIGTERM, up to `grace` to end, else SIGKILL. True when it ended by itself. */
    bool stop(std::chrono::milliseconds grace)
    {
        if (pid <= 0 || exited)
            return true;
        ::kill(pid, SIGTERM);
        if (wait(grace))
            return true;
        kill();
        return false;
    }

    /** SIGKILL and reap. */
    void kill()
    {
        if (pid <= 0 || exited)
            return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        exited = true;
        exitStatus = status;
    }

    void signal(int sig) const
    {
        if (pid > 0 && !exited)
            ::kill(pid, sig);
    }

    /** Makes the object reusable after its child ended and was reaped. */
    void forget()
    {
        if (exited)
        {
            pid = -1;
            exited = false;
            exitStatus = 0;
        }
    }

    bool exitedCleanly() const { return exited && WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0; }

    pid_t pid = -1;
    bool exited = false;
    int exitStatus = 0;
};
} // namespace tq::test
