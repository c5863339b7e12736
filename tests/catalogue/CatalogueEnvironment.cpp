// Every test of this executable works in a private temporary configuration and home folder,
// so the download folder, the settings file and the response log are never the user's own.
#include "catalogue/Records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
class CatalogueEnvironment final : public testing::Environment
{
public:
    void SetUp() override
    {
        // mkdtemp makes a fresh folder only this user can enter, so the shared /tmp is safe.
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("tq-catalogue-tests-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = juce::File(pattern);
        ::setenv("XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName().toRawUTF8(), 1);
        ::setenv("HOME", pattern.c_str(), 1);
        // The texts are checked in their German source form.
        ::setenv("LANGUAGE", "de", 1);
    }

    void TearDown() override
    {
        if (folder.isDirectory())
            folder.deleteRecursively();
    }

private:
    juce::File folder;
};

const auto* const registered = testing::AddGlobalTestEnvironment(new CatalogueEnvironment());
} // namespace
