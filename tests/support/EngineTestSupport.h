#pragma once
// Puts blocks and models into an engine without the loading and editing operations, so the
// runtime and the chain frame can be tested on their own.
#include "engine/AmpEngine.h"
#include "engine/FxResource.h"
#include "engine/IrResource.h"
#include "engine/NamResource.h"
#include "engine/Settings.h"
#include "model/dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tq::test
{
/** The slot numbers of a chain, in its order. */
inline std::vector<int> slotsOf(const std::vector<BlockDesc>& chain)
{
    std::vector<int> slots;
    for (const auto& block : chain)
        slots.push_back(block.slot);
    return slots;
}

/** A one-channel model with a known gain and delay, which can be told to emit a NaN or to
    throw. It runs at any rate unless made for a fixed one. */
class ProbeModel : public nam::DSP
{
public:
    ProbeModel(float gain, int delaySamples, double rate = 48000.0, bool anyRate = true)
        : nam::DSP(1, 1, rate), gain(gain), delay(delaySamples), anyRate(anyRate),
          line(static_cast<std::size_t>(delaySamples) + 1, 0.0f)
    {
    }

    void process(float** input, float** output, int numFrames) override
    {
        if (throwNext.exchange(false))
            throw std::runtime_error("ProbeModel: asked to fail");
        const int length = static_cast<int>(line.size());
        for (int i = 0; i < numFrames; ++i)
        {
            line[static_cast<std::size_t>(pos)] = input[0][i];
            const int read = (pos - delay + length) % length;
            output[0][i] = gain * line[static_cast<std::size_t>(read)];
            pos = (pos + 1) % length;
        }
        if (nanNext.exchange(false) && numFrames > 0)
            output[0][numFrames / 2] = std::numeric_limits<float>::quiet_NaN();
        calls.fetch_add(1);
    }

    bool SupportsArbitrarySampleRate() const override { return anyRate; }

    void Reset(double sampleRate, int maxBufferSize) override
    {
        if (throwOnReset)
            throw std::length_error("ProbeModel: asked to refuse the rate");
        nam::DSP::Reset(sampleRate, maxBufferSize);
    }

    float gain;
    int delay;
    bool anyRate;
    std::atomic<bool> nanNext { false };
    std::atomic<bool> throwNext { false };
    /** Reset throws, as a model does whose memory at the new rate is over its limit. */
    bool throwOnReset = false;
    std::atomic<int> calls { 0 };

private:
    std::vector<float> line;
    int pos = 0;
};

/** A block record with the block equaliser off, so a test sees only what it sets up. */
inline BlockDesc record(int slot, BlockType type, Lane lane = Lane::Front)
{
    BlockDesc d;
    d.slot = slot;
    d.type = type;
    d.lane = lane;
    d.eqOn = false;
    return d;
}

/** Makes the engine's chain these records (ordered by lane here), writes their controls and
    rebuilds. */
inline void setRecords(AmpEngine& engine, std::vector<BlockDesc> records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const BlockDesc& a, const BlockDesc& b) { return a.lane < b.lane; });
    engine.chain = std::move(records);
    for (const auto& r : engine.chain)
        engine.controls[static_cast<std::size_t>(r.slot)].write(r);
    engine.rebuild();
}

/** Rewrites one record of the chain and its control, without a rebuild. */
template <typename Change>
void editRecord(AmpEngine& engine, int slot, Change change)
{
    for (auto& r : engine.chain)
        if (r.slot == slot)
        {
            change(r);
            engine.controls[static_cast<std::size_t>(slot)].write(r);
        }
}

