#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tq
{
/** A gain or balance that glides to a new target over a fixed number of samples, in the
    interface of juce::SmoothedValue so the audio path can use either.

    Differs from JUCE 7's SmoothedValue where that one fails: a new target counts as unchanged
    only when it is within float resolution of the old one (identical when either is not
    finite), and a multiplicative ramp never starts from or ends at 0 (it would reach NaN): it
    jumps there instead. Audio thread after construction; allocates nothing. */
template <bool Multiplicative>
class Ramp
{
public:
    explicit Ramp(float initial = 0.0f) noexcept : current(initial), target(initial) {}

    /** Stores the ramp length in samples and ends any ramp at its target. */
    void reset(int numSteps) noexcept
    {
        length = numSteps;
        setCurrentAndTargetValue(target);
    }

    void setCurrentAndTargetValue(float value) noexcept
    {
        current = target = value;
        left = 0;
    }

    void setTargetValue(float value) noexcept
    {
        if (nearlyEqual(value, target))
            return;
        target = value;
        const bool jump = length <= 0 || (Multiplicative && (value == 0.0f || current == 0.0f)) || !std::isfinite(value)
                          || !std::isfinite(current);
        if (jump)
        {
            current = value;
            left = 0;
            return;
        }
        left = length;
        if constexpr (Multiplicative)
            step = std::exp((std::log(std::abs(value)) - std::log(std::abs(current))) / static_cast<float>(length));
        else
            step = (value - current) / static_cast<float>(length);
    }

    float getNextValue() noexcept
    {
        if (left <= 0)
            return target;
        --left;
        if (left == 0)
            current = target;
        else if constexpr (Multiplicative)
            current *= step;
        else
            current += step;
        return current;
    }

    /** Moves the ramp on by `numSamples` without using its values. */
    void skip(int numSamples) noexcept
    {
        if (numSamples >= left)
        {
            current = target;
            left = 0;
            return;
        }
        left -= numSamples;
        if constexpr (Multiplicative)
            current *= std::pow(step, static_cast<float>(numSamples));
        else
            current += step * static_cast<float>(numSamples);
    }

    bool isSmoothing() const noexcept { return left > 0; }
    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept { return target; }

    /** Equal within float resolution: the smallest normal float apart, or a relative
        difference of one float epsilon. Values that are not finite must be identical. */
    static bool nearlyEqual(float a, float b) noexcept
    {
        if (!std::isfinite(a) || !std::isfinite(b))
            return a == b;
        const float diff = std::abs(a - b);
        return diff <= FLT_MIN || diff <= FLT_EPSILON * std::max(std::abs(a), std::abs(b));
    }

private:
    float current;
    float target;
    float step = 0.0f;
    int left = 0;
    int length = 0;
};

using LinearRamp = Ramp<false>;
using GainRamp = Ramp<true>;
} // namespace tq
