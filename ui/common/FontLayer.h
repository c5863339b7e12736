#pragma once

#include "base/I18n.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace morvel
{
/** Family name of the program's own typeface; fonts asked for by this name, or for the
    default sans-serif, resolve to it through the installed default look and feel. */
inline constexpr const char* fontFamily = "Tonquader Sans";

/** Style names by style bits: bit 0 bold, any value of 2 or more italic. */
juce::String fontStyleName(int style);

/** The system families a language's text takes its glyphs from, in lookup order: the
    language's own font first, then the others. JUCE 7 has no per-glyph fallback, so the
    program's typeface does the fallback itself. */
juce::StringArray fontFamiliesFor(i18n::Lang lang);

/** The program's typeface for a language and style, built on first use and kept. Each glyph
    comes from the first family of fontFamiliesFor(lang) that has it; a glyph none has is drawn
    as the first family's missing-glyph box. In Hindi the Devanagari family serves Devanagari
    only, so digits and punctuation match the Latin letters around them. Message thread. */
juce::Typeface::Ptr typefaceFor(i18n::Lang lang, int style);

/** The same for the language in use. */
juce::Typeface::Ptr typeface(int style);

/** Default look and feel of the window's lifetime: JUCE 7 resolves fonts given by name
    (tooltips, alert boxes, file dialogs) through the default look and feel only. */
class FontLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;
};

/** Drops JUCE's cache of typefaces by name, so named fonts pick up a new language. */
void languageChanged();
} // namespace morvel
