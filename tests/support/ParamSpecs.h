#pragma once
// Control sets shared by the parametric model tests.
#include "model/parametric/param_specs.h"

#include <vector>

namespace tq::test
{
/** A knob "Gain" 0..10 (default 5) and a two-way switch "Mode" (Clean/Lead, default 1):
    three encoded channels. */
inline std::vector<nampar::ParamSpec> gainAndMode()
{
    nampar::ParamSpec gain;
    gain.name = "Gain";
    gain.min = 0.0f;
    gain.max = 10.0f;
    gain.default_value = 5.0f;
    nampar::ParamSpec mode;
    mode.name = "Mode";
    mode.type = "switch";
    mode.min = 0.0f;
    mode.max = 1.0f;
    mode.default_value = 1.0f;
    mode.enum_names = { "Clean", "Lead" };
    return { gain, mode };
}
} // namespace tq::test
