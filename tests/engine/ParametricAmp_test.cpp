// Parametric models in amplifier blocks: the block's control values reach the model before each
// block, failures of the model stay on the audio thread as silence, and nothing allocates.
#include "engine/AmpEngine.h"
#include "engine/NamResource.h"
#include "engine/ParamNet.h"

#include "support/AllocationCounter.h"
#include "support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tq;
using tq::test::record;
using tq::test::setRecords;

namespace
{
constexpr int kChunk = tq::test::ChainRig::kChunk;

/** A parametric model that exists only here: output = input · value 0 + value 1. It records the
    values it is given and how it was prepared, and can be told to throw. */
class KnobModel : public pnam::Model
{
public:
    explicit KnobModel(int numControls)
    {
        for (int i = 0; i < numControls; ++i)
        {
            pnam::Control control;
            control.name = "Knob" + std::to_string(i);
            control.min = -10.0f;
            control.max = 10.0f;
            control.def = i == 0 ? 1.0f : 0.0f;
            list.push_back(control);
            values[static_cast<std::size_t>(i)] = control.def;
        }
    }

    const std::vector<pnam::Control>& controls() const override { return list; }

    void setParams(const float* v, int count) override
    {
        ++setCalls;
        lastCount = count;
        if (throwOnSet)
            throw std::runtime_error("KnobModel: refusing values");
        for (int i = 0; i < count; ++i)
            values[static_cast<std::size_t>(i)] = v[i];
    }

    void process(float* input, float* output, int n) override
    {
        if (throwOnProcess)
        {
            hasFailed = true;
            throw std::runtime_error("KnobModel: failing on purpose");
        }
        for (int i = 0; i < n; ++i)
            output[i] = input[i] * values[0] + values[1];
    }

    void reset(double rate, int block) override
    {
        resetRate = rate;
        resetBlock = block;
        hasFailed = false;
    }

    double expectedSampleRate() const override { return 48000.0; }
    bool hasLoudness() const override { return false; }
    double loudness() const override { return 0.0; }
    bool hasInputLevel() const override { return false; }
    double inputLevelDbu() const override { return 0.0; }
    int numInputChannels() const override { return 1; }
    int numOutputChannels() const override { return 1; }
    bool failed() const override { return hasFailed; }

    std::vector<pnam::Control> list;
    std::array<float, 16> values {};
    int setCalls = 0;
    int lastCount = -1;
    bool throwOnSet = false;
    bool throwOnProcess = false;
    bool hasFailed = false;
    double resetRate = 0.0;
    int resetBlock = 0;
};

/** Puts a parametric model into a slot the way a loaded one is held: inside a ParamNet, with
    at most twelve controls kept, prepared for the engine's chain. */
KnobModel* installParametric(AmpEngine& engine, int slot, int numControls, double modelRate = 48000.0)
{
    auto knob = std::make_unique<KnobModel>(numControls);
    KnobModel* raw = knob.get();
    auto net = std::make_unique<ParamNet>(std::move(knob), modelRate);
    auto resource = std::make_shared<AmpEngine::NamResource>();
    resource->pnam = &net->model();
    resource->model = std::move(net);
    const auto& controls = raw->controls();
    const auto kept = std::min(static_cast<int>(controls.size()), kBlockParams);
    resource->controls.assign(controls.begin(), controls.begin() + kept);
    resource->info.sampleRate = modelRate;
    resource->info.parametric = true;
    resource->info.numControls = static_cast<int>(resource->controls.size());
    engine.prepareNam(*resource, engine.chainRate.load(), engine.chainBlock.load());
    engine.nam[static_cast<std::size_t>(slot)] = resource;
    return raw;
}

using Rig = tq::test::ChainRig;
} // namespace

TEST(ParametricAmp, ParamNetPreparesTheModelAtTheRateItRunsAt)
{
    Rig rig;
    KnobModel* same = installParametric(rig.engine, 0, 2);
    EXPECT_DOUBLE_EQ(same->resetRate, 48000.0);
    EXPECT_EQ(same->resetBlock, kChunk);

    // Made at another rate, the model runs inside the block's resampler at its own rate, with
    // room for the resampler's largest inner block.
    KnobModel* other = installParametric(rig.engine, 1, 2, 44100.0);
    EXPECT_DOUBLE_EQ(other->resetRate, 44100.0);
    EXPECT_EQ(other->resetBlock, static_cast<int>(std::ceil(kChunk * 44100.0 / 48000.0)) + 2);
    EXPECT_TRUE(rig.engine.nam[1]->resampler != nullptr);
}

