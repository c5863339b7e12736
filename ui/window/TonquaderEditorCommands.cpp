// The window's menus and commands: the main menu, the preset menu, new and save, the file and
// folder dialogs, the gate popup and the chain bar's requests.

#include "ui/window/TonquaderEditor.h"

#include "app/TonquaderProcessor.h"
#include "base/AppSettings.h"
#include "base/I18n.h"
#include "base/platform/Platform.h"
#include "ui/common/Morvel.h"
#include "ui/panels/GatePanel.h"

namespace
{
// The order matters: `nativeName` uses the numeric value of `i18n::Lang` as the index, so a new
// language needs its name at the matching position here and a larger bound there. The names are
// UTF-8 and stay untranslated, so a user can find their own language whatever the current one is.
const char* const nativeNames[] = { "Deutsch", "English", "Español", "Français", "中文", "हिन्दी", "Русский" };

// A value outside 0 to 6 falls back to index 1, "English", instead of reading past the array.
// `fromUTF8` is needed because the plain `const char*` constructor of `juce::String` expects
// ASCII.
juce::String nativeName(i18n::Lang lang)
{
    const int i = int(lang);
    return juce::String::fromUTF8(nativeNames[i >= 0 && i < 7 ? i : 1]);
}

// The modifier is JUCE's command modifier, so the text names Ctrl on Windows and Linux and Cmd on
// macOS, in step with the `isCommandDown` test in `keyPressed`. With `shift` it describes redo,
// without it undo.
juce::String keyText(bool shift)
{
    const int mods = juce::ModifierKeys::commandModifier | (shift ? juce::ModifierKeys::shiftModifier : 0);
    return juce::KeyPress('z', mods, 0).getTextDescriptionWithIcons();
}

// Identifier of the MIDI input opened directly. Empty stands for MIDI through the host, and that
// is also the result when the settings can't be opened, so `buildMenu` then ticks the host item.
juce::String directMidiSetting()
{
    if (auto settings = tq::openAppSettings())
        return settings->getValue("midiDirect");
    return {};
}

// With 60 devices the ids run from 41 to 100. They may overlap the preset ids because the two
// menus are separate and each has its own handler.
constexpr int maxMidiDevices = 60;
constexpr int maxPresets = 80;

/** Item ids of the main menu; the values are only compared while the menu is open. */
struct MainMenu
{
    enum : int
    {
        languageAuto = 1,
        /** One item per language of `i18n::allLanguages`, in its order. */
        firstLanguage = 2,
        browser = 10,
        tuner = 11,
        catalogue = 12,
        browserFollows = 13,
        autoCabBypass = 14,
        room = 15,
        undo = 16,
        redo = 17,
        shortcutList = 20,
        website = 21,
        shortcuts = 22,
        lowLatency = 30,
        midiDeviceAbsent = 39,
        midiThroughHost = 40,
        /** One item per MIDI input, at most `maxMidiDevices`: the last of all ids. */
        firstMidiDevice = 41,
    };
};
// Ids 2 to 9 are free for languages, so at most eight fit. A ninth would get id 10, and
// `handleMenu` would take a click on the browser item for a language, since it tests the language
// range first.
static_assert(MainMenu::firstLanguage + int(i18n::allLanguages.size()) <= MainMenu::browser,
              "the language items end before the view items");

/** Item ids of the preset menu. */
struct PresetMenu
{
    enum : int
    {
        loadOther = 1,
        // This and the other fixed ids must stay below `firstPreset`, because `handlePresetMenu`
        // tests for a preset before it looks at them.
        showInBrowser = 2,
        chooseFolder = 3,
        defaultFolder = 4,
        openFolder = 5,
        none = 99,
        /** One item per preset file, at most `maxPresets`. */
        firstPreset = 100,
    };
};

// An empty path gives false, so after `applyNewPreset` no preset is ticked in the menu and
// `saveDialogStart` proposes a fresh name.
bool isAbsolute(const juce::String& path)
{
    return path.startsWith("/") || path.startsWith("~");
}

// One text, translated as a whole.
constexpr const char* shortcutHelp = "Strg+Z  rückgängig, Strg+Umschalt+Z  wiederholen\n"
                                     "↑ ↓  vorige/nächste Datei im Ordner des gewählten Blocks\n"
                                     "← →  anderen Block wählen\n"
                                     "Leertaste  Block ein/aus\n"
                                     "T  Stimmgerät, Esc schließt es\n"
                                     "\n"
                                     "Im Menü ☰ lassen sie sich abschalten – dann reagiert das Fenster nicht mehr auf "
                                     "diese Tasten; nur der Browser nutzt dann noch die Pfeiltasten.\n"
                                     "\n"
                                     "Regler: Mausrad und Ziehen, Doppelklick setzt zurück.";
} // namespace

