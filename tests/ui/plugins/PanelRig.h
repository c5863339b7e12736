#pragma once
// A plug-in panel on a processor with one plug-in block, in a private home whose known list
// the test fills. Menus are recorded instead of shown, so a test reads them item by item and
// answers them through their handlers.
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "host/Host.h"
#include "support/MessageLoop.h"
#include "support/PluginDescriptions.h"
#include "support/TempHome.h"
#include "ui/plugins/PluginPanel.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

namespace tq::test
{
/** A text from a UTF-8 literal (juce::String takes plain literals as ASCII only). */
inline juce::String u(const char* text)
{
    return juce::String::fromUTF8(text);
}

/** One shown menu: its items and section headers in order and the handler of its result. */
struct ShownMenu
{
    juce::PopupMenu menu;
    int itemToShow = 0;
    std::function<void(int)> handler;

    /** Labels in order; section headers in brackets, separators as "-", ticked items with a
        leading "+". */
    juce::StringArray lines() const
    {
        juce::StringArray out;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSectionHeader)
                out.add("[" + item.text + "]");
            else if (item.isSeparator)
                out.add("-");
            else
                out.add((item.isTicked ? "+" : "") + item.text);
        }
        return out;
    }

    /** The id of the item with this label; 0 when there is none. */
    int idOf(const juce::String& label) const
    {
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (!it.getItem().isSectionHeader && it.getItem().text == label)
                return it.getItem().itemID;
        return 0;
    }

    juce::Array<int> ids() const
    {
        juce::Array<int> out;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (!it.getItem().isSectionHeader && !it.getItem().isSeparator)
                out.add(it.getItem().itemID);
        return out;
    }
};

struct PanelRig
{
    PanelRig()
    {
        i18n::setPreference("de"); // menus are read in the source language
        host::known();             // this home's (missing) list
        host::favourites().clear();
        processor = std::make_unique<TonquaderProcessor>();
        processor->setRateAndBufferSizeDetails(48000.0, 256);
        processor->prepareToPlay(48000.0, 256);
        slot = processor->engine.addBlock(tq::Plugin, tq::Lane::Front, -1, -1);
        panel = makePanel();
    }

    ~PanelRig()
    {
        panel.reset();
        processor.reset();
    }

    std::unique_ptr<PluginPanel> makePanel()
    {
        auto made = std::make_unique<PluginPanel>(*processor);
        made->showMenu = [this](const juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                std::function<void(int)> handler) {
            shown.push_back({ menu, options.getItemThatMustBeVisible(), std::move(handler) });
        };
        made->slot = slot;
        made->setSize(500, 260);
        return made;
    }

    /** Adds types to the known list. */
    void know(std::initializer_list<juce::PluginDescription> types)
    {
        for (const auto& d : types)
            host::known().addType(d);
    }

    /** The last menu shown; fails the test when none was. */
    ShownMenu& last()
    {
        if (shown.empty())
        {
            ADD_FAILURE() << "no menu was shown";
            static ShownMenu none;
            return none;
        }
        return shown.back();
    }

    /** Answers the last menu with an id, then runs what it posted. */
    void answer(int id)
    {
        const auto handler = last().handler;
        handler(id);
        settle();
    }

    /** Runs posted calls. */
    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); }

    juce::File settingsFile(const char* name) const { return home.settingsFolder().getChildFile(name); }

    TempHome home;
    std::unique_ptr<TonquaderProcessor> processor;
    int slot = -1;
    std::vector<ShownMenu> shown;
    std::unique_ptr<PluginPanel> panel;
};
} // namespace tq::test
