#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Vector routines of the audio path, in one place so every block uses the same
    SIMD-backed code (juce::FloatVectorOperations underneath). Real-time safe: no allocation,
    no locks; counts of 0 or less do nothing. */
namespace dsp::vec
{
/** dst[i] = 0 */
inline void clear(float* dst, int n) noexcept
{
    if (n > 0)
        juce::FloatVectorOperations::clear(dst, n);
}

/** dst[i] = src[i] */
inline void copy(float* dst, const float* src, int n) noexcept
{
    if (n > 0)
        juce::FloatVectorOperations::copy(dst, src, n);
}

/** dst[i] += src[i] */
inline void add(float* dst, const float* src, int n) noexcept
{
    if (n > 0)
        juce::FloatVectorOperations::add(dst, src, n);
}

/** dst[i] *= src[i] */
inline void multiply(float* dst, const float* src, int n) noexcept
{
    if (n > 0)
        juce::FloatVectorOperations::multiply(dst, src, n);
}

/** dst[i] *= gain */
inline void scale(float* dst, float gain, int n) noexcept
{
    if (n > 0)
        juce::FloatVectorOperations::multiply(dst, gain, n);
}

/** dst[i] = src[i] * gain */
inline void scaleCopy(float* dst, const float* src, float gain, int n) noexcept
{
    if (n > 0)
        juce::FloatVectorOperations::multiply(dst, src, gain, n);
}

/** dst[i] += src[i] * gain */
inline void multiplyAdd(float* dst, const float* src, float gain, int n) noexcept
{
    if (n > 0)
        juce::FloatVectorOperations::addWithMultiply(dst, src, gain, n);
}

/** dst[i] += a[i] * b[i] */
inline void multiplyAdd(float* dst, const float* a, const float* b, int n) noexcept
{
    if (n > 0)
        juce::FloatVectorOperations::addWithMultiply(dst, a, b, n);
}
} // namespace dsp::vec
