/*
 * Drives the plug-in panel through its menus, scan callbacks, file dialogs and layout. A test
 * fills the known list, opens a menu, reads the recorded lines and answers with an item id; the
 * handler then often opens the next menu, so answers form a chain in which each one goes to the
 * latest menu. The known list, the favourites, the language and the scan helper are reached
 * through global functions, which is why tests put the last two back after changing them. The
 * expected texts are German, the language the rig selects.
 */
#include "ui/plugins/PluginPanel.h"

#include "PanelRig.h"
#include "base/I18n.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using tq::test::PanelRig;
using tq::test::plugin;
using tq::test::u;
namespace host = tq::host;

namespace juce
{
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in StringArray's
// own namespace. Without it a failed comparison would not show the menu lines in this readable
// form.
void PrintTo(const StringArray& a, std::ostream* os)
{
    *os << "{" << a.joinIntoString(" | ").toStdString() << "}";
}
} // namespace juce

namespace
{
// The filled star marks a favourite, the hollow one an entry that can become one.
const juce::String star = juce::String::fromUTF8("\xe2\x98\x85");
const juce::String hollow = juce::String::fromUTF8("\xe2\x98\x86");

// Turns the lines into standard strings, so that they compare with plain literals in gMock's
// container matchers and print readably when a check fails.
std::vector<std::string> vec(const juce::StringArray& a)
{
    std::vector<std::string> out;
    for (const auto& s : a)
        out.push_back(s.toStdString());
    return out;
}

// The lines that close the chooser after its plug-ins or makers, starting with the separator. The
// favourites view has one more, the way to the full list.
std::vector<std::string> fixedItems(bool favouritesView)
{
    std::vector<std::string> out { "-" };
    if (favouritesView)
        out.push_back("Alle Plugins zeigen …");
    for (const char* item : { "Nach Plugins suchen …", "Favoriten wählen …", "Plugins ausblenden …" })
        out.push_back(item);
    return out;
}

// Joins the varying part of an expected menu and its fixed tail. `a` is taken by value, so the
// callers' vectors stay as they are.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/** `count` plug-ins of `makers` makers, spread round-robin. */
void knowMany(PanelRig& rig, int count, int makers)
{
    // Two-digit names keep text order equal to number order (P02 before P10), and each plug-in
    // gets its own file and id so that none counts as a copy. The maker is i modulo `makers`: 25
    // plug-ins over 3 makers give 9, 8 and 8.
    for (int i = 0; i < count; ++i)
        rig.know({ plugin("P" + juce::String(i).paddedLeft('0', 2), "Maker " + juce::String(i % makers), "VST3",
                          "/nowhere/p" + juce::String(i) + ".vst3", i + 1) });
}
} // namespace

// Walks one panel through the states in sequence. Later steps build on what earlier ones left in
// the engine and in the labels, so their order matters.
TEST(PluginPanelRefresh, ShowsEachStateOfTheBlock)
{
    PanelRig rig;
    auto& panel = *rig.panel;
    panel.refresh();
    EXPECT_EQ(panel.title.getText(), "Kein Plugin gewählt");
    EXPECT_EQ(panel.info.getText(),
              "Ein VST3- oder LV2-Effekt an dieser Stelle der Kette,\nz. B. ein Delay zwischen Verstärker und Box.");
    EXPECT_FALSE(panel.windowButton.isEnabled());
    EXPECT_TRUE(panel.scanButton.isEnabled());

    // An identity this computer does not have.
    const auto missing = plugin("Gone Delay", "Nobody", "VST3", "/nowhere/gone.vst3");
    // The engine takes a plug-in's identity as its description in XML, here on a single line
    // without the XML header.
    const auto identity = missing.createXml()->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    std::vector<juce::String> errors;
    rig.processor->engine.loadPlugin(rig.slot, identity, {}, [&](juce::String e) { errors.push_back(e); });
    panel.refresh();
    // The title comes from the stored identity, so the block keeps its name although the plug-in
    // cannot be loaded.
    EXPECT_EQ(panel.title.getText(), "Gone Delay");
    EXPECT_EQ(panel.info.getText(), "Plugin auf diesem Rechner nicht gefunden.\nEinstellungen bleiben erhalten. Plugin "
                                    "installieren und „Nach Plugins suchen …“.");

    // A block whose identity does not parse shows an empty title.
    for (auto& b : rig.processor->engine.chain)
        if (b.slot == rig.slot)
            b.plugin = "<PLUGIN name=";
    // The identity now breaks off inside an attribute. The title has to go empty and must not keep
    // "Gone Delay" from the refresh before.
    panel.refresh();
    EXPECT_EQ(panel.title.getText(), "");

    // While the slot loads.
    rig.processor->engine.loading[static_cast<std::size_t>(rig.slot)].store(true);
    // The broken identity is still stored, so this also shows that the loading state takes
    // precedence over it.
    panel.refresh();
    EXPECT_EQ(panel.title.getText(), "Lädt …");
    EXPECT_EQ(panel.info.getText(), "");

    // Another block type, or no block: nothing changes.
    const int amp = rig.processor->engine.chain.front().slot;
    ASSERT_EQ(rig.processor->engine.chain.front().type, tq::Amp);
    // The labels still hold the loading text of the previous step. A refresh that wrote anything
    // for the amp or the unused slot would replace it.
    for (const int other : { amp, 23 })
    {
        panel.slot = other;
        panel.refresh();
        EXPECT_EQ(panel.title.getText(), "Lädt …") << other;
    }
    // The test raised this flag by hand, so it also lowers it before the rig is torn down.
    rig.processor->engine.loading[static_cast<std::size_t>(rig.slot)].store(false);
}

