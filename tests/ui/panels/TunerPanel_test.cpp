/*
 * Checks the tuner panel on a real processor: opening it carries the stored view settings into the
 * controls, the analyser and the engine, and destroying it clears the engine's open flag. The
 * tests play the audio side themselves: writeRing puts a sine into the engine's ring, and a later
 * timerCallback lets the panel read it. Where timing matters, the panel's timer is stopped and its
 * clock replaced, so ticks happen when the test calls them. The last test writes from a second
 * thread instead.
 */
#include "ui/panels/TunerPanel.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "support/TunerFeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tq::test;

namespace
{
// Combo box ids start at 1 because JUCE keeps 0 for "nothing selected", so tuning index 0 has id
// 1.
int idOf(const char* name)
{
    return tuningIndexOf(name) + 1;
}

// Appends `count` samples of a sine to the ring. The caller keeps `n` across calls, so the phase
// runs on without a jump between blocks, and the write index is stored after the samples it
// covers.
void writeRing(TonquaderProcessor& processor, double frequency, double rate, int count, long long& n)
{
    auto& ring = processor.engine.tunerRing;
    int pos = processor.engine.tunerRingPos.load();
    for (int i = 0; i < count; ++i, ++n)
    {
        ring[static_cast<std::size_t>(pos)].store(
            static_cast<float>(0.3 * std::sin(kTwoPi * frequency * static_cast<double>(n) / rate)));
        // The mask wraps the index like a modulo, which needs a ring length that is a power of
        // two.
        pos = (pos + 1) & (tuner::ringLength - 1);
    }
    processor.engine.tunerRingPos.store(pos);
}
} // namespace

TEST(Tuner, OpensOnTheStoredSettingsAndClosesTheFeed)
{
    TonquaderProcessor processor;
    processor.view.tunerTuning = "Drop D";
    processor.view.tunerA4 = 442.0f;
    processor.view.tunerMute = false;
    processor.view.tunerStrobe = true;
    // Set opposite to the view's mute, so the check below proves that opening the panel copies the
    // stored value.
    processor.engine.tunerMute = true;
    {
        TunerPanel panel(processor);
        EXPECT_TRUE(processor.engine.tunerOpen.load());
        EXPECT_EQ(panel.tuningBox.getSelectedId(), idOf("Drop D"));
        EXPECT_EQ(panel.analyzer.tuningIndex, idOf("Drop D") - 1);
        EXPECT_DOUBLE_EQ(panel.analyzer.a4, 442.0);
        EXPECT_FALSE(processor.engine.tunerMute.load());
        EXPECT_TRUE(panel.strobeButton.getToggleState());
        EXPECT_EQ(panel.samples.size(), static_cast<std::size_t>(tuner::ringLength));

        panel.muteButton.setToggleState(true, juce::sendNotificationSync);
        panel.muteButton.onClick();
        EXPECT_TRUE(processor.view.tunerMute);
        EXPECT_TRUE(processor.engine.tunerMute.load());
    }
    EXPECT_FALSE(processor.engine.tunerOpen.load());
    EXPECT_TRUE(processor.engine.tunerMute.load()) << "the mute flag keeps its value; it only acts while open";

    // An unknown stored name falls back to the first entry: index 0, id 1.
    processor.view.tunerTuning = "no such tuning";
    TunerPanel chromatic(processor);
    EXPECT_EQ(chromatic.tuningBox.getSelectedId(), 1);
    EXPECT_EQ(chromatic.analyzer.tuningIndex, 0);
}

