/*
 * Drives the effect panel by hand: the fixture stops its timer, gives it a settable clock and
 * notes hall rebuilds instead of computing them. A test adds a block, shows it with setSlot, then
 * changes the block's params or the panel's widgets. Changes made outside the panel reach it
 * through timerCallback or refresh, while widget changes go straight into the block's params. The
 * looper tests also run audio blocks, since the buttons show what the looper does and not what was
 * pressed.
 */
#include "ui/panels/FxPanel.h"

#include "PanelTestSupport.h"
#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "engine/FxResource.h"
#include "engine/NamResource.h"
#include "ui/panels/BlockBar.h"

#include <gtest/gtest.h>

using namespace tq::test;

namespace
{
struct Fx : testing::Test
{
    Fx()
    {
        clearChain(processor);
        panel.setSize(620, 300);
        // From here on a tick happens only where a test calls timerCallback, even when messages
        // are dispatched.
        panel.stopTimer();
        // Reads the member at each call, so a test lets time pass by changing now.
        panel.millis = [this] { return now; };
        panel.rebuildHall = [this](int slot, const std::array<float, tq::kBlockParams>&) { rebuilds.push_back(slot); };
    }
    int add(tq::BlockType type) { return processor.engine.addBlock(type, tq::Front, -1, -1); }
    // Index of a block parameter in the processor's flat list, also used as MIDI target. Two
    // entries come before the parameters of each slot: slot 0, parameter 1 gives 3, and slot 1,
    // parameter 0 gives kControlsPerSlot + 2.
    int paramIndex(int slot, int p) const { return slot * TonquaderProcessor::kControlsPerSlot + p + 2; }

    TonquaderProcessor processor;
    FxPanel panel { processor };
    juce::uint32 now = 1000;
    std::vector<int> rebuilds;
};
} // namespace

TEST_F(Fx, ControlsFollowTheTable)
{
    const int delay = add(tq::Delay);
    panel.setSlot(delay);
    const auto& specs = tq::fx::params(tq::fx::Kind::Delay);
    // The panel has room for 12 controls; a longer table is cut there.
    EXPECT_EQ(panel.count, std::min(static_cast<int>(specs.size()), 12));
    EXPECT_TRUE(panel.tapButton.isVisible());
    EXPECT_FALSE(panel.loopButtons[0].isVisible());
    EXPECT_FALSE(panel.meterValue.isVisible());
    for (int i = 0; i < panel.count; ++i)
    {
        const auto& c = panel.controls[static_cast<std::size_t>(i)];
        EXPECT_EQ(c.isChoice, specs[static_cast<std::size_t>(i)].unit == tq::fx::unit::choice);
        EXPECT_EQ(c.knob.isVisible(), !c.isChoice);
        EXPECT_EQ(c.choice.isVisible(), c.isChoice);
        EXPECT_TRUE(c.label.isVisible());
    }
    EXPECT_EQ(panel.controls[0].knob.getTooltip(),
              i18n::tr("Abstand der Echos (gleitet bei Änderungen wie ein Bandecho)"));
    EXPECT_EQ(panel.controls[0].knob.getTextFromValue(375.0), tq::fx::format(specs[0], 375.0f));

    // Sync on: the time knob is disabled.
    blockOf(processor, delay)->params[1] = 3.0f;
    panel.refresh();
    EXPECT_FALSE(panel.controls[0].knob.isEnabled());
    blockOf(processor, delay)->params[1] = 0.0f;
    panel.refresh();
    EXPECT_TRUE(panel.controls[0].knob.isEnabled());

    // A cabinet has no effect parameters, so the controls and the tap button of the delay must
    // disappear.
    const int cab = add(tq::Cab);
    panel.setSlot(cab);
    EXPECT_EQ(panel.count, 0);
    EXPECT_FALSE(panel.controls[0].knob.isVisible());
    EXPECT_FALSE(panel.tapButton.isVisible());
}

