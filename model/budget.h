#pragma once
// What one model may ask of memory and time. Model files come from a public catalogue: a few
// bytes of config can ask for gigabytes of history or minutes of prewarm, so every
// architecture works out in 64 bits what its shape needs before it sizes anything, and refuses
// files above these bounds.
//
// The bounds sit far above every real capture: the largest standard WaveNets (16 channels,
// two arrays of dilations 1 to 512, kernel 3) hold about 130,000 floats of history and prewarm
// about 4,100 samples; an LSTM prewarms half a second (24,000 samples at 48 kHz); ConvNets
// with dilations up to 512 hold under a million floats; a one-second Linear response at 48 kHz
// about 1.6 million. And far below harm: 128 MiB of history and 40 seconds of silence at
// 48 kHz per model.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tq::budget
{
/** Floats of input history and impulse response one model may hold (128 MiB). */
constexpr std::int64_t kMaxHistoryFloats = std::int64_t { 1 } << 25;
/** Samples of silence one prewarm may run. */
constexpr std::int64_t kMaxPrewarmSamples = std::int64_t { 1920000 };

/** Throws Error (std::runtime_error at load, std::length_error where a Reset sizes) naming the
    architecture when `floats` (computed in double, so that no product of file values can
    overflow) is above kMaxHistoryFloats. */
template <typename Error = std::runtime_error>
inline void check_history(const std::string& architecture, double floats)
{
    if (!(floats <= static_cast<double>(kMaxHistoryFloats)))
        throw Error(architecture + ": the model needs "
                    + (floats < 9.0e18 ? std::to_string(static_cast<std::int64_t>(floats)) : std::string("too many"))
                    + " floats of history, more than the limit of " + std::to_string(kMaxHistoryFloats));
}

/** Throws Error naming the architecture when a prewarm of `samples` is above kMaxPrewarmSamples. */
template <typename Error = std::runtime_error>
inline void check_prewarm(const std::string& architecture, double samples)
{
    if (!(samples <= static_cast<double>(kMaxPrewarmSamples)))
        throw Error(architecture + ": the model needs a prewarm of "
                    + (samples < 9.0e18 ? std::to_string(static_cast<std::int64_t>(samples)) : std::string("too many"))
                    + " samples, more than the limit of " + std::to_string(kMaxPrewarmSamples));
}
} // namespace tq::budget
