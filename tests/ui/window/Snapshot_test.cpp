// The snapshot tool as a program: its pictures, its options and its exit codes.
#include "app/TonquaderProcessor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>

namespace
{
// Gives each test a directory of its own and a way to start the tool in it. Whatever the last run
// wrote to its error stream stays in output, so a failed check can print it.
class Snapshot : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("tq-snapshot-test-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        // mkdtemp overwrites the six X of the pattern in place with the name it made, so the
        // string has to be writable and folder can only be set from it afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = juce::File(pattern);
    }
    void TearDown() override { folder.deleteRecursively(); }

    /** Runs the tool; its exit code, read once. */
    int run(const juce::StringArray& arguments)
    {
        juce::StringArray command { TQ_SNAPSHOT };
        command.addArray(arguments);
        juce::ChildProcess child;
        // The two negative results lie outside the codes the tests expect (0, 1 and 2), so a tool
        // that fails to start or does not end can't pass for one that refused its arguments.
        if (!child.start(command, juce::ChildProcess::wantStdErr))
            return -1;
        // Reading comes before waiting. It empties the pipe until the tool closes it; a tool that
        // wrote more than the pipe holds would otherwise block while this side waited for its end.
        output = child.readAllProcessOutput();
        if (!child.waitForProcessToFinish(120000))
        {
            child.kill();
            return -2;
        }
        return int(child.getExitCode());
    }

    juce::File file(const char* name) const { return folder.getChildFile(name); }

    juce::File folder;
    juce::String output;
};
} // namespace

TEST_F(Snapshot, PaintsTheWindowInEveryLanguage)
{
    for (const char* lang : { "de", "en", "es", "fr", "zh", "hi", "ru" })
    {
        SCOPED_TRACE(lang);
        const auto out = file((juce::String(lang) + ".png").toRawUTF8());
        ASSERT_EQ(run({ "--lang", lang, "--out", out.getFullPathName() }), 0) << output;
        const auto image = juce::ImageFileFormat::loadFrom(out);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), 1240);
        EXPECT_EQ(image.getHeight(), 820);
        // The size alone would also fit an empty picture. One pixel of an exact opaque colour, at
        // x = 342, shows that the card was really painted.
        EXPECT_EQ(image.getPixelAt(16 + 326, 500), juce::Colour(0xff1d3b66)) << "the card's column separator";
    }
}

TEST_F(Snapshot, RestoresAStateAndTakesWidthAndScale)
{
    juce::MemoryBlock bytes;
    {
        // The processor lives only in this block: its state is copied out and it is gone before
        // the tool starts one of its own.
        TonquaderProcessor processor;
        processor.getStateInformation(bytes);
    }
    const auto state = file("state.bin");
    ASSERT_TRUE(state.replaceWithData(bytes.getData(), bytes.getSize()));

    struct Case
    {
        const char* name;
        juce::StringArray options;
        int width, height;
    };
    // The scale multiplies both sides of the picture, so a width of 1330 at 1.5 gives 1995 by 1230
    // (820 * 1.5). No two rows share a width, so a picture left in view.png by an earlier row
    // would fail the check.
    const Case cases[] = {
        { "as saved: side panel closed, no scale", {}, 1240, 820 },
        { "catalogue", { "--width", "1600" }, 1600, 820 },
        { "file browser at 1.5", { "--width", "1330", "--scale", "1.5" }, 1995, 1230 },
        { "twice the size", { "--scale", "2" }, 2480, 1640 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto out = file("view.png");
        juce::StringArray arguments { "--state", state.getFullPathName(), "--out", out.getFullPathName() };
        arguments.addArray(c.options);
        ASSERT_EQ(run(arguments), 0) << output;
        const auto image = juce::ImageFileFormat::loadFrom(out);
        EXPECT_EQ(image.getWidth(), c.width);
        EXPECT_EQ(image.getHeight(), c.height);
    }
}

TEST_F(Snapshot, RefusesBadArgumentsAndForeignStates)
{
    const auto foreign = file("foreign.bin");
    ASSERT_TRUE(foreign.replaceWithText("not a project"));
    // A wrapped document whose unquoted value hides nested elements, as JUCE's parser reads it.
    const auto hidden = file("hidden.bin");
    {
        juce::XmlElement placeholder("Tonquader");
        juce::MemoryBlock wrapped;
        // Wrapping a harmless element yields a genuine header. Its first four bytes are reused
        // below in front of a length, the hand-made text and a closing zero byte, since the
        // element classes would not write such broken text.
        juce::AudioProcessor::copyXmlToBinary(placeholder, wrapped);
        const juce::String text =
            "<Tonquader><Chain><a x=y\"" + juce::String::repeatedString("<b>", 200000) + "\"/></Chain></Tonquader>";
        juce::MemoryOutputStream out;
        out.write(wrapped.getData(), 4);
        out.writeInt(static_cast<int>(text.getNumBytesAsUTF8() + 1));
        out << text;
        out.writeByte(0);
        ASSERT_TRUE(hidden.replaceWithData(out.getData(), out.getDataSize()));
    }
    const auto out = file("x.png").getFullPathName();
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        int status;
    };
    // Status 2 stands for a state file that was read but refused, 1 for wrong arguments and for
    // files that can't be read or written. A crash on the nested text would not give 2 either.
    const Case cases[] = {
        { "refused state", { "--state", foreign.getFullPathName(), "--out", out }, 2 },
        { "state hiding nested elements", { "--state", hidden.getFullPathName(), "--out", out }, 2 },
        { "missing state file", { "--state", file("none.bin").getFullPathName(), "--out", out }, 1 },
        { "no output", { "--lang", "en" }, 1 },
        { "unknown language", { "--lang", "xx", "--out", out }, 1 },
        { "other width", { "--width", "1300", "--out", out }, 1 },
        { "scale not a number", { "--scale", "big", "--out", out }, 1 },
        { "unknown option", { "--colour", "red", "--out", out }, 1 },
        { "missing value", { "--out" }, 1 },
        { "unwritable output", { "--out", file("missing/x.png").getFullPathName() }, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.arguments), c.status) << c.name << "\n" << output;
    // The rows that name x.png all share this path, so one look after the loop shows that none of
    // them left a picture behind.
    EXPECT_FALSE(file("x.png").exists());
}
