/*
 * Draws and measures the program's JUCE controls: buttons, combo boxes, file rows, sliders and
 * their text boxes. The constructor fills the colour table that JUCE's own drawing code reads,
 * while the drawing overrides take colours straight from the morvel constants. The fonts are
 * fitted to the base class's behaviour: a button's font is sized from its text indents, and a
 * slider's text box carries its own font so that getLabelFont keeps it. The drawing methods work
 * from the component's current state and store nothing between calls.
 */
#include "ui/common/MorvelLookAndFeel.h"

#include "ui/common/FontLayer.h"
#include "ui/common/Morvel.h"

#include <cmath>
#include <utility>

namespace
{
// A one-pixel outline is centred on its path, so on whole coordinates it would blur over two
// pixels. Half a pixel in, a component 100 wide gives 0.5 to 99.5, and the stroke covers exactly 0
// to 100.
juce::Rectangle<float> insetByHalf(int width, int height)
{
    return { 0.5f, 0.5f, std::max(0.0f, float(width) - 1.0f), std::max(0.0f, float(height) - 1.0f) };
}

bool hotOrDragging(const juce::Slider& slider)
{
    return slider.isMouseOverOrDragging();
}

/** Each of red, green and blue divided by 1.3 and truncated; alpha kept. */
juce::Colour darkened(juce::Colour c)
{
    // The cast drops the fraction: 200 gives 153 and 255 gives 196.
    auto part = [](juce::uint8 v) { return juce::uint8(float(v) / 1.3f); };
    return juce::Colour(part(c.getRed()), part(c.getGreen()), part(c.getBlue()), c.getAlpha());
}

juce::Font sliderTextBoxFont(const juce::Slider& slider)
{
    return morvel::font(slider.getSliderStyle() == juce::Slider::LinearBar ? 12.0f : 12.5f, 1);
}
} // namespace

MorvelLookAndFeel::MorvelLookAndFeel()
{
    // The table holds colours as ARGB numbers, so JUCE's named colours go through getARGB to stand
    // beside the morvel constants.
    const std::pair<int, juce::uint32> colours[] = {
        { juce::Slider::textBoxTextColourId, morvel::cardHi },
        { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack.getARGB() },
        { juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack.getARGB() },
        { juce::Slider::textBoxHighlightColourId, morvel::textSelection },
        { juce::Label::textColourId, morvel::arrowBlue },
        { juce::Label::textWhenEditingColourId, juce::Colours::white.getARGB() },
        { juce::TextEditor::focusedOutlineColourId, morvel::softBlue },
        { juce::TextEditor::backgroundColourId, morvel::deepNavy },
        { juce::CaretComponent::caretColourId, juce::Colours::white.getARGB() },
        { juce::TextButton::buttonColourId, morvel::buttonFace },
        { juce::TextButton::buttonOnColourId, morvel::softBlue },
        { juce::TextButton::textColourOffId, morvel::cardHi },
        { juce::TextButton::textColourOnId, juce::Colours::white.getARGB() },
        { juce::ComboBox::outlineColourId, morvel::cardLine2 },
        { juce::ComboBox::textColourId, juce::Colours::white.getARGB() },
        { juce::ComboBox::arrowColourId, morvel::arrowBlue },
        { juce::PopupMenu::backgroundColourId, morvel::deepNavy },
        { juce::PopupMenu::textColourId, morvel::cardHi },
        { juce::PopupMenu::highlightedBackgroundColourId, morvel::softBlue },
        { juce::PopupMenu::highlightedTextColourId, juce::Colours::white.getARGB() },
        { juce::PopupMenu::headerTextColourId, morvel::arrowBlue },
        { juce::TooltipWindow::backgroundColourId, morvel::deepNavy },
        { juce::TooltipWindow::textColourId, morvel::cardHi },
        { juce::TooltipWindow::outlineColourId, morvel::cardLine2 },
        { juce::ListBox::backgroundColourId, juce::Colours::transparentBlack.getARGB() },
        { juce::ScrollBar::thumbColourId, morvel::cardLine2 },
        { juce::DirectoryContentsDisplayComponent::highlightColourId, morvel::softBlue },
        { juce::DirectoryContentsDisplayComponent::textColourId, morvel::cardHi },
    };
    for (const auto& [id, argb] : colours)
        setColour(id, juce::Colour(argb));
}

