#pragma once

#include <array>

/** The equaliser band every block carries: its settings record, the filter design shared by the
    audio path and the response graph, and the per-band audio processor. Plain C++ so the design
    can be called from any thread and the header needs no JUCE. */
namespace eq
{
/** One equaliser band as stored in a block record and copied to the audio thread.
    Frequency in Hz, gain in dB. The five dynamic fields are carried along unchanged; the band
    filters both channels with no dynamic gain at these defaults, and the processing ignores them. */
struct BandSettings
{
    bool on = false;
    /** 0 bell, 1 low shelf, 2 high shelf, 3 low cut, 4 high cut, 5 notch, 6 band pass; others pass. */
    int type = 0;
    float freq = 1000.0f;
    /** Used by bell and shelves only. */
    float gain = 0.0f;
    float q = 0.707f;
    /** Index into kSlopes, low and high cut only. */
    int slope = 1;
    float dynRange = 0.0f;
    float dynThreshold = -24.0f;
    float dynAttack = 10.0f;
    float dynRelease = 120.0f;
    /** 0 = both channels. */
    int channels = 0;
};

/** Slopes of the low and high cuts in dB per octave, by slope index; the order is slope / 6. */
inline constexpr std::array<int, 6> kSlopes { 6, 12, 18, 24, 36, 48 };

/** One filter section. Second order: a trapezoidal state-variable filter whose analogue
    response is m0 + (m1·s + m2) / (s² + k·s + 1) with s normalised to the pre-warped cutoff g.
    First order: a one-pole low pass (or high pass) with G = g / (1 + g). The default passes. */
struct Section
{
    bool firstOrder = false;
    bool highPass = false;
    double g = 0.0;
    double k = 1.0;
    double m0 = 1.0;
    double m1 = 0.0;
    double m2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double a3 = 0.0;
    double G = 0.0;
};

/** A band's filter: `count` sections in use, run in order; 0 means no filtering. */
struct Cascade
{
    std::array<Section, 4> sections {};
    int count = 0;
};

/** Gains beyond this are taken as this; far above anything the editor offers, it keeps every
    coefficient finite even for a damaged preset. */
inline constexpr float kMaxGainDb = 48.0f;

/** Designs the filter of one band. `gainDb` replaces the settings' gain (the audio path passes
    its smoothed gain); type, frequency, quality and slope come from the settings. Frequencies are
    limited to 10 Hz … 0.49 · sampleRate, qualities to 0.025 … 40, slopes to 0 … 5, gains to
    ±kMaxGainDb; a value that is not a number reads as the default band's, and a sample rate that
    is not positive gives no filtering. Pure and allocation-free; any thread. */
Cascade design(const BandSettings& settings, float gainDb, double sampleRate) noexcept;

/** The audio processor of one band: filters two channels in place, gliding towards `target`
    in 16-sample steps (30 % of the remaining way per step, geometric for frequency and
    quality, linear for gain) and fading in and out over four steps when switched.
    Belongs to the audio thread; the owner sets `sampleRate` and writes `target` there.
    Copyable, so a rebuilt chain can carry the filter states of a block that stays. */
struct Band
{
    Band() = default;
    Band(double rate, const BandSettings& settings) noexcept : sampleRate(rate), target(settings) {}

    /** Filters `numSamples` samples of both channels in place. Real-time safe: no allocation,
        no locks, no exceptions. A null channel pointer is left out. */
    void process(float* left, float* right, int numSamples) noexcept;

    double sampleRate = 48000.0;
    /** The settings to glide towards, written by the owner. */
    BandSettings target {};
    /** The smoothed settings in use; always within the design's limits. */
    BandSettings current {};
    /** Filter states per section and channel: ic1, ic2. */
    double states[4][2][2] {};
    /** Level detector states (ic1, ic2 each); idle while the dynamic range is 0. */
    double detector[2][2] {};
    double envelope = 0.0;
    /** Dynamic gain in dB; stays 0 while the dynamic range is 0. */
    float dynGain = 0.0f;
    /** Detector level in dB, −120 when idle. */
    float detectorDb = -120.0f;
    /** Share of the filtered signal, 0 … 1. */
    float fade = 0.0f;
    /** False until the first process call, which adopts the target without gliding. */
    bool started = false;

private:
    void clearStates() noexcept;
    void glideTowards(const BandSettings& goal) noexcept;
    const Cascade& cascadeFor(const BandSettings& settings) noexcept;

    // The last design and what it was made from.
    Cascade cascade {};
    BandSettings designed {};
    double designedRate = 0.0;
    bool designValid = false;
};
} // namespace eq
