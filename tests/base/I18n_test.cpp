/*
 * Tests the language service from the reading of a language code up to lookups from several
 * threads. A choice goes from the settings file or setPreference to current(), and from there it
 * decides the column that tr() reads; "auto" takes the language from the locale variables instead.
 * Settings file, environment and resolved language are shared by the whole process, so the fixture
 * and ScopedEnvironment put them back after a test. A test that writes the settings file behind
 * the service's back must call forgetLanguage() before current() will read it.
 */
#include "base/I18n.h"

#include "base/AppSettings.h"
#include "base/I18nInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using i18n::Lang;

// Sets or clears environment variables for one test and puts the old values back.
class ScopedEnvironment
{
public:
    // Passing nullptr removes the variable, which is not the same as setting it to an empty text.
    // Returns the object itself so that calls can be chained.
    ScopedEnvironment& set(const char* name, const char* value)
    {
        // Only the first call for a name saves a value. A later one would save what the test
        // itself has set, and the destructor would restore that.
        if (std::none_of(saved.begin(), saved.end(), [name](const auto& s) { return s.first == name; }))
        {
            // The text is copied at once, since the pointer from getenv may become invalid with
            // the next setenv.
            const char* old = std::getenv(name);
            saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        }
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
        return *this;
    }

    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
    }

private:
    // Pairs of name and old value; an empty optional means that the variable was not set and has
    // to be removed again.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The locale variables as the system would present a first preferred language.
void preferSystemLanguage(ScopedEnvironment& env, const char* tag)
{
    // The other three variables are removed so that none of them can answer in place of LANGUAGE.
    env.set("LANGUAGE", tag).set("LC_ALL", nullptr).set("LC_MESSAGES", nullptr).set("LANG", nullptr);
}

// Writes the settings file without going through setPreference. The language already resolved by
// the service stays as it is, and texts that are no language code can be stored too.
void storeRawPreference(const juce::String& value)
{
    auto settings = tq::openAppSettings();
    settings->setValue("language", value);
    // A fatal failure leaves only this helper; the calling test goes on.
    ASSERT_TRUE(settings->saveIfNeeded());
}

// Leaves the service as a fresh start would find it for the next test.
class I18nService : public testing::Test
{
protected:
    // Runs after the locals of the test body are gone. A ScopedEnvironment has therefore restored
    // its variables by now, and the path of the settings file is the usual one again.
    void TearDown() override
    {
        tq::openAppSettings()->getFile().deleteFile();
        i18n::detail::forgetLanguage();
    }
};

// Case does not matter and the rest of the tag is ignored, so "DE-de" gives German. "d" is too
// short, and "ü-de" starts with the two characters "ü-", which name no language; both give the
// fallback.
TEST(I18nCodes, FromCodeReadsTheFirstTwoCharactersOfATag)
{
    struct Case
    {
        const char* code;
        Lang expected;
    };
    const Case cases[] = {
        { "de", Lang::de },          { "en", Lang::en },      { "es", Lang::es },
        { "fr", Lang::fr },          { "zh", Lang::zh },      { "hi", Lang::hi },
        { "ru", Lang::ru },          { "fr-CA", Lang::fr },   { "zh-Hans-CN", Lang::zh },
        { "hi_IN.UTF-8", Lang::hi }, { "DE-de", Lang::de },   { "Ru", Lang::ru },
        { "pt-BR", Lang::en },       { "", Lang::en },        { "d", Lang::en },
        { "C", Lang::en },           { "C.UTF-8", Lang::en }, { "POSIX", Lang::en },
        { "ü-de", Lang::en },        { "xx", Lang::en },
    };
    for (const auto& c : cases)
        EXPECT_EQ(i18n::detail::fromCode(juce::String::fromUTF8(c.code), Lang::en), c.expected) << c.code;
    // The fallback is the second argument and not fixed to English.
    EXPECT_EQ(i18n::detail::fromCode("pt-BR", Lang::ru), Lang::ru);
}

