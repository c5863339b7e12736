// The detail view of one catalogue entry, and opening an entry and loading its files.
#include "ui/catalogue/Tone3000Panel.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "ui/common/Morvel.h"

#include <cmath>

namespace
{
using SafePanel = juce::Component::SafePointer<Tone3000Panel>;

using t3k::utf8;

// Decides whether `openTone` asks for a model list at all. The comparison is exact, so the format
// has to be in lower case.
bool isLoadable(const t3k::Tone& tone)
{
    return tone.format == "nam" || tone.format == "ir";
}
} // namespace

//==============================================================================
// Opening entries and loading their files (panel side)

void Tone3000Panel::openTone(const t3k::Tone& tone)
{
    // Saved only when no detail view is open yet; going from one entry straight to another would
    // otherwise replace the list's scroll position with the detail view's.
    if (detail == nullptr)
        savedViewPosition = viewport.getViewPosition();

    auto view = std::make_unique<Detail>(*client, processor);
    // The view keeps its own copy of the entry, which its painting and the later callbacks read.
    view->tone = tone;
    // The view must outlive the click of its own back button: close it later.
    view->onBack = [safe = SafePanel(this)] {
        juce::MessageManager::callAsync([safe] {
            if (auto* panel = safe.getComponent())
                panel->closeDetail();
        });
    };
    view->onLoad = [safe = SafePanel(this)](const t3k::Model& model) {
        if (auto* panel = safe.getComponent(); panel != nullptr && panel->detail != nullptr)
            panel->loadModel(panel->detail->tone, model);
    };
    // The viewport lets go of the old view before it is deleted.
    viewport.setViewedComponent(view.get(), false);
    // `detail` is the owner; the `false` above tells the viewport not to delete the view.
    detail = std::move(view);
    signInButton.setVisible(false);
    layoutContent();
    viewport.setViewPosition(0, 0);

    if (!isLoadable(tone))
    {
        // `loading` must be cleared in each outcome, because `paint` shows the loading notice in
        // preference to any message while it is set.
        detail->loading = false;
        detail->message =
            i18n::tr("Format {0} kann der Tonquader nicht laden (nur NAM und IRs).", { t3k::formatText(tone) });
        detail->repaint();
        return;
    }
    if (!client->isSignedIn())
    {
        detail->loading = false;
        detail->message = i18n::tr("Zum Anzeigen und Laden der Modelle bitte bei TONE3000 anmelden.");
        signInButton.setVisible(true);
        // A second layout, now that the sign-in button is visible again.
        layoutContent();
        return;
    }
    client->models(tone,
                   [safe = SafePanel(this), id = tone.id](bool ok, juce::Array<t3k::Model> models, juce::String error) {
                       auto* panel = safe.getComponent();
                       // The answer may arrive after the user has gone back or opened another
                       // entry. Comparing ids keeps the models of entry A from appearing under
                       // entry B.
                       if (panel == nullptr || panel->detail == nullptr || panel->detail->tone.id != id)
                           return;
                       panel->detail->loading = false;
                       if (ok)
                           panel->detail->models = models;
                       else
                           panel->detail->message = error;
                       panel->layoutContent();
                   });
}

void Tone3000Panel::openToneId(int id)
{
    // The entry is fetched first and opened only on success; on failure the current view stays and
    // the status line carries the error.
    client->tone(id, [safe = SafePanel(this)](bool ok, t3k::Tone tone, juce::String error) {
        auto* panel = safe.getComponent();
        if (panel == nullptr)
            return;
        if (!ok)
        {
            panel->setStatus(error, true);
            return;
        }
        panel->setStatus({}, false);
        panel->openTone(tone);
    });
}

