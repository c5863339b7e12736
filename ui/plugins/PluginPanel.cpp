#include "ui/plugins/PluginPanel.h"

#include "app/TonquaderProcessor.h"
#include "base/FileWrite.h"
#include "base/I18n.h"
#include "base/OutsideText.h"
#include "engine/PluginResource.h"
#include "ui/common/Morvel.h"
#include "ui/plugins/OpenPluginWindows.h"

#include <algorithm>
#include <unordered_set>

namespace
{
const juce::String star = juce::String::fromUTF8("\xe2\x98\x85");
const juce::String hollowStar = juce::String::fromUTF8("\xe2\x98\x86");

/** The maker as menus show it. */
juce::String makerText(const juce::PluginDescription& d)
{
    return d.manufacturerName.isNotEmpty() ? d.manufacturerName : i18n::tr("Unbekannter Hersteller");
}

/** The favourite keys as they are now, looked up in constant time: a menu asks for every
    entry, and the list may hold many keys. */
class FavouriteKeys
{
public:
    FavouriteKeys() : keys(tq::host::favourites().begin(), tq::host::favourites().end()) {}
    bool has(const juce::PluginDescription& d) const { return keys.count(tq::host::favouriteKey(d)) != 0; }

private:
    std::unordered_set<juce::String> keys;
};

/** How many entries of a menu are this plug-in (same name and maker) in any format. */
int twinsOf(const tq::host::PluginMenu& menu, const juce::PluginDescription& d)
{
    return static_cast<int>(std::count_if(menu.items.begin(), menu.items.end(), [&](const juce::PluginDescription& o) {
        return o.name == d.name && o.manufacturerName == d.manufacturerName;
    }));
}

/** True when the known list holds one plug-in in two formats (instruments count too). */
bool someInTwoFormats()
{
    const auto types = tq::host::known().getTypes();
    for (int i = 0; i < types.size(); ++i)
        for (int j = i + 1; j < types.size(); ++j)
        {
            const auto& a = types.getReference(i);
            const auto& b = types.getReference(j);
            if (a.name == b.name && a.manufacturerName == b.manufacturerName
                && a.pluginFormatName != b.pluginFormatName)
                return true;
        }
    return false;
}

/** Writes the preferred format, or removes the preference for an empty name. */
void setPreferredFormat(const juce::String& name)
{
    const auto folder = tq::host::listFile().getParentDirectory();
    (void) folder.createDirectory();
    const auto file = folder.getChildFile("Plugin-Format.txt");
    if (name.isEmpty())
        (void) file.deleteFile();
    else
        (void) tq::replaceFileChecked(file, name);
}
} // namespace

//==============================================================================
PluginPanel::PluginPanel(TonquaderProcessor& owner_) : processor(owner_)
{
    showMenu = [](const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                  std::function<void(int)> handler) {
        juce::PopupMenu copy(menu);
        copy.showMenuAsync(options, std::move(handler));
    };

    title.setFont(morvel::font(18.0f, 1));
    title.setColour(juce::Label::textColourId, juce::Colour(morvel::cardHi));
    info.setFont(morvel::font(13.0f, 0));
    info.setColour(juce::Label::textColourId, juce::Colour(morvel::cardText));
    info.setJustificationType(juce::Justification::topLeft);
    status.setFont(morvel::font(12.0f, 0));
    status.setColour(juce::Label::textColourId, juce::Colour(morvel::arrowBlue));
    status.setJustificationType(juce::Justification::topLeft);
    status.setMinimumHorizontalScale(1.0f);

    for (auto* c :
         std::initializer_list<juce::Component*> { &title, &info, &status, &chooseButton, &windowButton, &scanButton })
        addAndMakeVisible(c);

    chooseButton.onClick = [this] { choosePlugin(false); };
    windowButton.onClick = [this] { openWindow(slot); };
    scanButton.onClick = [this] { showScanMenu(nullptr); };

    retranslate();
    startTimer(300);
}

