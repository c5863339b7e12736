// Painting the main window: at its smallest common size and at twice the size, and the first
// paint in Chinese and Hindi, whose glyphs the program's typeface loads from the system fonts
// on first use, against later paints.
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "ui/window/TonquaderEditor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
/** A private settings folder for the run: the language choice is stored there, never in the
    user's own settings. */
struct SettingsFolder
{
    SettingsFolder()
    {
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("tq-window-bench-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        if (mkdtemp(pattern.data()) != nullptr)
        {
            folder = juce::File(pattern);
            ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
        }
    }
    ~SettingsFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }
    juce::File folder;
};

struct Window
{
    Window(const char* lang, int width, float scale)
    {
        i18n::setPreference(lang);
        processor = std::make_unique<TonquaderProcessor>();
        processor->view.browser = width != 1240;
        processor->view.browserTab = width == 1600;
        editor = std::make_unique<TonquaderEditor>(*processor);
        editor->setSize(juce::roundToInt(float(width) * scale), juce::roundToInt(820.0f * scale));
        image = juce::Image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    }
    ~Window()
    {
        editor.reset();
        processor.reset();
        i18n::setPreference("de");
    }
    void paint()
    {
        juce::Graphics g(image);
        editor->paintEntireComponent(g, true);
    }
    std::unique_ptr<TonquaderProcessor> processor;
    std::unique_ptr<TonquaderEditor> editor;
    juce::Image image;
};

void paintWindow(benchmark::State& state, const char* lang, int width, float scale)
{
    Window window(lang, width, scale);
    window.paint(); // glyphs loaded
    for (auto _ : state)
    {
        window.paint();
        benchmark::DoNotOptimize(window.image.getPixelAt(0, 0));
    }
}

/** One paint of a window in a language no window of this process has drawn yet. */
void firstPaint(benchmark::State& state, const char* lang)
{
    Window window(lang, 1240, 1.0f);
    for (auto _ : state)
        window.paint();
}
/** One refresh of a window over a chain of 24 blocks: with the selection unchanged (the panels
    reload their values) and with a new selection each time (the panels are set anew). */
void refreshWindow(benchmark::State& state, bool changeSelection)
{
    Window window("de", 1240, 1.0f);
    auto& p = *window.processor;
    p.engine.setChain({});
    const tq::BlockType types[] = { tq::Amp, tq::Cab, tq::Eq, tq::Delay, tq::Reverb, tq::Comp };
    for (int i = 0; i < 24; ++i)
        p.engine.addBlock(types[i % 6], i % 3 == 0 ? tq::Front : i % 3 == 1 ? tq::BranchA : tq::BranchB, -1, -1);
    int k = 0;
    for (auto _ : state)
    {
        if (changeSelection)
            p.view.selected = p.engine.chain[std::size_t(k++ % 24)].slot;
        window.editor->refresh();
    }
}
} // namespace

// First paints come first: a later benchmark would have loaded the glyphs.
BENCHMARK_CAPTURE(firstPaint, zh, "zh")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstPaint, hi, "hi")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paintWindow, zh_1240x1, "zh", 1240, 1.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paintWindow, hi_1240x1, "hi", 1240, 1.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paintWindow, de_1240x1, "de", 1240, 1.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paintWindow, de_1600x2, "de", 1600, 2.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(refreshWindow, selection_unchanged, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(refreshWindow, selection_changed, true)->Unit(benchmark::kMicrosecond);

// JUCE lives inside main, so it shuts down before the program's static objects go.
int main(int argc, char** argv)
{
    const SettingsFolder settings;
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        juce::Typeface::clearTypefaceCache();
    }
    return 0;
}
