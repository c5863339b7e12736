// The settings files are read once by the bounded reader and written by JUCE's writer in the
// format of JUCE's properties file: files that JUCE's class wrote (earlier versions, other
// running instances) read the same, files written here read the same with JUCE's class, and
// no value that JUCE's parser would read as markup reaches it unless the reader read it too.
#include "base/AppSettings.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using tq::test::TempHome;

juce::PropertiesFile::Options optionsIn(const juce::File& folder)
{
    auto options = tq::appSettingsOptions();
    options.folderName = folder.getFullPathName();
    options.millisecondsBeforeSaving = -1;
    return options;
}

std::vector<std::pair<juce::String, juce::String>> storedValues()
{
    juce::XmlElement setup("DEVICESETUP");
    setup.setAttribute("deviceType", "JACK");
    setup.setAttribute("audioOutputDeviceName", "system & <more>");
    setup.setAttribute("audioDeviceRate", 48000);
    setup.createNewChildElement("MIDIINPUT")->setAttribute("name", "pedal");
    return {
        { "plain", "value" },
        { "markup characters", "a & b <c> \"d\" 'e'" },
        { "lines", "one\ntwo\r\nthree\ttab" },
        { "unicode", juce::String::fromUTF8("Gr\xc3\xb6\xc3\x9f"
                                            "e \xe9\x9f\xb3 \xf0\x9f\x8e\xb8") },
        { "empty", "" },
        { "favorites", "[{\"name\": \"Amps\", \"path\": \"/home/u/amps\"}]" },
        { "number", "1.25" },
        { "leading space", "  x" },
        { "control characters", juce::String::charToString(1) + juce::String::charToString(0x1f) },
        { "audioSetup", setup.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()) },
        { "a document", "<a x=\"1\"><b y=\"&amp;\"/></a>" },
    };
}

juce::StringPairArray asPairs(const std::vector<std::pair<juce::String, juce::String>>& values)
{
    juce::StringPairArray pairs;
    for (const auto& [key, value] : values)
        pairs.set(key, value);
    return pairs;
}

TEST(SettingsFile, ReadsAndWritesTheFilesOfJucesPropertiesFileAlike)
{
    TempHome home;
    const auto options = optionsIn(home.folder.getChildFile("juce"));
    const auto ours = optionsIn(home.folder.getChildFile("ours"));
    const auto values = storedValues();
    {
        juce::PropertiesFile juces(options);
        tq::SettingsFile mine(ours, tq::kAppSettingsCap);
        for (const auto& [key, value] : values)
        {
            juces.setValue(key, value);
            mine.setValue(key, value);
        }
        ASSERT_TRUE(juces.save());
        ASSERT_TRUE(mine.save());
    }
    EXPECT_EQ(ours.getDefaultFile().loadFileAsString(), options.getDefaultFile().loadFileAsString())
        << "the same values give the same file";

    tq::SettingsFile read(options, tq::kAppSettingsCap);
    EXPECT_EQ(read.getAllProperties(), asPairs(values)) << "a file JUCE wrote reads the same";
    EXPECT_EQ(read.getAllProperties().getAllKeys(), asPairs(values).getAllKeys()) << "in the file's order";
    juce::PropertiesFile juces(ours);
    EXPECT_EQ(juces.getAllProperties(), asPairs(values)) << "a file written here reads the same with JUCE";
    const auto setup = read.getXmlValue("audioSetup");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->getStringAttribute("audioOutputDeviceName"), "system & <more>");
}

