/*
 * Checks the host parameters of the block slots: how a position from 0 to 1 becomes a value, a
 * text and a name, and how changes travel between host, controls and chain. Control -1 is the
 * level, -2 the on/off switch, and 0 upwards are the parameters of whatever block sits in the
 * slot. A parameter write reaches the slot's control at once and the chain at the next tick, while
 * setters such as setBlockLevel change the chain directly. The tick also reports changed controls
 * and names to the host and ends idle MIDI gestures.
 */
#include "app/BlockParameter.h"

#include "BlockTestSupport.h"
#include "engine/EffectParams.h"
#include "engine/NamResource.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using tq::test::BlockRig;
using tq::test::HostRecord;
using tq::test::record;
using Kind = HostRecord::Kind;

// Finds the parameter by key, so the tests do not depend on the order of the table. An unknown key
// fails the test but returns 0, which lets the caller go on with an index in range.
int delayIndex(const char* key)
{
    const auto& table = tq::fx::params(tq::fx::Kind::Delay);
    for (std::size_t i = 0; i < table.size(); ++i)
        if (juce::String(table[i].key) == key)
            return static_cast<int>(i);
    ADD_FAILURE() << "no delay parameter " << key;
    return 0;
}

/** A parametric control layout of one continuous control, as the loader gives a slot. */
tq::AmpEngine::ParamLayout* addLayout(tq::AmpEngine& engine, const char* name, float min, float max, float def)
{
    auto layout = std::make_unique<tq::AmpEngine::ParamLayout>();
    layout->key = name;
    layout->names.push_back(name);
    tq::fx::ParamSpec spec;
    spec.key = "p";
    // The label points into the string held by names, so the name has to be stored first and names
    // must not grow afterwards. Handing the layout to the engine moves only the pointer to it, and
    // the text stays where it is.
    spec.label = layout->names.back().c_str();
    spec.min = min;
    spec.max = max;
    spec.def = def;
    spec.literal = true;
    layout->specs.push_back(spec);
    engine.layouts.push_back(std::move(layout));
    // The engine owns the layout. The returned pointer stays valid when more layouts are added,
    // because the list holds pointers and not the objects themselves.
    return engine.layouts.back().get();
}

/** Puts a standard model, or a parametric one with a layout, into an amplifier slot. */
void installAmp(tq::AmpEngine& engine, int slot, tq::AmpEngine::ParamLayout* layout)
{
    tq::test::installModel(engine, slot, std::make_unique<tq::test::ProbeModel>(1.0f, 0));
    // A null layout marks a standard model, one without controls of its own. The layout belongs to
    // the slot's nam entry, so the model goes in first.
    engine.nam[static_cast<std::size_t>(slot)]->layout = layout;
    engine.rebuild();
}

// Each test starts with a new rig: amplifier in slot 0, cabinet in slot 1, delay in slot 2. The
// tests use these slot numbers directly and treat later slots as empty.
struct BlockParams : testing::Test
{
    void SetUp() override { rig.chain({ record(0, tq::Amp), record(1, tq::Cab), record(2, tq::Delay) }); }
    BlockRig rig;
};

