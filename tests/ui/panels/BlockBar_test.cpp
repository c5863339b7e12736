/*
 * Drives the panel that shows an effect chain as a row of tiles with two parallel branches, and
 * checks its geometry, texts, menus and mouse gestures without real mouse events. The fixture owns
 * a processor with an emptied chain and a bar bound to it. Tests change blocks in the processor,
 * call layout() so that tiles, plus buttons and lane areas match the chain, then call the bar's
 * hit-test, menu or drag methods with plain coordinates. Results are read back from the bar's
 * state, the engine's blocks and controls, and the processor's status message.
 */
#include "ui/panels/BlockBar.h"

#include "PanelTestSupport.h"
#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "engine/EffectParams.h"
#include "support/TempFolder.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

using namespace tq::test;

namespace
{
// processor is declared before bar, so it is built first and destroyed last; the bar works on it
// for its whole life. The constructor body runs once both exist and empties the chain, because the
// tests count tiles and places from zero.
struct Bar : testing::Test
{
    Bar()
    {
        clearChain(processor);
        // The expected rows follow from the height of 156: the front row starts at (156 - 28) / 2
        // = 64, branch A at 28 and branch B at 156 - 56 = 100.
        bar.setSize(1200, 156);
    }

    // Appends to the end of the lane, so the order of calls is the order in the lane. The returned
    // slot identifies the block from then on, while its place and its tile index may change.
    int add(tq::BlockType type, tq::Lane lane = tq::Front) { return processor.engine.addBlock(type, lane, -1, -1); }

    TonquaderProcessor processor;
    BlockBar bar { processor };
};

juce::String sep()
{
    // The dot is not ASCII, and juce::String built straight from a char pointer expects ASCII,
    // hence fromUTF8.
    return juce::String::fromUTF8(" · ");
}
} // namespace

TEST_F(Bar, EmptyChainHasFourAddButtonsWhereTheChainWouldGrow)
{
    bar.layout();
    EXPECT_TRUE(bar.tiles.empty());
    ASSERT_EQ(bar.pluses.size(), 4u);
    // A tile is 46 px high and a plus button 30, so the + 8 centres the button on the row: 64 + 8
    // + 15 = 87, the same line as the tile's middle at 64 + 23.
    const int frontY = (156 - 28) / 2;
    EXPECT_EQ(bar.pluses[0].bounds, juce::Rectangle<int>(38, frontY + 8, 30, 30));
    // The columns step by the 56 px that a split or a join takes up: 38, 94, 150. Branch rows get
    // the same 8 px inset, so 28 + 8 = 36 and 100 + 8 = 108.
    EXPECT_EQ(bar.pluses[1].bounds, juce::Rectangle<int>(94, 36, 30, 30));
    EXPECT_EQ(bar.pluses[2].bounds, juce::Rectangle<int>(94, 156 - 48, 30, 30));
    EXPECT_EQ(bar.pluses[3].bounds, juce::Rectangle<int>(150, frontY + 8, 30, 30));
    EXPECT_FALSE(bar.branchBUsed);
    EXPECT_EQ(bar.splitPoint, juce::Point<int>(38 + 43, frontY + 23));
}

