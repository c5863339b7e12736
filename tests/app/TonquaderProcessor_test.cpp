/*
 * Checks the processor from the outside: its defaults, stored settings, instance count, latency
 * reports, preparation at different rates, bus layouts and global parameters. Settings are static
 * and go through a file to the processors, so the tests that touch them clear that file first.
 * Preparation sets up an engine whose chain runs at 48 kHz or close to it, whatever the device
 * rate, and a second preparation must keep running loopers intact. The parameter tests tie
 * together the tables of IDs and defaults, the JUCE parameters and the cached raw values, which
 * share one index.
 */
#include "app/TonquaderProcessor.h"

#include "ProcessorRig.h"
#include "app/BlockParameter.h"
#include "app/GlobalParameters.h"
#include "base/AppSettings.h"
#include "base/I18n.h"
#include "engine/ChainEditing.h"
#include "engine/FxResource.h"

#include <gtest/gtest.h>

namespace
{
using tq::test::ProcessorRig;

// Deletes the settings file before and after a test. The first makes defaults apply whatever an
// earlier run stored; the second keeps changed switches from reaching later tests.
struct Lifecycle : testing::Test
{
    void SetUp() override { tq::openAppSettings()->getFile().deleteFile(); }
    void TearDown() override { tq::openAppSettings()->getFile().deleteFile(); }
};

TEST_F(Lifecycle, FreshStartHasDefaultsAndAnAmplifierWithACabinet)
{
    // Read before a processor exists: the switches are static and fall back to their defaults when
    // no file is there.
    EXPECT_TRUE(TonquaderProcessor::roomEnabled());
    EXPECT_TRUE(TonquaderProcessor::shortcutsEnabled());
    EXPECT_TRUE(TonquaderProcessor::browserFollowsBlock());
    EXPECT_TRUE(TonquaderProcessor::autoCabBypass());

    TonquaderProcessor p;
    ASSERT_EQ(p.engine.chain.size(), 2u);
    EXPECT_EQ(p.engine.chain[0].slot, 0);
    EXPECT_EQ(p.engine.chain[0].type, tq::Amp);
    EXPECT_EQ(p.engine.chain[1].slot, 1);
    EXPECT_EQ(p.engine.chain[1].type, tq::Cab);
    for (const auto& block : p.engine.chain)
        EXPECT_EQ(block.lane, tq::Lane::Front);
    EXPECT_EQ(p.view.selected, 0);
    EXPECT_EQ(p.view.tunerTuning, "Standard (E)");
    EXPECT_TRUE(p.directMidiInput == nullptr);

    juce::String status;
    // Starts as true, so the check below fails if readStatus leaves the flag untouched.
    bool isError = true;
    p.readStatus(status, isError);
    EXPECT_EQ(status, i18n::tr("Bereit – .nam-Modelle und IRs ins Fenster ziehen oder im Browser wählen"));
    EXPECT_FALSE(isError);

    EXPECT_EQ(p.getName(), "NAM Tonquader");
    EXPECT_EQ(p.getProgramName(5), "Standard");
    // There is a single program, so choosing another one has no effect and the index stays 0.
    p.setCurrentProgram(3);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_DOUBLE_EQ(p.getTailLengthSeconds(), 1.0);
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());

    // 18 globals, then 24 slots of 14 block parameters.
    const auto& all = p.getParameters();
    ASSERT_EQ(all.size(), 18 + 24 * 14);
    ASSERT_EQ(p.blockParams.size(), 336u);
    EXPECT_EQ(p.blockParams[0]->paramID, "b1_on");
    // Block parameters lie slot by slot, 14 apiece. Index 11 * 14 + 1 = 155 is the second
    // parameter of the twelfth slot; IDs count slots from 1, while the engine counts from 0.
    EXPECT_EQ(p.blockParams[11 * 14 + 1]->paramID, "b12_level");
    EXPECT_EQ(p.blockParams[335]->paramID, "b24_p12");
    // The first block parameter follows the 18 globals directly and is the same object in both
    // lists. Inserting a global without adjusting the offset would shift all block parameters.
    EXPECT_EQ(all[18], static_cast<juce::AudioProcessorParameter*>(p.blockParams[0]));
}