TEST_F(Fx, DisablingRulesOfFilterAndChorus)
{
    const int filter = add(tq::Filter);
    panel.setSlot(filter);
    // Joins the keys of the enabled knobs in table order and leaves out choice boxes. It reads
    // panel.specs when called, so it also serves the chorus after setSlot.
    auto enabledKeys = [&] {
        juce::StringArray keys;
        for (int i = 0; i < panel.count; ++i)
            if (!panel.controls[static_cast<std::size_t>(i)].isChoice
                && panel.controls[static_cast<std::size_t>(i)].knob.isEnabled())
                keys.add((*panel.specs)[static_cast<std::size_t>(i)].key);
        return keys.joinIntoString(",");
    };
    // Parameter 1 decides here: at 0 the knobs for range and rate have no use and are disabled, at
    // 3 they are enabled.
    blockOf(processor, filter)->params[1] = 0.0f;
    panel.refresh();
    EXPECT_EQ(enabledKeys(), "freq,reso,mix");
    blockOf(processor, filter)->params[1] = 3.0f;
    panel.refresh();
    EXPECT_EQ(enabledKeys(), "freq,range,rate,reso,mix");

    const int chorus = add(tq::Chorus);
    panel.setSlot(chorus);
    blockOf(processor, chorus)->params[0] = 1.0f;
    panel.refresh();
    EXPECT_FALSE(enabledKeys().contains("mix"));
}

TEST_F(Fx, MidiMovesTheKnobWithinOneTickUnlessDragged)
{
    const int drive = add(tq::Drive);
    panel.setSlot(drive);
    auto* b = blockOf(processor, drive);
    // Written straight into the block, as a change that does not come from the panel.
    b->params[1] = 0.25f;
    panel.timerCallback();
    EXPECT_NEAR(panel.controls[1].knob.getValue(), 0.25, 1e-6);

    // Called directly in place of a mouse drag. It marks the control as dragged and sets uiGesture
    // on the matching processor parameter.
    panel.controls[1].knob.onDragStart();
    EXPECT_EQ(panel.dragging, 1);
    EXPECT_TRUE(processor.blockParams[static_cast<std::size_t>(paramIndex(drive, 1))]->uiGesture);
    b->params[1] = 0.75f;
    panel.timerCallback();
    EXPECT_NEAR(panel.controls[1].knob.getValue(), 0.25, 1e-6) << "not while the user drags";
    panel.controls[1].knob.onDragEnd();
    EXPECT_FALSE(processor.blockParams[static_cast<std::size_t>(paramIndex(drive, 1))]->uiGesture);
    // The value held back during the drag, 0.75, arrives with the first tick after it ends.
    panel.timerCallback();
    EXPECT_NEAR(panel.controls[1].knob.getValue(), 0.75, 1e-6);
}

TEST_F(Fx, TapTempo)
{
    const int delay = add(tq::Delay);
    panel.setSlot(delay);
    auto* b = blockOf(processor, delay);
    // Starts with sync on, to show that tapping turns it off; a synced delay would not follow the
    // tapped time.
    b->params[1] = 5.0f;
    for (int i = 0; i < 4; ++i)
        panel.tap(10000.0 + 500.0 * i);
    EXPECT_FLOAT_EQ(b->params[0], 500.0f);
    EXPECT_FLOAT_EQ(b->params[1], 0.0f) << "sync free";
    b->params[0] = 123.0f;
    // The last tap was at 11500, so this one comes 3000 ms later. The list starts again with it,
    // and a single tap gives no interval, so the time stays as it was.
    panel.tap(10000.0 + 1500.0 + 3000.0);
    EXPECT_FLOAT_EQ(b->params[0], 123.0f) << "a tap after 3 s starts anew";
    EXPECT_EQ(panel.tapTimes.size(), 1u);

    struct Case
    {
        double gap;
        float expected;
    };
    // The result is held between 10 and 2000 ms: a gap of 5 gives 10, 2400 gives 2000 and 250
    // stays. A gap of 2400 is still short enough not to start anew.
    for (const auto c : { Case { 5.0, 10.0f }, Case { 2400.0, 2000.0f }, Case { 250.0, 250.0f } })
    {
        // Each case begins at 50000 again, earlier than the last tap of the case before, so the
        // old taps have to go.
        panel.tapTimes.clear();
        for (int i = 0; i < 7; ++i)
            panel.tap(50000.0 + c.gap * i);
        EXPECT_FLOAT_EQ(b->params[0], c.expected) << c.gap;
        // Of the seven taps only five are kept.
        EXPECT_EQ(panel.tapTimes.size(), 5u);
    }
}

