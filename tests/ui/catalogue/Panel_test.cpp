/*
 * Drives the TONE3000 panel against the fake service, from layout and list loading to search,
 * sign-in, catalogue picks and deletion while a reply is under way. A test prepares replies and
 * the processor's view state, builds the panel with makePanel(), and lets the message loop run,
 * because the first list load is only posted. settle() then waits until the status line no longer
 * shows the loading text. Results are read from the panel's own parts, from the fake's request log
 * and from the addresses the rig records in place of opening a browser. Routes, view state and
 * sign-in therefore have to be in place before the message loop first runs.
 */
#include "PanelRig.h"

using namespace tqtest;

namespace
{
const char* const trending = "/api/v1/tones/trending";
} // namespace

// Adds replies for the two lists that need no sign-in. They differ in length, three entries
// against two, so several tests tell from titles().size() alone which list has arrived.
class Panel : public PanelTest
{
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // Only the second entry has tags, and "ove" occurs in none of the three titles. The search
        // tests depend on both: a hit for "ove" can only come from the tag "Overdrive". The reply
        // carries no page numbers.
        fake.on("GET", trending, [](const Request&) {
            return Reply::json("{\"data\":[" + entryJson(1, "Plexi Crunch", "amp") + ","
                               + entryJson(2, "Green Box", "pedal", "nam", "\"tags\":[{\"name\":\"Overdrive\"}]") + ","
                               + entryJson(3, "Deluxe", "full-rig") + "]}");
        });
        fake.on("GET", "/api/v1/tones/latest",
                [](const Request&) { return Reply::json(listJson(50, 2, 1, 1, "Latest ")); });
    }
};

// Reads the geometry before the message loop runs, while the grid is still empty, and again after
// the first load.
TEST_F(Panel, LaysItsPartsOutAtTheWindowsSize)
{
    auto& p = makePanel();
    // makePanel() gives the panel a width of 576, so margins of 12 leave 552 and rows end at 564.
    // In the top row 12 + 284 = 296 starts the account button, 296 + 170 = 466 plus a gap of 6
    // starts the collapse button at 472, and 472 + 92 = 564.
    EXPECT_EQ(p.titleLabel.getBounds(), juce::Rectangle<int>(12, 8, 284, 26));
    EXPECT_EQ(p.accountButton.getBounds(), juce::Rectangle<int>(296, 8, 170, 26));
    EXPECT_EQ(p.collapseButton.getBounds(), juce::Rectangle<int>(472, 8, 92, 26));
    EXPECT_EQ(p.targetLine.getBounds(), juce::Rectangle<int>(12, 34, 552, 20));
    EXPECT_EQ(p.listBox.getBounds(), juce::Rectangle<int>(12, 58, 273, 28));
    EXPECT_EQ(p.gearBox.getBounds(), juce::Rectangle<int>(291, 58, 273, 28));
    EXPECT_EQ(p.searchField.getBounds(), juce::Rectangle<int>(12, 92, 370, 28));
    EXPECT_EQ(p.catalogButton.getBounds(), juce::Rectangle<int>(388, 92, 176, 28));
    EXPECT_EQ(p.viewport.getBounds(), juce::Rectangle<int>(12, 128, 552, 484));
    EXPECT_EQ(p.statusLine.getBounds(), juce::Rectangle<int>(12, 616, 552, 20));
    EXPECT_EQ(p.footerLink.getBounds(), juce::Rectangle<int>(12, 636, 552, 18));
    EXPECT_EQ(p.grid->getWidth(), 542);
    EXPECT_EQ(p.grid->cardWidth(), 174);
    EXPECT_EQ(p.grid->getHeight(), 120) << "an empty grid is 120 high";
    EXPECT_TRUE(p.grid->message.isEmpty()) << "no message until the first load runs";
    EXPECT_EQ(listRequests("trending"), 0) << "the first load is posted";

    ASSERT_TRUE(settle());
    EXPECT_EQ(titles(), juce::StringArray({ "Plexi Crunch", "Green Box", "Deluxe" }));
    EXPECT_EQ(p.grid->getHeight(), 244);
    EXPECT_TRUE(status().isEmpty());
    EXPECT_FALSE(p.moreButton.isVisible()) << "trending never pages";

    // Small sizes never go negative.
    p.setSize(20, 10);
    // At a width of 20 the two margins of 12 would leave -4, and the height of 10 ends far above
    // the viewport's usual top at 128, so both sizes need a lower limit.
    EXPECT_GE(p.viewport.getWidth(), 0);
    EXPECT_GE(p.viewport.getHeight(), 0);

    // The footer opens the service's home page through the desktop's opener.
    p.footerLink.onClick();
    // Calling onClick directly runs the handler at once, so the address is already recorded
    // without pumping.
    EXPECT_EQ(pages, juce::StringArray({ fake.base() }));
    EXPECT_TRUE(p.footerLink.getButtonText().endsWith("127.0.0.1"));

    bool collapsed = false;
    p.onCollapse = [&] { collapsed = true; };
    // triggerClick() only posts the click, so the message loop has to run before the callback can
    // be seen.
    p.collapseButton.triggerClick();
    pumpFor(10);
    EXPECT_TRUE(collapsed);
}