// Builds the menu from the current state each time it is shown, so ticks and greyed items need no
// updating elsewhere. The device list comes in as a parameter because the MIDI item ids are
// positions in it, and `handleMenu` must decode them with the same list.
juce::PopupMenu TonquaderEditor::buildMenu(const juce::Array<juce::MidiDeviceInfo>& midiDevices) const
{
    auto& p = audioProcessor;
    juce::PopupMenu m;
    m.addItem(MainMenu::undo, i18n::tr("Rückgängig ({0})", { keyText(false) }), !p.undoStack.empty());
    m.addItem(MainMenu::redo, i18n::tr("Wiederholen ({0})", { keyText(true) }), !p.redoStack.empty());

    m.addSectionHeader(i18n::tr("Sprache"));
    const auto preference = i18n::preference();
    m.addItem(MainMenu::languageAuto,
              i18n::tr("Automatisch (wie das System: {0})", { nativeName(i18n::systemLanguage()) }), true,
              preference == "auto");
    for (int i = 0; i < int(i18n::allLanguages.size()); ++i)
    {
        const auto lang = i18n::allLanguages[std::size_t(i)];
        m.addItem(MainMenu::firstLanguage + i, nativeName(lang), true, preference == i18n::code(lang));
    }

    m.addSectionHeader(i18n::tr("Ansicht"));
    m.addItem(MainMenu::browser, i18n::tr("Browser"), true, p.view.browser);
    // The catalogue is a tab of the browser, so it counts as shown only when the browser is open
    // and that tab is chosen. `handleMenu` uses the same pair of conditions to decide between
    // closing and switching.
    m.addItem(MainMenu::catalogue, i18n::tr("TONE3000-Katalog"), true, p.view.browser && p.view.browserTab);
    m.addItem(MainMenu::browserFollows, i18n::tr("Browser folgt dem gewählten Block"), true,
              TonquaderProcessor::browserFollowsBlock());
    m.addItem(MainMenu::autoCabBypass, i18n::tr("Box bei Full-Rig-Captures umgehen"), true,
              TonquaderProcessor::autoCabBypass());
    m.addItem(MainMenu::room, i18n::tr("Raumklang in allen Presets"), true, TonquaderProcessor::roomEnabled());
    m.addItem(MainMenu::tuner, i18n::tr("Stimmgerät"), true, tunerPanel != nullptr);

    m.addSectionHeader(i18n::tr("Latenz"));
    // The tolerance of half a hertz absorbs rounding in the rate the host reports: 48000.3 still
    // counts as 48 kHz, 44100 does not. At 48 kHz the item is only a disabled note, since there is
    // no conversion filter to shorten.
    if (std::abs(p.getSampleRate() - 48000.0) <= 0.5)
        m.addItem(MainMenu::lowLatency, i18n::tr("Bei 48 kHz: keine Latenz"), false, false);
    else
        m.addItem(MainMenu::lowLatency, i18n::tr("Niedrige Latenz (kürzerer Umrechnungsfilter)"), true,
                  p.chainView.lowLatency());

    m.addSectionHeader(i18n::tr("MIDI-Eingang (Pedale, MIDI-Learn)"));
    const auto direct = directMidiSetting();
    m.addItem(MainMenu::midiThroughHost, i18n::tr("Über die MIDI-Eingänge in „Audio/MIDI Settings...“"), true,
              direct.isEmpty());
    // Records whether the stored device is among those listed. If it isn't, a ticked but disabled
    // line is added after the loop, so the section still shows that a direct device is set while
    // it is unplugged.
    bool listed = false;
    for (int i = 0; i < std::min(midiDevices.size(), maxMidiDevices); ++i)
    {
        const auto& device = midiDevices.getReference(i);
        const bool ticked = direct.isNotEmpty() && device.identifier == direct;
        listed = listed || ticked;
        m.addItem(MainMenu::firstMidiDevice + i, i18n::tr("Direkt: {0}", { device.name }), true, ticked);
    }
    if (direct.isNotEmpty() && !listed)
        m.addItem(MainMenu::midiDeviceAbsent, i18n::tr("Direkt: Gerät nicht angeschlossen"), false, true);

    m.addSeparator();
    m.addItem(MainMenu::shortcuts, i18n::tr("Tastenkürzel im Fenster (aus: das Fenster reagiert nicht auf sie)"), true,
              TonquaderProcessor::shortcutsEnabled());
    m.addItem(MainMenu::shortcutList, i18n::tr("Tastenkürzel …"), true, false);
    m.addItem(MainMenu::website, i18n::tr("Morvelwerk im Netz"), true, false);
    return m;
}

