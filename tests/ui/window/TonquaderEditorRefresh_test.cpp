/*
 * Drives a real editor window against a real processor and checks what it shows once its state has
 * changed. A test writes straight to the processor's chain or view, calls refresh() and reads the
 * editor's captions, button states, panels and remembered slots; blocks are named by slot number,
 * with -1 for no selection. A language change takes another path: i18n sends a message, so the
 * message loop must be pumped before the texts can be read. German source strings serve as
 * translation keys, and the language preference is shared by the whole process, so tests that
 * change it put "de" back.
 */
#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "tests/ui/window/WindowTestSupport.h"
#include "ui/window/TonquaderEditor.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using tq::test::add;
using tq::test::pump;
using tq::test::u8;

// Writes the selection into the processor's view state as a click would leave it, then refreshes
// at once, so no message loop has to run before the checks. The slot is not validated here: -1 and
// slots outside the chain are passed on deliberately.
void select(TonquaderEditor& editor, int slot)
{
    editor.audioProcessor.view.selected = slot;
    editor.refresh();
}

// Counts parameter notifications that reach a host. The second callback is pure virtual in JUCE
// and has to exist, but general change notices are not counted.
struct HostLog : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

// Holds a language for one scope. The destructor also runs when an ASSERT leaves the test early,
// so later tests still start in German. It sets the fixed code "de", not whatever was active
// before.
struct Language
{
    Language(i18n::Lang lang) { i18n::setPreference(i18n::code(lang)); }
    ~Language() { i18n::setPreference("de"); }
};
} // namespace

// Upper-casing works character by character across Latin accents and Cyrillic. The sharp s has no
// one-character capital in the usual mapping, so it stays as it is and does not become SS; dashes,
// apostrophes and the empty string pass through unchanged.
TEST(WindowRefresh, UpperCasesCaptionsWithAccentsAndCyrillicAndKeepsSharpS)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        { "verstärker – zweig a", "VERSTÄRKER – ZWEIG A" },
        { "ÉCHO à l'été ça", "ÉCHO À L'ÉTÉ ÇA" },
        { "pequeño ámbito", "PEQUEÑO ÁMBITO" },
        { "усилитель ёлка", "УСИЛИТЕЛЬ ЁЛКА" },
        { "straße", "STRAßE" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TonquaderEditor::upper(u8(c.in)), u8(c.out)) << c.in;
}

// The line is built from the file name without folder and extension, cut at the last " #". "Clean
// #3.nam" gives "Clean", while "A #1 #2.nam" keeps its first number and gives "A #1".
TEST(WindowRefresh, CaptureLineNamesTheCaptureAndItsCreator)
{
    t3k::CaptureInfo info;
    // Differs from the 3 in the file name on purpose: neither number may turn up in the text.
    info.id = 7;
    info.creator = "Ana";
    EXPECT_EQ(TonquaderEditor::captureLine(juce::File("/x/Clean #3.nam"), info),
              i18n::tr("{0} · von {1} (TONE3000)", { "Clean", "Ana" }));
    // An empty creator selects the short form, which is a fixed text and does not go through the
    // translation template.
    info.creator = {};
    EXPECT_EQ(TonquaderEditor::captureLine(juce::File("/x/Clean #3.nam"), info), u8("Clean · TONE3000"));
    EXPECT_EQ(TonquaderEditor::captureLine(juce::File("/x/A #1 #2.nam"), info), u8("A #1 · TONE3000"))
        << "cut at the last \" #\"";
}