// n is the longest path: front, plus the larger of A and B, plus back. A slot is u = min((width -
// 24 - 218) / n, 176) in whole pixels, and the tile takes u - 8 but at least 84. With 12 blocks on
// 1200 px, 958 / 12 = 79 and 71 is raised to 84; with 3 blocks on 1600 px, 452 is capped at 176,
// which gives 168.
TEST_F(Bar, TileWidthsFollowTheIntegerRule)
{
    struct Case
    {
        const char* name;
        int width, front, a, b, back, expected;
    };
    // Some widths are written as 24 + 218 + n * u so that u can be read off. At u = 92 the tile
    // just meets the floor of 84. The branch cases have n = 2 + 3 = 5 and n = 1 + 4 + 1 = 6, both
    // with u = 120. On the 100 px bar the remaining room is negative and the floor still has to
    // hold.
    const Case cases[] = {
        { "12 front blocks on 1200 px: u = 79, never narrower than 84", 1200, 12, 0, 0, 0, 84 },
        { "3 blocks on a wide bar stay 168 wide", 1600, 3, 0, 0, 0, 168 },
        { "u just at 92", 24 + 218 + 92, 1, 0, 0, 0, 84 },
        { "branch B alone counts once: n = 2 + 3", 24 + 218 + 5 * 120, 2, 0, 3, 0, 112 },
        { "the larger branch counts, not the sum", 24 + 218 + 6 * 120, 1, 2, 4, 1, 112 },
        { "a bar narrower than its margins", 100, 2, 0, 0, 0, 84 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the blocks of the previous case have to go before tiles
        // are counted.
        clearChain(processor);
        for (int i = 0; i < c.front; ++i)
            add(tq::Eq, tq::Front);
        for (int i = 0; i < c.a; ++i)
            add(tq::Eq, tq::BranchA);
        for (int i = 0; i < c.b; ++i)
            add(tq::Eq, tq::BranchB);
        for (int i = 0; i < c.back; ++i)
            add(tq::Eq, tq::Back);
        bar.setSize(c.width, 156);
        bar.layout();
        // Stops here on a wrong count, because with an empty tile list the width loop below would
        // pass without checking anything.
        ASSERT_EQ(bar.tiles.size(), static_cast<std::size_t>(c.front + c.a + c.b + c.back));
        for (const auto& t : bar.tiles)
            EXPECT_EQ(t.bounds.getWidth(), c.expected);
        EXPECT_EQ(bar.branchBUsed, c.b > 0);
    }
}

// Four slots count here: one front, two for the longer branch, one back. That gives w = min(239,
// 176) - 8 = 168, xF = 214, branches starting at 270, xM = 622 and the back tile at 678. The
// indices below expect tiles in the lane order front, A, B, back.
TEST_F(Bar, LanesAreLaidOutLeftToRightWithBranchesAboveAndBelow)
{
    const int f = add(tq::Amp);
    const int a = add(tq::Delay, tq::BranchA);
    const int b1 = add(tq::Reverb, tq::BranchB);
    const int b2 = add(tq::Chorus, tq::BranchB);
    const int k = add(tq::Eq, tq::Back);
    bar.setSize(1200, 156);
    bar.layout();
    ASSERT_EQ(bar.tiles.size(), 5u);
    const int w = bar.tiles[0].bounds.getWidth();
    EXPECT_EQ(w, std::min((1176 - 218) / 4, 176) - 8);
    EXPECT_EQ(bar.tiles[0].blockId, f);
    EXPECT_EQ(bar.tiles[0].bounds, juce::Rectangle<int>(38, 64, w, 46));
    const int xF = 38 + w + 8;
    EXPECT_EQ(bar.tiles[1].blockId, a);
    EXPECT_EQ(bar.tiles[1].bounds.getPosition(), juce::Point<int>(xF + 56, 28));
    EXPECT_EQ(bar.tiles[2].blockId, b1);
    EXPECT_EQ(bar.tiles[3].blockId, b2);
    EXPECT_EQ(bar.tiles[3].indexInLane, 1);
    EXPECT_EQ(bar.tiles[3].bounds.getPosition(), juce::Point<int>(xF + 56 + w + 8, 156 - 56));
    // Both branches end at the same x, set by the longer one: 270 + 2 * 176 = 622, although branch
    // A has a single tile.
    const int xM = xF + 56 + 2 * (w + 8);
    EXPECT_EQ(bar.joinPoint, juce::Point<int>(xM + 43, 64 + 23));
    EXPECT_EQ(bar.tiles[4].blockId, k);
    EXPECT_EQ(bar.tiles[4].bounds.getPosition(), juce::Point<int>(xM + 56, 64));
    // The area of branch A spans the longer branch plus one 30 px plus button: 622 - 214 - 26 =
    // 382 = 2 * 176 + 30.
    EXPECT_EQ(bar.laneArea[1], juce::Rectangle<int>(xF + 56, 28, xM - xF - 26, 46));
    // The plus follows the lane's own last tile, not the shared end of the branches: 270 + 176 =
    // 446.
    EXPECT_EQ(bar.pluses[1].bounds.getX(), xF + 56 + w + 8);
}

// tileTitle reads the processor on each call, so a single layout() is enough while blocks are
// altered in place. Adding or removing blocks further down would leave the tiles out of date.
TEST_F(Bar, TileTitlesByTypeAndState)
{
    const int amp = add(tq::Amp);
    const int cab = add(tq::Cab);
    const int eqBlock = add(tq::Eq);
    const int delay = add(tq::Delay);
    const int room = add(tq::Room);
    const int plugin = add(tq::Plugin);
    const int pitch = add(tq::Pitch);
    bar.layout();
    auto title = [&](int slot) {
        for (const auto& t : bar.tiles)
            if (t.blockId == slot)
                return bar.tileTitle(t);
        return juce::String("no tile");
    };
    EXPECT_EQ(title(amp), i18n::tr("leer"));
    EXPECT_EQ(title(cab), i18n::tr("leer"));

    // The loading flag is kept by the engine per slot, not in the block record, and it takes
    // precedence over the text for an empty block.
    processor.engine.loading[static_cast<std::size_t>(amp)] = true;
    EXPECT_EQ(title(amp), i18n::tr("lädt …"));
    processor.engine.loading[static_cast<std::size_t>(amp)] = false;

    // The path uses backslashes, which juce::File splits at on Windows but not elsewhere, so the
    // title has to find the last part by itself. Once missingTitle is set, it wins over the file
    // name.
    blockOf(processor, cab)->missingFile = "C:\\Impulse\\Greenback 4x12.wav";
    EXPECT_EQ(title(cab), i18n::tr("fehlt: {0}", { "Greenback 4x12.wav" }));
    blockOf(processor, cab)->missingTitle = "Greenback";
    EXPECT_EQ(title(cab), i18n::tr("fehlt: {0}", { "Greenback" }));

    // The title counts the active bands and has texts of its own for none and for one. Band 3,
    // then 0 and 7 as well, make three.
    auto& bands = blockOf(processor, eqBlock)->bands;
    for (auto& band : bands)
        band.on = false;
    EXPECT_EQ(title(eqBlock), i18n::tr("flach"));
    bands[3].on = true;
    EXPECT_EQ(title(eqBlock), i18n::tr("1 Band"));
    bands[0].on = bands[7].on = true;
    EXPECT_EQ(title(eqBlock), i18n::tr("{0} Bänder", { "3" }));

    const auto& ds = tq::fx::params(tq::fx::Kind::Delay);
    auto* d = blockOf(processor, delay);
    // params[1] chooses how the time is shown: at 0 the title takes the time from params[0], while
    // the 4 set further down is an index into syncNames().
    d->params[1] = 0.0f;
    EXPECT_EQ(title(delay), tq::fx::format(ds[2], d->params[2]) + sep() + tq::fx::format(ds[0], d->params[0]));
    d->params[1] = 4.0f;
    EXPECT_EQ(title(delay),
              tq::fx::format(ds[2], d->params[2]) + sep() + juce::String::fromUTF8(tq::fx::syncNames()[4]));

    const auto& ps = tq::fx::params(tq::fx::Kind::Pitch);
    auto* pp = blockOf(processor, pitch);
    pp->params[2] = 7.0f;
    EXPECT_EQ(title(pitch), tq::fx::format(ps[0], pp->params[0]) + " / " + tq::fx::format(ps[2], 7.0f) + sep()
                                + i18n::tr("Pedal") + " " + tq::fx::format(ps[3], pp->params[3]));

    // roomEnabled is static and therefore shared by the engines of the whole process; if it were
    // not put back, later tests would run with this test's value. The EXPECT checks do not return
    // early, so the restoring line is reached after a failure too.
    const bool roomWas = tq::AmpEngine::roomEnabled.load();
    tq::AmpEngine::roomEnabled = false;
    EXPECT_EQ(title(room), i18n::tr("Global aus (Menü)"));
    tq::AmpEngine::roomEnabled = true;
    EXPECT_TRUE(title(room).startsWith(i18n::tr("Breite")));
    tq::AmpEngine::roomEnabled = roomWas;

    EXPECT_EQ(title(plugin), i18n::tr("leer"));
    // A plug-in description whose file does not exist. Nothing can be loaded from it, so the title
    // reports the description's name attribute as missing.
    blockOf(processor, plugin)->plugin = "<PLUGIN name=\"Zam Delay\" format=\"VST3\" category=\"Effect\" "
                                         "manufacturer=\"Zam\" version=\"1\" file=\"/nowhere/z.vst3\" uniqueId=\"1\" "
                                         "isInstrument=\"0\" numInputs=\"2\" numOutputs=\"2\"/>";
    EXPECT_EQ(title(plugin), i18n::tr("fehlt: {0}", { "Zam Delay" }));

    // A tile can outlive its block between a chain change and the next layout(). Slot 23 holds no
    // block here, and the title has to come out empty instead of reading a null block.
    BlockBar::Tile gone;
    gone.blockId = 23;
    EXPECT_TRUE(bar.tileTitle(gone).isEmpty());
}

TEST_F(Bar, PowerTooltipNamesTheController)
{
    const int slot = add(tq::Drive);
    bar.layout();
    // t refers into bar.tiles, so no layout() may rebuild that list while t is in use.
    const auto& t = bar.tiles.front();
    const auto power = BlockBar::powerSquare(t.bounds).getCentre();
    EXPECT_FALSE(bar.tooltipAt(power).contains("(CC"));
    // midiTarget is indexed by controller number and holds a control number counted across slots.
    // The plain product is the slot's first control, its power switch, so this maps CC 64 to it.
    processor.midiTarget[64] = slot * TonquaderProcessor::kControlsPerSlot;
    EXPECT_TRUE(bar.tooltipAt(power).endsWith(" (CC 64)"));
    EXPECT_EQ(bar.tooltipAt(t.bounds.getCentre()),
              i18n::tr("Ziehen verschiebt den Block, mit {0} entsteht eine Kopie. Weit aus der Kette herausziehen "
                       "entfernt ihn.",
                       { juce::String::fromUTF8("Alt (⌥)") }));
    EXPECT_TRUE(bar.tooltipAt({ 2, 2 }).isEmpty());
    processor.midiTarget[64] = -1;
}

TEST_F(Bar, PressesSwitchSelectAndArmADrag)
{
    const int slot = add(tq::Delay);
    bar.layout();
    const auto b = bar.tiles.front().bounds;
    const int cy = b.getY() + b.getHeight() / 2;
    const bool wasOn = blockOf(processor, slot)->on;
    // The two presses probe the top and bottom of the power square: cy - 12 is still inside it, cy
    // + 12 is already outside.
    bar.pressAt({ b.getX() + 4, cy - 12 }, false, {});
    EXPECT_EQ(blockOf(processor, slot)->on, !wasOn) << "the power square starts at x + 4";
    EXPECT_EQ(bar.dragSlot, -1);
    // A press on the body arms a drag by storing the slot. A press on the power square must leave
    // dragSlot at -1, or a small mouse movement while switching could move the block.
    bar.pressAt({ b.getX() + 10, cy + 12 }, false, {});
    EXPECT_EQ(blockOf(processor, slot)->on, !wasOn) << "below the square is the body";
    EXPECT_EQ(bar.dragSlot, slot);
    EXPECT_EQ(processor.view.selected, slot);

    // Clears the selection and plants 7 as a marker: if the popup press counted as an edit,
    // lastEditMs would change.
    processor.view.selected = -1;
    processor.lastEditMs = 7;
    bar.pressAt(b.getCentre(), true, {});
    EXPECT_EQ(processor.view.selected, slot);
    EXPECT_EQ(processor.lastEditMs, 7u) << "a popup press only selects";
    // Closes any menu the popup press left open, so that it cannot outlive the bar.
    juce::PopupMenu::dismissAllActiveMenus();
}

TEST_F(Bar, BlockMenuOfAMissingFile)
{
    const int cab = add(tq::Cab);
    blockOf(processor, cab)->missingFile = "/gone/cabs/v30.wav";
    auto list = entries(bar.blockMenu(cab, {}));
    ASSERT_FALSE(list.empty());
    EXPECT_TRUE(list[0].header);
    // The header shows the full path, whereas the tile title is cut down to the file name.
    EXPECT_EQ(list[0].text, i18n::tr("Datei fehlt: {0}", { "/gone/cabs/v30.wav" }));
    EXPECT_NE(entry(list, 7), nullptr);
    EXPECT_EQ(entry(list, 8), nullptr) << "a local file offers only relinking";

    // Item 8, the new download, needs both the redownload service and a path that
    // hasCatalogueOrigin accepts. With the services set but a local path it still has to be
    // absent; the changed path further down makes it appear.
    bar.services.redownload = [](int) {};
    bar.services.hasCatalogueOrigin = [](const juce::String& path) { return path.contains("TONE3000"); };
    EXPECT_EQ(entry(entries(bar.blockMenu(cab, {})), 8), nullptr);
    blockOf(processor, cab)->missingFile = "/home/u/TONE3000/123-456/v30.wav";
    list = entries(bar.blockMenu(cab, {}));
    ASSERT_NE(entry(list, 8), nullptr);
    EXPECT_EQ(entry(list, 8)->text, i18n::tr("Von TONE3000 neu herunterladen"));
}

TEST_F(Bar, BlockMenuItemsInOrder)
{
    const int amp = add(tq::Amp, tq::BranchA);
    const auto list = entries(bar.blockMenu(amp, {}));
    std::vector<int> ids;
    for (const auto& e : list)
        if (!e.header && !e.separator)
            ids.push_back(e.id);
    // Moves have the ids 10 + lane, so a block in branch A gets 10, 12 and 13 but not 11. The
    // whole sequence is compared, since the order of the items matters as well as their presence.
    // Item 40 is there even though an empty preset list was passed.
    EXPECT_EQ(ids, (std::vector<int> { 6, 1, 20, 2, 10, 12, 13, 21, 3, 4, 40, 5 }));
    EXPECT_EQ(entry(list, 1)->text, i18n::tr("Ausschalten"));
    EXPECT_EQ(entry(list, 11), nullptr) << "no move to the block's own lane";
    EXPECT_FALSE(entry(list, 21)->enabled) << "no file to show";
    EXPECT_FALSE(entry(list, 3)->enabled) << "nothing loaded";
    EXPECT_EQ(entry(list, 4)->text, i18n::tr("EQ zurücksetzen"));

    // A plug-in block has items 30 and 31 of its own and lacks 4 and 6. With nothing loaded, 30 is
    // greyed out while 31 can be used.
    const int plugin = add(tq::Plugin);
    const auto pl = entries(bar.blockMenu(plugin, {}));
    ASSERT_NE(entry(pl, 30), nullptr);
    EXPECT_FALSE(entry(pl, 30)->enabled);
    EXPECT_TRUE(entry(pl, 31)->enabled);
    EXPECT_EQ(entry(pl, 4), nullptr);
    EXPECT_EQ(entry(pl, 6), nullptr);

    const int tremolo = add(tq::Tremolo);
    EXPECT_EQ(entry(entries(bar.blockMenu(tremolo, {})), 4)->text, i18n::tr("Regler zurücksetzen"));
}

TEST_F(Bar, BlockPresetSectionListsAtMostAHundredInPathOrder)
{
    TempFolder folder;
    // Files are created from the last to the first, so a list in creation order would fail. The
    // zero padding makes path order equal to number order. The text file and the preset in the
    // subfolder must not be listed.
    for (int i = 149; i >= 0; --i)
        folder.file(juce::String::formatted("p%03d.tqblock", i)).replaceWithText("<BlockPreset/>");
    folder.file("notes.txt").replaceWithText("x");
    folder.file("sub").createDirectory();
    folder.file("sub/inner.tqblock").replaceWithText("<BlockPreset/>");
    bar.services.blockPresetFolderFor = [&](int) { return folder.path(); };
    juce::File loaded;
    // Fails on purpose, so that the message put into error can be followed to the status line.
    bar.services.loadBlockPreset = [&](int, const juce::File& f, juce::String& error) {
        loaded = f;
        error = "Block-Preset passt nicht zu diesem Block.";
        return false;
    };

    const int drive = add(tq::Drive);
    const auto presets = bar.presetFiles(drive);
    // The limit has to apply after sorting: 150 files match and p000 to p099 remain. Cutting first
    // would keep whichever files the file system happened to list first.
    ASSERT_EQ(presets.size(), 100);
    EXPECT_EQ(presets[0].getFileName(), "p000.tqblock");
    EXPECT_EQ(presets[99].getFileName(), "p099.tqblock");
    const auto list = entries(bar.blockMenu(drive, presets));
    // Preset items have the ids 200 + index, so a hundred files fill 200 to 299 and 300 must not
    // exist.
    EXPECT_EQ(entry(list, 200)->text, "p000");
    EXPECT_EQ(entry(list, 299)->text, "p099");
    EXPECT_EQ(entry(list, 300), nullptr);
    EXPECT_NE(entry(list, 40), nullptr);
    EXPECT_NE(entry(list, 41), nullptr);

    // 205 - 200 is index 5. The handler gets the same array the menu was built from, so a folder
    // that changes while the menu is open cannot shift an id onto another file.
    bar.handleBlockMenu(drive, 205, {}, presets);
    EXPECT_EQ(loaded.getFileName(), "p005.tqblock");
    juce::String status;
    bool isError = false;
    processor.readStatus(status, isError);
    EXPECT_TRUE(isError);
    EXPECT_EQ(status, "Block-Preset passt nicht zu diesem Block.");

    // The folder service still returns the full folder, so the section is absent because of the
    // block's type and not for lack of files.
    const int looper = add(tq::Looper);
    const auto looperMenu = entries(bar.blockMenu(looper, bar.presetFiles(looper)));
    EXPECT_EQ(entry(looperMenu, 40), nullptr) << "a looper has no preset section";
    EXPECT_EQ(entry(looperMenu, 200), nullptr);

    TempFolder empty;
    bar.services.blockPresetFolderFor = [&](int) { return empty.path(); };
    const auto none = entries(bar.blockMenu(drive, bar.presetFiles(drive)));
    EXPECT_NE(entry(none, 40), nullptr);
    EXPECT_EQ(entry(none, 41), nullptr) << "no folder to show without presets";
}

TEST_F(Bar, ReplacingKeepsLanePlaceSlotOnAndLevel)
{
    // The block to replace is the middle one of three in its lane. A replacement that removed it
    // and appended a new one would end at place 2 instead of 1.
    add(tq::Amp, tq::BranchB);
    const int amp = add(tq::Amp, tq::BranchB);
    add(tq::Cab, tq::BranchB);
    auto* b = blockOf(processor, amp);
    b->on = false;
    b->level = -7.5f;
    // Changing the record alone does not reach the engine's atomic controls; this copies the
    // switch and the level over, so both sides start out equal.
    processor.engine.writeControl(*b);

    // With a slot of 0 or more the add menu becomes a replace menu; -1 asks for a new block. Ids
    // are 100 + type, so 100 is the amp itself, ticked as the present type and disabled.
    const auto menu = entries(bar.addMenu(tq::BranchB, amp));
    EXPECT_EQ(menu[0].text, i18n::tr("{0} ersetzen durch", { tq::blockTypeName(tq::Amp) }));
    ASSERT_NE(entry(menu, 100), nullptr);
    EXPECT_TRUE(entry(menu, 100)->ticked);
    EXPECT_FALSE(entry(menu, 100)->enabled);
    EXPECT_TRUE(entry(menu, 103)->enabled);

    bar.handleAddMenu(tq::BranchB, amp, 100 + tq::Delay);
    // Looked up again instead of reusing b, since replacing may rebuild the record that b points
    // to.
    const auto* r = blockOf(processor, amp);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, tq::Delay);
    EXPECT_EQ(r->lane, tq::BranchB);
    EXPECT_EQ(placeOf(processor, amp), 1);
    EXPECT_FALSE(r->on);
    EXPECT_FLOAT_EQ(r->level, -7.5f);
    // The engine's controls are checked besides the record, because a mismatch would leave the
    // block sounding while the bar shows it switched off.
    EXPECT_FALSE(processor.engine.controls[static_cast<std::size_t>(amp)].on.load());
    EXPECT_FLOAT_EQ(processor.engine.controls[static_cast<std::size_t>(amp)].levelDb.load(), -7.5f);
    EXPECT_EQ(processor.view.selected, amp);
}

