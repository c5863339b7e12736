/*
 * Opens and closes whole editor windows and checks what they share with the rest of the process:
 * the default look-and-feel, JUCE's typeface cache and the processor's status. The first window
 * installs a font layer as the default look-and-feel and the last one removes it, so the order of
 * closing matters. Tests that fill the typeface cache clear it after their windows have gone.
 */
#include "ui/window/TonquaderEditor.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "ui/common/FontLayer.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// The default look-and-feel is one object for the whole process, so its dynamic type tells whether
// a window has installed the font layer.
bool defaultIsFontLayer()
{
    return dynamic_cast<morvel::FontLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr;
}
} // namespace

TEST(TonquaderEditor, NamedFontsUseTheProgramsTypefaceWhileAWindowExists)
{
    TonquaderProcessor processor;
    // The processor alone must not install the layer. This also stops the test if a window from
    // elsewhere is still alive.
    ASSERT_FALSE(defaultIsFontLayer());
    {
        auto first = std::make_unique<TonquaderEditor>(processor);
        EXPECT_TRUE(defaultIsFontLayer());
        // Compares typeface objects and not names: index 0 is what a plain font gets, index 1 what
        // a bold one gets.
        EXPECT_EQ(juce::Font(14.0f).getTypefacePtr(), morvel::typeface(0));
        EXPECT_EQ(juce::Font(14.0f, juce::Font::bold).getTypefacePtr(), morvel::typeface(1));

        // A second window (a second plug-in instance) shares it; the first one closing keeps it.
        auto second = std::make_unique<TonquaderEditor>(processor);
        first.reset();
        EXPECT_TRUE(defaultIsFontLayer());
        // Painting the remaining window after the first has closed uses the shared fonts once
        // more; the image itself is not examined.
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
    // JUCE caches typefaces by name. Once typeface(0) has changed with the language, an entry left
    // from the previous one would be returned as a different pointer.
    for (const char* code : { "zh", "hi", "de" })
    {
        i18n::setPreference(code);
        // The change message is asynchronous.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(juce::Font(14.0f).getTypefacePtr(), morvel::typeface(0)) << code;
    }
    i18n::setPreference("auto");
    // The window goes first, so it cannot fill the cache again after it is cleared.
    editor.reset();
    juce::Typeface::clearTypefaceCache();
}

TEST(TonquaderEditor, OpensOnTheStatusTheProcessorAlreadyHas)
{
    // A project restored with a missing file reports it before any window exists.
    const auto gone = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("tq-gone-" + juce::String::toHexString(juce::Random().nextInt64()) + ".nam");
    // Lives outside the inner block, so the source processor is gone and the saved bytes are all
    // that reach the second one.
    juce::MemoryBlock state;
    {
        TonquaderProcessor source;
        // Works on a copy of the chain and hands it back through setChain(). The random file name
        // makes sure that nothing exists at that path.
        auto chain = source.engine.chain;
        ASSERT_FALSE(chain.empty());
        chain[0].file = gone.getFullPathName();
        source.engine.setChain(chain);
        source.getStateInformation(state);
    }
    TonquaderProcessor processor;
    processor.setStateInformation(state.getData(), int(state.getSize()));
    juce::String status;
    bool isError = false;
    processor.readStatus(status, isError);
    ASSERT_TRUE(isError);
    ASSERT_TRUE(status.contains(gone.getFileName())) << status;

    TonquaderEditor editor(processor);
    EXPECT_EQ(editor.content.statusText, status);
    EXPECT_TRUE(editor.content.statusIsError);
    juce::String after;
    // A second read proves that opening the window left the processor's status as it was and did
    // not merely copy it.
    processor.readStatus(after, isError);
    EXPECT_EQ(after, status);

    // A change of language still starts the status afresh.
    editor.retranslate();
    EXPECT_EQ(editor.content.statusText,
              i18n::tr("Bereit – .nam-Modelle und IRs ins Fenster ziehen oder im Browser wählen"));
}
