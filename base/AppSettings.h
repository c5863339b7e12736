#pragma once

#include "base/OutsideText.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace tq
{
/** Options of the application settings file that every instance and every part of the
    program shares: "Tonquader.settings" in the folder "Morvelwerk/Tonquader" of the user's
    configuration folder ($XDG_CONFIG_HOME, else ~/.config). That folder is also the
    program's data folder. Any thread. */
juce::PropertiesFile::Options appSettingsOptions();

/** The largest application settings file read, in bytes: it holds flags, names and short
    lists of folders. */
inline constexpr juce::int64 kAppSettingsCap = 16 * 1024 * 1024;
/** The largest settings file of the standalone wrapper read: it keeps the processor's state (a
    document of up to `outside::kDocumentCap` bytes, a third longer in JUCE's memory-block text)
    beside a few short values. */
inline constexpr juce::int64 kWrapperSettingsCap = outside::kDocumentCap / 3 * 4 + 16 * 1024 * 1024;

/** Reads a settings file through the bounded XML reader before a juce::PropertiesFile reads it
    (JUCE's own reader has no size or depth cap and follows a DOCTYPE). A file that is refused
    (longer than `cap`, not UTF-8, a DOCTYPE, nested too deep, not XML) is renamed aside with
    the suffix ".refused" under a free name, never deleted, so the program goes on with
    defaults; `takeSettingsNotice` then says so. False only when a refused file could not be
    renamed: it must not be read then. Any thread. */
bool checkSettingsFile(const juce::File& file, juce::int64 cap);

/** The status text for the settings files set aside since the last call (the application
    settings file is checked first), or empty. Any thread. */
juce::String takeSettingsNotice();

/** A new, short-lived settings object read from disk; the caller owns it and deletes it
    after one read or one write, so values that another instance stored are seen at once.
    A missing or unreadable file reads as empty; a refused one is set aside first
    (`checkSettingsFile`). Any thread; saving on the message thread. */
std::unique_ptr<juce::PropertiesFile> openAppSettings();
} // namespace tq
