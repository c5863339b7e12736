/*
 * Drives the panel's detail view from opening an entry to a model file that ends up in a block of
 * the processor's chain. The fixture registers canned lists and files on the fake server; a test
 * then signs in if it needs file lists, makes the panel with ready(), opens an entry and clicks
 * rows. Lists, downloads and loads finish later on the message loop, so results are read only
 * after pumping until a condition holds. Checks compare the German texts, the geometry, the chain
 * and the number of requests the server saw.
 */
#include "PanelRig.h"

using namespace tqtest;

namespace
{
// Title and creator reappear in the expected status "Geladen: Plexi Crunch – Crunch 42 (von ann)".
// Two calls with the same arguments give equal entries, which lets a test work out a download path
// again without keeping the first one. Description and URL are left unset.
t3k::Tone entry(int id, const juce::String& format = "nam", const juce::String& gear = "amp")
{
    t3k::Tone t;
    t.id = id;
    t.title = "Plexi Crunch";
    t.format = format;
    t.gear = gear;
    t.creator = "ann";
    return t;
}

// The pointer goes into the chain itself, so it holds only until the chain changes. Callers
// dereference it without a check and must pass a slot that is in the chain.
const tq::BlockDesc* blockOf(const TonquaderProcessor& p, int slot)
{
    for (const auto& b : p.engine.chain)
        if (b.slot == slot)
            return &b;
    return nullptr;
}

// Returns the block's slot, not its position in the chain, and -1 when the chain has no block of
// that type.
int firstSlotOf(const TonquaderProcessor& p, tq::BlockType type)
{
    for (const auto& b : p.engine.chain)
        if (b.type == type)
            return b.slot;
    return -1;
}
} // namespace

class DetailTest : public PanelTest
{
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // Two entries, one of them a pedal. A test that needs another list registers the same path
        // again before it calls ready(), because that is where the first list is fetched.
        fake.on("GET", "/api/v1/tones/trending", [](const Request&) {
            return Reply::json("{\"data\":[" + entryJson(42, "Plexi Crunch") + "," + entryJson(43, "Other", "pedal")
                               + "]}");
        });
        const auto base = fake.base();
        // The first model's name carries the requested tone_id, so entry 201 gets "Crunch 201" and
        // a test can tell whose list arrived. The file URLs start with the fake server's own base,
        // which keeps the downloads local.
        fake.on("GET", "/api/v1/models", [base](const Request& r) {
            const auto id = r.param("tone_id");
            return Reply::json("{\"data\":[{\"id\":7,\"name\":\"Crunch " + id + "\",\"model_url\":\"" + base
                               + "/files/crunch.nam\",\"size\":\"12 KB\"},{\"id\":8,\"name\":\"Clean\",\"model_url\":\""
                               + base + "/files/clean.nam\"},{\"id\":9,\"name\":\"Lead\",\"model_url\":\"" + base
                               + "/files/lead.nam\"}]}");
        });
        // The three files share the same model bytes; tests tell them apart by path and name, not
        // by content.
        const auto bytes = demoModel();
        for (const char* name : { "/files/crunch.nam", "/files/clean.nam", "/files/lead.nam" })
            fake.on("GET", name, [bytes](const Request&) {
                Reply r;
                r.body = bytes;
                r.contentType = "application/octet-stream";
                return r;
            });
    }

    /** A panel with its first list shown. */
    Tone3000Panel& ready()
    {
        auto& p = makePanel();
        // ASSERT macros need a function returning void, so a failed wait is recorded here and the
        // test carries on.
        EXPECT_TRUE(settle());
        return p;
    }

    /** Opens an entry and waits for its file list. */
    Tone3000Panel::Detail& openWithModels(Tone3000Panel& p, const t3k::Tone& t)
    {
        // Needs signInShared() first: signed out, an entry opens with loading already false and no
        // models, and the wait below would end at once.
        p.openTone(t);
        EXPECT_TRUE(pumpUntil([&] { return p.detail != nullptr && !p.detail->loading; }));
        // Take this reference anew after another openTone, since that replaces the view.
        return *p.detail;
    }

    // Calls the handler directly at the row's centre, without real mouse input. Row 0 of a view
    // without a description is hit at y = 242 + 14 = 256.
    void click(Tone3000Panel::Detail& view, int row) { view.mouseUp(mouseAt(view, view.rowBounds(row).getCentre())); }

    /** Amplifier files land in their block once the loader built the model. */
    bool waitForLoads()
    {
        // Pumped once before the counter is read, since a zero could otherwise mean that the load
        // has not begun yet.
        pumpFor(10);
        return pumpUntil([this] { return processor.engine.pendingLoads.load() == 0; }, 20000);
    }

    // This is the processor's own status, separate from the panel's status(): after the same load
    // it reads "Geladen: Plexi Crunch", without model or creator. The error flag is dropped.
    juce::String processorStatus()
    {
        juce::String text;
        bool error = false;
        processor.readStatus(text, error);
        return text;
    }
};