// Downloads the model and loads it into the block that fits the file. When signed out it starts
// the sign-in and hands over a continuation that calls this method again with the same entry and
// model.
void Tone3000Panel::loadModel(const t3k::Tone& tone, const t3k::Model& model)
{
    if (!client->isSignedIn())
    {
        // Entry and model are captured by value, since the caller's references may be gone by the
        // time sign-in is done.
        startSignIn([safe = SafePanel(this), tone, model] {
            if (auto* panel = safe.getComponent())
                panel->loadModel(tone, model);
        });
        return;
    }
    if (detail != nullptr)
    {
        // The row is looked up by model id. After a sign-in another entry may be open; no id
        // matches then, and −1 marks no row as busy.
        detail->busyRow = -1;
        for (int i = 0; i < detail->models.size(); ++i)
            if (detail->models.getReference(i).id == model.id)
                detail->busyRow = i;
        detail->repaint();
    }
    setStatus(i18n::tr("Lade {0} …", { model.name }), false);

    client->download(tone, model, [safe = SafePanel(this), tone, model](bool ok, juce::File file, juce::String error) {
        auto* panel = safe.getComponent();
        if (panel == nullptr)
            return;
        if (panel->detail != nullptr)
        {
            // Cleared before the result is checked, so that a failed download does not leave its
            // row marked as loading.
            panel->detail->busyRow = -1;
            panel->detail->repaint();
        }
        if (!ok)
        {
            panel->setStatus(error, true);
            return;
        }
        auto& processor = panel->processor;
        const int slot = processor.targetBlockFor(file);
        // A negative slot means no block takes this file; selection and chain are left alone.
        if (slot < 0)
        {
            panel->setStatus(i18n::tr("Kein passender Block für diese Datei."), true);
            return;
        }
        // The block is selected as well as loaded because `stateText` compares a model's file with
        // the selected block only; without this the row would not show as loaded.
        processor.view.selected = slot;
        processor.loadIntoBlock(slot, file);
        panel->setStatus(i18n::tr("Geladen: {0} – {1} (von {2})", { tone.title, model.name, tone.creator }), false);
        panel->refreshTarget();
    });
}

//==============================================================================
// The view

Tone3000Panel::Detail::Detail(t3k::Client& c, TonquaderProcessor& p) : client(c), processor(p)
{
    backButton.setButtonText(utf8("← ") + i18n::tr("Zurück"));
    webButton.setButtonText(i18n::tr("Auf TONE3000 ansehen"));
    for (auto* button : { &backButton, &webButton })
    {
        button->setColour(juce::TextButton::buttonColourId, juce::Colour(morvel::buttonBottom));
        button->setColour(juce::TextButton::textColourOffId, juce::Colour(morvel::cardHi));
        addAndMakeVisible(button);
    }
    // The callbacks are set by the panel after construction, so each is tested before it is
    // called.
    backButton.onClick = [this] {
        if (onBack)
            onBack();
    };
    webButton.onClick = [this] {
        if (tone.url.isNotEmpty())
            t3k::openWebPage(tone.url);
    };
}

Tone3000Panel::Detail::~Detail() = default;

juce::String Tone3000Panel::Detail::descriptionText() const
{
    const auto text = tone.description.trim();
    // A text of exactly 700 characters stays whole. A longer one is cut, and blanks at the cut are
    // removed so that the ellipsis follows the last word directly.
    return text.length() > 700 ? text.substring(0, 700).trimEnd() + utf8("…") : text;
}

juce::String Tone3000Panel::Detail::headingText() const
{
    return tone.format == "ir" ? i18n::tr("IRS – KLICK LÄDT IN DIE BOX")
                               : i18n::tr("MODELLE – KLICK LÄDT IN DEN VERSTÄRKER");
}

// Used both to measure the text in `modelsTop` and to draw it in `paint`, so the rows start where
// the drawn text really ends.
juce::TextLayout Tone3000Panel::Detail::descriptionLayout(int width) const
{
    juce::AttributedString s;
    s.append(descriptionText(), morvel::font(12.0f, 0), juce::Colour(morvel::cardHi));
    s.setJustification(juce::Justification::left);
    s.setWordWrap(juce::AttributedString::byWord);
    s.setLineSpacing(0.0f);
    juce::TextLayout layout;
    layout.createLayout(s, (float) width);
    return layout;
}

// The y position of the first model row. The description starts at 218, so a text 45.2 high gives
// 254 + 46 = 300: the heading sits at 278, and the rows follow below it. Rounding up keeps a
// fractional height from eating into the gap.
int Tone3000Panel::Detail::modelsTop(int width) const
{
    if (tone.description.trim().isEmpty())
        return 242;
    return 254 + (int) std::ceil(descriptionLayout(width).getHeight());
}

