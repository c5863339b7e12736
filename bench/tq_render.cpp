// tq_render: runs a model file over a mono WAV file the way the engine runs it, minus any
// resampling, or prints what the model file declares.
//
//   tq_render --model FILE --in IN.wav --out OUT.wav [--block N] [--rate R] [--size S]
//             [--params V1,V2,...] [--params-after-reset]
//   tq_render --model FILE --info
//
// Exit status: 0 done, 1 bad arguments or an unreadable/unwritable WAV file, 2 the model file
// cannot be loaded (or its channel counts are not 1 in, 1 out), 3 the model needs something
// this tool does not do (--size on a model without sizes).
//
// Parametric files load through tq::pnam like in the engine: --params gives the control values
// in control order before the reset; with --params-after-reset they are set before every block.
#include "bench/ToolSupport.h"
#include "model/dsp.h"
#include "model/get_dsp.h"
#include "model/model_text.h"
#include "model/no_denormals.h"
#include "model/parametric/pnam.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using tq::tool::Exit;
using tq::tool::kBadArguments;
constexpr int kLoadError = 2;
constexpr int kNotSupported = 3;

struct Options
{
    std::string model, in, out;
    int block = 64;
    std::optional<double> rate;
    std::optional<double> size;
    std::optional<std::vector<float>> params;
    bool paramsAfterReset = false;
    bool info = false;
};

const char* const kUsage = "usage: tq_render --model FILE --in IN.wav --out OUT.wav [--block N] [--rate R] [--size S]\n"
                           "                 [--params V1,V2,...] [--params-after-reset]\n"
                           "       tq_render --model FILE --info";

[[noreturn]] void badArguments(const std::string& why)
{
    tq::tool::badArguments(why, kUsage);
}

double parseNumber(const std::string& text, const std::string& option)
{
    return tq::tool::parseNumber(text, option, kUsage);
}

Options parseArguments(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                badArguments(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--model")
            o.model = value();
        else if (arg == "--in")
            o.in = value();
        else if (arg == "--out")
            o.out = value();
        else if (arg == "--block")
        {
            const double n = parseNumber(value(), arg);
            if (n < 1 || n > 1 << 20 || n != std::floor(n))
                badArguments("--block must be a whole number from 1 to 1048576");
            o.block = static_cast<int>(n);
        }
        else if (arg == "--rate")
        {
            o.rate = parseNumber(value(), arg);
            if (*o.rate <= 0.0)
                badArguments("--rate must be positive");
        }
        else if (arg == "--size")
        {
            o.size = parseNumber(value(), arg);
            if (*o.size < 0.0 || *o.size > 1.0)
                badArguments("--size must lie between 0 and 1");
        }
        else if (arg == "--params")
        {
            std::vector<float> values;
            std::stringstream list(value());
            std::string item;
            while (std::getline(list, item, ','))
                values.push_back(static_cast<float>(parseNumber(item, arg)));
            if (values.empty())
                badArguments("--params needs at least one value");
            o.params = values;
        }
        else if (arg == "--params-after-reset")
            o.paramsAfterReset = true;
        else if (arg == "--info")
            o.info = true;
        else
            badArguments("unknown argument: " + arg);
    }
    if (o.model.empty())
        badArguments("--model is required");
    if (!o.info && (o.in.empty() || o.out.empty()))
        badArguments("--in and --out are required unless --info is given");
    return o;
}

// The weights go straight into floats, as the engine reads them.
nam::ModelText readModelFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Exit { kLoadError, "cannot open model file: " + path };
    try
    {
        // Refused by its size before it is read, when the size is known.
        std::error_code noSize;
        const auto size = std::filesystem::file_size(path, noSize);
        if (!noSize)
            nam::check_model_text_size(size);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return nam::parse_model_text_for_load(text.data(), text.data() + text.size());
    }
    catch (const nlohmann::json::parse_error& e)
    {
        throw Exit { kLoadError, std::string("model file is not valid JSON: ") + e.what() };
    }
    catch (const std::exception& e)
    {
        throw Exit { kLoadError, e.what() };
    }
}

