// Saving and restoring a project of 24 blocks, four of them amplifiers with 32 MiB model files:
// the save with a cold pack cache (every file read, hashed and compressed) and with a warm one;
// the first restore on another machine (every file written back from its data) and a repeated
// one (the files are there: one hash each). Wall time, since most of it is file work.
#include "app/Rescue.h"
#include "app/TonquaderProcessor.h"
#include "base/platform/Platform.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

namespace
{
constexpr std::size_t kModelBytes = 33554432;

/** A private home for the benchmark's files, removed at the end of the run. */
struct BenchHome
{
    BenchHome()
    {
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("tq-state-bench-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        if (mkdtemp(pattern.data()) != nullptr)
        {
            folder = juce::File(pattern);
            ::setenv("HOME", pattern.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
        }
    }
    ~BenchHome() { folder.deleteRecursively(); }
    juce::File folder;
};

BenchHome& home()
{
    static BenchHome h;
    return h;
}

/** A loadable model file padded to 32 MiB with random numbers, compressible like a real one. */
juce::File modelFile(int index)
{
    const auto file = home().folder.getChildFile("models/capture" + juce::String(index) + ".nam");
    if (file.existsAsFile())
        return file;
    juce::String model = juce::File(TQ_FIXTURES_DIR).getChildFile("models/demo-lstm.nam").loadFileAsString().trimEnd();
    model = model.dropLastCharacters(1) + ", \"pad\": [";
    std::mt19937 random(static_cast<unsigned>(index));
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    juce::MemoryOutputStream out;
    out << model;
    while (out.getDataSize() < kModelBytes - 64)
        out << juce::String(value(random), 6) << ", ";
    out << "0";
    while (out.getDataSize() < kModelBytes - 2)
        out << " ";
    out << "]}";
    file.getParentDirectory().createDirectory();
    file.replaceWithData(out.getData(), out.getDataSize());
    return file;
}

/** 24 blocks: four amplifiers with their models, a cabinet, equalisers and effects. */
void buildProject(TonquaderProcessor& p)
{
    std::vector<tq::BlockDesc> records;
    for (int slot = 0; slot < 24; ++slot)
    {
        tq::BlockDesc r;
        r.slot = slot;
        r.type = slot < 4 ? tq::Amp : slot == 4 ? tq::Cab : slot % 2 == 0 ? tq::Eq : tq::Delay;
        r.lane = slot < 12 ? tq::Lane::Front : tq::Lane::Back;
        if (slot < 4)
            r.file = modelFile(slot).getFullPathName();
        records.push_back(r);
    }
    p.engine.chain = records;
}

void clearPackCache()
{
    const std::lock_guard<std::mutex> lock(tq::rescue::packLock);
    tq::rescue::packCache.clear();
}

void BM_SaveColdPackCache(benchmark::State& state)
{
    TonquaderProcessor p;
    buildProject(p);
    for (auto _ : state)
    {
        state.PauseTiming();
        clearPackCache();
        state.ResumeTiming();
        juce::MemoryBlock data;
        p.getStateInformation(data);
        benchmark::DoNotOptimize(data.getData());
        state.counters["MiB"] = static_cast<double>(data.getSize()) / (1024.0 * 1024.0);
    }
}

void BM_SaveWarmPackCache(benchmark::State& state)
{
    TonquaderProcessor p;
    buildProject(p);
    clearPackCache();
    juce::MemoryBlock warm;
    p.getStateInformation(warm);
    for (auto _ : state)
    {
        juce::MemoryBlock data;
        p.getStateInformation(data);
        benchmark::DoNotOptimize(data.getData());
    }
}

/** The saved project as another machine meets it: the model paths lead nowhere. */
juce::MemoryBlock foreignState()
{
    TonquaderProcessor p;
    buildProject(p);
    juce::MemoryBlock data;
    p.getStateInformation(data);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()));
    for (auto* block : xml->getChildByName("Chain")->getChildIterator())
        if (block->hasAttribute("fileData"))
            block->setAttribute("file", "/elsewhere/" + block->getStringAttribute("fileName"));
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary(*xml, foreign);
    return foreign;
}

void waitForLoads(TonquaderProcessor& p)
{
    while (p.engine.pendingLoads.load() != 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
}

void BM_RestoreFirst(benchmark::State& state)
{
    const auto data = foreignState();
    for (auto _ : state)
    {
        state.PauseTiming();
        tq::rescue::restoreFolder().deleteRecursively();
        TonquaderProcessor p;
        p.fetchCoverImages = false;
        state.ResumeTiming();
        p.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
        waitForLoads(p);
    }
}

void BM_RestoreRepeated(benchmark::State& state)
{
    const auto data = foreignState();
    {
        TonquaderProcessor p;
        p.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
        waitForLoads(p);
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        TonquaderProcessor p;
        p.fetchCoverImages = false;
        state.ResumeTiming();
        p.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
        waitForLoads(p);
    }
}

BENCHMARK(BM_SaveColdPackCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SaveWarmPackCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RestoreFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RestoreRepeated)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
} // namespace
