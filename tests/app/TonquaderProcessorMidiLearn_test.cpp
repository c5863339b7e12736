/*
 * Checks how MIDI controllers are learned, mapped to block parameters and forgotten, and how a
 * direct MIDI device is chosen. Controller values move a parameter at once, through processBlock
 * or a direct call, while the status text and the chain record catch up on the next timer tick.
 * Many tests therefore look at the atomics first, then tick, then look at the status. The device
 * tests use an identifier that cannot be opened and follow the error and the stored identifier.
 */
#include "BlockTestSupport.h"
#include "ProcessorRig.h"
#include "base/AppSettings.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using tq::test::BlockRig;
using tq::test::record;

// Within a slot, on/off comes first, then the level, then the effect values. The calls name them
// -2, -1 and 0 upwards, so the index is that number plus 2 for slot 0.
constexpr int kLevel0 = 1; // block parameter index of slot 0's level
constexpr int kOn0 = 0;    // slot 0's on/off

struct Midi : testing::Test
{
    void SetUp() override { rig.chain({ record(0, tq::Amp), record(1, tq::Cab) }); }

    /** Control changes through the host's MIDI and processBlock, as the audio thread gets them. */
    void hostMidi(std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer midi;
        // All messages sit at sample 0 and keep the order in which they were given.
        for (const auto& m : messages)
            midi.addEvent(m, 0);
        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        rig.p().processBlock(buffer, midi);
    }

    // The level in dB as the engine holds it, whereas position() gives the parameter's normalised
    // value from 0 to 1.
    float level() const { return rig.processor->engine.controls[0].levelDb.load(); }
    float position(int index) const { return rig.processor->blockParams[static_cast<std::size_t>(index)]->getValue(); }

    BlockRig rig;
};

TEST_F(Midi, LearnTakesTheFirstControllerAndIsReportedWithinATick)
{
    auto& p = rig.p();
    p.startMidiLearn(0, -1);
    EXPECT_EQ(rig.status(), i18n::tr("MIDI-Learn: Pedal oder Regler am MIDI-Gerät bewegen …"));
    hostMidi({ juce::MidiMessage::controllerEvent(1, 11, 64) });

    EXPECT_EQ(p.midiTarget[11].load(), kLevel0);
    // The first value starts the measured travel, so both ends are 64. A travel of zero is too
    // short to scale by, and the value is taken over the full 0 to 127.
    EXPECT_EQ(p.midiLo[11].load(), 64);
    EXPECT_EQ(p.midiHi[11].load(), 64);
    EXPECT_EQ(p.learnTarget.load(), -1);
    EXPECT_NEAR(position(kLevel0), 64.0f / 127.0f, 1e-6f);
    // The scale runs from -36 to +12 dB. 64 / 127 is about 0.504, which gives about -11.8 dB.
    EXPECT_NEAR(level(), 48.0f * 64.0f / 127.0f - 36.0f, 1e-4f);

    // The learn itself was complete before this. The tick reports it, copies the level into the
    // chain record and resets learnedCc so that it is reported once.
    rig.tick();
    EXPECT_EQ(rig.status(), juce::String::fromUTF8("MIDI-Learn: CC 11 steuert jetzt Verstärker 1: Pegel"));
    EXPECT_FALSE(rig.statusIsError());
    EXPECT_NEAR(rig.processor->engine.chain[0].level, level(), 1e-6f) << "the chain follows";
    EXPECT_EQ(p.learnedCc.load(), -1);
}

