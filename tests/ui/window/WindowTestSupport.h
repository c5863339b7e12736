#pragma once
// What the window tests share: running the message loop a little and adding blocks.
#include "app/TonquaderProcessor.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace tq::test
{
inline void pump(int ms = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

inline int add(TonquaderProcessor& p, tq::BlockType type, tq::Lane lane = tq::Front)
{
    const int slot = p.engine.addBlock(type, lane, -1, -1);
    EXPECT_GE(slot, 0);
    return slot;
}
} // namespace tq::test