TEST_F(Fx, HallRebuildsOnceAfterRestOrAtOnceOnASwitch)
{
    const int hall = add(tq::IrHall);
    const int other = add(tq::Delay);
    ASSERT_NE(processor.engine.fx[static_cast<std::size_t>(hall)], nullptr);
    panel.setSlot(hall);
    // Moves the knob at 1000, 1100 and so on up to 1400. Every move starts the wait again, so none
    // of these ticks may rebuild.
    for (int step = 0; step < 5; ++step)
    {
        now = 1000 + static_cast<juce::uint32>(step) * 100;
        panel.controls[1].knob.setValue(0.1 + 0.1 * step, juce::sendNotificationSync);
        panel.timerCallback();
    }
    EXPECT_TRUE(rebuilds.empty()) << "the knob is still moving";
    // The clock is now at 1550, exactly 150 ms after the last move; one more millisecond below
    // passes the limit.
    now += 150;
    panel.timerCallback();
    EXPECT_TRUE(rebuilds.empty()) << "150 ms is not yet more than 150 ms";
    now += 1;
    panel.timerCallback();
    // The second tick shows that the rebuild is not repeated.
    panel.timerCallback();
    EXPECT_EQ(rebuilds, std::vector<int> { hall });

    rebuilds.clear();
    panel.controls[3].knob.setValue(panel.controls[3].knob.getMaximum(), juce::sendNotificationSync);
    // Long enough for a waiting rebuild to run, so an empty list means that none was asked for.
    now += 1000;
    panel.timerCallback();
    EXPECT_TRUE(rebuilds.empty()) << "parameters after the third need no new hall";

    panel.controls[0].choice.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_TRUE(panel.hallDirty);
    EXPECT_FLOAT_EQ(blockOf(processor, hall)->params[0], 1.0f);
    // No tick runs after the choice, so the rebuild can only come from setSlot. It must name the
    // slot being left, not the new one.
    panel.setSlot(other);
    EXPECT_EQ(rebuilds, std::vector<int> { hall }) << "at once when another block is shown";
}

TEST_F(Fx, LearnMenuAndCaptions)
{
    const int delay = add(tq::Delay);
    panel.setSlot(delay);
    const int index = paramIndex(delay, 0);
    auto list = entries(panel.learnMenu(0));
    EXPECT_TRUE(list[0].header);
    EXPECT_EQ(entry(list, 1)->text, i18n::tr("MIDI lernen (Pedal oder Regler bewegen) …"));
    // Items 2, 4 and 5 act on an assigned controller and are disabled without one. Item 3, back to
    // the default, needs none.
    EXPECT_FALSE(entry(list, 2)->enabled);
    EXPECT_FALSE(entry(list, 4)->enabled);
    EXPECT_FALSE(entry(list, 5)->enabled);
    EXPECT_TRUE(entry(list, 3)->enabled);

    // The arguments are the control, the chosen item id, the slot the menu was opened for and the
    // default value, which item 3 writes.
    panel.handleLearnMenu(0, 1, delay, 0.0f);
    EXPECT_EQ(processor.learnTarget.load(), index);
    EXPECT_TRUE(panel.controls[0].label.getText().endsWith(" (MIDI?)"));
    EXPECT_EQ(panel.controls[0].label.findColour(juce::Label::textColourId), juce::Colour(0xffffcf3fu));
    EXPECT_EQ(entry(entries(panel.learnMenu(0)), 1)->text, i18n::tr("MIDI-Learn abbrechen"));
    // The same item cancels while learning is under way.
    panel.handleLearnMenu(0, 1, delay, 0.0f);
    EXPECT_EQ(processor.learnTarget.load(), -1);

    // The position in these arrays is the controller number and the stored value is the parameter
    // index. Nothing notifies the panel, so the caption changes with the next tick.
    processor.midiTarget[11] = index;
    processor.midiLo[11] = 0;
    processor.midiHi[11] = 127;
    processor.midiInvert[11] = false;
    panel.timerCallback();
    EXPECT_TRUE(panel.controls[0].label.getText().endsWith("  CC 11"));
    EXPECT_EQ(panel.controls[0].label.findColour(juce::Label::textColourId), juce::Colour(0xff8fd0ffu));
    list = entries(panel.learnMenu(0));
    EXPECT_EQ(entry(list, 2)->text, i18n::tr("MIDI-Zuordnung entfernen (CC {0})", { "11" }));
    EXPECT_EQ(entry(list, 4)->text, i18n::tr("Pedal-Weg neu einmessen (bisher {0}–{1})", { "0", "127" }));

    panel.handleLearnMenu(0, 4, delay, 0.0f);
    // A low end above the high end stands for a range not yet measured, which is why the menu text
    // then drops the numbers.
    EXPECT_EQ(processor.midiLo[11].load(), 127);
    EXPECT_EQ(processor.midiHi[11].load(), 0);
    EXPECT_EQ(entry(entries(panel.learnMenu(0)), 4)->text, i18n::tr("Pedal-Weg neu einmessen"));
    panel.handleLearnMenu(0, 5, delay, 0.0f);
    EXPECT_TRUE(processor.midiInvert[11].load());
    EXPECT_TRUE(entry(entries(panel.learnMenu(0)), 5)->ticked);

    blockOf(processor, delay)->params[0] = 900.0f;
    panel.handleLearnMenu(0, 3, delay, 375.0f);
    EXPECT_FLOAT_EQ(blockOf(processor, delay)->params[0], 375.0f);
    // The menu's answer can come after another block has been shown. A slot other than the panel's
    // must change nothing.
    panel.handleLearnMenu(0, 3, delay + 1, 10.0f);
    EXPECT_FLOAT_EQ(blockOf(processor, delay)->params[0], 375.0f) << "another slot by then";

    panel.handleLearnMenu(0, 2, delay, 0.0f);
    EXPECT_EQ(processor.midiTarget[11].load(), -1);
}

