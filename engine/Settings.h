#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tq
{
/** The global host parameters of one audio block, filled by the audio callback at the start of
    every block and valid for that block only. The chain reads `normalize`, the branch mix
    (level, balance and mute of A and B) and `tempo`; the other fields serve the stages the
    audio callback runs around the chain. Gains and thresholds in dB, times in ms, balances
    −1 … 1. */
struct Settings
{
    float input = 0.0f;
    float gate = -100.0f;
    float gateRange = -90.0f;
    float gateAttack = 1.0f;
    float gateHold = 50.0f;
    float gateRelease = 60.0f;
    float output = 0.0f;
    bool normalize = true;
    bool calibrate = false;
    /** Interface level in dBu. */
    float interface = 12.0f;
    float levelA = 0.0f;
    float panA = 0.0f;
    float levelB = 0.0f;
    float panB = 0.0f;
    bool muteA = false;
    bool muteB = false;
    float pan = 0.0f;
    float limiter = 0.0f;
    /** Beats per minute: the host's tempo when it reports one above 1 BPM, else 120. */
    double tempo = 120.0;
    /** The host position of this block as handed to hosted plug-ins; null when the host gave
        none. */
    const juce::AudioPlayHead::PositionInfo* position = nullptr;
};
} // namespace tq