bool MorvelLookAndFeel::isSymmetric(const juce::Slider& slider)
{
    const double lo = slider.getMinimum();
    const double hi = slider.getMaximum();
    // -12 to 12 adds up to 0 and passes, -60 to 12 gives -48 and fails; lo < 0 keeps out an empty
    // range of 0 to 0. The tolerance forgives rounding in the ends. How the values are spread
    // between the ends is not looked at.
    return lo < 0.0 && std::abs(lo + hi) < 1e-6;
}

void MorvelLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                             bool highlighted, bool down)
{
    const auto r = insetByHalf(button.getWidth(), button.getHeight());
    if (button.getToggleState())
    {
        // A toggled button keeps the colour passed in if it is fully opaque and otherwise falls
        // back to softBlue. An untoggled one ignores that colour.
        const juce::Colour base = background.getAlpha() == 0xff ? background : juce::Colour(morvel::softBlue);
        g.setGradientFill(juce::ColourGradient(base, 0.0f, 0.0f, darkened(base), 0.0f, r.getHeight(), false));
    }
    else
    {
        g.setGradientFill(juce::ColourGradient(juce::Colour(morvel::buttonTop), 0.0f, 0.0f,
                                               juce::Colour(morvel::buttonBottom), 0.0f, r.getHeight(), false));
    }
    g.fillRoundedRectangle(r, 6.0f);
    // The press shade goes over the fill but before the outline, which keeps its full colour while
    // the button is held.
    if (down)
    {
        g.setColour(juce::Colour(morvel::pressShade));
        g.fillRoundedRectangle(r, 6.0f);
    }
    g.setColour(juce::Colour(highlighted && button.isEnabled() ? morvel::softBlue : morvel::cardLine2));
    g.drawRoundedRectangle(r, 6.0f, 1.0f);
}

juce::Font MorvelLookAndFeel::getTextButtonFont(juce::TextButton& button, int)
{
    auto font = morvel::font(13.0f, 1);
    // The base class draws the text between indents beside the rounded ends and squeezes it to
    // 70 % at most before cutting it; a longer text (a translation in a narrow button) gets a
    // smaller font first, down to 10 px.
    const auto room = float(textButtonRoom(button, font.getHeight()));
    // With a room of 60, a text 100 wide squeezes to 70, so the font becomes 13 * 60 / 70, about
    // 11.1 px. A text 150 wide squeezes to 105 and would ask for 7.4, so it stops at 10. The room
    // is measured once, at 13 px; a smaller font has equal or smaller indents, so the real room is
    // never less.
    const float squeezed = font.getStringWidthFloat(button.getButtonText()) * buttonTextSqueeze;
    if (room > 0.0f && squeezed > room)
        font.setHeight(std::max(10.0f, font.getHeight() * room / squeezed));
    return font;
}

int MorvelLookAndFeel::textButtonRoom(const juce::TextButton& button, float fontHeight)
{
    // At 80 x 24 with a 13 px font, corner is 12, the cap 8 and each indent 2 + 12 / 2 = 8, which
    // leaves 64. An end joined to a neighbour takes 2 + 12 / 4 = 5, which leaves 67. The result
    // can be negative (-4 at width 0), so callers must test it. The arithmetic has to stay in step
    // with the base class's indents.
    const int corner = std::min(button.getHeight(), button.getWidth()) / 2;
    const int most = juce::roundToInt(fontHeight * 0.6f);
    const int left = std::min(most, 2 + corner / (button.isConnectedOnLeft() ? 4 : 2));
    const int right = std::min(most, 2 + corner / (button.isConnectedOnRight() ? 4 : 2));
    return button.getWidth() - left - right;
}

void MorvelLookAndFeel::drawFileBrowserRow(juce::Graphics& g, int width, int height, const juce::File& file,
                                           const juce::String& filename, juce::Image*, const juce::String&,
                                           const juce::String&, bool isDirectory, bool isItemSelected, int,
                                           juce::DirectoryContentsDisplayComponent&)
{
    if (isItemSelected)
    {
        g.setColour(juce::Colour(morvel::fileSelectionFill));
        g.fillRoundedRectangle(0.0f, 1.0f, float(width - 2), float(height - 2), 4.0f);
    }
    // Calling an empty std::function throws, so folderColour is tested before it is called for a
    // directory.
    morvel::drawFileIcon(g, { 4.0f, float(height) / 2.0f - 5.0f, 10.0f, 10.0f }, morvel::fileKindOf(file, isDirectory),
                         isDirectory && folderColour ? folderColour(file.getFullPathName())
                                                     : juce::Colours::transparentBlack);
    g.setColour(isItemSelected ? juce::Colours::white : juce::Colour(morvel::cardHi));
    g.setFont(morvel::font(13.0f, isDirectory ? 1 : 0));
    g.drawFittedText(filename, 20, 0, width - 24, height, juce::Justification::centredLeft, 1, 0.8f);
}

