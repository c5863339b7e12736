#pragma once

#include "catalogue/Client.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class TonquaderProcessor;

/** The catalogue tab of the main window's side area: one of the five TONE3000 lists as a
    card grid, narrowed by gear kind and search text, with the account button, the catalogue
    pick on the service's web site and the detail view of one entry. Everything runs on the
    message thread; every late reply (lists, entries, model lists, downloads, sign-in, menus,
    pictures) holds a weak reference and is dropped once the panel or view is gone. */
class Tone3000Panel : public juce::Component, public juce::ChangeListener, public juce::Timer
{
public:
    class Grid;
    class Detail;

    explicit Tone3000Panel(TonquaderProcessor& processor);
    ~Tone3000Panel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** The client changed its tokens or its user name. */
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    /** The search debounce ran out. */
    void timerCallback() override;

    /** Rewrites the line naming the block a chosen file goes into; the window calls it after
        every change message of the processor. */
    void refreshTarget();
    /** Loads the chosen list from its first page (`fresh`) or appends the next page. */
    void reload(bool fresh);
    /** Sizes the grid or the open detail view to the viewport and places the two buttons
        that live over the list area. */
    void layoutContent();
    /** Closes an open detail view and shows the grid at its earlier scroll position. */
    void closeDetail();
    /** Opens the detail view of an entry, replacing an open one, and asks for its files. */
    void openTone(const t3k::Tone& tone);
    /** Downloads one file of an entry and loads it into the fitting block; signs in first
        when needed. */
    void loadModel(const t3k::Tone& tone, const t3k::Model& model);

    /** The gear ids of `gearBox`'s entries, by item index; index 0 is no filter. */
    static constexpr const char* kGears[] = { "", "amp", "amp-cab", "pedal", "cab", "outboard" };

    /** The text colours of `statusLine`. */
    static juce::Colour normalColour();
    static juce::Colour errorColour();
    /** Writes `statusLine` in the normal or the error colour. */
    void setStatus(const juce::String& text, bool isError);
    /** The account menu's choice: 1 the profile page, 2 sign out, anything else nothing. */
    void accountMenuChosen(int item);

    // The parts. The window sets `onCollapse` and writes `gearBox` and `statusLine`; the
    // rest is reachable for tests.
    std::function<void()> onCollapse;
    TonquaderProcessor& processor;
    juce::SharedResourcePointer<t3k::Client> client;
    juce::Label titleLabel;
    juce::Label targetLine;
    juce::Label statusLine;
    juce::TextButton accountButton;
    juce::TextButton collapseButton;
    juce::TextButton catalogButton;
    juce::TextButton signInButton;
    juce::TextButton moreButton;
    juce::ComboBox listBox;
    juce::ComboBox gearBox;
    juce::TextEditor searchField;
    juce::HyperlinkButton footerLink;
    juce::Viewport viewport;
    std::unique_ptr<Grid> grid;
    std::unique_ptr<Detail> detail;
    juce::Array<t3k::Tone> feed;
    int page = 1;
    int requestId = 0;
    juce::String query;
    juce::Point<int> savedViewPosition;

private:
    void updateAccount();
    void showTones(const juce::Array<t3k::Tone>& tones, bool more);
    void startSignIn(std::function<void()> onDone);
    void applyFeedFilter();
    void accountClicked();
    void openCatalog();
    void openToneId(int id);
    /** A signed-in text, followed once by the note that the sign-in could not be stored. */
    void signedInStatus(const juce::String& text);

    /** The selected list, 0 … 4. */
    int listIndex() const;
    /** True for favourites, downloads and own captures, which need a signed-in user. */
    bool isSignInList() const;
    juce::String gearId() const;

    JUCE_DECLARE_NON_COPYABLE(Tone3000Panel)
};

/** The entries of a list as cards in three columns with cover, badge, title, creator and
    file count; shows one message instead while it holds no entries. Message thread. */
class Tone3000Panel::Grid : public juce::Component
{
public:
    explicit Grid(t3k::Client& client);
    ~Grid() override;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    /** The card width for the grid's width. */
    int cardWidth() const;
    /** The rectangle of card i in grid coordinates. */
    juce::Rectangle<int> cardBounds(int index) const;
    /** The card under a point in grid coordinates, −1 for none. */
    int cardAt(juce::Point<int> position) const;

    juce::Array<t3k::Tone> tones;
    juce::String message;
    int hover = -1;
    std::function<void(const t3k::Tone&)> onOpen;
    t3k::Client& client;

private:
    JUCE_DECLARE_NON_COPYABLE(Grid)
};

/** One entry with its cover, facts, description and the list of its files; a click on a
    file downloads it and loads it into a block. Message thread. */
class Tone3000Panel::Detail : public juce::Component
{
public:
    Detail(t3k::Client& client, TonquaderProcessor& processor);
    ~Detail() override;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    /** The entry's description as shown: trimmed, cut after 700 characters. */
    juce::String descriptionText() const;
    /** The description laid out for a width. */
    juce::TextLayout descriptionLayout(int width) const;
    /** The heading over the file rows. */
    juce::String headingText() const;
    /** Where the file rows start for a width. */
    int modelsTop(int width) const;
    /** The rectangle of file row i. */
    juce::Rectangle<int> rowBounds(int row) const;
    /** The file row under a point, −1 for none. */
    int rowAt(juce::Point<int> position) const;
    /** The state text of row i ("lädt …", "geladen", "✓" or "↓") and whether the row's file
        is the file of the selected block. */
    juce::String stateText(int row, bool& current) const;

    t3k::Client& client;
    TonquaderProcessor& processor;
    t3k::Tone tone;
    juce::Array<t3k::Model> models;
    bool loading = true;
    juce::String message;
    int busyRow = -1;
    int hoverRow = -1;
    std::function<void()> onBack;
    std::function<void(const t3k::Model&)> onLoad;
    juce::TextButton backButton;
    juce::TextButton webButton;

private:
    JUCE_DECLARE_NON_COPYABLE(Detail)
};

namespace t3k
{
/** Text written in these sources as UTF-8 (quotes, dashes, umlauts). */
inline juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

/** The display name of an entry's file format ("NAM", "IR", "AIDA-X", …). */
juce::String formatText(const Tone& tone);
/** The number of model or impulse-response files of an entry as text. */
juce::String countText(const Tone& tone);
/** The display name of a licence id ("TONE3000", "CC0", else upper case). */
juce::String licenceText(const juce::String& license);
/** A cover picture scaled to fill a rounded rectangle, or the placeholder with the gear's
    name in capitals when the picture is null. */
void drawCover(juce::Graphics& g, const juce::Image& picture, juce::Rectangle<float> area, const juce::String& gear,
               float corner);
/** Opens a web page through the desktop's opener (https only); tests replace it. */
bool openWebPage(const juce::String& address);
std::function<bool(const juce::String&)>& webPageHook();
} // namespace t3k
