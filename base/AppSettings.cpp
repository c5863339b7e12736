#include "base/AppSettings.h"

#include "base/I18n.h"
#include "base/platform/Platform.h"

#include <mutex>

namespace tq
{
juce::PropertiesFile::Options appSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tonquader";
    options.filenameSuffix = "settings";
    // JUCE places a relative folder name under the home folder itself on Linux; the settings
    // belong in the user's configuration folder, so the folder is given as an absolute path.
    options.folderName = platform::dataFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

namespace
{
std::mutex setAsideLock;
juce::StringArray& setAsideNames()
{
    static juce::StringArray* names = new juce::StringArray();
    return *names;
}
} // namespace

bool checkSettingsFile(const juce::File& file, juce::int64 cap)
{
    if (!file.exists() || outside::parseXmlFile(file, cap) != nullptr)
        return true;
    const auto aside = file.getSiblingFile(file.getFileName() + ".refused").getNonexistentSibling(false);
    if (!file.moveFileTo(aside))
        return false;
    const std::lock_guard<std::mutex> hold(setAsideLock);
    setAsideNames().add(aside.getFileName());
    return true;
}

juce::String takeSettingsNotice()
{
    (void) checkSettingsFile(appSettingsOptions().getDefaultFile(), kAppSettingsCap);
    juce::StringArray names;
    {
        const std::lock_guard<std::mutex> hold(setAsideLock);
        names.swapWith(setAsideNames());
    }
    if (names.isEmpty())
        return {};
    return i18n::tr("Einstellungsdatei unlesbar – beiseitegelegt als {0}, es gelten die Standardwerte",
                    { names.joinIntoString(", ") });
}

std::unique_ptr<juce::PropertiesFile> openAppSettings()
{
    const auto options = appSettingsOptions();
    const auto file = options.getDefaultFile();
    // A refused file that stays in place is not handed to JUCE: the values read as empty.
    return std::make_unique<juce::PropertiesFile>(checkSettingsFile(file, kAppSettingsCap) ? file : juce::File(),
                                                  options);
}
} // namespace tq