// Checks both directions: stored values choose the box entries when a panel is built, and choosing
// an entry writes the value back and loads again.
TEST_F(Panel, ListAndGearComeFromTheViewStateAndGoBackToIt)
{
    struct Case
    {
        int list;
        const char* gear;
        int listIndex;
        int gearIndex;
    };
    // List numbers outside the range go to the nearest end, 9 to 4 and -3 to 0. A gear kind that
    // is not offered, such as "space", selects index 0, the same as an empty one.
    const Case cases[] = { { 9, "space", 4, 0 }, { -3, "cab", 0, 4 }, { 1, "outboard", 1, 5 }, { 2, "", 2, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.list);
        processor.view.t3kList = c.list;
        processor.view.t3kGear = c.gear;
        auto& p = makePanel();
        EXPECT_EQ(p.listBox.getSelectedItemIndex(), c.listIndex);
        EXPECT_EQ(p.gearBox.getSelectedItemIndex(), c.gearIndex);
    }

    // The stored 9 becomes index 4, the "created" list, which is only requested for a signed-in
    // user.
    signInShared();
    fake.on("GET", "/api/v1/tones/created", [](const Request&) { return Reply::json(listJson(1, 1)); });
    processor.view.t3kList = 9;
    processor.view.t3kGear = "space";
    auto& p = makePanel();
    ASSERT_TRUE(settle());
    // The panels built in the loop were replaced before their posted loads could run, so exactly
    // one request must come from the last panel.
    ASSERT_EQ(listRequests("created"), 1);
    EXPECT_TRUE(fake.requests().back().param("gear").isEmpty()) << "an unoffered gear kind is no filter";

    p.gearBox.setSelectedItemIndex(2);
    ASSERT_TRUE(settle());
    EXPECT_EQ(processor.view.t3kGear, "amp-cab");
    EXPECT_EQ(fake.requests().back().param("gear"), "amp-cab");
    // Both "Latest" entries get the default gear "amp" from listJson(), so the filter "amp-cab"
    // chosen above removes them and the list counts as empty.
    p.listBox.setSelectedItemIndex(1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(processor.view.t3kList, 1);
    EXPECT_TRUE(titles().isEmpty()) << "the open lists are narrowed to the gear by the client";
    EXPECT_EQ(p.grid->message, "Diese Liste ist leer.");
}

// The open lists are filtered from the entries already received. The number of requests noted at
// the start must therefore still hold after all the searches.
TEST_F(Panel, SearchingTheOpenListsFiltersWhatArrivedAfterAPause)
{
    auto& p = makePanel();
    ASSERT_TRUE(settle());
    const auto sent = fake.requests().size();

    // Three keys less than 350 ms apart make one search, 350 ms after the last one.
    type(p.searchField, "o");
    pumpFor(150);
    type(p.searchField, "ov");
    pumpFor(150);
    type(p.searchField, "ove");
    pumpFor(100);
    // About 415 ms have passed since the first key but only about 105 ms since the last. A timer
    // that was not restarted by each key would have fired by now and left one title.
    EXPECT_EQ(titles().size(), 3) << "not yet";
    EXPECT_TRUE(p.isTimerRunning());
    pumpFor(400);
    EXPECT_EQ(titles(), juce::StringArray({ "Green Box" })) << "found in the tags, case ignored";
    EXPECT_EQ(p.query, "ove");

    // Return searches at once; blanks at the ends change nothing; a case change searches
    // again with the same result.
    type(p.searchField, "  ove ");
    // Return has to stop the timer that typing started as well as search, or the same search would
    // run a second time after the pause.
    p.searchField.onReturnKey();
    EXPECT_EQ(p.query, "ove");
    EXPECT_FALSE(p.isTimerRunning());
    type(p.searchField, "OVE");
    p.searchField.onReturnKey();
    EXPECT_EQ(p.query, "OVE");
    EXPECT_EQ(titles(), juce::StringArray({ "Green Box" }));

    type(p.searchField, "nichts");
    p.searchField.onReturnKey();
    EXPECT_TRUE(titles().isEmpty());
    EXPECT_EQ(p.grid->message,
              juce::String::fromUTF8("Nichts gefunden. Im ganzen Katalog suchen geht über „Im Katalog suchen …“."));
    // An empty query brings back all three cards, still without a request.
    type(p.searchField, "");
    p.searchField.onReturnKey();
    EXPECT_EQ(titles().size(), 3);
    EXPECT_EQ(fake.requests().size(), sent) << "the open lists are searched without a request";

    // With no query set, an empty reply gives the message for an empty list, not the one that
    // points to the catalogue search.
    fake.on("GET", trending, [](const Request&) { return Reply::json(R"({"data":[]})"); });
    p.reload(true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(p.grid->message, "Diese Liste ist leer.");
}

// The lists of a signed-in user are searched by the service, so each search costs a request and
// the pause has to merge quick keys into one.
TEST_F(Panel, SignInListsSearchOnTheServiceOncePerPause)
{
    signInShared();
    // The entry's id is ten times the query's length, so the title shows which query was answered:
    // "abc" gives 3 * 10, hence "Tone 30", while the first load without a query gives id 0.
    fake.on("GET", "/api/v1/tones/favorited",
            [](const Request& r) { return Reply::json(listJson(r.param("query").length() * 10, 1)); });
    processor.view.t3kList = 2;
    auto& p = makePanel();
    ASSERT_TRUE(settle());
    ASSERT_EQ(listRequests("favorited"), 1);
    for (const char* text : { "a", "ab", "abc" })
    {
        type(p.searchField, text);
        pumpFor(100);
    }
    pumpFor(400);
    ASSERT_TRUE(settle());
    // One request is the first load and one is the search for "abc". "a" and "ab" were each
    // followed by the next key after about 105 ms, well inside the pause.
    EXPECT_EQ(listRequests("favorited"), 2);
    EXPECT_EQ(fake.requests().back().param("query"), "abc");
    EXPECT_EQ(titles(), juce::StringArray({ "Tone 30" }));
}

// Starts on the favourites without a user, then signs in through the button in the grid area and
// expects the list to load without further action.
TEST_F(Panel, SignInListsWhileSignedOutAskForASignIn)
{
    processor.view.t3kList = 2;
    auto& p = makePanel();
    pumpFor(50);
    EXPECT_EQ(fake.requests().size(), 0u) << "no request without a user";
    EXPECT_EQ(p.grid->message, "Für Favoriten, heruntergeladene und eigene Captures bitte bei TONE3000 anmelden. "
                               "Trending und Neueste gehen auch ohne Anmeldung.");
    EXPECT_TRUE(p.signInButton.isVisible());
    // The button is centred in the viewport's width: 12 + (552 - 240) / 2 = 168, and its top is at
    // 128 + 110 = 238.
    EXPECT_EQ(p.signInButton.getBounds(), juce::Rectangle<int>(12 + (552 - 240) / 2, 128 + 110, 240, 34));
    // The button lies over the viewport, so it has to be in front of it to be found at its own
    // centre.
    EXPECT_EQ(p.getComponentAt(p.signInButton.getBounds().getCentre()), &p.signInButton)
        << "the button takes its clicks";
    EXPECT_TRUE(status().isEmpty());

    // Through the button: the browser signs in, and the list is loaded.
    fake.on("GET", "/api/v1/tones/favorited", [](const Request&) { return Reply::json(listJson(7, 2)); });
    p.signInButton.triggerClick();
    pumpFor(5);
    EXPECT_EQ(status(), juce::String::fromUTF8("Warte auf die Anmeldung im Browser …"));
    // The rig's browser thread follows the redirect to the listener while this loop handles the
    // replies. Two titles mean that sign-in and list load have both finished.
    ASSERT_TRUE(pumpUntil([&] { return titles().size() == 2; }));
    EXPECT_EQ(status(), "") << "the list reply empties the line after the sign-in";
    EXPECT_FALSE(p.signInButton.isVisible());
    // The user's name may arrive later than the list, so it is waited for separately.
    EXPECT_TRUE(pumpUntil([&] { return p.accountButton.getButtonText() == juce::String::fromUTF8("Tina Tester ▾"); }));
    EXPECT_TRUE(opened[0].contains("/api/v1/oauth/authorize"));
    EXPECT_FALSE(opened[0].contains("prompt=")) << "a plain sign-in";
}

// Holds the first list's reply back until a later request has been answered, then lets it through.
TEST_F(Panel, OnlyTheNewestListReplyIsUsed)
{
    auto& p = makePanel();
    // Setting the gate after makePanel() is early enough, because the first load is only posted
    // and runs in the pumping below.
    fake.holdAt(trending);
    ASSERT_TRUE(pumpUntil([&] { return fake.waitingAtGate() == 1; }));
    p.listBox.setSelectedItemIndex(1);
    ASSERT_TRUE(pumpUntil([&] { return titles().size() == 2; }));
    const auto id = p.requestId;
    fake.openGate();
    ASSERT_TRUE(pumpUntil([&] { return listRequests("trending") == 1 && fake.waitingAtGate() == 0; }));
    // Gives the released reply time to reach the panel. Without this wait the checks below could
    // pass before the stale reply had arrived.
    pumpFor(200);
    EXPECT_EQ(titles(), juce::StringArray({ "Latest 50", "Latest 51" })) << "the stale trending reply is dropped";
    EXPECT_EQ(p.requestId, id);
}

TEST_F(Panel, MorePagesAppendUntilTheLastOne)
{
    signInShared();
    // Ids start at ten times the page number, so page 1 gives 10 to 12 and page 2 gives 20 to 22.
    // "Tone 10" as the first title also proves that the first load asks for page 1.
    fake.on("GET", "/api/v1/tones/downloaded", [](const Request& r) {
        const int page = r.param("page").getIntValue();
        return Reply::json(listJson(page * 10, 3, page, 3));
    });
    processor.view.t3kList = 3;
    auto& p = makePanel();
    ASSERT_TRUE(settle());
    EXPECT_EQ(titles(), juce::StringArray({ "Tone 10", "Tone 11", "Tone 12" }));
    ASSERT_TRUE(p.moreButton.isVisible());
    EXPECT_EQ(p.moreButton.getParentComponent(), p.grid.get());
    // The button for more pages adds 46 below the cards: 244 + 46 = 290. Its top is at 290 - 38 =
    // 252 and its height is 30, which leaves 8 beneath it.
    EXPECT_EQ(p.grid->getHeight(), 244 + 46);
    EXPECT_EQ(p.moreButton.getBounds(), juce::Rectangle<int>((544 - 182) / 2, 244 + 46 - 38, 180, 30));

    p.moreButton.triggerClick();
    pumpFor(5);
    ASSERT_TRUE(settle());
    EXPECT_EQ(fake.requests().back().param("page"), "2");
    EXPECT_EQ(titles().size(), 6);
    EXPECT_EQ(titles()[3], "Tone 20") << "appended after the cards already shown";
    EXPECT_TRUE(p.moreButton.isVisible());

    p.moreButton.triggerClick();
    pumpFor(5);
    ASSERT_TRUE(settle());
    EXPECT_EQ(titles().size(), 9);
    EXPECT_FALSE(p.moreButton.isVisible()) << "page 3 of 3";
}

TEST_F(Panel, AFailedListShowsTheErrorAndKeepsTheCards)
{
    auto& p = makePanel();
    ASSERT_TRUE(settle());
    // Replaces the reply set up earlier, so the first load succeeds and only the reload meets the
    // error.
    fake.on("GET", trending, [](const Request&) { return Reply::json(R"({"error":"x"})", 500); });
    p.reload(false);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(statusIsError());
    EXPECT_FALSE(status().isEmpty());
    // The error text goes to the grid as well as to the status line, although the three old cards
    // stay.
    EXPECT_EQ(p.grid->message, status());
    EXPECT_EQ(titles().size(), 3);
}

// addBlock() returns the slot number that the view state stores as its selection. refreshTarget()
// is called by hand after each change of that field.
TEST_F(Panel, TheTargetLineNamesTheSelectedBlock)
{
    auto& engine = processor.engine;
    const int ampB = engine.addBlock(tq::Amp, tq::BranchB, -1, -1);
    const int delay = engine.addBlock(tq::Delay, tq::Back, -1, -1);
    const int cabBack = engine.addBlock(tq::Cab, tq::Back, -1, -1);
    auto& p = makePanel();
    struct Case
    {
        int slot;
        const char* text;
    };
    // Only amplifiers and cabs are named together with their place. A delay takes neither models
    // nor IRs, so it gets the general text, as do the slots -1 and 23.
    const Case cases[] = {
        { ampB, "Lädt in: Verstärker (Zweig B)" },
        { cabBack, "Lädt in: Box (Hinten)" },
        { delay, "Lädt in den gewählten Block; Modelle in Verstärker, IRs in Boxen" },
        { -1, "Lädt in den gewählten Block; Modelle in Verstärker, IRs in Boxen" },
        { 23, "Lädt in den gewählten Block; Modelle in Verstärker, IRs in Boxen" },
    };
    for (const auto& c : cases)
    {
        processor.view.selected = c.slot;
        p.refreshTarget();
        EXPECT_EQ(p.targetLine.getText(), juce::String::fromUTF8(c.text)) << c.slot;
    }
    i18n::setPreference("en");
    processor.view.selected = ampB;
    p.refreshTarget();
    EXPECT_EQ(p.targetLine.getText(), i18n::tr("Lädt in: {0} ({1})", { i18n::tr("Verstärker"), i18n::tr("Zweig B") }));
    // The check above would also pass if tr() returned the German text unchanged, so this one
    // makes sure that a translation was really used.
    EXPECT_NE(p.targetLine.getText(), juce::String::fromUTF8("Lädt in: Verstärker (Zweig B)"));
    i18n::setPreference("de");
}

// Both ways to start a browser flow are cancelled with the account button, which changes its text
// while a flow is pending.
TEST_F(Panel, CancellingAPendingSignInStopsTheListener)
{
    // The rig's browser hook still records the address and reports success but never visits it, so
    // the flow stays pending until it is cancelled.
    followRedirects = false;
    auto& p = makePanel();
    ASSERT_TRUE(settle());
    EXPECT_EQ(p.accountButton.getButtonText(), "Anmelden");

    struct Case
    {
        const char* name;
        juce::TextButton* start;
        const char* cancelled;
    };
    const Case cases[] = {
        { "plain sign-in", &p.accountButton, "Anmeldung abgebrochen." },
        { "catalogue pick", &p.catalogButton, "Auswahl abgebrochen." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.start->triggerClick();
        pumpFor(5);
        ASSERT_TRUE(theClient().isFlowPending());
        EXPECT_GT(theClient().listenerPort(), 0);
        EXPECT_EQ(p.accountButton.getButtonText(), "Anmeldung abbrechen");
        p.accountButton.triggerClick();
        pumpFor(5);
        EXPECT_FALSE(theClient().isFlowPending());
        EXPECT_EQ(theClient().listenerPort(), 0) << "the listener is stopped";
        EXPECT_EQ(status(), c.cancelled);
        EXPECT_FALSE(statusIsError());
        EXPECT_EQ(p.accountButton.getButtonText(), "Anmelden");
    }
    // The cases run in order, so the second recorded address belongs to the catalogue pick.
    EXPECT_TRUE(opened[1].contains("prompt=select_tone"));
}

// Goes through three picks in turn: a redirect without an entry, one with an entry that can be
// fetched, and one with an entry that cannot.
TEST_F(Panel, CataloguePickOpensTheChosenEntryOrSaysNothingWasChosen)
{
    fake.on("GET", "/api/v1/tones/123",
            [](const Request&) { return Reply::json(entryJson(123, "Picked", "cab", "ir")); });
    fake.on("GET", "/api/v1/models", [](const Request&) { return Reply::json(R"({"data":[]})"); });
    auto& p = makePanel();
    ASSERT_TRUE(settle());
    // Index 4 is the gear kind "cab", which must appear in the catalogue's address as "gears=cab".
    p.gearBox.setSelectedItemIndex(4);
    ASSERT_TRUE(settle());

    p.catalogButton.triggerClick();
    pumpFor(5);
    EXPECT_EQ(status(), juce::String::fromUTF8("Der Katalog ist im Browser geöffnet – dort ein Capture wählen …"));
    EXPECT_TRUE(opened.getReference(0).contains("gears=cab"));
    ASSERT_TRUE(pumpUntil([&] { return !theClient().isFlowPending(); }));
    pumpFor(50);
    EXPECT_EQ(status(), juce::String::fromUTF8("Angemeldet, aber kein Capture gewählt."));
    EXPECT_TRUE(pumpUntil([&] { return p.accountButton.getButtonText() == juce::String::fromUTF8("Tina Tester ▾"); }));

    // From here on the fake adds the entry's id to its redirect, as if the user had chosen it in
    // the catalogue.
    fake.redirectExtra = { { "tone_id", "123" } };
    p.catalogButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return p.detail != nullptr; }));
    EXPECT_EQ(p.detail->tone.title, "Picked");
    EXPECT_TRUE(status().isEmpty());

    // An entry that cannot be fetched leaves the grid and says why.
    p.closeDetail();
    // This test registers no reply for entry 404, so fetching it has to end in an error and no
    // detail view may open.
    fake.redirectExtra = { { "tone_id", "404" } };
    p.catalogButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return statusIsError(); }));
    EXPECT_EQ(p.detail, nullptr);
}

