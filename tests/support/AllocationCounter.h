#pragma once

#include <cstddef>

/** Counts heap allocations and frees made by the calling thread while a
    ScopedAllocationCounter is alive. operator new/delete and malloc/calloc/realloc/free
    are all counted (Eigen and juce::HeapBlock use malloc directly).

    Sanitizer builds own malloc, so there the counter is disabled: `isActive()` is false
    and tests that assert zero allocations should skip themselves with TQ_SKIP_WITHOUT_ALLOCATION_COUNTER. */
namespace tq::test
{
struct AllocationCounts
{
    std::size_t allocations = 0;
    std::size_t frees = 0;
    /** Size in bytes of the largest single allocation. */
    std::size_t largest = 0;
};

class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

    /** Allocations seen on this thread since construction. */
    std::size_t allocations() const;
    /** Frees seen on this thread since construction. */
    std::size_t frees() const;
    /** Bytes of the largest single allocation on this thread since construction. */
    std::size_t largestAllocation() const;

    /** False in sanitizer builds, where the hook is compiled out. */
    static bool isActive();

private:
    AllocationCounts start;
    bool wasCounting;
};
} // namespace tq::test

#define TQ_SKIP_WITHOUT_ALLOCATION_COUNTER()                                                                           \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!::tq::test::ScopedAllocationCounter::isActive())                                                          \
            GTEST_SKIP() << "allocation counting is off in sanitizer builds";                                          \
    } while (false)