// The room switch lives in a static flag of the engine as well as in the settings file, so one
// call affects existing processors and later ones. The other switches are checked through their
// getters alone.
TEST_F(Lifecycle, SettingsAreSharedThroughTheFileAndRoomSwitchReachesEveryProcessor)
{
    TonquaderProcessor first;
    TonquaderProcessor second;
    EXPECT_EQ(TonquaderProcessor::liveInstances().load(), 2);

    TonquaderProcessor::setRoomEnabled(false);
    EXPECT_FALSE(tq::AmpEngine::roomEnabled.load());
    EXPECT_FALSE(TonquaderProcessor::roomEnabled());
    EXPECT_FALSE(tq::openAppSettings()->getBoolValue("roomEnabled", true)) << "stored at once";
    // Constructing a processor must not put the shared flag back to its default of true.
    TonquaderProcessor third;
    EXPECT_FALSE(tq::AmpEngine::roomEnabled.load()) << "a new processor reads the setting";
    TonquaderProcessor::setRoomEnabled(true);
    EXPECT_TRUE(tq::AmpEngine::roomEnabled.load());

    TonquaderProcessor::setShortcutsEnabled(false);
    TonquaderProcessor::setBrowserFollowsBlock(false);
    TonquaderProcessor::setAutoCabBypass(false);
    EXPECT_FALSE(TonquaderProcessor::shortcutsEnabled());
    EXPECT_FALSE(TonquaderProcessor::browserFollowsBlock());
    EXPECT_FALSE(TonquaderProcessor::autoCabBypass());
}

// Counts relative to the starting value, so a processor alive elsewhere does not disturb the test.
// The nested scopes destroy b before a, and the count falls by one at a time.
TEST_F(Lifecycle, LiveInstancesCountsProcessors)
{
    const int before = TonquaderProcessor::liveInstances().load();
    {
        TonquaderProcessor a;
        {
            TonquaderProcessor b;
            EXPECT_EQ(TonquaderProcessor::liveInstances().load(), before + 2);
        }
        EXPECT_EQ(TonquaderProcessor::liveInstances().load(), before + 1);
    }
    EXPECT_EQ(TonquaderProcessor::liveInstances().load(), before);
}

// The engine publishes a latency and raises a flag; the timer passes the value to the host and
// clears the flag. Preparation reports at once and leaves no flag behind.
TEST_F(Lifecycle, LatencyIsReportedOnlyWhenTheEngineFlagsAChange)
{
    TonquaderProcessor p;
    p.prepareToPlay(48000.0, 256);
    EXPECT_EQ(p.getLatencySamples(), p.engine.reportedLatency.load());
    EXPECT_FALSE(p.engine.latencyChanged.load());

    // 5 and 77 are deliberately different, so the reported number shows whether the timer took
    // over the engine's value.
    p.setLatencySamples(5);
    p.engine.reportedLatency.store(77);
    // Called directly, so the test depends on neither a message loop nor real time.
    p.timerCallback();
    EXPECT_EQ(p.getLatencySamples(), 5) << "no flag, no report";

    p.engine.latencyChanged.store(true);
    p.timerCallback();
    EXPECT_EQ(p.getLatencySamples(), 77);
    EXPECT_FALSE(p.engine.latencyChanged.load());
}

// 512 samples at 44.1 kHz become about 557.3 at 48 kHz. The chain therefore needs larger blocks
// than the device delivers, here 560, and the scratch buffers must match.
TEST_F(Lifecycle, PreparingAt44100RunsTheChainAt48000)
{
    ProcessorRig rig(44100.0, 512);
    auto& engine = rig.processor->engine;
    EXPECT_DOUBLE_EQ(engine.chainRate.load(), 48000.0);
    EXPECT_EQ(engine.chainBlock.load(), 560);
    EXPECT_EQ(engine.scratchSize(), 560);
    // This stage exists while the device rate has to be converted and is null when the chain runs
    // at the device's own rate.
    EXPECT_NE(engine.outer, nullptr);

    // 48000.4 Hz is near enough to 48 kHz to run without conversion, and the chain takes over the
    // exact rate. Preparing again also has to drop the converter and the buffer size of the first
    // setup.
    rig.processor->prepareToPlay(48000.4, 8);
    EXPECT_DOUBLE_EQ(engine.chainRate.load(), 48000.4);
    EXPECT_EQ(engine.scratchSize(), 16) << "blocks below 16 samples are prepared as 16";
    EXPECT_EQ(engine.outer, nullptr);
}