TEST(SettingsFile, ValuesJuceWouldReadAsMarkupComeOnlyFromTheReadersTree)
{
    TempHome home;
    const auto options = optionsIn(home.folder);
    // In std::string: JUCE's replace and append take time quadratic in such lengths.
    const auto escaped = [](const std::string& text) {
        std::string out;
        for (const char c : text)
            out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string(1, c);
        return juce::String(out);
    };
    // Built as std::string: every append to a juce::String measures it first.
    std::string names("<a");
    for (int i = 200000; i > 0; --i)
        names += " n" + std::to_string(i) + "=\"\"";
    names += "/>";
    // A device setup whose text as JUCE writes it is exactly as long as a document value may be.
    const auto atCap = juce::String::repeatedString("x", tq::kMaxDocumentValue - 19);
    struct Case
    {
        const char* name;
        juce::String element;  // the VALUE element as stored
        juce::String expected; // empty: the key is left out
    };
    const Case cases[] = {
        { "a text of 100,000 nested elements (a stack overflow in JUCE's parser)",
          "<VALUE name=\"k\" val=\"" + escaped([] {
              std::string nested;
              for (int i = 0; i < 100000; ++i)
                  nested += "<a>";
              return nested;
          }()) + "\"/>",
          {} },
        { "a text of 200,000 distinct names (quadratic in JUCE's name pool)",
          "<VALUE name=\"k\" val=\"" + escaped(names) + "\"/>",
          {} },
        { "a text JUCE reads as markup that is not XML", "<VALUE name=\"k\" val=\"&lt;3 rock\"/>", {} },
        { "a device setup past the length of documents (in time squared for JUCE's parser)",
          "<VALUE name=\"k\"><DEVICESETUP a=\"" + juce::String::repeatedString("&amp;", 20000) + "\"/></VALUE>",
          {} },
        { "a device setup at the length of documents", "<VALUE name=\"k\"><DEVICESETUP a=\"" + atCap + "\"/></VALUE>",
          "<DEVICESETUP a=\"" + atCap + "\"/>" },
        { "a document the reader reads, kept as it stands", "<VALUE name=\"k\" val=\"  &lt;a  x='1' /&gt;\"/>",
          "  <a  x='1' />" },
        { "text that only holds markup", "<VALUE name=\"k\" val=\"a &lt;b&gt; c\"/>", "a <b> c" },
        { "an element with text around it", "<VALUE name=\"k\">text<x y=\"1\"><z/></x>tail</VALUE>",
          "<x y=\"1\"><z/></x>" },
        { "tags in other case, as JUCE's class takes them", "<value name=\"k\" val=\"v\"/>", "v" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto head = juce::String(c.element.startsWith("<value") ? "<properties>" : "<PROPERTIES>");
        const auto tail = juce::String(c.element.startsWith("<value") ? "</properties>" : "</PROPERTIES>");
        ASSERT_TRUE(
            options.getDefaultFile().replaceWithText(head + "<VALUE name=\"other\" val=\"kept\"/>" + c.element + tail));
        const tq::SettingsFile settings(options, tq::kAppSettingsCap);
        EXPECT_EQ(settings.getValue("other"), "kept") << "the file is read";
        EXPECT_EQ(settings.containsKey("k"), c.expected.isNotEmpty());
        EXPECT_EQ(settings.getValue("k"), c.expected);
        // JUCE's holder reads its device setup this way.
        const auto xml = settings.getXmlValue("k");
        EXPECT_EQ(xml != nullptr, c.expected.trimStart().startsWith("<"));
        EXPECT_TRUE(options.getDefaultFile().existsAsFile()) << "never set aside for a value";
    }
}

TEST(SettingsFile, ReadsAsManyValuesAsItsCapAllows)
{
    TempHome home;
    const auto options = optionsIn(home.folder);
    std::string text("<PROPERTIES>");
    for (int i = 0; i < tq::kMaxSettingsValues; ++i)
        text += "<VALUE name=\"k" + std::to_string(i) + "\" val=\"" + std::to_string(i) + "\"/>";
    text += "</PROPERTIES>";
    ASSERT_TRUE(options.getDefaultFile().replaceWithData(text.data(), text.size()));
    const tq::SettingsFile settings(options, tq::kAppSettingsCap);
    const juce::String last(tq::kMaxSettingsValues - 1);
    EXPECT_EQ(settings.getValue("k" + last), last);
    EXPECT_TRUE(options.getDefaultFile().existsAsFile());
}

TEST(SettingsFile, SavesWhenAskedWhenDeletedOrAtOnceAsItsOptionsSay)
{
    TempHome home;
    auto options = optionsIn(home.folder);
    const auto file = options.getDefaultFile();
    const auto stored = [&] { return juce::PropertiesFile(options).getValue("k"); };
    {
        tq::SettingsFile settings(options, tq::kAppSettingsCap);
        settings.setValue("k", "1");
        EXPECT_TRUE(settings.needsToBeSaved());
        EXPECT_FALSE(file.exists()) << "not before it is asked";
        EXPECT_TRUE(settings.saveIfNeeded());
        EXPECT_FALSE(settings.needsToBeSaved());
        EXPECT_EQ(stored(), "1");
        settings.setValue("k", "2");
    }
    EXPECT_EQ(stored(), "2") << "saved when deleted";

    options.millisecondsBeforeSaving = 0;
    {
        tq::SettingsFile settings(options, tq::kAppSettingsCap);
        settings.setValue("k", "3");
        EXPECT_EQ(stored(), "3") << "saved at once";
    }

    options.doNotSave = true;
    {
        tq::SettingsFile settings(options, tq::kAppSettingsCap);
        EXPECT_EQ(settings.getValue("k"), "3");
        settings.setValue("k", "4");
        EXPECT_FALSE(settings.save());
    }
    EXPECT_EQ(stored(), "3") << "never saved";
}
} // namespace
