// The settings files are read once by the bounded reader and written by JUCE's writer in the
// format of JUCE's properties file: files that JUCE's class wrote (earlier versions, other
// running instances) read the same, files written here read the same with JUCE's class and
// with this one, and a file is never set aside or cut for another's save or a full disk.
#include "base/AppSettings.h"

#include "base/OutsideText.h"
#include "support/FileSizeLimit.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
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

TEST(SettingsFile, EveryValueReadsAsJucesClassReadsItAndOnlySafeOnesReachJucesParser)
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
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "<a>";
    // Built as std::string: every append to a juce::String measures it first.
    std::string names("<a");
    for (int i = 200000; i > 0; --i)
        names += " n" + std::to_string(i) + "=\"\"";
    names += "/>";
    // A device setup whose text as JUCE writes it is exactly as long as a document value may be.
    const auto atCap = juce::String::repeatedString("x", tq::kMaxDocumentValue - 19);
    const auto pastCap = juce::String::repeatedString("&amp;", 20000);
    struct Case
    {
        const char* name;
        juce::String element;  // the VALUE element as stored
        juce::String expected; // the value read
        bool safe;             // may be handed to JUCE's parser
    };
    const Case cases[] = {
        { "a text of 100,000 nested elements (a stack overflow in JUCE's parser)",
          "<VALUE name=\"k\" val=\"" + escaped(nested) + "\"/>", juce::String(nested), false },
        { "a text of 200,000 distinct names (quadratic in JUCE's name pool)",
          "<VALUE name=\"k\" val=\"" + escaped(names) + "\"/>", juce::String(names), false },
        { "a text JUCE reads as markup that is not XML", "<VALUE name=\"k\" val=\"&lt;3 rock\"/>", "<3 rock", false },
        { "a device setup past the length of documents (in time squared for JUCE's parser)",
          "<VALUE name=\"k\"><DEVICESETUP a=\"" + pastCap + "\"/></VALUE>", "<DEVICESETUP a=\"" + pastCap + "\"/>",
          false },
        { "a device setup at the length of documents", "<VALUE name=\"k\"><DEVICESETUP a=\"" + atCap + "\"/></VALUE>",
          "<DEVICESETUP a=\"" + atCap + "\"/>", true },
        { "a document the reader reads, kept as it stands", "<VALUE name=\"k\" val=\"  &lt;a  x='1' /&gt;\"/>",
          "  <a  x='1' />", true },
        { "text that only holds markup", "<VALUE name=\"k\" val=\"a &lt;b&gt; c\"/>", "a <b> c", false },
        { "an element with text around it", "<VALUE name=\"k\">text<x y=\"1\"><z/></x>tail</VALUE>",
          "<x y=\"1\"><z/></x>", true },
        { "tags in other case, as JUCE's class takes them", "<value name=\"k\" val=\"v\"/>", "v", false },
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
        EXPECT_TRUE(settings.getValue("k") == c.expected);
        EXPECT_EQ(tq::isSafeXmlValue(settings.getValue("k")), c.safe);
        // JUCE's holder reads its device setup this way, after the check.
        if (c.safe)
        {
            EXPECT_NE(settings.getXmlValue("k"), nullptr);
        }
        EXPECT_TRUE(options.getDefaultFile().existsAsFile()) << "never set aside for a value";
    }
}

/** Random settings values of every kind the program stores or a user types: text from every
    Unicode plane with control characters, quotes, ampersands and markup characters, leading
    white space and '<', documents (some past the length of documents handed to JUCE's parser)
    and texts that are nearly documents. */
class RandomValues
{
public:
    explicit RandomValues(unsigned seed) : rng(seed) {}

    juce::String value()
    {
        switch (pick(8))
        {
            case 0: return text(pick(3) == 0 ? pick(5000) : pick(40));
            case 1: return "<" + text(pick(30));
            case 2: return juce::String::repeatedString(" ", 1 + pick(3)) + "\t\n<" + text(pick(30));
            case 3: return document(pick(10) == 0 ? 70000 + pick(20000) : pick(200));
            case 4: return " " + document(pick(50));
            case 5: return document(pick(50)) + text(1 + pick(3));
            case 6: return "<a x=\"" + text(pick(20)) + "\"/>";
            default: return text(pick(12));
        }
    }

