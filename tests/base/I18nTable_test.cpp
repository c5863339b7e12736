/*
 * Checks the translation table itself, without the lookup service: its size, its cells, its
 * placeholders, its encoding and the wording of some rows. A row is an index below tableSize and a
 * column is a language, with the German text in column 0 serving as the key. The tests share no
 * state and can run in any order. A missing cell is reported by the test for empty cells and
 * stepped over by the other loops, so one gap does not crash them.
 */
#include "base/I18nTable.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cctype>

#include <array>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
using i18n::detail::table;
using i18n::detail::tableSize;

// The number of columns in a row. languageNames and the cells of GivenRow follow the same column
// order, so a new language has to be added to all of them at the same position.
constexpr int languages = 7;
const char* const languageNames[] = { "de", "en", "es", "fr", "zh", "hi", "ru" };

// Lists the placeholders in the order of the text, repeated ones included: "Lädt in: {0} ({1})"
// gives {0} and {1}.
std::vector<std::string> placeholders(const char* text)
{
    static const std::regex placeholder(R"(\{[0-9]+\})");
    std::vector<std::string> found;
    // The regex iterators point into this string, so it has to live as long as the loop.
    const std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), placeholder); it != std::sregex_iterator(); ++it)
        found.push_back(it->str());
    return found;
}

TEST(I18nTable, HoldsAllRows)
{
    // The count is fixed on purpose of the check: adding or removing a row means changing this
    // number too.
    EXPECT_EQ(tableSize, 792u);
}

TEST(I18nTable, HasNoEmptyCellAndNoDuplicateKey)
{
    std::set<std::string> keys;
    for (std::size_t r = 0; r < tableSize; ++r)
    {
        for (int c = 0; c < languages; ++c)
        {
            const char* cell = table[r].text[c];
            EXPECT_TRUE(cell != nullptr && cell[0] != '\0') << "row " << r << ", " << languageNames[c];
        }
        if (table[r].text[0] != nullptr)
        {
            // insert reports false in second when the key is already in the set. With two equal
            // keys a lookup by text could not tell the rows apart.
            EXPECT_TRUE(keys.insert(table[r].text[0]).second) << "row " << r << " repeats the key " << table[r].text[0];
        }
    }
}

TEST(I18nTable, EveryTranslationHoldsItsKeysPlaceholdersInOrder)
{
    for (std::size_t r = 0; r < tableSize; ++r)
    {
        if (table[r].text[0] == nullptr)
            continue;
        const auto expected = placeholders(table[r].text[0]);
        for (int c = 1; c < languages; ++c)
        {
            if (table[r].text[c] != nullptr)
            {
                // Comparing whole lists catches a placeholder that is lost, added, repeated or
                // moved: a translation with {1} before {0} fails against a key with {0} before
                // {1}.
                EXPECT_EQ(placeholders(table[r].text[c]), expected)
                    << "row " << r << " (" << table[r].text[0] << "), " << languageNames[c] << ": " << table[r].text[c];
            }
        }
    }
}

TEST(I18nTable, TextsAreValidUtf8WithoutStrayWhitespace)
{
    for (std::size_t r = 0; r < tableSize; ++r)
        for (int c = 0; c < languages; ++c)
        {
            const char* cell = table[r].text[c];
            // An empty cell has no last byte; cell[length - 1] would read in front of the text.
            if (cell == nullptr || cell[0] == '\0')
                continue;
            const auto length = std::strlen(cell);
            EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(cell, static_cast<int>(length)))
                << "row " << r << ", " << languageNames[c];
            // Looks at the first and the last byte only, so spaces within a text are free.
            EXPECT_FALSE(std::isspace(static_cast<unsigned char>(cell[0])) != 0
                         || std::isspace(static_cast<unsigned char>(cell[length - 1])) != 0)
                << "row " << r << ", " << languageNames[c] << ": \"" << cell << "\"";
        }
}