// Rows are 28 high at a spacing of 30, so with a top of 242 row 2 covers y 302 up to 330. `rowAt`
// and `paint` use the same numbers and must be changed together with these.
juce::Rectangle<int> Tone3000Panel::Detail::rowBounds(int row) const
{
    return { 0, modelsTop(getWidth()) + 30 * row, getWidth(), 28 };
}

// The two pixels between rows belong to no row and give −1, as does a position outside the list.
int Tone3000Panel::Detail::rowAt(juce::Point<int> position) const
{
    if (models.isEmpty())
        return -1;
    // Computed once, because `modelsTop` lays out the whole description on each call; `rowBounds`
    // would repeat that for every row.
    const int top = modelsTop(getWidth());
    for (int i = 0; i < models.size(); ++i)
        if (juce::Rectangle<int>(0, top + 30 * i, getWidth(), 28).contains(position))
            return i;
    return -1;
}

// Returns the text at a row's right edge and sets `current` when the selected block holds this
// model's file. A file held only by another block does not count and shows as a tick if it is on
// disk.
juce::String Tone3000Panel::Detail::stateText(int row, bool& current) const
{
    const auto file = client.fileFor(tone, models[row]);
    current = false;
    for (const auto& block : processor.chainView.chain())
        if (block.slot == processor.view.selected)
            current = block.file.isNotEmpty() && block.file.equalsIgnoreCase(file.getFullPathName());
    // Tested before `current`, so a loaded model being fetched again reads as loading while
    // `current` stays true and keeps the row highlighted.
    if (row == busyRow)
        return i18n::tr("lädt …");
    if (current)
        return i18n::tr("geladen");
    // The tick means the file is already on disk, the arrow that it is not.
    return utf8(file.existsAsFile() ? "✓" : "↓");
}

void Tone3000Panel::Detail::resized()
{
    backButton.setBounds(0, 0, 100, 26);
    webButton.setBounds(getWidth() - 170, 0, 170, 26);
}

