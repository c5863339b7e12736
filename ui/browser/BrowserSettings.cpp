/*
 * Reads and writes the file browser's settings, each call through its own short-lived handle. A
 * list is kept as a single value, so an entry that itself contains a line break comes back as two.
 */
#include "ui/browser/BrowserSettings.h"

#include "base/AppSettings.h"

std::unique_ptr<tq::SettingsFile> openSettings()
{
    return tq::openAppSettings();
}

juce::StringArray readLines(const char* key)
{
    juce::StringArray lines;
    lines.addTokens(openSettings()->getValue(key), "\n", {});
    // Runs backwards because a removal moves the later entries down, and a forward loop would skip
    // one.
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].trim().isEmpty())
            lines.remove(i);
    return lines;
}

void writeLines(const char* key, const juce::StringArray& lines)
{
    auto settings = openSettings();
    settings->setValue(key, lines.joinIntoString("\n"));
    settings->saveIfNeeded();
}

void rememberLastRoot(const juce::String& root)
{
    auto settings = openSettings();
    if (settings->getValue("lastBrowserRoot") == root)
        return;
    settings->setValue("lastBrowserRoot", root);
    settings->saveIfNeeded();
}

juce::File storedFile(const juce::String& path)
{
    return path.startsWith("/") || path.startsWith("~") ? juce::File(path) : juce::File();
}