// As the program's amplifier block plays it: a block holding any sample that is not finite is
// silence, so that the rendering says what the listener hears.
void silenceIfNotFinite(float* block, int frames)
{
    if (!std::all_of(block, block + frames, [](float x) { return std::isfinite(x); }))
        std::fill(block, block + frames, 0.0f);
}

std::unique_ptr<nam::DSP> loadModel(nam::ModelText file)
{
    try
    {
        auto model = nam::get_dsp(std::move(file));
        if (!model)
            throw Exit { kLoadError, "the model file built no model" };
        return model;
    }
    catch (const std::exception& e)
    {
        throw Exit { kLoadError, e.what() };
    }
}

nlohmann::json numberOrNull(bool known, double value)
{
    return known ? nlohmann::json(value) : nlohmann::json(nullptr);
}

void printInfo(nam::DSP& model)
{
    nlohmann::json info;
    const double rate = model.GetExpectedSampleRate();
    info["expected_sample_rate"] = numberOrNull(rate > 0.0, rate);
    info["loudness"] = numberOrNull(model.HasLoudness(), model.HasLoudness() ? model.GetLoudness() : 0.0);
    info["input_level_dbu"] = numberOrNull(model.HasInputLevel(), model.GetInputLevel());
    info["output_level_dbu"] = numberOrNull(model.HasOutputLevel(), model.GetOutputLevel());
    info["num_input_channels"] = model.NumInputChannels();
    info["num_output_channels"] = model.NumOutputChannels();
    info["prewarm_samples"] = model.GetPrewarmSamples();
    info["supports_arbitrary_sample_rate"] = model.SupportsArbitrarySampleRate();
    if (auto* slimmable = dynamic_cast<nam::SlimmableModel*>(&model))
        info["slimmable_breakpoints"] = slimmable->GetSlimmableSizeBreakpoints();
    else
        info["slimmable_breakpoints"] = nullptr;
    info["parametric"] = false;
    std::cout << info.dump() << std::endl;
}

std::unique_ptr<tq::pnam::Model> loadParametricModel(nam::ModelText file)
{
    std::string error;
    auto model = tq::pnam::load(std::move(file), error);
    if (!model)
        throw Exit { kLoadError, error };
    return model;
}

void printParametricInfo(const tq::pnam::Model& model)
{
    nlohmann::json info;
    const double rate = model.expectedSampleRate();
    info["expected_sample_rate"] = numberOrNull(rate > 0.0, rate);
    info["loudness"] = numberOrNull(model.hasLoudness(), model.loudness());
    info["input_level_dbu"] = numberOrNull(model.hasInputLevel(), model.inputLevelDbu());
    info["num_input_channels"] = model.numInputChannels();
    info["num_output_channels"] = model.numOutputChannels();
    info["parametric"] = true;
    nlohmann::json controls = nlohmann::json::array();
    for (const auto& c : model.controls())
        controls.push_back({ { "name", c.name },
                             { "min", c.min },
                             { "max", c.max },
                             { "default", c.def },
                             { "switch", c.isSwitch },
                             { "choices", c.choices } });
    info["controls"] = controls;
    std::cout << info.dump() << std::endl;
}

struct Audio
{
    std::vector<float> samples;
    double sampleRate = 0.0;
};

Audio readMonoWav(const std::string& path)
{
    const juce::File file = tq::tool::resolve(path);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (!reader)
        throw Exit { kBadArguments, "cannot read audio file: " + path };
    if (reader->numChannels != 1)
        throw Exit { kBadArguments,
                     "input must be mono; " + path + " has " + std::to_string(reader->numChannels) + " channels" };
    if (reader->lengthInSamples > (1 << 30))
        throw Exit { kBadArguments, "input is too long: " + path };
    Audio audio;
    audio.sampleRate = reader->sampleRate;
    audio.samples.assign(static_cast<std::size_t>(reader->lengthInSamples), 0.0f);
    float* channels[] = { audio.samples.data() };
    if (!audio.samples.empty() && !reader->read(channels, 1, 0, static_cast<int>(audio.samples.size())))
        throw Exit { kBadArguments, "cannot read audio file: " + path };
    return audio;
}

