#pragma once
// A processor with a chain set up by hand, a clock and a mouse the test moves, and a record
// of everything the host hears.
#include "app/BlockParameter.h"
#include "app/TonquaderProcessor.h"
#include "base/I18n.h"
#include "support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tq::test
{
/** Prepares a processor as a host does: 48 kHz, blocks of 512 samples. */
inline void prepareAudio(TonquaderProcessor& processor)
{
    processor.setRateAndBufferSizeDetails(48000.0, 512);
    processor.prepareToPlay(48000.0, 512);
}

/** Runs `blocks` host blocks of 512 samples of a quiet tone through processBlock. */
inline void playBlocks(TonquaderProcessor& processor, int blocks)
{
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int i = 0; i < 512; ++i)
            buffer.setSample(0, i, 0.1f * std::sin(0.05f * static_cast<float>(b * 512 + i)));
        processor.processBlock(buffer, midi);
    }
}

/** What a host sees of the processor: value changes, gestures and display updates. */
struct HostRecord : juce::AudioProcessorListener
{
    enum class Kind
    {
        begin,
        value,
        end
    };
    struct Event
    {
        Kind kind;
        int index;
        float value;
    };

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue) override
    {
        events.push_back({ Kind::value, index, newValue });
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        events.push_back({ Kind::begin, index, 0.0f });
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        events.push_back({ Kind::end, index, 0.0f });
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.parameterInfoChanged)
            ++renames;
    }

    /** The kinds of the events of one host parameter, in order. */
    std::vector<Kind> kindsOf(int index) const
    {
        std::vector<Kind> out;
        for (const auto& e : events)
            if (e.index == index)
                out.push_back(e.kind);
        return out;
    }

    std::vector<Event> events;
    int renames = 0;
};

/** A processor with German texts, a test clock far from 0 (0 means "no edit") and a mouse
    that is up unless the test presses it. */
struct BlockRig
{
    BlockRig()
    {
        i18n::setPreference("de");
        processor = std::make_unique<TonquaderProcessor>();
        processor->clock = [this] { return time; };
        processor->mouseButtonDown = [this] { return mouseDown; };
        processor->addListener(&host);
    }

    ~BlockRig() { processor->removeListener(&host); }

    TonquaderProcessor& p() { return *processor; }

    /** Host index of the block parameter of a slot and control. */
    static int hostIndex(int slot, int control) { return TonquaderProcessor::kGlobalCount + slot * 14 + control + 2; }

    BlockParameter& param(int slot, int control)
    {
        return *processor->blockParams[static_cast<std::size_t>(slot * 14 + control + 2)];
    }

    /** The chain becomes these records; the block parameters and the history follow. */
    void chain(std::vector<BlockDesc> records)
    {
        setRecords(processor->engine, std::move(records));
        processor->syncBlockParams();
    }

    /** One 30 Hz tick 33 ms after the last one: synchronisation, then the history. */
    void tick()
    {
        time += 33;
        processor->syncBlockParams();
        processor->updateHistory(false);
    }

    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            tick();
    }

    juce::String status() const
    {
        juce::String text;
        bool error = false;
        processor->readStatus(text, error);
        return text;
    }

    bool statusIsError() const
    {
        juce::String text;
        bool error = false;
        processor->readStatus(text, error);
        return error;
    }

    std::uint32_t time = 1000000;
    bool mouseDown = false;
    HostRecord host;
    std::unique_ptr<TonquaderProcessor> processor;
};
} // namespace tq::test