TEST(PluginPanelChooser, WithoutAUsablePluginTheScanMenuOpensInstead)
{
    PanelRig rig;
    auto instrument = plugin("Synth", "Maker", "VST3", "/nowhere/synth.vst3");
    // Neither type counts as usable: this one is an instrument, and the chooser leaves out the
    // second as well although it is not marked as one.
    instrument.isInstrument = true;
    rig.know({ instrument, plugin("Tonquader Inside", "Morvel", "VST3", "/nowhere/tq.vst3", 2) });
    rig.panel->choosePlugin(false);
    // The wish to choose is remembered, so that a finished scan can open the chooser.
    EXPECT_TRUE(rig.panel->openChooserAfterScan);
    // The item that clears the list is there because the list has two types, even though none of
    // them can be chosen.
    EXPECT_THAT(vec(rig.last().lines()),
                testing::ElementsAre("Alle Plugin-Ordner durchsuchen", "Nur bestimmte Plugins hinzufügen …",
                                     "Nur einen Ordner durchsuchen …", "-", "Plugin-Liste leeren …"));
}

TEST(PluginPanelChooser, FullListUpTo25EntriesMakersFrom26)
{
    {
        // Each half has its own scope, so the first rig and its temporary home are gone before the
        // second one is built.
        PanelRig rig;
        knowMany(rig, 25, 3);
        rig.panel->choosePlugin(false);
        const auto lines = rig.last().lines();
        EXPECT_EQ(lines[0], "[Maker 0]");
        EXPECT_TRUE(lines.contains("P24"));
        EXPECT_FALSE(lines.contains("[Hersteller]"));
        // Entry ids count up from 1000, so 25 entries end at 1024.
        EXPECT_TRUE(rig.last().ids().contains(1024));
    }
    {
        PanelRig rig;
        knowMany(rig, 25, 3);
        // The 26th entry tips the chooser over to the maker list. Its empty maker name gets a
        // group of its own, which stands first.
        rig.know({ plugin("Anon", "", "VST3", "/nowhere/anon.vst3", 99) });
        rig.panel->choosePlugin(false);
        const auto expected = std::vector<std::string> { "[Hersteller]", "Unbekannter Hersteller  (1)", "Maker 0  (9)",
                                                         "Maker 1  (8)", "Maker 2  (8)" }
                              + fixedItems(false);
        EXPECT_EQ(vec(rig.last().lines()), expected);

        // A maker opens its submenu, whose way back is the maker list.
        rig.answer(7002);
        // 7002 is 7000 plus the place in the maker list: the unknown maker is 0, Maker 0 is 1 and
        // Maker 1 is 2.
        const auto maker = rig.last().lines();
        EXPECT_EQ(maker[0], "[Maker 1]");
        // One header, Maker 1's eight plug-ins and two closing lines, the last of which leads
        // back.
        EXPECT_EQ(maker.size(), 1 + 8 + 2);
        EXPECT_EQ(maker[maker.size() - 1], "Zurück zu den Herstellern");
        rig.answer(2);
        EXPECT_EQ(vec(rig.last().lines()), expected);
    }
}

TEST(PluginPanelChooser, FavouritesViewComesFirstUnlessAllAreAsked)
{
    PanelRig rig;
    rig.know({ plugin("Delay", "Acme", "VST3", "/nowhere/delay.vst3", 1),
               plugin("Verb", "Acme", "VST3", "/nowhere/verb.vst3", 2) });
    // A favourite is stored as maker and name joined by " | ", without format or file.
    host::favourites().add("Acme | Verb");

    rig.panel->choosePlugin(false);
    // The favourites view shows the entry without a star. The star appears in the full list below,
    // where it tells favourites from the rest.
    EXPECT_EQ(vec(rig.last().lines()), std::vector<std::string>({ "[Acme]", "Verb" }) + fixedItems(true));

    rig.answer(PluginPanel::idShowAll);
    EXPECT_EQ(vec(rig.last().lines()),
              std::vector<std::string>({ "[Acme]", "Delay", (star + " Verb").toStdString() }) + fixedItems(false));

    // A favourite that is no longer usable does not make a favourites view.
    host::favourites().clearQuick();
    // The only favourite left is an instrument. It is in the known list but not in the chooser, so
    // a favourites view would have no entries and the full list opens instead.
    auto synth = plugin("Pad", "Acme", "VST3", "/nowhere/pad.vst3", 3);
    synth.isInstrument = true;
    rig.know({ synth });
    host::favourites().add("Acme | Pad");
    rig.panel->choosePlugin(false);
    EXPECT_FALSE(rig.last().lines().contains(tq::test::u("Alle Plugins zeigen …")));
}

