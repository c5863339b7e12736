// Both settings files are read by the bounded reader alone: a file that is refused is renamed
// aside (never deleted) and the program starts with defaults and says so in its status line.
#include "StateTestSupport.h"
#include "app/TonquaderProcessor.h"
#include "base/AppSettings.h"
#include "base/I18n.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace tq::test;

// One file the settings reader must turn down. The name labels the failing case in the trace, and
// write puts the file on disk so that both tests below can run the same table.
struct RefusedCase
{
    const char* name;
    // The cap is passed in because the table is run against two different limits. Only the
    // oversize case uses it; the others are refused for their content.
    std::function<void(const juce::File&, juce::int64 cap)> write;
};

// All opening tags come first, then as many closing tags, so the markup stays balanced: nested(2)
// gives <a><a></a></a>. Depth is therefore the only thing wrong with it.
juce::String nested(int depth)
{
    return juce::String::repeatedString("<a>", depth) + juce::String::repeatedString("</a>", depth);
}

// Joins raw bytes without decoding them, so the invalid UTF-8 sequences below reach the file
// exactly as spelled.
std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

std::vector<RefusedCase> refusedCases()
{
    // The content is captured by value because the writer runs long after this call has returned.
    // A failed ASSERT leaves only the writer, not the test that called it.
    const auto bytes = [](const std::string& content) {
        return [content](const juce::File& f, juce::int64) {
            ASSERT_TRUE(f.replaceWithData(content.data(), content.size()));
        };
    };
    // The two false flags ask for UTF-8 without a byte order mark, and the null line ending leaves
    // line breaks as they are, so the file holds just the given markup.
    const auto text = [](const juce::String& content) {
        return [content](const juce::File& f, juce::int64) {
            ASSERT_TRUE(f.replaceWithText(content, false, false, nullptr));
        };
    };
    return {
        { "300,000 nested elements",
          text("<PROPERTIES><VALUE name=\"k\">" + nested(300000) + "</VALUE></PROPERTIES>") },
        { "a DOCTYPE naming /dev/zero",
          text("<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES [<!ENTITY z SYSTEM \"/dev/zero\">]>"
               "<PROPERTIES><VALUE name=\"language\" val=\"&z;\"/></PROPERTIES>") },
        { "an unquoted value hiding nested elements",
          text("<PROPERTIES><VALUE name=x\"" + juce::String::repeatedString("<b>", 200000) + "\"/></PROPERTIES>") },
        // Overlong '<' and '>' are character data to a byte reader, markup to JUCE's decoder. The
        // padding after the document element keeps its end inside the file for a reader that
        // counts a decoded overlong form as one byte.
        { "58,000 elements nested in overlong UTF-8 (a stack overflow in JUCE's parser)",
          bytes("<PROPERTIES><VALUE name=\"k\" val=\"v\"/>"
                + repeated("\xc0\xbc"
                           "a\xc0\xbe",
                           58000)
                + "</PROPERTIES>" + std::string(400000, ' ')) },
        { "a processing instruction ended early by an overlong '>' hiding a DOCTYPE of /dev/zero",
          bytes("<?xml version=\"1.0\"?><?x ?\xc0\xbe<!DOCTYPE PROPERTIES [<!ENTITY z SYSTEM \"/dev/zero\">]>"
                "<PROPERTIES><VALUE name=\"language\" val=\"&z;\"/></PROPERTIES>?><PROPERTIES/>\n") },
        { "more values than any settings file holds", bytes("<PROPERTIES>" +
                                                            [] {
                                                                std::string values;
                                                                // The loop includes its upper bound, so it writes
                                                                // kMaxSettingsValues + 1 entries, one more than
                                                                // allowed. Each has its own name, so they also count
                                                                // as separate values for a reader that merges
                                                                // duplicates.
                                                                for (int i = 0; i <= tq::kMaxSettingsValues; ++i)
                                                                    values += "<VALUE name=\"k" + std::to_string(i)
                                                                              + "\" val=\"\"/>";
                                                                return values;
                                                            }()
                                                            + "</PROPERTIES>") },
        { "one byte over the cap",
          [](const juce::File& f, juce::int64 cap) {
              // The size is confirmed right after writing, so that a shorter file cannot slip
              // under the limit and turn this into a different case.
              sparseFile(f, cap + 1);
              ASSERT_EQ(f.getSize(), cap + 1);
          } },
    };
}

// Lists plain files of this folder only, without subfolders. The names are sorted because a
// directory listing has no guaranteed order, and the tests compare by position.
juce::StringArray namesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles(juce::File::findFiles, false))
        names.add(f.getFileName());
    names.sort(false);
    return names;
}

