#include "ui/panels/PanelCommon.h"

#include "base/I18n.h"
#include "app/TonquaderProcessor.h"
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
    static constexpr std::array<std::uint32_t, 20> accents {
        0xffff7a2a, 0xff2aa7ff, 0xff4fd18b, 0xffb07cff, 0xff3fd0d4, 0xffe8c547, 0xffff6fa8,
        0xff2aa6c9, 0xffff8f3f, 0xffd77bff, 0xff9a7bff, 0xff6fd6ff, 0xff57e0b4, 0xff7fb8ff,
        0xffc6e85a, 0xffff5a4f, 0xffd0d6e0, 0xfff0a0ff, 0xff8fd0c8, 0xffff4f7a,
    };
    if (type < 0 || type >= static_cast<int>(accents.size()))
        return juce::Colour(0xff4fd18bu);
    return juce::Colour(accents[static_cast<std::size_t>(type)]);
}

bool writeBand(TonquaderProcessor& processor, int slot, int index, const eq::BandSettings& band)
{
    return processor.setBlockBand(slot, index, band);
}

void stampEdit(TonquaderProcessor& processor)
{
    processor.lastEditMs = processor.clock ? processor.clock() : juce::Time::getMillisecondCounter();
}

juce::String nameOfPath(const juce::String& path)
{
    return path.replaceCharacter('\\', '/').fromLastOccurrenceOf("/", false, false);
}

juce::String gainText(double db)
{
    if (std::abs(db) < 0.05)
        db = 0.0; // no "-0.0"
    return (db > 0.05 ? "+" : "") + juce::String(db, 1) + " dB";
}
} // namespace panels