// One looper plays and a second one records while the processor is prepared again. Neither the
// audio, the state nor the transport mode may be reset, even if block size or device rate change.
TEST_F(Lifecycle, ADeviceRestartKeepsEveryLoopersTakeAndTransport)
{
    // JACK stops and starts the device whenever a port is connected or disconnected, and the
    // start prepares the processor again at the same rate; a settings change may also bring
    // another block size or device rate (the chain stays at 48 kHz).
    struct Case
    {
        const char* name;
        double rate;
        int block;
    };
    const Case cases[] = { { "the same rate and block", 48000.0, 256 },
                           { "a larger block", 48000.0, 2048 },
                           { "a 44.1 kHz device", 44100.0, 512 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcessorRig rig(48000.0, 256);
        auto& p = *rig.processor;
        const int playing = p.engine.addBlock(tq::Looper, tq::Lane::Back, -1, -1);
        const int recording = p.engine.addBlock(tq::Looper, tq::Lane::Back, -1, -1);
        ASSERT_GE(playing, 0);
        ASSERT_GE(recording, 0);
        p.setBlockFx(playing, 2, 0.0f); // no dry signal: the output is the loop alone
        p.setBlockFx(playing, 0, 1.0f); // "Aufnahme"
        // Half a second at 48 kHz: 24,000 samples of a sine with amplitude 0.2, which become the
        // loop.
        rig.run({ tq::test::sine(24000, 0.2f) }, 256);
        p.setBlockFx(playing, 0, 3.0f); // "Wiedergabe"
        p.setBlockFx(recording, 0, 1.0f);
        // Ten blocks of silence let both mode changes take effect: the first looper closes its
        // loop at 24,000 samples, while the second records 2,560.
        rig.run({ std::vector<float>(2560, 0.0f) }, 256);
        const auto looper = [&p](int slot) -> const tq::fx::Looper& {
            return p.engine.fx[static_cast<std::size_t>(slot)]->looper;
        };
        ASSERT_EQ(looper(playing).loopLength, 24000);
        ASSERT_EQ(looper(recording).recordedLength, 2560);

        // JUCE hosts set these details before preparing; prepareToPlay does not update the stored
        // rate and block size by itself.
        p.setRateAndBufferSizeDetails(c.rate, c.block);
        p.prepareToPlay(c.rate, c.block);

        EXPECT_EQ(looper(playing).loopLength, 24000) << "the take stays";
        EXPECT_EQ(looper(playing).state, tq::fx::Looper::playing);
        EXPECT_EQ(looper(recording).state, tq::fx::Looper::recording) << "the recording goes on";
        EXPECT_EQ(looper(recording).recordedLength, 2560);
        // The input is silent and the first looper's dry signal is off, so a peak above 0.05 has
        // to come from the kept loop.
        const auto out = rig.run({ std::vector<float>(12000, 0.0f) }, c.block);
        float peak = 0.0f;
        for (const float v : out[0])
            peak = std::max(peak, std::abs(v));
        EXPECT_GT(peak, 0.05f) << "the loop plays on";
        // The published length is in seconds: 24,000 / 48,000 = 0.5. It holds for the 44.1 kHz
        // device too, because the loop is stored at the chain's rate.
        EXPECT_NEAR(looper(playing).publishedLength.load(), 0.5f, 1e-6f) << "the panel shows the loop";
        EXPECT_GT(looper(recording).recordedLength, 2560);
        const int index = tq::chain::findSlot(p.engine.chain, playing);
        ASSERT_GE(index, 0);
        EXPECT_FLOAT_EQ(p.engine.chain[static_cast<std::size_t>(index)].params[0], 3.0f)
            << "the transport says what the looper does";
    }
}

// An input is required and must be mono or stereo. The output may be mono, stereo or disabled,
// independently of the input, so stereo into mono is accepted as well. Larger sets are refused on
// either side.
TEST(Buses, MonoOrStereoInputAndMonoStereoOrNoOutput)
{
    TonquaderProcessor p;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    const Case cases[] = { { Set::mono(), Set::stereo(), true },
                           { Set::stereo(), Set::stereo(), true },
                           { Set::mono(), Set::mono(), true },
                           { Set::stereo(), Set::mono(), true },
                           { Set::disabled(), Set::stereo(), false },
                           { Set::mono(), Set::disabled(), true },
                           { Set::stereo(), Set::disabled(), true },
                           { Set::disabled(), Set::disabled(), false },
                           { Set::quadraphonic(), Set::stereo(), false },
                           { Set::mono(), Set::quadraphonic(), false } };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " → " << c.out.getDescription();
    }
}

