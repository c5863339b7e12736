#pragma once

#include "base/AppSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// What the file browser keeps between runs lives in the application settings file, which every
// running instance shares. Each access opens the file anew and each write saves at once, so a
// value another instance wrote is seen at the next access. Message thread.

/** A fresh handle on the application settings file, read from disk; drop it after one access. */
std::unique_ptr<tq::SettingsFile> openSettings();

/** The key's value split at every "\n"; entries holding only white space are dropped, the
    others stay untrimmed and in order. */
juce::StringArray readLines(const char* key);

/** Stores the entries joined with "\n" under the key and saves. */
void writeLines(const char* key, const juce::StringArray& lines);

/** Stores "lastBrowserRoot" (a folder's full path or "favorites") unless it already holds
    exactly this text, so an unchanged root costs no write. */
void rememberLastRoot(const juce::String& root);

/** A path read from the settings as a file: an empty file unless the path is absolute (first
    character "/" or "~"), so a damaged value never stands for a file relative to wherever the
    program was started. */
juce::File storedFile(const juce::String& path);
