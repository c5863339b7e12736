// The window's refresh from the processor and its texts in the current language.

#include "ui/window/TonquaderEditor.h"

#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "engine/IrResource.h"
#include "engine/PluginResource.h"
#include "engine/fx/EffectRegistry.h"
#include "host/Host.h"
#include "ui/common/SliderTooltips.h"

#ifndef TQ_PROGRAM_VERSION
// Stands in when the build passes no version; setTexts() puts the value into the version label.
#define TQ_PROGRAM_VERSION "0.0.0"
#endif

namespace
{
void setButtonText(juce::Button& button, const juce::String& text)
{
    // Comparing first leaves an unchanged caption alone, which matters because refresh() runs on
    // each change message.
    if (button.getButtonText() != text)
        button.setButtonText(text);
}

void show(juce::Component& c, bool visible)
{
    if (c.isVisible() != visible)
        c.setVisible(visible);
}

void enable(juce::Component& c, bool enabled)
{
    if (c.isEnabled() != enabled)
        c.setEnabled(enabled);
}

// The table holds German names that double as translation keys. The range check runs before the
// cast to size_t, so a negative or too large type falls back to the equaliser's name instead of
// indexing past the table.
juce::String typeName(tq::BlockType type)
{
    const int t = int(type);
    return i18n::tr(t >= 0 && t < int(tq::blockTypeNames.size()) ? tq::blockTypeNames[std::size_t(t)] : "Profi-EQ");
}

// A lane other than Front, BranchA or BranchB reads as "Hinten", so a lane added to the enum would
// show that name until it gets its own case here.
juce::String laneName(tq::Lane lane)
{
    return i18n::tr(lane == tq::Front     ? "Vorne"
                    : lane == tq::BranchA ? "Zweig A"
                    : lane == tq::BranchB ? "Zweig B"
                                          : "Hinten");
}

// Joining pieces, never translated.
const juce::String dot = juce::String::fromUTF8(" · ");
// Sits between type and lane in the card caption, and before the mouse hint that setTexts()
// appends to the header knobs' tooltips.
const juce::String dash = juce::String::fromUTF8(" – ");

// One decimal is kept even for whole values: 44100 gives "44.1 kHz", 48000 gives "48.0 kHz".
juce::String kHz(double rate)
{
    return juce::String(rate / 1000.0, 1) + " kHz";
}
} // namespace

// Capitals for captions in three passes: JUCE's own conversion, a table of accented Latin letters,
// then Cyrillic by code point. The later passes match lower-case letters alone, so a letter that
// is already a capital goes through unchanged.
juce::String TonquaderEditor::upper(const juce::String& text)
{
    auto u = text.toUpperCase();
    // toUpperCase() may leave accented letters as they are, depending on platform and locale; this
    // table makes the result the same everywhere for the letters it lists.
    static const char* const pairs[][2] = { { "ä", "Ä" }, { "ö", "Ö" }, { "ü", "Ü" }, { "á", "Á" }, { "é", "É" },
                                            { "í", "Í" }, { "ó", "Ó" }, { "ú", "Ú" }, { "ñ", "Ñ" }, { "ç", "Ç" },
                                            { "è", "È" }, { "à", "À" }, { "ê", "Ê" }, { "â", "Â" } };
    for (const auto& pair : pairs)
        u = u.replace(juce::String::fromUTF8(pair[0]), juce::String::fromUTF8(pair[1]));
    juce::String out;
    // These capitals take as many UTF-8 bytes as their small letters, so the length of u is enough
    // and the appends below need not regrow the string.
    out.preallocateBytes(u.getNumBytesAsUTF8());
    for (auto p = u.getCharPointer(); !p.isEmpty();)
    {
        auto c = p.getAndAdvance();
        // The small letters U+0430 to U+044F lie 0x20 above their capitals: 0x430 becomes 0x410.
        // U+0451 is outside that block and has its own capital at 0x401.
        if (c >= 0x430 && c <= 0x44f)
            c -= 0x20;
        else if (c == 0x451)
            c = 0x401;
        out += juce::String::charToString(c);
    }
    return out;
}

