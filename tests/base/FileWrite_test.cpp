/*
 * Checks a file replacement that either lands whole or leaves the old file as it was. The tests
 * write through it under normal conditions, under a file size limit, with a name of maximum length
 * and to targets that can't be written. After the writes they also count the folder's entries,
 * because a leftover temporary file would show up there.
 */
#include "base/FileWrite.h"

#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using tq::test::withFileSizeLimit;

TEST(FileWrite, ReplacesTheFileWholeAndKeepsItsPermissions)
{
    tq::test::TempFolder temp;
    const auto file = temp.file("list.txt");
    ASSERT_TRUE(file.replaceWithText("old"));
    // 0640 differs from the usual 0644 of a new file, so permissions that were not carried over to
    // the replacement would be noticed.
    ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0640), 0);

    const juce::String text = juce::String::fromUTF8("neu \xc2\xb5\n") + juce::String::repeatedString("x", 100000);
    juce::String error;
    ASSERT_TRUE(tq::replaceFileChecked(file, text, &error)) << error;
    EXPECT_EQ(file.loadFileAsString(), text);
    struct stat st = {};
    ASSERT_EQ(::stat(file.getFullPathName().toRawUTF8(), &st), 0);
    // The mask removes the file type bits that st_mode also contains.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(
        temp.path().getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // Counts hidden files too, which the check before it leaves out; a temporary file with a
    // leading dot would appear just here.
    EXPECT_EQ(temp.path().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1)
        << "no temporary file left";
}

TEST(FileWrite, AFullDiskKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    tq::test::TempFolder temp;
    // 400 bytes of old content, well below the limit of 1000 that applies later.
    const auto file = temp.file("Plugins.xml");
    const juce::String old = juce::String::repeatedString("old ", 100);
    ASSERT_TRUE(file.replaceWithText(old));

    // JUCE's writer renames a cut file over the old one here; ours refuses and reports it.
    for (const std::size_t size : { std::size_t { 1001 }, std::size_t { 64 * 1024 } })
    {
        SCOPED_TRACE(size);
        // The result comes back as a number: 0 means written, 1 refused with a message, 2 refused
        // without one. Only 1 is right here.
        const int code = withFileSizeLimit(1000, [&] {
            const juce::MemoryBlock bytes(size, true);
            juce::String error;
            const bool ok = tq::replaceFileChecked(file, bytes, &error);
            return ok ? 0 : (error.isNotEmpty() ? 1 : 2);
        });
        EXPECT_EQ(code, 1);
        EXPECT_EQ(file.loadFileAsString(), old);
        EXPECT_EQ(temp.path().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
    }
    // Within the limit the same write lands.
    EXPECT_EQ(withFileSizeLimit(1000, [&] { return tq::replaceFileChecked(file, juce::String("short")) ? 0 : 1; }), 0);
    EXPECT_EQ(file.loadFileAsString(), "short");
}

// A temporary name made by adding to the full file name would pass 255 bytes and could not be
// created. The first round creates the file and the second replaces it, so both paths meet the
// limit.
TEST(FileWrite, WritesAndReplacesAFileWhoseNameTakesAllTheBytesANameMayHave)
{
    // 85 Chinese characters of three bytes each: the 255 bytes a file name may take, as a preset
    // named in Chinese or Devanagari does.
    tq::test::TempFolder temp;
    juce::String name;
    for (int i = 0; i < 85; ++i)
        name += juce::String::charToString(static_cast<juce::juce_wchar>(0x4e00 + i));
    ASSERT_EQ(name.getNumBytesAsUTF8(), 255u);
    const auto file = temp.file(name);
    for (const char* text : { "first", "second, over the first" })
    {
        SCOPED_TRACE(text);
        juce::String error;
        ASSERT_TRUE(tq::replaceFileChecked(file, juce::String(text), &error)) << error;
        EXPECT_EQ(file.loadFileAsString(), text);
        EXPECT_EQ(temp.path().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1)
            << "no temporary file left";
    }
}

// Refusal has to come with a message, and a missing parent folder must not be created along the
// way, which the last check confirms.
TEST(FileWrite, RefusesAFolderAndAMissingParent)
{
    tq::test::TempFolder temp;
    juce::String error;
    EXPECT_FALSE(tq::replaceFileChecked(temp.path(), juce::String("x"), &error));
    EXPECT_TRUE(error.isNotEmpty());
    EXPECT_FALSE(tq::replaceFileChecked(temp.file("no/such/file"), juce::String("x"), &error));
    EXPECT_FALSE(temp.file("no").exists());
}
} // namespace