TEST(WindowRefresh, CardsOfEveryTypeInEveryLanguage)
{
    struct Row
    {
        tq::BlockType type;
        const char* title;
        const char* firstLine;
        const char* badge;
        bool placeholder;
    };
    // Title and first line are translation keys, looked up again in each language. The three
    // file-based types share one hint. They and the plug-in count as placeholders until something
    // is loaded, whereas the built-in effects are usable at once.
    const Row rows[] = {
        { tq::Amp, "Leer – .nam-Modell laden", "Datei ins Fenster ziehen, „Laden …“ oder Browser.", "", true },
        { tq::Cab, "Leer – Boxen-IR laden", "Datei ins Fenster ziehen, „Laden …“ oder Browser.", "", true },
        { tq::IrHall, "Leer – Hall-IR laden", "Datei ins Fenster ziehen, „Laden …“ oder Browser.", "", true },
        { tq::Eq, "Profi-EQ", "8 Bänder – z. B. vor dem Verstärker, um ihn anders", "EQ", false },
        { tq::Delay, "Delay", "Bandecho mit Tempo-Sync, Stereo oder Ping-Pong.", "FX", false },
        { tq::Flanger, "Flanger", "Kurze, bewegte Verzögerung mit Rückkopplung – vom Jet bis zum Metallklang.", "FX",
          false },
        { tq::Looper, "Looper", "Bis 60 Sekunden: Aufnahme, Overdub, Wiedergabe.", "FX", false },
        { tq::Plugin, "Plugin", "Rechts „Plugin wählen …“: VST3- oder LV2-Effekt einsetzen.", "VST3/LV2", true },
    };
    for (const auto lang : i18n::allLanguages)
    {
        // Declared before processor and editor, so the window is built in this language and is
        // destroyed before the language is put back.
        Language language(lang);
        TonquaderProcessor processor;
        // A new processor starts with blocks of its own; emptying the chain leaves just those the
        // test adds.
        processor.engine.setChain({});
        TonquaderEditor editor(processor);
        select(editor, -1);
        EXPECT_EQ(editor.slotView.title, i18n::tr("Block in der Signalkette anklicken"));
        EXPECT_TRUE(editor.slotView.placeholder);
        EXPECT_EQ(editor.content.cardCaption, i18n::tr("KEIN BLOCK GEWÄHLT"));
        for (const auto& row : rows)
        {
            // Blocks pile up over the rows, so the card has to follow the selected slot and not
            // simply the first block or the only one.
            const int slot = add(processor, row.type);
            select(editor, slot);
            SCOPED_TRACE(i18n::code(lang) + " " + row.title);
            EXPECT_EQ(editor.slotView.title, i18n::tr(row.title));
            // ASSERT, because comparing a first line makes no sense when the list is empty.
            ASSERT_FALSE(editor.slotView.lines.isEmpty());
            EXPECT_EQ(editor.slotView.lines[0], i18n::tr(row.firstLine));
            EXPECT_EQ(editor.slotView.badge, row.badge) << "badges stay literal";
            EXPECT_EQ(editor.slotView.placeholder, row.placeholder);
            // The type name is translated first and upper-cased together with the position
            // afterwards, which is why upper() has to cope with every language's letters. Blocks
            // added without a branch argument report the position "Vorne".
            EXPECT_EQ(editor.content.cardCaption,
                      TonquaderEditor::upper(i18n::tr(tq::blockTypeNames[std::size_t(row.type)]) + u8(" – ")
                                             + i18n::tr("Vorne")));
        }
        // A plug-in whose identity names a plug-in this computer lacks.
        const int plugin = add(processor, tq::Plugin);
        // The block is looked up by slot because slot number and place in the chain are separate
        // things. The plug-in block from the table stays without an identity.
        for (auto& b : processor.engine.chain)
            if (b.slot == plugin)
                b.plugin = "<PLUGIN name=\"Nowhere\" format=\"LV2\"/>";
        select(editor, plugin);
        EXPECT_EQ(editor.slotView.lines[0], i18n::tr("Plugin auf diesem Rechner nicht gefunden."));
        // With an identity present the badge comes from its format attribute; the empty block in
        // the table shows "VST3/LV2" instead.
        EXPECT_EQ(editor.slotView.badge, "LV2") << "the badge names the plug-in's own format";
        EXPECT_TRUE(editor.slotView.placeholder);
        // A loading slot.
        const int amp = add(processor, tq::Amp);
        // The flag is indexed by slot and set by hand, so no file has to be read. It takes
        // precedence over the "Leer" title that this empty amp would otherwise show.
        processor.engine.loading[std::size_t(amp)] = true;
        select(editor, amp);
        EXPECT_EQ(editor.slotView.title, i18n::tr("Lädt …"));
        processor.engine.loading[std::size_t(amp)] = false;
    }
}

