// The catalogue panel: lists, gear filter, search, account and the layout around the grid.
#include "ui/catalogue/Tone3000Panel.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "ui/common/Morvel.h"

namespace
{
using SafePanel = juce::Component::SafePointer<Tone3000Panel>;

using t3k::utf8;

// Runs the catalogue panel: it loads lists from the client, filters them, handles sign-in and
// shows either the grid or the detail view in one viewport. A change of list or gear goes to
// reload, whose answer passes through showTones to layoutContent; typing reaches the same path
// through a timer. The first two lists keep their last answer in `feed` and are searched here,
// while the other three need a sign-in and send the search text to the client. `requestId` marks
// the newest request, so late answers are dropped. Callbacks hold a SafePointer because the panel
// may be gone when they run.
const char* laneName(tq::Lane lane)
{
    switch (lane)
    {
        case tq::BranchA: return "Zweig A";
        case tq::BranchB: return "Zweig B";
        case tq::Back: return "Hinten";
        // Shares the default branch, so an unknown lane value gets this name too.
        case tq::Front:
        default: return "Vorne";
    }
}

bool matches(const t3k::Tone& t, const juce::String& q)
{
    // An empty query keeps every tone. Makes and tags are joined with spaces, so "high gain" also
    // matches the neighbouring tags "high" and "gain".
    return q.isEmpty() || t.title.containsIgnoreCase(q) || t.creator.containsIgnoreCase(q)
           || t.makes.joinIntoString(" ").containsIgnoreCase(q) || t.tags.joinIntoString(" ").containsIgnoreCase(q);
}

/** Item ids of the signed-in account menu. */
struct AccountMenu
{
    // JUCE reports 0 when a menu is closed without a choice, so the ids start at 1 and
    // accountMenuChosen does nothing for 0.
    enum : int
    {
        profile = 1,
        signOut = 2,
    };
};
} // namespace

juce::Colour Tone3000Panel::normalColour()
{
    return juce::Colour(morvel::cardText);
}

juce::Colour Tone3000Panel::errorColour()
{
    return juce::Colour(morvel::sunOrange);
}

void Tone3000Panel::setStatus(const juce::String& text, bool isError)
{
    statusLine.setColour(juce::Label::textColourId, isError ? errorColour() : normalColour());
    statusLine.setText(text, juce::dontSendNotification);
}

