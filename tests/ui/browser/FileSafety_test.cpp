// The browser touches nothing on disk but the settings and the preset folder: favourites with
// hostile names are only text, removals leave files alone, and showing a file or folder hands
// its path to the desktop's opener as one argument, never to a shell.
#include "BrowserFixture.h"

#include "ui/browser/Favorites.h"

#include <sys/stat.h>

#include <array>
#include <map>

using tq::test::BrowserFixture;
using tq::test::pumpUntil;

namespace
{
/** Every file and folder below `root` with its size, except the settings file. */
std::map<juce::String, juce::int64> listing(const juce::File& root, const juce::File& settings)
{
    // Folders get -1, so a folder and an empty file never look the same. Only paths and sizes are
    // compared: a file rewritten with the same length would go unnoticed.
    std::map<juce::String, juce::int64> out;
    for (const auto& entry : juce::RangedDirectoryIterator(
             root, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        if (entry.getFile() != settings)
            out[entry.getFile().getFullPathName()] = entry.isDirectory() ? -1 : entry.getFileSize();
    return out;
}

/** Every setting but one. */
juce::StringPairArray settingsBut(const char* key)
{
    // The set is read from freshly opened settings, and the key is removed from that copy, not
    // from the stored settings.
    auto all = openSettings()->getAllProperties();
    all.remove(key);
    return all;
}

// Puts a stub named xdg-open at the front of PATH for the length of a test, so the panel's call to
// the opener lands in a script that records what it was given and no file manager starts. PATH
// belongs to the whole process, so TearDown has to put the old value back.
class SafetyFixture : public BrowserFixture
{
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        bin = home.folder.getChildFile("bin");
        ASSERT_TRUE(bin.createDirectory());
        const auto script = bin.getChildFile("xdg-open");
        // The script writes to args.tmp and then renames it to args. The test polls for args, so
        // it cannot catch a file that exists but is only half written. The "\n" line ends matter
        // too: a carriage return after /bin/sh would keep the script from starting.
        ASSERT_TRUE(script.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + bin.getFullPathName()
                                               + "/args.tmp\"\nmv \"" + bin.getFullPathName() + "/args.tmp\" \""
                                               + bin.getFullPathName() + "/args\"\n",
                                           false, false, "\n"));
        // Without the execute permission the lookup would pass over the stub and go on to a real
        // opener further along PATH.
        ASSERT_EQ(chmod(script.getFullPathName().toRawUTF8(), 0700), 0);
        const char* path = std::getenv("PATH");
        // getenv returns null when PATH is unset, and a std::string must not be built from null.
        oldPath = path != nullptr ? path : "";
        ::setenv("PATH", (bin.getFullPathName().toStdString() + ":" + oldPath).c_str(), 1);
    }

    void TearDown() override
    {
        ::setenv("PATH", oldPath.c_str(), 1);
        BrowserFixture::TearDown();
    }

    /** The arguments the stub opener got last: their count, then the first. */
    juce::StringArray openerArguments()
    {
        const auto args = bin.getChildFile("args");
        // When the opener is not called in time, the empty list makes the callers' check for two
        // lines fail.
        if (!pumpUntil([&] { return args.existsAsFile(); }))
            return {};
        juce::StringArray lines;
        lines.addLines(args.loadFileAsString().trimEnd());
        // The file is deleted so that the next call waits for a new one and does not read the
        // previous answer again.
        args.deleteFile();
        return lines;
    }

    juce::File bin;
    std::string oldPath;
};
} // namespace