// Nobody is signed in here, yet the format notice appears and the sign-in button stays hidden, so
// the format is decided before the sign-in matters.
TEST_F(DetailTest, AnUnloadableFormatOpensWithoutARequest)
{
    auto& p = ready();
    auto t = entry(43, "aida-x", "pedal");
    p.openTone(t);
    ASSERT_NE(p.detail, nullptr);
    EXPECT_FALSE(p.detail->loading);
    EXPECT_EQ(p.detail->message, "Format AIDA-X kann der Tonquader nicht laden (nur NAM und IRs).");
    // The entry's gear is a pedal and the heading still names the amplifier.
    EXPECT_EQ(p.detail->headingText(), juce::String::fromUTF8("MODELLE – KLICK LÄDT IN DEN VERSTÄRKER"));
    // Gives a stray request time to reach the server, so that the zero below means something.
    pumpFor(50);
    EXPECT_EQ(fake.count("GET", "/api/v1/models"), 0);
    EXPECT_FALSE(p.signInButton.isVisible());

    // The notice is drawn in orange under the heading.
    juce::Image image(juce::Image::ARGB, p.detail->getWidth(), p.detail->getHeight(), true);
    juce::Graphics g(image);
    p.detail->paint(g);
    int orange = 0;
    // The band starts at 242, where rows begin without a description, and is one row pitch of 30
    // high. Colours are matched by range and only some 20 pixels are asked for, because the edges
    // of text are blended.
    for (int y = 242; y < 272; ++y)
        for (int x = 0; x < 400; ++x)
            orange += image.getPixelAt(x, y).getRed() > 200 && image.getPixelAt(x, y).getGreen() > 90
                              && image.getPixelAt(x, y).getGreen() < 150
                          ? 1
                          : 0;
    EXPECT_GT(orange, 20);
}