Tone3000Panel::Tone3000Panel(TonquaderProcessor& p) : processor(p)
{
    using i18n::tr;

    titleLabel.setText("TONE3000", juce::dontSendNotification);
    titleLabel.setFont(morvel::headingFont(11.5f, 0.3f));
    titleLabel.setColour(juce::Label::textColourId, juce::Colour(morvel::arrowBlue));

    targetLine.setFont(morvel::font(12.0f, 2));
    targetLine.setColour(juce::Label::textColourId, normalColour());

    statusLine.setFont(morvel::font(11.5f, 0));
    statusLine.setColour(juce::Label::textColourId, normalColour());
    statusLine.setMinimumHorizontalScale(0.7f);

    collapseButton.setButtonText(tr("Zuklappen"));

    // The order is a contract: reload casts the index to t3k::ListKind, and isSignInList treats
    // index 2 and above as needing an account. Item ids start at 1 because a ComboBox reserves 0
    // for no selection.
    for (const char* list : { "Trending", "Neueste", "Meine Favoriten", "Heruntergeladen", "Eigene Captures" })
        listBox.addItem(tr(list), listBox.getNumItems() + 1);
    // A stored index outside 0 to 4 is clamped to a real list. No notification is sent, as the
    // first load is queued at the end of the constructor.
    listBox.setSelectedItemIndex(juce::jlimit(0, 4, processor.view.t3kList), juce::dontSendNotification);

    // Positions 1 to 5 must stay in step with kGears, which gearId reads by the selected index.
    // Position 0 means no gear filter.
    gearBox.addItem(tr("Alle Arten"), 1);
    gearBox.addItem(t3k::gearName("amp"), 2);
    gearBox.addItem(tr("Verstärker + Box"), 3);
    gearBox.addItem(tr("Pedal"), 4);
    gearBox.addItem(tr("Box (IR)"), 5);
    gearBox.addItem(tr("Studiogerät"), 6);
    // A stored gear id that matches no entry leaves 0, which shows all kinds.
    int gearIndex = 0;
    for (int i = 1; i < 6; ++i)
        if (processor.view.t3kGear == kGears[i])
            gearIndex = i;
    gearBox.setSelectedItemIndex(gearIndex, juce::dontSendNotification);

    searchField.setFont(morvel::font(13.0f, 0));
    searchField.setColour(juce::TextEditor::backgroundColourId, juce::Colour(morvel::deepNavy));
    searchField.setColour(juce::TextEditor::outlineColourId, juce::Colour(morvel::cardLine2));
    searchField.setColour(juce::TextEditor::textColourId, juce::Colours::white);
    searchField.setTextToShowWhenEmpty(tr("In dieser Liste suchen …"), normalColour());
    searchField.setMultiLine(false);

    catalogButton.setButtonText(tr("Im Katalog suchen …"));
    catalogButton.setTooltip(tr("Öffnet den ganzen TONE3000-Katalog im Browser – mit Suche, Filtern und Hörproben. "
                                "Das gewählte Capture erscheint danach hier und lässt sich laden."));

    signInButton.setButtonText(tr("Bei TONE3000 anmelden"));
    signInButton.setColour(juce::TextButton::buttonColourId, juce::Colour(morvel::signIn));

    moreButton.setButtonText(tr("Weitere laden"));
    moreButton.setColour(juce::TextButton::buttonColourId, juce::Colour(morvel::buttonBottom));
    moreButton.setColour(juce::TextButton::textColourOffId, juce::Colour(morvel::cardHi));

    // No address of the button's own: JUCE's launcher would pass it through a shell.
    footerLink.setURL(juce::URL());
    footerLink.setButtonText(tr("Captures und Bilder von TONE3000") + utf8(" · ")
                             + juce::URL(client->baseAddress()).getDomain());
    footerLink.setFont(morvel::font(11.5f, 0), false, juce::Justification::centredLeft);
    footerLink.setColour(juce::HyperlinkButton::textColourId, juce::Colour(morvel::arrowBlue));

    viewport.setScrollBarsShown(true, false);
    viewport.setScrollBarThickness(8);

    for (auto* child : std::initializer_list<juce::Component*> {
             &titleLabel, &targetLine, &statusLine, &collapseButton, &accountButton, &listBox, &gearBox, &searchField,
             &catalogButton, &signInButton, &footerLink, &viewport })
        addAndMakeVisible(child);
    signInButton.setVisible(false);
    // It lies over the viewport, which was added after it and would take its clicks.
    signInButton.setAlwaysOnTop(true);

    grid = std::make_unique<Grid>(*client);
    grid->onOpen = [this](const t3k::Tone& tone) { openTone(tone); };
    // As a child of the grid the button scrolls with the cards. It is added hidden, and showTones
    // decides when it appears.
    grid->addChildComponent(moreButton);
    // The false leaves ownership with `grid`; the viewport must not delete a component that the
    // unique_ptr also deletes.
    viewport.setViewedComponent(grid.get(), false);

    collapseButton.onClick = [this] {
        if (onCollapse)
            onCollapse();
    };
    accountButton.onClick = [this] { accountClicked(); };
    listBox.onChange = [this] {
        // The choice is stored in the processor's view state, from which the constructor restores
        // it for the next panel.
        processor.view.t3kList = listIndex();
        reload(true);
    };
    gearBox.onChange = [this] {
        processor.view.t3kGear = gearId();
        reload(true);
    };
    // Each change restarts the 350 ms, so the search runs once typing pauses.
    searchField.onTextChange = [this] { startTimer(350); };
    // Return skips the wait. The timer is stopped first, so the same text is not handled a second
    // time.
    searchField.onReturnKey = [this] {
        stopTimer();
        timerCallback();
    };
    catalogButton.onClick = [this] { openCatalog(); };
    signInButton.onClick = [this] {
        startSignIn([safe = SafePanel(this)] {
            if (auto* panel = safe.getComponent())
                panel->reload(true);
        });
    };
    moreButton.onClick = [this] { reload(false); };
    footerLink.onClick = [this] { t3k::openWebPage(client->baseAddress()); };

    client->addChangeListener(this);
    updateAccount();
    refreshTarget();

    // Runs from the message loop after construction has finished; a panel deleted before then is
    // skipped.
    juce::MessageManager::callAsync([safe = SafePanel(this)] {
        if (auto* panel = safe.getComponent())
            panel->reload(true);
    });
}