PluginPanel::~PluginPanel()
{
    stopTimer();
    windows.clear();
    chooser.reset();
    scanner.reset();
}

void PluginPanel::retranslate()
{
    chooseButton.setButtonText(i18n::tr("Plugin wählen …"));
    windowButton.setButtonText(i18n::tr("Fenster öffnen"));
    scanButton.setButtonText(i18n::tr("Nach Plugins suchen …"));
    scanButton.setTooltip(i18n::tr("Alle üblichen Ordner, nur bestimmte Plugins oder einen Ordner durchsuchen. Jedes "
                                   "Plugin wird in einem eigenen Prozess geprüft. Die Liste gilt für alle Instanzen."));
    showScanSummary();
    // Out of view the panel keeps what it showed of the last plug-in block, which would stay
    // in the old language; the refresh writes it again for a plug-in block.
    title.setText({}, juce::dontSendNotification);
    info.setText({}, juce::dontSendNotification);
    refresh();
}

void PluginPanel::refresh()
{
    const auto& chain = processor.chainView.chain();
    const auto block =
        std::find_if(chain.begin(), chain.end(), [this](const tq::BlockDesc& b) { return b.slot == slot; });
    if (block == chain.end() || block->type != tq::Plugin)
        return;

    juce::String heading;
    juce::StringArray lines;
    const auto live = liveInstance(slot);
    if (live != nullptr)
    {
        heading = tq::host::shownName(*live);
        juce::PluginDescription d;
        if (const auto xml = tq::outside::parseXml(block->plugin); xml != nullptr && d.loadFromXml(*xml))
        {
            d = tq::host::withLv2TextsDecoded(d);
            lines.add((d.manufacturerName.isNotEmpty() ? d.manufacturerName + " · " : juce::String())
                      + d.pluginFormatName);
        }
        if (!tq::host::hasControls(*live))
            lines.add(i18n::tr("Dieses Plugin hat keine Regler und kein eigenes Fenster."));
        const int latency = processor.chainView.pluginLatency(slot);
        lines.add(latency > 0
                      ? i18n::tr("Latenz {0} Samples – wird in der Kette ausgeglichen", { juce::String(latency) })
                      : i18n::tr("Ohne Latenz"));
        lines.add(i18n::tr("Plugins bekommen hier kein Tempo und keinen Transport."));
    }
    else if (processor.chainView.isLoading(slot))
    {
        heading = i18n::tr("Lädt …");
    }
    else if (block->plugin.isNotEmpty())
    {
        heading = tq::host::nameOf(block->plugin);
        lines.add(i18n::tr("Plugin auf diesem Rechner nicht gefunden."));
        lines.add(i18n::tr("Einstellungen bleiben erhalten. Plugin installieren und „Nach Plugins suchen …“."));
    }
    else
    {
        heading = i18n::tr("Kein Plugin gewählt");
        lines.add(i18n::tr("Ein VST3- oder LV2-Effekt an dieser Stelle der Kette,"));
        lines.add(i18n::tr("z. B. ein Delay zwischen Verstärker und Box."));
    }

    title.setText(heading, juce::dontSendNotification);
    info.setText(lines.joinIntoString("\n"), juce::dontSendNotification);
    windowButton.setEnabled(live != nullptr && tq::host::hasControls(*live));
    scanButton.setEnabled(scanner == nullptr || !scanner->running);
}

void PluginPanel::resized()
{
    // Each band is cut from what is left, so a small panel loses its later bands first.
    auto area = getLocalBounds().reduced(4);
    title.setBounds(area.removeFromTop(28));
    info.setBounds(area.removeFromTop(70));
    area.removeFromTop(6);
    auto row = area.removeFromTop(30);
    chooseButton.setBounds(row.removeFromLeft(150));
    row.removeFromLeft(8);
    windowButton.setBounds(row.removeFromLeft(140));
    row.removeFromLeft(8);
    scanButton.setBounds(row.removeFromLeft(170));
    area.removeFromTop(6);
    status.setBounds(area.removeFromTop(90));
}

