/*
 * Tests the component that wraps the plug-in editor in the standalone window and puts a notice
 * above it while the input is muted. The mute is a juce::Value held by the test, so it changes
 * from either side: a click on the notice writes it, and a change to it shows or hides the notice
 * and moves the editor. These reactions come through the message loop, so the loop has to run
 * before a check. Sizes travel both ways between editor and content. The content has to go before
 * the processor, which still knows the editor.
 */
#include "ui/window/StandaloneContent.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "ui/window/TonquaderEditor.h"

#include <gtest/gtest.h>

#include <memory>

TEST(StandaloneContent, ShowsTheMuteNoticeAboveTheEditorWhileTheInputIsMuted)
{
    TonquaderProcessor processor;
    juce::Value mute(true);
    int settingsShown = 0;
    auto content = std::make_unique<StandaloneContent>(processor, mute, [&] { ++settingsShown; });
    auto* editor = content->getEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(processor.getActiveEditor(), editor);

    EXPECT_TRUE(content->isNoticeShown());
    EXPECT_TRUE(content->notice.isVisible());
    EXPECT_EQ(content->notice.getBounds(),
              juce::Rectangle<int>(0, 0, editor->getWidth(), StandaloneContent::noticeHeight));
    EXPECT_EQ(editor->getPosition(), juce::Point<int>(0, StandaloneContent::noticeHeight));
    EXPECT_EQ(content->getWidth(), editor->getWidth());
    EXPECT_EQ(content->getHeight(), editor->getHeight() + StandaloneContent::noticeHeight);
    EXPECT_FALSE(content->notice.text.getText().isEmpty());
    EXPECT_EQ(content->notice.settingsButton.getButtonText(), i18n::tr("Einstellungen"));
    EXPECT_EQ(content->notice.unmuteButton.getButtonText(), i18n::tr("Einschalten"));

    // triggerClick only posts the click, so the callback has not run until the loop has had its 20
    // ms.
    content->notice.settingsButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(settingsShown, 1);
    EXPECT_TRUE(static_cast<bool>(mute.getValue())) << "the settings leave the mute to the user";

    content->notice.unmuteButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_FALSE(static_cast<bool>(mute.getValue()));
    EXPECT_FALSE(content->isNoticeShown());
    EXPECT_FALSE(content->notice.isVisible());
    // Without the notice the editor moves up to the top and the content loses exactly the height
    // of the notice.
    EXPECT_EQ(editor->getPosition(), juce::Point<int>(0, 0));
    EXPECT_EQ(content->getHeight(), editor->getHeight());

    // Muted again from the audio settings: the notice comes back.
    mute.setValue(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(content->notice.isVisible());
    EXPECT_EQ(content->getHeight(), editor->getHeight() + StandaloneContent::noticeHeight);
}

TEST(StandaloneContent, FollowsTheEditorsSizeAndSizesTheEditorWithTheWindow)
{
    TonquaderProcessor processor;
    juce::Value mute(false);
    StandaloneContent content(processor, mute, {});
    auto* editor = content.getEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(content.notice.isVisible());
    editor->setSize(930, 615);
    EXPECT_EQ(content.getBounds().getWidth(), 930);
    EXPECT_EQ(content.getBounds().getHeight(), 615);

    // The window resizing its content: the editor keeps its aspect ratio.
    content.setSize(1240, 900);
    EXPECT_EQ(editor->getY(), 0);
    // 1240 by 900 is taller than the ratio of 1240 to 820 allows. The editor can't fill it, and
    // the content takes the editor's size instead of keeping an empty strip.
    EXPECT_NEAR(double(editor->getWidth()) / editor->getHeight(), 1240.0 / 820.0, 0.01);
    EXPECT_EQ(content.getWidth(), editor->getWidth());
    EXPECT_EQ(content.getHeight(), editor->getHeight());
}

TEST(StandaloneContent, DeletesTheEditorTheWayTheProcessorExpects)
{
    // The test's main fails any test during which JUCE asserts; deleting an editor the
    // processor still holds would.
    TonquaderProcessor processor;
    juce::Value mute(true);
    // The second round shows that the processor can hand out a new editor once the first has been
    // deleted.
    for (int round = 0; round < 2; ++round)
    {
        auto content = std::make_unique<StandaloneContent>(processor, mute, [] {});
        ASSERT_NE(processor.getActiveEditor(), nullptr);
        content.reset();
        EXPECT_EQ(processor.getActiveEditor(), nullptr);
    }
}