TEST(PluginPanelChooser, FormatItemsOnlyForAPluginInTwoFormatsAndTheyWriteThePreference)
{
    PanelRig rig;
    rig.know({ plugin("Delay", "Acme", "VST3", "/nowhere/delay.vst3", 1) });
    rig.panel->choosePlugin(false);
    // With a single format there is nothing to choose between, so the section is missing.
    EXPECT_FALSE(rig.last().lines().contains("[Plugins in mehreren Formaten]"));

    rig.know({ plugin("Delay", "Acme", "LV2", "urn:acme:delay", 2) });
    rig.panel->choosePlugin(false);
    auto lines = rig.last().lines();
    EXPECT_THAT(vec(lines), testing::IsSupersetOf({ std::string("Delay (LV2)"), std::string("Delay (VST3)") }));
    // Copies four lines from the section header on: the header and its three choices. The plus
    // sign in front of the first one is the rig's mark for a ticked item.
    const auto tail = juce::StringArray(lines.begin() + lines.indexOf("[Plugins in mehreren Formaten]"), 4);
    EXPECT_THAT(vec(tail), testing::ElementsAre("[Plugins in mehreren Formaten]", "+Alle Formate zeigen",
                                                "Nur LV2 zeigen, wo es das gibt", "Nur VST3 zeigen, wo es das gibt"));

    // One answer and what must follow from it: the content of the preference file, a plug-in line
    // of the reopened chooser and the choice that is now ticked.
    struct Case
    {
        int id;
        const char* file; // nullptr: no file
        const char* entry;
        const char* ticked;
    };
    // The order matters. The first two cases write the preference file, and the last one, back to
    // all formats, has to delete it again.
    for (const auto& c : { Case { PluginPanel::idOnlyVst3, "VST3", "Delay", "+Nur VST3 zeigen, wo es das gibt" },
                           Case { PluginPanel::idOnlyLv2, "LV2", "Delay", "+Nur LV2 zeigen, wo es das gibt" },
                           Case { PluginPanel::idAllFormats, nullptr, "Delay (VST3)", "+Alle Formate zeigen" } })
    {
        SCOPED_TRACE(c.id);
        const auto before = rig.shown.size();
        rig.answer(c.id);
        const auto file = rig.settingsFile("Plugin-Format.txt");
        if (c.file != nullptr)
        {
            EXPECT_EQ(file.loadFileAsString(), c.file);
        }
        else
        {
            EXPECT_FALSE(file.exists());
        }
        // This has to stop the test, because last() would otherwise return the menu of the round
        // before and the checks below would read old lines.
        ASSERT_EQ(rig.shown.size(), before + 1) << "the chooser reopens";
        lines = rig.last().lines();
        // With one format preferred a single entry remains and needs no suffix. With all formats
        // shown, "(VST3)" and "(LV2)" tell the two apart.
        EXPECT_TRUE(lines.contains(c.entry)) << lines.joinIntoString(" | ");
        EXPECT_TRUE(lines.contains(c.ticked));
    }
    // With VST3 preferred only the VST3 entry stays, under its bare name.
    rig.answer(PluginPanel::idOnlyVst3);
    EXPECT_EQ(rig.last().lines().indexOf("Delay (LV2)"), -1);
    // The chooser remembers which entry an id stands for.
    EXPECT_EQ(rig.last().idOf("Delay"), 1000);
}

TEST(PluginPanelChooser, MenuEntriesMapToTheirHandlers)
{
    PanelRig rig;
    rig.know({ plugin("Delay", "Acme", "VST3", "/nowhere/delay.vst3", 1) });
    struct Case
    {
        int id;
        const char* firstLine; // of the menu that opens next
    };
    for (const auto& c : { Case { PluginPanel::idScan, "Alle Plugin-Ordner durchsuchen" },
                           Case { PluginPanel::idFavourites, "[Klick setzt oder entfernt den Stern]" },
                           Case { PluginPanel::idHide, "[Klick nimmt das Plugin aus der Liste]" } })
    {
        SCOPED_TRACE(c.id);
        // Every round starts from a fresh chooser, because an answer goes to the menu shown last
        // and the previous round left another one there.
        rig.panel->choosePlugin(false);
        rig.answer(c.id);
        // The first line is enough to tell which menu opened. An itemToShow of 0 means that it
        // opens without scrolling to an entry.
        EXPECT_EQ(rig.last().lines()[0], c.firstLine);
        EXPECT_EQ(rig.last().itemToShow, 0);
    }
    // Dismissing a menu does nothing.
    rig.panel->choosePlugin(false);
    // Counted after the chooser has opened, so only a menu opened by the answer could change it.
    // JUCE reports a dismissed menu as 0.
    const auto before = rig.shown.size();
    rig.answer(0);
    EXPECT_EQ(rig.shown.size(), before);
}

