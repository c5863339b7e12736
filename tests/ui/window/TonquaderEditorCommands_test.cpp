/*
 * Drives the plug-in window by calling its commands, callbacks and key handler directly, then
 * reads the state of the editor, the processor and the stored settings. Where blocks matter, a
 * test empties the chain, adds its own and sets selection and view before it acts, because the
 * commands read them. Work that the window posts shows only after pump(), so a check before that
 * tests the delay itself. Menus are built as data, flattened into Item lists and answered by
 * passing an id to the handler. Settings outlive a test, so tests first write those they depend
 * on.
 */
#include "app/StandaloneHost.h"
#include "app/TonquaderProcessor.h"
#include "base/AppSettings.h"
#include "base/I18n.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/window/WindowTestSupport.h"
#include "ui/browser/BrowserSettings.h"
#include "ui/window/TonquaderEditor.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{
using tq::test::add;
using tq::test::pump;
using tq::test::u8;

// A copy of the fields the tests compare, so that a list can outlive the menu it was taken from.
struct Item
{
    int id = 0;
    juce::String text;
    bool enabled = false, ticked = false, header = false, separator = false;
};

// Walks the top level only, as the iterator does not enter submenus unless asked to. An item that
// moved into a submenu would no longer be found.
std::vector<Item> items(const juce::PopupMenu& menu)
{
    std::vector<Item> out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& i = it.getItem();
        out.push_back({ i.itemID, i.text, i.isEnabled, i.isTicked, i.isSectionHeader, i.isSeparator });
    }
    return out;
}

// The result points into the list and is null when the id is missing, so tests assert on it where
// an item may be absent. Headers and separators are passed over because they can't be chosen. Used
// on a temporary list, the pointer holds until the end of the full expression.
const Item* find(const std::vector<Item>& list, int id)
{
    for (const auto& i : list)
        if (i.id == id && !i.header && !i.separator)
            return &i;
    return nullptr;
}

juce::MidiDeviceInfo device(const juce::String& name, const juce::String& id)
{
    return juce::MidiDeviceInfo(name, id);
}

void setSetting(const char* key, const juce::var& value)
{
    auto settings = tq::openAppSettings();
    settings->setValue(key, value);
    // Written out at once, because the window opens the settings for itself and has to find the
    // new value there.
    settings->saveIfNeeded();
}