TEST_F(BlockParams, MapsBetweenPositionsAndValues)
{
    const int time = delayIndex("time");
    const int mix = delayIndex("mix");
    const float centre = tq::fx::params(tq::fx::Kind::Delay)[static_cast<std::size_t>(time)].centre;
    struct Case
    {
        const char* name;
        int slot, control;
        float position, real;
    };
    // The level spans 48 dB from -36 to 12, so position 0.75 gives 0.75 * 48 - 36 = 0 dB. Where no
    // specification exists, in the cabinet or in an empty slot, the position passes through
    // unchanged.
    const Case cases[] = {
        { "level at 0", 0, -1, 0.0f, -36.0f },
        { "level at 0.75 is 0 dB", 0, -1, 0.75f, 0.0f },
        { "level at 1", 0, -1, 1.0f, 12.0f },
        { "level clamps above 1", 0, -1, 1.5f, 12.0f },
        { "on/off at 0.49 is off", 0, -2, 0.49f, 0.0f },
        { "on/off at 0.5 is on", 0, -2, 0.5f, 1.0f },
        { "skewed delay time: the middle is the centre", 2, time, 0.5f, centre },
        { "delay time at the ends", 2, time, 1.0f, 2000.0f },
        { "linear delay mix", 2, mix, 0.25f, 0.25f },
        { "no spec: the position itself", 1, 0, 0.3f, 0.3f },
        { "empty slot: the position itself", 7, 0, 0.6f, 0.6f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& parameter = rig.param(c.slot, c.control);
        EXPECT_NEAR(parameter.toReal(c.position), c.real, 1e-3f);
        // The way back is tested only where it is unique. A position of 1.5 was clamped, and the
        // switch turns 0.49 into 0, so neither can return to where it started.
        if (c.position <= 1.0f && c.control != -2)
        {
            EXPECT_NEAR(parameter.toNorm(c.real), c.position, 1e-4f);
        }
    }
    EXPECT_FLOAT_EQ(rig.param(0, -2).toNorm(0.7f), 1.0f);
    EXPECT_FLOAT_EQ(rig.param(0, -2).toNorm(0.2f), 0.0f);
    EXPECT_FLOAT_EQ(rig.param(0, -1).toNorm(-100.0f), 0.0f) << "clamped to the level's range";
}

TEST_F(BlockParams, TextsAndDefaults)
{
    const int time = delayIndex("time");
    const int mix = delayIndex("mix");
    const auto& spec = tq::fx::params(tq::fx::Kind::Delay)[static_cast<std::size_t>(mix)];
    EXPECT_EQ(rig.param(0, -1).getText(0.75f, 100), "0.0 dB");
    EXPECT_EQ(rig.param(0, -1).getText(0.0f, 100), "-36.0 dB");
    EXPECT_EQ(rig.param(0, -2).getText(0.5f, 100), i18n::tr("An"));
    EXPECT_EQ(rig.param(0, -2).getText(0.49f, 100), i18n::tr("Aus"));
    EXPECT_EQ(rig.param(2, mix).getText(0.5f, 100), tq::fx::format(spec, 0.5f));
    // A control that means nothing for this block shows a dash instead of a number.
    EXPECT_EQ(rig.param(1, 3).getText(0.5f, 100), juce::String::fromUTF8("–"));
    EXPECT_EQ(rig.param(0, -1).getText(0.75f, 3), "0.0") << "cut to the maximum length";

    // The switch accepts numbers, divided at 0.5, as well as the translated words for on and off.
    EXPECT_FLOAT_EQ(rig.param(0, -2).getValueForText("0.7"), 1.0f);
    EXPECT_FLOAT_EQ(rig.param(0, -2).getValueForText("0.3"), 0.0f);
    EXPECT_FLOAT_EQ(rig.param(0, -2).getValueForText(i18n::tr("An")), 1.0f);
    EXPECT_FLOAT_EQ(rig.param(0, -2).getValueForText(i18n::tr("Aus")), 0.0f);
    EXPECT_NEAR(rig.param(2, mix).getValueForText("50 %"), rig.param(2, mix).toNorm(0.5f), 1e-6f);
    // -6 dB lies 30 dB above the lower end of the 48 dB range, so the position is 30 / 48 = 0.625.
    EXPECT_NEAR(rig.param(0, -1).getValueForText("-6.0 dB"), 30.0f / 48.0f, 1e-6f);
    EXPECT_NEAR(rig.param(2, time).getValueForText("400 ms"), 0.5f, 1e-4f);
    // Text without a number is read as 0 and then goes through toNorm like any other value.
    EXPECT_FLOAT_EQ(rig.param(2, time).getValueForText("kein Wert"), rig.param(2, time).toNorm(0.0f));

    EXPECT_FLOAT_EQ(rig.param(0, -2).getDefaultValue(), 1.0f);
    EXPECT_FLOAT_EQ(rig.param(0, -1).getDefaultValue(), 0.75f);
    EXPECT_NEAR(rig.param(2, time).getDefaultValue(), rig.param(2, time).toNorm(375.0f), 1e-6f);
    EXPECT_FLOAT_EQ(rig.param(1, 0).getDefaultValue(), 0.0f);
    EXPECT_TRUE(rig.param(0, -2).isBoolean());
    EXPECT_EQ(rig.param(0, -2).getNumSteps(), 2);
    EXPECT_FALSE(rig.param(0, -1).isBoolean());
}

TEST_F(BlockParams, NamesFollowTheBlockInTheSlot)
{
    const int time = delayIndex("time");
    struct Case
    {
        int slot, control;
        const char* name;
    };
    // Names count slots from 1, so slot 6 appears as place 7. An index beyond the block's
    // parameters, such as 11 for the delay, still gets a name, with a dash for the label.
    const Case cases[] = {
        { 0, -1, "Verstärker 1: Pegel" }, { 6, -2, "Platz 7 (frei): An" }, { 1, 0, "Box 2: –" },
        { 0, 0, "Verstärker 1: –" },      { 2, time, "Delay 3: Zeit" },    { 2, 11, "Delay 3: –" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rig.param(c.slot, c.control).getName(100), juce::String::fromUTF8(c.name));
    // The limit counts characters and not bytes: the word has ten letters, but its umlaut takes
    // two bytes in UTF-8.
    EXPECT_EQ(rig.param(0, -1).getName(10), juce::String::fromUTF8("Verstärker"));

    auto* layout = addLayout(rig.processor->engine, "Gain", 0.0f, 10.0f, 5.0f);
    // The same parameter object now takes its label, range and default from the layout: 0.5 of 0
    // to 10 is 5, and the default of 5 reads as 0.5.
    installAmp(rig.processor->engine, 0, layout);
    EXPECT_EQ(rig.param(0, 0).getName(100), juce::String::fromUTF8("Verstärker 1: Gain")) << "literal label";
    EXPECT_NEAR(rig.param(0, 0).toReal(0.5f), 5.0f, 1e-5f);
    EXPECT_NEAR(rig.param(0, 0).getDefaultValue(), 0.5f, 1e-6f);
}

TEST_F(BlockParams, CabinetParametersIgnoreAutomationAndAreNeverSynchronised)
{
    auto& engine = rig.processor->engine;
    auto& parameter = rig.param(1, 2);
    parameter.setValueNotifyingHost(0.8f);
    EXPECT_FLOAT_EQ(engine.controls[1].param(2), 0.0f);
    // Setting the value above already told the host about it, so the record is emptied before
    // looking for anything the tick might add.
    rig.host.events.clear();
    engine.controls[1].setParam(2, 0.4f); // nothing a block of this type would use
    rig.tick();
    EXPECT_TRUE(rig.host.kindsOf(BlockRig::hostIndex(1, 2)).empty());
    // The parameter keeps the host's 0.8 while the control holds 0.4, so for a cabinet nothing is
    // carried over in either direction.
    EXPECT_FLOAT_EQ(parameter.getValue(), 0.8f);
}

TEST_F(BlockParams, ValuesThatAreNotNumbersAreIgnored)
{
    auto& engine = rig.processor->engine;
    auto& level = rig.param(0, -1);
    // Position 0.5 is 0.5 * 48 - 36 = -12 dB. The rejected values that follow must leave this last
    // good one in the parameter, the control and, after the tick, the chain.
    level.setValue(0.5f);
    level.setValue(std::numeric_limits<float>::quiet_NaN());
    level.setValue(std::numeric_limits<float>::infinity());
    level.apply(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(level.getValue(), 0.5f);
    EXPECT_FLOAT_EQ(engine.controls[0].levelDb.load(), -12.0f);
    rig.tick();
    EXPECT_FLOAT_EQ(engine.chain[0].level, -12.0f);
}

TEST_F(BlockParams, AutomationReachesTheControlAtOnceAndTheChainWithinOneTick)
{
    auto& engine = rig.processor->engine;
    const int time = delayIndex("time");
    rig.param(2, time).setValueNotifyingHost(0.5f);
    rig.param(0, -1).setValueNotifyingHost(0.5f);
    rig.param(0, -2).setValueNotifyingHost(0.0f);
    EXPECT_NEAR(engine.controls[2].param(time), 400.0f, 1e-3f);
    EXPECT_FLOAT_EQ(engine.controls[0].levelDb.load(), -12.0f);
    // The control holds the level twice, in dB and as a linear gain. Both must change together:
    // -12 dB is 10^-0.6, about 0.251.
    EXPECT_NEAR(engine.controls[0].levelGain.load(), std::pow(10.0f, -0.6f), 1e-6f);
    EXPECT_FALSE(engine.controls[0].on.load());
    // Before the tick the chain still has the old delay time. Only the control has been written so
    // far.
    EXPECT_NE(engine.chain[2].params[static_cast<std::size_t>(time)], engine.controls[2].param(time));

    rig.tick();
    EXPECT_FLOAT_EQ(engine.chain[2].params[static_cast<std::size_t>(time)], engine.controls[2].param(time));
    EXPECT_FLOAT_EQ(engine.chain[0].level, -12.0f);
    EXPECT_FALSE(engine.chain[0].on);
}

TEST_F(BlockParams, ValuesTheWindowWritesReachTheHostOnceWithoutAGesture)
{
    auto& engine = rig.processor->engine;
    rig.host.events.clear();
    // Written to the control directly, past the parameter, so the next tick has to notice the
    // difference and pass it on.
    engine.controls[0].levelDb.store(-6.0f);
    rig.tick();
    const auto kinds = rig.host.kindsOf(BlockRig::hostIndex(0, -1));
    ASSERT_EQ(kinds, std::vector<Kind> { Kind::value });
    EXPECT_NEAR(rig.param(0, -1).getValue(), 30.0f / 48.0f, 1e-6f);
    // After the first report the parameter equals the control, so further ticks find nothing to
    // send.
    rig.ticks(3);
    EXPECT_EQ(rig.host.kindsOf(BlockRig::hostIndex(0, -1)).size(), 1u) << "only real changes";
}

TEST_F(BlockParams, SettersTellTheHostInsideTheirOwnGestureUnlessTheUiHoldsOne)
{
    const int index = BlockRig::hostIndex(0, -1);
    rig.p().setBlockLevel(0, -6.0f);
    EXPECT_EQ(rig.host.kindsOf(index), (std::vector<Kind> { Kind::begin, Kind::value, Kind::end }));
    EXPECT_EQ(rig.processor->engine.chain[0].level, -6.0f);

    rig.host.events.clear();
    // Stands for a drag in progress, whose begin has already been sent. A setter that opened its
    // own gesture now would nest one inside the other, so only the value may appear.
    rig.param(0, -1).uiGesture = true;
    rig.p().setBlockLevel(0, -3.0f);
    EXPECT_EQ(rig.host.kindsOf(index), std::vector<Kind> { Kind::value });

    rig.host.events.clear();
    // The flag set above belongs to the level alone. The switch of the same slot has no gesture
    // open and therefore sends its own begin and end.
    rig.p().setBlockOn(0, false);
    EXPECT_EQ(rig.host.kindsOf(BlockRig::hostIndex(0, -2)),
              (std::vector<Kind> { Kind::begin, Kind::value, Kind::end }));
    EXPECT_FLOAT_EQ(rig.param(0, -2).getValue(), 0.0f);
}

TEST_F(BlockParams, ParameterAndLevelOfFxSetterStayInTheirSlot)
{
    const int time = delayIndex("time");
    rig.p().setBlockFx(2, time, 400.0f);
    EXPECT_NEAR(rig.param(2, time).getValue(), 0.5f, 1e-4f);
    EXPECT_EQ(rig.processor->engine.chain[2].params[static_cast<std::size_t>(time)], 400.0f);

    rig.host.events.clear();
    // Index -1 means the level here too, so the call goes to the level parameter and sends the
    // usual begin, value and end.
    rig.p().setBlockFx(2, -1, -12.0f);
    EXPECT_EQ(rig.host.kindsOf(BlockRig::hostIndex(2, -1)).size(), 3u);
    EXPECT_FLOAT_EQ(rig.processor->engine.controls[2].levelDb.load(), -12.0f);

    // Valid indices end at 11. In the numbering slot * 14 + control + 2 used for MIDI targets
    // below, slot 1 with index 12 would give 28, the switch of slot 2, and index -3 would give 13,
    // the last parameter of slot 0.
    for (int p : { -3, 12, 13 })
    {
        rig.host.events.clear();
        rig.p().setBlockFx(1, p, 0.5f);
        EXPECT_TRUE(rig.host.events.empty()) << "p " << p << " must not reach another slot";
    }
}

TEST_F(BlockParams, MidiMovementsOpenOneGestureThatEndsInTheFirstTickPast400ms)
{
    auto& p = rig.p();
    const int index = BlockRig::hostIndex(0, -1);
    p.midiTarget[7].store(1); // slot 0, level
    rig.host.events.clear();

    p.handleController(7, 64);
    rig.tick();
    p.handleController(7, 70);
    rig.tick();
    const std::uint32_t lastMove = rig.time;
    // The second movement adds only a value, because the gesture opened by the first is still
    // running.
    EXPECT_EQ(rig.host.kindsOf(index), (std::vector<Kind> { Kind::begin, Kind::value, Kind::value }));

    // Ticks are 33 ms apart, so the loop stops once the next one would pass 400 ms. Twelve ticks
    // reach 396 ms with the gesture still open, and the thirteenth, at 429 ms, has to close it.
    while (rig.time + 33 - lastMove <= 400)
    {
        rig.tick();
        ASSERT_EQ(rig.host.kindsOf(index).size(), 3u) << "still open " << (rig.time - lastMove) << " ms later";
    }
    rig.tick();
    ASSERT_GT(rig.time - lastMove, 400u);
    EXPECT_EQ(rig.host.kindsOf(index).back(), Kind::end);
    EXPECT_EQ(rig.host.kindsOf(index).size(), 4u);
    EXPECT_FALSE(rig.param(0, -1).midiGesture);
}

TEST_F(BlockParams, HostIsToldOnceWhenABlockTypeArrivesButNotForAnotherStandardModel)
{
    // The blocks placed by the fixture may cause a rename of their own. This tick gets it out of
    // the way before counting starts.
    rig.tick();
    const int before = rig.host.renames;
    rig.processor->engine.addBlock(tq::Reverb, tq::Lane::Back, -1, 5);
    rig.ticks(3);
    EXPECT_EQ(rig.host.renames, before + 1);

    installAmp(rig.processor->engine, 0, nullptr);
    rig.ticks(2);
    installAmp(rig.processor->engine, 0, nullptr);
    rig.ticks(2);
    EXPECT_EQ(rig.host.renames, before + 1) << "a standard model keeps the names";

    auto* layout = addLayout(rig.processor->engine, "Drive", 0.0f, 1.0f, 0.5f);
    installAmp(rig.processor->engine, 0, layout);
    rig.ticks(2);
    EXPECT_EQ(rig.host.renames, before + 2) << "a parametric model brings its own names";
    // The second layout has the same range and number of controls as the first and differs only in
    // its name, which is enough for the host to be told again.
    auto* other = addLayout(rig.processor->engine, "Bass", 0.0f, 1.0f, 0.5f);
    installAmp(rig.processor->engine, 0, other);
    rig.ticks(2);
    EXPECT_EQ(rig.host.renames, before + 3);
}

TEST_F(BlockParams, AudioThreadCallsAllocateNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    auto* layout = addLayout(rig.processor->engine, "Gain", 0.0f, 10.0f, 5.0f);
    installAmp(rig.processor->engine, 0, layout);
    auto& p = rig.p();
    // Targets are numbered slot * 14 + control + 2, so these two are the first parameter of the
    // delay in slot 2 and of the amplifier in slot 0.
    p.midiTarget[1].store(2 * 14 + 2);
    p.midiTarget[2].store(0 * 14 + 2);
    // Counting starts only after the layout and the model are installed, since both allocate.
    tq::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 100; ++i)
    {
        // Runs from 0 to 1 inclusive, so the switch flips once on the way and the other controls
        // cover their whole range.
        const float x = static_cast<float>(i) / 99.0f;
        rig.param(0, -1).setValue(x);
        rig.param(0, -2).setValue(x);
        rig.param(0, 0).setValue(x);
        rig.param(2, 0).setValue(x);
        rig.param(2, 0).apply(x);
        p.handleController(1, i);
        p.handleController(2, i);
    }
    EXPECT_EQ(counter.allocations(), 0u);
}
} // namespace
