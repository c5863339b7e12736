#pragma once
// A processor driven the way the standalone host drives it: prepared for a rate and block,
// global parameters moved through the host interface, blocks of audio through processBlock.
#include "app/TonquaderProcessor.h"
#include "support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tq::test
{
struct ProcessorRig
{
    explicit ProcessorRig(double rate = 48000.0, int block = 512, int inputs = 1, int outputs = 2)
    {
        processor = std::make_unique<TonquaderProcessor>();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(inputs == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono());
        layout.outputBuses.add(outputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        EXPECT_TRUE(processor->setBusesLayout(layout));
        processor->setRateAndBufferSizeDetails(rate, block);
        processor->prepareToPlay(rate, block);
    }

    /** Sets a global parameter to a real value through the host interface. */
    void set(const char* id, float value)
    {
        auto* parameter = processor->parameters.getParameter(id);
        ASSERT_NE(parameter, nullptr) << id;
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    /** The engine's chain becomes these records (no files); controls written, rebuilt. */
    void chain(std::vector<BlockDesc> records) { setRecords(processor->engine, std::move(records)); }

    /** Runs `input` (one vector per input channel) through processBlock in host blocks of
        `block` samples; returns `channels` output channels. */
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& input, int block, int channels = 2)
    {
        const int n = static_cast<int>(input.front().size());
        std::vector<std::vector<float>> out(static_cast<std::size_t>(channels),
                                            std::vector<float>(static_cast<std::size_t>(n)));
        const int width = std::max(channels, static_cast<int>(input.size()));
        juce::AudioBuffer<float> buffer(width, block);
        juce::MidiBuffer midi;
        for (int offset = 0; offset < n; offset += block)
        {
            const int count = std::min(block, n - offset);
            buffer.setSize(width, count, false, false, true);
            buffer.clear();
            for (std::size_t c = 0; c < input.size(); ++c)
                buffer.copyFrom(static_cast<int>(c), 0, input[c].data() + offset, count);
            processor->processBlock(buffer, midi);
            for (int c = 0; c < channels; ++c)
                std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + count,
                          out[static_cast<std::size_t>(c)].begin() + offset);
        }
        return out;
    }

    std::unique_ptr<TonquaderProcessor> processor;
};

/** A sine of `n` samples at `hz` (48 kHz) and amplitude `amp`. */
inline std::vector<float> sine(int n, float amp = 0.5f, double hz = 440.0, double rate = 48000.0)
{
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t>(i)] =
            amp * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    return x;
}
} // namespace tq::test
