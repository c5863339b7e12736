#pragma once
// Flush-to-zero for the model runtime, which has no JUCE: what juce::ScopedNoDenormals does
// for the engine. Filters and recurrent states decaying in silence reach subnormal values,
// which many processors handle a hundred times slower than normal ones; the program runs its
// audio with them flushed, and so do the benchmarks, tests and tools that time or check it.

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define TQ_DENORMALS_SSE 1
#elif defined(__aarch64__)
#define TQ_DENORMALS_ARM64 1
#endif

#include <cstdint>

namespace tq
{
/** Sets flush-to-zero and denormals-are-zero on the calling thread for its lifetime and puts
    the previous mode back when it ends. Costs two register moves: fine on the audio thread. */
class ScopedNoDenormals
{
public:
    ScopedNoDenormals() noexcept
    {
#if TQ_DENORMALS_SSE
        previous = _mm_getcsr();
        _mm_setcsr(static_cast<unsigned>(previous | kFlushBits));
#elif TQ_DENORMALS_ARM64
        asm volatile("mrs %0, fpcr" : "=r"(previous));
        const std::uint64_t flushed = previous | kFlushBits;
        asm volatile("msr fpcr, %0" : : "r"(flushed));
#endif
    }

    ~ScopedNoDenormals()
    {
#if TQ_DENORMALS_SSE
        _mm_setcsr(static_cast<unsigned>(previous));
#elif TQ_DENORMALS_ARM64
        asm volatile("msr fpcr, %0" : : "r"(previous));
#endif
    }

    ScopedNoDenormals(const ScopedNoDenormals&) = delete;
    ScopedNoDenormals& operator=(const ScopedNoDenormals&) = delete;

private:
#if TQ_DENORMALS_SSE
    static constexpr std::uint64_t kFlushBits = 0x8040; // FTZ (bit 15) and DAZ (bit 6) of MXCSR
#elif TQ_DENORMALS_ARM64
    static constexpr std::uint64_t kFlushBits = std::uint64_t { 1 } << 24; // FZ of FPCR
#endif
    std::uint64_t previous = 0;
};
} // namespace tq
