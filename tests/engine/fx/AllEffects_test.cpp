// Properties every built-in effect keeps, over one table of all sixteen.
#include "FxTestSupport.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/Random.h"

#include <limits>
#include <random>

using namespace tq::test::fx;

namespace
{
constexpr int kTypes[] = { tq::Delay, tq::Reverb,  tq::Comp,    tq::Filter, tq::IrHall, tq::Wah,
                           tq::Pitch, tq::Octaver, tq::Flanger, tq::Phaser, tq::Chorus, tq::Tremolo,
                           tq::Drive, tq::Volume,  tq::Room,    tq::Looper };

juce::AudioBuffer<float> hallSource(unsigned seed, int length = 12000)
{
    juce::AudioBuffer<float> b(2, length);
    for (int c = 0; c < 2; ++c)
    {
        const auto noise = tq::test::randomValues(static_cast<std::size_t>(length), seed + static_cast<unsigned>(c));
        for (int i = 0; i < length; ++i)
            b.setSample(c, i, noise[static_cast<std::size_t>(i)] * static_cast<float>(std::exp(-i / 2000.0)));
    }
    return b;
}

/** A one-block engine for a type; an impulse-response reverb gets a 0.25 s response. A looper
    is made stopped and its mode then moved to the given one, so that it acts on it. */
std::unique_ptr<tq::fxrender::Renderer> rig(int type, const std::array<float, tq::kBlockParams>& p, int block = 64)
{
    auto r = std::make_unique<tq::fxrender::Renderer>(type, type == tq::Looper ? tq::fxrender::defaults(type) : p,
                                                      kRate, block);
    if (type == tq::Looper)
        r->setParams(p);
    if (type == tq::IrHall)
    {
        auto& hall = r->state().irHall;
        hall.source = hallSource(1);
        hall.sourceRate = kRate;
        hall.rebuild(p);
        hall.finishBuilding();
    }
    return r;
}

/** Random values inside each parameter's range; switches get whole numbers. */
std::array<float, tq::kBlockParams> randomParams(int type, std::mt19937& random)
{
    std::array<float, tq::kBlockParams> p {};
    const auto& specs = tq::fx::params(tq::fx::kindOf(type));
    for (std::size_t i = 0; i < specs.size(); ++i)
    {
        std::uniform_real_distribution<float> d(specs[i].min, specs[i].max);
        p[i] = specs[i].unit == tq::fx::unit::choice ? std::round(d(random)) : d(random);
    }
    return p;
}

const char* nameOf(int type)
{
    return tq::typeId(type);
}
} // namespace

TEST(AllEffects, NeverAllocateWhileEveryParameterMoves)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    for (const int type : kTypes)
    {
        SCOPED_TRACE(nameOf(type));
        std::mt19937 random(static_cast<unsigned>(type));
        auto r = rig(type, tq::fxrender::defaults(type));
        std::vector<float> l(64), rt(64);
        std::size_t allocations = 0;
        for (int block = 0; block < 600; ++block)
        {
            // Message-thread work between blocks: new values, switching on and off, a new
            // hall response now and then.
            r->setParams(randomParams(type, random));
            if (block % 40 == 39)
                r->setOn(block % 80 != 79);
            if (type == tq::IrHall && block % 50 == 0)
            {
                r->state().irHall.source = hallSource(static_cast<unsigned>(block), 4800 + block);
                r->state().irHall.rebuild(r->engine.chain.front().params);
            }
            // Bursts and gaps, so trackers see onsets and reverbs fall silent.
            const float level = (block / 25) % 2 == 0 ? 0.8f : 0.0f;
            l = tq::test::randomValues(64, static_cast<unsigned>(block), level);
            rt = l;
            tq::test::ScopedAllocationCounter counter;
            r->run(l, rt);
            allocations += counter.allocations() + counter.frees();
        }
        EXPECT_EQ(allocations, 0u);
    }
}

TEST(AllEffects, RecoverFromANonFiniteInput)
{
    const std::size_t settle = 30000; // past the longest line that does not feed back, plus a block
    for (const int type : kTypes)
    {
        SCOPED_TRACE(nameOf(type));
        auto p = tq::fxrender::defaults(type);
        if (type == tq::Looper)
            p[0] = 1.0f; // recording while the bad samples arrive
        auto r = rig(type, p);
        Stereo x(tq::test::randomValues(24000, 3, 0.5f));
        x.left[10000] = std::numeric_limits<float>::quiet_NaN();
        x.right[10001] = std::numeric_limits<float>::infinity();
        x.left[10002] = -std::numeric_limits<float>::infinity();
        ASSERT_TRUE(r->run(x.left, x.right));
        if (type == tq::Looper)
        {
            p[0] = 3.0f; // the loop holding them plays
            r->setParams(p);
        }
        Stereo y(tq::test::randomValues(settle + 48000, 4, 0.5f));
        ASSERT_TRUE(r->run(y.left, y.right));
        EXPECT_TRUE(allFinite(y.left, settle)) << "left";
        EXPECT_TRUE(allFinite(y.right, settle)) << "right";
    }
}

TEST(AllEffects, StayFiniteAndBoundedOnFullScaleNoiseWithRandomSettings)
{
    for (const int type : kTypes)
    {
        SCOPED_TRACE(nameOf(type));
        std::mt19937 random(100u + static_cast<unsigned>(type));
        for (int set = 0; set < 4; ++set)
        {
            const auto p = randomParams(type, random);
            auto r = rig(type, p);
            Stereo x;
            x.left = tq::test::randomValues(48000, 5u + static_cast<unsigned>(set));
            x.right = tq::test::randomValues(48000, 50u + static_cast<unsigned>(set));
            ASSERT_TRUE(r->run(x.left, x.right));
            float peak = 0.0f;
            for (std::size_t i = 0; i < x.size(); ++i)
                peak = std::max({ peak, std::abs(x.left[i]), std::abs(x.right[i]) });
            EXPECT_TRUE(allFinite(x.left) && allFinite(x.right)) << "set " << set;
            EXPECT_LT(peak, 100.0f) << "set " << set;
        }
    }
}

TEST(AllEffects, FixedSettingsGiveTheSameOutputForAnyBlockSize)
{
    for (const int type : kTypes)
    {
        // Steps counted from the block start: the phaser's coefficient updates, the filter's
        // moving modes and the octave-up path's sub-blocks.
        if (type == tq::Phaser)
            continue;
        SCOPED_TRACE(nameOf(type));
        auto p = tq::fxrender::defaults(type);
        if (type == tq::Filter)
            p[1] = 0.0f; // "Fest"
        if (type == tq::Looper)
            p[0] = 1.0f;
        Stereo in;
        in.left = tq::test::randomValues(24000, 9, 0.5f);
        in.right = tq::test::randomValues(24000, 10, 0.5f);
        Stereo reference;
        for (const int block : { 64, 1, 7, 1000 })
        {
            SCOPED_TRACE(block);
            auto r = rig(type, p, block);
            Stereo x = in;
            ASSERT_TRUE(r->run(x.left, x.right));
            if (block == 64)
            {
                reference = x;
                continue;
            }
            for (std::size_t i = 0; i < x.size(); ++i)
            {
                ASSERT_NEAR(x.left[i], reference.left[i], 1e-6f) << i;
                ASSERT_NEAR(x.right[i], reference.right[i], 1e-6f) << i;
            }
        }
    }
}