TEST(Tuner, StringButtonsHoldAndRelease)
{
    TonquaderProcessor processor;
    processor.view.tunerTuning = "Standard (E)";
    TunerPanel panel(processor);
    panel.setSize(1200, 560);
    const auto row = panel.stringRow;
    ASSERT_GT(row.getWidth(), 0);
    const int b = TunerPanel::stringButtonWidth(row.getWidth(), 6);
    EXPECT_EQ(b, 86);
    const int x0 = TunerPanel::stringButtonX(row, 6, 0);
    // Six buttons of 86 px with five gaps of 8 px span 556 px.
    EXPECT_EQ(TunerPanel::stringButtonX(row, 6, 5) + b - x0, 6 * 86 + 5 * 8);

    auto click = [&](int i) {
        const juce::Point<float> p(static_cast<float>(TunerPanel::stringButtonX(row, 6, i) + 4),
                                   static_cast<float>(row.getCentreY()));
        const auto& source = juce::Desktop::getInstance().getMainMouseSource();
        // A single click without a drag, handed straight to mouseUp; the point lies 4 px inside
        // the button's left edge.
        const juce::MouseEvent e(source, p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &panel, &panel,
                                 juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
        panel.mouseUp(e);
    };
    click(2);
    EXPECT_EQ(panel.analyzer.heldString, 2);
    click(2);
    EXPECT_EQ(panel.analyzer.heldString, -1) << "the held string again: automatic";
    click(5);
    EXPECT_EQ(panel.analyzer.heldString, 5);

    panel.tuningBox.setSelectedId(idOf("Drop D"), juce::sendNotificationSync);
    EXPECT_EQ(panel.analyzer.heldString, -1) << "another tuning releases the string";
    EXPECT_EQ(processor.view.tunerTuning, "Drop D");
    EXPECT_FALSE(panel.shown.valid);

    juce::Image image(juce::Image::ARGB, 1200, 560, true);
    juce::Graphics g(image);
    panel.paintEntireComponent(g, false);
}

TEST(Tuner, AnalysesEveryThirdTickAndMovesTheStrobe)
{
    TonquaderProcessor processor;
    processor.view.tunerTuning = "Chromatisch";
    processor.engine.hostRate = 48000.0;
    TunerPanel panel(processor);
    panel.stopTimer();
    double now = 5000.0;
    panel.clock = [&] { return now; };
    // Starts the elapsed time at zero, so the first tick measures one step and not the time since
    // construction.
    panel.lastTickMs = now;
    long long n = 0;
    int analyses = 0;
    for (int tick = 0; tick < 60; ++tick)
    {
        // 220 Hz raised by 10 cents is about 221.3 Hz. 727 samples are one tick's worth: 48000 /
        // 66 = 727.3.
        writeRing(processor, 220.0 * std::pow(2.0, 10.0 / 1200.0), 48000.0, 727, n);
        now += 1000.0 / 66.0;
        const auto before = panel.analyzer.reading.level;
        panel.timerCallback();
        if (tick % 3 == 2)
            ++analyses;
        else
            EXPECT_EQ(panel.analyzer.reading.level, before) << "only every third tick analyses";
    }
    EXPECT_EQ(panel.ticks, 60);
    ASSERT_TRUE(panel.shown.valid);
    // Note 57 is A3, 220 Hz, one octave below A4 at 69.
    EXPECT_EQ(panel.shown.note, 57);
    EXPECT_NEAR(panel.shown.cents, 10.0, 1.0);

    // At 10 cents the stripes move two periods a second; a stalled timer counts 0.2 s at most.
    const double phase = panel.strobePhase;
    now += 1000.0;
    // Restarts the count of three, so neither of the next two ticks analyses and overwrites the
    // cents.
    panel.ticks = 0;
    panel.timerCallback();
    EXPECT_NEAR(panel.strobePhase - phase, 0.2 * panel.shown.cents * 0.2, 1e-9);
    panel.shown.cents = 500.0;
    const double fast = panel.strobePhase;
    now += 100.0;
    panel.timerCallback();
    // 500 cents are limited to 60, which gives 0.2 * 60 = 12 periods a second and 1.2 periods in
    // 0.1 s.
    EXPECT_NEAR(panel.strobePhase - fast, 0.2 * 60.0 * 0.1, 1e-9);

    juce::Image image(juce::Image::ARGB, 1000, 500, true);
    juce::Graphics g(image);
    panel.setSize(1000, 500);
    panel.strobeButton.setToggleState(true, juce::dontSendNotification);
    panel.paintEntireComponent(g, false);
}

// The audio thread writes the ring and its index while the panel analyses (ThreadSanitizer
// builds check that every shared access is atomic).
TEST(Tuner, AnalysesWhileTheAudioThreadWritesTheRing)
{
    TonquaderProcessor processor;
    processor.view.tunerTuning = "Chromatisch";
    TunerPanel panel(processor);
    panel.stopTimer();
    std::atomic<bool> running { true };
    std::thread audio([&] {
        long long n = 0;
        while (running.load())
        {
            // 256 samples last 5.3 ms at 48 kHz, so a block about every 2 ms outruns real time and
            // overlaps more with the reads.
            writeRing(processor, 110.0, 48000.0, 256, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 30; ++i)
    {
        panel.timerCallback();
        EXPECT_TRUE(std::isfinite(panel.shown.cents));
    }
    running.store(false);
    // The thread uses the processor by reference, and destroying a std::thread that is still
    // joinable ends the program.
    audio.join();
}