// Walks through an effect, a plug-in, an amp and no selection in one window, so each step must
// also hide what the step before had shown. The EQ panel is the fallback: it appears for the amp
// and for no selection.
TEST(WindowRefresh, PanelChoiceCaptionsAndVisibility)
{
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    // The blocks are added after the window was built; it picks them up at the next refresh.
    const int amp = add(processor, tq::Amp);
    const int delay = add(processor, tq::Delay);
    const int plugin = add(processor, tq::Plugin);

    select(editor, delay);
    EXPECT_TRUE(editor.fxPanel.isVisible());
    EXPECT_FALSE(editor.eqPanel.isVisible());
    EXPECT_FALSE(editor.pluginPanel.isVisible());
    // Effect and plug-in panels are headed by their type name in capitals. The amp's heading
    // further down has a key of its own that is already in capitals.
    EXPECT_EQ(editor.content.panelCaption, TonquaderEditor::upper(i18n::tr("Delay")));
    // An effect has no file to load and no polarity button, but it can still be switched on and
    // off.
    EXPECT_FALSE(editor.loadButton.isVisible());
    EXPECT_FALSE(editor.invertButton.isVisible());
    EXPECT_TRUE(editor.blockOnButton.isVisible());

    select(editor, plugin);
    EXPECT_TRUE(editor.pluginPanel.isVisible());
    EXPECT_FALSE(editor.fxPanel.isVisible());
    EXPECT_FALSE(editor.eqPanel.isVisible());
    EXPECT_EQ(editor.content.panelCaption, TonquaderEditor::upper(i18n::tr("Plugin")));

    select(editor, amp);
    EXPECT_TRUE(editor.eqPanel.isVisible());
    EXPECT_EQ(editor.content.panelCaption, i18n::tr("EQ DIESES BLOCKS"));
    EXPECT_FALSE(editor.controlsTab.isVisible()) << "no parametric model";
    EXPECT_TRUE(editor.loadButton.isVisible());
    EXPECT_FALSE(editor.unloadButton.isEnabled()) << "nothing loaded";
    EXPECT_TRUE(editor.invertButton.isVisible());
    EXPECT_TRUE(editor.normalizeBlockButton.isVisible());
    EXPECT_FALSE(editor.blockSliders[2].isVisible()) << "no size-switchable model";
    EXPECT_EQ(editor.blockOnButton.getButtonText(), i18n::tr("An"));

    select(editor, -1);
    // Without a selection the EQ panel stays in place, while the controls that act on a block
    // disappear.
    EXPECT_TRUE(editor.eqPanel.isVisible());
    EXPECT_FALSE(editor.blockOnButton.isVisible());
    EXPECT_FALSE(editor.loadButton.isVisible());

    // The branch row shows while a block lies in branch B.
    EXPECT_FALSE(editor.muteBButton.isVisible());
    // The selection is still -1 here, so the branch row depends on what the chain contains and not
    // on what is selected. Removing the only block in B hides it again at the next refresh.
    const int b = add(processor, tq::Eq, tq::BranchB);
    editor.refresh();
    EXPECT_TRUE(editor.muteBButton.isVisible());
    EXPECT_TRUE(editor.branchKnobs[2].slider.isVisible());
    processor.engine.removeBlock(b);
    editor.refresh();
    EXPECT_FALSE(editor.muteBButton.isVisible());
}

// panelSlot remembers which slot the panels were last set up for. A refresh hands a slot to the
// panels when the selection differs from it, so a refresh without a change cannot disturb a panel
// in use.
TEST(WindowRefresh, PanelsAreResetOncePerSelectionAndRefreshesTouchNoHostParameter)
{
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    const int a = add(processor, tq::Amp);
    const int d = add(processor, tq::Delay);
    select(editor, a);
    // The plug-in panel receives the slot although an amp is selected: the slot is passed on
    // whatever the block's type.
    EXPECT_EQ(editor.pluginPanel.slot, a);
    EXPECT_EQ(editor.panelSlot, a);
    // An unchanged selection leaves the panels' slot alone, even when something else set it.
    editor.pluginPanel.slot = 99;
    editor.refresh();
    EXPECT_EQ(editor.pluginPanel.slot, 99);
    // A real change of selection replaces the 99 and reaches both panels.
    select(editor, d);
    EXPECT_EQ(editor.pluginPanel.slot, d);
    EXPECT_EQ(editor.fxPanel.slot, d);
    // Two blocks are in the chain and neither has slot 23, so the stale number is treated like -1.
    select(editor, 23);
    EXPECT_EQ(editor.panelSlot, -1) << "a slot that is not in the chain is no selection";

    pump(200); // the processor's own synchronisation of the new blocks settles first
    HostLog log;
    processor.addListener(&log);
    // Compared with the sizes before the loop and not with zero, so whatever adding the blocks
    // left behind does not matter.
    const auto undo = processor.undoStack.size();
    const auto redo = processor.redoStack.size();
    // Alternating the two slots makes every pass a change of selection, which is the case where
    // controls are loaded with another block's values. Doing so must neither look like a user's
    // edit to the host nor create an undo step.
    for (int i = 0; i < 100; ++i)
    {
        processor.view.selected = i % 2 == 0 ? a : d;
        editor.refresh();
    }
    // The processor keeps a plain pointer to its listener, and log is destroyed before the
    // processor, so it has to be unregistered first.
    processor.removeListener(&log);
    EXPECT_EQ(log.changes, 0);
    EXPECT_EQ(processor.undoStack.size(), undo);
    EXPECT_EQ(processor.redoStack.size(), redo);
}

