// The plug-in panel's scan menu, its file choices and the scanner's progress and results.
#include "ui/plugins/PluginPanel.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"

#include <algorithm>
#include <cmath>

void PluginPanel::hookScanner()
{
    if (scanner == nullptr)
    {
        scanner = std::make_unique<tq::host::Scanner>();
        scanner->pluginTimeoutMs = 60000.0;
        scanner->shellTimeoutMs = 900000.0;
    }
    // The scanner is the panel's own, so it never calls a panel that is gone; the safe pointer
    // still keeps a callback from reaching a half-destroyed one.
    juce::Component::SafePointer<PluginPanel> self(this);
    scanner->onProgress = [self](float progress, const juce::String& name) {
        if (self != nullptr)
            self->scanProgress(progress, name);
    };
    // The scanner counts types; the summary counts what the chooser lists, like its total.
    scanner->onFinished = [self](int, const juce::StringArray& crashedNames) {
        if (self != nullptr)
            self->scanFinished(crashedNames);
    };
}

namespace
{
/** The chooser's entries, each as format, maker and name: what makes one entry of the menu. */
std::set<juce::String> menuEntries(const tq::host::PluginMenu& menu)
{
    std::set<juce::String> entries;
    for (const auto& d : menu.items)
        entries.insert(d.pluginFormatName + "\n" + d.manufacturerName + "\n" + d.name);
    return entries;
}
} // namespace

void PluginPanel::noteMenuBeforeScan()
{
    menuBeforeScan = menuEntries(tq::host::buildMenu(false));
}

void PluginPanel::scanProgress(float progress, const juce::String& name)
{
    // The line shows the scan now; a change of language leaves it to the next step.
    lastSummary.shown = false;
    // nearbyint rounds halves to the even neighbour in the default rounding mode: 12.5 → 12.
    const auto percent = static_cast<int>(std::nearbyint(static_cast<double>(progress) * 100.0));
    auto text = i18n::tr("Suche … {0} %", { juce::String(percent) });
    if (name.isNotEmpty())
        text << " · " << name;
    status.setText(text, juce::dontSendNotification);
}

void PluginPanel::scanFinished(const juce::StringArray& skippedNames)
{
    const auto entries = menuEntries(tq::host::buildMenu(false));
    lastSummary.shown = true;
    lastSummary.found = static_cast<int>(entries.size());
    lastSummary.added = static_cast<int>(std::count_if(
        entries.begin(), entries.end(), [this](const juce::String& e) { return menuBeforeScan.count(e) == 0; }));
    menuBeforeScan = entries;

    // Those that crashed or hung and those that could not be opened each under their own
    // heading; one that could not be opened is listed with the format's reason.
    lastSummary.crashed.clear();
    lastSummary.crashedLines.clear();
    lastSummary.unopened.clear();
    lastSummary.unopenedLines.clear();
    for (const auto& name : skippedNames)
    {
        auto line = name;
        if (scanner != nullptr)
            for (const auto& reason : scanner->openErrors)
                if (reason.startsWith(name + ": "))
                {
                    line = reason;
                    break;
                }
        const bool unopened = scanner != nullptr && scanner->unopened.contains(name);
        (unopened ? lastSummary.unopened : lastSummary.crashed).add(name);
        (unopened ? lastSummary.unopenedLines : lastSummary.crashedLines).add(line);
    }
    lastSummary.error = scanner != nullptr ? scanner->error : juce::String();
    showScanSummary();
    refresh();
    if (openChooserAfterScan)
    {
        openChooserAfterScan = false;
        if (lastSummary.found > 0)
            choosePlugin(false);
    }
}

void PluginPanel::showScanSummary()
{
    if (!lastSummary.shown)
        return;
    auto text = i18n::tr("{0} Effekte gefunden ({1} neu)",
                         { juce::String(lastSummary.found), juce::String(lastSummary.added) });
    juce::StringArray list;
    const auto report = [&](const juce::StringArray& names, const juce::StringArray& lines, auto heading) {
        if (names.isEmpty())
            return;
        const auto inLine = names.joinIntoString(", ");
        const bool fits = names.size() <= skippedInLine && inLine.length() <= skippedInLineChars;
        text << " · " << heading(fits ? inLine : juce::String(names.size()));
        list.add(heading("\n" + lines.joinIntoString("\n")));
    };
    report(lastSummary.crashed, lastSummary.crashedLines,
           [](const juce::String& names) { return i18n::tr("Abgestürzt und übersprungen: {0}", { names }); });
    report(lastSummary.unopened, lastSummary.unopenedLines,
           [](const juce::String& names) { return i18n::tr("Plugin lässt sich nicht öffnen: {0}", { names }); });
    if (lastSummary.error.isNotEmpty())
        text = lastSummary.error;
    status.setText(text, juce::dontSendNotification);
    status.setTooltip(list.joinIntoString("\n"));
}