    /** A document nested about as deep as the reader reads one: alone it always reads, in the
        file only when it leaves room for the file's own two levels. */
    juce::String deepDocument()
    {
        const int depth = tq::outside::kMaxDepth - 3 + pick(4);
        juce::XmlElement root("d");
        auto* at = &root;
        for (int level = 1; level < depth; ++level)
            at = at->createNewChildElement("c" + juce::String(pick(3)));
        at->setAttribute("v", text(pick(20)));
        return root.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }

    juce::String text(int length)
    {
        // Built whole: every append to a juce::String measures it first.
        std::u32string out;
        for (int i = 0; i < length; ++i)
            out += static_cast<char32_t>(character());
        return juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::juce_wchar*>(out.c_str())));
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    juce::juce_wchar character()
    {
        static const char special[] = "<>&\"' \t\r\n;#=/!?-";
        switch (pick(6))
        {
            case 0: return static_cast<juce::juce_wchar>(1 + pick(31)); // control characters
            case 1: return static_cast<juce::juce_wchar>(special[pick(static_cast<int>(sizeof(special)) - 1)]);
            case 2: return static_cast<juce::juce_wchar>(0x20 + pick(0x5f)); // printable ASCII and DEL
            case 3:
            {
                // The Basic Multilingual Plane without the surrogates, which no text holds.
                const int c = 0x80 + pick(0xf780);
                return static_cast<juce::juce_wchar>(c < 0xd800 ? c : c + 0x800);
            }
            default: return static_cast<juce::juce_wchar>(0x10000 + pick(0x100000)); // planes 1 to 16
        }
    }

    /** A document as JUCE writes it on one line, with about `size` bytes of attribute text. */
    juce::String document(int size)
    {
        juce::XmlElement root("R" + juce::String(pick(3)));
        auto* at = &root;
        for (int depth = pick(4); depth > 0; --depth)
            at = at->createNewChildElement("c");
        at->setAttribute("v", text(std::max(0, size / 3)));
        root.setAttribute("w", text(pick(8)));
        return root.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }

    std::mt19937 rng;
};

TEST(SettingsFile, EveryValueWrittenReadsBackAsItWas)
{
    constexpr unsigned kSeed = 20261218;
    SCOPED_TRACE("seed " + std::to_string(kSeed));
    RandomValues random(kSeed);
    TempHome home;
    const auto options = optionsIn(home.folder);
    const auto shown = [](const juce::String& value) {
        juce::String out;
        for (auto p = value.getCharPointer(); !p.isEmpty() && out.length() < 300;)
        {
            const auto c = p.getAndAdvance();
            out += c >= 0x20 && c < 0x7f ? juce::String::charToString(c) : "\\u" + juce::String::toHexString(int(c));
        }
        return out;
    };
    // What a save writes reads back as it was; what it refuses leaves the file it found.
    juce::StringPairArray stored;
    int saves = 0, refusals = 0;
    for (int round = 0; round < 12; ++round)
    {
        juce::StringPairArray written;
        for (int i = 0; i < 250; ++i)
            written.set("k" + juce::String(i) + random.text(i % 4), random.value());
        // Now and then a text far past the length of a document handed to JUCE's parser, which the
        // reader takes in several pieces.
        if (round % 4 == 0)
            written.set("long", random.text(100000 + 50000 * round));
        if (round % 2 == 1)
            written.set("deep", random.deepDocument());
        juce::MemoryBlock before;
        (void) options.getDefaultFile().loadFileAsData(before);
        bool saved = false;
        {
            tq::SettingsFile settings(options, tq::kAppSettingsCap);
            settings.clear();
            for (int i = 0; i < written.size(); ++i)
                settings.setValue(written.getAllKeys()[i], written.getAllValues()[i]);
            saved = settings.save();
        }
        (saved ? saves : refusals) += 1;
        if (saved)
            stored = written;
        else
        {
            juce::MemoryBlock after;
            (void) options.getDefaultFile().loadFileAsData(after);
            ASSERT_TRUE(after == before) << "round " << round << ": a refused save keeps the file";
        }
        tq::SettingsFile read(options, tq::kAppSettingsCap);
        ASSERT_EQ(read.getFile(), options.getDefaultFile()) << "round " << round << ": never set aside";
        const auto& values = read.getAllProperties();
        ASSERT_EQ(values.size(), stored.size()) << "round " << round;
        for (int i = 0; i < stored.size(); ++i)
        {
            const auto& key = stored.getAllKeys()[i];
            ASSERT_TRUE(values.containsKey(key)) << "round " << round << ", key " << shown(key);
            ASSERT_TRUE(values[key] == stored.getAllValues()[i])
                << "round " << round << ", key " << shown(key) << "\nwritten " << shown(stored.getAllValues()[i])
                << "\nread    " << shown(values[key]);
        }
    }
    EXPECT_GT(saves, 0);
    EXPECT_GT(refusals, 0) << "the seed gives no document too deep for the file";
}