TEST(I18nCodes, CodeNamesEachLanguageAndEnglishOutsideTheSeven)
{
    const char* const expected[] = { "de", "en", "es", "fr", "zh", "hi", "ru" };
    for (std::size_t i = 0; i < i18n::allLanguages.size(); ++i)
    {
        // The value of a Lang is also its column in the table, so the order of the enum, of
        // allLanguages and of the columns must stay the same.
        EXPECT_EQ(static_cast<int>(i18n::allLanguages[i]), static_cast<int>(i));
        EXPECT_EQ(i18n::code(i18n::allLanguages[i]), expected[i]);
    }
    // Values on either side of the valid range 0 to 6.
    EXPECT_EQ(i18n::code(static_cast<Lang>(7)), "en");
    EXPECT_EQ(i18n::code(static_cast<Lang>(-1)), "en");
}

// The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and a variable that is missing or empty is
// passed over. LANGUAGE is a list of which the first entry counts: "fr_CA:en_US:de" gives "fr_CA",
// while ":de" has an empty first entry and leaves the decision to the next variable. "C" is a
// value like others here and hides LANG.
TEST(I18nSystemLanguage, TakesTheFirstLocaleVariableThatIsSet)
{
    struct Case
    {
        const char* name;
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    const Case cases[] = {
        { "LANGUAGE list", "fr_CA:en_US:de", "ru_RU.UTF-8", "es_ES.UTF-8", "de_DE.UTF-8", "fr_CA" },
        { "empty LANGUAGE", "", "ru_RU.UTF-8", "es_ES.UTF-8", "de_DE.UTF-8", "ru_RU.UTF-8" },
        { "LANGUAGE with empty first entry", ":de", nullptr, "es_ES.UTF-8", nullptr, "es_ES.UTF-8" },
        { "LC_MESSAGES", nullptr, "", "zh_CN.UTF-8", "de_DE.UTF-8", "zh_CN.UTF-8" },
        { "LANG only", nullptr, nullptr, nullptr, "hi_IN", "hi_IN" },
        { "C locale", nullptr, "C", nullptr, "de_DE.UTF-8", "C" },
        { "nothing set", nullptr, nullptr, nullptr, nullptr, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(i18n::detail::preferredLanguageTag(c.language, c.lcAll, c.lcMessages, c.lang),
                  juce::String::fromUTF8(c.expected))
            << c.name;
}

TEST(I18nSystemLanguage, ReadsTheEnvironment)
{
    ScopedEnvironment env;
    preferSystemLanguage(env, "ru_RU.UTF-8");
    EXPECT_EQ(i18n::systemLanguage(), Lang::ru);
    // With LANGUAGE gone LC_ALL decides, and "POSIX" names none of the seven languages, so the
    // result is English.
    env.set("LANGUAGE", nullptr).set("LC_ALL", "POSIX");
    EXPECT_EQ(i18n::systemLanguage(), Lang::en);
    env.set("LC_ALL", "es_MX.UTF-8");
    EXPECT_EQ(i18n::systemLanguage(), Lang::es);
}

TEST_F(I18nService, AutomaticChoiceFollowsTheSystemsFirstPreferredLanguage)
{
    struct Case
    {
        const char* tag;
        Lang expected;
    };
    const Case cases[] = { { "fr-CA", Lang::fr }, { "pt-BR", Lang::en }, { "zh-Hans-CN", Lang::zh }, { "", Lang::en } };
    ScopedEnvironment env;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tag);
        preferSystemLanguage(env, c.tag);
        // Set after the helper has cleared it. For the empty tag the search runs on to LANG and
        // finds "C" there, which means English.
        env.set("LANG", "C");
        storeRawPreference("auto");
        // Must come after the storing: the next current() then resolves the language again, from
        // the new file and the new environment.
        i18n::detail::forgetLanguage();
        EXPECT_EQ(i18n::current(), c.expected);
    }
}

// LANGUAGE asks for French throughout, so Hindi can only come from the settings file.
TEST_F(I18nService, StoredChoiceWinsOverTheSystemAndIsReadOnlyOnce)
{
    ScopedEnvironment env;
    preferSystemLanguage(env, "fr_FR.UTF-8");
    storeRawPreference("hi");
    i18n::detail::forgetLanguage();
    EXPECT_EQ(i18n::current(), Lang::hi);

    // Once resolved, another instance's stored choice shows only after a restart.
    storeRawPreference("ru");
    EXPECT_EQ(i18n::current(), Lang::hi);
    EXPECT_EQ(i18n::tr("Sprache"), juce::String::fromUTF8("भाषा"));
}

// Unlike fromCode, preference() accepts no longer tag, no capitals and no surrounding space;
// whatever does not match exactly counts as "auto". It follows the file without forgetLanguage(),
// so the loop can store one value after the other.
TEST_F(I18nService, PreferenceAcceptsOnlyTheSevenExactCodes)
{
    struct Case
    {
        const char* stored;
        const char* expected;
    };
    const Case cases[] = { { "DE", "auto" },   { "de-DE", "auto" }, { "xx", "auto" }, { "", "auto" },
                           { "auto", "auto" }, { " ru", "auto" },   { "ru", "ru" },   { "zh", "zh" } };
    // Has to stand before the loop, which creates the file.
    EXPECT_EQ(i18n::preference(), "auto") << "no settings file";
    for (const auto& c : cases)
    {
        storeRawPreference(c.stored);
        EXPECT_EQ(i18n::preference(), c.expected) << "stored \"" << c.stored << "\"";
    }
}

TEST_F(I18nService, SetPreferenceStoresTheChoiceInTheUsersConfigurationFolder)
{
    i18n::setPreference("es");
    // The expected path is put together here from the environment variable, so the test needs
    // XDG_CONFIG_HOME to be set when it runs.
    const auto file = juce::File(juce::String::fromUTF8(std::getenv("XDG_CONFIG_HOME")))
                          .getChildFile("Morvelwerk/Tonquader/Tonquader.settings");
    EXPECT_EQ(tq::appSettingsOptions().getDefaultFile(), file);
    ASSERT_TRUE(file.existsAsFile());
    // Parsed by JUCE directly and not through the settings class, so the format on disk is checked
    // by itself.
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr) << "stored as XML";
    EXPECT_EQ(tq::openAppSettings()->getValue("language"), "es");
    EXPECT_EQ(i18n::preference(), "es");

    // The choice is stored unchanged, even when it is none of the seven.
    i18n::setPreference("xx");
    EXPECT_EQ(tq::openAppSettings()->getValue("language"), "xx");
    EXPECT_EQ(i18n::preference(), "auto");
    EXPECT_EQ(i18n::current(), Lang::en);
}