juce::PopupMenu PluginPanel::scanMenu() const
{
    juce::PopupMenu menu;
    menu.addItem(idScanAll, i18n::tr("Alle Plugin-Ordner durchsuchen"));
    menu.addItem(idScanItems, i18n::tr("Nur bestimmte Plugins hinzufügen …"));
    menu.addItem(idScanFolder, i18n::tr("Nur einen Ordner durchsuchen …"));
    const auto& list = tq::host::known();
    if (const int skipped = list.getBlacklistedFiles().size(); skipped > 0)
    {
        menu.addSeparator();
        menu.addItem(idReadmit,
                     i18n::tr("Übersprungene und ausgeblendete wieder aufnehmen ({0})", { juce::String(skipped) }));
    }
    if (list.getNumTypes() > 0)
    {
        menu.addSeparator();
        menu.addItem(idClearList, i18n::tr("Plugin-Liste leeren …"));
    }
    return menu;
}

void PluginPanel::showScanMenu(juce::Component* target)
{
    if (scanner != nullptr && scanner->running)
        return;
    auto* at = target != nullptr && target->isShowing() ? target : &scanButton;
    show(scanMenu(), at, 0, [](PluginPanel& p, int id) { p.scanResult(id); });
}

void PluginPanel::scanResult(int id)
{
    switch (id)
    {
        case idScanAll:
            hookScanner();
            if (!scanner->running)
            {
                noteMenuBeforeScan();
                scanner->start();
                refresh();
            }
            return;
        case idReadmit:
            tq::host::clearKnownBlacklist();
            tq::host::saveKnown();
            hookScanner();
            if (!scanner->running)
            {
                noteMenuBeforeScan();
                scanner->start();
                refresh();
            }
            return;
        case idScanItems:
        case idScanFolder: chooseScanItems(id == idScanFolder); return;
        case idClearList: askToClearList(); return;
        default: return;
    }
}

juce::File PluginPanel::scanStartFolder()
{
    // A folder that does not exist would open its parent with its name in the file box.
    for (const char* name : { "VST3", "LV2" })
        for (auto* format : tq::host::formats().getFormats())
            if (format->getName() == name)
            {
                const auto folders = format->getDefaultLocationsToSearch();
                for (int i = 0; i < folders.getNumPaths(); ++i)
                    if (folders[i].isDirectory())
                        return folders[i];
            }
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

void PluginPanel::chooseScanItems(bool folder)
{
    const auto start = scanStartFolder();
    using Browser = juce::FileBrowserComponent;
    int flags = Browser::openMode | Browser::canSelectDirectories;
    if (folder)
    {
        chooser = std::make_unique<juce::FileChooser>(i18n::tr("Ordner mit Plugins wählen"), start);
    }
    else
    {
        // VST3 and LV2 bundles are folders: they are chosen as folders, and a double-click
        // enters one to choose its library. The desktop's own dialogs choose either files or
        // folders, so JUCE's dialog, which does both, is used.
        chooser = std::make_unique<juce::FileChooser>(i18n::tr("Plugins wählen (.vst3, .lv2)"), start,
                                                      "*.vst3;*.lv2;*.so", false);
        flags |= Browser::canSelectFiles | Browser::canSelectMultipleItems;
    }
    juce::Component::SafePointer<PluginPanel> self(this);
    chooser->launchAsync(flags, [self](const juce::FileChooser& done) {
        if (self != nullptr)
            self->scanChosen(done.getResults());
    });
}

void PluginPanel::scanChosen(const juce::Array<juce::File>& items)
{
    hookScanner();
    if (scanner->running || items.isEmpty())
        return;
    noteMenuBeforeScan();
    scanner->startItems(items);
    refresh();
}

void PluginPanel::askToClearList()
{
    juce::Component::SafePointer<PluginPanel> self(this);
    const auto options =
        juce::MessageBoxOptions()
            .withIconType(juce::MessageBoxIconType::QuestionIcon)
            .withTitle(i18n::tr("Plugin-Liste leeren"))
            .withMessage(
                i18n::tr("Alle gefundenen Plugins aus der Liste nehmen? Favoriten und Ausgeblendete bleiben "
                         "erhalten, an den Plugins selbst ändert sich nichts. Danach mit „Nach Plugins suchen …“ "
                         "neu aufnehmen."))
            .withButton(i18n::tr("Leeren"))
            .withButton(i18n::tr("Abbrechen"))
            .withAssociatedComponent(this);
    // With two buttons the first answers 1, the last 0.
    juce::AlertWindow::showAsync(options, [self](int result) {
        if (self != nullptr && result == 1)
            self->clearKnownList();
    });
}

void PluginPanel::clearKnownList()
{
    tq::host::clearKnownTypes();
    tq::host::saveKnown();
    processor.setStatus(i18n::tr("Plugin-Liste geleert – „Nach Plugins suchen …“ nimmt sie neu auf."), false);
    refresh();
}
