// What the browser keeps between runs: lines, favourites, folder colours, the preset folder and
// the last root, each read from and written to the shared settings file at every access.
#include "ui/browser/BrowserSettings.h"

#include "catalogue/JsonReader.h"
#include "ui/browser/Favorites.h"
#include "ui/browser/FileBrowser.h"
#include "ui/browser/FolderColours.h"

#include "support/RandomText.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>

namespace
{
using tq::test::TempHome;

// Writes text straight into the settings file, past the functions under test, so that a test can
// plant malformed values or act as a second running instance. The save puts the value in the file
// before the next handle reads it.
void storeRaw(const char* key, const juce::String& value)
{
    auto settings = openSettings();
    settings->setValue(key, value);
    settings->saveIfNeeded();
}

// Opens the settings anew for each call, so it sees what was stored and not what some object still
// holds. An absent key reads as an empty string here; a test that must tell the two apart asks
// containsKey.
juce::String storedRaw(const char* key)
{
    return openSettings()->getValue(key);
}

/** A chain of `levels` folders below the top folder, each named by its depth. */
juce::String nested(int levels)
{
    juce::String json = "{\"name\":\"top\",\"folders\":[";
    for (int i = 1; i <= levels; ++i)
        json << "{\"name\":\"" << i << "\",\"files\":[\"/f" << i << ".nam\"],\"folders\":[";
    // Each level left one array and one object open, so this loop runs as often as the one above,
    // and the return closes the top pair. nested(1) is a top folder holding folder "1" with
    // "/f1.nam".
    for (int i = 1; i <= levels; ++i)
        json << "]}";
    return json + "]}";
}

// Follows the first child only, which is enough for the single chains that nested() makes. A
// folder without children counts 0, so top with "1" and "2" below it gives 2.
int depthOf(const Favorites::Folder& folder)
{
    return folder.folders.empty() ? 0 : 1 + depthOf(folder.folders.front());
}

/** A random folder `depth` levels below the top, with sub-folders down to `deepest`: names and
    references of random texts, the references of one folder distinct and never empty. */
Favorites::Folder randomFolder(std::mt19937& rng, int depth, int deepest)
{
    Favorites::Folder folder;
    folder.name = tq::test::randomText(rng, tq::test::randomLength(rng, 2000));
    // The draw is made once and counted down: a draw of 4 runs four times, a draw of 0 not at all.
    for (int i = std::uniform_int_distribution<int>(0, 4)(rng); --i >= 0;)
    {
        // Loading drops empty and repeated references. The 1 + and the contains check keep both
        // out, or a tree would differ from its read-back for that reason alone.
        const auto file = tq::test::randomText(rng, 1 + tq::test::randomLength(rng, 4000));
        if (!folder.files.contains(file))
            folder.files.add(file);
    }
    // A few branches near the top, each going on as a chain down to `deepest`.
    const int children = depth == 0        ? std::uniform_int_distribution<int>(1, 3)(rng)
                         : depth < 2       ? std::uniform_int_distribution<int>(0, 2)(rng)
                         : depth < deepest ? 1
                                           : 0;
    // The recursion ends because a folder at `deepest` gets no children. With `deepest` 4 there
    // are at most 3 × 2 = 6 branches at depth 2, and each goes on singly through depths 3 and 4.
    for (int i = 0; i < children; ++i)
        folder.folders.push_back(randomFolder(rng, depth + 1, deepest));
    return folder;
}

// Compares the UTF-8 bytes, so a character that was replaced or lost on the way through the file
// counts as a difference.
bool sameText(const juce::String& a, const juce::String& b)
{
    return a.toStdString() == b.toStdString();
}

// Compares names, references and sub-folders in order, so a reordered list is a difference too.
// The sizes are checked first because the loops index `b` by the lengths of `a`.
bool sameFolder(const Favorites::Folder& a, const Favorites::Folder& b)
{
    if (!sameText(a.name, b.name) || a.files.size() != b.files.size() || a.folders.size() != b.folders.size())
        return false;
    for (int i = 0; i < a.files.size(); ++i)
        if (!sameText(a.files[i], b.files[i]))
            return false;
    for (std::size_t i = 0; i < a.folders.size(); ++i)
        if (!sameFolder(a.folders[i], b.folders[i]))
            return false;
    return true;
}
} // namespace

