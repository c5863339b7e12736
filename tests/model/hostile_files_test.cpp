// Small model files that ask for huge memory or time are refused before anything is sized
// from them, with a message naming the architecture.
#include "model/get_dsp.h"

#include "support/Errors.h"
#include "support/ModelFiles.h"
#include "support/PeakMemory.h"
#include "wavenet_reference.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
namespace ref = tq::test::wavenet_ref;

// Far below what any of these files would take if it were sized as asked.
constexpr std::int64_t kLittleMemory = 48 << 20;

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

json wideDilationWaveNet()
{
    // 1024 one-channel layers of dilation 65536: 92 KB of file for half a GiB of history.
    ref::Net n;
    ref::Array a;
    a.channels = 1;
    a.bottleneck = 1;
    a.kernels.assign(1024, 2);
    a.dilations.assign(1024, 65536);
    n.arrays = { a };
    return tq::test::modelFile("WaveNet", ref::config_of(n), std::vector<float>(ref::weight_count(n), 0.1f));
}

json manyBlockConvNet()
{
    // 32,769 one-channel blocks of dilation 65536: the prewarm would pass 2^31 samples.
    const std::size_t blocks = 32769;
    json config = { { "channels", 1 },
                    { "dilations", std::vector<int>(blocks, 65536) },
                    { "batchnorm", false },
                    { "activation", "Tanh" } };
    // Each block: 1 × 1 × 2 taps + 1 bias; the head: 1 weight + 1 bias.
    return tq::test::modelFile("ConvNet", std::move(config), std::vector<float>(blocks * 3 + 2, 0.1f));
}

json lstmWithRate(double rate)
{
    const json config = { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 2 } };
    return tq::test::modelFile("LSTM", config, std::vector<float>(8 * 3 + 8 + 2 + 2 + 2 + 1, 0.1f), rate);
}

TEST(HostileFiles, AreRefusedAtLoadWithLittleMemory)
{
    struct Case
    {
        const char* name;
        json file;
        std::string message; // the start of it
    };
    const Case cases[] = {
        { "WaveNet of 1024 layers of dilation 65536", wideDilationWaveNet(),
          "WaveNet: the model needs 134217728 floats of history, more than the limit of " },
        { "ConvNet of 32769 blocks of dilation 65536", manyBlockConvNet(), "ConvNet: the model needs " },
        { "LSTM trained at 1 GHz", lstmWithRate(1e9), "Model file: \"sample_rate\" 1000000000 Hz lies outside" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::int64_t growth =
            tq::test::peakGrowthOf([&] { error = tq::test::errorOf([&] { nam::get_dsp(c.file); }); });
        EXPECT_TRUE(startsWith(error, c.message)) << error;
        EXPECT_LT(growth, kLittleMemory);
    }
}

TEST(HostileFiles, LinearWithATinyTrainingRateIsRefusedAtReset)
{
    // A 170-byte file whose rate would stretch its taps by 96 million at 48 kHz. The loader
    // refuses the file for its rate; a record built otherwise still meets the Reset's bound.
    const json file =
        tq::test::modelFile("Linear", { { "receptive_field", 2 }, { "bias", false } }, { 0.5f, 0.25f }, 0.0005);
    EXPECT_TRUE(startsWith(tq::test::errorOf([&] { nam::get_dsp(file); }),
                           "Model file: \"sample_rate\" 0.0005 Hz lies outside"));
    nam::dspData record;
    nam::populate_dsp_data(
        tq::test::modelFile("Linear", { { "receptive_field", 2 }, { "bias", false } }, { 0.5f, 0.25f }), record);
    record.expected_sample_rate = 0.0005;
    std::unique_ptr<nam::DSP> model = nam::get_dsp(record);
    std::string error;
    const std::int64_t growth = tq::test::peakGrowthOf([&] {
        try
        {
            model->Reset(48000.0, 512);
            error = "(no exception)";
        }
        catch (const std::length_error& e)
        {
            error = e.what();
        }
    });
    EXPECT_TRUE(startsWith(error, "Linear: the model needs ")) << error;
    EXPECT_LT(growth, kLittleMemory);

    // The model stays usable at its own rate.
    EXPECT_NO_THROW(model->Reset(0.0005, 64));
}
} // namespace
