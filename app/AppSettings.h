#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace tq
{
/** Options of the application settings file that every instance and every part of the
    program shares: "Tonquader.settings" in the folder "Morvelwerk/Tonquader" of the user's
    configuration folder ($XDG_CONFIG_HOME, else ~/.config). That folder is also the
    program's data folder. Any thread. */
juce::PropertiesFile::Options appSettingsOptions();

/** A new, short-lived settings object read from disk; the caller owns it and deletes it
    after one read or one write, so values that another instance stored are seen at once.
    A missing or unreadable file reads as empty. Any thread; saving on the message thread. */
std::unique_ptr<juce::PropertiesFile> openAppSettings();
} // namespace tq
