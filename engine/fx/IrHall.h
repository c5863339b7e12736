#pragma once

#include "engine/Chain.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace tq::fx
{
/** The convolution reverb of an impulse-response reverb block: the hall response loaded from
    a file and the convolvers built from it. The loading side fills `source` and `sourceRate`
    and calls `rebuild`; the audio side runs the active convolver. */
struct IrHall
{
    /** Builds a convolver for the current source and parameters and hands it to the audio
        thread. Message thread. */
    void rebuild(const std::array<float, kBlockParams>& params);

    /** Frees the convolvers the audio thread handed back. Message thread. */
    void releaseRetired();

    /** Chain rate of the last prepare. */
    double rate = 48000.0;
    /** The loaded hall response, mono or the first two channels of its file. */
    juce::AudioBuffer<float> source;
    /** Sample rate of `source`; 0 while it is empty. */
    double sourceRate = 0.0;
};
} // namespace tq::fx