// Carries out one menu choice. `midiDevices` must be the array the menu was built from, otherwise
// a MIDI id would point to a different device. The switches read the current state and set its
// opposite, so the menu's tick is not consulted.
void TonquaderEditor::handleMenu(int id, const juce::Array<juce::MidiDeviceInfo>& midiDevices)
{
    auto& p = audioProcessor;
    auto& view = p.view;
    if (id == MainMenu::undo)
        p.undo();
    else if (id == MainMenu::redo)
        p.redo();
    else if (id == MainMenu::languageAuto)
        i18n::setPreference("auto");
    else if (id >= MainMenu::firstLanguage && id < MainMenu::firstLanguage + int(i18n::allLanguages.size()))
        i18n::setPreference(i18n::code(i18n::allLanguages[std::size_t(id - MainMenu::firstLanguage)]));
    else if (id == MainMenu::browser)
        setBrowserOpen(!view.browser);
    else if (id == MainMenu::catalogue)
    {
        // Three starting points lead here. With the catalogue visible the click closes the
        // browser, with the file tab visible it only changes the tab, and with the browser closed
        // it opens it on the catalogue. `setBrowserOpen(true)` therefore also runs when the
        // browser is already open.
        if (view.browser && view.browserTab)
            setBrowserOpen(false);
        else
        {
            view.browserTab = true;
            setBrowserOpen(true);
        }
    }
    else if (id == MainMenu::browserFollows)
    {
        TonquaderProcessor::setBrowserFollowsBlock(!TonquaderProcessor::browserFollowsBlock());
        revealedSlot = -2;
        refresh();
    }
    else if (id == MainMenu::autoCabBypass)
        TonquaderProcessor::setAutoCabBypass(!TonquaderProcessor::autoCabBypass());
    else if (id == MainMenu::room)
    {
        // Read before the switch is flipped, because the message below describes the change and
        // needs the old state.
        const bool wasOn = TonquaderProcessor::roomEnabled();
        TonquaderProcessor::setRoomEnabled(!wasOn);
        p.setStatus(wasOn ? i18n::tr("Raumklang in allen Presets aus (Menü: „Raumklang in allen Presets“)")
                          : i18n::tr("Raumklang wieder an – wie im jeweiligen Preset eingestellt"),
                    false);
        repaint();
    }
    else if (id == MainMenu::tuner)
        setTunerOpen(tunerPanel == nullptr);
    else if (id == MainMenu::lowLatency)
    {
        p.setLowLatency(!p.chainView.lowLatency());
        refresh();
    }
    else if (id == MainMenu::midiThroughHost)
        TonquaderProcessor::setDirectMidiSetting({});
    else if (id >= MainMenu::firstMidiDevice && id < MainMenu::firstMidiDevice + maxMidiDevices)
    {
        // The id range allows for 60 devices, but the list may be shorter, so the index is checked
        // as well. Id 43, for example, is index 2 and needs at least three devices.
        if (id - MainMenu::firstMidiDevice < midiDevices.size())
            TonquaderProcessor::setDirectMidiSetting(
                midiDevices.getReference(id - MainMenu::firstMidiDevice).identifier);
    }
    else if (id == MainMenu::shortcuts)
    {
        TonquaderProcessor::setShortcutsEnabled(!TonquaderProcessor::shortcutsEnabled());
        // Storing the setting alone would leave the keyboard focus as it was. This call makes the
        // window take or release it at once.
        applyShortcutSetting();
    }
    else if (id == MainMenu::shortcutList)
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::InfoIcon, i18n::tr("Tastenkürzel"),
                                               i18n::tr(shortcutHelp), {}, nullptr);
    else if (id == MainMenu::website)
        tq::platform::open(makerPage, tq::platform::OpenTarget::webPage);
}

