#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

/** Linux stand-ins for the services the program takes from its desktop: where its files live,
    opening pages and folders in other programs, a private temporary folder and secure random
    bytes. Everything else reaches the system through JUCE. */
namespace tq::platform
{
/** The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
    ~/.config. Any thread. */
juce::File configFolder();

/** The program's settings and data folder, "Morvelwerk/Tonquader" in `configFolder()`; it
    holds the settings file, block presets, restored files, the catalogue's downloads and the
    plug-in lists. Not created here. Any thread. */
juce::File dataFolder();

/** What `open` may hand to the desktop. */
enum class OpenTarget
{
    webPage, ///< an "https://" address
    folder   ///< an existing local folder
};

/** Hands `target` to xdg-open as one argument (no shell sees it, so quotes, `$(...)` and
    blanks in it are only text). Only the kind named by `kind` is accepted. Returns false with
    `error` set when the target is refused or xdg-open cannot be started; xdg-open's own exit
    code reaches `onExit` (if given) on a background thread once it ends, and the child is
    always reaped. Message thread. */
bool open(const juce::String& target, OpenTarget kind, juce::String* error = nullptr,
          std::function<void(int exitCode)> onExit = {});

/** A folder only this user can enter, for files shared with child processes: "tonquader-<uid>"
    under $TMPDIR (else /tmp) as the process was started, created with mode 0700. An existing one
    is used only when it is a real folder (not a link) owned by this user with no access for
    others. When another account took that name (or opened it to others), "tonquader" in the
    user's runtime folder ($XDG_RUNTIME_DIR, when it is such a folder too), else a folder that
    mkdtemp makes fresh in the temporary folder for this process, held while it lives and
    removed when it ends (or at a later start, once no process holds it). Invalid only when
    none of them can be made. Any thread. */
juce::File privateTempFolder();

/** This run's own folder inside `privateTempFolder()`, "run-XXXXXX": made at the first call (again
    when it went away), held under a lock while the process lives and removed when it ends
    normally. Folders of earlier runs that no live process holds any more (runs that crashed or
    were killed) are removed when it is made. An invalid `juce::File` when the private folder
    cannot be had. Any thread. */
juce::File runTempFolder();

/** Points TMPDIR, where JUCE (its LV2 format's data folder) and libraries put their temporary
    files, at `runTempFolder()` for the rest of the process, so that what they leave goes with
    the run, or at the next start after a crash; making it removes what dead runs left. Call
    first thing in `main` of a program that hosts plug-ins, before any thread starts: setenv is
    not safe against another thread's getenv. TMPDIR as it was stays the base of
    `privateTempFolder()` and is what the programs `open` starts see. Returns the run's folder;
    invalid, with TMPDIR unchanged, when none could be had. Main thread. */
juce::File useRunTempFolderForTemporaryFiles();

/** Fills `size` bytes at `destination` from the kernel's random source (getrandom). Returns
    false, leaving nothing usable, when the source fails; there is no weaker fallback. Any
    thread. */
bool secureRandomBytes(void* destination, std::size_t size);
} // namespace tq::platform
