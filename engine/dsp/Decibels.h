#pragma once

#include <cmath>

/** The conversion from a level in dB to a linear gain, for every stage. Real-time safe.

    A float level is converted in float and a double one in double, and each stage keeps its
    own floor: changing either would move the last bit of the gains, and renders are compared
    bit for bit. */
namespace dsp
{
/** 10^(db/20), in the precision of the argument. */
inline float dbToGain(float db) noexcept
{
    return std::pow(10.0f, db / 20.0f);
}

inline double dbToGain(double db) noexcept
{
    return std::pow(10.0, db / 20.0);
}

/** 10^(db/20), or silence at and below `floorDb` and for a level that is no number. */
inline float dbToGain(float db, float floorDb) noexcept
{
    return db > floorDb ? dbToGain(db) : 0.0f;
}

inline double dbToGain(double db, double floorDb) noexcept
{
    return db > floorDb ? dbToGain(db) : 0.0;
}

/** 10^(db·0.05): the block controls' form. The product rounds differently from the quotient
    in the last place for some levels; the stored block gains keep it so a chain plays back to
    the same bits. */
inline float dbToGainByProduct(float db) noexcept
{
    return std::pow(10.0f, db * 0.05f);
}
} // namespace dsp
