#include "host/LilvNotes.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace tq::host
{
namespace
{
std::map<juce::String, int>& readsAgain()
{
    static std::map<juce::String, int> map;
    return map;
}

/** The note lilv_world_add_plugin writes when it meets a plug-in of a bundle it read before. */
constexpr std::string_view kReloadNote = "lilv_world_add_plugin(): warning: Reloading plugin <";

/** A line longer than this is passed on in pieces, unread. */
constexpr std::size_t kLongestLine = 64 * 1024;

void writeAll(int fd, std::string_view text)
{
    while (!text.empty())
    {
        const auto written = ::write(fd, text.data(), text.size());
        if (written <= 0)
            return; // nowhere to report a stream that does not take it
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

/** The URI of a whole line (with its end) that is lilv's reload note; empty for any other. */
std::string_view reloadedUri(std::string_view line)
{
    if (line.size() < kReloadNote.size() + 3 || line.substr(0, kReloadNote.size()) != kReloadNote
        || line.substr(line.size() - 2) != ">\n")
        return {};
    return line.substr(kReloadNote.size(), line.size() - kReloadNote.size() - 2);
}
} // namespace

juce::StringArray readLv2Quietly(const std::function<void()>& read)
{
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    // A file in memory, not a pipe: a pipe would block lilv once it held 64 KiB.
    const int caught = ::memfd_create("tonquader-lilv", MFD_CLOEXEC);
    if (saved < 0 || caught < 0 || ::dup2(caught, STDERR_FILENO) < 0)
    {
        for (const int fd : { saved, caught })
            if (fd >= 0)
                ::close(fd);
        read();
        return {};
    }
    read();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    juce::StringArray held;
    std::string pending;
    const auto passOn = [&](std::string_view line) {
        if (const auto uri = reloadedUri(line); !uri.empty())
        {
            const auto text = juce::String::fromUTF8(uri.data(), static_cast<int>(uri.size()));
            held.add(text);
            ++readsAgain()[text];
            return;
        }
        writeAll(STDERR_FILENO, line);
    };
    char buffer[4096];
    ssize_t got = 0;
    if (::lseek(caught, 0, SEEK_SET) == 0)
        while ((got = ::read(caught, buffer, sizeof buffer)) > 0)
        {
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t start = 0;
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start))
            {
                passOn(std::string_view(pending).substr(start, end + 1 - start));
                start = end + 1;
            }
            pending.erase(0, start);
            if (pending.size() > kLongestLine)
            {
                writeAll(STDERR_FILENO, pending);
                pending.clear();
            }
        }
    writeAll(STDERR_FILENO, pending);
    ::close(caught);
    return held;
}

const std::map<juce::String, int>& lv2ReadsAgain()
{
    return readsAgain();
}
} // namespace tq::host