// One index has to lead to the same parameter in the ID table, the defaults, the processor's
// parameter list and rawParams. Reordering one of them alone would make the engine read the wrong
// value.
TEST(GlobalParameters, CreationOrderRangesAndDefaults)
{
    TonquaderProcessor p;
    const auto& all = p.getParameters();
    for (std::size_t i = 0; i < tq::globals::kIds.size(); ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(all[static_cast<int>(i)]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->paramID, tq::globals::kIds[i]);
        EXPECT_EQ(parameter->getVersionHint(), 1);
        // JUCE snaps to the step in float arithmetic: 0 dB is stored as a few 1e-7.
        EXPECT_NEAR(p.rawParams[i]->load(), tq::globals::kDefaults[i], 1e-4f) << parameter->paramID;
        EXPECT_NEAR(parameter->convertFrom0to1(parameter->getDefaultValue()), tq::globals::kDefaults[i], 1e-3f)
            << parameter->paramID;
        // Compares pointers, not values: the cached entry must be the very atomic that the
        // parameter tree updates.
        EXPECT_EQ(p.rawParams[i], p.parameters.getRawParameterValue(tq::globals::kIds[i]));
    }
    // Skew centres sit in the middle of the travel.
    for (const auto& [id, centre] :
         { std::pair { "gateAttack", 3.0f }, { "gateHold", 60.0f }, { "gateRelease", 150.0f } })
        EXPECT_NEAR(p.parameters.getParameter(id)->convertFrom0to1(0.5f), centre, centre * 1e-4f) << id;
    // Half of the travel is 0 dB, so the input range is symmetric around zero and has no skew.
    EXPECT_NEAR(p.parameters.getParameter("input")->convertFrom0to1(0.5f), 0.0f, 1e-4f) << "linear";
}

// The cases sit at the edges of the formats: whole gate thresholds drop the decimal, a limiter at
// -0.04 dB already reads as off, and a pan of 0.004 rounds to the centre.
TEST(GlobalParameters, ValueTexts)
{
    namespace g = tq::globals;
    struct Case
    {
        juce::String text, expected;
    };
    // Times change format with their size: 3.0 ms keeps a decimal, 10.5 ms is shown as 10 ms, and
    // 1500 ms becomes 1.50 s.
    const Case cases[] = {
        { g::gateText(-99.5f), i18n::tr("Aus") },  { g::gateText(-60.0f), "-60 dB" },
        { g::gateText(-45.5f), "-45.5 dB" },       { g::limiterText(-0.04f), i18n::tr("Aus") },
        { g::limiterText(-3.0f), "-3.0 dB" },      { g::gateRangeText(-90.0f), i18n::tr("ganz zu") },
        { g::gateRangeText(-12.5f), "-12.5 dB" },  { g::timeText(3.0f), "3.0 ms" },
        { g::timeText(500.0f), "500 ms" },         { g::timeText(1500.0f), "1.50 s" },
        { g::timeText(10.5f), "10 ms" },           { g::panText(-0.25f), i18n::tr("L") + " 25" },
        { g::panText(0.004f), i18n::tr("Mitte") }, { g::panText(1.0f), i18n::tr("R") + " 100" },
        { g::dbText(-3.0f), "-3.0 dB" },           { g::dbuText(12.0f), "12.0 dBu" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);

    TonquaderProcessor p;
    // Converts -60 dB to the normalised value and asks the parameter for its text, so this fails
    // if the parameter is not connected to gateText. 32 is the maximum text length.
    EXPECT_EQ(p.parameters.getParameter("gate")->getText(p.parameters.getParameter("gate")->convertTo0to1(-60.0f), 32),
              "-60 dB")
        << "the parameters use these texts";
}
} // namespace
