#pragma once

#include "host/Host.h"
#include "host/Scanner.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

class TonquaderProcessor;

/** The panel of a plug-in block: what is hosted in the slot, buttons to choose a plug-in, open
    its editor window and scan for plug-ins, and a line for scan progress. Owns the editor
    windows of hosted plug-ins and keeps them in step with the chain every 300 ms.

    The main window builds one, sets `slot` and calls `refresh` on every refresh, `retranslate`
    after a change of language, and forwards the chain bar's requests to `openWindow` and
    `choosePlugin`. Every menu is built by a function returning it and its result goes to a
    handler by id. Message thread. */
class PluginPanel : public juce::Component, private juce::Timer
{
public:
    /** A hosted plug-in's editor in a window of its own. Keeps the instance alive while it
        exists; the editor is deleted before the instance is released. */
    class Window final : public juce::DocumentWindow
    {
    public:
        Window(std::shared_ptr<juce::AudioPluginInstance> instance, std::function<void()> onClose);
        ~Window() override;
        void closeButtonPressed() override;

        std::shared_ptr<juce::AudioPluginInstance> instance;
        /** Run when the user presses the close button. */
        std::function<void()> onClose;
    };

    // Menu ids of the plug-in chooser; its plug-ins take the ids from `tq::host::PluginMenu::firstId`.
    static constexpr int idScan = 1;
    static constexpr int idFavourites = 3;
    static constexpr int idHide = 4;
    static constexpr int idAllFormats = 5;
    static constexpr int idOnlyLv2 = 6;
    static constexpr int idOnlyVst3 = 7;
    static constexpr int idShowAll = 8;
    static constexpr int firstMakerId = 7000;
    // The maker submenu's way back, and the last item of the hide and favourites menus.
    static constexpr int idBackToMakers = 2;
    static constexpr int idDone = 4;
    static constexpr int firstHideId = 5000;
    static constexpr int firstFavouriteId = 6000;
    // Scan menu ids.
    static constexpr int idScanAll = 1;
    static constexpr int idScanItems = 2;
    static constexpr int idScanFolder = 3;
    static constexpr int idReadmit = 4;
    static constexpr int idClearList = 5;
    /** Fewer entries than this show the full list; more show the makers first. */
    static constexpr int makerListFrom = 26;

    explicit PluginPanel(TonquaderProcessor& processor);
    ~PluginPanel() override;

    /** Button texts and tooltip in the current language, then `refresh`. */
    void retranslate();
    /** Title, information lines and button states for `slot`. */
    void refresh();
    void resized() override;

    /** The top-level window the editor windows belong to; when none is given, the panel's own
        top-level component. */
    void setOwnerWindow(juce::Component* owner);

    //==============================================================================
    // Choosing a plug-in

    /** What the chooser shows: the menu, the plug-in entries it lists (ids 1000 + i) and the
        makers of the maker list (ids 7000 + k; empty when the list is not shown). */
    struct Chooser
    {
        juce::PopupMenu menu;
        tq::host::PluginMenu plugins;
        juce::StringArray makers;
        bool showAll = false;
        bool favouritesView = false;
    };

    /** Opens the chooser; `showAll` skips the favourites view. With no usable plug-in known it
        opens the scan menu instead. */
    void choosePlugin(bool showAll);
    Chooser buildChooser(bool showAll) const;
    void chooserResult(const Chooser& shown, int id);

    /** The plug-ins of one maker. */
    void chooseFromMaker(const juce::String& maker);
    juce::PopupMenu makerMenu(const juce::String& maker, const tq::host::PluginMenu& full) const;
    void makerResult(const tq::host::PluginMenu& full, int id);

    /** Loads a plug-in into `slot`; its window opens when the engine installed it. */
    void loadChosen(const juce::PluginDescription& description);

    /** The menu that takes plug-ins out of the list, reopened after each click;
        `itemToShow` > 0 scrolls that id into view. */
    void chooseHidden(int itemToShow);
    juce::PopupMenu hideMenu(const tq::host::PluginMenu& full) const;
    void hideResult(const tq::host::PluginMenu& full, int id);

