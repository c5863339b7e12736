// The catalogue's JSON reader against the worst reply of each shape its caps let through: as
// many objects, distinct names, nesting levels or string bytes as fit under the 2 MiB cap.
// Each read runs in a forked child, so that every case starts from the same process (JUCE's
// global name pool included) and the peak resident size is that child's alone: the time of
// the read, whether it gave values or nothing, the child's peak from wait4 and how far the
// read raised it above what the child held before.
#include "catalogue/JsonReader.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace
{
constexpr std::size_t cap = t3k::json::maxReplyBytes;

// Repeats `item` (joined by commas) inside `open` … `close` while the whole stays under the cap.
std::string filled(const std::string& open, const std::function<std::string(int)>& item, const std::string& close)
{
    std::string text = open;
    for (int i = 0;; ++i)
    {
        const auto next = (i > 0 ? "," : "") + item(i);
        if (text.size() + next.size() + close.size() > cap)
            break;
        text += next;
    }
    return text + close;
}

std::string nestedArrays(int depth)
{
    return std::string((size_t) depth, '[') + std::string((size_t) depth, ']');
}

std::string nestedObjects(int depth)
{
    std::string text;
    for (int i = 1; i < depth; ++i)
        text += "{\"a\":";
    text += "{}";
    return text + std::string((size_t) depth - 1, '}');
}

// The names of the most distinct names a reply may hold, as one object's keys.
std::string allowedNames()
{
    std::string text;
    for (std::size_t i = 0; i < t3k::json::maxReplyNames; ++i)
        text += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text;
}

struct Shape
{
    const char* name;
    std::function<std::string()> make;
};

const Shape shapes[] = {
    { "empty objects",
      [] {
          return filled(
              "[", [](int) { return std::string("{}"); }, "]");
      } },
    { "empty arrays",
      [] {
          return filled(
              "[", [](int) { return std::string("[]"); }, "]");
      } },
    { "zeros",
      [] {
          return filled(
              "[", [](int) { return std::string("0"); }, "]");
      } },
    { "objects of one short key",
      [] {
          return filled(
              "[", [](int) { return std::string(R"({"a":0})"); }, "]");
      } },
    { "distinct names in one object",
      [] {
          return filled(
              "{", [](int i) { return "\"k" + std::to_string(i) + "\":0"; }, "}");
      } },
    { "distinct names, 1000 per object",
      [] {
          return filled(
              "[",
              [](int i) {
                  std::string object = "{";
                  for (int k = 0; k < 1000; ++k)
                      object += (k > 0 ? ",\"k" : "\"k") + std::to_string(i * 1000 + k) + "\":0";
                  return object + "}";
              },
              "]");
      } },
    { "objects of every allowed name",
      [] {
          const auto names = allowedNames();
          return filled(
              "[", [&names](int) { return "{" + names + "}"; }, "]");
      } },
    { "the last allowed name repeated",
      [] {
          const auto last = "\"k" + std::to_string(t3k::json::maxReplyNames - 1) + "\":0";
          // The first repeat needs the comma after the names too.
          return filled(
              "{" + allowedNames(), [&last](int i) { return (i == 0 ? "," : "") + last; }, "}");
      } },
    { "arrays nested to the depth cap",
      [] {
          return filled(
              "[", [](int) { return nestedArrays(t3k::json::maxReplyDepth - 1); }, "]");
      } },
    { "objects nested to the depth cap",
      [] {
          return filled(
              "[", [](int) { return nestedObjects(t3k::json::maxReplyDepth - 1); }, "]");
      } },
    { "one long string", [] { return "[\"" + std::string(cap - 4, 'x') + "\"]"; } },
    { "one long name", [] { return "{\"" + std::string(cap - 6, 'k') + "\":0}"; } },
    { "strings of escapes",
      [] {
          return filled(
              "[", [](int) { return std::string(R"("\u00e9\n\"")"); }, "]");
      } },
    { "4 MiB of [ (over the caps)", [] { return std::string(4 * 1024 * 1024, '['); } },
};

struct ChildReport
{
    double seconds = 0;
    long maxRssBeforeKb = 0;
    int read = 0;
};

void BM_ReaderWorstShape(benchmark::State& state)
{
    const auto& shape = shapes[state.range(0)];
    const auto text = shape.make();
    state.SetLabel(shape.name);
    ChildReport report;
    long peakKb = 0;
    for (auto _ : state)
    {
        int channel[2];
        if (::pipe(channel) != 0)
        {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::close(channel[0]);
            ChildReport r;
            rusage before {};
            ::getrusage(RUSAGE_SELF, &before);
            r.maxRssBeforeKb = before.ru_maxrss;
            const auto start = std::chrono::steady_clock::now();
            const auto value = t3k::json::read(text.data(), text.size());
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            r.read = value.isVoid() ? 0 : 1;
            const auto written = ::write(channel[1], &r, sizeof(r));
            ::_exit(written == (ssize_t) sizeof(r) ? 0 : 1);
        }
        ::close(channel[1]);
        const auto got = ::read(channel[0], &report, sizeof(report));
        ::close(channel[0]);
        int status = 0;
        rusage usage {};
        ::wait4(child, &status, 0, &usage);
        if (got != (ssize_t) sizeof(report) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("the child failed");
            return;
        }
        peakKb = usage.ru_maxrss;
        state.SetIterationTime(report.seconds);
    }
    const double growthMb = (double) (peakKb - report.maxRssBeforeKb) / 1024.0;
    const double inputMb = (double) text.size() / (1024.0 * 1024.0);
    state.counters["input_MB"] = inputMb;
    state.counters["read"] = report.read;
    state.counters["peak_MB"] = (double) peakKb / 1024.0;
    state.counters["growth_MB"] = growthMb;
    state.counters["growth_per_input"] = growthMb / inputMb;
}
BENCHMARK(BM_ReaderWorstShape)
    ->DenseRange(0, (int) std::size(shapes) - 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
} // namespace
