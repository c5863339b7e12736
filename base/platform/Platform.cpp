#include "base/platform/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tq::platform
{
namespace
{
/** TMPDIR as the process found it, once `useRunTempFolderForTemporaryFiles` pointed it at the
    run's folder. Written before any thread starts, read-only after. */
struct FormerTmpdir
{
    bool pointed = false;
    bool had = false;
    std::string value;
};

FormerTmpdir& formerTmpdir()
{
    static FormerTmpdir former;
    return former;
}
} // namespace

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
    // What the desktop opens outlives this run: it gets the temporary folder the program was
    // given, not the run's own, which goes when the run ends.
    std::vector<char*> environment;
    std::string tmpdir;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (!formerTmpdir().pointed || std::strncmp(*variable, "TMPDIR=", 7) != 0)
            environment.push_back(*variable);
    if (formerTmpdir().pointed && formerTmpdir().had)
    {
        tmpdir = "TMPDIR=" + formerTmpdir().value;
        environment.push_back(tmpdir.data());
    }
    environment.push_back(nullptr);
    pid_t pid = 0;
    const int result = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environment.data());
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

namespace
{
/** The folder temporary files go to as the process was started: TMPDIR (else /tmp), also once
    TMPDIR points at the run's own folder. */
juce::File temporaryBase()
{
    const auto& former = formerTmpdir();
    const char* tmp = former.pointed ? (former.had ? former.value.c_str() : nullptr) : std::getenv("TMPDIR");
    return juce::File(tmp != nullptr && tmp[0] == '/' ? juce::String::fromUTF8(tmp) : juce::String("/tmp"));
}

/** True for a real folder (not a link) owned by this user with no access for others. */
bool isPrivateFolder(const std::string& path)
{
    // lstat, not stat: a planted link to someone else's folder must not be followed.
    struct stat info = {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid()
           && (info.st_mode & 0077) == 0;
}

/** Makes the folder with mode 0700 unless it exists; true when it is private to this user. */
bool madePrivate(const juce::File& folder)
{
    const auto path = folder.getFullPathName().toStdString();
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return isPrivateFolder(path);
}

/** A folder opened for its lock, never through a link; -1 when it cannot be. */
int openFolder(const char* path)
{
    return ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/** Takes the lock of a folder just made; false when it cannot, or when another run's clean-up
    removed the folder before it was locked. */
bool lockMadeFolder(int fd, const char* path)
{
    struct stat byPath = {}, byLock = {};
    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &byLock) == 0 && lstat(path, &byPath) == 0
           && byPath.st_ino == byLock.st_ino && byPath.st_dev == byLock.st_dev;
}

/** A folder this process made under a name mkdtemp made up, held under a lock while it is the
    process's own and removed when it stops being so. */
class HeldFolder
{
public:
    HeldFolder() = default;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder() { release(); }

    /** Makes a new folder in `parent` after `pattern` (ending in "XXXXXX") and takes its lock;
        false when none can be made. */
    bool make(const juce::File& parent, const juce::String& pattern)
    {
        release();
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            auto path = parent.getChildFile(pattern).getFullPathName().toStdString();
            if (mkdtemp(path.data()) == nullptr)
                return false;
            const int fd = openFolder(path.c_str());
            // Another run's clean-up may have removed the new folder before it was locked.
            if (lockMadeFolder(fd, path.c_str()))
            {
                lockFd = fd;
                folder = juce::File(juce::String::fromUTF8(path.c_str()));
                return true;
            }
            if (fd >= 0)
                ::close(fd);
        }
        return false;
    }

    const juce::File& file() const { return folder; }

    void release()
    {
        if (folder != juce::File())
            (void) folder.deleteRecursively();
        folder = juce::File();
        if (lockFd >= 0)
            ::close(lockFd);
        lockFd = -1;
    }

private:
    juce::File folder;
    int lockFd = -1;
};

/** Removes a folder of a run whose lock nobody holds. The lock is held while removing, so a run
    whose folder is being made cannot take it meanwhile (it checks its folder is still there once
    it holds the lock). */
void removeUnlessHeld(const juce::File& entry)
{
    const int fd = openFolder(entry.getFullPathName().toRawUTF8());
    if (fd < 0)
        return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        (void) entry.deleteRecursively();
    ::close(fd);
}

constexpr const char* kFreshPrefix = "tonquader-fresh-";

/** A folder of this process's own made fresh by mkdtemp in the temporary folder, where no one
    else can have made its name first: for when the shared name is taken and the user's runtime
    folder is no use. Held under a lock while the process lives and removed when it ends; one
    left by a run that was killed goes at a later start. */
class FreshFolder
{
public:
    juce::File get(const juce::File& base)
    {
        const std::lock_guard<std::mutex> guard(mutex);
        const auto& folder = held.file();
        if (folder != juce::File() && folder.getParentDirectory() == base
            && isPrivateFolder(folder.getFullPathName().toStdString()))
            return folder;
        return held.make(base, kFreshPrefix + juce::String((int) getuid()) + "-XXXXXX") ? held.file() : juce::File();
    }

