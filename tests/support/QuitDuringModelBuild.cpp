// A program that quits while a model build runs on another thread: it builds models of several
// architectures in a loop, waits for the first builds, then returns from main ("return") or calls
// exit() ("exit"). The loop keeps building while static objects end; the last of them, made
// before every other, waits a while first, so builds also run after all the others have ended.
// Exits 0 when every build went as before; 3 when a build failed, 4 when none ran in that wait.
#include "model/get_dsp.h"
#include "model/model_text.h"
#include "model/parametric/pnam.h"

#include "support/CommonWaveNet.h"
#include "support/ModelFiles.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace
{
using nlohmann::json;

std::atomic<long> builds { 0 };

struct LastToEnd
{
    ~LastToEnd()
    {
        const long before = builds.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (builds.load() == before)
            std::_Exit(4);
    }
};

// Made before any object of default priority, so it ends after all of them.
LastToEnd lastToEnd __attribute__((init_priority(101)));

std::vector<std::string> modelTexts()
{
    const json wavenet = tq::test::commonWaveNetConfig(16, 8);
    const json lstm = { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 2 } };
    const json linear = { { "receptive_field", 2 }, { "bias", false } };
    const json concat = { { "params", { tq::test::knob("Gain", 0, 10, 5) } },
                          { "hidden_size", 4 },
                          { "out_channels", 1 } };
    return {
        tq::test::modelFile("WaveNet", wavenet, std::vector<float>(tq::test::weightCountOf(wavenet), 0.01f)).dump(),
        tq::test::modelFile("LSTM", lstm, std::vector<float>(39, 0.1f)).dump(),
        tq::test::modelFile("Linear", linear, { 0.5f, 0.25f }).dump(),
        tq::test::convNetFile().dump(),
        tq::test::modelFile("ConcatLSTM", concat, std::vector<float>(125, 0.05f), 48000.0, nullptr, "1.0.0").dump(),
    };
}

void build(const std::string& text)
{
    nam::ModelText parsed = nam::parse_model_text_for_load(text.data(), text.data() + text.size());
    if (tq::pnam::isParametric(parsed.document))
    {
        std::string error;
        if (!tq::pnam::load(std::move(parsed), error))
            throw std::runtime_error(error);
        return;
    }
    nam::get_dsp(std::move(parsed));
}
} // namespace

int main(int argc, char** argv)
{
    const std::string how = argc > 1 ? argv[1] : "";
    if (how != "return" && how != "exit")
    {
        std::fprintf(stderr, "usage: %s return|exit\n", argv[0]);
        return 1;
    }
    const std::vector<std::string> texts = modelTexts();
    std::thread([texts] {
        for (std::size_t i = 0;; ++i)
        {
            try
            {
                build(texts[i % texts.size()]);
            }
            catch (const std::exception& e)
            {
                std::fprintf(stderr, "a build failed while the program quit: %s\n", e.what());
                std::_Exit(3);
            }
            builds.fetch_add(1);
        }
    }).detach();
    while (builds.load() < static_cast<long>(texts.size()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (how == "exit")
        std::exit(0);
    return 0;
}
