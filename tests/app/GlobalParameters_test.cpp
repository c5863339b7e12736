/*
 * Checks how a block of global parameter values is copied into the engine's Settings. A
 * hand-written table pairs each id with a reader for one field, so it acts as a second source to
 * hold the parameter table against. The first test changes one value at a time and looks at all
 * listed fields, which exposes swapped or shared targets; the second pins the threshold of a
 * switch.
 */
#include "app/GlobalParameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace
{
using Read = float (*)(const tq::Settings&);

/** Each global and the Settings field the audio callback used to fill from it by hand. */
struct Field
{
    const char* id;
    Read read;
};

// Gives switches the same float form as the raw values, so both can be compared exactly.
float asFloat(bool on)
{
    return on ? 1.0f : 0.0f;
}

// Rows are matched by id, so their order is free; the lambdas capture nothing and therefore
// convert to Read.
const Field fields[] = {
    { "input", [](const tq::Settings& s) { return s.input; } },
    { "gate", [](const tq::Settings& s) { return s.gate; } },
    { "output", [](const tq::Settings& s) { return s.output; } },
    { "normalize", [](const tq::Settings& s) { return asFloat(s.normalize); } },
    { "calibrate", [](const tq::Settings& s) { return asFloat(s.calibrate); } },
    { "interface", [](const tq::Settings& s) { return s.interface; } },
    { "levelA", [](const tq::Settings& s) { return s.levelA; } },
    { "panA", [](const tq::Settings& s) { return s.panA; } },
    { "levelB", [](const tq::Settings& s) { return s.levelB; } },
    { "panB", [](const tq::Settings& s) { return s.panB; } },
    { "pan", [](const tq::Settings& s) { return s.pan; } },
    { "limiter", [](const tq::Settings& s) { return s.limiter; } },
    { "gateRange", [](const tq::Settings& s) { return s.gateRange; } },
    { "gateAttack", [](const tq::Settings& s) { return s.gateAttack; } },
    { "gateHold", [](const tq::Settings& s) { return s.gateHold; } },
    { "gateRelease", [](const tq::Settings& s) { return s.gateRelease; } },
    { "muteA", [](const tq::Settings& s) { return asFloat(s.muteA); } },
    { "muteB", [](const tq::Settings& s) { return asFloat(s.muteB); } },
};

TEST(GlobalParameters, EachValueReachesItsOwnSettingsField)
{
    namespace g = tq::globals;
    // Together with the lookup by id below, this catches a global added on one side only.
    ASSERT_EQ(std::size(fields), g::kCount);

    tq::Settings fresh;
    g::copyInto(g::kDefaults, fresh);
    for (const auto& f : fields)
        EXPECT_EQ(f.read(fresh), f.read(tq::Settings {})) << f.id << ": the defaults are the engine's own";

    for (std::size_t i = 0; i < g::kCount; ++i)
    {
        const auto& row = g::kTable[i];
        SCOPED_TRACE(row.id);
        const auto it = std::find_if(std::begin(fields), std::end(fields),
                                     [&row](const Field& f) { return std::strcmp(f.id, row.id) == 0; });
        // Stops here because the end iterator must not be dereferenced below.
        ASSERT_NE(it, std::end(fields));

        // A switch flips; a number takes a value no default has.
        const bool isSwitch = row.flag != nullptr;
        // Starting from the defaults each round leaves exactly one value changed.
        auto values = g::kDefaults;
        // A switch that starts at 1 gets 0 and must read back as 0; a number must arrive as 7.25
        // unscaled.
        values[i] = isSwitch ? 1.0f - row.initial : 7.25f;
        tq::Settings settings;
        g::copyInto(values, settings);
        EXPECT_EQ(it->read(settings), values[i]);
        for (const auto& other : fields)
        {
            if (&other == it)
                continue;
            EXPECT_EQ(other.read(settings), other.read(fresh)) << other.id << " stays";
        }
    }
}

TEST(GlobalParameters, SwitchesAreOnAboveOneHalf)
{
    namespace g = tq::globals;
    const auto* row = g::find("normalize");
    ASSERT_NE(row, nullptr);
    // The subtraction yields an index only while find returns a pointer into kTable itself.
    const auto normalize = static_cast<std::size_t>(row - g::kTable.data());
    auto values = g::kDefaults;
    tq::Settings settings;
    // Exactly 0.5 is still off. Expected states alternate, so a copy that left the reused settings
    // untouched would fail.
    for (const auto& [raw, on] : { std::pair { 0.5f, false }, { 0.51f, true }, { 0.0f, false }, { 1.0f, true } })
    {
        values[normalize] = raw;
        g::copyInto(values, settings);
        EXPECT_EQ(settings.normalize, on) << raw;
    }
}
} // namespace