TEST(WindowRefresh, PresetButtonNamesAnAbsolutePresetOnly)
{
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    // An absolute path gives the file name without folder and extension. An empty or relative path
    // falls back to the translated general caption, as no particular file can be located from it.
    const struct
    {
        const char* preset;
        juce::String shown;
    } cases[] = {
        { "", u8("◆ ") + i18n::tr("Presets") },
        { "relative/Song.tonq", u8("◆ ") + i18n::tr("Presets") },
        { "/home/x/Crunch.tonq", u8("◆ Crunch") },
    };
    for (const auto& c : cases)
    {
        processor.view.preset = c.preset;
        editor.refresh();
        EXPECT_EQ(editor.presetButton.getButtonText(), c.shown) << c.preset;
    }
}

// Each pass prepares stale state, switches the language and then expects that state to be gone.
// The window stays the same throughout, so texts must be replaced in place while the catalogue and
// tuner panels are rebuilt.
TEST(WindowRefresh, RetranslateSetsEveryTextRebuildsThePanelsAndResetsTheStatus)
{
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    editor.setSize(1240, 820);
    // The browser opens on its catalogue tab, so the catalogue panel exists when the loop starts.
    processor.view.browserTab = true;
    editor.setBrowserOpen(true);
    editor.setTunerOpen(true);
    for (const auto lang : i18n::allLanguages)
    {
        ASSERT_NE(editor.catalogue, nullptr);
        ASSERT_NE(editor.tunerPanel, nullptr);
        // Marks the present object. Comparing pointers would prove nothing, since a new panel may
        // be allocated at the old address; a missing mark shows that it really is another object.
        editor.catalogue->getProperties().set("old", true);
        editor.tunerPanel->getProperties().set("old", true);
        // An error left standing before the change makes the return to the neutral ready text
        // visible.
        processor.setStatus("Fehler", true);
        // Listeners are told by an asynchronous message; without the pump the old texts would
        // still be in place.
        i18n::setPreference(i18n::code(lang));
        pump(50);
        SCOPED_TRACE(i18n::code(lang));
        // Components cannot be copied, so the table refers to the editor's own buttons. Text and
        // tooltip are keys, translated at the comparison.
        const struct
        {
            juce::Button& button;
            const char* text;
            const char* tip;
        } buttons[] = {
            { editor.browserButton, "Browser",
              "Browser für Modelle und IRs auf- und zuklappen. Markieren lädt sofort, auch mit ↑ ↓." },
            { editor.tunerButton, "Stimmgerät", "Gitarre stimmen (Taste T). Der Ausgang ist dabei auf Wunsch stumm." },
            { editor.newButton, "Neu", "Neues Preset: ein Verstärker und eine Box, alle Regler auf Anfang" },
            { editor.saveButton, "Speichern …",
              "Kette und Regler als Preset (.tonq) speichern – Captures und IRs stecken mit drin" },
            { editor.controlsTab, "Regler",
              "Die Regler und Schalter des parametrischen Modells – wie am echten Verstärker" },
            { editor.eqTab, "EQ", "Der EQ dieses Blocks" },
            { editor.filesTab, "Dateien", "Modelle und IRs auf diesem Rechner" },
            { editor.loadButton, "Laden …", "Datei für diesen Block wählen (Verstärker: .nam, Box: .wav/.aif/.flac)" },
            { editor.unloadButton, "Entladen", "Datei aus diesem Block entfernen" },
            { editor.normalizeBlockButton, "Angleichen",
              "Lautheit angleichen für diesen Verstärker (wirkt nur, wenn „Lautheit angleichen“ unten an ist). Aus = "
              "Capture roh, z. B. für Pedal-Captures mit verschiedenen Gain-Stufen." },
            { editor.normalizeButton, "Lautheit angleichen",
              "Bringt jedes Verstärker-Modell auf -18 dB, wenn die Datei ihre Lautheit kennt – so lassen sich Modelle "
              "fair vergleichen." },
            { editor.calibrateButton, "Eingang kalibrieren",
              "Passt den Eingang an den Pegel an, mit dem der erste Verstärker aufgenommen wurde (dBu aus der "
              ".nam-Datei). Dazu eintragen, wie viel dBu dein Interface bei 0 dBFS verträgt (Datenblatt, oft 6–20 "
              "dBu)." },
        };
        for (const auto& b : buttons)
        {
            EXPECT_EQ(b.button.getButtonText(), i18n::tr(b.text));
            EXPECT_EQ(b.button.getTooltip(), i18n::tr(b.tip));
        }
        // Compared as a literal because this name is the same in all languages, like the limiter's
        // label below.
        EXPECT_EQ(editor.catalogueTab.getButtonText(), "TONE3000");
        EXPECT_EQ(editor.menuButton.getTooltip(), i18n::tr("Einstellungen"));
        EXPECT_EQ(editor.gateMore.getTooltip(), i18n::tr("Gate fein einstellen: Absenkung, Attack, Hold, Release"));
        EXPECT_EQ(editor.headerKnobs[3].label.getText(), "Limiter");
        // A header knob's tooltip joins two separately translated parts, its name and the general
        // mouse hint. The branch knob below has one complete sentence.
        EXPECT_EQ(editor.headerKnobs[4].slider.getTooltip(),
                  i18n::tr("Ausgangspegel") + u8(" – ") + i18n::tr("Mausrad, Ziehen; Doppelklick setzt zurück."));
        EXPECT_EQ(editor.blockLabels[2].getText(), i18n::tr("Qualität"));
        EXPECT_EQ(editor.branchKnobs[1].slider.getTooltip(), i18n::tr("Balance des Zweigs (links/rechts)"));
        EXPECT_EQ(editor.muteBButton.getTooltip(), i18n::tr("Zweig B stumm schalten (nur Zweig A hören)"));

        juce::String status;
        // Starts as true so that readStatus() has to clear it for the check to pass.
        bool isError = true;
        processor.readStatus(status, isError);
        EXPECT_EQ(status, i18n::tr("Bereit – .nam-Modelle und IRs ins Fenster ziehen oder im Browser wählen"));
        EXPECT_FALSE(isError);
        EXPECT_EQ(editor.content.statusText, status);
        ASSERT_NE(editor.catalogue, nullptr);
        EXPECT_FALSE(editor.catalogue->getProperties().contains("old")) << "built anew";
        ASSERT_NE(editor.tunerPanel, nullptr);
        EXPECT_FALSE(editor.tunerPanel->getProperties().contains("old")) << "built anew";
        // Rebuilding the tuner panel must not leave the engine's tuner switched off while the
        // panel is open.
        EXPECT_TRUE(processor.engine.tunerOpen.load());
    }
    // The pump delivers this last change while the editor still exists.
    i18n::setPreference("de");
    pump(50);
}