void TonquaderEditor::showMenu()
{
    // The list is fetched once and copied into the callback. Fetching it again after the click
    // could give another order if a device was plugged in meanwhile, and the id would select the
    // wrong one.
    const auto devices = juce::MidiInput::getAvailableDevices();
    buildMenu(devices).showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&menuButton),
                                     [safe = juce::Component::SafePointer<TonquaderEditor>(this), devices](int id) {
                                         // The menu is asynchronous, so the editor may have been
                                         // closed before the callback runs; the `SafePointer` is
                                         // null then. An id of 0 means the menu was dismissed
                                         // without a choice.
                                         if (safe != nullptr && id != 0)
                                             safe->handleMenu(id, devices);
                                     });
}

// Collects presets from the folder and its subfolders. A folder that doesn't exist gives an empty
// array, which the menu shows as a note that there are no presets yet.
juce::Array<juce::File> TonquaderEditor::presetFiles(const juce::File& folder)
{
    // Without following links into their own ancestors: a link to a parent folder (or wine's
    // "z:" to the root) would otherwise search forever.
    auto files = folder.findChildFiles(juce::File::findFiles, true, "*.tonq", juce::File::FollowSymlinks::noCycles);
    // The search returns files in no order to rely on. Sorting by full path without regard to case
    // keeps the files of one subfolder together and gives the menu a steady order.
    std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase(b.getFullPathName()) < 0;
    });
    return files;
}

// The item ids are positions in `files`, so `handlePresetMenu` has to receive the same array in
// the same order. Presets beyond the first 80 get no item and are reached through the file dialog
// or the browser.
juce::PopupMenu TonquaderEditor::buildPresetMenu(const juce::File& folder, const juce::Array<juce::File>& files) const
{
    juce::PopupMenu m;
    m.addSectionHeader(i18n::tr("Presets in „{0}“", { folder.getFileName() }));
    const auto& current = audioProcessor.view.preset;
    for (int i = 0; i < std::min(files.size(), maxPresets); ++i)
    {
        const auto& file = files.getReference(i);
        // Only the last dot is cut, so a name such as "Lead 1.2.tonq" keeps its "1.2". Separators
        // are unified before they are spaced out: "Rock\Lead.tonq" and "Rock/Lead.tonq" both
        // become "Rock / Lead".
        auto text = file.getRelativePathFrom(folder).upToLastOccurrenceOf(".", false, false);
        text = text.replace("\\", "/").replace("/", " / ");
        m.addItem(PresetMenu::firstPreset + i, text, true,
                  isAbsolute(current) && file.getFullPathName().equalsIgnoreCase(current));
    }
    if (files.isEmpty())
        m.addItem(PresetMenu::none, i18n::tr("Noch keine Presets – mit „Speichern …“ anlegen"), false, false);
    m.addSeparator();
    m.addItem(PresetMenu::loadOther, i18n::tr("Andere Datei laden …"));
    m.addItem(PresetMenu::showInBrowser, i18n::tr("Preset-Ordner im Browser zeigen"));
    m.addItem(PresetMenu::openFolder, i18n::tr("Preset-Ordner im Dateimanager öffnen"));
    m.addSectionHeader(i18n::tr("Preset-Ordner: {0}", { folder.getFullPathName() }));
    m.addItem(PresetMenu::chooseFolder, i18n::tr("Preset-Ordner wählen …"));
    // The third argument enables the item, so going back is offered only while another folder is
    // set.
    m.addItem(PresetMenu::defaultFolder, i18n::tr("Zurück zum Standard-Ordner"),
              !folder.getFullPathName().equalsIgnoreCase(FileBrowser::defaultPresetFolder().getFullPathName()));
    return m;
}

