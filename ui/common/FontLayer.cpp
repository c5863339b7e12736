#include "ui/common/FontLayer.h"

#include <map>

namespace morvel
{
namespace
{
constexpr const char* latinFamily = "DejaVu Sans";
constexpr const char* chineseFamily = "Droid Sans Fallback";
constexpr const char* devanagariFamily = "Noto Sans Devanagari";
// A private-use code point no font maps: every font draws its missing-glyph box for it.
constexpr juce::juce_wchar missingProbe = 0x10FFFD;

bool isBold(int style)
{
    return (style & 1) != 0;
}
bool isItalic(int style)
{
    return style >= 2;
}

/** The installed face of a family closest to the style. DejaVu calls its slanted faces
    "Oblique", and JUCE 7 answers an unknown style name with the upright face. */
juce::String pickStyle(const juce::String& family, int style)
{
    const auto styles = juce::Font::findAllTypefaceStyles(family);
    juce::String best;
    int bestScore = -1;
    for (const auto& s : styles)
    {
        const bool bold =
            s.containsIgnoreCase("Bold") && !s.containsIgnoreCase("Semi") && !s.containsIgnoreCase("Extra");
        const bool italic = s.containsIgnoreCase("Italic") || s.containsIgnoreCase("Oblique");
        const bool plain = s.equalsIgnoreCase("Regular") || s.equalsIgnoreCase("Book") || s.equalsIgnoreCase("Bold")
                           || s.equalsIgnoreCase("Italic") || s.equalsIgnoreCase("Oblique")
                           || s.equalsIgnoreCase("Bold Italic") || s.equalsIgnoreCase("Bold Oblique");
        int score = 0;
        if (bold == isBold(style))
            score += 4;
        if (italic == isItalic(style))
            score += 2;
        if (plain)
            score += 1;
        if (score > bestScore)
        {
            bestScore = score;
            best = s;
        }
    }
    return best;
}

bool samePath(const juce::Path& a, const juce::Path& b)
{
    return a.toString() == b.toString();
}

/** Devanagari and its extensions: the only characters a Hindi face takes from its own family.
    That family also has digits and some punctuation, drawn at another size than the Latin
    family's, so "48.0 kHz" would mix the two. */
bool isDevanagari(juce::juce_wchar c)
{
    return (c >= 0x0900 && c <= 0x097F) || (c >= 0xA8E0 && c <= 0xA8FF) || (c >= 0x1CD0 && c <= 0x1CFF);
}

/** Takes each glyph from the first source typeface that has it. */
class FallbackTypeface : public juce::CustomTypeface
{
public:
    /** `ownScriptOnlyFirst`: the first family serves only Devanagari; any other character comes
        from the other families first. */
    FallbackTypeface(const juce::StringArray& families, int style, bool ownScriptOnlyFirst)
        : ownScriptOnly(ownScriptOnlyFirst)
    {
        for (const auto& family : families)
        {
            const auto styleName = pickStyle(family, style);
            if (styleName.isEmpty())
                continue; // family not installed
            Source source;
            source.typeface = juce::Typeface::createSystemTypefaceFor(juce::Font(family, styleName, 12.0f));
            if (source.typeface == nullptr || source.typeface->getName() != family)
                continue;
            outline(*source.typeface, missingProbe, source.box, nullptr);
            sources.push_back(std::move(source));
        }
        const float ascent = sources.empty() ? 0.8f : sources.front().typeface->getAscent();
        setCharacteristics(fontFamily, fontStyleName(style), ascent, missingProbe);
    }

    bool loadGlyphIfPossible(juce::juce_wchar c) override
    {
        if (sources.empty())
            return false;
        juce::Path path;
        float width = 0.0f;
        const std::size_t count = sources.size();
        // With the first family kept to its own script, the lookup starts at the second.
        const std::size_t start = ownScriptOnly && !isDevanagari(c) && count > 1 ? 1 : 0;
        if (juce::CharacterFunctions::isWhitespace(c) || c < 0x20)
        {
            outline(*sources[start].typeface, c, path, &width);
            addGlyph(c, path, width);
            return true;
        }
        for (std::size_t k = 0; k < count; ++k)
        {
            auto& source = sources[(start + k) % count];
            path.clear();
            if (outline(*source.typeface, c, path, &width) && !path.isEmpty() && !samePath(path, source.box))
            {
                addGlyph(c, path, width);
                return true;
            }
        }
        // No family has it: draw the first family's box, as JUCE does for a missing glyph.
        path = sources.front().box;
        outline(*sources.front().typeface, missingProbe, path, &width);
        addGlyph(c, path, width);
        return true;
    }

private:
    struct Source
    {
        juce::Typeface::Ptr typeface;
        juce::Path box;
    };

    static bool outline(juce::Typeface& t, juce::juce_wchar c, juce::Path& path, float* width)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        t.getGlyphPositions(juce::String::charToString(c), glyphs, offsets);
        if (glyphs.isEmpty() || glyphs.getFirst() < 0)
            return false;
        if (width != nullptr)
            *width = offsets.size() > 1 ? offsets[1] : 0.0f;
        return t.getOutlineForGlyph(glyphs.getFirst(), path);
    }

    bool ownScriptOnly;
    std::vector<Source> sources;
};
} // namespace

juce::String fontStyleName(int style)
{
    if (isBold(style) && isItalic(style))
        return "Bold Italic";
    if (isItalic(style))
        return "Italic";
    return isBold(style) ? "Bold" : "Regular";
}

juce::StringArray fontFamiliesFor(i18n::Lang lang)
{
    switch (lang)
    {
        case i18n::Lang::zh: return { chineseFamily, latinFamily, devanagariFamily };
        case i18n::Lang::hi: return { devanagariFamily, latinFamily, chineseFamily };
        default: return { latinFamily, chineseFamily, devanagariFamily };
    }
}

juce::Typeface::Ptr typefaceFor(i18n::Lang lang, int style)
{
    // Kept for the program's life: glyphs already loaded stay, so a language switch back
    // costs nothing. Four faces per language at most.
    static std::map<std::pair<int, int>, juce::Typeface::Ptr> cache;
    const int styleKey = (isBold(style) ? 1 : 0) | (isItalic(style) ? 2 : 0);
    auto& slot = cache[{ static_cast<int>(lang), styleKey }];
    if (slot == nullptr)
        slot = new FallbackTypeface(fontFamiliesFor(lang), styleKey, lang == i18n::Lang::hi);
    return slot;
}

juce::Typeface::Ptr typeface(int style)
{
    return typefaceFor(i18n::current(), style);
}

juce::Typeface::Ptr FontLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    if (name == juce::Font::getDefaultSansSerifFontName() || name == fontFamily)
        return typeface((font.isBold() ? 1 : 0) | (font.isItalic() ? 2 : 0));
    return LookAndFeel_V4::getTypefaceForFont(font);
}

void languageChanged()
{
    juce::Typeface::clearTypefaceCache();
}
} // namespace morvel
