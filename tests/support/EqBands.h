#pragma once

#include "engine/dsp/Equaliser.h"

namespace tq::test
{
/** One equaliser band with the given settings, the dynamic fields at their defaults. */
inline eq::BandSettings band(int type, float freq, float gain, float q, int slope = 1, bool on = true)
{
    eq::BandSettings b;
    b.on = on;
    b.type = type;
    b.freq = freq;
    b.gain = gain;
    b.q = q;
    b.slope = slope;
    return b;
}
} // namespace tq::test
