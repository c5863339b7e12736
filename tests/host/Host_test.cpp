#include "host/Host.h"
#include "support/PluginDescriptions.h"

#include "HostTestSupport.h"
#include "base/I18n.h"
#include "base/Utf8Repair.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>

using tq::test::TempHome;

namespace juce
{
void PrintTo(const StringArray& a, std::ostream* os)
{
    *os << "{" << a.joinIntoString(", ").toStdString() << "}";
}
} // namespace juce
namespace host = tq::host;

namespace
{
using tq::test::plugin;

/** A private settings folder with an empty known list and no favourites. */
struct ListRig
{
    ListRig()
    {
        host::known(); // reads this home's (missing) list
        host::favourites().clear();
    }
    void write(const char* name, const juce::String& text)
    {
        home.settingsFolder().createDirectory();
        home.settingsFolder().getChildFile(name).replaceWithText(text, false, false, nullptr);
    }
    /** The labels and section headers of a menu, in order; headers in brackets. */
    static juce::StringArray lines(const host::PluginMenu& m)
    {
        juce::StringArray out;
        for (juce::PopupMenu::MenuItemIterator it(m.menu); it.next();)
        {
            const auto& item = it.getItem();
            out.add(item.isSectionHeader ? "[" + item.text + "]" : item.text + " #" + juce::String(item.itemID));
        }
        return out;
    }
    TempHome home;
};
} // namespace