void TonquaderEditor::handlePresetMenu(int id, const juce::File& folder, const juce::Array<juce::File>& files)
{
    // Presets are decoded before the fixed commands: id 105 is `files[5]`. The upper bound is the
    // size of the array, and an id outside it falls through to the switch, where `default` ignores
    // it.
    if (id >= PresetMenu::firstPreset && id - PresetMenu::firstPreset < files.size())
    {
        loadPresetFile(files[id - PresetMenu::firstPreset]);
        return;
    }
    switch (id)
    {
        case PresetMenu::loadOther:
            // The chooser is kept in a member because `launchAsync` returns at once and the object
            // has to live until the dialog closes. Opening another dialog replaces it.
            fileChooser = std::make_unique<juce::FileChooser>(i18n::tr("Preset laden"), folder, "*.tonq");
            fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                     [this](const juce::FileChooser& chooser) {
                                         const auto file = chooser.getResult();
                                         // A cancelled dialog also calls back, with an empty
                                         // `File`; without this test the cancel would be treated
                                         // as a file to load.
                                         if (file.getFullPathName().isNotEmpty())
                                             loadPresetFile(file);
                                     });
            break;
        case PresetMenu::showInBrowser:
            // The preset folder may not exist before the first save, so it is created here to give
            // the browser something to show.
            folder.createDirectory();
            // Tab first, then open, then set the root: `setRoot` needs the `browser` object, and
            // the pointer is tested only after `setBrowserOpen` has run.
            audioProcessor.view.browserTab = false;
            setBrowserOpen(true);
            if (browser != nullptr)
                browser->setRoot(folder);
            break;
        case PresetMenu::chooseFolder: choosePresetFolder(); break;
        case PresetMenu::defaultFolder:
            // An empty `File` takes the place of a chosen folder and leads back to the standard
            // one. Wherever the folder is set in these commands, `presetFolderChanged` follows, so
            // keep the two calls together.
            FileBrowser::setPresetFolder(juce::File());
            presetFolderChanged();
            break;
        case PresetMenu::openFolder:
            // Through the platform layer: JUCE's opener runs the path through a shell.
            folder.createDirectory();
            // Creating the folder can fail, for instance without write permission or on a missing
            // drive. Then nothing is opened.
            if (folder.isDirectory())
                tq::platform::open(folder.getFullPathName(), tq::platform::OpenTarget::folder);
            break;
        default: break;
    }
}

void TonquaderEditor::showPresetMenu()
{
    const auto folder = FileBrowser::presetFolder();
    // Folder and files are captured by value along with the menu, so a choice refers to what the
    // user saw even if the disk or the folder setting changes while the menu is open.
    const auto files = presetFiles(folder);
    buildPresetMenu(folder, files)
        .showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&presetButton),
                       [safe = juce::Component::SafePointer<TonquaderEditor>(this), folder, files](int id) {
                           if (safe != nullptr && id != 0)
                               safe->handlePresetMenu(id, folder, files);
                       });
}

void TonquaderEditor::choosePresetFolder()
{
    fileChooser = std::make_unique<juce::FileChooser>(i18n::tr("Preset-Ordner wählen"), FileBrowser::presetFolder());
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                             [this](const juce::FileChooser& chooser) {
                                 const auto folder = chooser.getResult();
                                 // Catches both a cancelled dialog, which gives an empty path, and
                                 // a typed name that is no existing folder. The old preset folder
                                 // stays set in either case.
                                 if (folder.getFullPathName().isEmpty() || !folder.isDirectory())
                                     return;
                                 FileBrowser::setPresetFolder(folder);
                                 presetFolderChanged();
                             });
}

// Only asks; the reset itself is in `applyNewPreset`. The box is asynchronous, so this returns
// before the user has answered.
void TonquaderEditor::confirmNewPreset()
{
    juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::QuestionIcon, i18n::tr("Neues Preset"),
        i18n::tr("Kette und Regler auf Anfang setzen? Nicht gespeicherte Änderungen gehen verloren."), i18n::tr("Neu"),
        i18n::tr("Abbrechen"), nullptr,
        juce::ModalCallbackFunction::create([safe = juce::Component::SafePointer<TonquaderEditor>(this)](int result) {
            // JUCE reports 1 for the OK button and 0 for cancel. The editor may be gone by the
            // time the answer arrives, hence the `SafePointer`.
            if (result == 1 && safe != nullptr)
                safe->applyNewPreset();
        }));
}