TEST_F(Bar, AddMenuItemsAndTheBlockLimit)
{
    const auto menu = entries(bar.addMenu(tq::BranchA, -1));
    EXPECT_EQ(menu[0].text, i18n::tr("Neuer Block – {0}", { i18n::tr("Zweig A") }));
    std::vector<int> ids;
    bool brokeAfterOktaver = false;
    for (const auto& e : menu)
    {
        if (!e.header && !e.separator)
        {
            ids.push_back(e.id);
            EXPECT_TRUE(e.enabled);
            EXPECT_FALSE(e.ticked);
        }
        // The break is read from the item with id 110, the eleventh of the twenty types.
        if (e.id == 110)
            brokeAfterOktaver = e.columnBreak;
    }
    // An id carries the type number and its position carries the menu order, so a new menu order
    // moves these numbers around without changing them. Each id from 100 to 119 occurs once.
    EXPECT_EQ(ids, (std::vector<int> { 100, 101, 102, 117, 108, 116, 115, 105, 106, 109,
                                       110, 113, 111, 112, 114, 103, 104, 107, 118, 119 }));
    EXPECT_TRUE(brokeAfterOktaver);

    // -2 is neither a slot nor the -1 that stands for no slot, so it shows that no chooser was
    // requested.
    int chooserFor = -2;
    bar.onPluginWindow = [&](int slot, bool choose) {
        if (choose)
            chooserFor = slot;
    };
    bar.handleAddMenu(tq::Back, -1, 100 + tq::Plugin);
    ASSERT_GE(chooserFor, 0) << "a new plug-in block opens its chooser";
    EXPECT_EQ(processor.view.selected, chooserFor);

    // These blocks go straight to the engine and not through the bar, so onPluginWindow is not
    // involved while the chain fills up.
    while (static_cast<int>(processor.engine.chain.size()) < tq::kMaxBlocks)
        add(tq::Eq);
    chooserFor = -2;
    const auto before = processor.engine.chain.size();
    // A refused block has to stop the handler before the chooser, which would otherwise ask for a
    // plug-in that has no block to go into.
    bar.handleAddMenu(tq::Front, -1, 100 + tq::Plugin);
    EXPECT_EQ(chooserFor, -2) << "no chooser at 24 blocks";
    EXPECT_EQ(processor.engine.chain.size(), before);
    juce::String status;
    bool isError = false;
    processor.readStatus(status, isError);
    EXPECT_TRUE(isError);
    EXPECT_EQ(status, i18n::tr("Mehr als {0} Blöcke gehen nicht", { "24" }));
}

