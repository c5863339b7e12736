#pragma once

#include <cstddef>

namespace tq
{
/** A slot number, already checked against the slot count, as an index of the per-slot arrays. */
constexpr std::size_t at(int slot) noexcept
{
    return static_cast<std::size_t>(slot);
}
} // namespace tq