TEST(BrowserSettings, ReadLinesDropsBlankEntriesAndKeepsTheRestAsStored)
{
    TempHome home;
    storeRaw("folders", "/a\n\n  \n /b \n/c");
    // Of the five stored lines the empty one and the one of two spaces go. " /b " keeps its outer
    // spaces, since they may belong to the path.
    EXPECT_EQ(readLines("folders"), juce::StringArray({ "/a", " /b ", "/c" }));
    // A key that was never stored gives no lines, not one empty line.
    EXPECT_TRUE(readLines("hiddenPlaces").isEmpty());

    writeLines("folders", { "/x", "/y" });
    EXPECT_EQ(storedRaw("folders"), "/x\n/y");
}

TEST(BrowserSettings, EveryAccessSeesWhatAnotherInstanceWroteLast)
{
    TempHome home;
    writeLines("folders", { "/mine" });
    storeRaw("folders", "/theirs"); // another instance, through its own handle
    // A value remembered from the earlier writeLines would still be "/mine" here, so the read has
    // to go back to the file.
    EXPECT_EQ(readLines("folders"), juce::StringArray({ "/theirs" }));
    writeLines("folders", { "/mine again" });
    EXPECT_EQ(storedRaw("folders"), "/mine again");
    // A key written by the other instance stays when this one writes a different key.
    storeRaw("hiddenPlaces", "/hidden");
    writeLines("folders", { "/third" });
    // Writing back a whole set of values held since the first write would have lost this key.
    EXPECT_EQ(readLines("hiddenPlaces"), juce::StringArray({ "/hidden" }));
}

TEST(Favorites, LoadDropsEmptyAndRepeatedReferencesAndSaveWritesEveryPropertyOnOneLine)
{
    TempHome home;
    // The top folder has no "files" and A has no "folders", so this also covers lists that are
    // absent: they load as empty.
    storeRaw("favorites", R"({"name":"x","folders":[{"name":"A","files":["","/m/a.nam","/m/a.nam"]}]})");
    auto favorites = Favorites::load();
    EXPECT_EQ(favorites.root.name, "x");
    ASSERT_EQ(favorites.root.folders.size(), 1u);
    EXPECT_EQ(favorites.root.folders[0].name, "A");
    EXPECT_EQ(favorites.root.folders[0].files, juce::StringArray({ "/m/a.nam" }));

    favorites.save();
    const auto text = storedRaw("favorites");
    EXPECT_FALSE(text.containsChar('\n'));
    const auto parsed = juce::JSON::parse(text);
    ASSERT_TRUE(parsed.isObject());
    for (const auto& folder : { parsed, parsed["folders"][0] })
    {
        auto* props = folder.getDynamicObject();
        ASSERT_NE(props, nullptr);
        // The property set keeps the order of insertion, so the indices below check the order in
        // which the writer puts the properties as well as their names.
        const auto& names = props->getProperties();
        ASSERT_EQ(names.size(), 3);
        EXPECT_EQ(names.getName(0).toString(), "name");
        EXPECT_EQ(names.getName(1).toString(), "folders");
        EXPECT_EQ(names.getName(2).toString(), "files");
        // A has no sub-folders and the top folder no references; both must still be written as
        // empty arrays, not left out.
        EXPECT_TRUE(folder["folders"].isArray());
        EXPECT_TRUE(folder["files"].isArray());
    }
}

TEST(Favorites, TextsThatAreNotAnObjectReadAsEmptyFavorites)
{
    TempHome home;
    // A settings file may come from anywhere: nesting that would exhaust the stack of a
    // recursive parser reads as nothing too.
    const juce::String deep = "{\"folders\":" + juce::String::repeatedString("[", 200000);
    // The cases are an empty text, texts that are no valid JSON or break off, and valid JSON whose
    // outermost value is an array, a number or a string. None may leave a half-filled tree.
    for (const juce::String& text : { juce::String(), juce::String("not json"), juce::String("[1,2]"),
                                      juce::String("5"), juce::String("\"text\""), juce::String("{\"name\":"), deep })
    {
        // The trace is cut because the deep text has more than 200000 characters.
        SCOPED_TRACE(text.substring(0, 40));
        storeRaw("favorites", text);
        const auto favorites = Favorites::load();
        EXPECT_EQ(favorites.root.name, "");
        EXPECT_TRUE(favorites.root.folders.empty());
        EXPECT_TRUE(favorites.root.files.isEmpty());
    }
}

