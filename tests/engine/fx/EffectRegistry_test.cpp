/*
 * Checks that the effect table agrees with the type and id lookups, with itself and with the texts
 * of the menu and panel, and that its functions run. The tests take their rows from effects() and
 * trace the row id, so a new effect is covered without a change here and a failure names it.
 * Parameter tables are compared by key text, and the last test feeds each row's defaults through a
 * real FxResource.
 */
#include "engine/fx/EffectRegistry.h"

#include "engine/FxResource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>

namespace
{
// Keys are compared as text, since comparing the pointers would only match the same literal. The
// key must not be null, which both callers check first.
bool tableHasKey(const std::vector<tq::fx::ParamSpec>& specs, const char* key)
{
    for (const auto& spec : specs)
        if (std::string(spec.key) == key)
            return true;
    return false;
}

TEST(EffectRegistry, EveryRowIsFoundByItsTypeKindAndId)
{
    const auto& rows = tq::fx::effects();
    for (std::size_t k = 0; k < rows.size(); ++k)
    {
        const auto& row = rows[k];
        SCOPED_TRACE(row.id);
        // A row's position must equal the value of its kind, so reordering the table or the enum
        // alone fails here.
        EXPECT_EQ(static_cast<std::size_t>(row.kind), k);
        EXPECT_TRUE(tq::isEffectType(row.type));
        // Addresses are compared here and below, so the lookups must return the table's own row
        // and not an equal copy.
        EXPECT_EQ(tq::fx::effectOf(row.type), &row);
        EXPECT_EQ(&tq::fx::effect(row.kind), &row);
        EXPECT_EQ(tq::fx::kindOf(row.type), row.kind);
        EXPECT_STREQ(tq::typeId(row.type), row.id);
        EXPECT_EQ(tq::typeFromId(row.id), row.type);
        EXPECT_EQ(&tq::fx::params(row.kind), &row.params());
    }
}

TEST(EffectRegistry, TypesWithoutAnEffectHaveNoRow)
{
    int effectTypes = 0;
    // The range goes one step past the valid types at both ends, so the lookup must also answer
    // null for -1 and for kBlockTypeCount.
    for (int type = -1; type <= tq::kBlockTypeCount; ++type)
    {
        SCOPED_TRACE(type);
        EXPECT_EQ(tq::fx::effectOf(type) != nullptr, tq::isEffectType(type));
        effectTypes += tq::isEffectType(type) ? 1 : 0;
    }
    // Every effect type was found above, so equal counts mean that no kind is left without a type.
    EXPECT_EQ(effectTypes, tq::fx::kindCount);
    // A kind outside the table, above or below, falls back to the Hall row rather than reading out
    // of bounds.
    EXPECT_EQ(&tq::fx::effect(static_cast<tq::fx::Kind>(tq::fx::kindCount)), &tq::fx::effect(tq::fx::Kind::Hall));
    EXPECT_EQ(&tq::fx::effect(static_cast<tq::fx::Kind>(-1)), &tq::fx::effect(tq::fx::Kind::Hall));
    EXPECT_TRUE(tq::fx::summary(tq::Amp, {}).isEmpty());
}

TEST(EffectRegistry, IdsNamesAndParameterKeysAreUnique)
{
    std::set<std::string> ids;
    std::set<std::string> names;
    for (const auto& row : tq::fx::effects())
    {
        SCOPED_TRACE(row.id);
        // insert reports false in second when the value was already there, which is how a
        // duplicate shows up in all these sets.
        EXPECT_TRUE(ids.insert(row.id).second);
        EXPECT_TRUE(names.insert(row.name).second);
        const auto& specs = row.params();
        EXPECT_GE(specs.size(), 1u);
        // Parameter values live in a fixed array of kBlockParams floats indexed by position in
        // this table, so a longer table would not fit.
        EXPECT_LE(specs.size(), static_cast<std::size_t>(tq::kBlockParams));
        // A fresh set for each row: two effects may share a key such as mix, but one effect may
        // not use it twice.
        std::set<std::string> keys;
        for (const auto& spec : specs)
            EXPECT_TRUE(keys.insert(spec.key).second) << spec.key;
    }
}

TEST(EffectRegistry, EveryEffectHasItsOwnPlaceInTheAddMenu)
{
    // Group and place form the key together, so the same place number may be used again in another
    // group.
    std::set<std::pair<int, int>> places;
    for (const auto& row : tq::fx::effects())
    {
        SCOPED_TRACE(row.id);
        EXPECT_NE(row.menu.text, nullptr);
        // The bounds rely on pedals and tools being the lowest and highest groups. A group added
        // outside them fails until the bounds are moved.
        EXPECT_GE(static_cast<int>(row.menu.group), static_cast<int>(tq::fx::MenuGroup::pedals));
        EXPECT_LE(static_cast<int>(row.menu.group), static_cast<int>(tq::fx::MenuGroup::tools));
        EXPECT_TRUE(places.insert({ static_cast<int>(row.menu.group), row.menu.place }).second);
    }
}

TEST(EffectRegistry, PanelHintsNameParametersOfTheirOwnTable)
{
    for (const auto& row : tq::fx::effects())
    {
        SCOPED_TRACE(row.id);
        const auto& specs = row.params();

        // Every parameter has exactly one tooltip and every tooltip a parameter.
        std::set<std::string> tipped;
        for (const auto& tip : row.panel.tips)
        {
            // A null key marks an unused slot in the list of tips.
            if (tip.key == nullptr)
                continue;
            EXPECT_NE(tip.text, nullptr);
            EXPECT_TRUE(tableHasKey(specs, tip.key)) << tip.key;
            EXPECT_TRUE(tipped.insert(tip.key).second) << tip.key;
        }
        // The tips were found to be distinct and known keys, so an equal count proves that no
        // parameter lacks one.
        EXPECT_EQ(tipped.size(), specs.size());

        // Whatever the switches and counts say, the keys greyed out are keys of the table.
        if (row.panel.inactive != nullptr)
            for (std::size_t i = 0; i < specs.size(); ++i)
                for (const float v : { -1.0f, 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 7.0f })
                {
                    // One parameter at a time leaves its default and takes each trial value, so
                    // switches are tried in every listed position. Combinations of two changed
                    // parameters are not covered.
                    std::array<float, tq::kBlockParams> p {};
                    for (std::size_t j = 0; j < specs.size(); ++j)
                        p[j] = specs[j].def;
                    p[i] = v;
                    for (const char* key : row.panel.inactive(p).keys)
                    {
                        if (key != nullptr)
                        {
                            EXPECT_TRUE(tableHasKey(specs, key)) << key;
                        }
                    }
                }

        EXPECT_LE(row.panel.rebuildParams, static_cast<int>(specs.size()));
        // The count and the rebuild function come as a pair: a row has both or neither.
        EXPECT_EQ(row.panel.rebuildParams > 0, row.run.rebuild != nullptr);
        // The readout, its text and its caption are likewise set together or not at all.
        EXPECT_EQ(row.panel.readout != nullptr, row.panel.readoutText != nullptr);
        EXPECT_EQ(row.panel.readout != nullptr, row.panel.readoutCaption != nullptr);
    }
}

TEST(EffectRegistry, EveryRowRunsAndDescribesItsEffect)
{
    for (const auto& row : tq::fx::effects())
    {
        SCOPED_TRACE(row.id);
        EXPECT_NE(row.run.prepare, nullptr);
        EXPECT_NE(row.run.process, nullptr);
        // A block that takes a file has the window's own card and the bar's file title.
        EXPECT_EQ(row.card.title == nullptr, tq::isFileType(row.type));
        EXPECT_EQ(row.summary == nullptr, tq::isFileType(row.type));

        std::array<float, tq::kBlockParams> p {};
        const auto& specs = row.params();
        for (std::size_t j = 0; j < specs.size(); ++j)
            p[j] = specs[j].def;
        if (row.summary != nullptr)
        {
            EXPECT_TRUE(tq::fx::summary(row.type, p).isNotEmpty());
        }

        // The state runs the part its row names: defaults in, finite samples out.
        tq::AmpEngine::FxResource state;
        // The order matters: the type is set first, then prepare gets the rate and parameters, and
        // only then does process run.
        state.type = row.type;
        state.prepare(48000.0, p);
        std::array<float, 64> left {};
        std::array<float, 64> right {};
        // One full-scale click on both sides gives the effect something to work on in its single
        // block of 64 samples.
        left[0] = right[0] = 1.0f;
        state.process(left.data(), right.data(), 64, p.data(), 120.0, true);
        // An assertion rather than an expectation: the first bad sample ends the whole test, so
        // one broken effect does not report 64 times, but the rows after it are not run.
        for (std::size_t i = 0; i < left.size(); ++i)
            ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
    }
}
} // namespace