TEST(KnownList, SavesAndReadsBackTypesAndBlacklist)
{
    ListRig rig;
    auto& list = host::known();
    const auto a = plugin("Echo", "Maker", "VST3", "/p/Echo.vst3", 1);
    auto b = plugin("Grit", "", "LV2", "urn:grit", 2);
    b.descriptiveName = "Grit Distortion";
    const auto c = plugin("Tone", "Other", "VST3", "/p/Tone.vst3", -1);
    list.addType(a);
    list.addType(b);
    list.addType(c);
    list.addToBlacklist("/p/Bad.vst3");
    list.addToBlacklist("urn:bad");
    host::saveKnown();

    const auto text = host::listFile().loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE(text.contains("<KNOWNPLUGINS lv2Texts=\"utf8\">"));
    EXPECT_LT(text.indexOf("<PLUGIN "), text.indexOf("<BLACKLISTED"));

    // Read again as a new process would: under another settings path, then back.
    {
        TempHome other;
        EXPECT_EQ(host::known().getNumTypes(), 0);
    }
    setenv("XDG_CONFIG_HOME", rig.home.folder.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    auto& again = host::known();
    // JUCE's add puts each type first, so the order is not kept: compare as sets.
    std::set<juce::String> read,
        written { a.createIdentifierString(), b.createIdentifierString(), c.createIdentifierString() };
    for (const auto& t : again.getTypes())
        read.insert(t.createIdentifierString());
    EXPECT_EQ(read, written);
    for (const auto& t : again.getTypes())
        if (t.fileOrIdentifier == "urn:grit")
        {
            EXPECT_EQ(t.descriptiveName, "Grit Distortion");
            EXPECT_EQ(t.manufacturerName, "");
        }
    EXPECT_EQ(again.getBlacklistedFiles(), juce::StringArray({ "/p/Bad.vst3", "urn:bad" }));
}

TEST(KnownList, BadListFilesGiveAnEmptyList)
{
    struct Case
    {
        const char* name;
        const char* text;
        int types;
        int blacklisted;
    };
    const Case cases[] = {
        { "not XML", "this is not xml", 0, 0 },
        { "other root", "<PLUGINS><PLUGIN name=\"x\" format=\"VST3\" file=\"/x\"/></PLUGINS>", 0, 0 },
        { "root in other case", "<knownplugins><BLACKLISTED id=\"/x\"/></knownplugins>", 0, 1 },
        { "element that is no description", "<KNOWNPLUGINS><FOO/><PLUGINS/></KNOWNPLUGINS>", 0, 0 },
        { "blacklist entry without id", "<KNOWNPLUGINS><BLACKLISTED/></KNOWNPLUGINS>", 0, 0 },
        { "external entity is not followed", "<?xml version=\"1.0\"?><!DOCTYPE x SYSTEM \"/dev/zero\"><KNOWNPLUGINS/>",
          0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ListRig rig;
        host::known().addType(plugin("Old", "M", "VST3", "/old.vst3"));
        rig.write("Plugins.xml", c.text);
        TempHome elsewhere; // a path change makes the next call read again
        host::known();
        setenv("XDG_CONFIG_HOME", rig.home.folder.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
        EXPECT_EQ(host::known().getNumTypes(), c.types);
        // JUCE does not add an empty blacklist entry twice, but one empty entry counts.
        EXPECT_LE(host::known().getBlacklistedFiles().size(), std::max(1, c.blacklisted));
        if (c.blacklisted > 0)
        {
            EXPECT_EQ(host::known().getBlacklistedFiles()[0], "/x");
        }
    }
}

TEST(KnownList, AListLongerThanAnySystemHasIsReadUpToItsCaps)
{
    ListRig rig;
    constexpr int kWritten = host::kMostListedTypes + 3;
    std::string text = "<KNOWNPLUGINS>";
    for (int i = 0; i < kWritten; ++i)
    {
        const auto n = std::to_string(i);
        text += "<PLUGIN name=\"P" + n
                + "\" format=\"VST3\" category=\"Fx\" manufacturer=\"M\" version=\"1\" file=\"/p/P" + n
                + ".vst3\" uniqueId=\"" + n + "\" isInstrument=\"0\" fileTime=\"0\" infoUpdateTime=\"0\" "
                + "numInputs=\"2\" numOutputs=\"2\" isShell=\"0\" uid=\"" + n + "\"/>";
    }
    for (int i = 0; i < kWritten; ++i)
        text += "<BLACKLISTED id=\"/p/Bad" + std::to_string(i) + ".vst3\"/>";
    text += "</KNOWNPLUGINS>";
    rig.write("Plugins.xml", juce::String(text));
    {
        TempHome elsewhere; // a path change makes the next call read again
        host::known();
    }
    setenv("XDG_CONFIG_HOME", rig.home.folder.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ(host::known().getNumTypes(), host::kMostListedTypes);
    EXPECT_EQ(host::known().getBlacklistedFiles().size(), host::kMostListedTypes);
    EXPECT_EQ(host::known().getBlacklistedFiles()[0], "/p/Bad0.vst3");
}

TEST(KnownList, Lv2TextsAnEarlierVersionWroteByteCopiedAreReadDecoded)
{
    const auto mu = juce::String::fromUTF8("\xce\xbc-Law Compressor");
    const auto oel = juce::String::fromUTF8("\xc3\x96lwerk");
    const auto delay = juce::String::fromUTF8("Delay \xc3\xa9");
    const auto copied = [](const juce::String& t) { return tq::text::byteCopiedUtf8(t); };
    struct Case
    {
        const char* name;
        juce::PluginDescription written;
        juce::String readName, readMaker;
    };
    const Case cases[] = {
        { "an LV2 name and maker as JUCE's LV2 host gave them", plugin(copied(mu), copied(oel), "LV2", "urn:ulaw", 1),
          mu, oel },
        { "correct LV2 texts", plugin(juce::String::fromUTF8("Gr\xc3\xbcn"), oel, "LV2", "urn:gruen", 2),
          juce::String::fromUTF8("Gr\xc3\xbcn"), oel },
        { "another format's texts", plugin(copied(delay), copied(oel), "VST3", "/p/D.vst3", 3), copied(delay),
          copied(oel) },
    };

    ListRig rig;
    // The list and the favourites as the earlier version wrote them.
    juce::XmlElement root("KNOWNPLUGINS");
    for (const auto& c : cases)
        root.addChildElement(c.written.createXml().release());
    rig.home.settingsFolder().createDirectory();
    ASSERT_TRUE(root.writeTo(host::listFile()));
    rig.write("Plugin-Favoriten.txt", copied(oel) + " | " + copied(mu) + "\r\n" + copied(oel) + " | " + copied(delay));
    {
        TempHome elsewhere; // the list and the favourites are read again once the path changed back
        host::known();
        host::favourites();
    }

    std::map<juce::String, juce::PluginDescription> read;
    for (const auto& t : host::known().getTypes())
        read[t.fileOrIdentifier] = t;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(read.count(c.written.fileOrIdentifier), 1u);
        const auto& t = read[c.written.fileOrIdentifier];
        EXPECT_EQ(t.name, c.readName);
        EXPECT_EQ(t.descriptiveName, c.readName);
        EXPECT_EQ(t.manufacturerName, c.readMaker);
    }
    // The starred LV2 plug-in keeps its star under its decoded key; the other key stays.
    EXPECT_EQ(host::favourites(), juce::StringArray(oel + " | " + mu, copied(oel) + " | " + copied(delay)));
    const auto menu = host::buildMenu(true);
    ASSERT_EQ(menu.items.size(), 2);

    // Written back decoded.
    host::saveKnown();
    const auto written = juce::parseXML(host::listFile());
    ASSERT_NE(written, nullptr);
    juce::StringArray names;
    for (const auto* child : written->getChildWithTagNameIterator("PLUGIN"))
        names.add(child->getStringAttribute("name"));
    EXPECT_TRUE(names.contains(mu)) << names.joinIntoString(", ");
}

TEST(Lv2Folders, OnlyExistingAbsoluteFoldersAreReadAndOwnFoldersAreNotRemembered)
{
    TempHome home;
    const auto a = home.folder.getChildFile("picked/a");
    const auto b = home.folder.getChildFile("picked/b");
    ASSERT_TRUE(a.createDirectory() && b.createDirectory());
    home.folder.getChildFile("picked/file").replaceWithText("x", false, false, nullptr);
    home.settingsFolder().createDirectory();
    const auto list = home.settingsFolder().getChildFile("Plugin-LV2-Ordner.txt");
    list.replaceWithText(a.getFullPathName() + "\n\npicked/b\n~/picked/b\n" + home.folder.getFullPathName()
                             + "/gone\r\n" + home.folder.getChildFile("picked/file").getFullPathName() + "\n"
                             + a.getFullPathName() + "\r\n",
                         false, false, nullptr);
    EXPECT_EQ(host::lv2Folders(), juce::Array<juce::File>({ a }));

    host::rememberLv2Folder(b);
    host::rememberLv2Folder(b);
    host::rememberLv2Folder(a);
    host::rememberLv2Folder(home.folder.getChildFile("picked/none"));
    // The LV2 format's own folders are searched anyway: ~/.lv2 here.
    ASSERT_TRUE(home.folder.getChildFile(".lv2").createDirectory());
    host::rememberLv2Folder(home.folder.getChildFile(".lv2"));
    EXPECT_EQ(host::lv2Folders(), juce::Array<juce::File>({ a, b }));
}

TEST(Lv2Folders, AFormatManagerMadeAtTheStartCreatesPluginsOfRememberedFolders)
{
    TQ_SKIP_WITHOUT_REAL_PLUGINS();
    TempHome home;
    const auto folder = home.folder.getChildFile("picked/a");
    ASSERT_TRUE(tq::test::probeLv2Bundle("ProbeLv2Copy").copyDirectoryTo(folder.getChildFile("ProbeLv2Copy.lv2")));
    juce::PluginDescription copy;
    copy.pluginFormatName = "LV2";
    copy.fileOrIdentifier = tq::test::probeLv2Copy;
    const auto lv2Of = [](juce::AudioPluginFormatManager& manager) -> juce::AudioPluginFormat& {
        for (auto* f : manager.getFormats())
            if (f->getName() == "LV2")
                return *f;
        throw std::runtime_error("no LV2 format");
    };

    // Outside the format's own folders the plug-in is unknown to a format that was not told.
    const auto plain = host::makeFormats();
    EXPECT_FALSE(lv2Of(*plain).doesPluginStillExist(copy));

    host::rememberLv2Folder(folder);
    const auto made = host::makeFormats();
    auto& lv2 = lv2Of(*made);
    ASSERT_TRUE(lv2.doesPluginStillExist(copy));
    juce::OwnedArray<juce::PluginDescription> found;
    lv2.findAllTypesForFile(found, tq::test::probeLv2Copy);
    ASSERT_EQ(found.size(), 1);
    juce::String error;
    const auto instance = lv2.createInstanceFromDescription(*found[0], 48000.0, 256, error);
    EXPECT_NE(instance, nullptr) << error;
}

TEST(Favourites, FileSkipsBlankLinesAndKeepsLinesAsTheyStand)
{
    TempHome home;
    home.settingsFolder().createDirectory();
    home.settingsFolder()
        .getChildFile("Plugin-Favoriten.txt")
        .replaceWithText("Maker | Echo\r\n\r\n   \n | Nameless\r Maker | Grit\n", false, false, nullptr);
    // The favourites load once per process; this test reads them first.
    const auto& favs = host::favourites();
    EXPECT_EQ(favs, juce::StringArray({ "Maker | Echo", " | Nameless", " Maker | Grit" }));
    EXPECT_FALSE(favs.contains("Maker | Grit")); // a leading blank does not match

    host::favourites().set(2, "Maker | Grit");
    host::saveFavourites();
    EXPECT_EQ(home.settingsFolder().getChildFile("Plugin-Favoriten.txt").loadFileAsString(),
              "Maker | Echo\r\n | Nameless\r\nMaker | Grit");
    EXPECT_EQ(host::favouriteKey(plugin("Echo", "", "VST3", "/e")), " | Echo");
}

TEST(PreferredFormat, IsReadAtEveryCallAndOnlyKnownNamesCount)
{
    TempHome home;
    home.settingsFolder().createDirectory();
    const auto file = home.settingsFolder().getChildFile("Plugin-Format.txt");
    EXPECT_EQ(host::preferredFormat(), "");
    const std::pair<const char*, const char*> cases[] = {
        { "VST3", "VST3" }, { "VST3\n", "VST3" }, { "  LV2 \r\n", "LV2" }, { "AudioUnit", "AudioUnit" },
        { "vst3", "" },     { "", "" },           { "VST", "" },
    };
    for (const auto& [content, expected] : cases)
    {
        SCOPED_TRACE(content);
        file.replaceWithText(content, false, false, nullptr);
        EXPECT_EQ(host::preferredFormat(), expected);
    }
}

TEST(NameOf, ReadsTheNameOfAnIdentityOrNothing)
{
    const auto d = plugin(juce::String::fromUTF8("Grün Echo"), "M", "VST3", "/e.vst3");
    const auto identity = d.createXml()->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    EXPECT_EQ(host::nameOf(identity), juce::String::fromUTF8("Grün Echo"));
    for (const char* bad : { "", "<PLUGIN", "<OTHER name=\"x\"/>", "plain text" })
        EXPECT_EQ(host::nameOf(bad), "") << bad;
}

TEST(IsUsable, RefusesInstrumentsTheProgramItselfAndSkippedPlugins)
{
    ListRig rig;
    auto d = plugin("Echo", "M", "VST3", "/e");
    EXPECT_TRUE(host::isUsable(d));
    d.isInstrument = true;
    EXPECT_FALSE(host::isUsable(d));
    EXPECT_FALSE(host::isUsable(plugin("NAM TONQUADER fx", "M", "VST3", "/t")));
    host::known().addToBlacklist("/crashed.vst3");
    EXPECT_FALSE(host::isUsable(plugin("Crashloop", "M", "VST3", "/crashed.vst3")));
}

TEST(PluginMenu, APluginSkippedAfterACrashIsNotOfferedAsTheScansSkippedOnesAreNot)
{
    ListRig rig;
    // Listed, then skipped: a crash at the last start, or a changed file that crashed its check.
    host::known().addType(plugin("Crashloop", "Maker", "VST3", "/opt/Crashloop.vst3", 1));
    host::known().addType(plugin("Echo", "Maker", "LV2", "urn:echo", 2));
    host::known().addType(plugin("Grit", "Maker", "LV2", "urn:grit", 3));
    host::known().addToBlacklist("/opt/Crashloop.vst3");
    host::known().addToBlacklist("urn:grit");
    host::favourites().add("Maker | Crashloop");
    EXPECT_EQ(ListRig::lines(host::buildMenu(false)), juce::StringArray({ "[Maker]", "Echo #1000" }));
    EXPECT_EQ(host::buildMenu(true).items.size(), 0);
    host::favourites().clear();
}

TEST(PluginMenu, GroupsSortsAndLabelsAsTheUserExpects)
{
    ListRig rig;
    auto& list = host::known();
    const auto existing = rig.home.folder.getChildFile("Echo.vst3");
    existing.createDirectory();
    list.addType(plugin("Echo", "Maker", "VST3", "/gone/Echo.vst3", 1));
    list.addType(plugin("Echo", "Maker", "VST3", existing.getFullPathName(), 2));
    list.addType(plugin("Echo", "Maker", "LV2", "urn:echo", 3));
    list.addType(plugin("alpha", "maker", "LV2", "urn:alpha", 4));
    list.addType(plugin("Solo", "", "LV2", "urn:solo", 5));
    auto synth = plugin("Synth", "Maker", "LV2", "urn:synth", 6);
    synth.isInstrument = true;
    list.addType(synth);
    list.addType(plugin("tonquader", "Morvel", "VST3", "/t.vst3", 7));

    struct Case
    {
        const char* preferred;
        std::vector<juce::String> lines;
    };
    const juce::String unknownMaker = "[" + i18n::tr("Unbekannter Hersteller") + "]";
    // Sorted without regard to case, headed by the maker as written: "maker" and "Maker" are
    // two headers.
    const Case cases[] = {
        { nullptr,
          { unknownMaker, "Solo #1000", "[maker]", "alpha #1001", "[Maker]", "Echo (LV2) #1002",
            "Echo (VST3) #1003" } },
        { "VST3", { unknownMaker, "Solo #1000", "[maker]", "alpha #1001", "[Maker]", "Echo #1002" } },
        { "LV2", { unknownMaker, "Solo #1000", "[maker]", "alpha #1001", "[Maker]", "Echo #1002" } },
        { "AudioUnit",
          { unknownMaker, "Solo #1000", "[maker]", "alpha #1001", "[Maker]", "Echo (LV2) #1002",
            "Echo (VST3) #1003" } },
    };
    const auto formatFile = rig.home.settingsFolder().getChildFile("Plugin-Format.txt");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.preferred != nullptr ? c.preferred : "no preference");
        if (c.preferred != nullptr)
            rig.write("Plugin-Format.txt", c.preferred);
        else
            formatFile.deleteFile();
        const auto menu = host::buildMenu(false);
        EXPECT_EQ(ListRig::lines(menu), juce::StringArray(c.lines.data(), static_cast<int>(c.lines.size())));
        EXPECT_EQ(menu.firstId, 1000);
    }

    // Of two copies in one format, the one whose file exists stays.
    formatFile.deleteFile();
    const auto menu = host::buildMenu(false);
    juce::PluginDescription picked;
    ASSERT_TRUE(menu.pick(1003, picked));
    EXPECT_EQ(picked.fileOrIdentifier, existing.getFullPathName());
    picked.name = "untouched";
    EXPECT_FALSE(menu.pick(999, picked));
    EXPECT_FALSE(menu.pick(1000 + menu.items.size(), picked));
    EXPECT_EQ(picked.name, "untouched");
}

TEST(PluginMenu, FavouritesAreStarredInTheFullMenuAndBareInTheirOwn)
{
    ListRig rig;
    host::known().addType(plugin("Echo", "Maker", "LV2", "urn:echo", 1));
    host::known().addType(plugin("Grit", "Maker", "LV2", "urn:grit", 2));
    host::favourites().add("Maker | Grit");
    EXPECT_EQ(ListRig::lines(host::buildMenu(false)),
              juce::StringArray(juce::String("[Maker]"), juce::String("Echo #1000"),
                                juce::String::fromUTF8("\xe2\x98\x85 ") + "Grit #1001"));
    EXPECT_EQ(ListRig::lines(host::buildMenu(true)), juce::StringArray({ "[Maker]", "Grit #1000" }));
    host::favourites().clear();
}

TEST(PluginMenu, EmptyListGivesAnEmptyMenu)
{
    ListRig rig;
    const auto menu = host::buildMenu(false);
    EXPECT_EQ(menu.items.size(), 0);
    EXPECT_EQ(menu.menu.getNumItems(), 0);
}
