#pragma once

namespace tuner
{
/** Length of the engine's tuner ring (`tq::AmpEngine::tunerRing`): the audio thread writes the
    raw input into it and the tuner's analyser reads the newest samples back. A power of two,
    so the write index wraps by masking with `ringMask`. */
inline constexpr int ringLength = 65536;
inline constexpr int ringMask = ringLength - 1;
static_assert((ringLength & ringMask) == 0, "the ring index wraps by masking");
} // namespace tuner
