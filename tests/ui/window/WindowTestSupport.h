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

/** Each of red, green and blue within `tolerance`. */
inline bool near(juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

/** A UTF-8 literal as a JUCE string. */
inline juce::String u8(const char* s)
{
    return juce::String::fromUTF8(s);
}

inline int add(TonquaderProcessor& p, tq::BlockType type, tq::Lane lane = tq::Front)
{
    const int slot = p.engine.addBlock(type, lane, -1, -1);
    EXPECT_GE(slot, 0);
    return slot;
}
} // namespace tq::test