Tone3000Panel::~Tone3000Panel()
{
    stopTimer();
    client->removeChangeListener(this);
    // Takes the grid or detail view out while it and the viewport both still exist, whatever order
    // the members are destroyed in.
    viewport.setViewedComponent(nullptr, false);
}

int Tone3000Panel::listIndex() const
{
    // With nothing selected the box returns -1, which becomes list 0.
    return juce::jlimit(0, 4, listBox.getSelectedItemIndex());
}

bool Tone3000Panel::isSignInList() const
{
    // Favourites, downloads and own captures, by their position in the list box.
    return listIndex() >= 2;
}

juce::String Tone3000Panel::gearId() const
{
    const int i = gearBox.getSelectedItemIndex();
    return i >= 1 && i <= 5 ? juce::String(kGears[i]) : juce::String();
}

void Tone3000Panel::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(juce::Colour(morvel::panelBody));
    g.fillRoundedRectangle(bounds, 12.0f);
    g.setColour(juce::Colour(morvel::trackBlue));
    g.drawRoundedRectangle(0.5f, 0.5f, juce::jmax(bounds.getWidth() - 1.0f, 0.0f),
                           juce::jmax(bounds.getHeight() - 1.0f, 0.0f), 12.0f, 1.0f);
}

void Tone3000Panel::resized()
{
    // Strips are cut from the top and then from the bottom, and the viewport takes what remains,
    // so the order of these calls is the layout.
    auto area = getLocalBounds().reduced(12, 8);

    auto row = area.removeFromTop(26);
    collapseButton.setBounds(row.removeFromRight(92));
    row.removeFromRight(6);
    accountButton.setBounds(row.removeFromRight(170));
    titleLabel.setBounds(row);

    targetLine.setBounds(area.removeFromTop(20));
    area.removeFromTop(4);

    row = area.removeFromTop(28);
    // The gap of 6 comes off before halving: a row of 406 gives two boxes of 200.
    listBox.setBounds(row.removeFromLeft((row.getWidth() - 6) / 2));
    row.removeFromLeft(6);
    gearBox.setBounds(row);
    area.removeFromTop(6);

    row = area.removeFromTop(28);
    catalogButton.setBounds(row.removeFromRight(176));
    row.removeFromRight(6);
    searchField.setBounds(row);
    area.removeFromTop(8);

    footerLink.setBounds(area.removeFromBottom(18));
    statusLine.setBounds(area.removeFromBottom(20));
    area.removeFromBottom(4);
    viewport.setBounds(area);

    // Must come last, because the content's width is taken from the viewport's new bounds.
    layoutContent();
}