TEST_F(Panel, AFailingBrowserEndsTheSignInWithItsReason)
{
    // Replaces the rig's browser hook with one that reports failure, so the flow has to end at
    // once and stop its listener.
    t3k::Client::testSwitches().openBrowser = [](const juce::String&) { return false; };
    auto& p = makePanel();
    ASSERT_TRUE(settle());
    p.accountButton.triggerClick();
    pumpFor(5);
    EXPECT_EQ(status(), juce::String::fromUTF8("Anmeldung fehlgeschlagen: Der Browser ließ sich nicht öffnen."));
    EXPECT_TRUE(statusIsError());
    EXPECT_EQ(p.accountButton.getButtonText(), "Anmelden");
    EXPECT_EQ(theClient().listenerPort(), 0);
}

TEST_F(Panel, SigningOutThroughTheAccountMenu)
{
    signInShared();
    fake.on("GET", "/api/v1/tones/downloaded", [](const Request&) { return Reply::json(listJson(1, 2)); });
    processor.view.t3kList = 3;
    auto& p = makePanel();
    ASSERT_TRUE(settle());
    pumpFor(20);
    // signInShared() hands over tokens only, without going through the browser flow, so the button
    // shows its general text.
    EXPECT_EQ(p.accountButton.getButtonText(), juce::String::fromUTF8("Angemeldet ▾")) << "no user name yet";
    ASSERT_EQ(titles().size(), 2);

    // 0 is what a JUCE popup menu returns when it is dismissed, 1 opens the profile page and 2
    // signs out.
    p.accountMenuChosen(0);
    EXPECT_TRUE(theClient().isSignedIn()) << "nothing chosen";
    p.accountMenuChosen(1);
    EXPECT_EQ(pages, juce::StringArray({ fake.base() + "/profile" }));

    p.accountMenuChosen(2);
    EXPECT_FALSE(theClient().isSignedIn());
    EXPECT_EQ(status(), "Abgemeldet.");
    // The downloaded list needs a user, so signing out clears the cards at once and shows the
    // sign-in request in their place.
    EXPECT_TRUE(titles().isEmpty());
    EXPECT_TRUE(p.grid->message.startsWith(juce::String::fromUTF8("Für Favoriten")));
    EXPECT_TRUE(p.signInButton.isVisible());
    pumpFor(20);
    EXPECT_EQ(p.accountButton.getButtonText(), "Anmelden");
    EXPECT_TRUE(StoreState::get().read().isEmpty());
    EXPECT_TRUE(setting("t3kUser").isEmpty());
}

