/*
 * Checks that a view over an engine reports what the engine's slots hold. The fixture prepares an
 * engine and gives four slots a record. The first test puts contents straight into the engine and
 * reads them back through the view, and the second does the same with the tuner ring and two
 * buffer lengths.
 */
#include "engine/ChainView.h"

#include "support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct ViewedEngine : testing::Test
{
    void SetUp() override
    {
        engine.prepare(48000.0, 256);
        tq::test::setRecords(engine, { tq::test::record(0, tq::Amp), tq::test::record(1, tq::Cab),
                                       tq::test::record(2, tq::Delay), tq::test::record(3, tq::Plugin) });
    }

    tq::AmpEngine engine;
    // Built from engine, so it has to stay declared after it: members are constructed in
    // declaration order.
    tq::ChainView view { engine };
};

TEST_F(ViewedEngine, SeesWhatEachSlotHoldsAndNothingOutsideTheSlots)
{
    tq::test::installModel(engine, 0, std::make_unique<tq::test::ProbeModel>(1.0f, 0));
    tq::test::installResponse(engine, 1, { 1.0f, 0.5f });
    // The slot's response is dereferenced here, so installResponse must have run for slot 1 first.
    engine.ir[1]->info.name = "Box";
    tq::test::installEffect(engine, 2, tq::Delay);
    engine.loading[3].store(true);

    EXPECT_EQ(&view.chain(), &engine.chain);
    EXPECT_TRUE(view.hasModel(0));
    EXPECT_FALSE(view.hasResponse(0));
    EXPECT_TRUE(view.hasResponse(1));
    ASSERT_NE(view.responseInfo(1), nullptr);
    EXPECT_EQ(view.responseInfo(1)->name, "Box");
    EXPECT_EQ(view.effect(2), engine.fx[2].get());
    EXPECT_EQ(view.controlType(2), static_cast<int>(tq::Delay));
    EXPECT_TRUE(view.isLoading(3));
    EXPECT_EQ(view.plugin(3), nullptr);
    EXPECT_EQ(view.pluginLatency(3), 0);

    struct Case
    {
        const char* name;
        int slot;
    };
    // Slot 5 gets no record in SetUp, so it must give the same neutral answers as -1 and as
    // kSlots, the first index past the end.
    for (const auto& c : { Case { "below", -1 }, Case { "empty slot", 5 }, Case { "above", tq::AmpEngine::kSlots } })
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(view.isLoading(c.slot));
        EXPECT_FALSE(view.hasModel(c.slot));
        EXPECT_FALSE(view.hasResponse(c.slot));
        EXPECT_EQ(view.responseInfo(c.slot), nullptr);
        EXPECT_EQ(view.modelLayout(c.slot), nullptr);
        EXPECT_EQ(view.controlType(c.slot), -1);
        EXPECT_EQ(view.effect(c.slot), nullptr);
        EXPECT_EQ(view.plugin(c.slot), nullptr);
        EXPECT_EQ(view.pluginLatency(c.slot), 0);
        EXPECT_TRUE(view.modelInfo(c.slot).name.isEmpty());
    }
}

TEST_F(ViewedEngine, TunerRingIsCopiedOnlyIntoABufferOfItsLength)
{
    for (std::size_t i = 0; i < engine.tunerRing.size(); ++i)
        engine.tunerRing[i].store(static_cast<float>(i % 1000) * 0.001f);
    engine.tunerRingPos.store(1234);

    std::vector<float> whole(engine.tunerRing.size(), -1.0f);
    EXPECT_EQ(view.readTunerRing(whole), 1234);
    // The stride is no multiple of 1000, so the sampled values differ: index 4099 must hold 99 *
    // 0.001.
    for (std::size_t i = 0; i < whole.size(); i += 4099)
        EXPECT_EQ(whole[i], static_cast<float>(i % 1000) * 0.001f) << i;

    std::vector<float> shorter(16, -1.0f);
    EXPECT_EQ(view.readTunerRing(shorter), 1234);
    // The position is still returned for a buffer that does not fit, but the fill value survives
    // in all sixteen elements, so there is no partial copy.
    EXPECT_EQ(shorter, std::vector<float>(16, -1.0f));
}
} // namespace
