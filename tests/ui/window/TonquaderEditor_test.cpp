#include "ui/window/TonquaderEditor.h"

#include "app/TonquaderProcessor.h"
#include "ui/window/FontLayer.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
bool defaultIsFontLayer()
{
    return dynamic_cast<morvel::FontLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr;
}
} // namespace

TEST(TonquaderEditor, NamedFontsUseTheProgramsTypefaceWhileAWindowExists)
{
    TonquaderProcessor processor;
    ASSERT_FALSE(defaultIsFontLayer());
    {
        auto first = std::make_unique<TonquaderEditor>(processor);
        EXPECT_TRUE(defaultIsFontLayer());
        EXPECT_EQ(juce::Font(14.0f).getTypefacePtr(), morvel::typeface(0));
        EXPECT_EQ(juce::Font(14.0f, juce::Font::bold).getTypefacePtr(), morvel::typeface(1));

        // A second window (a second plug-in instance) shares it; the first one closing keeps it.
        auto second = std::make_unique<TonquaderEditor>(processor);
        first.reset();
        EXPECT_TRUE(defaultIsFontLayer());
        juce::Image image(juce::Image::ARGB, 1240, 820, true);
        juce::Graphics g(image);
        second->paintEntireComponent(g, true);
    }
    EXPECT_FALSE(defaultIsFontLayer()) << "the last window removes it";
    juce::Typeface::clearTypefaceCache();
}

TEST(TonquaderEditor, ALanguageChangeDropsTypefacesCachedByName)
{
    TonquaderProcessor processor;
    auto editor = std::make_unique<TonquaderEditor>(processor);
    for (const char* code : { "zh", "hi", "de" })
    {
        i18n::setPreference(code);
        // The change message is asynchronous.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(juce::Font(14.0f).getTypefacePtr(), morvel::typeface(0)) << code;
    }
    i18n::setPreference("auto");
    editor.reset();
    juce::Typeface::clearTypefaceCache();
}
