// The one reader of outside XML fed the largest input its caps allow of each worst shape: many
// distinct names, many elements, a long flat text, wide attributes, a long value full of
// references, overlong UTF-8 and deep nesting, each read from a file as the program reads one
// and from memory as it reads a host's state; and the application settings file at its cap. Every case runs in a child
// process of its own, so that its peak resident memory (from wait4) is the reader's beside the child's baseline; the
// child reports its time and baseline through a pipe. The settings cases also let JUCE's parser read the device setup,
// as the standalone holder does. Each case must end read or refused as expected within 2 s and 600 MB.
#include "base/AppSettings.h"
#include "base/OutsideText.h"
#include "base/platform/Platform.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr double kMiB = 1024.0 * 1024.0;
constexpr long long kFull = tq::outside::kDocumentCap;

/** Writes a file in pieces, so the benchmark itself never holds an input. */
class Writer
{
public:
    // A file that cannot be opened leaves `out` null. The bytes are then dropped but still
    // counted, so the shapes' size-bounded loops end all the same.
    explicit Writer(const juce::File& file) : out(std::fopen(file.getFullPathName().toRawUTF8(), "wb")) {}
    ~Writer()
    {
        // The last piece is still in the buffer, up to 1 MiB of it, and must go out before the
        // file is closed.
        flush();
        if (out != nullptr)
            std::fclose(out);
    }

    Writer& operator<<(const std::string& text)
    {
        buffer += text;
        // Counts buffered bytes too, so size() is the length the file will have and the shapes can
        // stop just short of a cap.
        written += static_cast<long long>(text.size());
        if (buffer.size() >= (1u << 20))
            flush();
        return *this;
    }

    /** Bytes written so far. */
    long long size() const { return written; }

private:
    void flush()
    {
        if (out != nullptr && !buffer.empty())
            std::fwrite(buffer.data(), 1, buffer.size(), out);
        // Cleared even when there is no file to write to, which keeps the buffer near 1 MiB.
        buffer.clear();
    }

    std::FILE* out;
    std::string buffer;
    long long written = 0;
};

// Pads with zeros on the left, so names keep one length: number(7, 8) is "00000007". A number
// wider than `width` comes out whole.
std::string number(int n, int width)
{
    auto text = std::to_string(n);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), '0') + text;
}

// One input: `write` produces the text, `read` says whether it must be accepted, and `settings`
// sends it through SettingsFile instead of the outside-XML reader.
struct Shape
{
    const char* name;
    std::function<void(Writer&)> write;
    bool read; // the expected outcome
    bool settings = false;
};

