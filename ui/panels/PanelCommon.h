#pragma once

#include "engine/dsp/Equaliser.h"
#include "ui/common/Morvel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

class TonquaderProcessor;

/** Small pieces the block panels share: the popup click, headings, accent colours and the
    one way a single equaliser band reaches the audio thread. Message thread. */
namespace panels
{
/** The click that opens a context or MIDI-learn menu: the right button, or the left button
    with Ctrl held. JUCE's own popup test knows only the right button on Linux, and a Mac
    user's Ctrl-click habit should keep working here. */
bool isPopupClick(const juce::MouseEvent& event);
bool isPopupClick(const juce::ModifierKeys& mods);

/** Colour of the capital headings of the panels. */
inline constexpr std::uint32_t headingColour = morvel::arrowBlue;

/** Extra letter spacing of a capital heading, as `morvel::headingKerning`. */
float headingKerning(float factor);

/** Accent colour of a block type (tile side bar, power button). */
juce::Colour accentOf(int type);

/** Stores band `index` (0 … 7) of the block in `slot` in its record and in the slot's
    control record (under its lock, then the change counter), nothing else. False when no
    block has the slot or the index is out of range. */
bool writeBand(TonquaderProcessor& processor, int slot, int index, const eq::BandSettings& band);

/** Stamps the processor's last-edit time, by which the undo history groups edits: for
    results of menus and dialogs, which open in windows the main window's watcher misses. */
void stampEdit(TonquaderProcessor& processor);

/** The last part of a stored path, whichever separator it was written with. */
juce::String nameOfPath(const juce::String& path);

/** Gain text of the equaliser controls: "+" above 0.05, one decimal, " dB". */
juce::String gainText(double db);
} // namespace panels
