#include "engine/dsp/HeapBuf.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
// How much to allocate for a used size of s bytes. Large granularities round the block so
// that the allocation plus a typical allocator header fills whole 4 KiB pages.
std::int64_t allocationFor(std::int64_t s, std::int64_t granularity)
{
    if (granularity < 4096)
        return s + std::max(s / 2, granularity);
    const std::int64_t page = 4096;
    const std::int64_t extra = std::min((std::max(s / 2, granularity) / page) * page, std::int64_t { 4194304 });
    return ((s + extra + 96) / page) * page - 96;
}
} // namespace

WDL_HeapBuf::WDL_HeapBuf(int granularityBytes) noexcept : granularity(granularityBytes) {}

WDL_HeapBuf::~WDL_HeapBuf()
{
    std::free(data);
}

void* WDL_HeapBuf::Resize(int size, bool shrink) noexcept
{
    const int s = std::max(size, 0);
    if (s == used)
        return s == 0 ? nullptr : data;

    std::int64_t threshold = 0;
    if (s < used && shrink)
    {
        threshold =
            std::min(std::int64_t { allocated } / 2, std::int64_t { allocated } - 4 * std::int64_t { granularity });
        threshold = std::max(threshold, std::int64_t { 1 });
    }

    if (s > allocated || s < threshold)
    {
        if (s == 0)
        {
            std::free(data);
            data = nullptr;
            allocated = 0;
            used = 0;
            return nullptr;
        }
        const std::int64_t wanted = allocationFor(s, granularity);
        // An int-sized buffer cannot describe more; keep at least what was asked for.
        const int newAllocation = static_cast<int>(std::min<std::int64_t>(wanted, INT32_MAX));
        if (newAllocation != allocated)
        {
            void* grown = std::realloc(data, static_cast<std::size_t>(newAllocation));
            if (grown == nullptr)
            {
                grown = std::malloc(static_cast<std::size_t>(newAllocation));
                if (grown == nullptr)
                    return used == 0 ? nullptr : data;
                if (data != nullptr)
                    std::memcpy(grown, data, static_cast<std::size_t>(std::min(s, used)));
                std::free(data);
            }
            data = grown;
            allocated = newAllocation;
        }
    }
    used = s;
    return data;
}
