// The processor on an audio device whose channels the audio settings change, the way the
// standalone host runs it: a device manager feeding JUCE's processor player. The device is the
// test's own, driven block by block, so no audio hardware is needed.
#include "app/TonquaderProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>
#include <utility>
#include <vector>

namespace
{
constexpr int kBlock = 256;
constexpr double kRate = 48000.0;

/** A device with two inputs and two outputs that runs only when the test asks it to. */
class TestDevice final : public juce::AudioIODevice
{
public:
    TestDevice() : juce::AudioIODevice("Test device", "Test") {}
    ~TestDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "Out 1", "Out 2" }; }
    juce::StringArray getInputChannelNames() override { return { "In 1", "In 2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { kRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { kBlock }; }
    int getDefaultBufferSize() override { return kBlock; }

    juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        activeInputs = inputs;
        activeInputs.setRange(2, activeInputs.getHighestBit() + 1, false);
        activeOutputs = outputs;
        activeOutputs.setRange(2, activeOutputs.getHighestBit() + 1, false);
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback != nullptr && callback == nullptr)
        {
            newCallback->audioDeviceAboutToStart(this);
            callback = newCallback;
        }
    }
    void stop() override
    {
        if (auto* old = std::exchange(callback, nullptr))
            old->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return kBlock; }
    double getCurrentSampleRate() override { return kRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    /** Runs one block: a sine on every active input; returns the peak of every active output. */
    float run()
    {
        const int ins = activeInputs.countNumberOfSetBits();
        const int outs = activeOutputs.countNumberOfSetBits();
        std::vector<std::vector<float>> in(static_cast<std::size_t>(ins), std::vector<float>(kBlock));
        std::vector<std::vector<float>> out(static_cast<std::size_t>(outs), std::vector<float>(kBlock, 0.0f));
        for (auto& channel : in)
            for (int i = 0; i < kBlock; ++i)
                channel[std::size_t(i)] = 0.5f * std::sin(float(phase + i) * 0.0577f);
        phase += kBlock;
        std::vector<const float*> inPointers;
        std::vector<float*> outPointers;
        for (auto& channel : in)
            inPointers.push_back(channel.data());
        for (auto& channel : out)
            outPointers.push_back(channel.data());
        if (callback != nullptr)
            callback->audioDeviceIOCallbackWithContext(inPointers.data(), ins, outPointers.data(), outs, kBlock, {});
        float peak = 0.0f;
        for (const auto& channel : out)
            for (const float v : channel)
                peak = std::max(peak, std::abs(v));
        return peak;
    }

private:
    juce::BigInteger activeInputs, activeOutputs;
    juce::AudioIODeviceCallback* callback = nullptr;
    bool opened = false;
    int phase = 0;
};

class TestDeviceType final : public juce::AudioIODeviceType
{
public:
    TestDeviceType() : juce::AudioIODeviceType("Test") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return { "Test device" }; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override { return new TestDevice(); }
};

/** The standalone host's audio path: the processor played by JUCE's player on the device
    manager's device. */
struct DeviceRig
{
    DeviceRig()
    {
        devices.addAudioDeviceType(std::make_unique<TestDeviceType>());
        devices.setCurrentAudioDeviceType("Test", true);
        const auto error = devices.initialise(2, 2, nullptr, false);
        EXPECT_TRUE(error.isEmpty()) << error;
        player.setProcessor(&processor);
        devices.addAudioCallback(&player);
    }
    ~DeviceRig()
    {
        devices.removeAudioCallback(&player);
        player.setProcessor(nullptr);
        devices.closeAudioDevice();
    }

    TestDevice& device() { return *dynamic_cast<TestDevice*>(devices.getCurrentAudioDevice()); }

    /** Ticks or unticks channels the way the settings panel's channel lists do. */
    void setChannels(bool input, int count)
    {
        auto setup = devices.getAudioDeviceSetup();
        auto& channels = input ? setup.inputChannels : setup.outputChannels;
        channels.clear();
        channels.setRange(0, count, true);
        (input ? setup.useDefaultInputChannels : setup.useDefaultOutputChannels) = false;
        const auto error = devices.setAudioDeviceSetup(setup, true);
        EXPECT_TRUE(error.isEmpty()) << error;
    }

    /** Runs a few blocks; the largest output peak. */
    float play(int blocks = 20)
    {
        float peak = 0.0f;
        for (int i = 0; i < blocks; ++i)
            peak = std::max(peak, device().run());
        return peak;
    }

    TonquaderProcessor processor;
    juce::AudioDeviceManager devices;
    juce::AudioProcessorPlayer player;
};
} // namespace

TEST(DeviceChannels, WithEveryOutputUntickedTheProcessorRunsOnAndTakesTheOutputsBack)
{
    // The test main fails a test during which JUCE asserted: a layout the processor refuses
    // makes JUCE's player assert when it configures the processor.
    DeviceRig rig;
    ASSERT_NE(rig.devices.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(rig.processor.getTotalNumOutputChannels(), 2);
    EXPECT_GT(rig.play(), 0.0f) << "the chain's output reaches the device";

    for (const int inputs : { 1, 2, 0 })
    {
        SCOPED_TRACE(juce::String(inputs) + " inputs ticked");
        rig.setChannels(true, inputs);
        rig.setChannels(false, 0);
        // With no input either, the device manager stops the device and leaves the processor.
        if (inputs > 0)
        {
            EXPECT_EQ(rig.processor.getTotalNumOutputChannels(), 0);
            EXPECT_EQ(rig.play(), 0.0f);
            EXPECT_GT(rig.processor.chainView.inputPeak().load(), 0.1f) << "the input still reaches the chain";
        }

        rig.setChannels(false, 2);
        EXPECT_EQ(rig.processor.getTotalNumOutputChannels(), 2);
        EXPECT_GE(rig.processor.getTotalNumInputChannels(), 1);
        if (inputs > 0)
        {
            EXPECT_GT(rig.play(), 0.0f) << "the outputs sound again";
        }
        rig.setChannels(false, 1);
        EXPECT_EQ(rig.processor.getTotalNumOutputChannels(), 1);
    }
}