TEST_F(Panel, TheHeadingHasNoExtraSpacingInHindi)
{
    auto& p = makePanel();
    EXPECT_FLOAT_EQ(p.titleLabel.getFont().getExtraKerningFactor(), 0.3f);
    EXPECT_EQ(p.titleLabel.getText(), "TONE3000");
    i18n::setPreference("hi");
    // The spacing is checked on a new panel built after the language change. makePanel() deletes
    // the previous one, so p must not be used from here on.
    auto& hindi = makePanel();
    EXPECT_FLOAT_EQ(hindi.titleLabel.getFont().getExtraKerningFactor(), 0.0f);
    EXPECT_EQ(hindi.titleLabel.getText(), "TONE3000") << "the heading is not translated";
    i18n::setPreference("de");
}

// Deletes the panel at three moments: while its request is being answered, before its first load
// has run, and while a sign-in is pending. A callback that still used the panel would touch freed
// memory.
TEST_F(Panel, RepliesForADeletedPanelAreDropped)
{
    fake.holdAt(trending);
    makePanel();
    ASSERT_TRUE(pumpUntil([&] { return fake.waitingAtGate() == 1; }));
    panel.reset();
    fake.openGate();
    ASSERT_TRUE(pumpUntil([&] { return fake.waitingAtGate() == 0; }));
    // Keeps the message loop running long enough for the late reply to be delivered with no panel
    // there.
    pumpFor(200);

    // The first load, posted by a panel deleted before it ran.
    makePanel();
    panel.reset();
    pumpFor(50);
    // The one request is from the first panel. The second was deleted before its posted load ran
    // and must not have sent any.
    EXPECT_EQ(listRequests("trending"), 1);

    // A sign-in whose panel went away.
    followRedirects = false;
    makePanel().accountButton.triggerClick();
    pumpFor(5);
    panel.reset();
    // The rig's own pointer keeps the client alive after the panel, so a flow the panel started
    // can be ended here without it.
    theClient().cancelFlow();
    pumpFor(20);
}

