// The model loader on the worst texts its bounds let through: each shape as large as the size,
// depth and value bounds allow, read (or refused) as the engine reads a file: parsed with the
// weights straight into floats, then handed to the loader (the parametric one for a parametric
// file). Each case runs in a child process of its own, which makes its text first: the time is
// the load's (wall clock in the child; cpu_ms its processor time, which a loaded machine inflates
// less), the peak the child's whole resident size (wait4's rusage), the text included, as the
// engine holds the file's bytes while it parses them.
//
//     build/bench/tq_model_bench --benchmark_filter=BM_ModelReaderWorstCase
#include "model/get_dsp.h"
#include "model/model_text.h"
#include "model/parametric/pnam.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr std::size_t kMaxBytes = nam::MAX_MODEL_TEXT_BYTES;
constexpr std::size_t kMaxValues = nam::MAX_MODEL_JSON_VALUES;

const std::string kHead = R"({"version":"0.7.0","architecture":"WaveNet","config":)";

// `head`, then `item` repeated with commas between while the text stays within `bytes` once
// `tail` is added, then `tail`; at most `count` items.
std::string repeated(const std::string& head, const std::string& item, const std::string& tail,
                     std::size_t count = static_cast<std::size_t>(-1), std::size_t bytes = kMaxBytes)
{
    std::string text = head;
    text.reserve(bytes);
    for (std::size_t i = 0; i < count && text.size() + item.size() + 1 + tail.size() <= bytes; ++i)
    {
        if (i > 0)
            text += ',';
        text += item;
    }
    return text + tail;
}

// Fills the rest of the size with a plain weights list, which the value bound does not count.
std::string withWeightsUpToTheSize(std::string text)
{
    text += R"(,"weights":[0)";
    while (text.size() + 4 <= kMaxBytes)
        text += ",1";
    return text + "]}";
}

struct Case
{
    const char* name;
    std::function<std::string()> text;
};

// Values of the file around its config list: the file's object, three keys and their two
// strings, the weights key and list and the list itself.
constexpr std::size_t kOwnValues = 9;

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        // One list of many small objects, at the size limit: refused at the value bound.
        { "objects_in_one_list", [] { return repeated("[", "{}", "]"); } },
        // As many empty objects as the value bound allows, the rest of the size a weights list.
        { "objects_up_to_the_value_bound",
          [] { return withWeightsUpToTheSize(repeated(kHead + "[", "{}", "]", kMaxValues - kOwnValues)); } },
        // As many strings of 30 letters, the costliest strings a text of this size can hold.
        { "strings_up_to_the_value_bound",
          [] {
              return withWeightsUpToTheSize(
                  repeated(kHead + "[", "\"" + std::string(30, 'a') + "\"", "]", kMaxValues - kOwnValues));
          } },
        // An object of as many keys as the value bound allows (a key and a value each).
        { "keys_up_to_the_value_bound",
          [] {
              std::string text = kHead + "{";
              for (std::size_t i = 0; i < (kMaxValues - kOwnValues) / 2; ++i)
                  text += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":0";
              return withWeightsUpToTheSize(text + "}");
          } },
        // Numbers in the config instead of the weights list: refused at the value bound.
        { "numbers_in_the_config", [] { return repeated(kHead + "[", "0", R"(],"weights":[]})"); } },
        // Lists nested 63 deep (64 with the file's object) side by side, to the value bound.
        { "nesting_at_the_depth_bound",
          [] {
              const std::string nest = std::string(63, '[') + std::string(63, ']');
              return withWeightsUpToTheSize(
                  repeated(kHead + "[", nest.substr(1, nest.size() - 2), "]", (kMaxValues - kOwnValues) / 62));
          } },
        // Opening brackets to the size limit: refused at the depth bound.
        { "nesting_beyond_the_depth_bound", [] { return kHead + std::string(kMaxBytes - kHead.size(), '['); } },
        // One string of the whole size.
        { "one_long_string",
          [] {
              const std::string head = kHead + "{},\"metadata\":{\"name\":\"";
              const std::string tail = R"("},"weights":[]})";
              return head + std::string(kMaxBytes - head.size() - tail.size(), 'x') + tail;
          } },
        // The plain weights list of the size limit, read straight into floats.
        { "weights_list", [] { return withWeightsUpToTheSize(kHead + "{}"); } },
        // The same list ending in a value that is no number: the whole text goes to the JSON
        // library, which refuses it at the value bound.
        { "weights_list_not_plain",
          [] {
              std::string text = withWeightsUpToTheSize(kHead + "{}");
              text.replace(text.size() - 5, 3, "[0]"); // "...,1,1]}" becomes "...,[0]]}"
              return text;
          } },
        // The plain weights list of a parametric file, read through the parametric loader.
        { "parametric_weights_list",
          [] {
              return withWeightsUpToTheSize(
                  R"({"version":"1.0.0","architecture":"HyperWaveNet","config":{"params":[]})");
          } },
    };
    return all;
}

struct Outcome
{
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    bool read = false; // false: refused by the text's bounds
    char message[160] = {};
};

double processCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

Outcome loadText(const std::string& text)
{
    Outcome outcome;
    std::string error;
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    try
    {
        nam::ModelText parsed = nam::parse_model_text_for_load(text.data(), text.data() + text.size());
        outcome.read = true;
        // None of these texts makes a model: the loader refuses each once it has read it.
        if (tq::pnam::isParametric(parsed.document))
            tq::pnam::load(std::move(parsed), error);
        else
            nam::get_dsp(std::move(parsed));
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.cpuSeconds = processCpuSeconds() - cpuStart;
    std::snprintf(outcome.message, sizeof outcome.message, "%s", error.c_str());
    return outcome;
}

void BM_ModelReaderWorstCase(benchmark::State& state, const Case& c)
{
    for (auto _ : state)
    {
        int channel[2];
        if (pipe(channel) != 0)
        {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0)
        {
            close(channel[0]);
            const std::string text = c.text();
            const Outcome outcome = loadText(text);
            const bool written = write(channel[1], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
            _exit(written ? 0 : 1);
        }
        close(channel[1]);
        Outcome outcome;
        const bool read = child > 0 && ::read(channel[0], &outcome, sizeof outcome) == sizeof outcome;
        close(channel[0]);
        int status = 0;
        rusage usage {};
        if (child <= 0 || wait4(child, &status, 0, &usage) != child || !read || !WIFEXITED(status)
            || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("the child did not report");
            return;
        }
        state.SetIterationTime(outcome.seconds);
        state.counters["cpu_ms"] = outcome.cpuSeconds * 1e3;
        state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
        state.counters["read"] = outcome.read ? 1.0 : 0.0;
        state.SetLabel(outcome.message);
    }
}

const bool registered = [] {
    for (const Case& c : cases())
        benchmark::RegisterBenchmark((std::string("BM_ModelReaderWorstCase/") + c.name).c_str(),
                                     [&c](benchmark::State& state) { BM_ModelReaderWorstCase(state, c); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    return true;
}();
} // namespace