TEST(Favorites, NestingIsCutSixteenLevelsBelowTheTopAndTheCutIsGoneAfterSaving)
{
    TempHome home;
    // Two levels more than are kept, so that folders 17 and 18 have to go.
    storeRaw("favorites", nested(18));
    auto favorites = Favorites::load();
    EXPECT_EQ(depthOf(favorites.root), 16);
    favorites.save();
    // "/f17.nam" lies in the first folder beyond the cut and "/f16.nam" in the deepest one kept.
    // save() writes the shortened tree, so loading and saving removes the deeper references from
    // the file for good.
    EXPECT_FALSE(storedRaw("favorites").contains("/f17.nam"));
    EXPECT_TRUE(storedRaw("favorites").contains("/f16.nam"));
    EXPECT_EQ(depthOf(Favorites::load().root), 16);
}

TEST(Favorites, RandomTreesReadBackIdentical)
{
    TempHome home;
    // The fixed seed lets a failing round be repeated with the same standard library.
    std::mt19937 rng(1218);
    for (int round = 0; round < 60; ++round)
    {
        SCOPED_TRACE(round);
        Favorites favorites;
        // Every fourth round, 15 of the 60, reaches down to maxDepth, where a folder must still
        // survive; the others stop at level 4.
        favorites.root = randomFolder(rng, 0, round % 4 == 0 ? Favorites::maxDepth : 4);
        ASSERT_TRUE(favorites.save());
        const auto back = Favorites::load();
        EXPECT_TRUE(back.readable);
        EXPECT_TRUE(sameFolder(back.root, favorites.root));
    }

    // Characters that markup and text readers like to treat apart.
    Favorites edges;
    Favorites::Folder edge;
    // Among these are the byte order mark, noncharacters, the Unicode next-line and line separator
    // characters and the highest code point. The last two values lie above 0xffff and take four
    // bytes in UTF-8.
    for (const juce::uint32 c : { 0xfeffu, 0xfffeu, 0xffffu, 0x85u, 0x2028u, 0x7fu, 0x10ffffu, 0x1fffeu })
        edge.name += juce::String::charToString(static_cast<juce::juce_wchar>(c));
    edge.files = { "<a>&amp;</a>", " \t\r\n", "\"\\" };
    edges.root.folders = { edge };
    ASSERT_TRUE(edges.save());
    EXPECT_TRUE(sameFolder(Favorites::load().root, edges.root));

    // Up to the reader's cap; past it the stored favourites stay as they were.
    Favorites large;
    // With its slash the reference is maxReplyBytes - 99 characters long, which leaves 99 bytes
    // for the braces, property names and quotes around it.
    large.root.files = { "/" + juce::String::repeatedString("x", (int) t3k::json::maxReplyBytes - 100) };
    ASSERT_TRUE(large.save());
    EXPECT_EQ(Favorites::load().root.files, large.root.files);
    const auto stored = storedRaw("favorites");
    // The reference alone is now maxReplyBytes + 101 characters long. save() has to refuse it,
    // because a text past the cap could not be loaded again.
    large.root.files.set(0, large.root.files[0] + juce::String::repeatedString("x", 200));
    EXPECT_FALSE(large.save());
    EXPECT_EQ(storedRaw("favorites"), stored);
}

TEST(Favorites, AStoredTextThatCannotBeReadIsNeverSavedOver)
{
    TempHome home;
    Favorites::Folder bell;
    bell.name = "Bell " + juce::String::charToString(7);
    bell.files = { "/music/a.wav" };
    Favorites written;
    written.root.folders = { bell };
    // The text JUCE's writer made of these favourites, which the reader refuses ("\a").
    const auto unreadable = juce::JSON::toString(folderToVar(written.root), true);
    // Guards the premise: if JUCE wrote the bell character in another way, the first case below
    // might be readable and would prove nothing.
    ASSERT_TRUE(unreadable.contains("\\a"));
    for (const juce::String& text : { unreadable, juce::String("{\"name\":"), juce::String("[1]") })
    {
        SCOPED_TRACE(text);
        storeRaw("favorites", text);
        auto favorites = Favorites::load();
        EXPECT_FALSE(favorites.readable);
        // The change makes a wrongly permitted save visible, since the stored text would then
        // differ.
        favorites.root.files.add("/music/new.wav");
        EXPECT_FALSE(favorites.save());
        EXPECT_EQ(storedRaw("favorites"), text);
    }

    // Written by the program's own writer, the same favourites come back whole.
    ASSERT_TRUE(written.save());
    const auto back = Favorites::load();
    ASSERT_EQ(back.root.folders.size(), 1u);
    EXPECT_EQ(back.root.folders[0].name, bell.name);
    EXPECT_EQ(back.root.folders[0].files, bell.files);

    // Nothing stored is no failed read.
    storeRaw("favorites", {});
    // save() refuses after a failed read, so counting an empty text as one would keep the first
    // favourite from ever being stored.
    EXPECT_TRUE(Favorites::load().readable);
}