void TonquaderEditor::applyNewPreset()
{
    auto& p = audioProcessor;
    p.lastEditMs = juce::Time::getMillisecondCounter();
    // `getDefaultValue` and `setValueNotifyingHost` both work on the normalised range from 0 to 1,
    // so no conversion is needed. Going through the notifying call lets the host and its
    // automation see the new values.
    for (auto* parameter : p.globalParams())
        parameter->setValueNotifyingHost(parameter->getDefaultValue());
    // The slot selected so far may not exist in the new chain, so the selection is taken from what
    // `resetChain` returns.
    p.view.selected = p.resetChain();
    // With no path left, the preset menu ticks nothing and the save dialog doesn't propose the
    // previous file, which would invite overwriting it with the empty sound.
    p.view.preset = {};
    p.setStatus(i18n::tr("Neues Preset"), false);
    p.sendChangeMessage();
}

// Proposes the current preset's own path as long as its folder still exists; the file itself may
// have been deleted. Otherwise, as after a new preset, it proposes a default name in the preset
// folder, which is created first so the dialog can open there.
juce::File TonquaderEditor::saveDialogStart() const
{
    const auto& last = audioProcessor.view.preset;
    if (isAbsolute(last) && juce::File(last).getParentDirectory().isDirectory())
        return juce::File(last);
    const auto folder = FileBrowser::presetFolder();
    folder.createDirectory();
    return folder.getChildFile(i18n::tr("Mein Sound") + ".tonq");
}

void TonquaderEditor::savePresetAs()
{
    fileChooser = std::make_unique<juce::FileChooser>(i18n::tr("Preset speichern"), saveDialogStart(), "*.tonq");
    // With `warnAboutOverwriting` the dialog asks before an existing file is chosen, so
    // `savePresetFile` doesn't ask again.
    fileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting,
                             [this](const juce::FileChooser& chooser) {
                                 const auto file = chooser.getResult();
                                 if (file.getFullPathName().isNotEmpty())
                                     savePresetFile(file);
                             });
}

void TonquaderEditor::loadPresetFile(const juce::File& file)
{
    // The processor reports success and failure on the status line itself.
    juce::String error;
    audioProcessor.loadPreset(file, error);
}

void TonquaderEditor::savePresetFile(const juce::File& file)
{
    // Filled by `savePreset` with the file actually written, which need not equal the one asked
    // for. The folder check below must therefore use `written`, not `file`.
    juce::File written;
    if (!audioProcessor.savePreset(file, written))
        return;
    if (browser != nullptr)
        browser->directoryList.refresh(); // so the new file is listed

    const auto folder = written.getParentDirectory();
    const auto presets = FileBrowser::presetFolder();
    // A preset directly in the preset folder or in one of its subfolders is found by
    // `presetFiles`, so there is nothing to ask. The comparison of the folders ignores case, so a
    // different spelling of the same path doesn't trigger the question.
    if (folder.getFullPathName().equalsIgnoreCase(presets.getFullPathName()) || written.isAChildOf(presets))
        return;
    const auto message = i18n::tr("Das Preset liegt außerhalb des Preset-Ordners und erscheint deshalb nicht im Menü "
                                  "◆.\n\n„{0}“ als Preset-Ordner verwenden?",
                                  { folder.getFullPathName() });
    juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::QuestionIcon, i18n::tr("Preset-Ordner"), message, i18n::tr("Als Preset-Ordner"),
        i18n::tr("Nein"), this,
        juce::ModalCallbackFunction::create(
            [self = juce::Component::SafePointer<TonquaderEditor>(this), folder](int result) {
                // 0 is the "Nein" button. The preset is already saved at this point, so declining
                // only leaves the folder setting unchanged.
                if (result == 0 || self == nullptr)
                    return;
                FileBrowser::setPresetFolder(folder);
                self->presetFolderChanged();
            }));
}

// Describes the dialog for the selected block without opening it. Only amp, hall IR and cab blocks
// take a file here; for other types or when the selection matches no block, the result is a
// default `FileDialog`.
TonquaderEditor::FileDialog TonquaderEditor::fileDialogForSelection() const
{
    FileDialog dialog;
    for (const auto& block : audioProcessor.chainView.chain())
    {
        if (block.slot != audioProcessor.view.selected)
            continue;
        if (block.type == tq::Amp)
            dialog = { i18n::tr("NAM-Modell wählen"), {}, "*.nam;*.pnam", block.slot };
        else if (block.type == tq::IrHall)
            dialog = { i18n::tr("Hall-IR wählen"), {}, "*.wav;*.aif;*.aiff;*.flac", block.slot };
        else if (block.type == tq::Cab)
            dialog = { i18n::tr("Boxen-IR wählen"), {}, "*.wav;*.aif;*.aiff;*.flac", block.slot };
        else
            return {};
        const juce::File current(block.file);
        // Starts next to the file the block uses now, so a neighbouring one is quick to reach. If
        // the block has no file or it has been moved away, the dialog starts in the home folder.
        dialog.start = block.file.isNotEmpty() && current.existsAsFile()
                           ? current.getParentDirectory()
                           : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
        return dialog;
    }
    return {};
}