// Each value first widens the travel seen so far and is then scaled by it, so the result depends
// on the moves before it. After 10 and 100 the travel is 90, and 55 gives (55 - 10) / 90 = 0.5.
// Below a travel of 24 the value is divided by 127 instead. Inverting turns x into 1 - x.
TEST_F(Midi, ControllerValuesMapThroughTheMeasuredTravel)
{
    auto& p = rig.p();
    struct Move
    {
        int value;
        float expected;
    };
    struct Case
    {
        const char* name;
        int target;
        bool invert;
        std::vector<Move> moves;
    };
    const Case cases[] = {
        { "pedal 10 … 100", kLevel0, false, { { 10, 10.0f / 127.0f }, { 100, 1.0f }, { 10, 0.0f }, { 55, 0.5f } } },
        { "pedal inverted", kLevel0, true, { { 10, 1.0f - 10.0f / 127.0f }, { 100, 0.0f }, { 10, 1.0f } } },
        { "a travel of 23 still uses the whole scale",
          kLevel0,
          false,
          { { 40, 40.0f / 127.0f }, { 63, 63.0f / 127.0f }, { 40, 40.0f / 127.0f } } },
        { "a travel of 24 uses the travel", kLevel0, false, { { 40, 40.0f / 127.0f }, { 64, 1.0f }, { 40, 0.0f } } },
        { "values above 127 count as 127", kLevel0, false, { { 200, 1.0f } } },
        { "foot switch", kOn0, false, { { 127, 1.0f }, { 0, 0.0f }, { 127, 1.0f } } },
        { "foot switch inverted", kOn0, true, { { 127, 0.0f }, { 0, 1.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        p.midiTarget[20].store(c.target);
        // Low above high is an empty travel, so the first value of each case sets both ends.
        p.midiLo[20].store(127);
        p.midiHi[20].store(0);
        p.midiInvert[20].store(c.invert);
        for (const auto& m : c.moves)
        {
            SCOPED_TRACE(m.value);
            p.handleController(20, m.value);
            EXPECT_NEAR(position(c.target), m.expected, 1e-6f);
        }
    }
    EXPECT_TRUE(rig.processor->engine.controls[0].on.load()) << "the inverted switch at 0 turned the block on";
}

TEST_F(Midi, AnyChannelDrivesTheMapAndOtherMessagesAreIgnored)
{
    auto& p = rig.p();
    p.midiTarget[7].store(kLevel0);
    hostMidi({ juce::MidiMessage::controllerEvent(16, 7, 127) });
    EXPECT_FLOAT_EQ(position(kLevel0), 1.0f);
    hostMidi({ juce::MidiMessage::controllerEvent(1, 7, 0) });
    EXPECT_FLOAT_EQ(position(kLevel0), 0.0f);

    p.startMidiLearn(0, -2);
    // The note has number 7, the same as the mapped controller, so a mix-up of message types would
    // move the level.
    hostMidi({ juce::MidiMessage::noteOn(1, 7, static_cast<juce::uint8>(100)), juce::MidiMessage::pitchWheel(1, 9000),
               juce::MidiMessage::programChange(1, 3) });
    EXPECT_EQ(p.learnTarget.load(), kOn0) << "only a control change completes a learn";
    EXPECT_FLOAT_EQ(position(kLevel0), 0.0f);

    // The direct device's callback, from a thread of its own.
    std::thread device([&p] { p.handleIncomingMidiMessage(nullptr, juce::MidiMessage::controllerEvent(3, 30, 127)); });
    // Joining first means that the callback has finished before its result is read.
    device.join();
    EXPECT_EQ(p.midiTarget[30].load(), kOn0);
    // Controller numbers run from 0 to 127. Both calls lie just outside and must leave the last
    // learned controller, 30, in place.
    p.handleController(128, 5);
    p.handleController(-1, 5);
    EXPECT_EQ(p.learnedCc.load(), 30);
}

// The old mapping must go whether or not a tick falls between finishing one learn and arming the
// next. In the second round the new learn is armed while the finished one is still unreported.
TEST_F(Midi, LearningAnotherControllerUnmapsTheFirst)
{
    for (const bool sameTick : { false, true })
    {
        SCOPED_TRACE(sameTick ? "next learn armed within the tick" : "a tick between");
        auto& p = rig.p();
        // Slot 1 is cleared as well, because a learn is armed for it further down and a mapping
        // from the first round could remain.
        p.clearMidi(0, -1);
        p.clearMidi(1, -1);
        p.startMidiLearn(0, -1);
        p.handleController(11, 30);
        rig.tick();
        ASSERT_EQ(p.midiTarget[11].load(), kLevel0);

        p.startMidiLearn(0, -1);
        p.handleController(64, 90);
        if (!sameTick)
            rig.tick();
        // A learn armed before the tick reported the one just completed.
        p.startMidiLearn(1, -1);
        if (sameTick)
        {
            // The prompt for the new learn is showing, so the finished one has not been announced
            // yet.
            EXPECT_EQ(rig.status(), juce::String::fromUTF8("MIDI-Learn: Pedal oder Regler am MIDI-Gerät bewegen …"));
        }
        rig.tick();

        EXPECT_EQ(p.midiTarget[64].load(), kLevel0);
        EXPECT_EQ(p.midiTarget[11].load(), -1) << "one parameter answers to one controller";
        // Controller 11 must no longer move slot 0's level, which stays where controller 64 put
        // it.
        p.handleController(11, 127);
        EXPECT_NEAR(position(kLevel0), 90.0f / 127.0f, 1e-6f);
        p.cancelMidiLearn();
    }
}

TEST_F(Midi, CancelClearAndTheirStatus)
{
    auto& p = rig.p();
    p.setStatus("vorher", false);
    p.cancelMidiLearn();
    EXPECT_EQ(rig.status(), "vorher") << "nothing armed, nothing said";

    p.startMidiLearn(0, 5);
    // Effect value 5 of slot 0 has index 5 + 2 = 7.
    EXPECT_EQ(p.learnTarget.load(), 7);
    p.cancelMidiLearn();
    EXPECT_EQ(p.learnTarget.load(), -1);
    EXPECT_EQ(rig.status(), i18n::tr("MIDI-Learn abgebrochen"));

    // Each pair is just out of range: slots run from 0 to 23, and parameter numbers from -2 to 11.
    for (const auto& bad : { std::pair { -1, 0 }, std::pair { 24, 0 }, std::pair { 0, -3 }, std::pair { 0, 12 } })
    {
        p.startMidiLearn(bad.first, bad.second);
        EXPECT_EQ(p.learnTarget.load(), -1);
    }

    // Two controllers on one parameter, set by hand: clearing has to search the whole map and not
    // stop at the first match. Controller 5 drives another parameter and must survive.
    p.midiTarget[3].store(kLevel0);
    p.midiTarget[4].store(kLevel0);
    p.midiTarget[5].store(kOn0);
    p.midiLo[3].store(10);
    p.midiHi[3].store(90);
    p.clearMidi(0, -1);
    EXPECT_EQ(p.midiTarget[3].load(), -1);
    EXPECT_EQ(p.midiTarget[4].load(), -1);
    EXPECT_EQ(p.midiTarget[5].load(), kOn0);
    EXPECT_EQ(p.midiLo[3].load(), 10) << "the calibration stays";
    EXPECT_EQ(p.midiHi[3].load(), 90);
}

TEST_F(Midi, MapEntriesOutOfRangeAreIgnored)
{
    auto& p = rig.p();
    // 24 slots with 14 parameters each give the indices 0 to 335, so 336 is the first one past the
    // end.
    p.midiTarget[9].store(336);
    p.handleController(9, 100);
    p.midiTarget[9].store(-5);
    p.handleController(9, 100);
    // 0.75 is the untouched starting position, 0 dB on the scale from -36 to +12.
    EXPECT_FLOAT_EQ(position(kLevel0), 0.75f);
}

//==============================================================================
// The direct input opens real devices; this machine has none, so only what fails is tested.
struct DirectMidi : testing::Test
{
    // The tests below create their rigs in the body, so the settings file is gone before any
    // processor exists.
    void SetUp() override { tq::openAppSettings()->getFile().deleteFile(); }
    void TearDown() override { tq::openAppSettings()->getFile().deleteFile(); }
};

TEST_F(DirectMidi, AnIdentifierNoDeviceHasGivesAnErrorNamingIt)
{
    EXPECT_NO_THROW(juce::MidiInput::getAvailableDevices());
    BlockRig rig;
    TonquaderProcessor::setDirectMidiSetting("kein-geraet-42");
    // Called directly in place of waiting for the timer; this is where a changed setting is
    // noticed.
    rig.processor->timerCallback();
    EXPECT_TRUE(rig.statusIsError());
    EXPECT_EQ(rig.status(),
              i18n::tr("MIDI-Gerät {0} lässt sich nicht öffnen (benutzt es ein anderes Programm exklusiv?)",
                       { "kein-geraet-42" }));
    // The identifier is kept although opening failed. The next tick then sees no difference from
    // the setting and does not try again.
    EXPECT_EQ(rig.processor->directMidiId, "kein-geraet-42");
    EXPECT_EQ(rig.processor->directMidiInput, nullptr);

    rig.processor->setStatus("danach", false);
    rig.processor->timerCallback();
    EXPECT_EQ(rig.status(), "danach") << "no new attempt until the setting is written again";
}

TEST_F(DirectMidi, ASettingChangedByAnotherProcessorIsPickedUpWithinATick)
{
    BlockRig first;
    BlockRig second;
    first.processor->setStatus("still", false);
    TonquaderProcessor::setDirectMidiSetting("anderes-geraet");
    // Each processor compares the shared setting with its own copy on its own tick, so the first
    // one still has the old identifier after the second has moved on.
    second.processor->timerCallback();
    EXPECT_EQ(second.processor->directMidiId, "anderes-geraet");
    EXPECT_EQ(first.processor->directMidiId, "");
    first.processor->timerCallback();
    EXPECT_EQ(first.processor->directMidiId, "anderes-geraet");
    EXPECT_TRUE(first.statusIsError());

    first.processor->setStatus("still", false);
    TonquaderProcessor::setDirectMidiSetting("");
    first.processor->timerCallback();
    EXPECT_EQ(first.processor->directMidiId, "");
    EXPECT_EQ(first.status(), "still") << "MIDI through the host only shows nothing";
}
} // namespace
