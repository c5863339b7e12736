// Every test of this executable reads and writes the application settings in a private
// temporary configuration folder, never the user's own settings.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace
{
class SettingsFolderEnvironment final : public testing::Environment
{
public:
    void SetUp() override
    {
        // mkdtemp makes a fresh folder only this user can enter, so the shared /tmp is safe.
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("tq-settings-tests-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = juce::File(pattern);
        ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    }

    void TearDown() override
    {
        if (folder.isDirectory())
            folder.deleteRecursively();
    }

private:
    juce::File folder;
};

const auto* const registered = testing::AddGlobalTestEnvironment(new SettingsFolderEnvironment());
} // namespace