// The short names in the first part count only where no ASCII letter touches them, so AU is found
// in "AU-Plugin" but not in "AUX". The names in the second part are found anywhere in a text.
// Upper and lower case are told apart.
TEST(I18nTable, NoTextSpeaksOfAnotherPlatformOrOfAHostingDaw)
{
    // The program runs on Linux as a program of its own: it hosts VST3 and LV2 (no Audio
    // Units), opens folders in the desktop's file manager, reads MIDI through its own inputs and
    // keeps a fixed tempo. No text, in any language, may promise anything else.
    static const std::regex foreign(
        R"((^|[^A-Za-z])(AU|AUv3|DAW|DAWs|Logic|Finder|Cmd)([^A-Za-z]|$))"
        R"(|Audio Unit|AudioUnit|Explorer|Explorador|Explorateur|Проводник|资源管理器|⌘|macOS|Mac OS)");
    for (std::size_t r = 0; r < tableSize; ++r)
        for (int c = 0; c < languages; ++c)
        {
            const char* cell = table[r].text[c];
            if (cell != nullptr)
            {
                EXPECT_FALSE(std::regex_search(cell, foreign))
                    << "row " << r << ", " << languageNames[c] << ": " << cell;
            }
        }
}

// A row number with the exact text of its seven cells, in the order of languageNames.
struct GivenRow
{
    std::size_t row;
    std::array<const char*, languages> cells;
};

// Rows whose wording in every language is fixed.
const GivenRow givenRows[] = {
    { 0, { "Verstärker", "Amp", "Amplificador", "Ampli", "音箱头", "एम्प", "Усилитель" } },
    { 17, { "lädt …", "loading …", "cargando …", "chargement …", "加载中 …", "लोड हो रहा है …", "загрузка …" } },
    { 72,
      { "Lädt in: {0} ({1})", "Loads into: {0} ({1})", "Carga en: {0} ({1})", "Charge dans : {0} ({1})",
        "加载到：{0}（{1}）", "इसमें लोड करें: {0} ({1})", "Загрузить в: {0} ({1})" } },
    { 109,
      { "Automatisch (wie das System: {0})", "Automatic (like the system: {0})", "Automático (como el sistema: {0})",
        "Automatique (comme le système : {0})", "自动（跟随系统：{0}）", "स्वचालित (सिस्टम जैसा: {0})",
        "Автоматически (как в системе: {0})" } },
    { 110, { "Sprache", "Language", "Idioma", "Langue", "语言", "भाषा", "Язык" } },
    { 141, { "L", "L", "I", "G", "左", "बा", "Л" } },
    { 142, { "R", "R", "D", "D", "右", "दा", "П" } },
    { 184, { "{0}. Saite", "string {0}", "cuerda {0}", "corde {0}", "第 {0} 弦", "तार {0}", "струна {0}" } },
    { 299,
      { "Geladen: {0} – {1} (von {2})", "Loaded: {0} – {1} (by {2})", "Cargado: {0} – {1} (de {2})",
        "Chargé : {0} – {1} (par {2})", "已加载：{0} – {1}（作者 {2}）", "लोड किया गया: {0} – {1} ({2} द्वारा)",
        "Загружено: {0} – {1} (автор: {2})" } },
    { 338, { "OK", "OK", "OK", "OK", "确定", "ठीक है", "OK" } },
    { 463, { "LFO", "LFO", "LFO", "LFO", "LFO", "LFO", "LFO" } },
};

TEST(I18nTable, GivenRowsStandExactlyAtTheirPlace)
{
    for (const auto& given : givenRows)
    {
        SCOPED_TRACE("row " + std::to_string(given.row));
        // The row is used as an index right below, so a number past the table has to end the test
        // here.
        ASSERT_LT(given.row, tableSize);
        for (int c = 0; c < languages; ++c)
        {
            ASSERT_NE(table[given.row].text[c], nullptr);
            // Compares the characters, not the pointers, so a changed space or dash in a cell is
            // noticed as well.
            EXPECT_STREQ(table[given.row].text[c], given.cells[static_cast<std::size_t>(c)]) << languageNames[c];
        }
    }
}
} // namespace
