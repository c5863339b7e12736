// Plug-in hosting: a full scan of the installed plug-ins through the checker, the chain with a
// hosted plug-in against the chain without it, and the readers of the plug-in list files at
// and below their caps.
#include "engine/AmpEngine.h"
#include "engine/PluginResource.h"
#include "host/Host.h"
#include "host/HostPluginFactory.h"
#include "host/Scanner.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{
/** A private home, so the scan starts from an empty list and sees only system plug-ins. */
struct PrivateHome
{
    PrivateHome()
    {
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("tq-bench-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder = juce::File(juce::String(pattern));
        folder.getChildFile(".config").createDirectory();
        ::setenv("HOME", pattern.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", folder.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    }
    ~PrivateHome() { folder.deleteRecursively(); }
    juce::File folder;
};

/** CPU time (user and system) of the reaped child processes so far, in seconds. */
double childCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void pumpWhile(const tq::host::Scanner& scanner)
{
    while (scanner.running)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

void BM_FullScan(benchmark::State& state)
{
    PrivateHome home;
    tq::host::setScanHelperOverride(juce::File(TQ_CHECKER));
    double firstSeconds = 0.0, secondSeconds = 0.0, checkerCpuSeconds = 0.0;
    std::size_t jobs = 0;
    for (auto _ : state)
    {
        tq::host::known().clear();
        tq::host::Scanner scanner;
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = childCpuSeconds();
        scanner.start();
        jobs = scanner.jobs.size();
        pumpWhile(scanner);
        const auto t1 = std::chrono::steady_clock::now();
        checkerCpuSeconds = childCpuSeconds() - cpu0;
        scanner.start();
        pumpWhile(scanner);
        const auto t2 = std::chrono::steady_clock::now();
        firstSeconds = std::chrono::duration<double>(t1 - t0).count();
        secondSeconds = std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["jobs"] = static_cast<double>(jobs);
    state.counters["s_per_job"] = jobs > 0 ? firstSeconds / static_cast<double>(jobs) : 0.0;
    state.counters["second_scan_s"] = secondSeconds;
    // The checkers' own CPU time: what a check costs, less blurred by the machine's load than
    // the wall time.
    state.counters["checker_cpu_s_per_job"] = jobs > 0 ? checkerCpuSeconds / static_cast<double>(jobs) : 0.0;
    state.counters["types"] = tq::host::known().getNumTypes();
}
BENCHMARK(BM_FullScan)->Iterations(1)->Unit(benchmark::kSecond);

/** A known list file of `count` VST3 types and as many blacklisted entries, whose file names
    share a prefix of `padding` bytes (JUCE compares whole names). */
std::string knownListOf(int count, std::size_t padding)
{
    const std::string prefix(padding, 'x');
    std::string text = "<KNOWNPLUGINS lv2Texts=\"utf8\">";
    for (int i = 0; i < count; ++i)
    {
        const auto n = std::to_string(i);
        text += "<PLUGIN name=\"P" + n
                + "\" format=\"VST3\" category=\"Fx\" manufacturer=\"M\" version=\"1\" file=\"/p/" + prefix + n
                + ".vst3\" uniqueId=\"" + n + "\" isInstrument=\"0\" fileTime=\"0\" infoUpdateTime=\"0\" "
                + "numInputs=\"2\" numOutputs=\"2\" isShell=\"0\" uid=\"" + n + "\"/>";
    }
    for (int i = 0; i < count; ++i)
        text += "<BLACKLISTED id=\"/p/Bad" + prefix + std::to_string(i) + ".vst3\"/>";
    return text + "</KNOWNPLUGINS>";
}

/** Reading a known list file of range(0) types and blacklisted entries with names of
    range(1) bytes: the caps hold it at 5,000 of each and 512 KiB of names, whatever the file. */
void BM_ReadKnownList(benchmark::State& state)
{
    const auto text = knownListOf(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    int read = 0;
    for (auto _ : state)
    {
        juce::KnownPluginList list;
        tq::host::detail::UnreadEntries unread;
        benchmark::DoNotOptimize(tq::host::detail::readKnownDocument(text, list, unread));
        read = list.getNumTypes();
    }
    state.counters["types_read"] = read;
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadKnownList)
    ->Args({ 1000, 10 })
    ->Args({ 5000, 10 })
    ->Args({ 20000, 10 })
    ->Args({ 3000, 1024 })
    ->Args({ 20000, 1024 })
    ->Unit(benchmark::kMillisecond);

/** The LV2 folder list and the favourites read from range(0) bytes of short lines, up to their
    1 MiB caps: time linear in the lines. */
void BM_ReadListLines(benchmark::State& state)
{
    std::string text;
    for (int i = 0; static_cast<std::int64_t>(text.size()) < state.range(0); ++i)
        text += "/home/user/plug-ins/" + std::to_string(i) + "\n";
    for (auto _ : state)
    {
        std::vector<std::string> otherLines;
        benchmark::DoNotOptimize(tq::host::detail::lv2FolderLines(text));
        benchmark::DoNotOptimize(tq::host::detail::favouriteLines(text, otherLines));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadListLines)->Arg(256 * 1024)->Arg(512 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

/** The chain at 48 kHz in 64-sample chunks, with the probe gain in the front lane or
    without it. */
void BM_ChainWithHostedPlugin(benchmark::State& state)
{
    const bool withPlugin = state.range(0) != 0;
    constexpr int block = 64;
    tq::AmpEngine engine;
    engine.setPluginFactory(tq::host::pluginFactory());
    engine.prepare(48000.0, block);
    tq::BlockDesc eq;
    eq.slot = 1;
    eq.type = tq::Eq;
    engine.chain = { eq };
    if (withPlugin)
    {
        tq::BlockDesc plugin;
        plugin.slot = 0;
        plugin.type = tq::Plugin;
        plugin.eqOn = false;
        engine.chain.insert(engine.chain.begin(), plugin);
    }
    for (const auto& r : engine.chain)
        engine.controls[static_cast<std::size_t>(r.slot)].write(r);
    engine.rebuild();
    if (withPlugin)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        for (auto* f : tq::host::formats().getFormats())
            if (f->getName() == "VST3")
                f->findAllTypesForFile(found, juce::String(TQ_PROBE_BUNDLES) + "/ProbeGain.vst3");
        if (found.isEmpty())
        {
            state.SkipWithError("probe plug-in not built");
            return;
        }
        juce::String error;
        auto instance = tq::host::formats().createPluginInstance(*found[0], 48000.0, block, error);
        if (instance == nullptr || !engine.installPlugin(0, std::move(instance), {}))
        {
            state.SkipWithError("probe plug-in does not load");
            return;
        }
    }
    std::vector<float> l(block), r(block);
    double worst = 0.0;
    int n = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
            l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] =
                0.3f * std::sin(0.01f * static_cast<float>(n + i));
        n += block;
        const auto t0 = std::chrono::steady_clock::now();
        engine.runChain(l.data(), r.data(), block);
        worst =
            std::max(worst, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["worst_chunk_us"] = worst;
}
BENCHMARK(BM_ChainWithHostedPlugin)->Arg(0)->Arg(1);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
