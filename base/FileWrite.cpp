#include "base/FileWrite.h"

#include "base/platform/Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq
{
namespace
{
bool fail(juce::String* error, const juce::String& what, int code)
{
    if (error != nullptr)
        *error = what + (code != 0 ? ": " + juce::String(std::strerror(code)) : juce::String());
    return false;
}

/** A hidden name beside the target that no other writer picks: two instances saving the same
    file at once each write their own and the last rename wins whole. Its length does not depend
    on the target's: a target whose name takes nearly the 255 bytes a name may have (80 Chinese
    characters) is still written. In the target's folder, so that the rename stays atomic. */
juce::File temporarySibling(const juce::File& target)
{
    unsigned char random[8] = {};
    juce::String tag;
    if (platform::secureRandomBytes(random, sizeof(random)))
        tag = juce::String::toHexString(random, sizeof(random), 0);
    else
        tag = juce::String(static_cast<juce::int64>(::getpid())) + "-" + juce::String(juce::Time::getHighResolutionTicks());
    return target.getSiblingFile(".tq-" + tag + ".tmp");
}
} // namespace

bool replaceFileChecked(const juce::File& target, const void* data, std::size_t size, juce::String* error)
{
    if (target == juce::File() || target.isDirectory())
        return fail(error, "not a file: " + target.getFullPathName(), 0);
    const auto temp = temporarySibling(target);
    const auto tempPath = temp.getFullPathName().toStdString();
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(error, "cannot create " + temp.getFullPathName(), errno);

    auto abandon = [&](const juce::String& what, int code) {
        ::close(fd);
        ::unlink(tempPath.c_str());
        return fail(error, what, code);
    };

    struct stat old = {};
    if (::stat(target.getFullPathName().toRawUTF8(), &old) == 0 && S_ISREG(old.st_mode))
        (void) ::fchmod(fd, old.st_mode & 07777);

    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size)
    {
        const auto n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return abandon("cannot write " + temp.getFullPathName(), n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return abandon("cannot flush " + temp.getFullPathName(), errno);
    struct stat written = {};
    if (::fstat(fd, &written) != 0 || written.st_size != static_cast<off_t>(size))
        return abandon("short file " + temp.getFullPathName(), errno);
    if (::close(fd) != 0)
    {
        const int code = errno;
        ::unlink(tempPath.c_str());
        return fail(error, "cannot close " + temp.getFullPathName(), code);
    }
    if (::rename(tempPath.c_str(), target.getFullPathName().toRawUTF8()) != 0)
    {
        const int code = errno;
        ::unlink(tempPath.c_str());
        return fail(error, "cannot replace " + target.getFullPathName(), code);
    }
    return true;
}

bool replaceFileChecked(const juce::File& target, const juce::String& text, juce::String* error)
{
    return replaceFileChecked(target, text.toRawUTF8(), text.getNumBytesAsUTF8(), error);
}

bool replaceFileChecked(const juce::File& target, const juce::MemoryBlock& bytes, juce::String* error)
{
    return replaceFileChecked(target, bytes.getData(), bytes.getSize(), error);
}
} // namespace tq