TEST_F(DetailTest, GeometryFollowsTheDescription)
{
    signInShared();
    auto& p = ready();
    auto t = entry(44, "ir", "cab");
    auto& view = openWithModels(p, t);
    EXPECT_EQ(view.headingText(), juce::String::fromUTF8("IRS – KLICK LÄDT IN DIE BOX"));
    EXPECT_EQ(view.getWidth(), 542);
    EXPECT_EQ(view.modelsTop(542), 242) << "without a description the rows start at 242";
    EXPECT_EQ(view.rowBounds(0), juce::Rectangle<int>(0, 242, 542, 28));
    // Rows are 28 high at a pitch of 30, so row 2 starts at 242 + 2 * 30 = 302 and a gap of 2
    // follows each row.
    EXPECT_EQ(view.rowBounds(2), juce::Rectangle<int>(0, 302, 542, 28));
    // Three rows and a margin of 12 make 344.
    EXPECT_EQ(view.getHeight(), 242 + 3 * 30 + 12);
    EXPECT_EQ(view.rowAt({ 0, 242 }), 0);
    EXPECT_EQ(view.rowAt({ 541, 269 }), 0);
    // Row 0 covers y 242 to 269, so 270 is the first pixel of the gap. In the same way row 2 ends
    // at 329 and 330 misses it.
    EXPECT_EQ(view.rowAt({ 10, 270 }), -1) << "between rows";
    EXPECT_EQ(view.rowAt({ 10, 241 }), -1);
    EXPECT_EQ(view.rowAt({ 10, 330 }), -1) << "below the last row";
    EXPECT_EQ(view.backButton.getBounds(), juce::Rectangle<int>(0, 0, 100, 26));
    EXPECT_EQ(view.webButton.getBounds(), juce::Rectangle<int>(372, 0, 170, 26));

    // At 300 characters the text stays below the cut at 700, so only trimming and wrapping are at
    // work here.
    t.description = "  " + juce::String::repeatedString("word ", 60) + "\n";
    auto& described = openWithModels(p, t);
    // The layout's height is fractional and is rounded up, as the row positions are whole pixels.
    const int height = (int) std::ceil(described.descriptionLayout(542).getHeight());
    EXPECT_GT(height, 14);
    // A description moves the rows down by its height plus 12, from 242 to 254 + height.
    EXPECT_EQ(described.modelsTop(542), 254 + height);
    EXPECT_EQ(described.rowBounds(0).getY(), 254 + height);
    EXPECT_EQ(described.getHeight(), 254 + height + 3 * 30 + 12);

    // 701 characters are one too many: 700 stay and the ellipsis is added. The entry is put
    // straight into the open view, because descriptionText() works from the view's tone when it is
    // called.
    auto longer = t;
    longer.description = juce::String::repeatedString("x", 701);
    described.tone = longer;
    EXPECT_EQ(described.descriptionText(), juce::String::repeatedString("x", 700) + juce::String::fromUTF8("…"));
    // Also 701 characters. The cut at 700 leaves 699 letters and the space, and the space is
    // dropped before the ellipsis.
    longer.description = juce::String::repeatedString("y", 699) + " z";
    described.tone = longer;
    EXPECT_EQ(described.descriptionText(), juce::String::repeatedString("y", 699) + juce::String::fromUTF8("…"))
        << "white space at the cut goes";
    // Exactly 700 characters are still shown whole.
    longer.description = juce::String::repeatedString("x", 700);
    described.tone = longer;
    EXPECT_EQ(described.descriptionText(), longer.description);
}