TEST(PluginPanelHide, HidesByFileAndBySameFormatNameAndMakerThenReopensAtTheId)
{
    PanelRig rig;
    // The installed copy is the one the menu keeps of the two.
    const auto installed = rig.home.folder.getChildFile("acme.vst3");
    // The file has to exist, since that is what makes this copy the installed one; the other
    // copy's path leads nowhere.
    ASSERT_TRUE(installed.create());
    const auto path = installed.getFullPathName();
    rig.know({ plugin("Delay", "Acme", "VST3", path, 1), plugin("Delay Mono", "Acme", "VST3", path, 2), // same file
               plugin("Delay", "Acme", "VST3", "/elsewhere/acme-copy.vst3", 3), // same plug-in, other file
               plugin("Delay", "Acme", "LV2", "urn:acme:delay", 4),             // other format
               plugin("Delay", "Other", "VST3", "/nowhere/other.vst3", 5) });   // other maker
    // Five types make four entries, because the two VST3 copies of Acme's Delay share one. Unlike
    // the chooser, this menu names the format on every entry.
    rig.panel->chooseHidden(0);
    EXPECT_THAT(vec(rig.last().lines()),
                testing::ElementsAre("[Klick nimmt das Plugin aus der Liste]", "[Acme]", "Delay (LV2)", "Delay (VST3)",
                                     "Delay Mono (VST3)", "[Other]", "Delay (VST3)", "-", "Fertig – Plugin wählen …"));

    // The label occurs twice, under Acme and under Other, and idOf returns the first match. Ids
    // count from 5000, so Acme's VST3 entry, after the LV2 one, is 5001.
    const int id = rig.last().idOf("Delay (VST3)");
    ASSERT_EQ(id, 5001);
    rig.answer(id);

    // One click removes three types: the chosen one, Delay Mono from the same file, and the copy
    // in the other file with the same format, name and maker. The LV2 version and the other
    // maker's Delay stay.
    juce::StringArray left;
    for (const auto& t : host::known().getTypes())
        left.add(t.pluginFormatName + " " + t.manufacturerName + " " + t.name);
    left.sort(false);
    EXPECT_THAT(vec(left), testing::ElementsAre("LV2 Acme Delay", "VST3 Other Delay"));
    // Both files are blacklisted, the copy's included. The blacklist is also what the scan menu
    // counts when it offers to take hidden plug-ins back.
    auto blacklist = host::known().getBlacklistedFiles();
    blacklist.sort(false);
    EXPECT_THAT(vec(blacklist), testing::UnorderedElementsAre("/elsewhere/acme-copy.vst3", path.toStdString()));
    // The list is saved as part of hiding; the test makes no save call of its own.
    EXPECT_TRUE(rig.settingsFile("Plugins.xml").loadFileAsString().contains("/elsewhere/acme-copy.vst3"));

    juce::String text;
    // Starts as true, so that the check below proves readStatus has set it.
    bool isError = true;
    rig.processor->readStatus(text, isError);
    EXPECT_EQ(text.toStdString(), "Ausgeblendet: Delay (zurückholen: „Nach Plugins suchen …“)");
    EXPECT_FALSE(isError);
    EXPECT_EQ(rig.last().itemToShow, id) << "the hide menu reopens where the user was";

    // "Done" returns to the chooser; an id past the entries does nothing.
    const auto before = rig.shown.size();
    // 5099 lies in the range of the hide entries but far past the last one, so it must neither
    // hide anything nor reopen the menu.
    rig.answer(5000 + 99);
    EXPECT_EQ(rig.shown.size(), before);
    rig.answer(PluginPanel::idDone);
    EXPECT_EQ(rig.last().lines()[0], "[Acme]");
}

TEST(PluginPanelFavourites, StarsToggleAndTheFileIsUtf8WithCrLf)
{
    PanelRig rig;
    rig.know({ plugin(tq::test::u("Écho"), tq::test::u("Café Audio"), "VST3", "/nowhere/echo.vst3", 1),
               plugin("Verb", "Zeta", "VST3", "/nowhere/verb.vst3", 2),
               plugin("Drive", "Zeta", "VST3", "/nowhere/drive.vst3", 3) });
    // Ids count from 6000 across the makers in menu order: Écho is 6000, Drive 6001 and Verb 6002.
    rig.panel->chooseFavourites(0);
    EXPECT_THAT(vec(rig.last().lines()),
                testing::ElementsAre("[Klick setzt oder entfernt den Stern]", "[Café Audio]",
                                     (hollow + "  Écho").toStdString(), "[Zeta]", (hollow + "  Drive").toStdString(),
                                     (hollow + "  Verb").toStdString(), "-", "Fertig – Plugin wählen …"));

    // Each answer toggles one star and reopens the menu. The second answer therefore goes to the
    // new menu, whose ids still match because stars do not change the order.
    rig.answer(6000);
    rig.answer(6002);
    EXPECT_EQ(rig.last().itemToShow, 6002);
    EXPECT_THAT(vec(rig.last().lines()), testing::Contains(("+" + star + "  Écho").toStdString()));
    EXPECT_THAT(vec(rig.last().lines()), testing::Contains(("+" + star + "  Verb").toStdString()));

    const auto file = rig.settingsFile("Plugin-Favoriten.txt");
    juce::MemoryBlock bytes;
    // Read as raw bytes, because the encoding and the line ends are what is being checked.
    ASSERT_TRUE(file.loadFileAsData(bytes));
    // The literal is split after \x89 because a hex escape takes in every hex digit that follows,
    // and the "c" of "cho" is one. The entries are separated by CR LF, with no line end after the
    // last.
    const std::string expected = "Caf\xc3\xa9 Audio | \xc3\x89"
                                 "cho\r\nZeta | Verb";
    EXPECT_EQ(bytes.toString().toStdString(), expected);

    // A starred entry loses its star, and every copy of its key goes.
    host::favourites().add("Zeta | Verb");
    // The key is now in the list twice. If only one copy went, the entry would still count as a
    // favourite after the click.
    rig.answer(6002);
    EXPECT_EQ(vec(host::favourites()), std::vector<std::string> { "Café Audio | Écho" });
    juce::MemoryBlock after;
    ASSERT_TRUE(file.loadFileAsData(after));
    EXPECT_EQ(after.toString().toStdString(), "Caf\xc3\xa9 Audio | \xc3\x89"
                                              "cho");
    // The line has to match as a whole, so this also shows that the tick is gone: a ticked item
    // would start with a plus sign.
    EXPECT_THAT(vec(rig.last().lines()), testing::Contains((hollow + "  Verb").toStdString()));
}

