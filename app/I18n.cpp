/*
 * Returns each key as its own text with numbered placeholders filled in; the language queries give
 * fixed answers, and setPreference stores nothing.
 */
#include "app/I18n.h"

// Minimal service until the translation table lands: every text is its own German source.
namespace i18n
{
juce::String tr(const char* key) { return juce::String::fromUTF8(key); }

juce::String tr(const char* key, std::initializer_list<juce::String> args)
{
    auto text = tr(key);
    int i = 0;
    // Argument 0 replaces "{0}", argument 1 "{1}": "Platz {0} (frei)" with "3" becomes "Platz 3
    // (frei)".
    for (const auto& arg : args)
        text = text.replace("{" + juce::String(i++) + "}", arg);
    return text;
}

Lang current() { return Lang::de; }

juce::String code(Lang lang)
{
    static const char* const codes[] = { "de", "en", "es", "fr", "zh", "hi", "ru" };
    const auto i = static_cast<int>(lang);
    // Numbers outside the table give "en".
    return i >= 0 && i < 7 ? codes[i] : "en";
}

juce::String preference() { return "auto"; }

void setPreference(const juce::String&) {}

Lang systemLanguage() { return Lang::de; }

juce::ChangeBroadcaster& changes()
{
    static juce::ChangeBroadcaster broadcaster;
    return broadcaster;
}
} // namespace i18n