TEST_F(Fx, ParametricModelControls)
{
    const int amp = add(tq::Amp);
    panel.setSlot(amp);
    EXPECT_EQ(panel.count, 0) << "a standard model has no controls";

    // The specs keep bare pointers into these strings, and the layouts are handed to the engine,
    // which outlives the test body. The names are static to outlive both, and all are added before
    // the first c_str(), as a growing vector moves its strings.
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < 14; ++i)
        names.push_back("Knob " + std::to_string(i + 1));
    auto layout = std::make_unique<tq::AmpEngine::ParamLayout>();
    for (const auto& n : names)
    {
        tq::fx::ParamSpec s;
        s.label = n.c_str();
        s.min = 0.0f;
        s.max = 10.0f;
        s.def = 5.0f;
        s.unit = tq::fx::unit::number;
        s.literal = true;
        layout->specs.push_back(s);
    }
    // The engine holds a bare pointer here; the local unique_ptr keeps the layout alive. The panel
    // finds the new layout at its next tick.
    processor.engine.slotLayout[static_cast<std::size_t>(amp)] = layout.get();
    panel.timerCallback();
    EXPECT_EQ(panel.count, 12) << "a model with 14 controls shows 12";
    EXPECT_EQ(panel.controls[11].label.getText(), "Knob 12");
    EXPECT_TRUE(panel.controls[0].knob.getTooltip().isEmpty());

    auto switches = std::make_unique<tq::AmpEngine::ParamLayout>();
    for (int i = 0; i < 3; ++i)
    {
        tq::fx::ParamSpec s;
        s.label = names[static_cast<std::size_t>(i)].c_str();
        s.max = 1.0f;
        s.unit = tq::fx::unit::choice;
        s.choices = { "Off", "On" };
        s.literal = true;
        switches->specs.push_back(s);
    }
    processor.engine.slotLayout[static_cast<std::size_t>(amp)] = switches.get();
    panel.timerCallback();
    EXPECT_EQ(panel.count, 3);
    for (int i = 0; i < 3; ++i)
    {
        const auto& c = panel.controls[static_cast<std::size_t>(i)];
        EXPECT_TRUE(c.choice.isVisible());
        EXPECT_FALSE(c.knob.isVisible());
        EXPECT_EQ(c.choice.getBounds().getY(), 20) << "one row";
    }
    processor.engine.slotLayout[static_cast<std::size_t>(amp)] = nullptr;
    panel.timerCallback();
    EXPECT_EQ(panel.count, 0) << "a standard model loaded removes them";
    // Gives both layouts to the engine, so that they outlive this body and nothing that still
    // points at them is left dangling.
    processor.engine.layouts.push_back(std::move(layout));
    processor.engine.layouts.push_back(std::move(switches));
}