juce::String setting(const char* key)
{
    // Opens the settings afresh for each read, so the tests see what was stored and not a value
    // they kept.
    return tq::openAppSettings()->getValue(key);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Side panel and tuner

TEST(WindowSidePanel, WidthsFollowTheTabAtTheSameScale)
{
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    const struct
    {
        int width, height;
        bool tab;
        // The opened width is the panel's full width at the scale of the closed window. 1860 is
        // 1.5 times 1240, so the file browser opens at 1330 * 1.5 = 1995; the catalogue at scale 1
        // opens at 1600. The height stays as it was.
        int opened;
    } cases[] = { { 1240, 820, false, 1330 }, { 1860, 1230, false, 1995 }, { 1240, 820, true, 1600 } };
    for (const auto& c : cases)
    {
        // The order matters: the given size is that of a window without a panel, and the tab has
        // to be set before opening because it decides which panel is built.
        editor.setBrowserOpen(false);
        editor.setSize(c.width, c.height);
        processor.view.browserTab = c.tab;
        editor.setBrowserOpen(true);
        EXPECT_EQ(editor.getWidth(), c.opened);
        EXPECT_EQ(editor.getHeight(), c.height);
        EXPECT_EQ(editor.browser != nullptr, !c.tab);
        EXPECT_EQ(editor.catalogue != nullptr, c.tab);
        EXPECT_EQ(editor.filesTab.getToggleState(), !c.tab);
        EXPECT_EQ(editor.catalogueTab.getToggleState(), c.tab);
        // The minimum depends on the open panel and not on the current scale: 3 * 1330 / 4 = 997
        // in whole numbers for the files, also in the row at 1.5, and 1200 for the catalogue.
        EXPECT_EQ(editor.getConstrainer()->getMinimumWidth(), 3 * (c.tab ? 1600 : 1330) / 4);
    }
}

TEST(WindowSidePanel, ACollapseRequestWaitsForTheLoopAndOutlivesNoWindow)
{
    TonquaderProcessor processor;
    auto editor = std::make_unique<TonquaderEditor>(processor);
    editor->setBrowserOpen(true);
    ASSERT_NE(editor->browser, nullptr);
    editor->browser->onCollapse();
    // The request comes from inside the browser's own callback. Deleting the browser there would
    // destroy the object whose code is still running.
    EXPECT_NE(editor->browser, nullptr) << "not inside the click";
    pump();
    EXPECT_EQ(editor->browser, nullptr);

    editor->setBrowserOpen(true);
    editor->browser->onCollapse();
    editor->setTunerOpen(true);
    editor->tunerPanel->onClose();
    // The window goes while a collapse and a close request are still queued. Both have to notice
    // that it is gone instead of reaching into it.
    editor.reset();
    pump(); // both requests find no window
    // The engine outlives the window, so its flag has to fall even though the close request found
    // nobody to carry it out.
    EXPECT_FALSE(processor.engine.tunerOpen.load());
}

TEST(WindowSidePanel, TheBrowserRevealsTheSelectedFileOnceWhenItIsBuilt)
{
    tq::test::TempFolder temp;
    const auto cabinet = temp.file("Cab.wav");
    ASSERT_TRUE(cabinet.replaceWithText("not read here"));
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    const int cab = add(processor, tq::Cab);
    // The path is put straight into the block, the only one in the chain, so nothing has to load
    // the file. For this test it just has to exist.
    for (auto& b : processor.engine.chain)
        b.file = cabinet.getFullPathName();
    processor.view.selected = cab;
    processor.view.browserTab = false;

    editor.setBrowserOpen(true);
    ASSERT_NE(editor.browser, nullptr);
    EXPECT_EQ(editor.browser->lastLoaded, cabinet) << "revealed right after it was built";

    // Opening again keeps the browser and reveals nothing more.
    editor.browser->lastLoaded = juce::File();
    editor.setBrowserOpen(true);
    // The field was emptied by hand before the second opening, so it would be filled again if that
    // opening revealed the file once more.
    EXPECT_EQ(editor.browser->lastLoaded, juce::File());

    // A file that is gone is not revealed by a new browser.
    editor.setBrowserOpen(false);
    ASSERT_TRUE(cabinet.deleteFile());
    editor.setBrowserOpen(true);
    ASSERT_NE(editor.browser, nullptr);
    EXPECT_EQ(editor.browser->lastLoaded, juce::File());
    pump();
}

TEST(WindowSidePanel, TunerOpensOnceAndClosesTheFeed)
{
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    editor.setTunerOpen(true);
    auto* first = editor.tunerPanel.get();
    editor.setTunerOpen(true);
    EXPECT_EQ(editor.tunerPanel.get(), first);
    int tuners = 0;
    // The same pointer alone would not rule out a second panel left among the children, so they
    // are counted as well.
    for (auto* child : editor.content.getChildren())
        tuners += dynamic_cast<TunerPanel*>(child) != nullptr ? 1 : 0;
    EXPECT_EQ(tuners, 1);
    EXPECT_TRUE(processor.engine.tunerOpen.load());
    EXPECT_TRUE(editor.tunerButton.getToggleState());
    EXPECT_EQ(editor.tunerPanel->getBounds(), editor.content.cardArea);
    editor.tunerPanel->onClose();
    pump();
    EXPECT_EQ(editor.tunerPanel, nullptr);
    EXPECT_FALSE(processor.engine.tunerOpen.load());
    EXPECT_FALSE(editor.tunerButton.getToggleState());
    // Closing a tuner that is already closed changes nothing.
    editor.setTunerOpen(false);
    EXPECT_EQ(editor.tunerPanel, nullptr);
}

TEST(WindowSidePanel, InputIsUnmutedOnceAndTheDeviceStateSavedAtOnce)
{
    // The mark is kept in the settings, so it is cleared first in case an earlier run or test left
    // it set.
    setSetting("standaloneInputOpened", false);
    juce::Value mute(true);
    int saved = 0;
    const auto save = [&saved] { ++saved; };
    EXPECT_FALSE(TonquaderEditor::unmuteInputOnce(nullptr, save)) << "no holder";
    // A call without a mute value must not use up the one chance, or the input would stay muted
    // when the value turns up later.
    EXPECT_FALSE(tq::openAppSettings()->getBoolValue("standaloneInputOpened", false));
    EXPECT_TRUE(TonquaderEditor::unmuteInputOnce(&mute, save));
    EXPECT_FALSE(bool(mute.getValue()));
    EXPECT_EQ(saved, 1);
    EXPECT_TRUE(tq::openAppSettings()->getBoolValue("standaloneInputOpened", false));
    mute = true; // the user muted again
    // The stored mark now wins over the mute: the call reports false, leaves the user's choice
    // alone and does not save again.
    EXPECT_FALSE(TonquaderEditor::unmuteInputOnce(&mute, save));
    EXPECT_TRUE(bool(mute.getValue()));
    EXPECT_EQ(saved, 1);
}

TEST(WindowSidePanel, OpeningThePanelInTheStandaloneHostUnmutesThroughItsValue)
{
    setSetting("standaloneInputOpened", false);
    juce::Value mute(true);
    // The host keeps a pointer to this local value. It is taken back at the end, after the window
    // and the processor are gone and before the value itself goes.
    tq::standalone::setInputMute(&mute);
    {
        TonquaderProcessor processor;
        processor.engine.setChain({});
        TonquaderEditor editor(processor);
        editor.setBrowserOpen(true);
        EXPECT_TRUE(bool(mute.getValue())) << "posted, not at once";
        pump();
        EXPECT_FALSE(bool(mute.getValue()));
    }
    tq::standalone::setInputMute(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Keys

TEST(WindowKeys, EveryShortcutRow)
{
    using K = juce::KeyPress;
    using M = juce::ModifierKeys;
    // Outside macOS, JUCE gives the command and the control modifier the same value, so the two
    // rows for T with a modifier become the same check there.
    const int cmd = M::commandModifier, shift = M::shiftModifier, alt = M::altModifier, ctrl = M::ctrlModifier;
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    const int a = add(processor, tq::Amp);
    const int b = add(processor, tq::Delay);
    processor.view.selected = b;

    // The third argument of a key is the character it types. The row with 0x1a sends a control
    // code there, so a shortcut has to be recognised by its key code. Keys with a modifier that
    // belongs to no shortcut are not consumed and stay free for the host.
    const struct
    {
        K key;
        bool consumed;
        const char* what;
    } rows[] = {
        { K('z', cmd, 'z'), true, "undo" },
        { K('Z', cmd, 0x1a), true, "undo with a control code" },
        { K('z', cmd | shift, 'Z'), true, "redo" },
        { K('y', cmd, 'y'), true, "redo" },
        { K('z', cmd | alt, 'z'), false, "command alt Z" },
        { K('t', cmd, 't'), false, "command T" },
        { K('t', ctrl, 't'), false, "ctrl T" },
        { K(K::upKey, shift, 0), false, "shift up" },
        { K(K::leftKey, alt, 0), false, "alt left" },
        { K(K::spaceKey, cmd, 0), false, "command space" },
        { K(K::escapeKey), false, "escape without tuner" },
        { K('q', 0, 'q'), false, "other key" },
        { K(K::upKey), true, "previous file" },
        { K(K::downKey), true, "next file" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(editor.keyPressed(row.key), row.consumed) << row.what;

    EXPECT_TRUE(editor.keyPressed(K('T', shift, 'T')));
    EXPECT_NE(editor.tunerPanel, nullptr);
    // Escape and T close the tuner at once, without a pump, unlike the close request from the
    // panel itself. T opens and closes in turn, so two presses end with no tuner.
    EXPECT_TRUE(editor.keyPressed(K(K::escapeKey)));
    EXPECT_EQ(editor.tunerPanel, nullptr);
    EXPECT_TRUE(editor.keyPressed(K('t', 0, 't')));
    EXPECT_TRUE(editor.keyPressed(K('t', 0, 't')));
    EXPECT_EQ(editor.tunerPanel, nullptr);

    EXPECT_TRUE(editor.keyPressed(K(K::spaceKey)));
    for (const auto& block : processor.engine.chain)
    {
        if (block.slot == b)
        {
            // The space bar switches the selected block off; the block stays in the chain.
            EXPECT_FALSE(block.on);
        }
    }
    EXPECT_TRUE(editor.keyPressed(K(K::leftKey)));
    EXPECT_EQ(processor.view.selected, a);
    processor.view.selected = -1;
    EXPECT_TRUE(editor.keyPressed(K(K::spaceKey))) << "nothing selected: still consumed";

    // The key handler asks the setting itself, so keys are declined straight away. Whether the
    // window wants the keyboard focus changes only with applyShortcutSetting().
    TonquaderProcessor::setShortcutsEnabled(false);
    for (const auto& key : { K('z', cmd, 'z'), K('t', 0, 't'), K(K::spaceKey), K(K::leftKey) })
        EXPECT_FALSE(editor.keyPressed(key));
    editor.applyShortcutSetting();
    EXPECT_FALSE(editor.getWantsKeyboardFocus());
    // The setting is shared by all processors, so it is switched on again for the tests that
    // follow.
    TonquaderProcessor::setShortcutsEnabled(true);
    editor.applyShortcutSetting();
    EXPECT_TRUE(editor.getWantsKeyboardFocus());
}

TEST(WindowKeys, NeighbourBlocks)
{
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    processor.view.selected = -1;
    editor.selectNeighbourBlock(1);
    EXPECT_EQ(processor.view.selected, -1) << "empty chain";
    const int s0 = add(processor, tq::Amp);
    const int s1 = add(processor, tq::Cab);
    const int s2 = add(processor, tq::Eq);
    const struct
    {
        // The selection stops at both ends and does not wrap around. With nothing selected the
        // step starts from the first block: -1 stays at s0 and +1 reaches s1.
        int from, direction, to;
    } cases[] = { { s0, -1, s0 }, { s0, 1, s1 }, { s1, 1, s2 }, { s2, 1, s2 }, { -1, -1, s0 }, { -1, 1, s1 } };
    for (const auto& c : cases)
    {
        processor.view.selected = c.from;
        editor.selectNeighbourBlock(c.direction);
        EXPECT_EQ(processor.view.selected, c.to) << c.from << " " << c.direction;
    }
}

// ---------------------------------------------------------------------------------------------
// Drops

TEST(WindowDrops, InterestHighlightAndFolders)
{
    tq::test::TempFolder temp;
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    const auto folder = temp.file("Amps");
    folder.createDirectory();
    // These paths do not exist, so files are judged by their ending, with case ignored. A folder
    // has to be there to be recognised as one.
    EXPECT_TRUE(editor.isInterestedInFileDrag({ "/nowhere/x.NAM" }));
    // One loadable file is enough for the whole drag. The preset beside it does not count by
    // itself, as the last check shows.
    EXPECT_TRUE(editor.isInterestedInFileDrag({ "/nowhere/x.flac", "/nowhere/y.tonq" }));
    EXPECT_TRUE(editor.isInterestedInFileDrag({ folder.getFullPathName() }));
    EXPECT_FALSE(editor.isInterestedInFileDrag({ "/nowhere/x.tonq", "/nowhere/readme.txt" }));

    editor.fileDragEnter({ folder.getFullPathName() }, 10, 10);
    EXPECT_TRUE(editor.content.dropHighlight);
    editor.fileDragExit({});
    EXPECT_FALSE(editor.content.dropHighlight);

    // Closed panel: the folder joins the places once and the browser opens on it.
    editor.filesDropped({ folder.getFullPathName() }, 10, 10);
    editor.filesDropped({ folder.getFullPathName() }, 10, 10);
    // The same folder was dropped twice, and the list still holds it once.
    EXPECT_EQ(readLines("folders"), juce::StringArray(folder.getFullPathName()));
    EXPECT_EQ(processor.view.browserRoot, folder.getFullPathName());
    EXPECT_NE(editor.browser, nullptr);

    // With the catalogue open the root changes and the catalogue stays.
    const auto other = temp.file("Cabs");
    other.createDirectory();
    processor.view.browserTab = true;
    editor.setBrowserOpen(true);
    auto* catalogue = editor.catalogue.get();
    editor.filesDropped({ other.getFullPathName() }, 10, 10);
    // The same pointer shows that the panel was neither closed nor built again by the drop.
    EXPECT_EQ(editor.catalogue.get(), catalogue);
    EXPECT_EQ(processor.view.browserRoot, other.getFullPathName());
    EXPECT_EQ(readLines("folders").size(), 2);
}

TEST(WindowDrops, FilesGoToTheTileUnderThePointWhenTheyFit)
{
    tq::test::TempFolder temp;
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    const int amp = add(processor, tq::Amp);
    const int eq = add(processor, tq::Eq);
    const int cab = add(processor, tq::Cab);
    // Drop points arrive in window coordinates, while tiles lie in those of the chain bar. A scale
    // other than 1 shows whether the window converts between them.
    for (const float scale : { 1.0f, 1.5f })
    {
        editor.setSize(juce::roundToInt(1240 * scale), juce::roundToInt(820 * scale));
        // The tiles are put in by hand, so their places are known without painting the bar. The
        // cabinet gets none and can only be reached through the processor's choice.
        editor.chainBar.tiles.clear();
        BlockBar::Tile t;
        t.blockId = amp;
        t.bounds = { 10, 30, 100, 60 };
        editor.chainBar.tiles.push_back(t);
        t.blockId = eq;
        t.bounds = { 120, 30, 100, 60 };
        editor.chainBar.tiles.push_back(t);
        const auto at = [&](juce::Point<int> inBar) {
            // Takes the route opposite to the window's own: from the bar to the window, with the
            // scale included. The point 50, 50 lies in the amplifier tile, which covers x from 10
            // to 110 and y from 30 to 90.
            const auto p = editor.getLocalPoint(&editor.chainBar, inBar);
            return p;
        };
        // A model on the amplifier tile goes there; an IR on it goes where the processor says.
        processor.view.selected = eq;
        const auto model = temp.file("m.nam");
        const auto p = at({ 50, 50 });
        editor.filesDropped({ model.getFullPathName() }, p.x, p.y);
        EXPECT_EQ(processor.view.selected, amp) << scale;
        // The selection goes back to the equaliser, so the next check can't pass on what the model
        // left behind.
        processor.view.selected = eq;
        const auto ir = temp.file("c.wav");
        editor.filesDropped({ ir.getFullPathName() }, p.x, p.y);
        EXPECT_EQ(processor.view.selected, processor.targetBlockFor(ir)) << scale;
        // The first comparison only says that the window agrees with the processor; this one pins
        // the answer to the cabinet.
        EXPECT_EQ(processor.view.selected, cab) << scale;
    }
}

// ---------------------------------------------------------------------------------------------
// Menus

TEST(WindowMenus, MainMenuItems)
{
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    setSetting("midiDirect", "");
    // Only the rate is set here, without preparing the engine. At 48 kHz the latency item is a
    // mere note, so it can be neither chosen nor ticked; at 44.1 kHz the same id becomes a real
    // switch.
    processor.setRateAndBufferSizeDetails(48000.0, 256);
    auto list = items(editor.buildMenu({}));
    ASSERT_NE(find(list, 30), nullptr);
    EXPECT_EQ(find(list, 30)->text, i18n::tr("Bei 48 kHz: keine Latenz"));
    EXPECT_FALSE(find(list, 30)->enabled);
    EXPECT_FALSE(find(list, 30)->ticked);
    EXPECT_FALSE(find(list, 16)->enabled) << "nothing to undo";
    // Item 40 stands for no direct input and is ticked while the setting is empty. Item 39 appears
    // only when a stored device is not among those passed in.
    EXPECT_TRUE(find(list, 40)->ticked);
    EXPECT_EQ(find(list, 39), nullptr);
    EXPECT_EQ(find(list, 3)->text, "English");
    EXPECT_EQ(find(list, 7)->text, u8("हिन्दी"));

    processor.setRateAndBufferSizeDetails(44100.0, 256);
    list = items(editor.buildMenu({}));
    EXPECT_EQ(find(list, 30)->text, i18n::tr("Niedrige Latenz (kürzerer Umrechnungsfilter)"));
    EXPECT_TRUE(find(list, 30)->enabled);
    EXPECT_EQ(find(list, 30)->ticked, processor.engine.lowLatency);
    const bool before = processor.engine.lowLatency;
    editor.handleMenu(30, {});
    EXPECT_NE(processor.engine.lowLatency, before);
    EXPECT_EQ(find(items(editor.buildMenu({})), 30)->ticked, processor.engine.lowLatency);

    // An unplugged direct input.
    setSetting("midiDirect", "gone");
    list = items(editor.buildMenu({ device("Pedal", "pedal-id") }));
    ASSERT_NE(find(list, 39), nullptr);
    // The missing device is still shown as the current choice but can't be chosen, while the
    // connected one gets the first device id, 41.
    EXPECT_FALSE(find(list, 39)->enabled);
    EXPECT_TRUE(find(list, 39)->ticked);
    EXPECT_FALSE(find(list, 40)->ticked);
    EXPECT_EQ(find(list, 41)->text, i18n::tr("Direkt: {0}", { "Pedal" }));
    EXPECT_FALSE(find(list, 41)->ticked);

    // 61 devices: 60 offered; a chosen one is ticked and 39 disappears.
    juce::Array<juce::MidiDeviceInfo> many;
    for (int i = 0; i < 61; ++i)
        many.add(device("D" + juce::String(i), "id" + juce::String(i)));
    // A device's id is 41 plus its place in the list, so 46 stores id5. The setting keeps the
    // device's identifier, not its name or place.
    editor.handleMenu(41 + 5, many);
    EXPECT_EQ(setting("midiDirect"), "id5");
    // Every input keeps its own item, the tenth and eleventh too (they once shared undo's and
    // redo's ids, so choosing them undid an edit).
    list = items(editor.buildMenu(many));
    for (const int i : { 9, 10 })
    {
        EXPECT_EQ(find(list, 41 + i)->text, i18n::tr("Direkt: {0}", { "D" + juce::String(i) }));
        editor.handleMenu(41 + i, many);
        EXPECT_EQ(setting("midiDirect"), "id" + juce::String(i));
    }
    editor.handleMenu(41 + 5, many);
    list = items(editor.buildMenu(many));
    // The sixtieth device has id 41 + 59 = 100, so 101 is no longer offered.
    EXPECT_NE(find(list, 100), nullptr);
    EXPECT_EQ(find(list, 101), nullptr);
    EXPECT_TRUE(find(list, 46)->ticked);
    EXPECT_EQ(find(list, 39), nullptr);
    // The array does have a device at place 60, but the handler keeps to the same limit as the
    // menu.
    editor.handleMenu(41 + 60, many);
    EXPECT_EQ(setting("midiDirect"), "id5") << "past the list: nothing";
    editor.handleMenu(40, many);
    EXPECT_EQ(setting("midiDirect"), "");

    // Languages and views.
    for (int id = 2; id <= 8; ++id)
    {
        editor.handleMenu(id, {});
        list = items(editor.buildMenu({}));
        // Looks at the whole group after each choice, so a tick left on the previous language is
        // caught too.
        for (int other = 1; other <= 8; ++other)
            EXPECT_EQ(find(list, other)->ticked, other == id) << id << " " << other;
    }
    // Choice 1 comes last, so the following tests do not run in the language of item 8.
    editor.handleMenu(1, {});
    EXPECT_TRUE(find(items(editor.buildMenu({})), 1)->ticked);
    pump(50);

    editor.handleMenu(12, {});
    EXPECT_NE(editor.catalogue, nullptr);
    EXPECT_TRUE(find(items(editor.buildMenu({})), 12)->ticked);
    editor.handleMenu(12, {});
    EXPECT_FALSE(processor.view.browser);
    editor.handleMenu(11, {});
    EXPECT_NE(editor.tunerPanel, nullptr);
    EXPECT_TRUE(find(items(editor.buildMenu({})), 11)->ticked);

    const bool follows = TonquaderProcessor::browserFollowsBlock();
    // 3 is only a marker. Switching the setting has to discard the slot remembered as revealed.
    editor.revealedSlot = 3;
    editor.handleMenu(13, {});
    EXPECT_NE(TonquaderProcessor::browserFollowsBlock(), follows);
    EXPECT_NE(editor.revealedSlot, 3);

    const bool room = TonquaderProcessor::roomEnabled();
    editor.handleMenu(15, {});
    EXPECT_NE(TonquaderProcessor::roomEnabled(), room);
    juce::String status;
    // Starts as true, so the check below proves that readStatus() really wrote it.
    bool isError = true;
    processor.readStatus(status, isError);
    // The switch may stand either way when the test begins, so the expected message depends on the
    // state read before.
    EXPECT_EQ(status, room ? i18n::tr("Raumklang in allen Presets aus (Menü: „Raumklang in allen Presets“)")
                           : i18n::tr("Raumklang wieder an – wie im jeweiligen Preset eingestellt"));
    EXPECT_FALSE(isError);

    editor.handleMenu(22, {});
    EXPECT_FALSE(TonquaderProcessor::shortcutsEnabled());
    EXPECT_FALSE(editor.getWantsKeyboardFocus());
    EXPECT_FALSE(find(items(editor.buildMenu({})), 22)->ticked);
    // A second choice switches the shortcuts on again, which also leaves the shared setting as
    // later tests need it.
    editor.handleMenu(22, {});
    EXPECT_TRUE(TonquaderProcessor::shortcutsEnabled());
}

TEST(WindowMenus, PresetMenuOnAFolderTree)
{
    tq::test::TempFolder temp;
    const auto folder = temp.file("Presets");
    folder.getChildFile("sub").createDirectory();
    // The names run from p00 to p79. With Zed in the subfolder that makes 81 presets, one more
    // than the menu shows, and the text file must not be counted.
    for (int i = 0; i < 80; ++i)
        folder.getChildFile(juce::String::formatted("p%02d.tonq", i)).replaceWithText("x");
    folder.getChildFile("sub/Zed.tonq").replaceWithText("x");
    folder.getChildFile("sub/notes.txt").replaceWithText("x");
    // A link back to the parent folder must neither hang the search nor list anything twice.
    ASSERT_EQ(
        symlink(folder.getFullPathName().toRawUTF8(), folder.getChildFile("sub/loop").getFullPathName().toRawUTF8()),
        0);
    FileBrowser::setPresetFolder(folder);

    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    processor.view.preset = folder.getChildFile("P05.tonq").getFullPathName(); // case-blind tick
    const auto files = TonquaderEditor::presetFiles(folder);
    EXPECT_EQ(files.size(), 81);
    const auto list = items(editor.buildPresetMenu(folder, files));
    EXPECT_TRUE(list.front().header);
    EXPECT_EQ(list.front().text, i18n::tr("Presets in „{0}“", { "Presets" }));
    // A preset's id is 100 plus its place in the sorted files, so p05 is found at 105.
    EXPECT_EQ(find(list, 100)->text, "p00");
    EXPECT_TRUE(find(list, 105)->ticked);
    EXPECT_FALSE(find(list, 104)->ticked);
    // The search returns all 81 files but the menu stops after 80, so the last id is 100 + 79 =
    // 179.
    EXPECT_NE(find(list, 179), nullptr);
    EXPECT_EQ(find(list, 180), nullptr) << "only 80";
    EXPECT_EQ(find(list, 99), nullptr);
    EXPECT_EQ(files[80], folder.getChildFile("sub/Zed.tonq")) << "sorted by path";
    EXPECT_TRUE(find(list, 4)->enabled) << "not the default folder";

    // "sub / name" for presets below the folder.
    const juce::Array<juce::File> one { folder.getChildFile("sub/Zed.tonq") };
    EXPECT_EQ(find(items(editor.buildPresetMenu(folder, one)), 100)->text, "sub / Zed");

    const auto empty = items(editor.buildPresetMenu(FileBrowser::defaultPresetFolder(), {}));
    // Item 99 is the line for a folder without presets. It can't be chosen, and it was absent from
    // the full list above.
    ASSERT_NE(find(empty, 99), nullptr);
    EXPECT_FALSE(find(empty, 99)->enabled);
    EXPECT_FALSE(find(empty, 4)->enabled) << "already the default folder";

    // Back to the default folder, and the folder shown in the browser.
    editor.handlePresetMenu(2, folder, files);
    EXPECT_NE(editor.browser, nullptr);
    editor.handlePresetMenu(4, folder, files);
    EXPECT_EQ(FileBrowser::presetFolder(), FileBrowser::defaultPresetFolder());
    // The default folder is stored as an empty setting, not as its path.
    EXPECT_EQ(setting("presetFolder"), "");
    juce::String status;
    bool isError = true;
    processor.readStatus(status, isError);
    EXPECT_EQ(status, i18n::tr("Preset-Ordner: {0}", { FileBrowser::defaultPresetFolder().getFullPathName() }));
}

// ---------------------------------------------------------------------------------------------
// Commands

TEST(WindowCommands, NewPresetResetsGlobalsAndChainButNotBlockParameters)
{
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    // Asks for a value at least 0.4 away from the default: a default of 0.5 gets 0.9, one of 0.6
    // gets 0.1. A parameter left out of the reset would then stand out.
    for (auto* p : processor.globalParams())
        p->setValueNotifyingHost(p->getDefaultValue() > 0.5f ? 0.1f : 0.9f);
    add(processor, tq::Delay);
    add(processor, tq::Eq, tq::BranchB);
    auto* blockParameter = processor.getParameters()[processor.getParameters().size() - 1];
    blockParameter->setValueNotifyingHost(0.3f);
    // Read back instead of assuming 0.3, since a parameter with steps may settle on a nearby
    // value.
    const float blockValue = blockParameter->getValue();
    processor.view.preset = "/x/Old.tonq";

    editor.applyNewPreset();
    // The fixed count keeps the loop below from passing on an empty or shortened list.
    ASSERT_EQ(processor.globalParams().size(), 18u);
    for (auto* p : processor.globalParams())
        EXPECT_FLOAT_EQ(p->getValue(), p->getDefaultValue()) << p->getName(40);
    EXPECT_FLOAT_EQ(blockParameter->getValue(), blockValue);
    ASSERT_EQ(processor.engine.chain.size(), 2u);
    // The delay and the equaliser are gone; a new preset is an amplifier followed by a cabinet,
    // with the amplifier selected.
    EXPECT_EQ(processor.engine.chain[0].type, tq::Amp);
    EXPECT_EQ(processor.engine.chain[1].type, tq::Cab);
    EXPECT_EQ(processor.engine.chain[1].lane, tq::Front);
    EXPECT_EQ(processor.view.selected, processor.engine.chain[0].slot);
    EXPECT_TRUE(processor.view.preset.isEmpty());
    juce::String status;
    bool isError = true;
    processor.readStatus(status, isError);
    EXPECT_EQ(status, i18n::tr("Neues Preset"));
}

TEST(WindowCommands, SaveDialogStartsAtTheLastPresetOrMeinSound)
{
    tq::test::TempFolder temp;
    const auto folder = temp.file("P/Q");
    FileBrowser::setPresetFolder(folder);
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    EXPECT_EQ(editor.saveDialogStart(), folder.getChildFile(i18n::tr("Mein Sound") + ".tonq"));
    EXPECT_TRUE(folder.isDirectory()) << "made before the dialog opens on it";
    processor.view.preset = temp.file("Live.tonq").getFullPathName();
    // The last preset is proposed under its own name, so saving again starts from the same file.
    EXPECT_EQ(editor.saveDialogStart(), temp.file("Live.tonq"));
    processor.view.preset = temp.file("gone/Live.tonq").getFullPathName();
    // With the folder of the last preset gone, the dialog falls back to the preset folder.
    EXPECT_EQ(editor.saveDialogStart().getParentDirectory(), folder);
}

TEST(WindowCommands, FileDialogPerBlockType)
{
    tq::test::TempFolder temp;
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    // A slot of -1 means that there is no file to choose.
    EXPECT_EQ(editor.fileDialogForSelection().slot, -1) << "nothing selected";
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const struct
    {
        tq::BlockType type;
        const char* title;
        const char* filter;
    } rows[] = { { tq::Amp, "NAM-Modell wählen", "*.nam;*.pnam" },
                 { tq::Cab, "Boxen-IR wählen", "*.wav;*.aif;*.aiff;*.flac" },
                 { tq::IrHall, "Hall-IR wählen", "*.wav;*.aif;*.aiff;*.flac" } };
    const auto existing = temp.file("amps/a.nam");
    // create() also makes the missing amps folder, which the dialog should start in later.
    existing.create();
    for (const auto& row : rows)
    {
        // Blocks from earlier rows stay in the chain, so the dialog has to go by the selection and
        // not by the first block that takes a file.
        const int slot = add(processor, row.type);
        processor.view.selected = slot;
        auto dialog = editor.fileDialogForSelection();
        EXPECT_EQ(dialog.slot, slot);
        EXPECT_EQ(dialog.title, i18n::tr(row.title));
        EXPECT_EQ(dialog.filter, row.filter);
        EXPECT_EQ(dialog.start, home) << "no file";
        for (auto& b : processor.engine.chain)
            if (b.slot == slot)
                b.file = existing.getFullPathName();
        EXPECT_EQ(editor.fileDialogForSelection().start, existing.getParentDirectory());
        for (auto& b : processor.engine.chain)
            if (b.slot == slot)
                b.file = temp.file("missing.nam").getFullPathName();
        // The folder of the missing file does exist, but without the file itself the dialog starts
        // at home again.
        EXPECT_EQ(editor.fileDialogForSelection().start, home);
    }
    processor.view.selected = add(processor, tq::Delay);
    EXPECT_EQ(editor.fileDialogForSelection().slot, -1);
    editor.chooseFile(); // nothing to open
    // No chooser object is made for a block without a file, so no dialog can come up.
    EXPECT_EQ(editor.fileChooser, nullptr);
}

TEST(WindowCommands, ChainBarRequests)
{
    tq::test::TempFolder temp;
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    const int fx = add(processor, tq::Delay);
    const int amp = add(processor, tq::Amp, tq::BranchA);
    const int cab = add(processor, tq::Cab);

    editor.chainBar.onChooseFromCatalogue(fx);
    EXPECT_EQ(editor.catalogue, nullptr) << "an effect takes no capture";
    // The refused request must not leave the panel marked as open either.
    EXPECT_FALSE(processor.view.browser);

    editor.chainBar.onChooseFromCatalogue(cab);
    ASSERT_NE(editor.catalogue, nullptr);
    EXPECT_EQ(processor.view.selected, cab);
    // The block's type sets the catalogue's filter, and the filter has to show in the view as well
    // as in the box.
    EXPECT_EQ(processor.view.t3kGear, "cab");
    EXPECT_EQ(editor.catalogue->gearBox.getSelectedItemIndex(), 4);
    EXPECT_EQ(editor.catalogue->statusLine.getText(),
              i18n::tr("Capture für {0} ({1}) wählen – ein Klick auf ein Modell lädt es dorthin.",
                       { i18n::tr("Box"), i18n::tr("Vorne") }));

    editor.chainBar.onChooseFromCatalogue(amp);
    // The cabinet filter from the request before must not linger, as it would hide what an
    // amplifier needs. The status line names the new target and its lane.
    EXPECT_EQ(processor.view.t3kGear, "");
    EXPECT_EQ(editor.catalogue->gearBox.getSelectedItemIndex(), 0);
    EXPECT_EQ(editor.catalogue->statusLine.getText(),
              i18n::tr("Capture für {0} ({1}) wählen – ein Klick auf ein Modell lädt es dorthin.",
                       { i18n::tr("Verstärker"), i18n::tr("Zweig A") }));

    // No display here: the plug-in panel's chooser menu is answered by the test.
    int menusShown = 0;
    // The replacement only counts its calls and never answers, so the choice stays open and no
    // plug-in is loaded.
    editor.pluginPanel.showMenu = [&menusShown](const juce::PopupMenu&, const juce::PopupMenu::Options&,
                                                std::function<void(int)>) { ++menusShown; };
    editor.chainBar.onPluginWindow(fx, true);
    EXPECT_EQ(menusShown, 1) << "choosing opens the plug-in panel's menu";
    EXPECT_EQ(processor.view.selected, fx);
    EXPECT_EQ(editor.pluginPanel.slot, fx);

    const auto file = temp.file("x.nam");
    file.create();
    editor.chainBar.onShowInBrowser(file);
    EXPECT_TRUE(processor.view.browser);
    EXPECT_FALSE(processor.view.browserTab);
    EXPECT_NE(editor.browser, nullptr);
    // Only one of the two panels is open at a time: showing a file in the browser takes the
    // catalogue away.
    EXPECT_EQ(editor.catalogue, nullptr);
}