juce::Font MorvelLookAndFeel::getPopupMenuFont()
{
    return morvel::font(14.0f, 0);
}

void MorvelLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                     juce::ComboBox& box)
{
    const auto r = insetByHalf(width, height);
    g.setGradientFill(juce::ColourGradient(juce::Colour(morvel::buttonTop), 0.0f, 0.0f,
                                           juce::Colour(morvel::buttonBottom), 0.0f, float(height), false));
    g.fillRoundedRectangle(r, 5.0f);
    // The argument true counts child components as well; otherwise the box would lose its hover
    // colour while the mouse is over its text label.
    const bool hot = box.isMouseOver(true) && box.isEnabled();
    g.setColour(juce::Colour(hot ? morvel::softBlue : morvel::cardLine2));
    g.drawRoundedRectangle(r, 5.0f, 1.0f);
    const float ax = float(width) - 12.0f;
    const float cy = float(height) / 2.0f;
    juce::Path arrow;
    arrow.addTriangle(ax - 4.0f, cy - 2.0f, ax + 4.0f, cy - 2.0f, ax, cy + 3.0f);
    g.setColour(juce::Colour(morvel::arrowBlue));
    g.fillPath(arrow);
}

juce::Font MorvelLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return morvel::font(12.5f, 1);
}

juce::Font MorvelLookAndFeel::getLabelFont(juce::Label& label)
{
    // A label given one of the program's fonts keeps it (titles, captions, readouts); any
    // other label still carries JUCE's default font and gets the window's label font.
    const auto own = label.getFont();
    if (own.getTypefaceName() == morvel::fontFamily)
        return own;
    return morvel::font(12.5f, 0);
}

void MorvelLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float,
                                         float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const bool enabled = slider.isEnabled();
    if (style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical)
    {
        const juce::Rectangle<float> body(float(x) + 0.5f, float(y) + 0.5f, std::max(0.0f, float(width) - 1.0f),
                                          std::max(0.0f, float(height) - 1.0f));
        g.setColour(juce::Colour(morvel::deepNavy));
        g.fillRoundedRectangle(body, 5.0f);
        // The fill runs between anchor and sliderPos in either direction. On a horizontal bar with
        // zero at x 100, a value at 150 fills 100 to 150 and one at 50 fills 50 to 100, hence the
        // smaller x and the absolute distance below. Without a symmetric range the left edge is
        // the anchor.
        float anchor = body.getX();
        if (isSymmetric(slider))
        {
            anchor = float(slider.getPositionOfValue(0.0));
            if (style == juce::Slider::LinearBarVertical)
                anchor = float(slider.getHeight()) - anchor;
        }
        const bool hot = hotOrDragging(slider);
        if (enabled)
        {
            g.setColour(juce::Colour(hot ? morvel::barFillHot : morvel::barFill));
            g.fillRoundedRectangle(std::min(sliderPos, anchor), body.getY() + 1.0f, std::abs(sliderPos - anchor),
                                   body.getHeight() - 2.0f, 4.0f);
        }
        g.setColour(juce::Colour(hot ? morvel::softBlue : morvel::cardLine2));
        g.drawRoundedRectangle(body, 5.0f, 1.0f);
        return;
    }
    const float fx = float(x);
    const float cy = float(y) + float(height) / 2.0f;
    g.setColour(juce::Colour(morvel::trackBlue));
    g.fillRoundedRectangle(fx, cy - 2.5f, float(width), 5.0f, 2.5f);
    if (enabled)
    {
        // The gradient spans the whole track, not just the filled part, so a position keeps its
        // colour while the value moves. The fill starts at the left edge, for a symmetric range
        // too.
        g.setGradientFill(juce::ColourGradient(juce::Colour(morvel::sunYellow), fx, cy, juce::Colour(morvel::sunOrange),
                                               fx + float(width), cy, false));
        g.fillRoundedRectangle(std::min(sliderPos, fx), cy - 2.5f, std::max(0.0f, sliderPos - fx), 5.0f, 2.5f);
    }
    g.setColour(enabled ? juce::Colours::white : juce::Colour(morvel::cardText));
    g.fillEllipse(sliderPos - 7.0f, cy - 7.0f, 14.0f, 14.0f);
}

void MorvelLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float startAngle, float endAngle, juce::Slider& slider)
{
    const float iw = std::max(0.0f, float(width) - 6.0f);
    const float ih = std::max(0.0f, float(height) - 6.0f);
    const float cx = float(x) + 3.0f + iw / 2.0f;
    const float cy = float(y) + 3.0f + ih / 2.0f;
    const float r = std::min(iw, ih) / 2.0f;
    const float s = r > 30.0f ? 5.0f : 4.0f;
    // The stroke is centred on a, which puts its outer edge on r. At 70 x 50, r is 22, s is 4 and
    // a is 20, so the ring covers radii 18 to 22.
    const float a = r - s / 2.0f;
    const juce::PathStrokeType stroke(s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc(cx, cy, a, a, 0.0f, startAngle, endAngle, true);
    g.setColour(juce::Colour(morvel::trackBlue));
    g.strokePath(track, stroke);

    const float v = startAngle + sliderPos * (endAngle - startAngle);
    // Angles run clockwise from the top. For a symmetric range the arc grows from the middle of
    // the travel, which is where zero sits as long as the slider spreads its values alike on both
    // sides.
    const float o = isSymmetric(slider) ? (startAngle + endAngle) / 2.0f : startAngle;
    const bool enabled = slider.isEnabled();
    // A shorter arc is left out because its rounded caps would still show as a dot. Sorting the
    // two angles lets values on either side of the origin draw alike.
    if (enabled && std::abs(v - o) > 0.01f)
    {
        juce::Path value;
        value.addCentredArc(cx, cy, a, a, 0.0f, std::min(v, o), std::max(v, o), true);
        g.setGradientFill(juce::ColourGradient(juce::Colour(morvel::sunYellow), cx - r, cy + r,
                                               juce::Colour(morvel::sunOrange), cx + r, cy - r, false));
        g.strokePath(value, stroke);
    }

    // Leaves 4 px between the knob and the ring's inner edge at r - s: with r 22 and s 4, k is 14.
    const float k = r - s - 4.0f;
    g.setGradientFill(juce::ColourGradient(juce::Colour(morvel::knobTop), cx, cy - k, juce::Colour(morvel::deepNavy),
                                           cx, cy + k, false));
    g.fillEllipse(cx - k, cy - k, 2.0f * k, 2.0f * k);
    g.setColour(juce::Colour(hotOrDragging(slider) ? morvel::softBlue : morvel::cardLine2));
    g.drawEllipse(cx - k, cy - k, 2.0f * k, 2.0f * k, 1.0f);

    juce::Path pointer;
    // Built upright around the origin, so the rotation has to come before the move to the centre.
    // With k 14 it reaches from 11 px to 3.3 px above the centre before turning.
    pointer.addRoundedRectangle(-1.5f, -k + 3.0f, 3.0f, 0.55f * k, 1.5f);
    pointer.applyTransform(juce::AffineTransform::rotation(v).translated(cx, cy));
    g.setColour(enabled ? juce::Colours::white : juce::Colour(morvel::cardText));
    g.fillPath(pointer);
}

juce::Label* MorvelLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox(slider);
    const auto f = sliderTextBoxFont(slider);
    // The label needs this font itself: getLabelFont keeps a font of the program's family and
    // answers 12.5 plain for others.
    if (label->getFont() != f)
    {
        label->setFont(f);
        label->repaint();
    }
    // Colours set on the label win over the look and feel's table, where Label::textColourId is
    // arrowBlue.
    label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label->setColour(juce::Label::textColourId, juce::Colour(morvel::cardHi));
    return label;
}

juce::Font MorvelLookAndFeel::getSliderPopupFont(juce::Slider&)
{
    return morvel::font(12.0f, 0);
}

juce::Slider::SliderLayout MorvelLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    const int w = slider.getWidth();
    const int h = slider.getHeight();
    juce::Slider::SliderLayout layout;
    if (slider.getSliderStyle() == juce::Slider::LinearBar)
    {
        layout.sliderBounds = { 0, 0, w, h };
        layout.textBoxBounds = { 0, 0, w, h };
    }
    else if (slider.isRotary())
    {
        // The limit keeps the knob's height from going negative: 80 px splits into 60 for the knob
        // and 20 for the text, while at 15 px the text takes everything.
        const int t = std::min(h, 20);
        layout.sliderBounds = { 0, 0, w, h - t };
        layout.textBoxBounds = { 0, h - t, w, t };
    }
    else
    {
        // Likewise across: a width of 200 leaves 126 for the track, and one of 50 leaves none.
        const int t = std::min(w, 74);
        layout.sliderBounds = { 0, 0, w - t, h };
        layout.textBoxBounds = { w - t, 0, t, h };
    }
    return layout;
}
