// How the window draws its texts: the fonts its labels are drawn in, and whether every text
// fits its box without running into its neighbours, in every language.
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "tests/ui/window/WindowTestSupport.h"
#include "ui/common/Morvel.h"
#include "ui/common/MorvelLookAndFeel.h"
#include "ui/window/TonquaderEditor.h"
#include "ui/window/WindowTooltips.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{
/** Sets the interface language for a scope, back to German after it. */
struct TextLanguage
{
    explicit TextLanguage(i18n::Lang lang) { i18n::setPreference(i18n::code(lang)); }
    ~TextLanguage() { i18n::setPreference("de"); }
};

/** JUCE squeezes a label or button text to this share of its width before it cuts it. */
constexpr float textSqueeze = MorvelLookAndFeel::buttonTextSqueeze;

juce::Font drawnLabelFont(juce::Label& label)
{
    return label.getLookAndFeel().getLabelFont(label);
}

/** The room a label leaves its text inside its border. */
int labelTextRoom(juce::Label& label)
{
    return label.getLookAndFeel().getLabelBorderSize(label).subtractedFrom(label.getLocalBounds()).getWidth();
}

/** Every showing component of a kind below `root`. */
template <typename Kind>
std::vector<Kind*> showingOfKind(juce::Component& root)
{
    std::vector<Kind*> found;
    std::function<void(juce::Component&)> visit = [&](juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            if (!child->isVisible() || child->getWidth() <= 0)
                continue;
            if (auto* kind = dynamic_cast<Kind*>(child))
                found.push_back(kind);
            visit(*child);
        }
    };
    visit(root);
    return found;
}

std::string describeText(const juce::Component& c, const juce::String& text)
{
    auto name = c.getName().isNotEmpty() ? c.getName() : c.getComponentID();
    if (auto* parent = c.getParentComponent(); name.isEmpty() && parent != nullptr)
        name = "in " + (parent->getName().isNotEmpty() ? parent->getName() : juce::String(typeid(*parent).name()));
    return (name + " \"" + text + "\"").toStdString();
}

/** Lays the window out for one of its three widths: side panel closed, file browser, catalogue. */
void layOutForWidth(TonquaderProcessor& processor, TonquaderEditor& editor, int width)
{
    processor.view.browserTab = width == 1600;
    editor.setBrowserOpen(width != 1240);
    ASSERT_EQ(editor.getWidth(), width);
}

struct ExpectedLabelFont
{
    const char* name;
    juce::Label* label;
    float height;
    bool bold, italic;
    float kerning;
};
} // namespace

TEST(WindowTexts, LabelsAreDrawnInTheFontTheirPanelGaveThem)
{
    TonquaderProcessor processor;
    TonquaderEditor editor(processor);
    processor.view.browserTab = false;
    editor.setBrowserOpen(true);
    editor.setTunerOpen(true);
    ASSERT_NE(editor.browser, nullptr);
    ASSERT_NE(editor.tunerPanel, nullptr);

    const ExpectedLabelFont labels[] = {
        { "plug-in title", &editor.pluginPanel.title, 18.0f, true, false, 0.0f },
        { "plug-in status", &editor.pluginPanel.status, 12.0f, false, false, 0.0f },
        { "effect caption", &editor.fxPanel.controls[0].label, 12.0f, true, false, 0.0f },
        { "gain-reduction caption", &editor.fxPanel.meterCaption, 12.0f, true, false, 0.0f },
        { "gain-reduction readout", &editor.fxPanel.meterValue, 20.0f, true, false, 0.0f },
        { "tuner heading", &editor.tunerPanel->title, 11.5f, true, false, 0.3f },
        { "browser heading", &editor.browser->titleLabel, 11.5f, true, false, 0.3f },
        { "browser target line", &editor.browser->targetLine, 12.0f, false, true, 0.0f },
        { "header knob label", &editor.headerKnobs[0].label, 12.0f, true, false, 0.0f },
        { "meter caption", &editor.inLabel, 9.5f, true, false, 0.0f },
    };
    for (const auto& c : labels)
    {
        SCOPED_TRACE(c.name);
        auto& label = *c.label;
        const auto drawn = drawnLabelFont(label);
        EXPECT_FLOAT_EQ(drawn.getHeight(), c.height);
        EXPECT_EQ(drawn.isBold(), c.bold);
        EXPECT_EQ(drawn.isItalic(), c.italic);
        EXPECT_FLOAT_EQ(drawn.getExtraKerningFactor(), c.kerning);
        EXPECT_EQ(drawn.getTypefacePtr(), morvel::typeface((c.bold ? 1 : 0) | (c.italic ? 2 : 0)));
    }

    // The catalogue's heading and italic target line, on its own tab.
    processor.view.browserTab = true;
    editor.setBrowserOpen(true);
    ASSERT_NE(editor.catalogue, nullptr);
    const auto heading = drawnLabelFont(editor.catalogue->titleLabel);
    EXPECT_FLOAT_EQ(heading.getHeight(), 11.5f);
    EXPECT_TRUE(heading.isBold());
    EXPECT_FLOAT_EQ(heading.getExtraKerningFactor(), 0.3f);
    EXPECT_TRUE(drawnLabelFont(editor.catalogue->targetLine).isItalic());

    // A label nobody gave a font of the program's typeface gets the window's label font.
    juce::Label plain;
    editor.content.addAndMakeVisible(plain);
    const auto fallback = drawnLabelFont(plain);
    EXPECT_FLOAT_EQ(fallback.getHeight(), 12.5f);
    EXPECT_FALSE(fallback.isBold() || fallback.isItalic());
    EXPECT_EQ(fallback.getTypefacePtr(), morvel::typeface(0));
    editor.content.removeChildComponent(&plain);
}

