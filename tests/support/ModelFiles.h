#pragma once
// Builds model files in code, so tests need no third-party model files. Extend with one
// function per architecture (its config and a weight list of the right length).
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace tq::test
{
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

/** Writes the file as JSON text. */
inline void writeModelFile(const std::string& path, const nlohmann::json& file)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << file.dump();
}
} // namespace tq::test
