#pragma once
// Builds model files in code, so tests need no third-party model files. Extend with one
// function per architecture (its config and a weight list of the right length).
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace tq::test
{
/** A knob of a parametric model file's "params". */
inline nlohmann::json knob(const std::string& name, double min = 0.0, double max = 10.0, double def = 5.0)
{
    return { { "name", name }, { "min", min }, { "max", max }, { "default", def } };
}

/** A complete model file. The sample rate is left out when it is <= 0; metadata when null. */
inline nlohmann::json modelFile(const std::string& architecture, nlohmann::json config, std::vector<float> weights,
                                double sampleRate = 48000.0, nlohmann::json metadata = nullptr,
                                const std::string& version = "0.7.0")
{
    nlohmann::json file;
    file["version"] = version;
    file["architecture"] = architecture;
    file["config"] = std::move(config);
    file["weights"] = std::move(weights);
    if (sampleRate > 0.0)
        file["sample_rate"] = sampleRate;
    if (!metadata.is_null())
        file["metadata"] = std::move(metadata);
    return file;
}

/** The test-only "TestGain" architecture (tests/support/TestArchitecture.h): output = gain * input. */
inline nlohmann::json testGainFile(float gain, nlohmann::json config = nlohmann::json::object(),
                                   double sampleRate = 48000.0, nlohmann::json metadata = nullptr,
                                   const std::string& version = "0.7.0")
{
    return modelFile("TestGain", std::move(config), { gain }, sampleRate, std::move(metadata), version);
}

/** A small "ConvNet" file: one input and output, channels 2, dilations 1 and 2, Tanh, no batch
    normalisation, weights 0.1, 0.2, ... (cycling through ten values) in file order. */
inline nlohmann::json convNetFile(double sampleRate = 48000.0)
{
    nlohmann::json config = {
        { "channels", 2 }, { "dilations", { 1, 2 } }, { "batchnorm", false }, { "activation", "Tanh" }
    };
    // Block 1: 2 × 1 × 2 taps + 2 biases; block 2: 2 × 2 × 2 + 2; head: 2 + 1.
    std::vector<float> weights(6 + 10 + 3);
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = 0.1f * static_cast<float>(i % 10 + 1) * (i % 3 == 0 ? -1.0f : 1.0f);
    return modelFile("ConvNet", std::move(config), std::move(weights), sampleRate);
}

/** Writes the file as JSON text. */
inline void writeModelFile(const std::string& path, const nlohmann::json& file)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << file.dump();
}
} // namespace tq::test