TEST(Favorites, AllFoldersListsThePreOrderWithLabelsDownThePath)
{
    Favorites favorites;
    Favorites::Folder a, a1, b;
    a.name = "A";
    a1.name = "A1";
    b.name = "B";
    // Folders are held by value, so A1 has to be in `a` before `a` is copied into the root.
    a.folders.push_back(a1);
    favorites.root.folders = { a, b };
    // Each entry pairs a path of child indices with a label; the empty path is the top folder. The
    // position matters to callers, as the menus number their target folders 100 plus the index in
    // this list.
    const auto all = favorites.allFolders();
    ASSERT_EQ(all.size(), 4u);
    const juce::String top = all[0].second; // the translated top label
    EXPECT_TRUE(all[0].first.empty());
    EXPECT_EQ(all[1].first, std::vector<int>({ 0 }));
    EXPECT_EQ(all[1].second, top + " / A");
    EXPECT_EQ(all[2].first, std::vector<int>({ 0, 0 }));
    EXPECT_EQ(all[2].second, top + " / A / A1");
    EXPECT_EQ(all[3].first, std::vector<int>({ 1 }));
    EXPECT_EQ(all[3].second, top + " / B");

    EXPECT_NE(favorites.find({ 0, 0 }), nullptr);
    // One past the last top-level folder, a negative index, and a valid first step followed by a
    // child that A does not have. A path must be valid at each step.
    for (const auto& path : { std::vector<int> { 2 }, std::vector<int> { -1 }, std::vector<int> { 0, 1 } })
        EXPECT_EQ(favorites.find(path), nullptr);
}

TEST(Favorites, SortByNameIsNaturalAndIgnoresCase)
{
    Favorites::Folder ten, nine, b, capitalA;
    ten.name = "10";
    nine.name = "9";
    b.name = "b";
    capitalA.name = "A";
    std::vector<Favorites::Folder> folders { ten, nine, b, capitalA };
    // The digits compare as numbers, which puts 9 before 10 where a plain text comparison would do
    // the opposite.
    std::stable_sort(folders.begin(), folders.end(), sortByName);
    EXPECT_EQ(folders[0].name, "9");
    EXPECT_EQ(folders[1].name, "10");
    EXPECT_EQ(folders[2].name, "A");
    EXPECT_EQ(folders[3].name, "b");
}

TEST(FolderColours, StoredLinesAreReadByTheirLastTabAndHexDigits)
{
    struct Case
    {
        const char* name;
        const char* lines;
        const char* path;
        juce::uint32 argb; // 0: no entry
    };
    // In "#FF-5F:D3.8A" the marks fall out and leave ff5fd38a. "12ff5fd38a" has ten digits, of
    // which the first two are dropped. "/we\tird\tff2aa7ff" splits at the second tab, so the first
    // stays in the path.
    const std::array<Case, 6> cases { {
        { "plain", "/a\tff5fd38a", "/a", 0xff5fd38a },
        { "a later line wins", "/a\tffff0000\n/a\tff00ff00", "/a", 0xff00ff00 },
        { "no tab", "/a ff5fd38a", "/a ff5fd38a", 0 },
        { "stray characters are skipped", "/a\t#FF-5F:D3.8A", "/a", 0xff5fd38a },
        { "more than eight digits keep the last", "/a\t12ff5fd38a", "/a", 0xff5fd38a },
        { "a tab inside the path", "/we\tird\tff2aa7ff", "/we\tird", 0xff2aa7ff },
    } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::StringArray lines;
        // Only the newline separates and no quote characters are given, so the tabs reach the
        // parser untouched.
        lines.addTokens(c.lines, "\n", {});
        std::map<juce::String, juce::Colour> map;
        parseFolderColours(lines, map);
        const auto found = map.find(c.path);
        if (c.argb == 0)
            EXPECT_EQ(found, map.end());
        else
        {
            ASSERT_NE(found, map.end());
            EXPECT_EQ(found->second.getARGB(), c.argb);
        }
    }
}