// Built on first call, because the registration below needs the list during static initialisation.
// Benchmarks refer to a shape by its index, so inserting one renumbers those after it.
const std::vector<Shape>& shapes()
{
    static const std::vector<Shape> all = {
        { "names: 4,096 distinct of 256 bytes, descending, one shared prefix, in 256 MiB",
          [](Writer& w) {
              const int names = tq::outside::kMaxNames;
              const std::string prefix(static_cast<std::size_t>(tq::outside::kMaxNameLength - 8), 'n');
              // Each child takes an equal share of the file: 268,435,456 / 4,096 = 65,536 bytes,
              // less 256 for the name and 8 for markup, leaves a gap of 65,272.
              const std::string gap(static_cast<std::size_t>(kFull / names - tq::outside::kMaxNameLength - 8), ' ');
              w << "<" + prefix + number(names, 8) + ">";
              // The root bears number 4,096 and the children 4,095 down to 1, so the distinct
              // names land exactly on the cap.
              for (int i = names - 1; i > 0; --i)
                  w << "<" + prefix + number(i, 8) + "/>" + gap;
              w << "</" + prefix + number(names, 8) + ">";
          },
          true },
        { "names: 256 MiB of distinct names, descending",
          [](Writer& w) {
              w << "<r>";
              // An element is 12 bytes and the closing tag 4, hence the margin of 16. About 22
              // million fit, so the counter keeps its eight digits and no name repeats.
              for (int i = 99999999; w.size() + 16 < kFull; --i)
                  w << "<n" + number(i, 8) + "/>";
              w << "</r>";
          },
          false },
        { "elements: 100,000 in 256 MiB",
          [](Writer& w) {
              const int elements = tq::outside::kMaxElements;
              // 268,435,456 / 100,000 gives 2,684 bytes an element; 8 are kept back for the 4 of
              // markup and for the root's tags.
              const std::string gap(static_cast<std::size_t>(kFull / elements - 8), ' ');
              w << "<r>";
              // Starts at 1 because the root counts as an element as well: 99,999 children make
              // 100,000.
              for (int i = 1; i < elements; ++i)
                  w << "<a/>" + gap;
              w << "</r>";
          },
          true },
        { "elements: 256 MiB of <a/>",
          [](Writer& w) {
              w << "<r>";
              const std::string many = [] {
                  std::string s;
                  for (int i = 0; i < 16384; ++i)
                      s += "<a/>";
                  return s;
              }();
              // The 4 bytes are the closing tag. The file stays within the size cap, so its length
              // alone is no ground for refusal.
              while (w.size() + static_cast<long long>(many.size()) + 4 <= kFull)
                  w << many;
              w << "</r>";
          },
          false },
        { "flat text: 256 MiB",
          [](Writer& w) {
              w << "<r>";
              const std::string text(1 << 20, 'x');
              while (w.size() + static_cast<long long>(text.size()) + 4 <= kFull)
                  w << text;
              w << "</r>";
          },
          true },
        { "attributes: 500,000 (256 per element) with values filling 256 MiB",
          [](Writer& w) {
              const int perElement = tq::outside::kMaxAttributesPerElement;
              // Rounds down: 500,000 / 256 gives 1,953 elements, or 499,968 attributes, just under
              // the cap.
              const int elements = tq::outside::kMaxAttributes / perElement;
              // 536 bytes fall to each attribute. The 16 held back cover its name, quotes and
              // space (8 at most) and leave room for the element tags, so the value is 520 long.
              const std::string value(static_cast<std::size_t>(kFull / tq::outside::kMaxAttributes - 16), 'v');
              w << "<r>";
              for (int e = 0; e < elements; ++e)
              {
                  std::string element("<e");
                  for (int i = 0; i < perElement; ++i)
                      element += " a" + std::to_string(i) + "=\"" + value + "\"";
                  w << element + "/>";
              }
              w << "</r>";
          },
          true },
        { "one value: 256 MiB with a reference every 64 bytes",
          [](Writer& w) {
              w << "<r v=\"";
              // 59 plain bytes and the 5 of the reference make 64; 16,384 such pieces make a block
              // of 1 MiB.
              const std::string piece = std::string(59, 'v') + "&amp;";
              std::string block;
              for (int i = 0; i < 16384; ++i)
                  block += piece;
              while (w.size() + static_cast<long long>(block.size()) + 3 <= kFull)
                  w << block;
              w << "\"/>";
          },
          true },
        { "overlong UTF-8: 256 MiB of markup in overlong '<' and '>'",
          [](Writer& w) {
              w << "<r>";
              std::string block;
              // C0 BC and C0 BE are two-byte forms of '<' and '>', which valid UTF-8 writes in one
              // byte. The literal is split because the 'a' would otherwise be read as a further
              // hex digit of the escape.
              for (int i = 0; i < 65536; ++i)
                  block += "\xc0\xbc"
                           "a\xc0\xbe";
              while (w.size() + static_cast<long long>(block.size()) + 4 <= kFull)
                  w << block;
              w << "</r>";
          },
          false },
        { "depth: 256 MiB of nested <a>",
          [](Writer& w) {
              const std::string block = [] {
                  std::string s;
                  for (int i = 0; i < 65536; ++i)
                      s += "<a>";
                  return s;
              }();
              // No closing tags follow, so no room is kept for them and the document is unfinished
              // as well as deep.
              while (w.size() + static_cast<long long>(block.size()) <= kFull)
                  w << block;
          },
          false },
        { "settings file: 4,096 values filling 16 MiB",
          [](Writer& w) {
              // 16 MiB / 4,096 is 4,096 bytes an entry. The markup and key take at most 28 of the
              // 40 held back, and the rest covers the PROPERTIES tags.
              const std::string value(static_cast<std::size_t>(tq::kAppSettingsCap / tq::kMaxSettingsValues - 40), 'v');
              w << "<PROPERTIES>";
              for (int i = 0; i < tq::kMaxSettingsValues; ++i)
                  w << "<VALUE name=\"k" + std::to_string(i) + "\" val=\"" + value + "\"/>";
              w << "</PROPERTIES>";
          },
          true, true },
        { "settings file: a device setup as long as a document value may be, all references, read "
          "by JUCE's getXmlValue as the standalone holder reads it",
          [](Writer& w) {
              w << "<PROPERTIES><VALUE name=\"audioSetup\"><DEVICESETUP a=\"";
              // JUCE writes the value back with the same references: 16 + 5 n + 3 bytes.
              for (int i = 0; i < (tq::kMaxDocumentValue - 19) / 5; ++i)
                  w << "&amp;";
              w << "\"/></VALUE></PROPERTIES>";
          },
          true, true },
        { "settings file: 16 MiB of values",
          [](Writer& w) {
              w << "<PROPERTIES>";
              // The margin of 64 covers one more entry, about 30 bytes, and the closing tag.
              // Hundreds of thousands of values fit, far above the 4,096 allowed, while the file
              // stays under its size cap.
              for (int i = 0; w.size() + 64 < tq::kAppSettingsCap; ++i)
                  w << "<VALUE name=\"k" + std::to_string(i) + "\" val=\"\"/>";
              w << "</PROPERTIES>";
          },
          false, true },
    };
    return all;
}