TEST(SettingsFile, AFileReplacedWhileItIsReadIsNeverSetAside)
{
    // Every instance and every part of the program saves this file whenever it likes, by a new
    // file renamed over the old one; here one key comes and goes while another reader opens it.
    TempHome home;
    const auto options = optionsIn(home.folder);
    const auto file = options.getDefaultFile();
    const auto content = [](bool withExtra) {
        juce::String text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n");
        for (int i = 0; i < 24; ++i)
            text += "  <VALUE name=\"key" + juce::String(i) + "\" val=\"" + juce::String(i * 7) + "\"/>\n";
        if (withExtra)
            text += "  <VALUE name=\"comesAndGoes\" val=\"1\"/>\n";
        return text + "</PROPERTIES>\n";
    };
    const juce::String versions[] = { content(false), content(true) };
    ASSERT_TRUE(file.replaceWithText(versions[0]));
    std::atomic<bool> stop { false };
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
            (void) file.replaceWithText(versions[i % 2]);
    });
    int reads = 0, wrong = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    while (std::chrono::steady_clock::now() < until)
    {
        const tq::SettingsFile settings(options, tq::kAppSettingsCap);
        ++reads;
        wrong += settings.getValue("key23") == "161" && settings.getFile() == file ? 0 : 1;
    }
    stop = true;
    writer.join();
    EXPECT_GT(reads, 10);
    EXPECT_EQ(wrong, 0) << "of " << reads << " readings";
    EXPECT_EQ(home.folder.findChildFiles(juce::File::findFiles, true, "*.refused").size(), 0);
    EXPECT_EQ(tq::takeSettingsNotice(), "");
}

TEST(SettingsFile, AWriteCutShortKeepsTheOldFile)
{
    TempHome home;
    const auto options = optionsIn(home.folder);
    const auto file = options.getDefaultFile();
    {
        tq::SettingsFile settings(options, tq::kAppSettingsCap);
        settings.setValue("presetFolder", "/home/u/presets");
        ASSERT_TRUE(settings.save());
    }
    const auto old = file.loadFileAsString();
    // A disk that fills after 1,000 bytes.
    const int code = tq::test::withFileSizeLimit(1000, [&] {
        tq::SettingsFile settings(options, tq::kAppSettingsCap);
        settings.setValue("favorites", juce::String::repeatedString("x", 4000));
        return settings.save() ? 0 : 1;
    });
    EXPECT_EQ(code, 1) << "the failed write is reported";
    EXPECT_EQ(file.loadFileAsString(), old);
    EXPECT_EQ(home.folder.findChildFiles(juce::File::findFiles, true, "*").size(), 1) << "no temporary file left";
    const tq::SettingsFile settings(options, tq::kAppSettingsCap);
    EXPECT_EQ(settings.getValue("presetFolder"), "/home/u/presets");
}