// Every favourites operation runs with names that would be dangerous as paths or shell text, and
// the disk and the other settings are compared before and after. Favourite folders are addressed
// by index paths such as { 1 }, so their names are never needed to find anything.
TEST_F(SafetyFixture, HostileFavouriteNamesChangeOnlyTheFavouritesSetting)
{
    auto& b = open();
    const auto settingsFile = openSettings()->getFile();
    writeLines("folders", { music.getFullPathName() });
    // The snapshot is taken after the places were written and before the first favourite is added,
    // so only the favourites operations can make a difference.
    const auto before = listing(home.folder, settingsFile);
    const auto otherSettings = settingsBut("favorites");

    const std::array<const char*, 6> names { "..", "../x", "/", "a/b", "$(touch x)", "`touch y`" };
    for (const char* name : names)
        b.addFavoriteFolder({}, name);
    auto favorites = Favorites::load();
    ASSERT_EQ(favorites.root.folders.size(), names.size());
    for (int i = 0; i < static_cast<int>(names.size()); ++i)
    {
        // Appending "/.." gives every name a part that climbs a folder, for example "a/b/..", to
        // show that renaming moves nothing on disk either.
        b.renameFavoriteFolder({ i }, favorites.root.folders[static_cast<std::size_t>(i)].name + "/..");
        b.addToFavorites(music.getChildFile("A.wav"), { i });
    }
    b.moveReference({ 0 }, music.getChildFile("A.wav").getFullPathName(), { 1 });
    b.removeReference({ 1 }, music.getChildFile("A.wav").getFullPathName());
    b.showFavorites(true);
    // Index 0 is removed each time because the remaining folders move up. The favourites are
    // loaded afresh for each check, so the loop ends on the stored state.
    while (!Favorites::load().root.folders.empty())
        b.removeFavoriteFolder({ 0 });

    EXPECT_EQ(listing(home.folder, settingsFile), before);
    auto after = settingsBut("favorites");
    after.remove("lastBrowserRoot"); // the favourites view was shown
    auto expected = otherSettings;
    expected.remove("lastBrowserRoot");
    EXPECT_EQ(after, expected);
    // A name run as a command would leave its file in the working directory, which the listing of
    // the home folder does not cover.
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("x").exists());
}

TEST_F(SafetyFixture, ShowingAFileOrFolderHandsItsFolderToTheOpenerAsOneArgument)
{
    auto& b = open();
    // The names cover command substitution in both spellings, both kinds of quotes, repeated
    // blanks and a leading dash.
    for (const char* name : { "$(touch marker)", "`touch marker`", "a \"quoted\" 'folder'", "two  blanks", "-dash" })
    {
        SCOPED_TRACE(name);
        const auto folder = music.getChildFile(name);
        ASSERT_TRUE(folder.createDirectory());
        const auto file = folder.getChildFile("x.wav");
        writeImpulse(file);
        FileBrowser::FolderList folders;

        // Result 1 on a file opens the folder that holds it; the same result on a folder, further
        // down, opens that folder itself.
        b.fileMenuResult(1, file, folders);
        auto args = openerArguments();
        ASSERT_EQ(args.size(), 2);
        // One argument means that the path was not split. Through an unquoted shell word "two
        // blanks" would arrive as two.
        EXPECT_EQ(args[0], "1");
        EXPECT_EQ(args[1], folder.getFullPathName());

        b.fileMenuResult(1, folder, folders);
        args = openerArguments();
        ASSERT_EQ(args.size(), 2);
        EXPECT_EQ(args[1], folder.getFullPathName());

        EXPECT_FALSE(music.getChildFile("marker").exists());
        EXPECT_FALSE(folder.getChildFile("marker").exists());
        // A marker would appear in the directory the command ran in, so the likely ones are
        // checked: the parent, the folder itself and the working directory.
        EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("marker").exists());
    }
}

TEST_F(SafetyFixture, RemovingPlacesAndHidingThemLeavesTheFoldersOnDisk)
{
    const auto amps = home.folder.getChildFile("Amps");
    ASSERT_TRUE(amps.createDirectory());
    ASSERT_TRUE(home.folder.getChildFile("Documents").createDirectory());
    writeLines("folders", { amps.getFullPathName() });
    auto& b = open();
    const auto settingsFile = openSettings()->getFile();
    const auto before = listing(home.folder, settingsFile);
    // The three results are removing a user's place, hiding a standard one and showing the hidden
    // ones again. Each may change the settings, which the listing leaves out, but no folder.
    b.placeMenuResult(1, amps, true);
    b.placeMenuResult(2, home.folder.getChildFile("Documents"), false);
    b.placeMenuResult(3, home.folder, false);
    EXPECT_EQ(listing(home.folder, settingsFile), before);
}
