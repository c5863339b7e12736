#pragma once

#include "engine/AmpEngine.h"
#include "engine/Chain.h"
#include "engine/EffectParams.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** The one table of the built-in effects: a row per effect holds its block type and effect
    kind, its persisted id and display name, its parameter table, the one-line summary of a
    block, the text of its card in the window, what the effect panel shows beside the
    parameters, and the functions that run its part of an effect state. The block type's id
    table, fx::kindOf, fx::params, the effect state, the panels and the window all read it, so
    a new effect is its own files in engine/fx/ and one row here.

    The table is constant: it is complete before any code runs and never changes, so every
    thread may read it; the audio thread only calls a row's runner functions. */
namespace tq::fx
{
/** The tooltip of one parameter, by key; German source text, translated where shown. */
struct Tip
{
    const char* key = nullptr;
    const char* text = nullptr;
};

/** Keys of parameters the panel shows greyed out for the current values; unused entries are
    null. */
struct KeyList
{
    std::array<const char*, 6> keys {};
};

/** What the effect panel shows of an effect beyond its parameter table: data, never controls.
    The panel decides how to draw it. */
struct PanelInfo
{
    /** A tap-tempo button sets parameter 0 (the time in ms) and 1 (the tempo sync, to free). */
    bool tapTempo = false;
    /** The looper's transport buttons write parameter 0 and follow it. */
    bool loopButtons = false;
    /** Edits of the first n parameters rebuild the effect's hall once they have rested;
        0 for effects without one. */
    int rebuildParams = 0;
    /** Caption of the live readout (German source); null for effects without a readout. */
    const char* readoutCaption = nullptr;
    /** The readout's value from the effect state. Message thread. */
    float (*readout)(const AmpEngine::FxResource& state) = nullptr;
    /** The readout's text for a value. */
    juce::String (*readoutText)(float value) = nullptr;
    /** Parameters without effect at these values; null when every parameter always acts. */
    KeyList (*inactive)(const std::array<float, kBlockParams>& params) = nullptr;
    /** Tooltips of the parameters; unused entries are null. */
    std::array<Tip, kBlockParams> tips {};
};

/** The card the window shows for a selected effect block: a title and up to two lines, German
    source texts. A null title: the window writes the card itself (the file-taking IR hall). */
struct Card
{
    const char* title = nullptr;
    std::array<const char*, 2> lines {};
};

/** The sections of the menu that adds a block, in menu order. */
enum class MenuGroup : int
{
    pedals = 0,
    pitch = 1,
    modulation = 2,
    space = 3,
    tools = 4
};

/** Where the menu that adds a block lists an effect: its section, its place within the
    section (lower first) and its text (German source). */
struct MenuItem
{
    MenuGroup group = MenuGroup::tools;
    int place = 0;
    const char* text = nullptr;
};

/** How an effect state runs the effect's part. Set up and rebuilt on the message thread;
    process and tailFinished on the audio thread, where they allocate, lock and throw nothing. */
struct Runner
{
    /** Prepares the part for a rate with the block's parameters. */
    void (*prepare)(AmpEngine::FxResource& state, double sampleRate,
                    const std::array<float, kBlockParams>& params) = nullptr;
    /** Runs the part in place on n samples; `bpm` is at least 20, `inputOn` 1 or 0 (a
        ringing effect switched off). */
    void (*process)(AmpEngine::FxResource& state, float* left, float* right, int n, const float* params, double bpm,
                    float inputOn) noexcept = nullptr;
    /** For effects that ring out after they are switched off: whether the tail has died away.
        Null for effects without a tail, which are faded instead. */
    bool (*tailFinished)(const AmpEngine::FxResource& state) noexcept = nullptr;
    /** Rebuilds the effect's hall from the block's parameters; null for effects without one. */
    void (*rebuild)(AmpEngine::FxResource& state, const std::array<float, kBlockParams>& params) = nullptr;
};

/** One built-in effect. */
struct Effect
{
    BlockType type;
    Kind kind;
    /** The id presets and projects store for the block type. */
    const char* id;
    /** The display name of the block type (German source). */
    const char* name;
    /** The parameter table, in the order of a block's twelve parameters; built on first use. */
    const std::vector<ParamSpec>& (*params)();
    /** The one-line summary of a block's settings with the block's table and values. */
    juce::String (*summary)(const std::vector<ParamSpec>& specs, const std::array<float, kBlockParams>& params);
    Card card;
    MenuItem menu;
    PanelInfo panel;
    Runner run;
};

/** Every built-in effect, in the order of fx::Kind. */
const std::array<Effect, kindCount>& effects() noexcept;

/** The row of a block type (tq::BlockType as int); null for types that are not built-in
    effects and values outside the types. */
const Effect* effectOf(int blockType) noexcept;

/** The row of a kind; a value outside the sixteen kinds gives the hall's row. */
const Effect& effect(Kind kind) noexcept;

/** The one-line summary of an effect block's settings; empty for other types. Message
    thread. */
juce::String summary(int blockType, const std::array<float, kBlockParams>& params);
} // namespace tq::fx
