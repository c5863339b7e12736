// The search text is replaced on the message thread while the directory thread reads it for
// every file it lists. Under the thread sanitizer this shows any unguarded access; in every
// build the final listing must be exactly what the filter lets through.
#include "BrowserFixture.h"

#include <set>

using tq::test::BrowserFixture;
using tq::test::pumpUntil;

namespace
{
/** The folder's entries the browser must list for a search text, worked out without it:
    every folder, and the files of the three kinds whose name holds the text in any case. */
std::set<juce::String> expectedListing(const juce::File& folder, const juce::String& search)
{
    std::set<juce::String> names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto name = entry.getFile().getFileName();
        const auto ext = entry.getFile().getFileExtension().toLowerCase();
        const bool kind = ext == ".nam" || ext == ".pnam" || ext == ".wav" || ext == ".aif" || ext == ".aiff"
                          || ext == ".flac" || ext == ".tonq";
        if (entry.isDirectory() || (kind && name.toLowerCase().contains(search.toLowerCase())))
            names.insert(name);
    }
    return names;
}

std::set<juce::String> listedNames(const juce::DirectoryContentsList& list)
{
    std::set<juce::String> names;
    for (int i = 0; i < list.getNumFiles(); ++i)
        names.insert(list.getFile(i).getFileName());
    return names;
}
} // namespace

TEST_F(BrowserFixture, SearchAndRootChangesWhileListingEndInTheFiltersAnswer)
{
    const auto big = home.folder.getChildFile("big");
    ASSERT_TRUE(big.createDirectory());
    const char* extensions[] = { ".wav", ".NAM", ".txt", ".tonq", ".flac" };
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(big.getChildFile("f" + juce::String(i).paddedLeft('0', 4) + extensions[i % 5]).create());
    for (const char* name : { "dir1", "F49 folder", "zz" })
        ASSERT_TRUE(big.getChildFile(name).createDirectory());

    auto& b = open();
    // Each text lets few files through: the directory list sorts itself at every file it adds,
    // and a listing of thousands would only make the test slow, not the race more likely.
    const juce::StringArray searches { "f1234", "F40", "99.", "x", "f49", "F000", "zz", "f07" };
    juce::Random random(21);
    for (int round = 0; round < 300; ++round)
    {
        if (round % 3 == 0)
            b.setRoot(round % 2 == 0 ? big : music);
        b.searchField.setText(searches[random.nextInt(searches.size())], false);
        b.searchField.onTextChange();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    b.setRoot(big);
    b.searchField.setText("f49", false);
    b.searchField.onTextChange();

    const auto expected = expectedListing(big, "f49");
    ASSERT_EQ(expected.size(), 3u + 80u); // f4900 … f4999 but the text files, and the folders
    EXPECT_TRUE(pumpUntil([&] { return !b.directoryList.isStillLoading() && listedNames(b.directoryList) == expected; },
                          120000));
    EXPECT_EQ(listedNames(b.directoryList), expected);
}