void PluginPanel::setOwnerWindow(juce::Component* newOwner)
{
    ownerWindow = newOwner;
}

juce::Component& PluginPanel::owner()
{
    return ownerWindow != nullptr ? *ownerWindow.getComponent() : static_cast<juce::Component&>(*this);
}

std::shared_ptr<juce::AudioPluginInstance> PluginPanel::liveInstance(int s) const
{
    return processor.chainView.plugin(s);
}

void PluginPanel::later(std::function<void(PluginPanel&)> call)
{
    juce::Component::SafePointer<PluginPanel> self(this);
    juce::MessageManager::callAsync([self, call = std::move(call)] {
        if (self != nullptr)
            call(*self);
    });
}

void PluginPanel::show(const juce::PopupMenu& menu, juce::Component* target, int itemToShow,
                       std::function<void(PluginPanel&, int)> result)
{
    auto options = juce::PopupMenu::Options();
    options =
        target != nullptr && target->isShowing() ? options.withTargetComponent(target) : options.withMousePosition();
    if (itemToShow > 0)
        options = options.withItemThatMustBeVisible(itemToShow);
    juce::Component::SafePointer<PluginPanel> self(this);
    showMenu(menu, options, [self, result = std::move(result)](int id) {
        if (self != nullptr && id != 0)
            result(*self, id);
    });
}

//==============================================================================
PluginPanel::Chooser PluginPanel::buildChooser(bool showAll) const
{
    Chooser c;
    c.showAll = showAll;
    auto full = tq::host::buildMenu(false);

    const auto types = tq::host::known().getTypes();
    const FavouriteKeys favourites;
    c.favouritesView = !showAll && std::any_of(types.begin(), types.end(), [&](const juce::PluginDescription& d) {
        return favourites.has(d) && tq::host::isUsable(d);
    });

    if (c.favouritesView)
    {
        c.plugins = tq::host::buildMenu(true);
        c.menu = c.plugins.menu;
    }
    else if (full.items.size() < makerListFrom)
    {
        c.plugins = full;
        c.menu = c.plugins.menu;
    }
    else
    {
        // The entries stay reachable through the makers; the list itself shows only them.
        c.menu.addSectionHeader(i18n::tr("Hersteller"));
        juce::Array<int> counts;
        for (const auto& d : full.items)
        {
            const auto maker = makerText(d);
            const int k = c.makers.indexOf(maker);
            if (k < 0)
            {
                c.makers.add(maker);
                counts.add(1);
            }
            else
            {
                counts.getReference(k)++;
            }
        }
        for (int k = 0; k < c.makers.size(); ++k)
            c.menu.addItem(firstMakerId + k, c.makers[k] + "  (" + juce::String(counts[k]) + ")");
    }

    c.menu.addSeparator();
    if (c.favouritesView)
        c.menu.addItem(idShowAll, i18n::tr("Alle Plugins zeigen …"));
    c.menu.addItem(idScan, i18n::tr("Nach Plugins suchen …"));
    c.menu.addItem(idFavourites, i18n::tr("Favoriten wählen …"));
    c.menu.addItem(idHide, i18n::tr("Plugins ausblenden …"));

    if (someInTwoFormats())
    {
        // Linux hosts VST3 and LV2; there is no Audio Unit to prefer.
        const auto preferred = tq::host::preferredFormat();
        c.menu.addSectionHeader(i18n::tr("Plugins in mehreren Formaten"));
        c.menu.addItem(idAllFormats, i18n::tr("Alle Formate zeigen"), true, preferred.isEmpty());
        c.menu.addItem(idOnlyLv2, i18n::tr("Nur LV2 zeigen, wo es das gibt"), true, preferred == "LV2");
        c.menu.addItem(idOnlyVst3, i18n::tr("Nur VST3 zeigen, wo es das gibt"), true, preferred == "VST3");
    }
    return c;
}