TEST(SettingsFile, AValueTooLongForTheFileIsLeftOutAndTheOthersKept)
{
    // The standalone wrapper keeps the processor's state beside the device setup: a state too
    // long for the file must not take the device setup with it.
    TempHome home;
    const auto options = optionsIn(home.folder);
    constexpr juce::int64 cap = 64 * 1024;
    const auto setup = storedValues()[9].second;
    {
        tq::SettingsFile settings(options, cap);
        settings.setValue("audioSetup", setup);
        settings.setValue("shouldMuteInput", "0");
        settings.setValue("filterState", juce::String::repeatedString("A", static_cast<int>(cap)));
        EXPECT_FALSE(settings.save()) << "reported as not saved whole";
    }
    const auto file = options.getDefaultFile();
    EXPECT_LE(file.getSize(), cap);
    const tq::SettingsFile settings(options, cap);
    EXPECT_EQ(settings.getFile(), file) << "never set aside";
    EXPECT_EQ(settings.getValue("audioSetup"), setup);
    EXPECT_EQ(settings.getValue("shouldMuteInput"), "0");
    EXPECT_FALSE(settings.containsKey("filterState"));
}

/** The text JUCE's class stores for a document: its tree as JUCE writes it on one line. */
juce::String asStored(const std::string& document)
{
    const auto tree = tq::outside::parseXml(document.data(), document.size());
    return tree != nullptr ? tree->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                           : juce::String();
}

/** `depth` nested elements. */
std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

TEST(SettingsFile, AFileTheReaderWouldRefuseIsNeverWrittenAndTheOldOneKept)
{
    // Each document value is read alone, but in the file it stands two levels deeper, beside the
    // file's own names and elements: one at the reader's caps alone is past them in the file.
    std::string names("<r>");
    for (int i = tq::outside::kMaxNames - 2; i > 0; --i)
        names += "<n" + std::to_string(i) + "/>";
    names += "</r>";
    std::string elements("<r>");
    for (int i = 2; i < tq::outside::kMaxElements; ++i)
        elements += "<e/>";
    elements += "</r>";
    struct Case
    {
        const char* name;
        juce::String document; // stored as an element, when not empty
        int plainValues;       // besides the one the file holds and the document
        bool saved;
    };
    const Case cases[] = {
        { "a document as deep as the reader reads", asStored(nested(tq::outside::kMaxDepth)), 0, false },
        { "a document one level less deep", asStored(nested(tq::outside::kMaxDepth - 1)), 0, false },
        { "a document as deep as the file can hold", asStored(nested(tq::outside::kMaxDepth - 2)), 0, true },
        { "a document with one name less than the reader reads", asStored(names), 0, false },
        { "a document with one element less than the reader reads", asStored(elements), 0, false },
        { "one value more than the reader reads", {}, tq::kMaxSettingsValues, false },
        { "as many values as the reader reads", {}, tq::kMaxSettingsValues - 1, true },
    };
    TempHome home;
    const auto options = optionsIn(home.folder);
    const auto file = options.getDefaultFile();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.document.isNotEmpty())
        {
            ASSERT_TRUE(tq::outside::isSafeXml(c.document)) << "read alone";
        }
        {
            tq::SettingsFile settings(options, tq::kAppSettingsCap);
            settings.clear();
            settings.setValue("presetFolder", "/home/u/presets");
            ASSERT_TRUE(settings.save());
        }
        juce::MemoryBlock before;
        ASSERT_TRUE(file.loadFileAsData(before));
        juce::StringPairArray written;
        {
            tq::SettingsFile settings(options, tq::kAppSettingsCap);
            if (c.document.isNotEmpty())
                settings.setValue("document", c.document);
            for (int i = 0; i < c.plainValues; ++i)
                settings.setValue("k" + juce::String(i), juce::String(i));
            written = settings.getAllProperties();
            EXPECT_EQ(settings.save(), c.saved);
        }
        tq::SettingsFile read(options, tq::kAppSettingsCap);
        EXPECT_EQ(read.getFile(), file) << "never set aside";
        if (c.saved)
        {
            EXPECT_EQ(read.getAllProperties(), written);
        }
        else
        {
            juce::MemoryBlock after;
            ASSERT_TRUE(file.loadFileAsData(after));
            EXPECT_TRUE(after == before) << "the old file stands as it was";
            EXPECT_EQ(read.getValue("presetFolder"), "/home/u/presets");
        }
        EXPECT_EQ(home.folder.findChildFiles(juce::File::findFiles, true, "*.refused").size(), 0);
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