TEST_F(I18nService, SwitchTakesEffectAtOnceAndIsAnnouncedLater)
{
    struct Listener final : juce::ChangeListener
    {
        // Counts the announcements; which broadcaster sent them does not matter here.
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    } listener;
    i18n::changes().addChangeListener(&listener);

    i18n::setPreference("de");
    EXPECT_EQ(i18n::tr("Verstärker"), juce::String::fromUTF8("Verstärker"));
    i18n::setPreference("en");
    EXPECT_EQ(i18n::tr("Verstärker"), "Amp");
    EXPECT_EQ(i18n::current(), Lang::en);
    // The message waits in the queue of the message thread, and the loop that delivers it has not
    // run yet.
    EXPECT_EQ(listener.calls, 0) << "the change message is asynchronous";

    // Waits at most 250 * 20 ms = 5 seconds and stops with the first message.
    for (int i = 0; i < 250 && listener.calls == 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    // A JUCE broadcaster may merge several changes into one message, so two switches need not give
    // two calls.
    EXPECT_GE(listener.calls, 1);

    {
        // The block ends the change of the environment before the listener is removed and the test
        // finishes.
        ScopedEnvironment env;
        preferSystemLanguage(env, "ru_RU.UTF-8");
        i18n::setPreference("auto");
        EXPECT_EQ(i18n::current(), Lang::ru);
    }
    // The broadcaster holds a plain pointer to the listener, a local of this test, and would be
    // left with a dangling one.
    i18n::changes().removeChangeListener(&listener);
}

TEST_F(I18nService, UnsavableSettingsStillSwitchTheLanguage)
{
    // A regular file in the place of the configuration folder: no folder can be created beneath
    // it, so saving must fail whatever rights the user has.
    const auto blocker =
        juce::File(juce::String::fromUTF8(std::getenv("XDG_CONFIG_HOME"))).getChildFile("not-a-folder");
    ASSERT_TRUE(blocker.replaceWithText("a file where a folder should be"));
    ScopedEnvironment env;
    env.set("XDG_CONFIG_HOME", blocker.getFullPathName().toRawUTF8());
    i18n::setPreference("fr");
    // Nothing could be stored, so French must come from the choice kept in memory.
    EXPECT_EQ(i18n::current(), Lang::fr);
    EXPECT_EQ(i18n::tr("Sprache"), "Langue");
}

// Goes through setPreference and tr() as the program does, 7 languages times all rows. Comparing
// with the cell itself shows that no lookup lands in a neighbouring row or falls back to the key.
TEST_F(I18nService, EveryRowIsFoundInEveryLanguage)
{
    for (const auto lang : i18n::allLanguages)
    {
        i18n::setPreference(i18n::code(lang));
        // Stops at once if the switch failed; otherwise nearly all rows would be reported as
        // wrong.
        ASSERT_EQ(i18n::current(), lang);
        for (std::size_t r = 0; r < i18n::detail::tableSize; ++r)
        {
            const auto& row = i18n::detail::table[r];
            EXPECT_EQ(i18n::tr(row.text[0]), juce::String::fromUTF8(row.text[static_cast<int>(lang)]))
                << "row " << r << " in " << i18n::code(lang);
        }
    }
}

TEST(I18nCells, EmptyOrMissingCellFallsBackToTheKey)
{
    // A row made for this test, with an empty text for Spanish and no text at all for French. Both
    // give the German key, and so does a language value outside the table.
    const i18n::detail::Entry row { { "Schlüssel", "key", "", nullptr, "键", "कुंजी", "ключ" } };
    EXPECT_STREQ(i18n::detail::cellText(row, Lang::de), "Schlüssel");
    EXPECT_STREQ(i18n::detail::cellText(row, Lang::en), "key");
    EXPECT_STREQ(i18n::detail::cellText(row, Lang::es), "Schlüssel");
    EXPECT_STREQ(i18n::detail::cellText(row, Lang::fr), "Schlüssel");
    EXPECT_STREQ(i18n::detail::cellText(row, Lang::ru), "ключ");
    EXPECT_STREQ(i18n::detail::cellText(row, static_cast<Lang>(9)), "Schlüssel");
}

TEST_F(I18nService, UnknownKeyComesBackUnchangedAndIsRecordedOnce)
{
    const char* const key = "Gibt es nicht";
    // Seven languages times three lookups make 21 misses of the same key, and the list of missing
    // keys must still hold it once.
    for (const auto lang : i18n::allLanguages)
    {
        i18n::setPreference(i18n::code(lang));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(i18n::tr(key), key);
    }
    const auto missing = i18n::detail::missingKeys();
    EXPECT_EQ(std::count(missing.begin(), missing.end(), std::string(key)), 1);
    // A key that the table has must not be recorded.
    EXPECT_EQ(std::count(missing.begin(), missing.end(), std::string("Verstärker")), 0);
}

TEST_F(I18nService, ArgumentsFillPlaceholdersInTurn)
{
    struct Case
    {
        const char* name;
        const char* key;
        std::vector<juce::String> args;
        const char* expected;
    };
    // Arguments are put in one after the other, each step on the result of the one before. For
    // "{0}-{1}" with "<{1}>" and "z" the first step gives "<{1}>-{1}" and the second "<z>-z". In
    // "{1}{10}" the closing bracket belongs to the placeholder, so {1} takes the second argument b
    // and {10} the eleventh, k.
    const Case cases[] = {
        { "arguments stay untranslated",
          "Lädt in: {0} ({1})",
          { "Amp 1", juce::String::fromUTF8("Verstärker") },
          "Loads into: Amp 1 (Verstärker)" },
        { "no arguments keep the placeholder", "{0} Bänder", {}, "{0} bands" },
        { "surplus argument ignored", "Kopie: {0}", { "A", "B" }, nullptr },
        { "same placeholder twice", "{0} gegen {0}", { "x" }, "x gegen x" },
        { "placeholder without argument stays", "{0} und {1}", { "a" }, "a und {1}" },
        { "inserted text is searched by the next step", "{0}-{1}", { "<{1}>", "z" }, "<z>-z" },
        { "inserted text is not searched by its own step", "{0}", { "{0}{0}" }, "{0}{0}" },
        { "{1} does not touch {10}", "{1}{10}", { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k" }, "bk" },
    };
    i18n::setPreference("en");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built like the call sites build them: an initializer list of texts.
        juce::String result;
        // An initializer list cannot be made from a vector at run time, so each size has its own
        // call. The last branch reads eleven arguments: a case must have none, one, two or eleven,
        // or a branch has to be added.
        switch (c.args.size())
        {
            case 0: result = i18n::tr(c.key, {}); break;
            case 1: result = i18n::tr(c.key, { c.args[0] }); break;
            case 2: result = i18n::tr(c.key, { c.args[0], c.args[1] }); break;
            default:
                result = i18n::tr(c.key, { c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5], c.args[6],
                                           c.args[7], c.args[8], c.args[9], c.args[10] });
        }
        // Where no text is given, the expected one is made from the translation in the table, so
        // the case does not depend on its wording.
        const auto expected =
            c.expected != nullptr ? juce::String::fromUTF8(c.expected) : i18n::tr(c.key).replace("{0}", "A");
        EXPECT_EQ(result, expected);
        if (c.expected == nullptr)
        {
            EXPECT_FALSE(result.contains("B"));
        }
    }
}

// Eight threads look up all rows twenty times while they also add missing keys, so reading the
// table and recording a miss overlap.
TEST_F(I18nService, LookupsFromManyThreadsAgree)
{
    i18n::setPreference("ru");
    // Every thread starts unresolved, so the first lookups race to resolve the language too.
    i18n::detail::forgetLanguage();
    constexpr int threads = 8;
    // The threads count mismatches instead of asserting, and the sum is checked once after they
    // have ended.
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t, &wrong] {
            for (int round = 0; round < 20; ++round)
            {
                for (std::size_t r = 0; r < i18n::detail::tableSize; ++r)
                {
                    const auto& row = i18n::detail::table[r];
                    // Column 6 is Russian, the language stored above; a thread that saw a
                    // half-resolved language would get another column.
                    if (i18n::tr(row.text[0]) != juce::String::fromUTF8(row.text[6]))
                        ++wrong;
                }
                // t % 2 makes four threads share the same twenty keys, so the recording of one key
                // is raced as well. The 160 misses come from 2 * 20 = 40 different keys.
                const auto key = "Fehlt aus Faden " + std::to_string(t % 2) + "/" + std::to_string(round);
                if (i18n::tr(key.c_str()) != juce::String(key))
                    ++wrong;
            }
        });
    for (auto& thread : pool)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);

    // Read after the join, when no thread can add to the list any more.
    const auto missing = i18n::detail::missingKeys();
    EXPECT_EQ(std::count_if(missing.begin(), missing.end(),
                            [](const std::string& k) { return k.rfind("Fehlt aus Faden ", 0) == 0; }),
              2 * 20);
}
} // namespace