    /** The menu that sets and clears favourites, reopened after each click. */
    void chooseFavourites(int itemToShow);
    juce::PopupMenu favouritesMenu(const tq::host::PluginMenu& full) const;
    void favouritesResult(const tq::host::PluginMenu& full, int id);

    //==============================================================================
    // Scanning

    /** Makes the scanner on first need and points its callbacks at this panel. */
    void hookScanner();
    /** Opens the scan menu at `target` (or the scan button, or the mouse); nothing while a scan
        runs. */
    void showScanMenu(juce::Component* target);
    juce::PopupMenu scanMenu() const;
    void scanResult(int id);
    /** Starts a scan of files and folders the user chose; an empty choice starts nothing. */
    void scanChosen(const juce::Array<juce::File>& items);
    /** Empties the known list (blacklist and favourites stay). */
    void clearKnownList();
    void scanProgress(float progress, const juce::String& name);
    /** Notes the chooser's entries before a scan, which its summary counts the new ones
        against. */
    void noteMenuBeforeScan();
    /** The status line: the chooser's entries and how many of them the scan added, and the
        plug-ins it skipped, by name in the line when they are few and all of them, one a
        line, in the line's tooltip. */
    void scanFinished(const juce::StringArray& skippedNames);
    /** Where the file choosers open: the first plug-in folder of the formats that exists, else
        the home folder. */
    static juce::File scanStartFolder();

    //==============================================================================
    // Editor windows

    /** Opens the editor window of the plug-in in a slot, or brings its open one to the front. */
    void openWindow(int slot);

    /** Shows a menu; the handler gets the chosen id (0 when dismissed). Tests replace it to see
        which menu opens. */
    std::function<void(const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)>)> showMenu;

    //==============================================================================
    TonquaderProcessor& processor;
    int slot = -1;
    juce::Label title;
    juce::Label info;
    juce::Label status;
    juce::TextButton chooseButton;
    juce::TextButton windowButton;
    juce::TextButton scanButton;
    std::unique_ptr<tq::host::Scanner> scanner;
    std::map<int, std::unique_ptr<Window>> windows;
    bool openChooserAfterScan = false;
    std::unique_ptr<juce::FileChooser> chooser;
    /** The chooser's entries (format, maker and name) when the last scan began or ended. */
    std::set<juce::String> menuBeforeScan;
    /** What the last scan's summary counted, kept so that a change of language writes the
        summary again; `shown` while the status line holds it. `error` is the scanner's, in the
        language of the scan. */
    struct ScanSummary
    {
        bool shown = false;
        int found = 0, added = 0;
        // Names as the line shows them, and as the tooltip lists them (with the reason).
        juce::StringArray crashed, crashedLines, unopened, unopenedLines;
        juce::String error;
    };
    ScanSummary lastSummary;
    /** Skipped plug-ins named in the status line itself, at most; more are counted there. */
    static constexpr int skippedInLine = 3;
    static constexpr int skippedInLineChars = 60;

private:
    void timerCallback() override;

    /** The live instance of a slot's plug-in, null when it has none. */
    std::shared_ptr<juce::AudioPluginInstance> liveInstance(int slot) const;
    /** The component whose top-level window owns the editor windows. */
    juce::Component& owner();
    /** Runs `call` on the panel after the current menu has closed, when the panel still
        exists. */
    void later(std::function<void(PluginPanel&)> call);
    /** Shows `menu` at `target` when it is showing, else at the choose button, else at the
        mouse; `result` runs for a chosen item while the panel exists. */
    void show(const juce::PopupMenu& menu, juce::Component* target, int itemToShow,
              std::function<void(PluginPanel&, int)> result);
    void chooseScanItems(bool folder);
    /** Writes the last scan's summary into the status line and its tooltip in the current
        language; nothing while the line shows something else. */
    void showScanSummary();
    void askToClearList();

    juce::Component::SafePointer<juce::Component> ownerWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginPanel)
};