TEST(ParametricAmp, WrittenControlValuesReachTheModelBeforeTheNextBlock)
{
    Rig rig;
    KnobModel* knob = installParametric(rig.engine, 0, 5);
    auto amp = record(0, Amp);
    amp.params[0] = 2.0f;
    amp.params[1] = 0.25f;
    amp.params[5] = 7.0f; // beyond the model's five controls
    setRecords(rig.engine, { amp });

    rig.chunk();
    rig.expectBoth([&](int i) { return rig.mono(i) * 2.0f + 0.25f; });
    EXPECT_EQ(knob->lastCount, 5) << "only the model's own controls are handed over";
    EXPECT_EQ(knob->values[5], 0.0f);

    // A control write without a rebuild is heard from the very next block on.
    amp.params[0] = -0.5f;
    amp.params[1] = 0.0f;
    rig.engine.writeControl(amp);
    rig.chunk();
    rig.expectBoth([&](int i) { return rig.mono(i) * -0.5f; });

    // An off block still passes its values on, so it comes back with its current settings.
    amp.on = false;
    amp.params[0] = 3.0f;
    rig.engine.writeControl(amp);
    rig.chunk();
    rig.expectBoth([&](int i) { return rig.mono(i); });
    EXPECT_EQ(knob->values[0], 3.0f);
    amp.on = true;
    rig.engine.writeControl(amp);
    rig.chunk();
    rig.expectBoth([&](int i) { return rig.mono(i) * 3.0f; });
}

TEST(ParametricAmp, ModelWithMoreThanTwelveControlsGetsTheBlocksTwelveValues)
{
    Rig rig;
    KnobModel* knob = installParametric(rig.engine, 0, 14);
    auto amp = record(0, Amp);
    for (int i = 0; i < kBlockParams; ++i)
        amp.params[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>(i + 1);
    setRecords(rig.engine, { amp });
    rig.chunk();
    EXPECT_EQ(knob->lastCount, kBlockParams);
    for (int i = 0; i < kBlockParams; ++i)
        EXPECT_FLOAT_EQ(knob->values[static_cast<std::size_t>(i)], 0.1f * static_cast<float>(i + 1)) << i;
    EXPECT_EQ(knob->values[12], 0.0f);
}

TEST(ParametricAmp, FailingModelSilencesItsChunkWithoutEscaping)
{
    Rig rig;
    KnobModel* knob = installParametric(rig.engine, 0, 2);
    auto amp = record(0, Amp);
    amp.params[0] = 2.0f;
    setRecords(rig.engine, { amp });
    rig.chunk();
    EXPECT_FALSE(rig.engine.modelFailed(0));

    knob->throwOnProcess = true;
    rig.chunk();
    rig.expectBoth([](int) { return 0.0f; });
    EXPECT_TRUE(rig.engine.modelFailed(0)) << "the message thread can see the failure";

    knob->throwOnProcess = false;
    rig.chunk();
    rig.expectBoth([&](int i) { return rig.mono(i) * 2.0f; });

    // Values the model refuses leave it playing with the values it had.
    knob->throwOnSet = true;
    amp.params[0] = 4.0f;
    rig.engine.writeControl(amp);
    rig.chunk();
    rig.expectBoth([&](int i) { return rig.mono(i) * 2.0f; });

    // The same containment holds for a model that runs inside the block's resampler.
    KnobModel* resampled = installParametric(rig.engine, 1, 2, 44100.0);
    resampled->throwOnProcess = true;
    setRecords(rig.engine, { record(1, Amp) });
    rig.chunk();
    rig.expectBoth([](int) { return 0.0f; });
}

TEST(ParametricAmp, FailureFlagIsFalseForStandardModelsAndEmptySlots)
{
    Rig rig;
    tq::test::installModel(rig.engine, 0, std::make_unique<tq::test::ProbeModel>(1.0f, 0));
    EXPECT_FALSE(rig.engine.modelFailed(0));
    EXPECT_FALSE(rig.engine.modelFailed(1));
    EXPECT_FALSE(rig.engine.modelFailed(-1));
    EXPECT_FALSE(rig.engine.modelFailed(AmpEngine::kSlots));
}

TEST(ParametricAmp, HandingOverValuesAndProcessingAllocateNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    Rig rig;
    installParametric(rig.engine, 0, 5);
    installParametric(rig.engine, 1, 12, 44100.0);
    auto direct = record(0, Amp);
    auto resampled = record(1, Amp);
    setRecords(rig.engine, { direct, resampled });
    std::vector<float> left(kChunk), right(kChunk);

    tq::test::ScopedAllocationCounter counter;
    for (int block = 0; block < 200; ++block)
    {
        direct.params[0] = 0.5f + 0.01f * static_cast<float>(block % 50);
        resampled.params[11] = static_cast<float>(block % 7);
        resampled.on = block % 30 != 0;
        rig.engine.writeControl(direct);
        rig.engine.writeControl(resampled);
        left = rig.inL;
        right = rig.inR;
        ASSERT_TRUE(rig.engine.runChain(left.data(), right.data(), 1 + block % kChunk));
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
}
