/*
 * Stateless helpers that test clicks, look up colours, shape texts and pass band edits and edit
 * times on to the processor.
 */
#include "ui/panels/PanelCommon.h"

#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "ui/common/Morvel.h"

#include <array>
#include <cmath>

namespace panels
{
bool isPopupClick(const juce::ModifierKeys& mods)
{
    return mods.isRightButtonDown() || (mods.isLeftButtonDown() && mods.isCtrlDown());
}

bool isPopupClick(const juce::MouseEvent& event)
{
    return isPopupClick(event.mods);
}

float headingKerning(float factor)
{
    return morvel::headingKerning(factor);
}

juce::Colour accentOf(int type)
{
    const auto& accents = morvel::blockAccents;
    // Types outside the table, negative ones included, share one fallback colour.
    if (type < 0 || type >= static_cast<int>(accents.size()))
        return juce::Colour(morvel::otherBlockAccent);
    return juce::Colour(accents[static_cast<std::size_t>(type)]);
}

bool writeBand(TonquaderProcessor& processor, int slot, int index, const eq::BandSettings& band)
{
    return processor.setBlockBand(slot, index, band);
}

void stampEdit(TonquaderProcessor& processor)
{
    // A clock set on the processor takes precedence over the system's millisecond counter.
    processor.lastEditMs = processor.clock ? processor.clock() : juce::Time::getMillisecondCounter();
}

juce::String nameOfPath(const juce::String& path)
{
    // Backslashes become slashes first, so one search finds either separator; a path with none
    // comes back whole.
    return path.replaceCharacter('\\', '/').fromLastOccurrenceOf("/", false, false);
}

juce::String gainText(double db)
{
    if (std::abs(db) < 0.05)
        db = 0.0; // no "-0.0"
    // For example 3.0 gives "+3.0 dB" and -0.04 gives "0.0 dB".
    return (db > 0.05 ? "+" : "") + juce::String(db, 1) + " dB";
}
} // namespace panels