void renderParametric(const Options& options, nam::ModelText file)
{
    auto model = loadParametricModel(std::move(file));
    if (options.size)
        throw Exit { kNotSupported, "--size is not supported: the model has only one size" };
    if (options.info)
    {
        printParametricInfo(*model);
        return;
    }
    std::vector<float> params;
    if (options.params)
    {
        params = *options.params;
        if (params.size() != model->controls().size())
            badArguments("--params needs " + std::to_string(model->controls().size()) + " values, one per control");
    }

    const Audio input = readMonoWav(options.in);
    const double expected = model->expectedSampleRate();
    const double rate = options.rate ? *options.rate : (expected > 0.0 ? expected : 48000.0);
    if (!params.empty() && !options.paramsAfterReset)
        model->setParams(params.data(), static_cast<int>(params.size()));
    model->reset(rate, options.block);

    std::vector<float> in = input.samples;
    std::vector<float> out(in.size(), 0.0f);
    for (std::size_t pos = 0; pos < in.size(); pos += static_cast<std::size_t>(options.block))
    {
        const int frames =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(options.block), in.size() - pos));
        if (!params.empty() && options.paramsAfterReset)
            model->setParams(params.data(), static_cast<int>(params.size()));
        model->process(in.data() + pos, out.data() + pos, frames);
        silenceIfNotFinite(out.data() + pos, frames);
    }
    if (model->failed())
        throw Exit { kLoadError, "the model failed while processing" };
    tq::tool::writeFloatWav(options.out, { out.data() }, out.size(), input.sampleRate);
}

int run(int argc, char** argv)
{
    const Options options = parseArguments(argc, argv);
    nam::ModelText file = readModelFile(options.model);
    if (tq::pnam::isParametric(file.document))
    {
        renderParametric(options, std::move(file));
        return 0;
    }

    if (options.params || options.paramsAfterReset)
        badArguments("--params needs a parametric model");

    auto model = loadModel(std::move(file));

    auto* slimmable = dynamic_cast<nam::SlimmableModel*>(model.get());
    if (options.size)
    {
        if (slimmable == nullptr)
            throw Exit { kNotSupported, "--size is not supported: the model has only one size" };
        slimmable->SetSlimmableSize(*options.size);
    }

    if (options.info)
    {
        printInfo(*model);
        return 0;
    }

    if (model->NumInputChannels() != 1 || model->NumOutputChannels() != 1)
        throw Exit { kLoadError, "the model has " + std::to_string(model->NumInputChannels()) + " input and "
                                     + std::to_string(model->NumOutputChannels())
                                     + " output channels; only mono models (1 in, 1 out) can be rendered" };

    const Audio input = readMonoWav(options.in);
    const double expected = model->GetExpectedSampleRate();
    const double rate = options.rate ? *options.rate : (expected > 0.0 ? expected : 48000.0);
    // As the program's audio thread runs models: prewarm and render with denormals flushed.
    const tq::ScopedNoDenormals noDenormals;
    model->Reset(rate, options.block);

    std::vector<float> in = input.samples;
    std::vector<float> out(in.size(), 0.0f);
    for (std::size_t pos = 0; pos < in.size(); pos += static_cast<std::size_t>(options.block))
    {
        const int frames =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(options.block), in.size() - pos));
        float* inPtr[] = { in.data() + pos };
        float* outPtr[] = { out.data() + pos };
        model->process(inPtr, outPtr, frames);
        silenceIfNotFinite(outPtr[0], frames);
    }

    tq::tool::writeFloatWav(options.out, { out.data() }, out.size(), input.sampleRate);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    return tq::tool::runMain([&] { return run(argc, argv); }, kLoadError);
}
