#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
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

// Widgets: faint button face, selections, the value bar of a slider and disabled icons.
inline constexpr std::uint32_t buttonFace = 0x14ffffff;
inline constexpr std::uint32_t textSelection = 0x662aa7ff;
inline constexpr std::uint32_t selectionFill = 0x592aa7ff;
inline constexpr std::uint32_t fileSelectionFill = 0x732aa7ff;
inline constexpr std::uint32_t barFill = 0x612aa7ff;
inline constexpr std::uint32_t barFillHot = 0x8c2aa7ff;
inline constexpr std::uint32_t disabledIcon = 0x59a9bbd6;

// Panels, lists and their secondary text over the window's gradient.
inline constexpr std::uint32_t panelBody = 0x8c061430;
inline constexpr std::uint32_t treeBackground = 0x99061430;
inline constexpr std::uint32_t rowBody = 0xb20a2147;
inline constexpr std::uint32_t badgeShade = 0x99000000;
inline constexpr std::uint32_t dimText = 0xb2a9bbd6;
inline constexpr std::uint32_t missingMark = 0x80a9bbd6;
inline constexpr std::uint32_t missingText = 0x99a9bbd6;

// The main window: tabs, title, status line, drop target, the gate's arrow, the muted-input notice.
inline constexpr std::uint32_t tabOn = 0xff2185cc;
inline constexpr std::uint32_t titleRule = 0xff2f7fc4;
inline constexpr std::uint32_t errorText = 0xffff7a6a;
inline constexpr std::uint32_t dropHighlight = 0x1a2aa7ff;
inline constexpr std::uint32_t moreArrow = 0xffb8c7e0;
inline constexpr std::uint32_t moreArrowDown = 0xffffc94a;
inline constexpr std::uint32_t noticeBody = 0xffffe2a0;
inline constexpr std::uint32_t noticeText = 0xff1b1d21;
inline constexpr std::uint32_t signIn = 0xff2080c4;

// Chain tiles: a missing file or a tile about to be removed, and the accent of each block type.
inline constexpr std::uint32_t warning = 0xffff8a7a;
inline constexpr std::uint32_t removeShade = 0x59e0503c;
inline constexpr std::uint32_t otherBlockAccent = 0xff4fd18b;

/** Accent of each block type, indexed by `tq::BlockType`. */
inline constexpr std::array<std::uint32_t, 20> blockAccents {
    sunOrange,  softBlue,   0xff4fd18b, 0xffb07cff, 0xff3fd0d4, 0xffe8c547, 0xffff6fa8,
    0xff2aa6c9, 0xffff8f3f, 0xffd77bff, 0xff9a7bff, 0xff6fd6ff, 0xff57e0b4, 0xff7fb8ff,
    0xffc6e85a, 0xffff5a4f, 0xffd0d6e0, 0xfff0a0ff, 0xff8fd0c8, 0xffff4f7a,
};

// The equaliser graph.
inline constexpr std::uint32_t graphBody = 0xcc061430;
inline constexpr std::uint32_t gridLine = 0xb21d3b66;
inline constexpr std::uint32_t gridLabel = 0xcca9bbd6;
inline constexpr std::uint32_t curveFill = 0x1affcf3f;

/** Colour of each of the eight equaliser bands. */
inline constexpr std::array<std::uint32_t, 8> eqBandColours { 0xffff6b6b, 0xffffa94d, 0xffffd43b, 0xff69db7c,
                                                              0xff38d9a9, 0xff4dabf7, 0xff9775fa, 0xfff783ac };

// Tuner and looper.
inline constexpr std::uint32_t inTune = 0xff3ddc84;
inline constexpr std::uint32_t inTuneStripe = 0xe63ddc84;
inline constexpr std::uint32_t outOfTune = 0xffff6a4a;
inline constexpr std::uint32_t recordOn = 0xffe0384f;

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