void PluginPanel::choosePlugin(bool showAll)
{
    if (tq::host::buildMenu(false).items.isEmpty())
    {
        openChooserAfterScan = true;
        showScanMenu(&chooseButton);
        return;
    }
    auto shown = std::make_shared<Chooser>(buildChooser(showAll));
    show(shown->menu, &chooseButton, 0, [shown](PluginPanel& p, int id) { p.chooserResult(*shown, id); });
}

void PluginPanel::chooserResult(const Chooser& shown, int id)
{
    const bool showAll = shown.showAll;
    switch (id)
    {
        case idScan: showScanMenu(&chooseButton); return;
        case idShowAll: later([](PluginPanel& p) { p.choosePlugin(true); }); return;
        case idFavourites: later([](PluginPanel& p) { p.chooseFavourites(0); }); return;
        case idHide: later([](PluginPanel& p) { p.chooseHidden(0); }); return;
        case idAllFormats:
        case idOnlyLv2:
        case idOnlyVst3:
            setPreferredFormat(id == idAllFormats ? juce::String()
                               : id == idOnlyLv2  ? juce::String("LV2")
                                                  : juce::String("VST3"));
            later([showAll](PluginPanel& p) { p.choosePlugin(showAll); });
            return;
        default: break;
    }
    if (const int k = id - firstMakerId; k >= 0 && k < shown.makers.size())
    {
        const auto maker = shown.makers[k];
        later([maker](PluginPanel& p) { p.chooseFromMaker(maker); });
        return;
    }
    juce::PluginDescription chosen;
    if (shown.plugins.pick(id, chosen))
        loadChosen(chosen);
}

//==============================================================================
juce::PopupMenu PluginPanel::makerMenu(const juce::String& maker, const tq::host::PluginMenu& full) const
{
    juce::PopupMenu menu;
    menu.addSectionHeader(maker);
    const FavouriteKeys favourites;
    for (int i = 0; i < full.items.size(); ++i)
    {
        const auto& d = full.items.getReference(i);
        if (makerText(d) != maker)
            continue;
        juce::String label;
        if (favourites.has(d))
            label << star << " ";
        label << d.name;
        if (twinsOf(full, d) > 1)
            label << " (" << d.pluginFormatName << ")";
        menu.addItem(full.firstId + i, label);
    }
    menu.addSeparator();
    menu.addItem(idBackToMakers, i18n::tr("Zurück zu den Herstellern"));
    return menu;
}

void PluginPanel::chooseFromMaker(const juce::String& maker)
{
    auto full = std::make_shared<tq::host::PluginMenu>(tq::host::buildMenu(false));
    show(makerMenu(maker, *full), &chooseButton, 0, [full](PluginPanel& p, int id) { p.makerResult(*full, id); });
}

void PluginPanel::makerResult(const tq::host::PluginMenu& full, int id)
{
    if (id == idBackToMakers)
    {
        later([](PluginPanel& p) { p.choosePlugin(true); });
        return;
    }
    juce::PluginDescription chosen;
    if (full.pick(id, chosen))
        loadChosen(chosen);
}

//==============================================================================
void PluginPanel::loadChosen(const juce::PluginDescription& description)
{
    // The old plug-in keeps playing until the new one is installed; its window must not come
    // back meanwhile, so the slot is forgotten along with the window.
    windows.erase(slot);
    tq::host::openPluginWindows(processor).erase(slot);
    processor.lastEditMs = processor.clock ? processor.clock() : juce::Time::getMillisecondCounter();

    const auto xml = description.createXml();
    const auto identity = xml->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const int target = slot;
    juce::Component::SafePointer<PluginPanel> self(this);
    processor.loadPluginIntoBlock(target, identity, [self, target, description](juce::String error) {
        if (self == nullptr)
            return;
        // A failure is on the status line already, told by the processor.
        if (error.isEmpty() && self->processor.chainView.holdsPlugin(target, description))
            self->openWindow(target);
        self->refresh();
    });
    refresh();
}

