#pragma once
// A processor with a chain built for a test, and the items of a popup menu as a table.
#include "app/TonquaderProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tq::test
{
/** One popup-menu entry as the user sees it. */
struct MenuEntry
{
    int id = 0;
    juce::String text;
    bool enabled = true;
    bool ticked = false;
    bool header = false;
    bool separator = false;
    bool columnBreak = false;
};

inline std::vector<MenuEntry> entries(const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        out.push_back({ item.itemID, item.text, item.isEnabled, item.isTicked, item.isSectionHeader, item.isSeparator,
                        item.shouldBreakAfter });
    }
    return out;
}

inline const MenuEntry* entry(const std::vector<MenuEntry>& list, int id)
{
    for (const auto& e : list)
        if (e.id == id && !e.header && !e.separator)
            return &e;
    return nullptr;
}

/** Empties the processor's chain. */
inline void clearChain(TonquaderProcessor& processor)
{
    while (!processor.engine.chain.empty())
        processor.engine.removeBlock(processor.engine.chain.front().slot);
}

inline tq::BlockDesc* blockOf(TonquaderProcessor& processor, int slot)
{
    for (auto& b : processor.engine.chain)
        if (b.slot == slot)
            return &b;
    return nullptr;
}

inline int placeOf(TonquaderProcessor& processor, int slot)
{
    const auto* b = blockOf(processor, slot);
    int place = 0;
    for (const auto& other : processor.engine.chain)
    {
        if (other.slot == slot)
            return place;
        if (b != nullptr && other.lane == b->lane)
            ++place;
    }
    return -1;
}
} // namespace tq::test