// Builds the origin line of a card from the local file name and the capture's creator. Without a
// creator the name is joined to the service name alone.
juce::String TonquaderEditor::captureLine(const juce::File& file, const t3k::CaptureInfo& info)
{
    auto n = file.getFileNameWithoutExtension();
    // Cuts from the last " #" on, so "Lead #2 #123.nam" becomes "Lead #2" and an earlier number in
    // the name survives.
    if (n.contains(" #"))
        n = n.upToLastOccurrenceOf(" #", false, false);
    if (info.creator.isNotEmpty())
        return i18n::tr("{0} · von {1} (TONE3000)", { n, info.creator });
    return n + dot + "TONE3000";
}

// A language change must first drop the cached fonts and then set the texts anew. It returns early
// because retranslate() ends in refresh() itself; other sources go straight to refresh().
void TonquaderEditor::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &i18n::changes())
    {
        morvel::languageChanged(); // named fonts were cached on the old language's typeface
        retranslate();
        return;
    }
    refresh();
    if (source == &t3k::CaptureInfo::changes())
        chainBar.repaint();
}

// The button shows the name of the loaded preset, or the general word when no file path is stored.
// "/home/x/Lead.tonq" gives "◆ Lead", an empty path gives "◆ Presets".
void TonquaderEditor::updatePresetName()
{
    const auto& path = audioProcessor.view.preset;
    // Tested on the text itself, before a juce::File is made, because juce::File expects an
    // absolute path and asserts on a relative one in debug builds.
    const bool absolute = path.startsWith("/") || path.startsWith("~");
    setButtonText(presetButton,
                  juce::String::fromUTF8("◆ ")
                      + (absolute ? juce::File(path).getFileNameWithoutExtension() : i18n::tr("Presets")));
}

// Reports the new folder and moves an open browser there. The list of places is rebuilt before the
// root changes; with the browser closed, the status message is all that happens.
void TonquaderEditor::presetFolderChanged()
{
    const auto folder = FileBrowser::presetFolder();
    audioProcessor.setStatus(i18n::tr("Preset-Ordner: {0}", { folder.getFullPathName() }), false);
    if (browser != nullptr)
    {
        browser->rebuildPlaces();
        browser->setRoot(folder);
    }
}

