// lilv's notes of plug-ins read again are held back from the terminal; everything else written
// meanwhile reaches it, in its order.
#include "host/LilvNotes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
/** What this process writes to its standard error while `run` runs. */
std::string standardErrorOf(const std::function<void()>& run)
{
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    // A memory file takes any amount of text without a reader. A pipe would fill up on the
    // 100,000-byte line below and block the writer, because reading starts only after `run` has
    // returned.
    const int caught = ::memfd_create("test-stderr", MFD_CLOEXEC);
    EXPECT_GE(saved, 0);
    EXPECT_GE(caught, 0);
    ::dup2(caught, STDERR_FILENO);
    run();
    // Flushed while the descriptor still points at the memory file, so that no text of `run` slips
    // out to the real standard error.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    char buffer[4096];
    // The duplicated descriptor shares its file offset with `caught`, so after `run` it stands
    // behind the last byte written and has to go back to 0 before reading.
    ssize_t got = 0;
    ::lseek(caught, 0, SEEK_SET);
    while ((got = ::read(caught, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(caught);
    return text;
}

// Stops before the URI: a case adds its own with ">" and a line end, or leaves these off to make a
// text that is no whole note.
const std::string note = "lilv_world_add_plugin(): warning: Reloading plugin <";
} // namespace

TEST(LilvNotes, HoldsBackOnlyTheNotesOfPluginsReadAgain)
{
    struct Case
    {
        const char* name;
        std::string written;
        std::string shown;
        juce::StringArray held;
    };
    const std::string duplicate = "lilv_world_add_plugin(): warning: Duplicate plugin <urn:a>\n";
    const std::string longLine(100000, 'x');
    const Case cases[] = {
        { "notes only", note + "urn:a>\n" + note + "urn:b>\n", "", { "urn:a", "urn:b" } },
        { "other lines between the notes, in their order",
          "first\n" + note + "urn:a>\n" + duplicate + "lilv_lib_open(): error: Failed to open\n" + note + "urn:b>\n",
          "first\n" + duplicate + "lilv_lib_open(): error: Failed to open\n",
          { "urn:a", "urn:b" } },
        { "a note inside another line", "said: " + note + "urn:a>\n", "said: " + note + "urn:a>\n", {} },
        { "a note cut before its end", note + "urn:a", note + "urn:a", {} },
        { "a last line without its end", note + "urn:a>\nlast words", "last words", { "urn:a" } },
        { "a line longer than the reader holds", longLine + "\n" + note + "urn:a>\n", longLine + "\n", { "urn:a" } },
        { "nothing", "", "", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A copy, because the counts carry over between cases: "urn:a" is held in several of them,
        // so a case can only check that its count grew by one.
        const auto before = tq::host::lv2ReadsAgain();
        juce::StringArray held;
        const auto shown = standardErrorOf([&] {
            held = tq::host::readLv2Quietly([&] {
                // As lilv writes: straight to the unbuffered stream, a piece at a time.
                for (std::size_t at = 0; at < c.written.size(); at += 7)
                    std::fputs(c.written.substr(at, 7).c_str(), stderr);
            });
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(held, c.held);
        for (const auto& uri : c.held)
        {
            const auto was = before.find(uri);
            EXPECT_EQ(tq::host::lv2ReadsAgain().at(uri), (was != before.end() ? was->second : 0) + 1) << uri;
        }
    }
}

TEST(LilvNotes, TheStreamIsTheSameAfterwards)
{
    // "after" is written when the quiet reading has ended but the capture has not, so a stream
    // left redirected would lose it or change the order.
    const auto shown = standardErrorOf([] {
        tq::host::readLv2Quietly([] { std::fputs("inside\n", stderr); });
        std::fputs("after\n", stderr);
    });
    EXPECT_EQ(shown, "inside\nafter\n");
}
