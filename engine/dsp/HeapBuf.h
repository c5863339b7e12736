#pragma once

/** A growable block of bytes that over-allocates by a granularity, so that repeated small
    growth does not reallocate every time. The resampling container keeps its scratch memory
    in these; they are resized only when the container is reset, never while processing.
    Not copyable; one thread at a time. */
class WDL_HeapBuf
{
public:
    /** An empty buffer; `granularity` (bytes) sets how generously it over-allocates. */
    explicit WDL_HeapBuf(int granularity = 4096) noexcept;
    ~WDL_HeapBuf();
    WDL_HeapBuf(const WDL_HeapBuf&) = delete;
    WDL_HeapBuf& operator=(const WDL_HeapBuf&) = delete;

    /** Sets the used size to `size` bytes (negative counts as 0) and returns the data, or
        null when the size is 0. Shrinks the allocation only when `shrink` is true and the
        new size is well below it. When memory runs out the old block and its used size
        stay: callers compare GetSize() with what they asked for. */
    void* Resize(int size, bool shrink = true) noexcept;

    void* Get() const noexcept { return data; }
    /** Used size in bytes. */
    int GetSize() const noexcept { return used; }
    /** Allocated size in bytes (at least the used size). */
    int GetAllocated() const noexcept { return allocated; }
    int GetGranularity() const noexcept { return granularity; }

private:
    void* data = nullptr;
    int allocated = 0;
    int used = 0;
    int granularity;
};