void Tone3000Panel::Detail::mouseMove(const juce::MouseEvent& e)
{
    const int i = rowAt(e.getPosition());
    setMouseCursor(i >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    // Mouse moves arrive in quick succession, so the view repaints only when the pointer reaches a
    // different row.
    if (i != hoverRow)
    {
        hoverRow = i;
        repaint();
    }
}

void Tone3000Panel::Detail::mouseExit(const juce::MouseEvent&)
{
    hoverRow = -1;
    repaint();
}

void Tone3000Panel::Detail::mouseUp(const juce::MouseEvent& e)
{
    const int i = rowAt(e.getPosition());
    if (i >= 0 && onLoad)
    {
        const auto model = models[i]; // the callback may change the list
        onLoad(model);
    }
}

void Tone3000Panel::Detail::paint(juce::Graphics& g)
{
    using i18n::tr;
    const int w = getWidth();
    // The text column starts at 184, which is the 170 wide cover plus a gap of 14. The lower limit
    // keeps its width from going negative in a narrow panel.
    const int right = juce::jmax(w - 184, 0);

    // An entry without images asks with an empty address. The callback repaints the view, if it
    // still exists, so that a picture arriving later is drawn by the next paint.
    const auto picture = client.images.get(tone.images.isEmpty() ? juce::String() : tone.images[0],
                                           [safe = juce::Component::SafePointer<Detail>(this)](juce::Image) {
                                               if (auto* view = safe.getComponent())
                                                   view->repaint();
                                           });
    t3k::drawCover(g, picture, { 0.0f, 36.0f, 170.0f, 170.0f }, tone.gear, 8.0f);

    g.setColour(juce::Colours::white);
    g.setFont(morvel::font(17.0f, 1));
    g.drawFittedText(tone.title, 184, 36, right, 46, juce::Justification::topLeft, 2, 0.8f);

    g.setColour(juce::Colour(morvel::arrowBlue));
    g.setFont(morvel::font(12.5f, 0));
    auto by = tr("von {0}", { tone.creator });
    if (tone.verified)
        by += utf8("  ✓ ") + tr("verifiziert");
    g.drawText(by, 184, 82, right, 20, juce::Justification::centredLeft, true);

    juce::StringArray facts { t3k::gearName(tone.gear), t3k::formatText(tone), t3k::countText(tone) };
    if (tone.license.isNotEmpty())
        facts.add(tr("Lizenz {0}", { t3k::licenceText(tone.license) }));
    g.setColour(juce::Colour(morvel::sunYellow));
    g.setFont(morvel::font(12.0f, 1));
    g.drawFittedText(facts.joinIntoString(utf8(" · ")), 184, 102, right, 34, juce::Justification::topLeft, 2);

    g.setColour(juce::Colour(morvel::cardText));
    g.setFont(morvel::font(11.5f, 0));
    g.drawText(utf8("↓ ") + juce::String(tone.downloadsCount) + utf8("   ♥ ") + juce::String(tone.favoritesCount), 184,
               136, right, 18, juce::Justification::centredLeft, true);
    // A copy, so that appending the tags does not alter the entry's own list of makes.
    juce::StringArray words(tone.makes);
    words.addArray(tone.tags);
    if (!words.isEmpty())
        g.drawFittedText(words.joinIntoString(", "), 184, 154, right, 34, juce::Justification::topLeft, 2);

    // The same test as in `modelsTop`, which reserves room for the text only when it is not blank.
    // The height of 2000 is just ample space; the text starts at its top edge.
    if (tone.description.trim().isNotEmpty())
        descriptionLayout(w).draw(g, { 0.0f, 218.0f, (float) w, 2000.0f });

    const int top = modelsTop(w);
    g.setColour(juce::Colour(morvel::arrowBlue));
    g.setFont(morvel::headingFont(11.5f, 0.2f));
    g.drawText(headingText(), 0, top - 22, w, 18, juce::Justification::centredLeft, true);

    // An empty list has three causes, tested in this order: the answer is still awaited, there is
    // a message to show, or the entry simply has no models.
    if (models.isEmpty())
    {
        g.setColour(juce::Colour(message.isNotEmpty() ? morvel::sunOrange : morvel::cardText));
        g.setFont(morvel::font(12.5f, 2));
        const auto notice = loading                ? tr("Lade die Liste …")
                            : message.isNotEmpty() ? message
                                                   : tr("Keine ladbaren Modelle in diesem Capture.");
        g.drawFittedText(notice, 0, top, w, 60, juce::Justification::topLeft, 2);
        return;
    }

    const int inner = juce::jmax(w - 20, 0);
    for (int i = 0; i < models.size(); ++i)
    {
        const auto row = juce::Rectangle<int>(0, top + 30 * i, w, 28);
        // Skipping rows outside the clip area also saves `stateText`, which looks at the disk and
        // goes through the chain for each row.
        if (!row.intersects(g.getClipBounds()))
            continue;
        const auto& model = models.getReference(i);
        bool current = false;
        const auto state = stateText(i, current);

        // The loaded model's fill goes before the hover fill, so pointing at that row does not
        // hide its state.
        g.setColour(juce::Colour(current         ? morvel::selectionFill
                                 : i == hoverRow ? morvel::buttonTop
                                                 : morvel::rowBody));
        g.fillRoundedRectangle(row.toFloat(), 5.0f);

        // The width is handed out from the right: at w = 400, `inner` is 380, the state takes 70,
        // the size 90, and the name gets the remaining 220. The `jmin` calls shrink the columns in
        // a narrow view so that no width goes negative.
        const int stateWidth = juce::jmin(inner, 70);
        g.setColour(juce::Colour(current ? morvel::sunYellow : morvel::cardHi));
        g.setFont(morvel::font(12.0f, 1));
        g.drawText(state, 10 + inner - stateWidth, row.getY(), stateWidth, 28, juce::Justification::centredRight, true);

        int rest = inner - stateWidth;
        if (model.size.isNotEmpty())
        {
            const int sizeWidth = juce::jmin(rest, 90);
            g.setColour(juce::Colour(morvel::cardText));
            g.setFont(morvel::font(11.0f, 0));
            g.drawText(model.size, 10 + rest - sizeWidth, row.getY(), sizeWidth, 28, juce::Justification::centredRight,
                       true);
            // Taken off only when a size is shown; otherwise the name may use that space too.
            rest -= sizeWidth;
        }
        g.setColour(juce::Colours::white);
        g.setFont(morvel::font(12.5f, 0));
        g.drawText(model.name, 10, row.getY(), rest, 28, juce::Justification::centredLeft, true);
    }
}
