/*
 * Paints the card from texts and a picture held as plain fields. set() swaps the texts and asks
 * for a repaint; paint() then works downwards through title row, picture and info lines, each part
 * taking its room from what the one before left. The picture is not part of set()'s comparison, so
 * a change of image alone needs a repaint of its own.
 */
#include "ui/window/SlotView.h"

#include "ui/common/Morvel.h"

void SlotView::set(const juce::String& newTitle, const juce::StringArray& newLines, const juce::String& newBadge,
                   bool newPlaceholder)
{
    if (newTitle == title && newLines == lines && newBadge == badge && newPlaceholder == placeholder)
        return;
    title = newTitle;
    lines = newLines;
    badge = newBadge;
    placeholder = newPlaceholder;
    repaint();
}

void SlotView::paint(juce::Graphics& g)
{
    const float w = float(getWidth());
    const float h = float(getHeight());
    // Content keeps 12 pixels free left and right and 8 above and below; the clamps give a tiny
    // card zero room instead of negative sizes.
    const float cw = std::max(0.0f, w - 24.0f);
    const float ch = std::max(0.0f, h - 16.0f);

    g.setColour(juce::Colour(morvel::cardBody));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 8.0f);
    g.setColour(juce::Colour(morvel::trackBlue));
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(0.0f, w - 1.0f), std::max(0.0f, h - 1.0f), 8.0f, 1.0f);

    const float th = std::min(ch, 28.0f);
    float tw = cw;
    if (badge.isNotEmpty())
    {
        const auto badgeFont = morvel::font(12.0f, 1);
        const float m = badgeFont.getStringWidthFloat(badge);
        const float p = m + 16.0f;
        const float q = std::min(cw, p);
        // p is the pill's full width, q the part that fits. With cw 282 and p 60 the pill starts
        // at 12 + 282 - 60 = 234; one wider than cw is centred over the content and overhangs on
        // both sides.
        const juce::Rectangle<float> pill(12.0f + cw - q + (q - p) / 2.0f, 8.0f + (th - 20.0f) / 2.0f, p, 20.0f);
        g.setGradientFill(juce::ColourGradient(juce::Colour(morvel::sunYellow), pill.getX(), pill.getY(),
                                               juce::Colour(morvel::sunOrange), pill.getRight(), pill.getY(), false));
        g.fillRoundedRectangle(pill, 10.0f);
        g.setColour(juce::Colour(morvel::deepNavy));
        g.setFont(badgeFont);
        g.drawText(badge, pill, juce::Justification::centred, true);
        tw = cw - q - std::min(6.0f, cw - q);
    }

    if (placeholder)
    {
        g.setColour(juce::Colour(morvel::cardText));
        g.setFont(morvel::font(15.0f, 2));
    }
    else
    {
        g.setColour(juce::Colours::white);
        g.setFont(morvel::font(18.0f, 1));
    }
    g.drawFittedText(title, juce::Rectangle<float>(12.0f, 8.0f, tw, th).toNearestInt(),
                     juce::Justification::centredLeft, 1, 0.7f);

    const float gap = std::min(4.0f, ch - th);
    float yr = 8.0f + th + gap;
    float hr = ch - th - gap;
    float colX = 12.0f;
    float colW = cw;
    if (image.isValid())
    {
        const float iw = std::min(cw, 84.0f);
        const float ih = std::min(hr, 84.0f);
        const juce::Rectangle<float> area(12.0f, yr, iw, ih);
        juce::Path clip;
        clip.addRoundedRectangle(area, 6.0f);
        {
            juce::Graphics::ScopedSaveState save(g);
            g.reduceClipRegion(clip);
            // The larger ratio makes the picture cover the square: 200 by 100 into 84 by 84 scales
            // by 0.84 to 168 by 84, and the clip cuts 42 pixels off each side.
            const float scale = std::max(iw / float(image.getWidth()), ih / float(image.getHeight()));
            const float dw = float(image.getWidth()) * scale;
            const float dh = float(image.getHeight()) * scale;
            g.drawImageTransformed(image, juce::AffineTransform::scale(scale).translated(
                                              area.getCentreX() - dw / 2.0f, area.getCentreY() - dh / 2.0f));
        }
        g.setColour(juce::Colour(morvel::cardLine2));
        g.drawRoundedRectangle(area, 6.0f, 1.0f);
        const float shift = iw + std::min(10.0f, cw - iw);
        colX = 12.0f + shift;
        colW = cw - shift;
    }

    g.setFont(morvel::font(12.0f, 0));
    g.setColour(juce::Colour(morvel::cardHi));
    for (const auto& line : lines)
    {
        // Of 108 pixels six lines take 17 each; the 6 left are under 14, so a seventh line is
        // dropped.
        if (hr < 14.0f)
            break;
        const float lh = std::min(hr, 17.0f);
        g.drawFittedText(line, juce::Rectangle<float>(colX, yr, colW, lh).toNearestInt(),
                         juce::Justification::centredLeft, 1, 0.8f);
        yr += lh;
        hr -= lh;
    }
}