    juce::File current()
    {
        const std::lock_guard<std::mutex> guard(mutex);
        return held.file();
    }

private:
    std::mutex mutex;
    HeldFolder held;
};

FreshFolder& freshFolder()
{
    // Made before the run's folder is (`RunTempFolder` asks for its parent first), so it is
    // destroyed after it.
    static FreshFolder fresh;
    return fresh;
}

/** Removes the fresh folders in `base` of runs of this user that no live process holds. */
void removeDeadFreshFolders(const juce::File& base, const juce::File& own)
{
    const auto pattern = kFreshPrefix + juce::String((int) getuid()) + "-*";
    for (const auto& entry : base.findChildFiles(juce::File::findDirectories, false, pattern))
        if (entry != own && isPrivateFolder(entry.getFullPathName().toStdString()))
            removeUnlessHeld(entry);
}
} // namespace

juce::File privateTempFolder()
{
    const auto base = temporaryBase();
    const auto shared = base.getChildFile("tonquader-" + juce::String((int) getuid()));
    if (madePrivate(shared))
        return shared;

    // Another account made the name first (a folder, a link, a file) or opened it to others:
    // the run never depends on it. The user's runtime folder is private to the user...
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && isPrivateFolder(runtime))
        if (const auto folder = juce::File(juce::String::fromUTF8(runtime)).getChildFile("tonquader");
            madePrivate(folder))
            return folder;
    // ... and a name mkdtemp makes up cannot have been taken.
    return freshFolder().get(base);
}

namespace
{
/** Removes the run folders in `parent` whose lock nobody holds. */
void removeDeadRuns(const juce::File& parent, const juce::File& own)
{
    for (const auto& entry : parent.findChildFiles(juce::File::findDirectories, false, "run-*"))
        if (entry != own)
            removeUnlessHeld(entry);
}

class RunTempFolder
{
public:
    juce::File get()
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (held.file() != juce::File() && held.file().isDirectory())
            return held.file();
        held.release();
        const auto parent = privateTempFolder();
        if (parent == juce::File() || !held.make(parent, "run-XXXXXX"))
            return {};
        removeDeadRuns(parent, held.file());
        removeDeadFreshFolders(temporaryBase(), freshFolder().current());
        return held.file();
    }

private:
    std::mutex mutex;
    HeldFolder held;
};
} // namespace

juce::File runTempFolder()
{
    // The fresh folder first: statics go in the reverse order of their making.
    (void) freshFolder();
    static RunTempFolder folder;
    return folder.get();
}

juce::File useRunTempFolderForTemporaryFiles()
{
    auto& former = formerTmpdir();
    if (former.pointed)
        return runTempFolder();
    const auto folder = runTempFolder();
    if (folder == juce::File())
        return {};
    const char* tmp = std::getenv("TMPDIR");
    former.had = tmp != nullptr;
    former.value = tmp != nullptr ? tmp : "";
    former.pointed = ::setenv("TMPDIR", folder.getFullPathName().toRawUTF8(), 1) == 0;
    return folder;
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