//==============================================================================
juce::PopupMenu PluginPanel::hideMenu(const tq::host::PluginMenu& full) const
{
    juce::PopupMenu menu;
    menu.addSectionHeader(i18n::tr("Klick nimmt das Plugin aus der Liste"));
    for (int i = 0; i < full.items.size(); ++i)
    {
        const auto& d = full.items.getReference(i);
        if (i == 0 || makerText(d) != makerText(full.items.getReference(i - 1)))
            menu.addSectionHeader(makerText(d));
        menu.addItem(firstHideId + i, d.name + " (" + d.pluginFormatName + ")");
    }
    menu.addSeparator();
    menu.addItem(idDone, i18n::tr("Fertig – Plugin wählen …"));
    return menu;
}

void PluginPanel::chooseHidden(int itemToShow)
{
    auto full = std::make_shared<tq::host::PluginMenu>(tq::host::buildMenu(false));
    show(hideMenu(*full), &chooseButton, itemToShow, [full](PluginPanel& p, int id) { p.hideResult(*full, id); });
}

void PluginPanel::hideResult(const tq::host::PluginMenu& full, int id)
{
    if (id == idDone)
    {
        later([](PluginPanel& p) { p.choosePlugin(false); });
        return;
    }
    const int i = id - firstHideId;
    if (i < 0 || i >= full.items.size())
        return;
    const auto entry = full.items[i];
    auto& list = tq::host::known();
    for (const auto& type : list.getTypes())
        if (type.fileOrIdentifier == entry.fileOrIdentifier
            || (type.pluginFormatName == entry.pluginFormatName && type.name == entry.name
                && type.manufacturerName == entry.manufacturerName))
        {
            list.addToBlacklist(type.fileOrIdentifier);
            list.removeType(type);
        }
    tq::host::saveKnown();
    processor.setStatus(i18n::tr("Ausgeblendet: {0} (zurückholen: „Nach Plugins suchen …“)", { entry.name }), false);
    refresh();
    later([id](PluginPanel& p) { p.chooseHidden(id); });
}

//==============================================================================
juce::PopupMenu PluginPanel::favouritesMenu(const tq::host::PluginMenu& full) const
{
    juce::PopupMenu menu;
    menu.addSectionHeader(i18n::tr("Klick setzt oder entfernt den Stern"));
    const FavouriteKeys favourites;
    for (int i = 0; i < full.items.size(); ++i)
    {
        const auto& d = full.items.getReference(i);
        if (i == 0 || makerText(d) != makerText(full.items.getReference(i - 1)))
            menu.addSectionHeader(makerText(d));
        const bool favourite = favourites.has(d);
        menu.addItem(firstFavouriteId + i, (favourite ? star : hollowStar) + "  " + d.name, true, favourite);
    }
    menu.addSeparator();
    menu.addItem(idDone, i18n::tr("Fertig – Plugin wählen …"));
    return menu;
}

void PluginPanel::chooseFavourites(int itemToShow)
{
    auto full = std::make_shared<tq::host::PluginMenu>(tq::host::buildMenu(false));
    show(favouritesMenu(*full), &chooseButton, itemToShow,
         [full](PluginPanel& p, int id) { p.favouritesResult(*full, id); });
}

void PluginPanel::favouritesResult(const tq::host::PluginMenu& full, int id)
{
    if (id == idDone)
    {
        later([](PluginPanel& p) { p.choosePlugin(false); });
        return;
    }
    const int i = id - firstFavouriteId;
    if (i < 0 || i >= full.items.size())
        return;
    const auto key = tq::host::favouriteKey(full.items.getReference(i));
    auto& favs = tq::host::favourites();
    if (favs.contains(key))
        favs.removeString(key);
    else
        favs.add(key);
    tq::host::saveFavourites();
    later([id](PluginPanel& p) { p.chooseFavourites(id); });
}