TEST(WindowTexts, AReadoutIsPaintedInItsOwnFont)
{
    // The painted picture itself: the ink of a bold 20-px readout spans the width of its text
    // in that font, not in the window's 12.5-px label font.
    TonquaderProcessor processor;
    TonquaderEditor editor(processor);
    auto& readout = editor.fxPanel.meterValue;
    readout.setText("-12.5 dB", juce::dontSendNotification);
    readout.setBounds(0, 0, 200, 30);
    readout.setJustificationType(juce::Justification::centredLeft);
    readout.setColour(juce::Label::textColourId, juce::Colours::white);
    readout.setColour(juce::Label::backgroundColourId, juce::Colours::black);
    const auto inkWidth = [&] {
        juce::Image image(juce::Image::ARGB, 200, 30, true);
        juce::Graphics g(image);
        readout.paintEntireComponent(g, false);
        int left = 200, right = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 200; ++x)
                if (image.getPixelAt(x, y).getBrightness() > 0.5f)
                {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return right - left + 1;
    };
    const int drawn = inkWidth();
    const int expected = juce::roundToInt(morvel::font(20.0f, 1).getStringWidthFloat("-12.5 dB"));
    EXPECT_NEAR(drawn, expected, 4) << "the readout is drawn in its own 20-px bold font";
}

TEST(WindowTexts, EveryTextFitsItsBoxAndNoneRunsIntoItsNeighbourInEveryLanguage)
{
    for (const auto lang : i18n::allLanguages)
    {
        TextLanguage language(lang);
        for (const int width : { 1240, 1330, 1600 })
        {
            SCOPED_TRACE(i18n::code(lang) + " at " + juce::String(width));
            TonquaderProcessor processor;
            TonquaderEditor editor(processor);
            layOutForWidth(processor, editor, width);
            editor.setTunerOpen(false);
            auto& content = editor.content;

            // The subtitle ends before the undo button; the rest is cut with an ellipsis.
            EXPECT_LT(content.subtitleArea.getRight(), editor.undoButton.getX());
            EXPECT_GT(content.subtitleArea.getWidth(), 200);

            // Neighbours in the top bar do not overlap.
            std::vector<std::pair<std::string, juce::Rectangle<int>>> top = {
                { "subtitle", content.subtitleArea },
                { "version", editor.versionLabel.getBounds() },
                { "menu", editor.menuButton.getBounds() },
                { "tuner", editor.tunerButton.getBounds() },
                { "browser", editor.browserButton.getBounds() },
                { "undo", editor.undoButton.getBounds() },
                { "redo", editor.redoButton.getBounds() },
                { "presets", editor.presetButton.getBounds() },
                { "new", editor.newButton.getBounds() },
                { "save", editor.saveButton.getBounds() },
                { "in", editor.inLabel.getBounds() },
                { "out", editor.outLabel.getBounds() },
            };
            for (std::size_t i = 0; i < editor.headerKnobs.size(); ++i)
                top.push_back({ "knob label " + std::to_string(i), editor.headerKnobs[i].label.getBounds() });
            for (std::size_t i = 0; i < top.size(); ++i)
                for (std::size_t j = i + 1; j < top.size(); ++j)
                    EXPECT_FALSE(top[i].second.intersects(top[j].second)) << top[i].first << " and " << top[j].first;

            // Every showing label's text fits its room, squeezed at most as far as JUCE goes.
            for (auto* label : showingOfKind<juce::Label>(editor))
            {
                const auto text = label->getText();
                if (text.isEmpty() || label->isBeingEdited() || text.containsChar('\n'))
                    continue;
                const auto font = drawnLabelFont(*label);
                const int lines = std::max(1, int(float(label->getHeight()) / font.getHeight()));
                if (lines > 1)
                    continue; // room to wrap
                EXPECT_LE(font.getStringWidthFloat(text) * textSqueeze, float(labelTextRoom(*label)))
                    << describeText(*label, text);
            }

            // Every showing text button's text fits between its rounded ends.
            auto& laf = editor.getLookAndFeel();
            for (auto* button : showingOfKind<juce::TextButton>(editor))
            {
                const auto text = button->getButtonText();
                if (text.isEmpty())
                    continue;
                const auto font = laf.getTextButtonFont(*button, button->getHeight());
                EXPECT_LE(font.getStringWidthFloat(text) * textSqueeze,
                          float(MorvelLookAndFeel::textButtonRoom(*button, font.getHeight())))
                    << describeText(*button, text);
            }
        }
    }
}