void Tone3000Panel::layoutContent()
{
    // The scroll bar's width is deducted whether or not it shows, so the cards keep their size
    // when it appears.
    const int avail = viewport.getWidth() - viewport.getScrollBarThickness();
    if (avail < 3)
        return;
    const int cw = avail - 2;
    // The button is a child of the panel, not of the viewed content, so its position needs the
    // viewport's offset and does not move with scrolling.
    const auto signInAt = [this](int y) {
        signInButton.setBounds(viewport.getX() + (viewport.getWidth() - 240) / 2, viewport.getY() + y, 240, 34);
    };

    if (detail == nullptr)
    {
        grid->setSize(cw, 10);
        const int t = (grid->getWidth() - 20) / 3;
        // Rounds up to full rows: 7 tones give (7 + 2) / 3 = 3 rows, which at t = 100 makes a
        // height of 510.
        const int rows = (grid->tones.size() + 2) / 3;
        int height = rows * (t + 70);
        // An empty grid still needs space for its message: paint starts it at 20 and allows height
        // - 40, so 120 gives it 80.
        if (height <= 120)
            height = 120;
        // The button is 30 high and starts 38 above the bottom, which leaves 8 above and 8 below
        // it in these 46.
        if (moreButton.isVisible())
            height += 46;
        grid->setSize(cw, height);
        if (moreButton.isVisible())
            moreButton.setBounds((avail - 182) / 2, grid->getHeight() - 38, 180, 30);
        signInButton.setVisible(isSignInList() && !client->isSignedIn());
        // The message area ends at 100 at the latest, so 110 puts the button just beneath it.
        if (signInButton.isVisible())
            signInAt(110);
        grid->repaint();
        return;
    }

    const int top = detail->modelsTop(cw);
    // 30 for each model plus 12 at the end; an empty list still gets one row. Three models give
    // top + 102.
    detail->setSize(cw, top + 30 * juce::jmax(detail->models.size(), 1) + 12);
    detail->repaint();
    if (signInButton.isVisible())
        signInAt(top + 40);
}

void Tone3000Panel::refreshTarget()
{
    const tq::BlockDesc* block = nullptr;
    for (const auto& b : processor.chainView.chain())
        if (b.slot == processor.view.selected)
            block = &b;

    // Only an amp or cab block is named as the target. No selected block, or one of another type,
    // gets the general hint.
    if (block != nullptr && (block->type == tq::Amp || block->type == tq::Cab))
        targetLine.setText(i18n::tr("Lädt in: {0} ({1})", { i18n::tr(block->type == tq::Amp ? "Verstärker" : "Box"),
                                                            i18n::tr(laneName(block->lane)) }),
                           juce::dontSendNotification);
    else
        targetLine.setText(i18n::tr("Lädt in den gewählten Block; Modelle in Verstärker, IRs in Boxen"),
                           juce::dontSendNotification);
    if (detail != nullptr)
        detail->repaint();
}

void Tone3000Panel::reload(bool fresh)
{
    closeDetail();
    const int kind = listIndex();
    // Remembers the text this load stands for, so timerCallback can tell whether the field has
    // changed since.
    query = searchField.getText().trim();

    // No request is sent here. showTones tests the same condition and puts the sign-in hint in the
    // grid.
    if (isSignInList() && !client->isSignedIn())
    {
        showTones({}, false);
        return;
    }

    if (fresh)
    {
        page = 1;
        // Makes answers still on their way stale: if request 4 is running when 5 starts, its
        // callback finds 4 != 5 and returns without touching the list.
        ++requestId;
        grid->message = i18n::tr("Lade die Liste …");
        // Without tones the grid paints its message, so the loading text replaces the old cards at
        // once.
        grid->tones.clear();
        layoutContent();
    }
    else
    {
        ++page;
        ++requestId;
    }
    setStatus(i18n::tr("Lade die Liste …"), false);

    // Trending and newest go out with an empty query, because applyFeedFilter searches them here.
    const bool filteredHere = kind <= 1;
    client->list(
        static_cast<t3k::ListKind>(kind), gearId(), filteredHere ? juce::String() : query, page,
        [safe = SafePanel(this), id = requestId, fresh, filteredHere](bool ok, t3k::ToneList list, juce::String error) {
            auto* panel = safe.getComponent();
            if (panel == nullptr || id != panel->requestId)
                return;
            if (!ok)
            {
                // The status line shows the error in either case; the grid's message is seen only
                // when no cards are there, so a failed further page leaves the loaded ones in
                // place.
                panel->setStatus(error, true);
                panel->grid->message = error;
                panel->layoutContent();
                return;
            }
            panel->setStatus({}, false);
            if (filteredHere)
            {
                // Keeps the unfiltered answer, so a later change of the search text needs no new
                // request. The filter reads the field again and so respects what was typed while
                // loading.
                panel->feed = list.tones;
                panel->applyFeedFilter();
                return;
            }
            juce::Array<t3k::Tone> entries;
            // A further page is appended to the cards on show; a fresh load starts from nothing.
            if (!fresh)
                entries = panel->grid->tones;
            entries.addArray(list.tones);
            // The button for more stays while pages remain: shown after page 2 of 3, hidden after
            // 3 of 3 and for lists without pages.
            panel->showTones(entries, list.paged && list.page < list.totalPages);
        });
}

