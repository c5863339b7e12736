#pragma once
// Runs the JUCE message loop of a test until something happened.
#include <juce_events/juce_events.h>

namespace tq::test
{
/** Runs the message loop until `done` or the time (ms) is up; returns `done()`. */
template <typename Done>
bool pumpUntil(Done done, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return done();
}
} // namespace tq::test
