#include "base/platform/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tq::platform
{
juce::File configFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return juce::File(juce::String::fromUTF8(xdg));
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config");
}

juce::File dataFolder()
{
    return configFolder().getChildFile("Morvelwerk").getChildFile("Tonquader");
}

namespace
{
bool acceptable(const juce::String& target, OpenTarget kind, juce::String& why)
{
    if (target.isEmpty() || target.containsChar(0))
    {
        why = "empty target";
        return false;
    }
    if (kind == OpenTarget::webPage)
    {
        const juce::URL url(target);
        if (!target.startsWithIgnoreCase("https://") || url.getDomain().isEmpty())
        {
            why = "not an https address: " + target;
            return false;
        }
        return true;
    }
    if (!juce::File::isAbsolutePath(target) || !juce::File(target).isDirectory())
    {
        why = "not an existing folder: " + target;
        return false;
    }
    return true;
}
} // namespace

bool open(const juce::String& target, OpenTarget kind, juce::String* error, std::function<void(int)> onExit)
{
    juce::String why;
    if (!acceptable(target, kind, why))
    {
        if (error != nullptr)
            *error = why;
        return false;
    }

    // A leading '-' would read as an option of xdg-open; a folder is absolute, an address
    // starts with its scheme, so neither can begin with one.
    std::string program = "xdg-open";
    std::string argument = target.toStdString();
    char* argv[] = { program.data(), argument.data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int result = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
    {
        if (error != nullptr)
            *error = "xdg-open cannot be started: " + juce::String(std::strerror(result));
        return false;
    }

    // xdg-open may stay until the program it started ends; wait for it away from the caller.
    std::thread([pid, onExit = std::move(onExit)] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (onExit)
            onExit(code);
    }).detach();
    return true;
}

juce::File privateTempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    const juce::String base = tmp != nullptr && tmp[0] == '/' ? juce::String::fromUTF8(tmp) : juce::String("/tmp");
    const juce::File folder = juce::File(base).getChildFile("tonquader-" + juce::String((int) getuid()));
    const auto path = folder.getFullPathName().toStdString();

    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};

    // lstat, not stat: a planted link to someone else's folder must not be followed.
    struct stat info = {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()
        || (info.st_mode & 0077) != 0)
        return {};
    return folder;
}

namespace
{
/** A folder opened for its lock, never through a link; -1 when it cannot be. */
int openFolder(const char* path)
{
    return ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/** Removes the run folders in `parent` whose lock nobody holds. The lock is held while removing,
    so a run whose folder is being made cannot take it meanwhile (it checks its folder is still
    there once it holds the lock). */
void removeDeadRuns(const juce::File& parent, const juce::File& own)
{
    for (const auto& entry : parent.findChildFiles(juce::File::findDirectories, false, "run-*"))
    {
        if (entry == own)
            continue;
        const int fd = openFolder(entry.getFullPathName().toRawUTF8());
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            (void) entry.deleteRecursively();
        ::close(fd);
    }
}

class RunTempFolder
{
public:
    juce::File get()
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (folder != juce::File() && folder.isDirectory())
            return folder;
        release();
        const auto parent = privateTempFolder();
        if (parent == juce::File())
            return {};
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            auto pattern = parent.getChildFile("run-XXXXXX").getFullPathName().toStdString();
            if (mkdtemp(pattern.data()) == nullptr)
                return {};
            const int fd = openFolder(pattern.c_str());
            if (fd < 0)
                continue;
            // Another run's clean-up may have removed the new folder before it was locked.
            struct stat byPath = {}, byLock = {};
            if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &byLock) == 0 && lstat(pattern.c_str(), &byPath) == 0
                && byPath.st_ino == byLock.st_ino && byPath.st_dev == byLock.st_dev)
            {
                lockFd = fd;
                folder = juce::File(juce::String::fromUTF8(pattern.c_str()));
                removeDeadRuns(parent, folder);
                return folder;
            }
            ::close(fd);
        }
        return {};
    }

    ~RunTempFolder() { release(); }

private:
    void release()
    {
        if (folder != juce::File())
            (void) folder.deleteRecursively();
        folder = juce::File();
        if (lockFd >= 0)
            ::close(lockFd);
        lockFd = -1;
    }

    std::mutex mutex;
    juce::File folder;
    int lockFd = -1;
};
} // namespace

juce::File runTempFolder()
{
    static RunTempFolder folder;
    return folder.get();
}

bool secureRandomBytes(void* destination, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(destination);
    std::size_t done = 0;
    while (done < size)
    {
        const auto n = getrandom(out + done, size - done, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace tq::platform
