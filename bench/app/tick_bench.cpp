// One 30 Hz tick of the processor's message-thread work on the chain: the block-parameter
// synchronisation and the undo history, with a full chain of 24 blocks.
#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "engine/ChainEditing.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
struct TickRig
{
    TickRig()
    {
        static const bool privateSettings = [] {
            // Settings go to a private folder, never the user's own.
            std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                      .getChildFile("tq-tick-bench-XXXXXX")
                                      .getFullPathName()
                                      .toStdString();
            return mkdtemp(pattern.data()) != nullptr && ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1) == 0;
        }();
        benchmark::DoNotOptimize(privateSettings);

        processor = std::make_unique<TonquaderProcessor>();
        processor->stopTimer();
        processor->clock = [this] { return time; };
        processor->mouseButtonDown = [] { return false; };

        // An amplifier, a cabinet and 22 effects of every kind, spread over the four lanes.
        std::vector<tq::BlockDesc> chain;
        const tq::BlockType effects[] = { tq::Delay,   tq::Reverb,  tq::Comp,   tq::Filter, tq::Wah,     tq::Pitch,
                                          tq::Octaver, tq::Flanger, tq::Phaser, tq::Chorus, tq::Tremolo, tq::Drive,
                                          tq::Volume,  tq::Eq,      tq::Looper, tq::Delay,  tq::Reverb,  tq::Comp,
                                          tq::Chorus,  tq::Drive,   tq::Phaser, tq::Tremolo };
        chain.push_back(tq::chain::defaultBlock(tq::Amp, 0, tq::Lane::Front));
        chain.push_back(tq::chain::defaultBlock(tq::Cab, 1, tq::Lane::Front));
        for (int i = 0; i < 22; ++i)
            chain.push_back(tq::chain::defaultBlock(effects[i], i + 2, static_cast<tq::Lane>(i % 4)));
        processor->engine.setChain(chain);
        tick();
        tick();
    }

    void tick()
    {
        time += 33;
        processor->syncBlockParams();
        processor->updateHistory(false);
    }

    std::uint32_t time = 1000000;
    std::unique_ptr<TonquaderProcessor> processor;
};

/** Nothing changed since the last tick. */
void BM_TickIdle(benchmark::State& state)
{
    TickRig rig;
    for (auto _ : state)
        rig.tick();
}
BENCHMARK(BM_TickIdle)->Unit(benchmark::kMicrosecond);

/** A MIDI pedal moves an effect parameter before every tick: the chain follows, the host
    hears of it inside a gesture and the history sees a change. */
void BM_TickWhilePedalMoves(benchmark::State& state)
{
    TickRig rig;
    auto& p = *rig.processor;
    p.midiTarget[11].store(5 * 14 + 2);
    int value = 0;
    for (auto _ : state)
    {
        value = (value + 1) % 128;
        p.handleController(11, value);
        rig.tick();
    }
}
BENCHMARK(BM_TickWhilePedalMoves)->Unit(benchmark::kMicrosecond);
} // namespace
