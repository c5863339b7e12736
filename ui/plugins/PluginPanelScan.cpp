// The plug-in panel's scan menu, its file choices and the scanner's progress and results.
#include "ui/plugins/PluginPanel.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"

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
    scanner->onFinished = [self](int newTypes, const juce::StringArray& crashedNames) {
        if (self != nullptr)
            self->scanFinished(newTypes, crashedNames);
    };
}

void PluginPanel::scanProgress(float progress, const juce::String& name)
{
    // nearbyint rounds halves to the even neighbour in the default rounding mode: 12.5 → 12.
    const auto percent = static_cast<int>(std::nearbyint(static_cast<double>(progress) * 100.0));
    auto text = i18n::tr("Suche … {0} %", { juce::String(percent) });
    if (name.isNotEmpty())
        text << " · " << name;
    status.setText(text, juce::dontSendNotification);
}

void PluginPanel::scanFinished(int newTypes, const juce::StringArray& crashedNames)
{
    const int found = tq::host::buildMenu(false).items.size();
    auto text = i18n::tr("{0} Effekte gefunden ({1} neu)", { juce::String(found), juce::String(newTypes) });
    if (!crashedNames.isEmpty())
        text << " · " << i18n::tr("Abgestürzt und übersprungen: {0}", { crashedNames.joinIntoString(", ") });
    if (scanner != nullptr && scanner->error.isNotEmpty())
        text = scanner->error;
    status.setText(text, juce::dontSendNotification);
    refresh();
    if (openChooserAfterScan)
    {
        openChooserAfterScan = false;
        if (found > 0)
            choosePlugin(false);
    }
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
                scanner->start();
                refresh();
            }
            return;
        case idReadmit:
            tq::host::known().clearBlacklistedFiles();
            tq::host::saveKnown();
            hookScanner();
            if (!scanner->running)
            {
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

void PluginPanel::chooseScanItems(bool folder)
{
    juce::File start;
    for (auto* format : tq::host::formats().getFormats())
        if (format->getName() == "VST3")
        {
            const auto folders = format->getDefaultLocationsToSearch();
            if (folders.getNumPaths() > 0)
                start = folders[0];
        }

    chooser = folder ? std::make_unique<juce::FileChooser>(i18n::tr("Ordner mit Plugins wählen"), start)
                     : std::make_unique<juce::FileChooser>(i18n::tr("Plugins wählen (.vst3, .component, .lv2)"), start,
                                                           "*.vst3;*.component;*.lv2");
    const int flags = folder ? juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories
                             : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                   | juce::FileBrowserComponent::canSelectMultipleItems;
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
    tq::host::known().clear();
    tq::host::saveKnown();
    processor.setStatus(i18n::tr("Plugin-Liste geleert – „Nach Plugins suchen …“ nimmt sie neu auf."), false);
    refresh();
}