TEST_F(Bar, PowerMenuOfAMappedSwitch)
{
    const int slot = add(tq::Drive);
    auto list = entries(bar.powerMenu(slot));
    EXPECT_TRUE(list[0].header);
    EXPECT_EQ(entry(list, 1)->text, i18n::tr("MIDI-Learn (Fußschalter drücken) …"));
    // Without a mapping, item 2 stays visible but disabled, while the inversion, item 3, is left
    // out altogether.
    EXPECT_FALSE(entry(list, 2)->enabled);
    EXPECT_EQ(entry(list, 3), nullptr);

    processor.midiTarget[64] = slot * TonquaderProcessor::kControlsPerSlot;
    processor.midiInvert[64] = false;
    // A menu is a snapshot of the mapping at the time it is built, so it is built anew after each
    // change.
    list = entries(bar.powerMenu(slot));
    EXPECT_EQ(entry(list, 2)->text, i18n::tr("MIDI-Zuordnung entfernen (CC {0})", { "64" }));
    EXPECT_TRUE(entry(list, 2)->enabled);
    ASSERT_NE(entry(list, 3), nullptr);
    EXPECT_FALSE(entry(list, 3)->ticked);
    bar.handlePowerMenu(slot, 3);
    EXPECT_TRUE(processor.midiInvert[64].load());
    EXPECT_TRUE(entry(entries(bar.powerMenu(slot)), 3)->ticked);
    bar.handlePowerMenu(slot, 3);
    EXPECT_FALSE(processor.midiInvert[64].load());

    // Item 1 toggles: the first call stores the switch's control number in learnTarget, the second
    // finds learning active and puts back -1. No controller message arrives in between, so CC 64
    // stays mapped until item 2 clears it.
    bar.handlePowerMenu(slot, 1);
    EXPECT_EQ(processor.learnTarget.load(), slot * TonquaderProcessor::kControlsPerSlot);
    EXPECT_EQ(entry(entries(bar.powerMenu(slot)), 1)->text, i18n::tr("MIDI-Learn abbrechen"));
    bar.handlePowerMenu(slot, 1);
    EXPECT_EQ(processor.learnTarget.load(), -1);
    bar.handlePowerMenu(slot, 2);
    EXPECT_EQ(processor.midiTarget[64].load(), -1);
}

