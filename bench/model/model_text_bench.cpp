// Loading the common 16/8 WaveNet file as the program loads it: the text parsed within the
// loader's bounds, then built and reset with its prewarm; and the parse alone. Three ways side
// by side: the JSON library parsing the whole text with the depth check (as the loader did
// before it read the weights list apart), `nam::parse_model_text` (the same JSON value, the
// weights list read apart) and `nam::parse_model_text_for_load` (the weights straight into
// floats). The text is written as the trainer writes it, each weight a double of up to 17 digits.
#include "BenchSupport.h"
#include "model/get_dsp.h"
#include "model/model_text.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace
{
using nlohmann::json;

enum Path
{
    WholeTextByTheLibrary = 0,
    ModelTextJson = 1,
    ModelTextForLoad = 2,
};

std::string commonWaveNetText()
{
    return tq::bench::commonWaveNetFile().dump();
}

json parseByTheLibrary(const std::string& text)
{
    const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
            && depth >= nam::MAX_MODEL_JSON_DEPTH)
            throw std::runtime_error("too deep");
        return true;
    };
    return json::parse(text, limitDepth);
}

std::unique_ptr<nam::DSP> load(Path path, const std::string& text)
{
    if (path == ModelTextForLoad)
        return nam::get_dsp(nam::parse_model_text_for_load(text.data(), text.data() + text.size()));
    return nam::get_dsp(path == ModelTextJson ? nam::parse_model_text(text) : parseByTheLibrary(text));
}

void BM_ModelTextParse(benchmark::State& state)
{
    const auto path = static_cast<Path>(state.range(0));
    const std::string text = commonWaveNetText();
    for (auto _ : state)
    {
        if (path == ModelTextForLoad)
        {
            auto parsed = nam::parse_model_text_for_load(text.data(), text.data() + text.size());
            benchmark::DoNotOptimize(parsed);
        }
        else
        {
            auto document = path == ModelTextJson ? nam::parse_model_text(text) : parseByTheLibrary(text);
            benchmark::DoNotOptimize(document);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
// path: 0 = the JSON library on the whole text, 1 = parse_model_text, 2 = parse_model_text_for_load.
BENCHMARK(BM_ModelTextParse)->ArgNames({ "path" })->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_ModelTextLoad(benchmark::State& state)
{
    const auto path = static_cast<Path>(state.range(0));
    const std::string text = commonWaveNetText();
    for (auto _ : state)
    {
        auto model = load(path, text);
        model->Reset(48000.0, 64); // prewarms
        benchmark::DoNotOptimize(model.get());
    }
}
BENCHMARK(BM_ModelTextLoad)->ArgNames({ "path" })->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
} // namespace