TEST(FolderColours, SettingAColourStoresLowerCaseHexAndTheDefaultRemovesTheLine)
{
    TempHome home;
    const juce::File folder("/music/Amps");
    FileBrowser::setFolderColour(folder, juce::Colour(0xffff7a2au));
    EXPECT_TRUE(readLines("folderColours").contains("/music/Amps\tffff7a2a"));
    EXPECT_EQ(folderColours().colourOf("/music/Amps").getARGB(), 0xffff7a2au);
    EXPECT_EQ(folderColours().colourOf("/music/amps").getAlpha(), 0) << "paths compare with case";

    // The fully transparent colour stands for "no colour", which is also what colourOf returns for
    // a folder without an entry. Setting it deletes the line and stores no zeros.
    FileBrowser::setFolderColour(folder, juce::Colour(0u));
    EXPECT_FALSE(storedRaw("folderColours").contains("/music/Amps"));
    EXPECT_EQ(folderColours().colourOf("/music/Amps").getAlpha(), 0);
}

TEST(FolderColours, TheColourMenuTicksTheFoldersColourAndDefaultsToYellow)
{
    TempHome home;
    const juce::File green("/music/Green"), plain("/music/Plain");
    FileBrowser::setFolderColour(green, juce::Colour(0xff5fd38au));
    for (const auto& [folder, tickedRow] : { std::pair { green, 3 }, std::pair { plain, 0 } })
    {
        juce::PopupMenu menu;
        FileBrowser::addColourMenu(menu, folder, 200);
        // The iterator stands before the first item, so next() has to succeed before getItem() may
        // be used.
        juce::PopupMenu::MenuItemIterator outer(menu);
        ASSERT_TRUE(outer.next());
        ASSERT_NE(outer.getItem().subMenu, nullptr);
        // All ticked rows are collected, not just the first, so a second tick would fail the
        // comparison. A row's id is the given base plus its position: 200 + 3 for the green stored
        // above.
        std::vector<int> ids, ticked;
        for (juce::PopupMenu::MenuItemIterator it(*outer.getItem().subMenu); it.next();)
        {
            ids.push_back(it.getItem().itemID);
            if (it.getItem().isTicked)
                ticked.push_back(it.getItem().itemID);
        }
        EXPECT_EQ(ids, std::vector<int>({ 200, 201, 202, 203, 204, 205, 206 }));
        EXPECT_EQ(ticked, std::vector<int>({ 200 + tickedRow }));
    }
    FileBrowser::setFolderColour(green, juce::Colour(0u));
}

TEST(PresetFolder, OnlyAnAbsoluteStoredPathNamesTheFolder)
{
    TempHome home;
    const auto documents = home.folder.getChildFile("Documents/Tonquader/Presets");
    EXPECT_EQ(FileBrowser::defaultPresetFolder(), documents);
    struct Case
    {
        const char* stored;
        juce::File expected;
    };
    // A relative path would depend on the working directory, so it falls back to the default just
    // as an empty one does. A leading "~" counts as absolute and is resolved against the home
    // folder.
    const std::array<Case, 5> cases { {
        { "", documents },
        { "Presets", documents },
        { "./x", documents },
        { "/srv/presets", juce::File("/srv/presets") },
        { "~/Mine", home.folder.getChildFile("Mine") },
    } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        storeRaw("presetFolder", c.stored);
        EXPECT_EQ(FileBrowser::presetFolder(), c.expected);
    }
    FileBrowser::setPresetFolder(juce::File("/srv/presets"));
    EXPECT_EQ(storedRaw("presetFolder"), "/srv/presets");
    FileBrowser::setPresetFolder({});
    // storedRaw gives an empty text for an absent key as well; only this check shows that the key
    // stays, with an empty value.
    EXPECT_TRUE(openSettings()->containsKey("presetFolder"));
    EXPECT_EQ(storedRaw("presetFolder"), "");
}

TEST(LastRoot, RememberingTheStoredValueWritesNothing)
{
    TempHome home;
    rememberLastRoot("/music");
    EXPECT_EQ(storedRaw("lastBrowserRoot"), "/music");
    const auto file = openSettings()->getFile();
    // JUCE counts months from 0, so this is 1 January 2001. A time so far back makes any write
    // show, however coarse the file system's time stamps are.
    const auto old = juce::Time(2001, 0, 1, 0, 0);
    ASSERT_TRUE(file.setLastModificationTime(old));
    rememberLastRoot("/music");
    EXPECT_EQ(file.getLastModificationTime(), old);
    // The stored value need not be a path. A different value has to reach the file, which proves
    // that the unchanged time above came from skipping the write.
    rememberLastRoot("favorites");
    EXPECT_NE(file.getLastModificationTime(), old);
    EXPECT_EQ(storedRaw("lastBrowserRoot"), "favorites");
}