// The near zone ends 12 px left of the bar and 46 px below it. Row 156 is the first one below a
// bar of height 156, so 156 + 45 = 201 is the 46th row and still near, while 202 is out.
TEST_F(Bar, DraggingOutRemovesOnlyBeyondTheNearZone)
{
    struct Case
    {
        const char* name;
        juce::Point<int> release;
        bool alt;
        bool removed;
    };
    const Case cases[] = {
        { "13 px left of the edge", { -13, 60 }, false, true }, { "12 px left of the edge", { -12, 60 }, false, false },
        { "46 px below", { 100, 156 + 45 }, false, false },     { "47 px below", { 100, 156 + 46 }, false, true },
        { "far out with Alt", { -300, 60 }, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        clearChain(processor);
        const int slot = add(tq::Delay);
        bar.layout();
        // Set by hand to the state that a press and the start of a drag leave behind.
        bar.dragSlot = slot;
        bar.dragging = true;
        bar.dragMovedTo(c.release, c.alt);
        EXPECT_EQ(bar.removeOnRelease, c.removed);
        bar.releasedAt(c.release, c.alt);
        EXPECT_EQ(blockOf(processor, slot) == nullptr, c.removed);
        // The state has to be cleared whether or not the block was removed; a leftover
        // removeOnRelease could delete the next block dragged.
        EXPECT_FALSE(bar.removeOnRelease);
        EXPECT_EQ(bar.dragSlot, -1);
    }
    // Pressing Alt on the way cancels a pending removal; coming back does too.
    const int slot = add(tq::Delay);
    // The block of the Alt case was kept, so the chain now holds two; the checks below look at
    // slot only.
    bar.layout();
    bar.dragSlot = slot;
    bar.dragging = true;
    bar.dragMovedTo({ -40, 60 }, false);
    EXPECT_TRUE(bar.removeOnRelease);
    bar.dragMovedTo({ -40, 60 }, true);
    EXPECT_FALSE(bar.removeOnRelease);
    // Arms the removal once more, so that the following move shows the return to the bar clearing
    // it, and not the earlier Alt.
    bar.dragMovedTo({ -40, 60 }, false);
    bar.dragMovedTo({ 10, 60 }, false);
    EXPECT_FALSE(bar.removeOnRelease);
    bar.releasedAt({ 10, 60 }, false);
    EXPECT_NE(blockOf(processor, slot), nullptr);
}

TEST_F(Bar, DropsMoveOrCopyToTheMarker)
{
    const int a = add(tq::Delay);
    const int b = add(tq::Reverb);
    const int c = add(tq::Chorus);
    bar.layout();
    // Returns a copy of the bounds, which stays valid when layout() rebuilds the tiles.
    auto tile = [&](int slot) {
        for (const auto& t : bar.tiles)
            if (t.blockId == slot)
                return t.bounds;
        return juce::Rectangle<int>();
    };
    // Right of c's centre, in the front row: after the last tile.
    const juce::Point<int> end(tile(c).getCentreX() + 5, tile(c).getCentreY());
    EXPECT_EQ(bar.laneAt(end), tq::Front);
    // The place is the number of tiles in the lane whose centre lies left of x. Here that is
    // three, one past the last index.
    EXPECT_EQ(bar.placeAt(tq::Front, end.x), 3);

    // A copy of a dropped between b and c lands there, not one place too far left.
    const juce::Point<int> betweenBC(tile(c).getX() - 2, tile(c).getCentreY());
    // The point lies right of the centres of a and b, so the place is 2. Moving a would shift that
    // by one, because a leaves the lane in front of it; a copy leaves a where it is, so nothing
    // may be subtracted.
    bar.dropBlock(a, betweenBC, true);
    ASSERT_EQ(processor.engine.chain.size(), 4u);
    const int copy = processor.view.selected;
    EXPECT_NE(copy, a);
    EXPECT_EQ(placeOf(processor, a), 0);
    EXPECT_EQ(placeOf(processor, b), 1);
    EXPECT_EQ(placeOf(processor, copy), 2);
    EXPECT_EQ(placeOf(processor, c), 3);

    // A move to the branch below.
    bar.layout();
    // Branch B has no block yet, so an empty lane needs an area of its own too, or nothing could
    // be dropped into it. The layout() above brings the areas up to date.
    const auto& B = bar.laneArea[2];
    bar.dropBlock(b, B.getCentre(), false);
    EXPECT_EQ(blockOf(processor, b)->lane, tq::BranchB);
    EXPECT_EQ(processor.view.selected, b);

    // The marker sits in the gap before the tile at the place.
    bar.layout();
    // The drag description carries the slot as text after the prefix. The drop point's y of 80
    // lies in the front row, which covers 64 to 110.
    juce::var description("block:" + juce::String(c));
    juce::DragAndDropTarget::SourceDetails details(description, &bar, { bar.tiles[0].bounds.getX() + 2, 80 });
    // Replaces the keyboard query, so the result does not depend on the keys held while the test
    // runs.
    bar.altDown = [] { return true; };
    bar.itemDragMove(details);
    EXPECT_TRUE(bar.dropActive);
    EXPECT_TRUE(bar.dropCopy);
    EXPECT_EQ(bar.dropLane, tq::Front);
    EXPECT_EQ(bar.dropIndex, 0);
    // The marker is 4 px wide in the middle of the 8 px gap, from 6 to 2 px before the tile. It
    // stands out 2 px above and below the 46 px tile, hence the height of 50.
    EXPECT_EQ(bar.dropMarker, juce::Rectangle<int>(bar.tiles[0].bounds.getX() - 6, bar.laneArea[0].getY() - 2, 4, 50));
    EXPECT_TRUE(bar.isInterestedInDragSource(details));
    bar.itemDragExit(details);
    EXPECT_FALSE(bar.dropActive);
}

TEST_F(Bar, RelinkingFindsTheOtherMissingFilesOfTheFolder)
{
    TempFolder folder;
    // Relinking really loads the files, so they have to be valid: 256 mono samples at 48 kHz with
    // a single peak at the start.
    std::vector<std::int16_t> impulse(256, 0);
    impulse[0] = 16000;
    for (const char* name : { "one.wav", "two.wav", "three.wav" })
        writePcm16Wav(folder.file(name).getFullPathName().toStdString(), impulse, 48000, 1);
    const int one = add(tq::Cab);
    const int two = add(tq::Cab);
    const int three = add(tq::Cab);
    // The three lost paths share a folder but differ in name, so the other two can be looked up by
    // name next to the chosen file.
    blockOf(processor, one)->missingFile = "/old/place/one.wav";
    blockOf(processor, two)->missingFile = "/old/place/two.wav";
    blockOf(processor, three)->missingFile = "/old/place/three.wav";

    bar.relinkChosen(one, folder.file("one.wav"));
    // Checked right after the call, so the impulse responses have to be in place by the time
    // relinkChosen returns.
    for (const int slot : { one, two, three })
        EXPECT_NE(processor.engine.ir[static_cast<std::size_t>(slot)], nullptr) << slot;
    juce::String status;
    // Starts as true, so the check below fails if readStatus leaves it untouched.
    bool isError = true;
    processor.readStatus(status, isError);
    EXPECT_FALSE(isError);
    EXPECT_EQ(status, i18n::tr("Neu verknüpft: {0} und {1} weitere aus demselben Ordner", { "one.wav", "2" }));
}

TEST_F(Bar, PresetNamesStayInsideTheFolder)
{
    TempFolder root;
    // A space, a dollar sign and parentheses may occur in a folder name, and the path has to be
    // used literally.
    const auto folder = root.file("plugin - $(touch x)");
    folder.createDirectory();
    bar.services.blockPresetFolderFor = [&](int) { return folder; };
    std::vector<juce::String> saved;
    bar.services.saveBlockPreset = [&](int, const juce::String& name, juce::String&) {
        saved.push_back(name);
        return folder.getChildFile(name + ".tqblock").replaceWithText("<BlockPreset/>");
    };
    const int slot = add(tq::Drive);
    // Slashes are dropped and outer spaces trimmed; a name that is then empty, one dot or two dots
    // is refused. So ../../x becomes ....x and a/b becomes ab, both plain file names, and three of
    // the six reach the service.
    for (const char* name : { "..", "   ", ".", "../../x", "a/b", "  Crunch  " })
        bar.presetNameEntered(slot, name);
    EXPECT_EQ(saved, (std::vector<juce::String> { "....x", "ab", "Crunch" }));
    // The root may hold the preset folder and nothing else; a file saved one level too high would
    // be a second entry.
    EXPECT_EQ(root.path().findChildFiles(juce::File::findFilesAndDirectories, false).size(), 1);
    for (const auto& f : folder.findChildFiles(juce::File::findFiles, true))
        EXPECT_EQ(f.getParentDirectory(), folder);
    juce::String status;
    bool isError = true;
    processor.readStatus(status, isError);
    EXPECT_EQ(status, i18n::tr("Block-Preset gespeichert: {0}", { "Crunch" }));
}

// Pixels are not compared: the test shows that painting gets through with a missing, switched-off,
// selected, hovered and dragged block and a drop marker in the same picture.
TEST_F(Bar, PaintsEveryStateOfTheBar)
{
    add(tq::Amp);
    const int cab = add(tq::Cab, tq::BranchA);
    add(tq::Looper, tq::Back);
    blockOf(processor, cab)->missingFile = "/gone/x.wav";
    blockOf(processor, cab)->on = false;
    processor.view.selected = cab;
    bar.setSize(900, 156);
    bar.layout();
    bar.hoverPower = cab;
    bar.dropActive = true;
    bar.dropCopy = true;
    bar.dropMarker = { 100, 60, 4, 50 };
    bar.removeOnRelease = true;
    bar.dragSlot = cab;
    juce::Image image(juce::Image::ARGB, 900, 156, true);
    juce::Graphics g(image);
    bar.paint(g);
    // A bar smaller than its margins leaves negative room for the tiles. Layout and painting have
    // to cope, with the tiles at their floor of 84 px.
    bar.setSize(10, 10);
    bar.layout();
    bar.paint(g);
    EXPECT_EQ(bar.tiles.front().bounds.getWidth(), 84);
}