TEST_F(DetailTest, SignedOutTheViewAsksForASignInInsteadOfItsFiles)
{
    auto& p = ready();
    p.openTone(entry(42));
    ASSERT_NE(p.detail, nullptr);
    EXPECT_FALSE(p.detail->loading);
    EXPECT_EQ(p.detail->message, "Zum Anzeigen und Laden der Modelle bitte bei TONE3000 anmelden.");
    EXPECT_TRUE(p.signInButton.isVisible());
    // Centred in a width of 552 that starts at 12, so x = 12 + 156 = 168; y = 410 is 40 below the
    // place where the rows would start.
    EXPECT_EQ(p.signInButton.getBounds(), juce::Rectangle<int>(12 + (552 - 240) / 2, 128 + 242 + 40, 240, 34));
    pumpFor(50);
    EXPECT_EQ(fake.count("GET", "/api/v1/models"), 0);

    // Signing in through the button reloads the list, which closes the view.
    p.signInButton.triggerClick();
    // triggerClick only posts the click, so nothing has happened when it returns and both results
    // have to be waited for.
    ASSERT_TRUE(pumpUntil([&] { return p.detail == nullptr && theClient().isSignedIn(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(titles().size(), 2);
}

TEST_F(DetailTest, BackRestoresTheGridsScrollPositionAndLateListsChangeNothing)
{
    signInShared();
    juce::StringArray items;
    for (int i = 0; i < 30; ++i)
        items.add(entryJson(100 + i, "T" + juce::String(i)));
    // Registered before ready(), which fetches this list. Thirty cards make the grid taller than
    // the viewport.
    fake.on("GET", "/api/v1/tones/trending",
            [items](const Request&) { return Reply::json("{\"data\":[" + items.joinIntoString(",") + "]}"); });
    auto& p = ready();
    ASSERT_EQ(titles().size(), 30);
    p.viewport.setViewPosition(0, 700);
    // JUCE limits a view position to the content, so this confirms that the grid is long enough
    // for 700 to be a real offset.
    ASSERT_EQ(p.viewport.getViewPositionY(), 700);

    // A card click opens the entry at the top of the viewport.
    const auto card = p.grid->cardBounds(4);
    // Card indexes start at 0, so card 4 is the entry with id 100 + 4.
    p.grid->mouseUp(mouseAt(*p.grid, card.getCentre()));
    ASSERT_NE(p.detail, nullptr);
    EXPECT_EQ(p.detail->tone.id, 104);
    EXPECT_EQ(p.viewport.getViewedComponent(), p.detail.get());
    EXPECT_EQ(p.viewport.getViewPositionY(), 0);
    EXPECT_EQ(p.savedViewPosition, juce::Point<int>(0, 700));
    ASSERT_TRUE(pumpUntil([&] { return !p.detail->loading; }));

    // Another entry replaces the view; the grid's position stays the one saved first.
    fake.holdAt("/api/v1/models");
    p.openTone(entry(200));
    // The first request must be held at the gate before the second entry opens; otherwise both
    // lists would not be under way together and nothing would arrive late.
    ASSERT_TRUE(pumpUntil([&] { return fake.waitingAtGate() == 1; }));
    p.openTone(entry(201));
    ASSERT_TRUE(pumpUntil([&] { return fake.waitingAtGate() == 2; }));
    EXPECT_EQ(p.savedViewPosition, juce::Point<int>(0, 700));
    fake.openGate();
    ASSERT_TRUE(pumpUntil([&] { return !p.detail->loading; }));
    // The list for 201 may come first, so the one for 200 gets more time to arrive before the
    // models are read.
    pumpFor(100);
    ASSERT_EQ(p.detail->models.size(), 3);
    EXPECT_EQ(p.detail->models[0].name, "Crunch 201") << "the list of the entry opened before is dropped";

    // Back closes the view after the click has returned.
    fake.holdAt("/api/v1/models");
    p.openTone(entry(202));
    ASSERT_TRUE(pumpUntil([&] { return fake.waitingAtGate() == 1; }));
    p.detail->backButton.triggerClick();
    pumpFor(5);
    ASSERT_TRUE(pumpUntil([&] { return p.detail == nullptr; }));
    EXPECT_EQ(p.viewport.getViewedComponent(), p.grid.get());
    EXPECT_EQ(p.viewport.getViewPositionY(), 700);
    fake.openGate();
    // Time for the held list of entry 202 to arrive after its view has gone.
    pumpFor(200);
    EXPECT_EQ(p.detail, nullptr) << "a late list opens nothing";
    EXPECT_EQ(titles().size(), 30);

    // The window's close of an open view.
    p.openTone(entry(203));
    p.closeDetail();
    EXPECT_EQ(p.detail, nullptr);
    // Closing again with no view open is allowed and changes nothing.
    p.closeDetail();
}

TEST_F(DetailTest, RowsShowWhatIsLoadedDownloadedOrBusy)
{
    signInShared();
    auto& p = ready();
    const auto t = entry(42);
    auto& view = openWithModels(p, t);
    ASSERT_EQ(view.models.size(), 3);

    const int amp = firstSlotOf(processor, tq::Amp);
    ASSERT_GE(amp, 0);
    // A row counts as loaded only against the selected block, so the amplifier has to be selected
    // before the states are read.
    processor.view.selected = amp;
    const auto loaded = t3k::Client::fileFor(t, view.models[0]);
    // Only the path is written into the block and no model is loaded; the row's state comes from
    // comparing paths.
    for (auto& b : processor.engine.chain)
        if (b.slot == amp)
            b.file = loaded.getFullPathName().toUpperCase(); // compared without regard to case
    const auto downloaded = t3k::Client::fileFor(t, view.models[1]);
    ASSERT_TRUE(downloaded.getParentDirectory().createDirectory());
    // One letter is enough, because the tick asks for the file's existence and not for its
    // content.
    ASSERT_TRUE(downloaded.replaceWithText("x"));

    bool current = false;
    EXPECT_EQ(view.stateText(0, current), "geladen");
    EXPECT_TRUE(current);
    EXPECT_EQ(view.stateText(1, current), juce::String::fromUTF8("✓"));
    // Each call sets the flag anew; it was true after row 0.
    EXPECT_FALSE(current);
    EXPECT_EQ(view.stateText(2, current), juce::String::fromUTF8("↓"));
    view.busyRow = 2;
    EXPECT_EQ(view.stateText(2, current), juce::String::fromUTF8("lädt …"));
    // No row is busy again, so row 2, neither loaded nor downloaded, can serve as the plain row in
    // the picture below.
    view.busyRow = -1;

    // The loaded row is drawn on its own background.
    juce::Image image(juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    {
        juce::Graphics g(image);
        view.paint(g);
    }
    const auto row0 = image.getPixelAt(5, view.rowBounds(0).getCentreY());
    const auto row2 = image.getPixelAt(5, view.rowBounds(2).getCentreY());
    EXPECT_NE(row0, row2);
    EXPECT_GT(row0.getBlue(), row0.getRed());

    // Selecting another block makes the row plain again.
    processor.view.selected = firstSlotOf(processor, tq::Cab);
    // Row 0's file was never written to disk, so without the match it falls back to the arrow and
    // not to the tick.
    EXPECT_EQ(view.stateText(0, current), juce::String::fromUTF8("↓"));

    // Hover follows the mouse.
    view.mouseMove(mouseAt(view, view.rowBounds(1).getCentre()));
    EXPECT_EQ(view.hoverRow, 1);
    view.mouseExit(mouseAt(view, {}));
    EXPECT_EQ(view.hoverRow, -1);
}

TEST_F(DetailTest, AFileAlreadyDownloadedLoadsAtOnce)
{
    signInShared();
    auto& p = ready();
    const auto t = entry(42);
    auto& view = openWithModels(p, t);
    // The path a download would be saved under. Writing the model there beforehand stands for an
    // earlier download.
    const auto file = t3k::Client::fileFor(t, view.models[0]);
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithData(demoModel().getData(), demoModel().getSize()));
    // Starting from the cabinet shows that loading a model moves the selection to the amplifier.
    processor.view.selected = firstSlotOf(processor, tq::Cab);

    click(view, 0);
    // The click marks the row busy before it returns, even for a file on disk; the end comes later
    // through the message loop.
    EXPECT_EQ(view.busyRow, 0);
    EXPECT_EQ(status(), juce::String::fromUTF8("Lade Crunch 42 …"));
    ASSERT_TRUE(pumpUntil([&] { return view.busyRow == -1; }));
    EXPECT_EQ(status(), juce::String::fromUTF8("Geladen: Plexi Crunch – Crunch 42 (von ann)"));
    EXPECT_FALSE(statusIsError());
    EXPECT_EQ(fake.count("GET", "/files/crunch.nam"), 0) << "no request for a file that is there";

    const int amp = firstSlotOf(processor, tq::Amp);
    EXPECT_EQ(processor.view.selected, amp) << "the amplifier takes the model and is selected";
    // The panel can report success before the engine's loader is done, so the block's path is read
    // only after this wait.
    ASSERT_TRUE(waitForLoads());
    EXPECT_EQ(blockOf(processor, amp)->file, file.getFullPathName());
    EXPECT_EQ(p.targetLine.getText(), juce::String::fromUTF8("Lädt in: Verstärker (Vorne)"));
}

TEST_F(DetailTest, WithNoFittingBlockTheFileStaysInTheDownloadFolder)
{
    signInShared();
    // The chain shrinks with each removal, so the front block is looked up again every time.
    while (!processor.engine.chain.empty())
        processor.engine.removeBlock(processor.engine.chain.front().slot);
    // addBlock returns a negative slot when it can add no more. Filling the chain with delays
    // leaves neither an amplifier nor room for one.
    while (processor.engine.addBlock(tq::Delay, tq::Front, -1, -1) >= 0)
    {
    }
    auto& p = ready();
    const auto t = entry(42);
    auto& view = openWithModels(p, t);
    click(view, 1);
    // Waits for the progress text to go as well as for the row to be free, so that the final
    // message is the one compared.
    ASSERT_TRUE(
        pumpUntil([&] { return view.busyRow == -1 && status() != juce::String::fromUTF8("Lade Clean …"); }, 15000));
    EXPECT_EQ(status(), juce::String::fromUTF8("Kein passender Block für diese Datei."));
    EXPECT_TRUE(statusIsError());
    EXPECT_TRUE(t3k::Client::fileFor(t, view.models[1]).existsAsFile());
}

TEST_F(DetailTest, AFailedDownloadSaysWhyAndLoadsNothing)
{
    signInShared();
    fake.on("GET", "/files/lead.nam", [](const Request&) { return Reply::json(R"({"error":"x"})", 500); });
    auto& p = ready();
    auto& view = openWithModels(p, entry(42));
    // A copy, compared by position afterwards; the order of the blocks must therefore stay the
    // same too.
    const auto before = processor.engine.chain;
    click(view, 2);
    EXPECT_EQ(view.busyRow, 2);
    ASSERT_TRUE(pumpUntil([&] { return view.busyRow == -1; }, 15000));
    EXPECT_TRUE(statusIsError());
    EXPECT_FALSE(status().isEmpty());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(processor.engine.chain[i].file, before[i].file);
}

TEST_F(DetailTest, AModelListThatFailsIsTheNotice)
{
    signInShared();
    fake.on("GET", "/api/v1/models", [](const Request&) { return Reply::json(R"({"error":"x"})", 429); });
    auto& p = ready();
    auto& view = openWithModels(p, entry(42));
    EXPECT_TRUE(view.models.isEmpty());
    EXPECT_FALSE(view.message.isEmpty());
    // Without files the notice takes the room of one row: 242 + 30 + 12 = 284.
    EXPECT_EQ(view.getHeight(), 242 + 30 + 12);
    EXPECT_EQ(view.rowAt({ 10, 250 }), -1) << "no rows without files";
}

TEST_F(DetailTest, TheWebButtonOpensTheEntrysPageWhenItHasOne)
{
    auto& p = ready();
    // This format opens without a sign-in or a request, which leaves only the web button to test.
    auto t = entry(43, "aida-x");
    p.openTone(t);
    p.detail->webButton.triggerClick();
    pumpFor(5);
    EXPECT_TRUE(pages.isEmpty());
    t.url = "https://www.tone3000.com/tones/43";
    // Opened again so that the view gets the entry with its URL; the first click had none and
    // opened no page.
    p.openTone(t);
    p.detail->webButton.triggerClick();
    pumpFor(5);
    EXPECT_EQ(pages, juce::StringArray({ t.url }));
}

TEST_F(DetailTest, AClickWhileSignedOutSignsInAndThenLoadsThatFile)
{
    auto& p = ready();
    const auto t = entry(42);
    p.openTone(t);
    ASSERT_NE(p.detail, nullptr);
    // Files shown from an earlier sign-in.
    p.detail->models.add({ 8, "Clean", fake.base() + "/files/clean.nam", {} });
    // Signed out, no list was fetched, so the row was added by hand and the view must be laid out
    // again for it.
    p.layoutContent();
    click(*p.detail, 0);
    EXPECT_EQ(status(), juce::String::fromUTF8("Warte auf die Anmeldung im Browser …"));
    // One wait covers the sign-in, the download and the hand-over to the block.
    ASSERT_TRUE(pumpUntil([&] { return status() == juce::String::fromUTF8("Geladen: Plexi Crunch – Clean (von ann)"); },
                          15000));
    EXPECT_TRUE(theClient().isSignedIn());
    EXPECT_EQ(fake.count("GET", "/files/clean.nam"), 1);
    ASSERT_TRUE(waitForLoads());
    // The model is rebuilt with id and name only: its URL and size play no part in the path.
    EXPECT_EQ(blockOf(processor, processor.view.selected)->file,
              t3k::Client::fileFor(t, { 8, "Clean", {}, {} }).getFullPathName());
}

TEST_F(DetailTest, APanelDeletedDuringADownloadIgnoresItsEnd)
{
    signInShared();
    auto& p = ready();
    auto& view = openWithModels(p, entry(42));
    fake.holdAt("/files/crunch.nam");
    click(view, 0);
    ASSERT_TRUE(pumpUntil([&] { return fake.waitingAtGate() == 1; }));
    const auto before = processor.engine.chain;
    // From here on p and view refer to deleted objects and must not be used.
    panel.reset();
    fake.openGate();
    // The download still finishes without its panel, and the file on disk is the sign of it. The
    // path is rebuilt from the entry and the model's id and name.
    ASSERT_TRUE(pumpUntil([&] { return t3k::Client::fileFor(entry(42), { 7, "Crunch 42", {}, {} }).existsAsFile(); }));
    // Lets a completion that is still queued run before the chain is compared.
    pumpFor(200);
    ASSERT_TRUE(waitForLoads());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(processor.engine.chain[i].file, before[i].file) << "nothing is loaded for a panel that is gone";
}

// The whole road: sign in, browse with a gear and a query, page a sign-in list, open an entry
// and click a model, which lands in the amplifier and is loaded there.
TEST_F(DetailTest, EndToEndFromSignInToALoadedModel)
{
    processor.prepareToPlay(48000.0, 256);
    // The reply is the same whatever gear is asked for, so the panel itself has to drop the pedal.
    // Of the two amplifier entries only one title contains "plexi".
    fake.on("GET", "/api/v1/tones/trending", [](const Request&) {
        return Reply::json("{\"data\":[" + entryJson(42, "Plexi Crunch") + "," + entryJson(43, "Plexi Pedal", "pedal")
                           + "," + entryJson(44, "Marshall Lead") + "]}");
    });
    fake.on("GET", "/api/v1/tones/favorited", [](const Request& r) {
        const int page = r.param("page").getIntValue();
        // Two pages of three entries: the second page brings the list to six and hides the button
        // for more.
        return Reply::json(listJson(page * 10, 3, page, 2, "Fav "));
    });
    auto& p = ready();

    p.accountButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return theClient().isSignedIn() && !theClient().isFlowPending(); }));
    ASSERT_TRUE(pumpUntil([&] { return status() == "Angemeldet."; }));

    p.gearBox.setSelectedItemIndex(1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(fake.requests().back().param("gear"), "amp");
    EXPECT_EQ(titles(), juce::StringArray({ "Plexi Crunch", "Marshall Lead" }));
    type(p.searchField, "plexi");
    p.searchField.onReturnKey();
    // Checked without waiting, as this list is filtered in place.
    EXPECT_EQ(titles(), juce::StringArray({ "Plexi Crunch" }));

    p.listBox.setSelectedItemIndex(2);
    ASSERT_TRUE(settle());
    // For this list the query goes to the server along with the gear.
    EXPECT_EQ(fake.requests().back().param("query"), "plexi");
    EXPECT_EQ(fake.requests().back().param("gear"), "amp");
    ASSERT_TRUE(p.moreButton.isVisible());
    p.moreButton.triggerClick();
    // The posted click has to start its request first, or settle() could find the panel idle and
    // return too early.
    pumpFor(5);
    ASSERT_TRUE(settle());
    EXPECT_EQ(titles().size(), 6);
    EXPECT_FALSE(p.moreButton.isVisible());

    p.listBox.setSelectedItemIndex(0);
    ASSERT_TRUE(settle());
    // Gear and query survive the change of list and apply again.
    ASSERT_EQ(titles(), juce::StringArray({ "Plexi Crunch" }));
    p.grid->mouseUp(mouseAt(*p.grid, p.grid->cardBounds(0).getCentre()));
    ASSERT_NE(p.detail, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !p.detail->loading; }));
    ASSERT_EQ(p.detail->models.size(), 3);

    // Entry and model are copied before the click, so the path can be worked out later without the
    // view.
    const auto tone = p.detail->tone;
    const auto model = p.detail->models[0];
    click(*p.detail, 0);
    ASSERT_TRUE(pumpUntil([&] { return status().startsWith("Geladen: "); }, 15000));
    EXPECT_EQ(status(), juce::String::fromUTF8("Geladen: Plexi Crunch – Crunch 42 (von ann)"));
    const auto file = t3k::Client::fileFor(tone, model);
    EXPECT_TRUE(file.existsAsFile());
    const int amp = firstSlotOf(processor, tq::Amp);
    ASSERT_TRUE(waitForLoads());
    EXPECT_EQ(blockOf(processor, amp)->file, file.getFullPathName());
    // The models are indexed by slot, not by position in the chain.
    EXPECT_NE(processor.engine.nam[(std::size_t) amp], nullptr) << "the model is loaded";
    EXPECT_EQ(processorStatus(), i18n::tr("Geladen: {0}", { tone.title })) << "the main status names the capture";
    bool current = false;
    EXPECT_EQ(p.detail->stateText(0, current), "geladen");
    EXPECT_TRUE(current);
}
