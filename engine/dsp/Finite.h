#pragma once

#include <cstdint>
#include <cstring>

namespace dsp
{
/** Infinity or NaN, tested on the bits so it holds under any floating-point options.
    Real-time safe; shared by the effects and the engine's chain guard. */
inline bool nonFinite(float x) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}
} // namespace dsp
