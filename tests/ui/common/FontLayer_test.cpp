// Every text the window can show must draw with real glyphs in every language and style:
// JUCE 7 has no fallback of its own, so a missing glyph shows as the font's box.
#include "base/I18n.h"
#include "base/I18nTable.h"
#include "ui/common/FontLayer.h"
#include "ui/common/Morvel.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// Texts the window draws in every language: the language menu's native names, the markers of
// selected entries and arrows, the phase symbol and the capture badges.
const char* const fixedTexts[] = {
    "Deutsch", "English", "Español", "Français", "中文", "हिन्दी", "Русский", "◆ ",  "◀",
    "▶",       "☰",       "← ↑ → ↓", "♭ ♯",      "Ø",    "A1",    "A2",      "PRO", "0123456789 +-−–—.,:;%/()[]…°×·",
};

// Outline of the glyph the typeface gives for one character, or an empty path if it gives none.
// Only the first glyph is used, which is enough for a single character.
juce::Path outlineOf(juce::Typeface& typeface, juce::juce_wchar c)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface.getGlyphPositions(juce::String::charToString(c), glyphs, offsets);
    juce::Path path;
    if (!glyphs.isEmpty())
        typeface.getOutlineForGlyph(glyphs.getFirst(), path);
    return path;
}

// Collects the distinct characters of one language's column in the text table, plus those of the
// fixed texts, which are shown whatever the language is.
std::set<juce::juce_wchar> charactersOf(i18n::Lang lang)
{
    std::set<juce::juce_wchar> chars;
    auto add = [&chars](const juce::String& text) {
        // The loop has no step of its own, because getAndAdvance() moves the pointer on by one
        // whole character, however many bytes it takes.
        for (auto p = text.getCharPointer(); !p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            // Blanks have no outline and would otherwise be counted as missing glyphs.
            if (!juce::CharacterFunctions::isWhitespace(c))
                chars.insert(c);
        }
    };
    // The language's enum value is the index into each row's texts, so the enum and the table's
    // columns must keep the same order.
    for (std::size_t i = 0; i < i18n::detail::tableSize; ++i)
        add(juce::String::fromUTF8(i18n::detail::table[i].text[static_cast<int>(lang)]));
    for (const char* text : fixedTexts)
        add(juce::String::fromUTF8(text));
    return chars;
}
} // namespace

// Each language has a list of three families. The first must be the one that suits its script, and
// the test also needs all three to be installed on the machine.
TEST(FontLayer, ListStartsWithTheLanguagesOwnFontAndEveryFamilyIsInstalled)
{
    struct Case
    {
        i18n::Lang lang;
        const char* first;
    };
    const Case cases[] = { { i18n::Lang::de, "DejaVu Sans" },         { i18n::Lang::en, "DejaVu Sans" },
                           { i18n::Lang::es, "DejaVu Sans" },         { i18n::Lang::fr, "DejaVu Sans" },
                           { i18n::Lang::ru, "DejaVu Sans" },         { i18n::Lang::zh, "Droid Sans Fallback" },
                           { i18n::Lang::hi, "Noto Sans Devanagari" } };
    const auto installed = juce::Font::findAllTypefaceNames();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(i18n::code(c.lang).toStdString());
        const auto families = morvel::fontFamiliesFor(c.lang);
        ASSERT_EQ(families.size(), 3);
        EXPECT_EQ(families[0], c.first);
        for (const auto& f : families)
            EXPECT_TRUE(installed.contains(f)) << f << " is not installed (scripts/install-deps.sh)";
    }
}

TEST(FontLayer, EveryCharacterOfEveryLanguageHasARealGlyphInAllFourStyles)
{
    for (const auto lang : i18n::allLanguages)
    {
        const auto chars = charactersOf(lang);
        for (int style = 0; style < 4; ++style)
        {
            SCOPED_TRACE(i18n::code(lang).toStdString() + " " + morvel::fontStyleName(style).toStdString());
            auto typeface = morvel::typefaceFor(lang, style);
            ASSERT_NE(typeface, nullptr);
            EXPECT_EQ(typeface->getName(), morvel::fontFamily);
            // U+10FFFD is a private-use code point that fonts normally leave empty, so its outline
            // is the box drawn for a missing glyph. Each character below is compared with it.
            const auto box = outlineOf(*typeface, 0x10FFFD).toString();
            ASSERT_FALSE(box.isEmpty());
            // Missing characters are collected and reported together, so one failure names every
            // gap of this language and style.
            int missing = 0;
            juce::String missingList;
            for (const auto c : chars)
            {
                const auto path = outlineOf(*typeface, c);
                // A glyph counts as missing if it draws nothing or draws exactly the box. The
                // outlines are compared as text.
                if (path.isEmpty() || path.toString() == box)
                {
                    ++missing;
                    missingList << juce::String::charToString(c) << " U+" << juce::String::toHexString(int(c)) << "  ";
                }
            }
            EXPECT_EQ(missing, 0) << missingList;
        }
    }
}

TEST(FontLayer, MorvelFontUsesTheLanguagesTypefaceAtTheGivenHeightAndStyle)
{
    const auto f = morvel::font(18.0f, 1);
    EXPECT_FLOAT_EQ(f.getHeight(), 18.0f);
    EXPECT_EQ(f.getTypefaceName(), morvel::fontFamily);
    // Compares pointers: the font must hold the very typeface object that morvel::typeface()
    // returns, not just one of the same name.
    EXPECT_EQ(f.getTypefacePtr(), morvel::typeface(1));
    EXPECT_EQ(morvel::fontStyleName(0), "Regular");
    EXPECT_EQ(morvel::fontStyleName(1), "Bold");
    EXPECT_EQ(morvel::fontStyleName(2), "Italic");
    EXPECT_EQ(morvel::fontStyleName(3), "Bold Italic");
    // In JUCE's style flags 6 is italic (2) plus underlined (4). Underlining has no typeface of
    // its own, so only the two lower bits count: 6 & 3 = 2.
    EXPECT_EQ(morvel::fontStyleName(6), "Italic");
}

// Fonts made by name alone, without morvel::font(), must reach the same typefaces once the look
// and feel is the default.
TEST(FontLayer, NamedFontsResolveThroughTheDefaultLookAndFeel)
{
    morvel::FontLookAndFeel laf;
    juce::LookAndFeel::setDefaultLookAndFeel(&laf);
    morvel::languageChanged();
    const juce::Font sans(juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::bold);
    EXPECT_EQ(sans.getTypefacePtr(), morvel::typeface(1));
    const juce::Font named(morvel::fontFamily, 14.0f, juce::Font::italic);
    EXPECT_EQ(named.getTypefacePtr(), morvel::typeface(2));
    // The look and feel is a local object, so it has to stop being the default before it goes out
    // of scope. JUCE asserts if a default one is deleted.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    morvel::languageChanged();
}
