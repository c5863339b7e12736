/*
 * Replaces malloc and its relatives, along with global operator new and delete, by versions that
 * note the request in thread-local tallies and then forward to glibc. The tallies move only while
 * a ScopedAllocationCounter has switched counting on for that thread. Allocation and free totals
 * run on without a reset, and a counter reports the difference from the copy it took at
 * construction. In sanitizer builds the replacements are left out, so the tallies stay at zero.
 */
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool tCounting = false;
thread_local tq::test::AllocationCounts tCounts;

inline void noteAllocation(std::size_t size)
{
    if (tCounting)
    {
        ++tCounts.allocations;
        if (size > tCounts.largest)
            tCounts.largest = size;
    }
}

// Saturates instead of wrapping, so an overflowing calloc is not noted as a tiny one: with a
// 64-bit size_t, n = 2^60 and size = 16 exceed the limit of 2^60 - 1 elements and give the maximum
// value.
inline std::size_t product(std::size_t n, std::size_t size)
{
    return size != 0 && n > static_cast<std::size_t>(-1) / size ? static_cast<std::size_t>(-1) : n * size;
}

inline void noteFree(void* p)
{
    if (tCounting && p != nullptr)
        ++tCounts.frees;
}
} // namespace

namespace tq::test
{
ScopedAllocationCounter::ScopedAllocationCounter() : start(tCounts), wasCounting(tCounting)
{
    // A maximum cannot be recovered by subtraction as the totals can, so it restarts here; `start`
    // keeps the enclosing scope's value.
    tCounts.largest = 0;
    tCounting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    tCounting = wasCounting;
    // Hands the peak back to an enclosing counter: if that one had seen 100 bytes and this one 40,
    // the result is 100.
    tCounts.largest = std::max(tCounts.largest, start.largest);
}

std::size_t ScopedAllocationCounter::allocations() const
{
    return tCounts.allocations - start.allocations;
}

std::size_t ScopedAllocationCounter::frees() const
{
    return tCounts.frees - start.frees;
}

std::size_t ScopedAllocationCounter::largestAllocation() const
{
    return tCounts.largest;
}

bool ScopedAllocationCounter::isActive()
{
#if defined(TQ_SANITIZER_BUILD)
    return false;
#else
    return true;
#endif
}
} // namespace tq::test

#if !defined(TQ_SANITIZER_BUILD)
// glibc's own entry points, so the replacements below can forward without recursion.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

extern "C" void* malloc(std::size_t size)
{
    noteAllocation(size);
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t n, std::size_t size)
{
    noteAllocation(product(n, size));
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, std::size_t size)
{
    // A realloc counts as one allocation and no free, even when glibc moves the block.
    noteAllocation(size);
    return __libc_realloc(p, size);
}

extern "C" void free(void* p)
{
    noteFree(p);
    __libc_free(p);
}

extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation(size);
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation(size);
    return __libc_memalign(alignment, size);
}

namespace
{
void* countedNew(std::size_t size)
{
    noteAllocation(size);
    // Goes straight to glibc, since calling malloc here would count the same new twice. A
    // zero-byte request becomes one byte because operator new must return a non-null pointer.
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedNew(std::size_t size, std::align_val_t al)
{
    noteAllocation(size);
    if (void* p = __libc_memalign(static_cast<std::size_t>(al), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void countedDelete(void* p) noexcept
{
    noteFree(p);
    __libc_free(p);
}
} // namespace

void* operator new(std::size_t size)
{
    return countedNew(size);
}
void* operator new[](std::size_t size)
{
    return countedNew(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so a bad_alloc that escaped would end the program; it becomes the
    // null result that nothrow callers test for.
    try
    {
        return countedNew(size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return countedNew(size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t al)
{
    return countedAlignedNew(size, al);
}
void* operator new[](std::size_t size, std::align_val_t al)
{
    return countedAlignedNew(size, al);
}
void operator delete(void* p) noexcept
{
    countedDelete(p);
}
void operator delete[](void* p) noexcept
{
    countedDelete(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    countedDelete(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    countedDelete(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    countedDelete(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    countedDelete(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    countedDelete(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    countedDelete(p);
}
#endif