TEST_F(Fx, ReadoutsAndLooperButtons)
{
    const int comp = add(tq::Comp);
    panel.setSlot(comp);
    EXPECT_TRUE(panel.meterValue.isVisible());
    EXPECT_EQ(panel.meterCaption.getText(), i18n::tr("Absenkung"));
    panel.timerCallback();
    EXPECT_EQ(panel.meterValue.getText(), "0.0 dB");
    // Set by hand in place of audio; -4.26 is shown rounded to one decimal.
    processor.engine.fx[static_cast<std::size_t>(comp)]->comp.gainReduction = -4.26f;
    panel.timerCallback();
    EXPECT_EQ(panel.meterValue.getText(), "-4.3 dB");

    const int looper = add(tq::Looper);
    panel.setSlot(looper);
    EXPECT_TRUE(panel.loopButtons[4].isVisible());
    panel.pressLoopButton(1);
    // The mode is the button's index plus one, as mode 0 belongs to no button.
    EXPECT_FLOAT_EQ(blockOf(processor, looper)->params[0], 2.0f);
    panel.timerCallback();
    EXPECT_EQ(panel.meterValue.getText(), juce::String::fromUTF8("–"));
    EXPECT_EQ(panel.meterCaption.getText(), i18n::tr("Schleife"));
    // The buttons light as the looper does: nothing before its audio ran the press, then
    // recording, since overdub without a loop records.
    for (int k = 0; k < 5; ++k)
        EXPECT_FALSE(panel.loopButtons[static_cast<std::size_t>(k)].getToggleState()) << k;
    processor.setRateAndBufferSizeDetails(48000.0, 256);
    processor.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    // One block, even a silent one, lets the looper take up the press. The overdub button was
    // pressed, yet the record button lights.
    processor.processBlock(buffer, midi);
    panel.timerCallback();
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(panel.loopButtons[static_cast<std::size_t>(k)].getToggleState(), k == 0) << k;
}

