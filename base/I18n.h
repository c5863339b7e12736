#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <initializer_list>

/** Translation of the program's German source texts into the user-interface language. */
namespace i18n
{
enum class Lang : int
{
    de = 0,
    en = 1,
    es = 2,
    fr = 3,
    zh = 4,
    hi = 5,
    ru = 6
};

inline constexpr std::array<Lang, 7> allLanguages {
    Lang::de, Lang::en, Lang::es, Lang::fr, Lang::zh, Lang::hi, Lang::ru
};

/** The text of a German source text in the language in use; the key itself when the table
    has no translation. Any thread; lock-free once the key is known. */
juce::String tr(const char* key);
/** As above, then "{0}", "{1}" … replaced by the arguments in turn. */
juce::String tr(const char* key, std::initializer_list<juce::String> args);

/** The language in use, resolved on the first call. */
Lang current();
/** Two-letter code of a language; "en" for a value outside the seven. */
juce::String code(Lang lang);
/** The stored choice: "auto" or one of the seven codes. */
juce::String preference();
/** Stores the choice, switches at once and notifies changes(). Message thread. */
void setPreference(const juce::String& choice);
/** The operating system's language. */
Lang systemLanguage();
/** Broadcasts language changes. */
juce::ChangeBroadcaster& changes();
} // namespace i18n