// Copies the processor's state into the controls, one way: values are set with
// dontSendNotification, so a refresh doesn't come back as a user's edit. It finds the selected
// block, points the panels at its slot, decides what is visible, fills the card and ends with the
// status. It can be called again at no harm to the view, because panelSlot, revealedFile and
// revealedSlot remember what was last shown. Like other component code it belongs on the message
// thread.
void TonquaderEditor::refresh()
{
    const auto& live = audioProcessor.chainView;
    chainBar.layout();
    chainBar.repaint();
    updatePresetName();
    if (browser != nullptr)
        browser->refreshTarget();
    if (catalogue != nullptr)
        catalogue->refreshTarget();

    // Stays null when the selected slot isn't in the chain, for instance with nothing selected;
    // the code below has to allow for that.
    const tq::BlockDesc* block = nullptr;
    for (const auto& b : live.chain())
        if (b.slot == audioProcessor.view.selected)
        {
            block = &b;
            break;
        }
    // -1 stands for no block and is passed on to the panels as such. Queries by slot further down
    // are guarded by inRange, as the engine has kSlots slots counted from 0.
    const int s = block != nullptr ? block->slot : -1;
    const bool inRange = s >= 0 && s < tq::AmpEngine::kSlots;

    // The same slot needs just new values; a different one makes the EQ and effect panels switch
    // over. panelSlot is updated here so that the next refresh takes the cheaper path.
    if (s == panelSlot)
    {
        eqPanel.refresh();
        fxPanel.refresh();
    }
    else
    {
        panelSlot = s;
        eqPanel.setSlot(s);
        fxPanel.setSlot(s);
        pluginPanel.slot = s;
    }
    // Runs in both cases, and after the slot was assigned, so the panel reads the right block.
    pluginPanel.refresh();

    // With no block the type counts as Eq, which leads to the EQ panel below instead of an
    // undefined choice.
    const auto type = block != nullptr ? block->type : tq::Eq;
    // True for an amp whose loaded model brings a layout of its own controls; such a block can
    // switch between these and its EQ.
    const bool modelControls = block != nullptr && type == tq::Amp && inRange && live.modelLayout(s) != nullptr;
    const bool plugin = block != nullptr && type == tq::Plugin;
    // Relies on the order of the enum: types from Delay on count as effects, except Plugin. Where
    // a new type is inserted therefore decides which panel it gets.
    const bool effect = block != nullptr && type >= tq::Delay && !plugin;
    // Exactly one of the three panels is visible. A plug-in block is neither an effect nor an amp,
    // so showFx is false for it, and the EQ takes what the other two leave.
    const bool showFx = effect || (modelControls && showModelControls);
    show(fxPanel, showFx);
    show(pluginPanel, plugin);
    show(eqPanel, !showFx && !plugin);
    // The two tabs make way while the tuner is open. The toggle states below still follow
    // showModelControls, so the right tab is lit when they return.
    show(controlsTab, modelControls && tunerPanel == nullptr);
    show(eqTab, modelControls && tunerPanel == nullptr);
    controlsTab.setToggleState(modelControls && showModelControls, juce::dontSendNotification);
    eqTab.setToggleState(modelControls && !showModelControls, juce::dontSendNotification);

    // Once effects and plug-ins are dealt with, showFx can mean only the model's controls. The two
    // fixed captions are written in capitals already and skip upper().
    content.panelCaption = effect || plugin ? upper(typeName(type))
                           : showFx         ? i18n::tr("REGLER DES MODELLS")
                                            : i18n::tr("EQ DIESES BLOCKS");

    // The browser follows the selection once per change of block or file.
    const juce::String file = block != nullptr ? block->file : juce::String();
    // Without this memory each refresh would pull the browser back to the block's file while the
    // user is looking elsewhere. File and slot are noted even when the browser is closed or the
    // file is missing, so the same pair isn't tried again.
    if (!file.equalsIgnoreCase(revealedFile) || s != revealedSlot)
    {
        revealedFile = file;
        revealedSlot = s;
        if (browser != nullptr && file.isNotEmpty())
            if (const juce::File f(file); f.existsAsFile())
                browser->revealFile(f, TonquaderProcessor::browserFollowsBlock());
    }

    // An amp in the front lane reads as its type name, a dash and "VORNE"; the parts are
    // translated before they are capitalised.
    content.cardCaption =
        block == nullptr ? i18n::tr("KEIN BLOCK GEWÄHLT") : upper(typeName(type) + dash + laneName(block->lane));
    refreshCard(block);

    const bool hasResource = inRange && (live.hasModel(s) || live.hasResponse(s));
    const bool loading = inRange && live.isLoading(s);
    juce::Image picture;
    // For other types, empty slots and slots still loading the picture stays a null image, which
    // also clears the previous block's picture.
    if (block != nullptr && (type == tq::Amp || type == tq::Cab) && hasResource && !loading)
        picture = t3k::CaptureInfo::forFile(juce::File(block->file)).image();
    // juce::Image compares the shared pixel data it refers to, not the pixels, so this test is
    // cheap.
    if (picture != slotView.image)
    {
        slotView.image = picture;
        slotView.repaint();
    }

    // Quality and pan are stored as fractions and shown in percent: a pan of -0.25 sets the slider
    // to -25. With no block the old values stay in place, as the code below hides these controls.
    if (block != nullptr)
    {
        blockSliders[0].setValue(block->input, juce::dontSendNotification);
        blockSliders[1].setValue(block->level, juce::dontSendNotification);
        blockSliders[2].setValue(double(block->quality) * 100.0, juce::dontSendNotification);
        invertButton.setToggleState(block->invert, juce::dontSendNotification);
        normalizeBlockButton.setToggleState(block->normalize, juce::dontSendNotification);
        delaySlider.setValue(block->delayMs, juce::dontSendNotification);
        panSlider.setValue(double(block->pan) * 100.0, juce::dontSendNotification);
        blockOnButton.setToggleState(block->on, juce::dontSendNotification);
        setButtonText(blockOnButton, i18n::tr(block->on ? "An" : "Aus"));
    }

    // Types that live from a file on disk; the buttons for loading, stepping and unloading make
    // sense for these alone.
    const bool fileBlock = block != nullptr && (type == tq::Amp || type == tq::Cab || type == tq::IrHall);
    for (auto* b : { &loadButton, &prevFileButton, &nextFileButton, &unloadButton })
        show(*b, fileBlock);
    enable(unloadButton, hasResource);
    // Just input and level. The third slider, quality, depends on the loaded model and is handled
    // further down.
    for (std::size_t i = 0; i < 2; ++i)
    {
        show(blockSliders[i], block != nullptr);
        show(blockLabels[i], block != nullptr);
    }
    show(blockOnButton, block != nullptr);
    const bool ampOrCab = block != nullptr && (type == tq::Amp || type == tq::Cab);
    // The list's type is spelled out because the pointers are of different classes and have to be
    // converted to Component*.
    for (juce::Component* c :
         std::initializer_list<juce::Component*> { &outputLabel, &invertButton, &delaySlider, &panSlider })
        show(*c, ampOrCab);
    // The size slider appears once a model is loaded that reports itself as slimmable; the range
    // check comes before the query by slot.
    const bool sizeSwitch = block != nullptr && type == tq::Amp && inRange && live.modelInfo(s).slimmable;
    show(blockSliders[2], sizeSwitch);
    show(blockLabels[2], sizeSwitch);
    show(normalizeBlockButton, block != nullptr && type == tq::Amp);
    // getValue() is normalised to 0..1, so above 0.5 means on. The block's own switch can be used
    // while the global one is on; it keeps its state when greyed out.
    if (auto* normalize = audioProcessor.parameters.getParameter("normalize"))
        enable(normalizeBlockButton, normalize->getValue() > 0.5f);
    // A single block in branch B is enough to bring up the mixing controls of both branches, since
    // without one there is nothing to mix.
    bool branchB = false;
    for (const auto& b : live.chain())
        branchB = branchB || b.lane == tq::BranchB;
    for (auto& knob : branchKnobs)
    {
        show(knob.slider, branchB);
        show(knob.label, branchB);
    }
    show(muteAButton, branchB);
    show(muteBButton, branchB);

    // The status and the captions set above are plain fields of content, so one repaint at the end
    // covers them together.
    bool isError = false;
    juce::String status;
    audioProcessor.readStatus(status, isError);
    content.statusText = status;
    content.statusIsError = isError;
    content.repaint();
}