TEST_F(Fx, TheLooperTileAndButtonsFollowEveryPressAsTheLooperCarriesItOut)
{
    // The window's path: a change message of the processor repaints the chain bar, which then
    // reads each tile's text. The listener notes the looper tile's text at each message.
    BlockBar bar { processor };
    bar.setSize(1200, 156);
    const int looper = add(tq::Looper);
    processor.setRateAndBufferSizeDetails(48000.0, 256);
    processor.prepareToPlay(48000.0, 256);
    panel.setSlot(looper);
    // Forwards each change message to a function, so the test can read the bar at that very
    // moment.
    struct Repaints : juce::ChangeListener
    {
        std::function<void()> onChange;
        void changeListenerCallback(juce::ChangeBroadcaster*) override { onChange(); }
    } repaints;
    juce::StringArray shown;
    repaints.onChange = [&] {
        // The layout comes first so that the tile is up to date. The looper is the only block in
        // the chain, so its tile is the front one.
        bar.layout();
        shown.add(bar.tileTitle(bar.tiles.front()));
    };
    processor.addChangeListener(&repaints);
    juce::AudioBuffer<float> buffer(2, 256);
    // The order matters: processBlock carries out the press, syncBlockParams passes the new state
    // on, dispatching delivers the change message that would otherwise stay queued, and the tick
    // updates the panel.
    juce::MidiBuffer midi;
    // One audio block, the processor's 30 Hz sync and the message loop, as in the program.
    auto playAndSettle = [&] {
        // Filled anew each time, because processBlock writes its output into the same buffer.
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, std::vector<float>(256, 0.1f).data(), 256);
        processor.processBlock(buffer, midi);
        processor.syncBlockParams();
        processor.dispatchPendingMessages();
        panel.timerCallback();
    };
    // Index of the lit button, or -1 when none is lit.
    auto lit = [&] {
        int on = -1;
        for (int k = 0; k < 5; ++k)
            if (panel.loopButtons[static_cast<std::size_t>(k)].getToggleState())
                on = k;
        return on;
    };

    struct Case
    {
        int button;
        const char* text;
        int lit;
    };
    // The rows build on each other, each starting from the state the one before left. Overdub in
    // the second row finds a loop and overdubs; in the last row it follows button 4, which leaves
    // no loop, so it records and lights button 0.
    const Case cases[] = { { 0, "Aufnahme", 0 }, { 1, "Overdub", 1 },    { 2, "Wiedergabe", 2 },
                           { 3, "Stopp", -1 },   { 2, "Wiedergabe", 2 }, { 0, "Aufnahme", 0 },
                           { 0, "Aufnahme", 0 }, { 4, "Stopp", -1 },     { 1, "Aufnahme", 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "button " << c.button << ", then " << c.text);
        shown.clear();
        panel.pressLoopButton(c.button);
        // Delivers the message of the press before any audio has run, so the entry checked next
        // cannot come from the looper.
        processor.dispatchPendingMessages();
        EXPECT_FALSE(shown.isEmpty()) << "the press itself repaints the bar";
        playAndSettle();
        ASSERT_FALSE(shown.isEmpty());
        // Several messages may arrive; the last text is the one that stays on screen.
        EXPECT_EQ(shown[shown.size() - 1], i18n::tr(c.text));
        EXPECT_EQ(lit(), c.lit);
        EXPECT_EQ(panel.controls[0].choice.getText(), i18n::tr(c.text)) << "the mode box";
    }

    // A take that fills the buffers plays by itself; the mode still says "Aufnahme", and the
    // record button starts a new take all the same. (The take is made to stand 100 samples
    // before the limit rather than recorded for 60 seconds.)
    panel.pressLoopButton(0);
    playAndSettle();
    auto& state = processor.engine.fx[static_cast<std::size_t>(looper)]->looper;
    ASSERT_EQ(state.state, tq::fx::Looper::recording);
    // With 100 samples left, the next block of 256 reaches the limit and the looper changes to
    // playing by itself.
    state.recordedLength = state.capacity() - 100;
    shown.clear();
    playAndSettle();
    EXPECT_EQ(state.state, tq::fx::Looper::playing);
    // The mode parameter keeps the last press, so the tile, buttons and box must take their text
    // from the looper's state instead.
    EXPECT_FLOAT_EQ(blockOf(processor, looper)->params[0], 1.0f);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown[shown.size() - 1], i18n::tr("Wiedergabe"));
    EXPECT_EQ(lit(), 2);
    EXPECT_EQ(panel.controls[0].choice.getText(), i18n::tr("Wiedergabe"));
    panel.pressLoopButton(0);
    playAndSettle();
    EXPECT_EQ(shown[shown.size() - 1], i18n::tr("Aufnahme"));
    EXPECT_EQ(lit(), 0);

    // The mode box acts as the buttons do, its choice shown until the looper takes it.
    state.recordedLength = state.capacity() - 100;
    playAndSettle();
    ASSERT_EQ(panel.controls[0].choice.getText(), i18n::tr("Wiedergabe"));
    // The box shows playback at this point, so id 2 is a real change and JUCE notifies; selecting
    // the id already shown would do nothing.
    panel.controls[0].choice.setSelectedId(2, juce::sendNotificationSync); // "Aufnahme"
    EXPECT_EQ(panel.controls[0].choice.getText(), i18n::tr("Aufnahme"));
    playAndSettle();
    EXPECT_EQ(state.state, tq::fx::Looper::recording);
    EXPECT_EQ(shown[shown.size() - 1], i18n::tr("Aufnahme"));
    panel.pressLoopButton(0);
    playAndSettle();
    panel.pressLoopButton(0);
    playAndSettle();
    // Each press was followed by one block of 256 samples. A take that went on would be 512 long.
    EXPECT_EQ(state.recordedLength, 256) << "each press of record starts a new take";
    // The listener is a local object and the processor outlives it, so it has to be removed before
    // the body ends.
    processor.removeChangeListener(&repaints);
}