/** Puts a model into a slot, prepared for the engine's current chain rate and block. */
inline ProbeModel* installModel(AmpEngine& engine, int slot, std::unique_ptr<ProbeModel> model,
                                double modelRate = 48000.0, bool hasLoudness = false, double loudness = 0.0)
{
    auto resource = std::make_shared<AmpEngine::NamResource>();
    ProbeModel* probe = model.get();
    resource->model = std::move(model);
    resource->info.sampleRate = modelRate;
    resource->info.hasLoudness = hasLoudness;
    resource->info.loudness = loudness;
    engine.prepareNam(*resource, engine.chainRate.load(), engine.chainBlock.load());
    engine.nam[static_cast<std::size_t>(slot)] = resource;
    return probe;
}

/** Puts a cabinet response into a slot, built for the engine's current chain rate. */
inline void installResponse(AmpEngine& engine, int slot, const std::vector<float>& taps)
{
    juce::AudioBuffer<float> response(1, static_cast<int>(taps.size()));
    for (int i = 0; i < static_cast<int>(taps.size()); ++i)
        response.setSample(0, i, taps[static_cast<std::size_t>(i)]);
    auto resource = std::make_shared<AmpEngine::IrResource>();
    resource->convolver = std::make_unique<Convolver>(response);
    resource->rate = engine.chainRate.load();
    resource->source = response;
    resource->sourceRate = resource->rate;
    engine.ir[static_cast<std::size_t>(slot)] = resource;
}

/** Gives an effect slot its state, prepared for the chain rate. */
inline void installEffect(AmpEngine& engine, int slot, BlockType type)
{
    auto state = std::make_shared<AmpEngine::FxResource>();
    state->type = type;
    state->prepare(engine.chainRate.load(), {});
    engine.fx[static_cast<std::size_t>(slot)] = state;
}

/** Runs a whole signal through runChain in chunks of `chunk` samples; returns false if any
    chunk passed without the chain. */
inline bool runSignal(AmpEngine& engine, std::vector<float>& left, std::vector<float>& right, int chunk)
{
    bool all = true;
    const int n = static_cast<int>(left.size());
    for (int offset = 0; offset < n; offset += chunk)
        all = engine.runChain(left.data() + offset, right.data() + offset, std::min(chunk, n - offset)) && all;
    return all;
}

/** Index of the sample with the largest magnitude. */
inline int peakIndex(const std::vector<float>& x)
{
    int best = 0;
    for (int i = 1; i < static_cast<int>(x.size()); ++i)
        if (std::abs(x[static_cast<std::size_t>(i)]) > std::abs(x[static_cast<std::size_t>(best)]))
            best = i;
    return best;
}
/** A chain engine at 48 kHz with chunks of 256 samples and distinct signals on both sides. */
struct ChainRig
{
    static constexpr int kChunk = 256;

    ChainRig()
    {
        engine.prepare(48000.0, kChunk);
        engine.settings = &settings;
        for (int i = 0; i < kChunk; ++i)
        {
            inL[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(std::sin(0.05 * i)) + 0.1f;
            inR[static_cast<std::size_t>(i)] = 0.3f * static_cast<float>(std::cos(0.031 * i)) - 0.2f;
        }
    }

    /** One chunk of the input signals through the chain; the result in outL and outR. */
    void chunk()
    {
        outL = inL;
        outR = inR;
        ASSERT_TRUE(engine.runChain(outL.data(), outR.data(), kChunk));
    }

    float mono(int i) const { return (inL[static_cast<std::size_t>(i)] + inR[static_cast<std::size_t>(i)]) * 0.5f; }

    /** Both sides equal `expected(i)` for the whole chunk. */
    template <typename F>
    void expectBoth(F expected) const
    {
        for (int i = 0; i < kChunk; ++i)
        {
            ASSERT_NEAR(outL[static_cast<std::size_t>(i)], expected(i), 1e-5f) << "left sample " << i;
            ASSERT_NEAR(outR[static_cast<std::size_t>(i)], expected(i), 1e-5f) << "right sample " << i;
        }
    }

    AmpEngine engine;
    Settings settings;
    std::vector<float> inL = std::vector<float>(kChunk), inR = std::vector<float>(kChunk);
    std::vector<float> outL, outR;
};
} // namespace tq::test
