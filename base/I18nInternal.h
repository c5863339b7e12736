#pragma once

#include "base/I18n.h"
#include "base/I18nTable.h"

#include <string>
#include <vector>

// Steps of the translation service that its tests drive one by one.
namespace i18n::detail
{
/** A language code or tag ("fr", "fr-CA", "zh_CN.UTF-8") to a language: its first two
    characters, lower-cased; `fallback` when they name none of the seven. */
Lang fromCode(const juce::String& code, Lang fallback);

/** The user's first preferred language from the locale variables, in the order the C
    library honours them: LANGUAGE (its first entry), LC_ALL, LC_MESSAGES, LANG. Empty when
    none is set. Null pointers stand for unset variables. */
juce::String preferredLanguageTag(const char* language, const char* lcAll, const char* lcMessages, const char* lang);

/** The text of a row in a language; the German key when that cell is missing or empty. */
const char* cellText(const Entry& row, Lang lang);

/** Forgets the resolved language, so the next call resolves it again from the settings. */
void forgetLanguage();

/** The keys asked for that have no row, each once. */
std::vector<std::string> missingKeys();
} // namespace i18n::detail
