#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

/** The window's drawing style: palette, fonts and file icons. Message thread. */
namespace morvel
{
inline constexpr std::uint32_t cardLine2 = 0xff2f5f9e;
inline constexpr std::uint32_t softBlue = 0xff2aa7ff;
inline constexpr std::uint32_t cardText = 0xffa9bbd6;
inline constexpr std::uint32_t cardHi = 0xffcfe3ff;
inline constexpr std::uint32_t sunYellow = 0xffffcf3f;
inline constexpr std::uint32_t sunOrange = 0xffff7a2a;

// Fixed colours used by value in the drawing code.
inline constexpr std::uint32_t deepNavy = 0xff061430;
inline constexpr std::uint32_t trackBlue = 0xff1d3b66;
inline constexpr std::uint32_t buttonTop = 0xff12386e;
inline constexpr std::uint32_t buttonBottom = 0xff0a2147;
inline constexpr std::uint32_t knobTop = 0xff415f8b;
inline constexpr std::uint32_t arrowBlue = 0xff8fd0ff;
inline constexpr std::uint32_t presetGreen = 0xff5fd38a;
inline constexpr std::uint32_t clipRed = 0xffff4a3a;
inline constexpr std::uint32_t pressShade = 0x33000000;
inline constexpr std::uint32_t cardBody = 0xb2061430;

/** The kind of a file for its icon. */
enum class FileKind : int
{
    folder = 0,
    model = 1,
    impulseResponse = 2,
    preset = 3
};

/** The font of every custom-drawn text: the program's own typeface for the language in use,
    height in pixels, style bits (bit 0 bold, 2 or more italic). */
juce::Font font(float height, int style);

/** The bold font of a section heading: `height` pixels with the extra letter spacing `kerning`
    in scripts with capitals. Hindi and Chinese get no spacing (it tears Devanagari apart and
    strands the ideographs) and Chinese a sixth more height, since its glyphs, which have no
    bold face, would otherwise read smaller than the Latin capitals of the other languages. */
juce::Font headingFont(float height, float kerning);

/** The extra letter spacing `headingFont` uses for the language in use. */
float headingKerning(float kerning);

/** The 10 × 10 icon of a file kind at the area's top-left corner; the colour matters for
    folders only (a transparent one draws the default folder colour). */
void drawFileIcon(juce::Graphics& g, juce::Rectangle<float> area, FileKind kind, juce::Colour colour);

/** The kind of a file by its name: ".nam"/".pnam" models, ".tonq" presets, anything else an
    impulse response. */
FileKind fileKindOf(const juce::File& file, bool isDirectory);
} // namespace morvel
