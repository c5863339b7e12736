#include "ui/window/LevelGesture.h"

#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{
struct GestureLog : juce::AudioProcessorListener
{
    std::map<int, int> open; // parameter index → begun minus ended
    int begun = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        ++open[index];
        ++begun;
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override { --open[index]; }
    bool allClosed() const
    {
        for (const auto& [index, count] : open)
            if (count != 0)
                return false;
        return true;
    }
};
} // namespace

TEST(LevelGesture, OneDragIsOneGestureEndedWhereItBegan)
{
    TonquaderProcessor processor;
    GestureLog log;
    processor.addListener(&log);
    auto* slot2 = processor.blockParams[2 * 14 + 1];
    auto* slot5 = processor.blockParams[5 * 14 + 1];
    {
        LevelGesture gesture;
        gesture.begin(processor, 2);
        EXPECT_TRUE(slot2->uiGesture);
        EXPECT_EQ(log.open[slot2->getParameterIndex()], 1);
        gesture.begin(processor, 2); // a repeated start adds nothing
        EXPECT_EQ(log.begun, 1);
        // The selection moves to slot 5 mid-drag (arrow keys still reach the window); the
        // release must close the gesture on slot 2, not look for one on slot 5.
        gesture.end();
        EXPECT_FALSE(slot2->uiGesture);
        EXPECT_FALSE(slot5->uiGesture);
        EXPECT_TRUE(log.allClosed());

        gesture.begin(processor, -1);
        gesture.begin(processor, 24);
        EXPECT_EQ(log.begun, 1) << "no gesture outside the 24 slots";
        gesture.end();
        EXPECT_TRUE(log.allClosed());

        gesture.begin(processor, 5);
        EXPECT_TRUE(slot5->uiGesture);
    } // the window goes mid-drag
    EXPECT_FALSE(slot5->uiGesture);
    EXPECT_TRUE(log.allClosed());
    processor.removeListener(&log);
}