TEST(PluginPanelScan, MenuItemsFollowTheListAndTheBlacklist)
{
    PanelRig rig;
    rig.panel->showScanMenu(nullptr);
    // With an empty list and an empty blacklist both optional items are missing, and so are their
    // separators.
    EXPECT_THAT(vec(rig.last().lines()),
                testing::ElementsAre("Alle Plugin-Ordner durchsuchen", "Nur bestimmte Plugins hinzufügen …",
                                     "Nur einen Ordner durchsuchen …"));
    // The number in the re-admit item is the count of blacklisted files, three here.
    for (const char* path : { "/a.vst3", "/b.vst3", "/c.vst3" })
        host::known().addToBlacklist(path);
    rig.know({ plugin("Delay", "Acme", "VST3", "/nowhere/delay.vst3", 1) });
    rig.panel->showScanMenu(nullptr);
    EXPECT_THAT(vec(rig.last().lines()),
                testing::ElementsAre("Alle Plugin-Ordner durchsuchen", "Nur bestimmte Plugins hinzufügen …",
                                     "Nur einen Ordner durchsuchen …", "-",
                                     "Übersprungene und ausgeblendete wieder aufnehmen (3)", "-",
                                     "Plugin-Liste leeren …"));

    // Re-admitting clears all three, saves and starts a full scan. A plug-in in the home's
    // VST3 folder makes a job; with no checker the scan ends at once and says why.
    ASSERT_TRUE(rig.home.folder.getChildFile(".vst3/Unchecked.vst3").createDirectory());
    // Points the scan at a helper file that does not exist. The setting is global and outlives the
    // rig, so it is taken back below.
    tq::host::setScanHelperOverride(rig.home.folder.getChildFile("no-checker"));
    rig.answer(PluginPanel::idReadmit);
    EXPECT_TRUE(host::known().getBlacklistedFiles().isEmpty());
    EXPECT_FALSE(rig.settingsFile("Plugins.xml").loadFileAsString().contains("BLACKLISTED"));
    ASSERT_NE(rig.panel->scanner, nullptr);
    // The scan goes on after the answer, so messages are pumped until it ends, for 20 seconds at
    // most.
    ASSERT_TRUE(tq::test::pumpUntil([&] { return !rig.panel->scanner->running; }, 20000));
    tq::host::setScanHelperOverride({});
    EXPECT_TRUE(rig.panel->scanner->error.startsWith("Suche abgebrochen")) << rig.panel->scanner->error;
    EXPECT_EQ(rig.panel->status.getText(), rig.panel->scanner->error);

    // While a scan runs the menu does not open and the scan button is off.
    rig.panel->scanner->running = true;
    const auto before = rig.shown.size();
    rig.panel->showScanMenu(nullptr);
    EXPECT_EQ(rig.shown.size(), before);
    rig.panel->refresh();
    EXPECT_FALSE(rig.panel->scanButton.isEnabled());
    // Lowered again so that the rig is not torn down with a scan marked as running.
    rig.panel->scanner->running = false;
}