// Fills the card with title, lines and badge. The last argument of slotView.set() is true where
// the slot has nothing to show yet: no block, loading, empty, or a plug-in that isn't there. The
// four types with a file or plug-in return from the switch; the rest take their text from the
// effect table or end at the equaliser.
void TonquaderEditor::refreshCard(const tq::BlockDesc* block)
{
    const juce::String dropHint = i18n::tr("Datei ins Fenster ziehen, „Laden …“ oder Browser.");
    if (block == nullptr)
    {
        slotView.set(i18n::tr("Block in der Signalkette anklicken"),
                     juce::StringArray(i18n::tr("Oder mit „+“ einen neuen anlegen.")), {}, true);
        return;
    }
    const auto& live = audioProcessor.chainView;
    const int s = block->slot;
    const bool inRange = s >= 0 && s < tq::AmpEngine::kSlots;
    // Checked before the type, so any kind of block shows the loading text instead of details of a
    // resource that is being exchanged.
    if (inRange && live.isLoading(s))
    {
        slotView.set(i18n::tr("Lädt …"), {}, {}, true);
        return;
    }
    const bool hasModel = inRange && live.hasModel(s);
    // Null for a slot out of range as well as for one without a response, so the cases below test
    // this pointer alone before they read it.
    const auto* irInfo = inRange ? live.responseInfo(s) : nullptr;
    const bool hasResource = hasModel || irInfo != nullptr;
    const juce::File file(block->file);

    switch (block->type)
    {
        case tq::Amp:
        {
            if (!hasResource)
            {
                slotView.set(i18n::tr("Leer – .nam-Modell laden"),
                             juce::StringArray(dropHint, i18n::tr("Oder Rechtsklick: aus dem TONE3000-Katalog.")), {},
                             true);
                return;
            }
            const auto info = live.modelInfo(s);
            juce::String title = info.name;
            juce::StringArray lines;
            // A known capture, recognised by an id above 0, replaces the model's own name in the
            // title and puts its origin first among the lines.
            if (block->file.isNotEmpty())
                if (const auto capture = t3k::CaptureInfo::forFile(file); capture.id > 0)
                {
                    lines.add(captureLine(file, capture));
                    title = capture.title;
                }
            // Format, gear and author are optional in a model, so each is added only if filled in
            // and no empty lines appear.
            auto architecture = i18n::tr("Architektur: {0}", { info.architecture });
            if (info.version.isNotEmpty())
                architecture << dot << i18n::tr("Format {0}", { info.version });
            lines.add(architecture);
            if (info.parametric)
                lines.add(i18n::tr("Parametrisch: {0} Regler wie am echten Gerät", { juce::String(info.numControls) }));
            if (audioProcessor.isFullRig(s))
                lines.add(i18n::tr("Full-Rig: Die Box ist in der Capture schon enthalten"));
            if (info.gear.isNotEmpty())
                lines.add(i18n::tr("Gerät: {0}", { info.gear }));
            if (info.modeledBy.isNotEmpty())
                lines.add(i18n::tr("Von: {0}", { info.modeledBy }));
            // The latency is that of the whole chain, not of this model, and is left out at 0:
            // "48.0 kHz · Kette: 64 Samples Latenz".
            auto rate = kHz(info.sampleRate);
            if (const int latency = live.reportedLatency(); latency > 0)
                rate << dot << i18n::tr("Kette: {0} Samples Latenz", { juce::String(latency) });
            lines.add(rate);
            // Joins two optional values in one line. With both it reads "Lautheit -18.0 dB · 12.2
            // dBu"; with one, that value stands alone without the dot; with neither, the line is
            // dropped.
            juce::String loudness;
            if (info.hasLoudness)
                loudness = i18n::tr("Lautheit {0} dB", { juce::String(info.loudness, 1) });
            if (info.hasInputLevel)
            {
                if (loudness.isNotEmpty())
                    loudness << dot;
                loudness << juce::String(info.inputLevelDbu, 1) << " dBu";
            }
            if (loudness.isNotEmpty())
                lines.add(loudness);
            // Parametric wins over the architecture: a parametric A2 model gets "P", and a model
            // with neither mark gets "A1".
            slotView.set(title, lines, info.parametric ? "P" : info.a2 ? "A2" : "A1", false);
            return;
        }
        case tq::Cab:
        {
            if (irInfo == nullptr)
            {
                if (!hasResource)
                {
                    slotView.set(i18n::tr("Leer – Boxen-IR laden"),
                                 juce::StringArray(dropHint, i18n::tr("Full-Rig-Captures brauchen keine Box.")), {},
                                 true);
                    return;
                }
                // Reached when the slot holds a model but no response information; the file name
                // is then all there is to show.
                slotView.set(file.getFileNameWithoutExtension(), {}, "IR", false);
                return;
            }
            const auto& info = *irInfo;
            juce::String title = info.name;
            juce::StringArray lines;
            if (block->file.isNotEmpty())
                if (const auto capture = t3k::CaptureInfo::forFile(file); capture.id > 0)
                {
                    lines.add(captureLine(file, capture));
                    title = capture.title;
                }
            lines.add(i18n::tr(info.channels > 1 ? "Stereo" : "Mono") + dot + kHz(info.sampleRate));
            // Rounded to whole milliseconds, so 42.6 shows as 43.
            lines.add(i18n::tr("Länge {0} ms, Pegel angeglichen", { juce::String(juce::roundToInt(info.lengthMs)) }));
            slotView.set(title, lines, "IR", false);
            return;
        }
        case tq::IrHall:
        {
            if (irInfo == nullptr)
            {
                if (!hasResource)
                {
                    slotView.set(
                        i18n::tr("Leer – Hall-IR laden"),
                        juce::StringArray(dropHint, i18n::tr("Jede Audiodatei geht – auch Hallräume oder Klänge.")), {},
                        true);
                    return;
                }
                slotView.set(file.getFileNameWithoutExtension(), {}, "IR", false);
                return;
            }
            const auto& info = *irInfo;
            // Unlike the cab, the length is given in seconds, 2350 ms as "2.35 s", and the title
            // stays the response's own name without a capture lookup.
            slotView.set(info.name,
                         juce::StringArray(i18n::tr(info.channels > 1 ? "Stereo" : "Mono") + dot + kHz(info.sampleRate)
                                               + dot + juce::String(info.lengthMs / 1000.0, 2) + " s",
                                           i18n::tr("Faltungshall mit eigener IR. Ausgeschaltet klingt er aus.")),
                         "IR", false);
            return;
        }
        case tq::Plugin:
        {
            // The badge names the plug-in's own format; an empty block could take either.
            const auto format =
                block->plugin.isNotEmpty() ? tq::host::formatOf(block->plugin) : juce::String("VST3/LV2");
            // Three states follow in this order: a running instance, a block that names a plug-in
            // without having an instance, and a block with none chosen.
            const auto instance = inRange ? live.plugin(s) : nullptr;
            if (instance != nullptr)
            {
                slotView.set(
                    tq::host::shownName(*instance),
                    juce::StringArray(i18n::tr("Fremdes Plugin in der Kette. „Fenster öffnen“ zeigt seine Oberfläche."),
                                      i18n::tr("Rechtsklick auf den Block: Fenster öffnen oder anderes Plugin.")),
                    format, false);
                return;
            }
            if (block->plugin.isNotEmpty())
            {
                slotView.set(tq::host::nameOf(block->plugin),
                             juce::StringArray(i18n::tr("Plugin auf diesem Rechner nicht gefunden.")), format, true);
                return;
            }
            slotView.set(i18n::tr("Plugin"),
                         juce::StringArray(i18n::tr("Rechts „Plugin wählen …“: VST3- oder LV2-Effekt einsetzen.")),
                         format, true);
            return;
        }
        // Effects and the equaliser leave the switch here and are handled after it.
        default: break;
    }
    // The card of every other effect is its row's; the equaliser and a type past the table
    // show the equaliser's.
    if (const auto* effect = tq::fx::effectOf(block->type); effect != nullptr && effect->card.title != nullptr)
    {
        // Unused places in the row's line array are null and skipped. The table holds German keys,
        // translated at this point so that they follow the current language.
        juce::StringArray lines;
        for (const char* line : effect->card.lines)
            if (line != nullptr)
                lines.add(i18n::tr(line));
        slotView.set(i18n::tr(effect->card.title), lines, "FX", false);
        return;
    }
    slotView.set(i18n::tr("Profi-EQ"),
                 juce::StringArray(i18n::tr("8 Bänder – z. B. vor dem Verstärker, um ihn anders"),
                                   i18n::tr("anzufahren, oder ganz am Ende der Kette.")),
                 "EQ", false);
}