void TonquaderEditor::chooseFile()
{
    // A negative slot means the selection has no file to choose, and no dialog appears.
    const auto dialog = fileDialogForSelection();
    if (dialog.slot < 0)
        return;
    fileChooser = std::make_unique<juce::FileChooser>(dialog.title, dialog.start, dialog.filter);
    // The slot is fixed when the dialog opens, so the file goes to the block it was chosen for
    // even if another one is selected in the meantime.
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [this, slot = dialog.slot](const juce::FileChooser& chooser) {
                                 const auto file = chooser.getResult();
                                 if (file.getFullPathName().isNotEmpty())
                                     audioProcessor.loadIntoBlock(slot, file);
                             });
}

void TonquaderEditor::showGatePanel()
{
    // The panel builds and binds its own knobs and takes its size.
    auto panel = std::make_unique<GatePanel>(audioProcessor);
    // The call-out box takes ownership of the panel and deletes itself when dismissed, so the
    // reference must not be kept beyond this method. The button's bounds are relative to `content`
    // and have to be converted, because the box is placed in the editor's coordinates.
    auto& box =
        juce::CallOutBox::launchAsynchronously(std::move(panel), getLocalArea(&content, gateMore.getBounds()), this);
    box.setArrowSize(16.0f);
}

void TonquaderEditor::pickCapture(int slot)
{
    const auto& chain = audioProcessor.chainView.chain();
    const auto block = std::find_if(chain.begin(), chain.end(), [slot](const auto& b) { return b.slot == slot; });
    if (block == chain.end() || (block->type != tq::Amp && block->type != tq::Cab))
        return;
    // Type and lane are copied before `selectBlock`, because `block` points into the chain and
    // must not be relied on once the processor has been called.
    const bool cab = block->type == tq::Cab;
    const auto lane = block->lane;
    audioProcessor.selectBlock(slot);
    auto& view = audioProcessor.view;
    // A cab needs the cab filter. For an amp only a leftover "cab" is cleared, while a filter such
    // as "pedal" or "amp-cab" is the user's choice and stays.
    if (cab)
        view.t3kGear = "cab";
    else if (view.t3kGear == "cab")
        view.t3kGear = {};
    if (!view.browser || !view.browserTab)
    {
        view.browserTab = true;
        setBrowserOpen(true);
    }
    if (catalogue == nullptr)
        return;
    const auto& gear = view.t3kGear;
    // Position of the filter in `gearBox`, whose order this must follow. An empty or unknown value
    // gives 0: switching from a cab to an amp clears "cab" and so moves the box from 4 to 0.
    const int entry = gear == "amp"        ? 1
                      : gear == "amp-cab"  ? 2
                      : gear == "pedal"    ? 3
                      : gear == "cab"      ? 4
                      : gear == "outboard" ? 5
                                           : 0;
    const int before = catalogue->gearBox.getSelectedItemIndex();
    catalogue->gearBox.setSelectedItemIndex(entry, juce::dontSendNotification);
    catalogue->closeDetail();
    // The box was set without notification, so it starts no search of its own. Reloading only on a
    // real change keeps the present results when the filter already fitted.
    if (catalogue->gearBox.getSelectedItemIndex() != before)
        catalogue->reload(true);
    catalogue->refreshTarget();
    // Any lane other than the three named ones is reported as "Vorne".
    const char* laneName = lane == tq::BranchA   ? "Zweig A"
                           : lane == tq::BranchB ? "Zweig B"
                           : lane == tq::Back    ? "Hinten"
                                                 : "Vorne";
    catalogue->statusLine.setColour(juce::Label::textColourId, juce::Colour(morvel::cardText));
    catalogue->statusLine.setText(i18n::tr("Capture für {0} ({1}) wählen – ein Klick auf ein Modell lädt es dorthin.",
                                           { i18n::tr(cab ? "Box" : "Verstärker"), i18n::tr(laneName) }),
                                  juce::dontSendNotification);
}