TEST(AppSettings, ARefusedFileIsSetAsideAndTheProgramStartsWithDefaultsAndSaysSo)
{
    for (const auto& c : refusedCases())
    {
        SCOPED_TRACE(c.name);
        // Each case gets its own home. A refused file left from the case before would otherwise
        // hold the expected name, and the next one would be set aside under another.
        TempHome home;
        const auto file = tq::appSettingsOptions().getDefaultFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        c.write(file, tq::kAppSettingsCap);
        // Taken before the processor starts, because by then the file has moved. It is the
        // reference for the check that nothing was cut off.
        const auto size = file.getSize();

        // The broken file has to be in place before this constructor runs, since the status line
        // read next must already carry the notice.
        TonquaderProcessor p;
        juce::String status;
        bool isError = false;
        p.readStatus(status, isError);
        EXPECT_EQ(status, i18n::tr("Einstellungsdatei unlesbar – beiseitegelegt als {0}, es gelten die Standardwerte",
                                   { "Tonquader.settings.refused" }));
        EXPECT_TRUE(isError);
        const auto aside = file.getSiblingFile("Tonquader.settings.refused");
        EXPECT_EQ(aside.getSize(), size) << "set aside whole, never deleted";
        // Opening again finds no settings file under the usual name, so not one value of the
        // refused content has come through.
        EXPECT_EQ(tq::openAppSettings()->getAllProperties().size(), 0);
        EXPECT_EQ(tq::takeSettingsNotice(), "") << "said once";

        // The fresh file is written and read again as usual.
        {
            // The inner scope destroys this settings object before the file is opened again, so
            // the value checked below has to come from disk.
            auto settings = tq::openAppSettings();
            settings->setValue("rawPreview", true);
            EXPECT_TRUE(settings->saveIfNeeded());
        }
        EXPECT_TRUE(tq::openAppSettings()->getBoolValue("rawPreview", false));
        EXPECT_EQ(tq::takeSettingsNotice(), "");
        EXPECT_EQ(namesIn(file.getParentDirectory()),
                  juce::StringArray({ "Tonquader.settings", "Tonquader.settings.refused" }));
    }
}

TEST(AppSettings, AnAcceptedFileIsReadAsBeforeAndASecondRefusalGetsAFreeName)
{
    TempHome home;
    const auto file = tq::appSettingsOptions().getDefaultFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                     "  <VALUE name=\"presetFolder\" val=\"/x/&amp;y\"/>\n</PROPERTIES>\n"));
    // The entity in the file comes back decoded: /x/&amp;y is read as /x/&y. An accepted file also
    // stays where it is and leaves no notice.
    EXPECT_EQ(tq::openAppSettings()->getValue("presetFolder"), "/x/&y");
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(tq::takeSettingsNotice(), "");

    // Writes a refusable file under the same name each time. Getting the fallback value shows that
    // the earlier /x/&y does not survive either.
    const auto refuse = [&file] {
        ASSERT_TRUE(file.replaceWithText("<!DOCTYPE PROPERTIES SYSTEM \"/dev/zero\"><PROPERTIES/>"));
        EXPECT_EQ(tq::openAppSettings()->getValue("presetFolder", "default"), "default");
    };
    // Two refusals in a row with no notice taken in between, so the second must neither overwrite
    // the first file nor replace its message.
    refuse();
    refuse();
    const auto names = namesIn(file.getParentDirectory());
    // Exactly two names means both refused files were kept and that merely opening and reading
    // settings does not create a new one.
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0], "Tonquader.settings.refused");
    // Only the beginning and end of the second name are fixed here; what stands between them is
    // left open. The notice must list both names, separated by a comma.
    EXPECT_TRUE(names[1].startsWith("Tonquader.settings") && names[1].endsWith(".refused")) << names[1];
    EXPECT_TRUE(tq::takeSettingsNotice().contains("Tonquader.settings.refused, " + names[1]));
}

TEST(AppSettings, TheWrapperFileIsCheckedWithItsOwnCap)
{
    // The wrapper keeps the processor's state, so its file may be as long as any file the
    // reader reads (one figure for both: a file written up to it reads back), and a 1 GiB value
    // is still refused unread.
    EXPECT_EQ(tq::kWrapperSettingsCap, tq::outside::kDocumentCap);
    EXPECT_LT(tq::kWrapperSettingsCap, juce::int64(1) << 30);
    for (const auto& c : refusedCases())
    {
        SCOPED_TRACE(c.name);
        TempHome home;
        const auto file = home.folder.getChildFile(".config/NAM Tonquader.settings");
        c.write(file, tq::kWrapperSettingsCap);
        // True although the file was refused: it has been moved away and the path is free to open.
        // The last test shows the opposite result, when the file has to stay in place.
        EXPECT_TRUE(tq::checkSettingsFile(file, tq::kWrapperSettingsCap));
        EXPECT_FALSE(file.exists());
        EXPECT_TRUE(file.getSiblingFile("NAM Tonquader.settings.refused").existsAsFile());
        // Taking the notice in every round also empties it, so the next case is compared with its
        // own message alone.
        EXPECT_EQ(tq::takeSettingsNotice(),
                  i18n::tr("Einstellungsdatei unlesbar – beiseitegelegt als {0}, es gelten die Standardwerte",
                           { "NAM Tonquader.settings.refused" }));
    }
}

TEST(AppSettings, ARefusedFileThatCannotBeSetAsideIsNotRead)
{
    TempHome home;
    const auto file = tq::appSettingsOptions().getDefaultFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText("<PROPERTIES><VALUE name=\"k\">" + nested(300000) + "</VALUE></PROPERTIES>"));
    // Renaming a file needs write permission on its folder, not on the file, so a read-only folder
    // is what blocks setting it aside.
    ASSERT_TRUE(file.getParentDirectory().setReadOnly(true));
    // Root may write regardless of the permission bits. If the probe can be created, the rename
    // would succeed too and the test would have nothing to show.
    if (file.getSiblingFile("probe").create().wasOk())
        GTEST_SKIP() << "the folder stays writable (running as root)";
    // With the file still in its place, false is what tells the caller not to open it. The
    // settings opened next are therefore empty.
    EXPECT_FALSE(tq::checkSettingsFile(file, tq::kAppSettingsCap));
    EXPECT_EQ(tq::openAppSettings()->getAllProperties().size(), 0);
    EXPECT_TRUE(file.existsAsFile());
    // The notice names a file that was set aside. None was, so there is nothing to announce.
    EXPECT_EQ(tq::takeSettingsNotice(), "");
    (void) file.getParentDirectory().setReadOnly(false);
}
} // namespace