void Tone3000Panel::showTones(const juce::Array<t3k::Tone>& tones, bool more)
{
    closeDetail();
    grid->tones = tones;
    // The old index could mark a different card, or none, in the new list.
    grid->hover = -1;
    // Tested before the search hint, since both can apply and without an account a different
    // search text would not help.
    if (isSignInList() && !client->isSignedIn())
        grid->message = i18n::tr("Für Favoriten, heruntergeladene und eigene Captures bitte bei TONE3000 anmelden. "
                                 "Trending und Neueste gehen auch ohne Anmeldung.");
    else if (searchField.getText().trim().isNotEmpty())
        grid->message = i18n::tr("Nichts gefunden. Im ganzen Katalog suchen geht über „Im Katalog suchen …“.");
    else
        grid->message = i18n::tr("Diese Liste ist leer.");
    moreButton.setVisible(more);
    // Has to follow setVisible, because the grid's height includes the button only while it is
    // visible.
    layoutContent();
}

void Tone3000Panel::timerCallback()
{
    // JUCE timers repeat until stopped; this makes each start fire once.
    stopTimer();
    const auto text = searchField.getText().trim();
    // Both sides are trimmed, so a trailing space or a text typed and taken back causes no work.
    if (text == query)
        return;
    query = text;
    if (isSignInList())
        reload(true);
    else
        applyFeedFilter();
}

void Tone3000Panel::applyFeedFilter()
{
    const auto q = searchField.getText().trim();
    juce::Array<t3k::Tone> kept;
    for (const auto& t : feed)
        if (matches(t, q))
            kept.add(t);
    showTones(kept, false);
}

void Tone3000Panel::updateAccount()
{
    // A pending flow is tested first because openCatalog can start one while signed in.
    // accountClicked uses the same order, so the button does what its text says.
    if (client->isFlowPending())
        accountButton.setButtonText(i18n::tr("Anmeldung abbrechen"));
    else if (client->isSignedIn())
    {
        const auto name = client->userName();
        accountButton.setButtonText((name.isEmpty() ? i18n::tr("Angemeldet") : name) + utf8(" ▾"));
    }
    else
        accountButton.setButtonText(i18n::tr("Anmelden"));
}

void Tone3000Panel::changeListenerCallback(juce::ChangeBroadcaster*)
{
    updateAccount();
    // A sign-in flow shows the warning with its own result.
    if (!client->isFlowPending())
        if (const auto warning = client->takeStorageWarning(); warning.isNotEmpty())
            setStatus(warning, false);
    // Covers a sign-in that ends while one of the account lists is shown. An open detail view is
    // left alone, as showTones would close it.
    if (!client->isSignedIn() && isSignInList() && detail == nullptr)
        showTones({}, false);
}

void Tone3000Panel::accountClicked()
{
    if (client->isFlowPending())
    {
        // Stops the listener, forgets the pending values; the flow's callback reports it.
        client->cancelFlow();
        return;
    }
    if (client->isSignedIn())
    {
        juce::PopupMenu menu;
        menu.addItem(AccountMenu::profile, i18n::tr("Mein Profil auf TONE3000"));
        menu.addItem(AccountMenu::signOut, i18n::tr("Abmelden"));
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&accountButton),
                           [safe = SafePanel(this)](int item) {
                               if (auto* panel = safe.getComponent())
                                   panel->accountMenuChosen(item);
                           });
        return;
    }
    // After signing in, an account list has to be loaded; the other lists are already on show and
    // get an empty callback.
    if (isSignInList())
        startSignIn([safe = SafePanel(this)] {
            if (auto* panel = safe.getComponent())
                panel->reload(true);
        });
    else
        startSignIn({});
}