TEST(PluginPanelScan, ProgressAndResultTexts)
{
    PanelRig rig;
    // Creates the scanner and attaches the panel's callbacks, so the test can call onProgress and
    // onFinished directly and no scan has to run.
    rig.panel->hookScanner();
    auto& scanner = *rig.panel->scanner;
    struct Case
    {
        float progress;
        const char* name;
        const char* text;
    };
    // The fractions are exact in binary and three of them land on half a percent, where rounding
    // goes to the even number: 12.5 becomes 12, 87.5 becomes 88 and 62.5 becomes 62. An empty name
    // drops the dot as well.
    for (const auto& c :
         { Case { 0.125f, "Probe", "Suche … 12 % · Probe" }, Case { 0.875f, "Probe", "Suche … 88 % · Probe" },
           Case { 0.5f, "", "Suche … 50 %" }, Case { 0.625f, "x", "Suche … 62 % · x" } })
    {
        scanner.onProgress(c.progress, c.name);
        EXPECT_EQ(rig.panel->status.getText(), juce::String::fromUTF8(c.text));
    }

    // Ten plug-ins before the scan; it adds two and an instrument, which the chooser leaves out.
    for (int i = 0; i < 12; ++i)
    {
        // The snapshot is taken when P0 to P9 are known, so P10 and P11 are the two new ones.
        if (i == 10)
            rig.panel->noteMenuBeforeScan();
        rig.know({ plugin("P" + juce::String(i), "M", "VST3", "/nowhere/p" + juce::String(i) + ".vst3", i + 1) });
    }
    auto instrument = plugin("Synth", "M", "VST3", "/nowhere/synth.vst3", 50);
    instrument.isInstrument = true;
    rig.know({ instrument });
    // The text says two new although 3 is passed: the panel compares the chooser's entries with
    // its snapshot and does not show this number.
    scanner.onFinished(3, { "Crashy" });
    EXPECT_EQ(rig.panel->status.getText(), "12 Effekte gefunden (2 neu) · Abgestürzt und übersprungen: Crashy");
    // The same list now has nothing new, so finishing a scan has moved the snapshot forward.
    scanner.onFinished(0, {});
    EXPECT_EQ(rig.panel->status.getText(), "12 Effekte gefunden (0 neu)");
    // An error replaces the whole summary, including the skipped names.
    scanner.error = "Suche abgebrochen";
    scanner.onFinished(0, { "Crashy" });
    EXPECT_EQ(rig.panel->status.getText(), "Suche abgebrochen");
    // Cleared because the error would also take the place of later results.
    scanner.error.clear();

    // A scan that the empty chooser asked for opens the chooser when it found something.
    rig.panel->openChooserAfterScan = true;
    const auto before = rig.shown.size();
    scanner.onFinished(0, {});
    // The wish is used up by this scan, so a later one does not open the chooser by itself.
    EXPECT_FALSE(rig.panel->openChooserAfterScan);
    ASSERT_EQ(rig.shown.size(), before + 1);
    EXPECT_EQ(rig.last().lines()[0], "[M]");
}

TEST(PluginPanelScan, SummaryCountsNewEntriesAsTheChooserListsThemAndKeepsSkippedOnesOneStepAway)
{
    PanelRig rig;
    rig.panel->hookScanner();
    auto& scanner = *rig.panel->scanner;
    rig.know({ plugin("Echo", "Acme", "VST3", "/nowhere/echo.vst3", 1) });
    // The snapshot holds one entry, Echo. What is added below counts against it.
    rig.panel->noteMenuBeforeScan();

    // The scan adds six types: a new plug-in in two formats, the same plug-in again in a second
    // file, an instrument, and a new version of a plug-in already listed. The chooser lists two
    // new entries.
    auto synth = plugin("Synth", "Acme", "LV2", "urn:synth", 2);
    synth.isInstrument = true;
    rig.know({ plugin("Grit", "Acme", "VST3", "/nowhere/grit.vst3", 3), plugin("Grit", "Acme", "LV2", "urn:grit", 4),
               plugin("Grit", "Acme", "VST3", "/elsewhere/grit.vst3", 5), synth,
               plugin("Echo", "Acme", "VST3", "/nowhere/echo2.vst3", 6) });
    const juce::StringArray skipped { "Allpass delay line, cubic spline interpolation", "Glame Bandpass Filter",
                                      "Probe LV2 Crash", "http://example.org/nameless" };
    scanner.onFinished(6, skipped);
    // The chooser ends with three entries: Echo, Grit as VST3 and Grit as LV2. The second Grit
    // file and the second Echo file fold into entries that exist, and the instrument is left out.
    // Four skipped names are too much for the line, so it gives their number.
    EXPECT_EQ(rig.panel->status.getText(), u("3 Effekte gefunden (2 neu) · Abgestürzt und übersprungen: 4"));
    // The tooltip puts each name on its own line, which keeps a name with a comma in it readable.
    EXPECT_EQ(rig.panel->status.getTooltip(),
              u("Abgestürzt und übersprungen: \nAllpass delay line, cubic spline interpolation\nGlame Bandpass "
                "Filter\nProbe LV2 Crash\nhttp://example.org/nameless"));

    // Counted against the end of that scan; a few short names stand in the line itself.
    scanner.onFinished(0, { "Crashy", "Hangy" });
    EXPECT_EQ(rig.panel->status.getText(),
              u("3 Effekte gefunden (0 neu) · Abgestürzt und übersprungen: Crashy, Hangy"));
    EXPECT_EQ(rig.panel->status.getTooltip(), u("Abgestürzt und übersprungen: \nCrashy\nHangy"));
    // One the checker could not open stands under its own heading, not among the crashed
    // ones, and comes with the format's reason.
    scanner.openErrors = { "Lost: Plugin was located, but could not be opened" };
    // The name also has to be in the list passed to onFinished. `unopened` decides which heading
    // it gets, and `openErrors` supplies the text for the tooltip.
    scanner.unopened = { "Lost" };
    scanner.onFinished(0, { "Crashy", "Lost" });
    EXPECT_EQ(rig.panel->status.getText(),
              u("3 Effekte gefunden (0 neu) · Abgestürzt und übersprungen: Crashy · Plugin lässt sich nicht öffnen: "
                "Lost"));
    EXPECT_EQ(rig.panel->status.getTooltip(),
              u("Abgestürzt und übersprungen: \nCrashy\nPlugin lässt sich nicht öffnen: \nLost: Plugin was located, "
                "but could not be opened"));
    // With no crashed plug-in left, that heading disappears from both the line and the tooltip.
    scanner.onFinished(0, { "Lost" });
    EXPECT_EQ(rig.panel->status.getText(), u("3 Effekte gefunden (0 neu) · Plugin lässt sich nicht öffnen: Lost"));
    EXPECT_EQ(rig.panel->status.getTooltip(),
              u("Plugin lässt sich nicht öffnen: \nLost: Plugin was located, but could not be opened"));
    scanner.openErrors.clear();
    scanner.unopened.clear();
    scanner.onFinished(0, {});
    // A scan that skipped nothing clears the tooltip of the one before.
    EXPECT_EQ(rig.panel->status.getTooltip(), "");

    // English too.
    i18n::setPreference("en");
    // The summary is put together on each call, so the new language applies without rebuilding the
    // panel.
    scanner.onFinished(0, skipped);
    EXPECT_EQ(rig.panel->status.getText(), u("3 effects found (0 new) \xc2\xb7 Crashed and skipped: 4"));
    i18n::setPreference("de");
}