// The editor remembers the slot and file it last showed in the browser, and refresh() compares the
// selection with that pair. Without this memory each refresh could pull the browser away from
// where the user has scrolled.
TEST(WindowRefresh, BrowserFollowIsTrackedPerBlockAndFile)
{
    TonquaderProcessor processor;
    processor.engine.setChain({});
    TonquaderEditor editor(processor);
    const int amp = add(processor, tq::Amp);
    select(editor, amp);
    EXPECT_EQ(editor.revealedSlot, amp);
    EXPECT_EQ(editor.revealedFile, "");
    // The chain holds a single block, so the loop changes just the selected amp. The slot stays
    // the same, and the new path alone has to count as a change.
    for (auto& b : processor.engine.chain)
        b.file = "/x/Amp.nam";
    editor.refresh();
    EXPECT_EQ(editor.revealedFile, "/x/Amp.nam");
    // A change of case only is the same file.
    for (auto& b : processor.engine.chain)
        b.file = "/x/AMP.nam";
    editor.refresh();
    // The first spelling is still remembered, which shows that the second path was not taken as
    // new.
    EXPECT_EQ(editor.revealedFile, "/x/Amp.nam");
    // Losing the selection clears both values, so nothing of the old block is carried into the
    // next selection.
    select(editor, -1);
    EXPECT_EQ(editor.revealedSlot, -1);
    EXPECT_EQ(editor.revealedFile, "");
}
