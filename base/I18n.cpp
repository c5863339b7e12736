/*
 * Translates a text by using its column-0 form as the key into a constant table, in the language
 * held by one process-wide atomic. The first lookup resolves that language from the stored
 * preference, or from the environment when the preference is "auto", and later lookups read just
 * the atomic. Storing a new preference saves it, then updates the atomic, then notifies listeners.
 * Keys that the table lacks are returned untranslated and collected in a shared set.
 */
#include "base/I18n.h"

#include "base/AppSettings.h"
#include "base/I18nInternal.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace i18n
{
namespace
{
// The order is binding: a position here is cast to and from Lang and also picks the column of a
// table row, so "fr" at 3 means text[3]. languageCount must match the length.
constexpr const char* codes[] = { "de", "en", "es", "fr", "zh", "hi", "ru" };
constexpr int languageCount = 7;

// −1 until resolved; two threads that resolve at once store the same value.
std::atomic<std::int32_t> active { -1 };

// Filled on misses only, so a text found in the table never takes the lock.
std::mutex missingLock;
std::set<std::string> missing;

class Broadcaster final : public juce::ChangeBroadcaster
{
};

// Keys are views into the constant table: building the index copies no text, and a lookup
// is one hash of the key and one comparison.
const std::unordered_map<std::string_view, const detail::Entry*>& index()
{
    static const auto map = [] {
        std::unordered_map<std::string_view, const detail::Entry*> m;
        m.max_load_factor(1.0f);
        m.reserve(detail::tableSize);
        for (std::size_t i = 0; i < detail::tableSize; ++i)
        {
            const auto& row = detail::table[i];
            // Rows without a key text are skipped; of two rows with the same key, the later one
            // wins.
            if (row.text[0] != nullptr)
                m[std::string_view(row.text[0])] = &row;
        }
        return m;
    }();
    return map;
}

std::unique_ptr<tq::SettingsFile> openSettings()
{
    return tq::openAppSettings();
}

Lang resolveChoice(const juce::String& choice)
{
    return choice == "auto" ? systemLanguage() : detail::fromCode(choice, Lang::en);
}

Lang resolve()
{
    const auto known = active.load();
    if (known >= 0)
        return static_cast<Lang>(known);
    const auto lang = resolveChoice(preference());
    active.exchange(static_cast<std::int32_t>(lang));
    return lang;
}
} // namespace

namespace detail
{
Lang fromCode(const juce::String& code, Lang fallback)
{
    // Only the first two characters count, so "de_AT.UTF-8" and "DE" both give "de", while "C"
    // matches nothing and yields the fallback.
    const auto head = code.substring(0, 2).toLowerCase();
    for (int i = 0; i < languageCount; ++i)
        if (head == codes[i])
            return static_cast<Lang>(i);
    return fallback;
}

juce::String preferredLanguageTag(const char* language, const char* lcAll, const char* lcMessages, const char* lang)
{
    if (language != nullptr)
    {
        // LANGUAGE may list several tags: "fr:en" gives "fr". An empty first entry, as in ":en",
        // falls through to the locale variables.
        const auto first = juce::String::fromUTF8(language).upToFirstOccurrenceOf(":", false, false);
        if (first.isNotEmpty())
            return first;
    }
    for (const char* value : { lcAll, lcMessages, lang })
        if (value != nullptr && value[0] != '\0')
            return juce::String::fromUTF8(value);
    return {};
}

const char* cellText(const Entry& row, Lang lang)
{
    const auto column = static_cast<int>(lang);
    // Column 0 and values out of range read the key text, and so does an empty cell below, so an
    // untranslated row still shows something.
    const char* text = column >= 1 && column < languageCount ? row.text[column] : row.text[0];
    if (text == nullptr || text[0] == '\0')
        text = row.text[0];
    return text;
}

void forgetLanguage()
{
    // The next lookup then reads the preference from disk again.
    active.store(-1);
}

std::vector<std::string> missingKeys()
{
    const std::lock_guard<std::mutex> lock(missingLock);
    return { missing.begin(), missing.end() };
}
} // namespace detail

juce::String tr(const char* key)
{
    if (key == nullptr)
        return {};
    const auto lang = resolve();
    const auto& map = index();
    const auto found = map.find(std::string_view(key));
    if (found != map.end())
    {
        const char* text = detail::cellText(*found->second, lang);
        return text != nullptr ? juce::String::fromUTF8(text) : juce::String();
    }
    {
        const std::lock_guard<std::mutex> lock(missingLock);
        missing.emplace(key);
    }
    return juce::String::fromUTF8(key);
}

juce::String tr(const char* key, std::initializer_list<juce::String> args)
{
    auto text = tr(key);
    int i = 0;
    // One pass per argument over the text as the previous passes left it.
    for (const auto& arg : args)
        text = text.replace("{" + juce::String(i++) + "}", arg);
    return text;
}

Lang current()
{
    return resolve();
}

juce::String code(Lang lang)
{
    const auto i = static_cast<int>(lang);
    return i >= 0 && i < languageCount ? codes[i] : "en";
}

juce::String preference()
{
    // The match is exact: a stored "EN" or "de_DE" counts as "auto".
    const auto value = openSettings()->getValue("language", "auto");
    for (const char* c : codes)
        if (value == c)
            return value;
    return "auto";
}

void setPreference(const juce::String& choice)
{
    {
        auto settings = openSettings();
        settings->setValue("language", choice);
        settings->saveIfNeeded();
    }
    // Set before the message goes out, so that listeners asking for texts already get the new
    // language.
    active.exchange(static_cast<std::int32_t>(resolveChoice(choice)));
    changes().sendChangeMessage();
}

Lang systemLanguage()
{
    auto tag = detail::preferredLanguageTag(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                            std::getenv("LANG"));
    if (tag.isEmpty())
        tag = juce::SystemStats::getUserLanguage();
    return detail::fromCode(tag, Lang::en);
}

juce::ChangeBroadcaster& changes()
{
    static Broadcaster broadcaster;
    return broadcaster;
}
} // namespace i18n
