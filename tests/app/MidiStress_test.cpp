// Host MIDI on the audio thread, a direct device on its own thread and the message thread
// arming, cancelling, clearing, restoring the map, synchronising and rebuilding the chain, all
// at once. Meant for ThreadSanitizer; the invariants hold in every build.
#include "BlockTestSupport.h"
#include "engine/NamResource.h"
#include "support/Random.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

namespace
{
using tq::test::BlockRig;
using tq::test::record;

TEST(MidiStress, LearnsCompleteOnceAndAreReportedWhileEverythingRuns)
{
    BlockRig rig;
    auto& p = rig.p();
    p.prepareToPlay(48000.0, 64);
    rig.chain({ record(0, tq::Amp), record(1, tq::Cab), record(2, tq::Delay), record(3, tq::Chorus) });

    // A parametric amplifier whose layout comes and goes with each rebuild.
    auto& engine = p.engine;
    tq::test::installModel(engine, 0, std::make_unique<tq::test::ProbeModel>(1.0f, 0));
    auto layout = std::make_unique<tq::AmpEngine::ParamLayout>();
    layout->names = { "Gain", "Bass" };
    for (const auto& name : layout->names)
    {
        tq::fx::ParamSpec spec;
        spec.label = name.c_str();
        spec.max = 10.0f;
        spec.literal = true;
        layout->specs.push_back(spec);
    }
    auto* parametric = layout.get();
    engine.layouts.push_back(std::move(layout));
    const auto model = engine.nam[0];

    std::atomic<bool> stop { false };
    std::thread audio([&] {
        std::mt19937 random(7);
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        while (!stop.load())
        {
            buffer.clear();
            midi.clear();
            for (int i = 0; i < 4; ++i)
                midi.addEvent(juce::MidiMessage::controllerEvent(1 + static_cast<int>(random() % 16),
                                                                 static_cast<int>(random() % 128),
                                                                 static_cast<int>(random() % 128)),
                              i);
            p.processBlock(buffer, midi);
        }
    });
    std::thread device([&] {
        std::mt19937 random(11);
        while (!stop.load())
        {
            p.handleIncomingMidiMessage(nullptr, juce::MidiMessage::controllerEvent(1, static_cast<int>(random() % 128),
                                                                                    static_cast<int>(random() % 128)));
            std::this_thread::yield();
        }
    });

    std::mt19937 random(3);
    const int count = static_cast<int>(p.blockParams.size());
    for (int round = 0; round < 400; ++round)
    {
        const int slot = static_cast<int>(random() % 4);
        const int control = static_cast<int>(random() % 14) - 2;
        p.startMidiLearn(slot, control);
        switch (random() % 5)
        {
            case 0: p.cancelMidiLearn(); break;
            case 1: p.clearMidi(slot, control); break;
            case 2:
                // A restored map: every entry written, no two controllers on one parameter.
                for (std::size_t cc = 0; cc < p.midiTarget.size(); ++cc)
                {
                    p.midiTarget[cc].store(cc % 3 == 0 ? static_cast<int>(cc) : -1);
                    p.midiLo[cc].store(127);
                    p.midiHi[cc].store(0);
                    p.midiInvert[cc].store(cc % 2 == 0);
                }
                break;
            case 3:
                engine.nam[0]->layout = engine.nam[0]->layout == nullptr ? parametric : nullptr;
                engine.rebuild();
                break;
            default: break; // the next arming comes within the same tick
        }
        if (random() % 2 == 0)
            p.syncBlockParams();
        for (const auto& target : p.midiTarget)
        {
            const int t = target.load();
            ASSERT_TRUE(t == -1 || (t >= 0 && t < count)) << t;
        }
        std::this_thread::yield();
    }
    stop.store(true);
    audio.join();
    device.join();
    p.cancelMidiLearn();
    p.syncBlockParams();

    // Every completed learn was reported: its duplicates are gone.
    std::set<int> targets;
    for (const auto& target : p.midiTarget)
    {
        if (const int t = target.load(); t >= 0)
        {
            EXPECT_TRUE(targets.insert(t).second) << "two controllers drive parameter " << t;
        }
    }
    EXPECT_EQ(p.learnedCc.load(), -1);
    EXPECT_EQ(p.learnTarget.load(), -1);
    EXPECT_EQ(engine.nam[0], model);
}
} // namespace