// The status is stored as finished text, so the old one can't be translated and is replaced.
// refresh() comes last because it reads that status and rebuilds the captions and the card.
void TonquaderEditor::retranslate()
{
    setTexts();
    audioProcessor.setStatus(i18n::tr("Bereit – .nam-Modelle und IRs ins Fenster ziehen oder im Browser wählen"),
                             false);
    refresh();
}

// Sets the texts that don't depend on the selected block; the others come from refresh(), which
// retranslate() calls afterwards. Slider values, panels and open side views need extra steps
// further down, since their words are made elsewhere.
void TonquaderEditor::setTexts()
{
    const juce::String hint = dash + i18n::tr("Mausrad, Ziehen; Doppelklick setzt zurück.");

    versionLabel.setText(i18n::tr("Version {0} · Prototyp", { TQ_PROGRAM_VERSION }), juce::dontSendNotification);
    // The caption arrives ready to show, while the tip is a German key translated in here. An
    // empty caption leaves the button's text alone: the preset and on/off buttons get theirs from
    // updatePresetName() and refresh().
    const auto header = [](juce::Button& b, const juce::String& text, const char* tip) {
        if (text.isNotEmpty())
            setButtonText(b, text);
        b.setTooltip(i18n::tr(tip));
    };
    header(browserButton, i18n::tr("Browser"),
           "Browser für Modelle und IRs auf- und zuklappen. Markieren lädt sofort, auch mit ↑ ↓.");
    header(tunerButton, i18n::tr("Stimmgerät"), "Gitarre stimmen (Taste T). Der Ausgang ist dabei auf Wunsch stumm.");
    header(newButton, i18n::tr("Neu"), "Neues Preset: ein Verstärker und eine Box, alle Regler auf Anfang");
    header(saveButton, i18n::tr("Speichern …"),
           "Kette und Regler als Preset (.tonq) speichern – Captures und IRs stecken mit drin");
    header(presetButton, {}, "Presets aus dem Preset-Ordner laden. Im Browser stehen sie unter „Presets“.");
    header(controlsTab, i18n::tr("Regler"),
           "Die Regler und Schalter des parametrischen Modells – wie am echten Verstärker");
    header(eqTab, i18n::tr("EQ"), "Der EQ dieses Blocks");
    header(filesTab, i18n::tr("Dateien"), "Modelle und IRs auf diesem Rechner");
    header(catalogueTab, "TONE3000",
           "Captures von TONE3000 mit Bildern: Trending, Neueste, Favoriten – ein Klick lädt sie in den Block");
    header(menuButton, {}, "Einstellungen");
    // Built from the key itself, so the tooltip names Cmd on macOS and Ctrl elsewhere.
    undoButton.setTooltip(
        i18n::tr("Rückgängig ({0})",
                 { juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0).getTextDescriptionWithIcons() }));
    redoButton.setTooltip(
        i18n::tr("Wiederholen ({0})",
                 { juce::KeyPress('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)
                       .getTextDescriptionWithIcons() }));
    inLabel.setText(i18n::tr("IN"), juce::dontSendNotification);
    outLabel.setText(i18n::tr("OUT"), juce::dontSendNotification);
    gateMore.setTooltip(i18n::tr("Gate fein einstellen: Absenkung, Attack, Hold, Release"));

    // Names and tips are parallel to headerKnobs: both arrays must have an entry, in the same
    // order, for each knob. The names are translated here, the tips in the loop.
    const juce::String headerNames[] = { i18n::tr("Eingang"), i18n::tr("Gate"), i18n::tr("Panorama"), "Limiter",
                                         i18n::tr("Ausgang") };
    const char* headerTips[] = {
        "Verstärkung vor der Kette – wie heiß die Gitarre in den ersten Verstärker geht",
        "Rauschsperre: Schwelle am Eingang, Absenkung am Ende der Kette. Ganz links = aus",
        "Panorama der ganzen Kette. Holt auch ein einseitiges Signal in die Mitte (Doppelklick: Mitte)",
        "Begrenzt die Spitzen am Ausgang auf diesen Pegel, ohne zusätzliche Latenz. Ganz rechts = aus",
        "Ausgangspegel",
    };
    for (std::size_t i = 0; i < headerKnobs.size(); ++i)
    {
        headerKnobs[i].label.setText(headerNames[i], juce::dontSendNotification);
        headerKnobs[i].slider.setTooltip(i18n::tr(headerTips[i]) + hint);
        // The value hasn't changed, so the slider wouldn't rewrite its text by itself; this runs
        // its text function again, and words in it come out in the new language.
        headerKnobs[i].slider.updateText();
    }

    header(loadButton, i18n::tr("Laden …"), "Datei für diesen Block wählen (Verstärker: .nam, Box: .wav/.aif/.flac)");
    header(prevFileButton, juce::String::fromUTF8("◀"), "Vorige Datei im selben Ordner (Taste ↑)");
    header(nextFileButton, juce::String::fromUTF8("▶"), "Nächste Datei im selben Ordner (Taste ↓)");
    header(unloadButton, i18n::tr("Entladen"), "Datei aus diesem Block entfernen");
    header(blockOnButton, {}, "Block ein/aus (auch: Punkt im Block, Doppelklick auf den Block oder Leertaste)");
    // In the order that refresh() uses for blockSliders: input, level, quality. A further slider
    // needs an entry in both arrays.
    const char* blockNames[] = { "Eingang", "Pegel", "Qualität" };
    const char* blockTips[] = {
        "Eingang dieses Blocks: fährt das Modell stärker oder schwächer an",
        "Pegel hinter diesem Block (nach seinem EQ)",
        "Nur bei A2-Modellen: wählt die Modellgröße. Weniger braucht viel weniger Rechenleistung, klingt aber etwas "
        "ungenauer",
    };
    for (std::size_t i = 0; i < blockSliders.size(); ++i)
    {
        blockLabels[i].setText(i18n::tr(blockNames[i]), juce::dontSendNotification);
        blockSliders[i].setTooltip(i18n::tr(blockTips[i]));
    }
    header(normalizeBlockButton, i18n::tr("Angleichen"),
           "Lautheit angleichen für diesen Verstärker (wirkt nur, wenn „Lautheit angleichen“ unten an ist). Aus = "
           "Capture roh, z. B. für Pedal-Captures mit verschiedenen Gain-Stufen.");
    invertButton.setTooltip(
        i18n::tr("Phase drehen (Polarität umkehren) – z. B. wenn zwei parallele Zweige zusammen dünn klingen"));
    delaySlider.setTooltip(i18n::tr("Verzögert den Ausgang dieses Blocks (bis 20 ms) – zum Ausrichten paralleler "
                                    "Zweige oder für Breite. Doppelklick: 0"));
    panSlider.setTooltip(
        i18n::tr("Panorama dieses Blocks – z. B. zwei Verstärker links und rechts. Doppelklick: Mitte"));
    outputLabel.setText(i18n::tr("Ausgang"), juce::dontSendNotification);
    // The centre position is shown as a word, "Mitte", which has to be renewed too.
    panSlider.updateText();

    header(normalizeButton, i18n::tr("Lautheit angleichen"),
           "Bringt jedes Verstärker-Modell auf -18 dB, wenn die Datei ihre Lautheit kennt – so lassen sich Modelle "
           "fair vergleichen.");
    header(calibrateButton, i18n::tr("Eingang kalibrieren"),
           "Passt den Eingang an den Pegel an, mit dem der erste Verstärker aufgenommen wurde (dBu aus der "
           ".nam-Datei). Dazu eintragen, wie viel dBu dein Interface bei 0 dBFS verträgt (Datenblatt, oft 6–20 dBu).");
    interfaceKnob.label.setText(i18n::tr("Interface:"), juce::dontSendNotification);
    interfaceKnob.slider.setTooltip(
        i18n::tr("Eingangspegel deines Interfaces bei 0 dBFS, in dBu – Mausrad, Ziehen, Doppelklick"));
    // The knobs come in pairs, level then balance: 0 and 1 for branch A, 2 and 3 for branch B. The
    // first of a pair carries the name; the loop below picks the tooltip by even or odd index.
    branchKnobs[0].label.setText(i18n::tr("Zweig A"), juce::dontSendNotification);
    branchKnobs[1].label.setText({}, juce::dontSendNotification);
    branchKnobs[2].label.setText(i18n::tr("Zweig B"), juce::dontSendNotification);
    branchKnobs[3].label.setText({}, juce::dontSendNotification);
    for (std::size_t i = 0; i < branchKnobs.size(); ++i)
    {
        branchKnobs[i].slider.setTooltip(
            i18n::tr(i % 2 == 0 ? "Pegel des Zweigs in der Mischung" : "Balance des Zweigs (links/rechts)"));
        branchKnobs[i].slider.updateText();
    }
    muteAButton.setTooltip(i18n::tr("Zweig A stumm schalten (nur Zweig B hören)"));
    muteBButton.setTooltip(i18n::tr("Zweig B stumm schalten (nur Zweig A hören)"));
    interfaceKnob.slider.updateText();

    eqPanel.retranslate();
    fxPanel.retranslate();
    pluginPanel.retranslate();
    // Placed after the tooltips above and the panels' own texts, so that it works on the new ones.
    morvel::matchSliderTextBoxTooltips(content);
    chainBar.repaint();

    // These views are thrown away and opened again instead of being translated in place, so state
    // held in the objects alone is lost. Either pointer may be null.
    if (browser != nullptr || catalogue != nullptr)
    {
        for (auto* panel : std::initializer_list<juce::Component*> { browser.get(), catalogue.get() })
            if (panel != nullptr)
                content.removeChildComponent(panel);
        // The components were taken out of content while they still existed; only then are they
        // destroyed.
        browser.reset();
        catalogue.reset();
        setBrowserOpen(true);
    }
    // Closing and reopening gives the tuner its new texts; a closed tuner stays closed.
    if (tunerPanel != nullptr)
    {
        setTunerOpen(false);
        setTunerOpen(true);
    }
}