TEST_F(Panel, WithoutAClientKeySignInSaysWhatIsMissingAndBrowsingGoesOn)
{
    // The client reads its key when it is made: a fresh one, with the key left at its default.
    shared.reset();
    // The order matters: a SharedResourcePointer deletes its object with the last holder, and no
    // panel exists yet to keep the old client alive. The setting has to be changed before the next
    // line makes a new one.
    writeSetting(t3k::Client::clientKeyKey, {});
    shared = std::make_unique<juce::SharedResourcePointer<t3k::Client>>();
    const auto expected =
        juce::String::fromUTF8("Anmeldung fehlgeschlagen: Die Anmeldung bei TONE3000 braucht den Schlüssel, den der "
                               "Dienst vergibt: t3kClientKey in den Einstellungen (siehe README).");
    auto& p = makePanel();
    ASSERT_TRUE(settle());
    EXPECT_EQ(titles(), juce::StringArray({ "Plexi Crunch", "Green Box", "Deluxe" }));

    p.accountButton.triggerClick();
    pumpFor(5);
    EXPECT_EQ(status(), expected);
    EXPECT_TRUE(statusIsError());
    EXPECT_EQ(p.accountButton.getButtonText(), "Anmelden");
    p.catalogButton.triggerClick();
    pumpFor(5);
    EXPECT_EQ(status(), expected);
    EXPECT_TRUE(opened.isEmpty()) << "no browser opens for a sign-in the service refuses";
    EXPECT_EQ(theClient().listenerPort(), 0);
    EXPECT_EQ(fake.count("GET", "/api/v1/oauth/authorize"), 0);

    // The open lists need no key, so changing to another one still loads it after the refused
    // sign-ins.
    p.listBox.setSelectedItemIndex(1);
    ASSERT_TRUE(pumpUntil([&] { return titles().size() == 2; }));
    EXPECT_EQ(titles(), juce::StringArray({ "Latest 50", "Latest 51" }));
}
