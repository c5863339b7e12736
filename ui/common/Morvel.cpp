/*
 * Supplies fonts and small file icons for custom drawing. The font functions read the language in
 * use at each call; the heading font adjusts height and spacing, then builds on the plain font.
 * For icons, a file is first sorted into a kind, which then selects shape and colour.
 */
#include "ui/common/Morvel.h"

#include "ui/common/FontLayer.h"

namespace morvel
{
juce::Font font(float height, int style)
{
    // The typeface is chosen here, so a font stored across a language switch keeps the earlier
    // language's typeface.
    return juce::Font(typeface(style)).withHeight(height);
}

float headingKerning(float kerning)
{
    const auto lang = i18n::current();
    return lang == i18n::Lang::hi || lang == i18n::Lang::zh ? 0.0f : kerning;
}

juce::Font headingFont(float height, float kerning)
{
    // A 12 pixel heading becomes 14 pixels high in Chinese.
    const float scale = i18n::current() == i18n::Lang::zh ? 7.0f / 6.0f : 1.0f;
    return font(height * scale, 1).withExtraKerningFactor(headingKerning(kerning));
}

void drawFileIcon(juce::Graphics& g, juce::Rectangle<float> area, FileKind kind, juce::Colour colour)
{
    const float x = area.getX();
    const float y = area.getY();
    switch (kind)
    {
        case FileKind::folder:
            g.setColour(colour.getAlpha() == 0 ? juce::Colour(sunYellow) : colour);
            g.fillRoundedRectangle(x, y + 1.0f, 10.0f, 9.0f, 2.0f);
            break;
        case FileKind::model:
            g.setColour(juce::Colour(sunOrange));
            g.fillEllipse(x + 1.0f, y + 1.0f, 8.0f, 8.0f);
            break;
        case FileKind::impulseResponse:
            g.setColour(juce::Colour(softBlue));
            g.fillEllipse(x + 1.0f, y + 1.0f, 8.0f, 8.0f);
            break;
        case FileKind::preset:
        {
            juce::Path diamond;
            diamond.startNewSubPath(x + 5.0f, y);
            diamond.lineTo(x + 10.0f, y + 5.0f);
            diamond.lineTo(x + 5.0f, y + 10.0f);
            diamond.lineTo(x, y + 5.0f);
            diamond.closeSubPath();
            g.setColour(juce::Colour(presetGreen));
            g.fillPath(diamond);
            break;
        }
        default: break;
    }
}

FileKind fileKindOf(const juce::File& file, bool isDirectory)
{
    // Tested before the name, so a directory called "x.nam" still counts as a folder.
    if (isDirectory)
        return FileKind::folder;
    // Lower case makes "Amp.NAM" match as well.
    const auto name = file.getFileName().toLowerCase();
    if (name.endsWith(".nam") || name.endsWith(".pnam"))
        return FileKind::model;
    if (name.endsWith(".tonq"))
        return FileKind::preset;
    return FileKind::impulseResponse;
}
} // namespace morvel
