#pragma once
// Starts one of the command-line tools as a separate process, by argument vector (no shell),
// and collects its exit status, standard output and standard error. The captured streams go
// through files in a folder the test owns, so parallel tests never share one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace tq::test
{
struct ToolResult
{
    int status = -1; // the exit status, 128 + signal when killed, -1 when it did not start
    std::string out, err;
    std::int64_t peakBytes = -1; // the process's peak resident memory, -1 when it did not start
};

inline std::string readWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline ToolResult runTool(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& folder)
{
    const std::filesystem::path outFile = folder / "stdout.txt", errFile = folder / "stderr.txt";
    std::vector<std::string> all = { program };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ToolResult result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        rusage usage {};
        if (wait4(pid, &status, 0, &usage) == pid)
        {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            result.peakBytes = std::int64_t { usage.ru_maxrss } * 1024; // the kernel reports kB
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readWholeFile(outFile);
    result.err = readWholeFile(errFile);
    return result;
}
} // namespace tq::test
