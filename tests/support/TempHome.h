#pragma once
// A private folder for one test (mkdtemp, so the shared /tmp is safe) that stands in for the
// user's home, configuration and temporary folders while it lives.
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace tq::test
{
class TempHome
{
public:
    TempHome()
    {
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("tq-home-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        folder = juce::File(juce::String(pattern));
        remember("HOME", folder);
        remember("XDG_CONFIG_HOME", folder.getChildFile(".config"));
        remember("TMPDIR", folder.getChildFile("tmp"));
        folder.getChildFile(".config").createDirectory();
        folder.getChildFile("tmp").createDirectory();
    }

    ~TempHome()
    {
        for (const auto& [name, value] : saved)
        {
            if (value.second)
                ::setenv(name.c_str(), value.first.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        if (folder.isDirectory())
            folder.deleteRecursively();
    }

    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    /** The settings folder the program uses under this home. */
    juce::File settingsFolder() const { return folder.getChildFile(".config/Morvelwerk/Tonquader"); }

    juce::File folder;

private:
    void remember(const std::string& name, const juce::File& value)
    {
        const char* old = std::getenv(name.c_str());
        saved.push_back({ name, { old != nullptr ? old : "", old != nullptr } });
        ::setenv(name.c_str(), value.getFullPathName().toRawUTF8(), 1);
    }

    std::vector<std::pair<std::string, std::pair<std::string, bool>>> saved;
};
} // namespace tq::test
