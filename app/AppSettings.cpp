#include "app/AppSettings.h"

#include "app/platform/Platform.h"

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

std::unique_ptr<juce::PropertiesFile> openAppSettings()
{
    return std::make_unique<juce::PropertiesFile>(appSettingsOptions());
}
} // namespace tq
