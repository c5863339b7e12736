#pragma once

#include <vector>

namespace tq
{
/** Real-input FFT of size 2^order with the data layout of juce::dsp::FFT's real-only
    transforms: the buffer holds 2 x size floats; the forward transform leaves bins
    0 ... size/2 as interleaved (real, imaginary) pairs, the inverse reads them and leaves
    size real samples. Forward then inverse is the identity. Our own because the audio
    thread must not take the lock JUCE's portable engine holds during every transform.
    Built anywhere (allocates); the transforms allocate nothing, lock nothing and may run
    on the audio thread. One thread at a time per object. */
class RealFft
{
public:
    explicit RealFft(int order);

    int getSize() const noexcept { return size; }

    /** In place on 2 x size floats: real samples in, bins 0 ... size/2 out (interleaved). */
    void performRealOnlyForwardTransform(float* data) const noexcept;

    /** In place on 2 x size floats: bins 0 ... size/2 in (interleaved), size real samples out. */
    void performRealOnlyInverseTransform(float* data) const noexcept;

private:
    // Complex transform of size/2 points on interleaved data, forward (e^-i) or inverse (e^+i, unscaled).
    void complexTransform(float* data, bool inverse) const noexcept;

    int size;
    int half;
    std::vector<int> bitReverse;     // half entries
    std::vector<int> reversalSwaps;  // the pairs i < bitReverse[i], flattened, so the reordering has no tests
    std::vector<float> twiddles;     // half/2 complex e^(-2 pi i j / half), interleaved
    std::vector<float> realTwiddles; // half+1 complex e^(-2 pi i k / size), interleaved
    // For the vector passes of every butterfly length L >= 16 (from 4 * (L/2 - 8) on): the
    // L/2 twiddles of that pass with each real part twice, then each imaginary part twice.
    std::vector<float> passTwiddles;
};
} // namespace tq
