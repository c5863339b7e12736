/*
 * Connects the panels to the engine's tuner flag and to the stored settings. Each settings
 * function opens the settings itself; when they cannot be opened, reads fall back to defaults or
 * an empty list and writes do nothing.
 */
#include "ui/window/StandIns.h"

#include "app/AppSettings.h"
#include "app/TonquaderProcessor.h"

TunerPanel::TunerPanel(TonquaderProcessor& owner) : processor(owner)
{
    processor.engine.tunerOpen.exchange(true);
}

TunerPanel::~TunerPanel()
{
    processor.engine.tunerOpen.exchange(false);
}

juce::File FileBrowser::presetFolder()
{
    juce::String path;
    if (auto settings = tq::openAppSettings())
        path = settings->getValue("presetFolder");
    // An empty or relative path falls through to the default folder.
    if (path.startsWith("/") || path.startsWith("~"))
        return juce::File(path);
    return defaultPresetFolder();
}

juce::File FileBrowser::defaultPresetFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
        .getChildFile("Tonquader")
        .getChildFile("Presets");
}

void FileBrowser::setPresetFolder(const juce::File& folder)
{
    if (auto settings = tq::openAppSettings())
    {
        // The empty string stored here is what makes presetFolder() return the default.
        settings->setValue("presetFolder", folder == juce::File() ? juce::String() : folder.getFullPathName());
        settings->saveIfNeeded();
    }
}

juce::StringArray readLines(const char* key)
{
    juce::StringArray lines;
    if (auto settings = tq::openAppSettings())
        lines.addTokens(settings->getValue(key), "\n", {});
    // Runs backwards, so a removal does not shift the lines still to be checked.
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].trim().isEmpty())
            lines.remove(i);
    return lines;
}

void writeLines(const char* key, const juce::StringArray& lines)
{
    if (auto settings = tq::openAppSettings())
    {
        settings->setValue(key, lines.joinIntoString("\n"));
        settings->saveIfNeeded();
    }
}

FolderColours& folderColours()
{
    static FolderColours colours;
    return colours;
}
