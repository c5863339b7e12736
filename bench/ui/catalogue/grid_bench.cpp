// Painting the catalogue's card grid: 1,000 entries at the panel's usual width, repainted
// through the viewport's 542 × 484 window at the top, the middle and the end of the list.
#include "tests/support/MemoryStore.h"
#include "ui/catalogue/Tone3000Panel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
using tq::test::MemoryStore;

/** Settings and downloads in a private folder, never the user's own. */
void usePrivateConfigFolder()
{
    // The initialiser of a function-local static runs once per process, so all benchmark runs
    // share one folder.
    static const bool done = [] {
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("tq-grid-bench-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        // mkdtemp replaces the X's in place, hence the writable data(); the variable is set only
        // if the folder was made.
        if (mkdtemp(pattern.data()) != nullptr)
            ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
        return true;
    }();
    (void) done;
}

// Everything up to the loop is set-up and is not timed. The argument picks the scroll position.
void BM_GridPaint(benchmark::State& state)
{
    // Must come before the client is made, whose constructor opens the settings.
    usePrivateConfigFolder();
    const juce::ScopedJuceInitialiser_GUI juce;
    // Also read by the client's constructor, which would otherwise turn to the system's secret
    // service.
    t3k::Client::testSwitches().makeStore = [] { return std::make_unique<MemoryStore>(); };
    auto client = std::make_unique<t3k::Client>();
    auto grid = std::make_unique<Tone3000Panel::Grid>(*client);
    const char* gears[] = { "amp", "amp-cab", "pedal", "cab", "outboard" };
    for (int i = 0; i < 1000; ++i)
    {
        t3k::Tone t;
        t.id = i + 1;
        t.title = "Capture number " + juce::String(i + 1) + " with a title of two lines";
        t.gear = gears[i % 5];
        // The first test wins: entry 3 is a "cab" and gets "ir", but entry 28, also a "cab", is
        // divisible by 7 and gets "aida-x".
        t.format = i % 7 == 0 ? "aida-x" : (t.gear == "cab" ? "ir" : "nam");
        t.creator = "Creator " + juce::String(i % 37);
        t.verified = i % 3 == 0;
        t.modelsCount = i % 12;
        t.irsCount = i % 4;
        grid->tones.add(t);
    }
    const int width = 542;
    const int t = (width - 20) / 3;
    // Rows are rounded up: 1002 / 3 = 334 rows of 174 + 70 = 244 px make 81496 px, so the end
    // position starts at 81012.
    const int height = (1000 + 2) / 3 * (t + 70);
    grid->setSize(width, height);

    // 0: top, 1: middle, 2: end of the list.
    const int top = state.range(0) == 0 ? 0 : state.range(0) == 1 ? height / 2 : height - 484;
    juce::Image image(juce::Image::ARGB, width, 484, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        // Shifts the grid so that its row top lands on the image's first row; the clip below is
        // therefore given in the grid's coordinates.
        g.setOrigin(0, -top);
        g.reduceClipRegion(0, top, width, 484);
        grid->paint(g);
        benchmark::ClobberMemory();
    }
    state.SetLabel(state.range(0) == 0 ? "top" : state.range(0) == 1 ? "middle" : "end");
    // The grid holds a reference to the client, so it goes first; the switches are reset once no
    // client is left to read them.
    grid.reset();
    client.reset();
    t3k::Client::testSwitches() = {};
}
BENCHMARK(BM_GridPaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
} // namespace
