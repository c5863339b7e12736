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
};
} // namespace tq::test
