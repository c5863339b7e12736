// Test entry point for folders that use JUCE: JUCE is initialised once for the whole run,
// and any jassert that fires during a test fails that test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>

namespace
{
std::atomic<int> gAssertions { 0 };

class CountingLogger final : public juce::Logger
{
    void logMessage(const juce::String& message) override
    {
        if (message.startsWith("JUCE Assertion failure"))
            gAssertions.fetch_add(1);
        std::fprintf(stderr, "%s\n", message.toRawUTF8());
    }
};

class AssertionListener final : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override { before = gAssertions.load(); }
    void OnTestEnd(const testing::TestInfo& info) override
    {
        if (gAssertions.load() != before)
        {
            std::fprintf(stderr, "FAILED: a JUCE assertion fired during %s.%s\n", info.test_suite_name(), info.name());
            failed = true;
        }
    }

public:
    bool failed = false;

private:
    int before = 0;
};
} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;
    CountingLogger logger;
    juce::Logger::setCurrentLogger(&logger);
    auto* listener = new AssertionListener(); // owned by GoogleTest
    testing::UnitTest::GetInstance()->listeners().Append(listener);
    const int result = RUN_ALL_TESTS();
    const bool assertionFired = listener->failed;
    juce::Logger::setCurrentLogger(nullptr);
    return result != 0 || assertionFired ? 1 : 0;
}