// Crosses the pipe as raw bytes, so it must stay free of pointers and owning members. `read` is 1
// for read and 0 for refused; −1 means no report yet and matches neither outcome.
struct Report
{
    double seconds = 0;
    long baselineKiB = 0;
    int read = -1;
};

long residentKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // The highest resident size so far, not the present one. It cannot fall again, which is why
    // each case needs a fresh process.
    return usage.ru_maxrss;
}

/** Reads the case's file in a child; its report, peak resident size in KiB and processor time
    (the whole child's, so a little more than the read's). */
bool runInChild(const Shape& shape, bool fromMemory, const juce::File& folder, Report& report, long& peakKiB,
                double& cpuSeconds)
{
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        close(channel[0]);
        Report r;
        const auto file = folder.getChildFile("Tonquader.settings");
        // From memory, the text is in place before the clock starts (as a host's state is).
        juce::MemoryBlock text;
        if (fromMemory && !file.loadFileAsData(text))
            _exit(1);
        // Taken after the text is loaded, so in the memory cases the input counts towards the
        // baseline and not towards the reader.
        r.baselineKiB = residentKiB();
        const auto start = std::chrono::steady_clock::now();
        if (shape.settings)
        {
            auto options = tq::appSettingsOptions();
            // SettingsFile is given a folder, not a file: the options must yield the same file
            // name that readWorstShape writes.
            options.folderName = folder.getFullPathName();
            tq::SettingsFile settings(options, tq::kAppSettingsCap);
            // Each settings shape holds at least one value, so an empty set means the file was
            // refused.
            r.read = settings.getAllProperties().size() > 0 ? 1 : 0;
            benchmark::DoNotOptimize(settings.getXmlValue("audioSetup"));
        }
        else if (fromMemory)
            r.read = tq::outside::parseXml(static_cast<const char*>(text.getData()), text.getSize()) != nullptr ? 1 : 0;
        else
            r.read = tq::outside::parseXmlFile(file) != nullptr ? 1 : 0;
        // The parsed document or settings object is already destroyed here, so the time includes
        // freeing it.
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        (void) !write(channel[1], &r, sizeof r);
        // Leaves without static destructors or flushing stdio; a normal exit could print output
        // the parent had buffered a second time.
        _exit(0);
    }
    // The parent must drop its own write end, or the read below would wait for ever on a child
    // that died without reporting.
    close(channel[1]);
    const bool got = read(channel[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    close(channel[0]);
    int status = 0;
    rusage usage {};
    // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would mix in earlier ones. It
    // also reaps the child when no report came. A signal or a non-zero status fails the case.
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    peakKiB = usage.ru_maxrss;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return got;
}

void readWorstShape(benchmark::State& state, std::size_t index, bool fromMemory)
{
    const auto& shape = shapes()[index];
    state.SetLabel(std::string(fromMemory ? "from memory: " : "from a file: ") + shape.name);
    const auto folder = tq::platform::privateTempFolder().getChildFile("xml-reader-bench");
    (void) folder.deleteRecursively();
    if (!folder.createDirectory())
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const auto file = folder.getChildFile("Tonquader.settings");
    {
        // The inner scope closes the file before its size is taken and the child opens it.
        Writer w(file);
        shape.write(w);
    }
    const auto inputBytes = file.getSize();
    Report report;
    long peakKiB = 0;
    double cpuSeconds = 0;
    for (auto _ : state)
    {
        if (!runInChild(shape, fromMemory, folder, report, peakKiB, cpuSeconds))
        {
            state.SkipWithError("the child failed");
            break;
        }
        // The child's own figure is the benchmark's time, so forking, loading the text and waiting
        // are left out.
        state.SetIterationTime(report.seconds);
    }
    state.counters["input_MiB"] = static_cast<double>(inputBytes) / kMiB;
    state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
    // What the read added: a peak of 300,000 KiB over a baseline of 44,000 gives 250 MiB.
    state.counters["reader_MiB"] = static_cast<double>(peakKiB - report.baselineKiB) / 1024.0;
    state.counters["read"] = report.read;
    state.counters["cpu_s"] = cpuSeconds;
    if (report.read != (shape.read ? 1 : 0))
        state.SkipWithError(shape.read ? "refused, but should be read" : "read, but should be refused");
    (void) folder.deleteRecursively();
}

// Every shape from a file; the documents from memory too (settings files are only files).
const bool registered = [] {
    // Runs before main, so the benchmarks exist when the library looks for them. Nine documents
    // read both ways and three settings files make 21. The lambda copies `i` and `fromMemory`
    // because it runs long after these loops have ended.
    for (std::size_t i = 0; i < shapes().size(); ++i)
        for (const bool fromMemory : { false, true })
            if (!fromMemory || !shapes()[i].settings)
                benchmark::RegisterBenchmark(
                    ("BM_ReadWorstShape/" + std::string(fromMemory ? "memory/" : "file/") + std::to_string(i)).c_str(),
                    [i, fromMemory](benchmark::State& state) { readWorstShape(state, i, fromMemory); })
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
    return true;
}();
} // namespace
