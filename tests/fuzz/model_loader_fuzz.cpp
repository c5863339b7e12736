// Fuzz target of the model loader: any bytes are parsed as a model file, loaded through the
// standard loader or the parametric facade as the program loads them, reset and run for one
// block. Whatever the bytes, this must end with a model or a refusal: no crash, no undefined
// behaviour, no unbounded memory or time. Built into the model tests, which run it over its corpus
// (tests/fixtures/fuzz/model_loader), and into a libFuzzer binary by scripts/fuzz-model-loader.sh.
#include "model/dsp.h"
#include "model/get_dsp.h"
#include "model/model_text.h"
#include "model/no_denormals.h"
#include "model/parametric/dsp.h"
#include "model/parametric/pnam.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kBlock = 64;

void runStandard(nam::ModelText file)
{
    std::unique_ptr<nam::DSP> model = nam::get_dsp(std::move(file));
    // The prewarm's length is what the loader must bound; running it is the same process call
    // as below, so one block is enough here.
    (void) model->GetPrewarmSamples();
    model->Reset(48000.0, kBlock);
    std::vector<std::vector<float>> inputs(static_cast<std::size_t>(model->NumInputChannels()),
                                           std::vector<float>(kBlock, 0.25f));
    std::vector<std::vector<float>> outputs(static_cast<std::size_t>(model->NumOutputChannels()),
                                            std::vector<float>(kBlock, 0.0f));
    std::vector<float*> in, out;
    for (auto& channel : inputs)
        in.push_back(channel.data());
    for (auto& channel : outputs)
        out.push_back(channel.data());
    model->process(in.data(), out.data(), kBlock);
}

void runParametric(nam::ModelText file)
{
    std::string error;
    std::unique_ptr<tq::pnam::Model> model = tq::pnam::load(std::move(file), error);
    if (!model)
        return;
    model->reset(48000.0, kBlock);
    std::vector<float> values(model->controls().size(), 0.5f);
    model->setParams(values.data(), static_cast<int>(values.size()));
    std::vector<float> in(kBlock, 0.25f), out(kBlock, 0.0f);
    model->process(in.data(), out.data(), kBlock);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const tq::ScopedNoDenormals noDenormals;
    // Parsed as the program parses every model text, with its bounds of size, depth and count.
    const auto* text = reinterpret_cast<const char*>(data);
    nam::ModelText file;
    std::string error;
    try
    {
        file = nam::parse_model_text_for_load(text, text + size);
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    // The parse into JSON values must agree with it: the same refusal, or none. Checked on
    // texts of up to 64 KiB, where the mutations of structure happen; on larger ones it would
    // only double the time of a run.
    if (size <= 65536)
    {
        std::string jsonError;
        try
        {
            nam::parse_model_text(text, text + size);
        }
        catch (const std::exception& e)
        {
            jsonError = e.what();
        }
        if (error != jsonError)
            std::abort();
    }
    if (!error.empty())
        return 0;
    const nam::ScopedPrewarmOnResetDefault noPrewarm(false);
    const nampar::ScopedPrewarmOnResetDefault noParametricPrewarm(false);
    try
    {
        if (tq::pnam::isParametric(file.document))
            runParametric(std::move(file));
        else
            runStandard(std::move(file));
    }
    catch (const std::exception&)
    {
        // A refusal is a correct answer to a broken file.
    }
    return 0;
}
