#pragma once

#include "engine/fx/FxCommon.h"

namespace tq::fx
{
/** Coefficients of the state-variable filter the filter and the wah share (trapezoidal
    integrators); cutoffs below 30 Hz act as 30 Hz, above 0.45·rate as 0.45·rate. */
struct SvfCoefficients
{
    float k = 1.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;

    void design(double f, double damping, double rate) noexcept
    {
        if (!(f >= 30.0))
            f = 30.0;
        const double g = std::tan(3.141592653589793 * std::min(f, 0.45 * rate) / rate);
        const double a = 1.0 / (1.0 + g * (g + damping));
        k = static_cast<float>(damping);
        a1 = static_cast<float>(a);
        a2 = static_cast<float>(g * a);
        a3 = static_cast<float>(g * g * a);
    }
};

/** One side's memories; `run` gives the band-pass and low-pass of one sample. */
struct SvfState
{
    float ic1 = 0.0f, ic2 = 0.0f;

    void run(const SvfCoefficients& c, float x, float& bp, float& lp) noexcept
    {
        const float t = x - ic2;
        bp = c.a1 * ic1 + c.a2 * t;
        lp = ic2 + c.a2 * ic1 + c.a3 * t;
        ic1 = 2.0f * bp - ic1;
        ic2 = 2.0f * lp - ic2;
    }

    void keepFinite() noexcept
    {
        if (nonFinite(ic1) || nonFinite(ic2))
            ic1 = ic2 = 0.0f;
    }
};
} // namespace tq::fx