TEST(WindowTexts, ALongButtonTextGetsASmallerFontBeforeItIsCut)
{
    MorvelLookAndFeel laf;
    juce::TextButton button;
    button.setBounds(0, 0, 50, 26);
    button.setButtonText("Neu");
    EXPECT_FLOAT_EQ(laf.getTextButtonFont(button, 26).getHeight(), 13.0f) << "a short text keeps 13 px";
    button.setButtonText("Nouveau");
    const auto smaller = laf.getTextButtonFont(button, 26);
    EXPECT_LT(smaller.getHeight(), 13.0f);
    EXPECT_GE(smaller.getHeight(), 10.0f);
    EXPECT_TRUE(smaller.isBold());
    EXPECT_LE(smaller.getStringWidthFloat("Nouveau") * textSqueeze,
              float(MorvelLookAndFeel::textButtonRoom(button, smaller.getHeight())));
    button.setButtonText("Ein sehr langer Knopftext, der nie hineinpasst");
    EXPECT_FLOAT_EQ(laf.getTextButtonFont(button, 26).getHeight(), 10.0f) << "never below 10 px";
}

TEST(WindowTexts, HindiDigitsAndPunctuationComeFromTheLatinFamily)
{
    // "48.0 kHz" drawn in Hindi keeps the Latin spacing of its digits, point, space and letters.
    for (const int style : { 0, 1 })
    {
        const auto latin = juce::Font(morvel::typefaceFor(i18n::Lang::de, style)).withHeight(13.0f);
        const auto hindi = juce::Font(morvel::typefaceFor(i18n::Lang::hi, style)).withHeight(13.0f);
        for (const char* text : { "48.0 kHz", "0123456789", ".,:;%()+-", "EQ 12.0 dB" })
        {
            SCOPED_TRACE(text);
            EXPECT_NEAR(hindi.getStringWidthFloat(text), latin.getStringWidthFloat(text), 0.01f);
        }
    }
}

TEST(WindowTexts, ChineseHeadingsAreUnspacedAndTallerThanLatinOnes)
{
    {
        TextLanguage language(i18n::Lang::de);
        const auto f = morvel::headingFont(11.5f, 0.3f);
        EXPECT_FLOAT_EQ(f.getHeight(), 11.5f);
        EXPECT_FLOAT_EQ(f.getExtraKerningFactor(), 0.3f);
        EXPECT_TRUE(f.isBold());
    }
    {
        TextLanguage language(i18n::Lang::hi);
        EXPECT_FLOAT_EQ(morvel::headingFont(11.5f, 0.3f).getExtraKerningFactor(), 0.0f);
        EXPECT_FLOAT_EQ(morvel::headingFont(11.5f, 0.3f).getHeight(), 11.5f);
    }
    TextLanguage language(i18n::Lang::zh);
    const auto f = morvel::headingFont(11.5f, 0.3f);
    EXPECT_FLOAT_EQ(f.getExtraKerningFactor(), 0.0f);
    EXPECT_GT(f.getHeight(), 11.5f);
    EXPECT_LE(f.getHeight(), 14.0f) << "still inside the 16-px heading boxes";

    // Drawn: an ideograph of the heading is at least as tall as a Latin capital of a heading.
    const auto inkHeight = [](const juce::Font& font, const juce::String& text) {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText(font, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox(0, -1, false).getHeight();
    };
    const auto latinHeading = juce::Font(morvel::typefaceFor(i18n::Lang::de, 1)).withHeight(11.5f);
    EXPECT_GE(inkHeight(f, juce::String::fromUTF8("\xe4\xbf\xa1")), inkHeight(latinHeading, "S")); // 信
}

TEST(WindowTexts, NoTipCoversTheWindowUntilThePointerMoves)
{
    // A window opening under a resting pointer over the equaliser graph shows no hint over the
    // band knobs; once the user moves the pointer, tips come as usual.
    juce::Component parent;
    parent.setSize(400, 300);
    juce::Label graph;
    graph.setTooltip("Punkte nach oben oder unten ziehen");
    parent.addAndMakeVisible(graph);
    juce::Point<float> pointer(120.0f, 80.0f);
    WindowTooltips tips(&parent, 600, [&pointer] { return pointer; });
    EXPECT_EQ(tips.getTipFor(graph), "");
    EXPECT_EQ(tips.getTipFor(graph), "") << "still resting";
    EXPECT_FALSE(tips.pointerHasMoved());

    // JUCE's own window gives the tip only while the program is in the foreground (with a
    // display); after a move ours gives what it gives.
    juce::TooltipWindow plain(&parent, 600);
    pointer = { 121.0f, 80.0f };
    EXPECT_TRUE(tips.pointerHasMoved());
    EXPECT_EQ(tips.getTipFor(graph), plain.getTipFor(graph));
    pointer = { 120.0f, 80.0f };
    EXPECT_TRUE(tips.pointerHasMoved()) << "moved once is enough";
    EXPECT_EQ(tips.getTipFor(graph), plain.getTipFor(graph));
}