void Tone3000Panel::accountMenuChosen(int item)
{
    if (item == AccountMenu::profile)
        t3k::openWebPage(client->baseAddress() + "/profile");
    else if (item == AccountMenu::signOut)
    {
        client->setTokens({}, true);
        setStatus(i18n::tr("Abgemeldet."), false);
        // Signing out takes away the entries of the account lists and brings up the sign-in hint;
        // trending and newest stay as they are.
        if (isSignInList())
            showTones({}, false);
    }
}

void Tone3000Panel::startSignIn(std::function<void()> onDone)
{
    setStatus(i18n::tr("Warte auf die Anmeldung im Browser …"), false);
    client->startFlow({}, {},
                      [safe = SafePanel(this), onDone](t3k::Client::FlowResult result, int, juce::String error) {
                          auto* panel = safe.getComponent();
                          if (panel == nullptr)
                              return;
                          panel->updateAccount();
                          switch (result)
                          {
                              case t3k::Client::FlowResult::cancelled:
                                  panel->setStatus(i18n::tr("Anmeldung abgebrochen."), false);
                                  break;
                              case t3k::Client::FlowResult::failed:
                                  panel->setStatus(i18n::tr("Anmeldung fehlgeschlagen: {0}", { error }), true);
                                  break;
                              case t3k::Client::FlowResult::ok:
                                  panel->signedInStatus(i18n::tr("Angemeldet."));
                                  // accountClicked may pass an empty function, and calling one
                                  // would throw std::bad_function_call.
                                  if (onDone)
                                      onDone();
                                  break;
                          }
                      });
    // Comes after startFlow so that the button can switch to the cancel text while the flow is
    // pending.
    updateAccount();
}

void Tone3000Panel::signedInStatus(const juce::String& text)
{
    const auto warning = client->takeStorageWarning();
    // Joins the warning to the success text, since a second setStatus call would replace the first
    // message.
    setStatus(warning.isEmpty() ? text : text + " " + warning, false);
}

void Tone3000Panel::openCatalog()
{
    setStatus(i18n::tr("Der Katalog ist im Browser geöffnet – dort ein Capture wählen …"), false);
    client->startFlow("select_tone", gearId(),
                      [safe = SafePanel(this)](t3k::Client::FlowResult result, int toneId, juce::String error) {
                          auto* panel = safe.getComponent();
                          if (panel == nullptr)
                              return;
                          panel->updateAccount();
                          switch (result)
                          {
                              case t3k::Client::FlowResult::ok:
                                  // A flow can succeed without a choice: an id below 1 reports the
                                  // sign-in only, while 1 or more opens that tone.
                                  if (toneId >= 1)
                                  {
                                      panel->setStatus(i18n::tr("Lade das Capture …"), false);
                                      panel->openToneId(toneId);
                                  }
                                  else
                                      panel->signedInStatus(i18n::tr("Angemeldet, aber kein Capture gewählt."));
                                  break;
                              case t3k::Client::FlowResult::cancelled:
                                  panel->setStatus(i18n::tr("Auswahl abgebrochen."), false);
                                  break;
                              case t3k::Client::FlowResult::failed:
                                  panel->setStatus(i18n::tr("Anmeldung fehlgeschlagen: {0}", { error }), true);
                                  break;
                          }
                      });
    updateAccount();
}

void Tone3000Panel::closeDetail()
{
    // Lets reload and showTones call this each time, even when the grid is already on show.
    if (detail == nullptr)
        return;
    // The grid goes back in before the detail view is destroyed, so the viewport does not lose its
    // content while showing it.
    viewport.setViewedComponent(grid.get(), false);
    detail.reset();
    layoutContent();
    // The viewport limits a position to its content's size, so the grid needs its full height from
    // layoutContent before the old position can be restored.
    viewport.setViewPosition(savedViewPosition);
}
