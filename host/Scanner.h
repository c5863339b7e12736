#pragma once

#include "host/ChildProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

namespace tq::host
{
class Lv2Index;

/** The element of a check's result that stands for a plug-in the checker described but could
    not create: its description's attributes and "error", the format's reason. A program that
    knows only "PLUGIN" elements passes over it. */
inline constexpr const char* kUnopenedTag = "UNOPENED";

/** The URIs of the plug-ins an LV2 bundle declares, read from its data files alone (no plug-in
    code runs), in a world of its own so that no plug-in of another bundle mixes in. Any
    thread. */
juce::StringArray lv2PluginsOfBundle(const juce::File& bundle);

/** The checker program "Tonquader Sonde": beside the executable, else in "Helpers" or
    "Resources" beside the executable's folder; an empty path when none exists. */
juce::File scanHelper();

/** Makes `scanHelper` look only at this path instead of searching (an empty path restores the
    search). For tests that run stub checkers. */
void setScanHelperOverride(const juce::File& checker);

/** Longest wait for a ping's answer, in milliseconds (45000); tests shorten it. */
void setPingLimitMs(double milliseconds);

/** True when the checker at this path answered a ping in this run; pings it otherwise and
    remembers only a success. Blocks the message thread for the ping. */
bool scanHelperWorks(const juce::File& checker);

/** The name shown for a plug-in file or identifier: the format's name for it (an LV2 plug-in's
    URI), or the file name without extension when that is a path. */
juce::String displayName(juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier);

/** Has every new or changed plug-in file examined by the checker in a child process, one at a
    time, adds the types it reports to the known list and blacklists the files whose check
    failed. Driven by a 20 ms timer on the message thread. */
class Scanner : private juce::Timer
{
public:
    struct Job
    {
        juce::AudioPluginFormat* format = nullptr; ///< of `formats()`, not owned
        juce::String fileOrIdentifier;
        /** For an LV2 plug-in of a bundle outside the standard folders: the folder holding the
            bundle, which the checker adds to its LV2 search path. Empty otherwise. */
        juce::File lv2Folder;
    };

    Scanner();
    ~Scanner() override;
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    /** Scans the default folders of every format, the LV2 format's with the folders of
        `lv2Folders()`. Ignored while running. */
    void start();
    /** Scans only these files and folders, chosen by the user; re-admits blacklisted ones. An
        LV2 bundle (".lv2" folder) yields a job per plug-in it declares, and its folder is
        remembered (`rememberLv2Folder`); a file or folder inside a bundle (a plug-in's library)
        stands for its bundle. Call while not running. */
    void startItems(const juce::Array<juce::File>& items);

    /** (progress 0 … 1, name of the plug-in being examined). Names are `nameOf`'s. */
    std::function<void(float, const juce::String&)> onProgress;
    /** (number of new types, names of the plug-ins that failed). */
    std::function<void(int, const juce::StringArray&)> onFinished;

    double pluginTimeoutMs = 60000.0;
    double shellTimeoutMs = 900000.0;

    std::vector<Job> jobs;
    std::size_t next = 0;
    std::unique_ptr<ChildProcess> child;
    juce::File resultFile;
    /** The running check's temporary folder (its TMPDIR), removed once the check ended. */
    juce::File checkFolder;
    double startedMs = 0.0;
    int typesAtBegin = 0;
    bool running = false;
    juce::StringArray crashed;
    /** "name: reason" of each plug-in the checker described but could not open, with the
        format's own reason; these are among `crashed` and never listed. */
    juce::StringArray openErrors;
    /** The names among `crashed` that were skipped because they could not be opened, not
        because they crashed or hung: such plug-ins, and files none of whose plug-ins opened. */
    juce::StringArray unopened;
    /** Why the scan was aborted; empty when it was not. */
    juce::String error;

    /** Clears the jobs, counts the known types and reads (then deletes) the crash list. */
    void begin();
    /** Checks that the checker exists and answers, then starts the 20 ms timer. */
    void run();
    /** Ends the job at `next`, judged by the child's end (`exited`) or its time-out. */
    void finishJob(bool exited);
    /** The name a job's plug-in is shown by: an LV2 plug-in's own name from its bundle's data
        files (no plug-in code runs), its URI only when it has none; else `displayName`. */
    juce::String nameOf(const Job& job);

private:
    void timerCallback() override;
    void removeCheckFolder();
    void collect(const juce::File& item, int depth);
    /** Jobs for the plug-ins an LV2 bundle declares, read from its data files alone. */
    void collectLv2Bundle(juce::AudioPluginFormat& format, const juce::File& bundle);
    /** Whether the known list holds this plug-in as it is now; an LV2 plug-in is judged by the
        time of `lv2Bundle`, the bundle declaring it. */
    bool upToDate(juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier,
                  const juce::File& lv2Bundle = {}) const;

    /** Limit of the running job: the shell limit when an earlier check of the file reported a
        shell, else the per-plug-in limit. */
    double limitMs = 0.0;
    /** Folders of chosen LV2 bundles the format was brought up to date with in this scan. */
    juce::StringArray lv2FoldersRead;
    /** The LV2 plug-ins of this scan's folders: made by a full scan at its start, else at the
        first name asked for. */
    std::unique_ptr<Lv2Index> lv2Index;
};
} // namespace tq::host
