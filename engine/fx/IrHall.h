#pragma once

#include "engine/Chain.h"
#include "engine/Convolver.h"
#include "engine/fx/FxCommon.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>

namespace tq::fx
{
/** The convolution reverb of an impulse-response reverb block: the hall response loaded from
    a file and the convolvers built from it. The loading side fills `source` and `sourceRate`
    and calls `rebuild`; the audio side runs the active convolver.

    Convolvers travel message thread → `pending` → active (audio) → fading (audio, one
    crossfade) → `retired` → deleted by `releaseRetired` (message thread). The audio thread
    never deletes one. */
struct IrHall
{
    IrHall() = default;
    ~IrHall();
    IrHall(const IrHall&) = delete;
    IrHall& operator=(const IrHall&) = delete;

    /** The convolver for the current source and parameters (reverse, length, size), resampled
        to `rate`; null for an empty, silent or rate-less source. Message thread. */
    std::unique_ptr<Convolver> build(const std::array<float, kBlockParams>& params) const;

    /** Builds a convolver for the current source and parameters and hands it to the audio
        thread (an untaken earlier one is deleted). Message thread. */
    void rebuild(const std::array<float, kBlockParams>& params);

    /** Frees the convolvers the audio thread handed back. Message thread. */
    void releaseRetired();

    /** Drops every convolver and builds the active one anew for `sampleRate`; sizes the
        pre-delay line. Message thread, while the audio thread does not run this state. */
    void prepare(double sampleRate, const std::array<float, kBlockParams>& params);

    /** Runs the reverb in place on n samples; `inputOn` is the input ramp's target (0 while
        the tail rings out, when the dry signal is kept whole). Audio thread. */
    void process(float* left, float* right, int n, const float* params, float inputOn) noexcept;

    /** Samples of quiet the reverb must see before a switched-off block stops: a second, or
        the response's length when longer. */
    int tailSamples() const noexcept;

    /** Chain rate of the last prepare. */
    double rate = 48000.0;
    /** The loaded hall response, mono or the first two channels of its file. */
    juce::AudioBuffer<float> source;
    /** Sample rate of `source`; 0 while it is empty. */
    double sourceRate = 0.0;

    std::unique_ptr<Convolver> active;
    std::unique_ptr<Convolver> fading;
    std::atomic<Convolver*> pending { nullptr };
    std::array<std::atomic<Convolver*>, 8> retired {};
    /** A convolver exists for the current source and parameters. */
    std::atomic<bool> ready { false };
    /** Length of the longest response that may still sound, for the tail. */
    std::atomic<int> irLength { 0 };
    /** Samples since the last switch of convolvers. */
    int crossfade = 0;
    DelayLines preDelay;
    int write = 0;
    float lowCut[2] {};
    float highCut[2] {};
    InputRamp dryRamp;
    InputRamp ramp;
    SilenceCounter silence;

    static constexpr int kSubBlock = 256;
    static constexpr int kCrossfade = 2048;

  private:
    /** Puts a convolver into the first empty retired slot; false when all eight are full. */
    bool retire(Convolver* convolver) noexcept;

    std::array<float, kSubBlock> inL {}, inR {}, wetL {}, wetR {}, oldL {}, oldR {};
};
} // namespace tq::fx
