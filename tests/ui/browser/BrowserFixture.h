#pragma once
// A browser panel on the screen over a generated folder tree, with a processor and a private
// home (settings, documents, desktop) for each test.
#include "app/TonquaderProcessor.h"
#include "ui/browser/BrowserSettings.h"
#include "ui/browser/FileBrowser.h"

#include "support/MessageLoop.h"
#include "support/TempHome.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tq::test
{
class BrowserFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.folder.isDirectory());
        music = home.folder.getChildFile("music");
        ASSERT_TRUE(music.getChildFile("sub").createDirectory());
        for (const char* name : { "A.wav", "B.wav", "C.wav", "sub/D.wav" })
            writeImpulse(music.getChildFile(name));
        ASSERT_TRUE(music.getChildFile("notes.txt").replaceWithText("not shown"));
        processor = std::make_unique<TonquaderProcessor>();
    }

    void TearDown() override
    {
        browser.reset();
        processor.reset();
    }

    static void writeImpulse(const juce::File& file)
    {
        std::vector<std::int16_t> samples(64, 0);
        samples[0] = 16000;
        writePcm16Wav(file.getFullPathName().toStdString(), samples, 48000);
    }

    /** Builds the panel at its size and puts it on the screen. */
    FileBrowser& open()
    {
        browser = std::make_unique<FileBrowser>(*processor);
        browser->setBounds(0, 0, 306, 662);
        browser->addToDesktop(0);
        browser->setVisible(true);
        return *browser;
    }

    /** Runs the message loop until the folder tree lists `count` top-level items. */
    bool listed(int count)
    {
        return pumpUntil([&] {
            auto* root = browser->fileTree.getRootItem();
            return !browser->directoryList.isStillLoading() && root != nullptr && root->getNumSubItems() == count;
        });
    }

    /** The folder tree's top-level item showing this file. */
    juce::TreeViewItem* itemFor(const juce::File& file)
    {
        auto* root = browser->fileTree.getRootItem();
        for (int i = 0; root != nullptr && i < root->getNumSubItems(); ++i)
            if (root->getSubItem(i)->getUniqueName() == file.getFullPathName())
                return root->getSubItem(i);
        return nullptr;
    }

    /** Clicks an item of a tree through the panel's window, as the mouse does: press, then
        release. Clicks lie a second apart, so no two make a double click. */
    void click(juce::TreeView& tree, juce::TreeViewItem& item, juce::ModifierKeys buttons)
    {
        auto* peer = browser->getPeer();
        ASSERT_NE(peer, nullptr);
        const auto at = browser->getLocalPoint(&tree, item.getItemPosition(true).getCentre()).toFloat();
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        const float pressure = juce::MouseInputSource::defaultPressure;
        clickTime += 1000;
        peer->handleMouseEvent(mouse, at, buttons, pressure, 0.0f, clickTime);
        peer->handleMouseEvent(mouse, at, juce::ModifierKeys(), pressure, 0.0f, clickTime + 50);
    }

    const tq::BlockDesc* block(int slot) const
    {
        for (const auto& b : processor->engine.chain)
            if (b.slot == slot)
                return &b;
        return nullptr;
    }

    int firstOfType(tq::BlockType type) const
    {
        for (const auto& b : processor->engine.chain)
            if (b.type == type)
                return b.slot;
        return -1;
    }

    juce::String status() const
    {
        juce::String text;
        bool error = false;
        processor->readStatus(text, error);
        return text;
    }

    TempHome home;
    juce::File music;
    std::unique_ptr<TonquaderProcessor> processor;
    std::unique_ptr<FileBrowser> browser;
    juce::int64 clickTime = juce::Time::currentTimeMillis();
};
} // namespace tq::test