namespace
{
/** The first component below `root` of type T that `match` accepts, depth first. */
template <typename T>
T* descendant(juce::Component& root, const std::function<bool(T&)>& match = {})
{
    // A child is tested before its own children, and its subtree before the next sibling. An empty
    // `match` accepts the first component of the right type. The result still belongs to its
    // parent component.
    for (auto* child : root.getChildren())
    {
        if (auto* found = dynamic_cast<T*>(child); found != nullptr && (!match || match(*found)))
            return found;
        if (auto* below = descendant<T>(*child, match))
            return below;
    }
    return nullptr;
}

/** The file chooser the panel opened, as the user sees it: JUCE's dialog with its browser,
    file list, file box and open button. */
struct ShownChooser
{
    // All five point into the open dialog and do not own anything, so they must not be used once
    // it has closed.
    juce::FileChooserDialogBox* box = nullptr;
    juce::FileBrowserComponent* browser = nullptr;
    juce::FileListComponent* list = nullptr;
    juce::TextEditor* fileBox = nullptr;
    juce::TextButton* open = nullptr;

    // Waits up to five seconds for the dialog, which opens with a delay, and then looks up its
    // parts. Parts that are not found stay null, so callers check complete() before using any.
    static ShownChooser find()
    {
        ShownChooser c;
        EXPECT_TRUE(tq::test::pumpUntil(
            [] { return dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent()); },
            5000));
        c.box = dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent());
        if (c.box == nullptr)
            return c;
        c.browser = descendant<juce::FileBrowserComponent>(*c.box);
        c.list = descendant<juce::FileListComponent>(*c.box);
        c.fileBox = c.browser != nullptr ? descendant<juce::TextEditor>(*c.browser) : nullptr;
        // Picked by its text, since a search by type alone could return another button of the
        // dialog.
        c.open = descendant<juce::TextButton>(*c.box, [](juce::TextButton& b) { return b.getButtonText() == "Open"; });
        return c;
    }

    bool complete() const { return box && browser && list && fileBox && open; }

    /** Selects an entry of the shown folder as a click would, then waits until the browser has
        taken it and the open button is on. The folder is read in the background, and a
        selection asked for before it is read is dropped: it is asked for again until taken. */
    bool choose(const juce::File& entry) const
    {
        return tq::test::pumpUntil(
            [&] {
                // The file is compared as well as the count, so a selection left over from another
                // entry does not pass.
                if (browser->getNumSelectedFiles() == 1 && browser->getSelectedFile(0) == entry)
                    return open->isEnabled();
                list->setSelectedFile(entry);
                return false;
            },
            3000);
    }
};
} // namespace

TEST(PluginPanelScan, FileChoosersTakeBundleFoldersOrTheLibraryInsideOne)
{
    PanelRig rig;
    tq::host::setScanHelperOverride(rig.home.folder.getChildFile("no-checker")); // a chosen scan ends at once

    // The folder chooser opens in a plug-in folder that exists, with an empty file box. (Where
    // the desktop has a dialog of its own, it shows that one.)
    if (!juce::FileChooser::isPlatformDialogAvailable())
    {
        // Called directly with the menu's id, as if the user had picked the item.
        rig.panel->scanResult(PluginPanel::idScanFolder);
        const auto shown = ShownChooser::find();
        ASSERT_TRUE(shown.complete());
        EXPECT_EQ(shown.box->getName(), u("Ordner mit Plugins wählen"));
        EXPECT_TRUE(shown.browser->getRoot().isDirectory());
        EXPECT_EQ(shown.browser->getRoot(), PluginPanel::scanStartFolder());
        EXPECT_EQ(shown.fileBox->getText(), "");
        shown.box->exitModalState(0);
        // Waits until the dialog is gone; otherwise the next find() could pick up this one.
        ASSERT_TRUE(tq::test::pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    }

    // Bundles in the home's VST3 folder, where the other chooser opens.
    const auto vst3 = rig.home.folder.getChildFile(".vst3");
    const auto echo = vst3.getChildFile("Echo.vst3");
    // A VST3 bundle on Linux is a folder with the library under Contents and the architecture's
    // name. An empty file is enough here, because no checker runs that could load it.
    const auto library = echo.getChildFile("Contents/x86_64-linux/Echo.so");
    ASSERT_TRUE(library.getParentDirectory().createDirectory());
    ASSERT_TRUE(library.replaceWithText("", false, false, nullptr));
    ASSERT_TRUE(vst3.getChildFile("Grit.lv2").createDirectory());
    // The cases below take this folder as the chooser's start, so the test stops here if it is
    // another one.
    ASSERT_EQ(PluginPanel::scanStartFolder(), vst3);

    // One pass through the file chooser: its language, its expected title, the folder to be in and
    // the entry to pick.
    struct Case
    {
        const char* language;
        const char* title;
        juce::File folder; // shown in the chooser; entered with a double-click when not the start
        juce::File chosen;
    };
    // The first two choose a bundle folder itself, one per format, without entering it. The third
    // goes into the bundle and takes the library file.
    const Case cases[] = {
        { "de", "Plugins wählen (.vst3, .lv2)", vst3, echo },
        { "en", "Choose plug-ins (.vst3, .lv2)", vst3, vst3.getChildFile("Grit.lv2") },
        { "de", "Plugins wählen (.vst3, .lv2)", library.getParentDirectory(), library },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.chosen.getFullPathName());
        i18n::setPreference(c.language);
        rig.panel->scanResult(PluginPanel::idScanItems);
        const auto shown = ShownChooser::find();
        ASSERT_TRUE(shown.complete());
        EXPECT_EQ(shown.box->getName(), u(c.title));
        if (c.folder != vst3)
            shown.browser->fileDoubleClicked(c.folder);
        EXPECT_EQ(shown.browser->getRoot(), c.folder);
        ASSERT_TRUE(shown.choose(c.chosen)) << "the entry cannot be chosen";
        // triggerClick works through a posted message, so the dialog closes only while messages
        // are pumped.
        shown.open->triggerClick();
        ASSERT_TRUE(tq::test::pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
        ASSERT_NE(rig.panel->chooser, nullptr);
        // The chosen entry must come back alone and unchanged: a bundle as the folder it is, the
        // library as the file.
        EXPECT_EQ(rig.panel->chooser->getResults(), juce::Array<juce::File>({ c.chosen }));
        ASSERT_NE(rig.panel->scanner, nullptr);
        // The choice has started a scan. It has to end before the next round asks the same panel
        // for another one.
        ASSERT_TRUE(tq::test::pumpUntil([&] { return !rig.panel->scanner->running; }, 5000));
    }
    i18n::setPreference("de");
    tq::host::setScanHelperOverride({});
}

TEST(PluginPanelScan, ClearingTheListKeepsBlacklistAndFavourites)
{
    PanelRig rig;
    rig.know({ plugin("Delay", "Acme", "VST3", "/nowhere/delay.vst3", 1) });
    host::known().addToBlacklist("/bad.vst3");
    host::favourites().add("Acme | Delay");
    rig.panel->clearKnownList();
    // Only the types go. What the user hid and starred is still there, so a new scan does not undo
    // these choices.
    EXPECT_EQ(host::known().getNumTypes(), 0);
    EXPECT_EQ(host::known().getBlacklistedFiles(), juce::StringArray { "/bad.vst3" });
    EXPECT_EQ(host::favourites(), juce::StringArray { "Acme | Delay" });
    juce::String text;
    bool isError = true;
    rig.processor->readStatus(text, isError);
    EXPECT_EQ(text.toStdString(), "Plugin-Liste geleert – „Nach Plugins suchen …“ nimmt sie neu auf.");

    // A cancelled file choice starts nothing.
    rig.panel->scanChosen({});
    // An empty result still leaves a scanner behind, but an idle one.
    ASSERT_NE(rig.panel->scanner, nullptr);
    EXPECT_FALSE(rig.panel->scanner->running);
}

// The numbers follow from a margin of 4 px, so 600 px leave 592. Downwards, the title ends at 32,
// the info at 102 and, after 6 px, the buttons run from 108 to 138; another 6 px lead to the
// status at 144. Across, the buttons are 8 px apart: 4 + 150 + 8 = 162 and 162 + 140 + 8 = 310.
TEST(PluginPanelLayout, BandsFromTheTop)
{
    PanelRig rig;
    auto& p = *rig.panel;
    p.setSize(600, 300);
    EXPECT_EQ(p.title.getBounds(), juce::Rectangle<int>(4, 4, 592, 28));
    EXPECT_EQ(p.info.getBounds(), juce::Rectangle<int>(4, 32, 592, 70));
    EXPECT_EQ(p.chooseButton.getBounds(), juce::Rectangle<int>(4, 108, 150, 30));
    EXPECT_EQ(p.windowButton.getBounds(), juce::Rectangle<int>(162, 108, 140, 30));
    EXPECT_EQ(p.scanButton.getBounds(), juce::Rectangle<int>(310, 108, 170, 30));
    EXPECT_EQ(p.status.getBounds(), juce::Rectangle<int>(4, 144, 592, 90));
    // Sets the button texts again in the current language, which is the rig's German.
    p.retranslate();
    EXPECT_EQ(p.chooseButton.getButtonText(), "Plugin wählen …");
    EXPECT_EQ(p.windowButton.getButtonText(), "Fenster öffnen");
    EXPECT_EQ(p.scanButton.getButtonText(), "Nach Plugins suchen …");
}
