// tq_fx_render: renders one built-in effect over a WAV file exactly as a chain block: an
// engine prepared for the device rate and block, whose chain is this block alone, run by
// runChain chunk by chunk (inside the outer resampler away from 48 kHz).
//
//   tq_fx_render --effect NAME --in IN.wav --out OUT.wav [--rate R] [--block N]
//                [--set KEY=VALUE,...] [--tail SECONDS] [--tempo BPM] [--ir FILE]
//
// Exit status: 0 done; 1 unknown effect or key, a value that is no finite number, a bad
// option, an unreadable or unwritable WAV file; 2 an --ir file that does not load.
#include "bench/FxRender.h"
#include "bench/ToolSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace
{
using tq::tool::Exit;
using tq::tool::kBadArguments;
using tq::tool::resolve;
constexpr int kLoadError = 2;

const char* const kUsage = "usage: tq_fx_render --effect NAME --in IN.wav --out OUT.wav [--rate R] [--block N]\n"
                           "                    [--set KEY=VALUE,...] [--tail SECONDS] [--tempo BPM] [--ir FILE]";

[[noreturn]] void badArguments(const std::string& why)
{
    tq::tool::badArguments(why, kUsage);
}

double parseNumber(const std::string& text, const std::string& what)
{
    return tq::tool::parseNumber(text, what, kUsage);
}

struct Options
{
    int type = -1;
    std::string in, out, ir;
    std::optional<double> rate;
    int block = 64;
    std::vector<std::pair<std::string, std::string>> sets;
    double tail = 0.0;
    double tempo = 120.0;
};

Options parse(int argc, char** argv)
{
    Options o;
    bool haveEffect = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            badArguments("missing value after " + option);
        const std::string value = argv[++i];
        if (option == "--effect")
        {
            o.type = tq::fxrender::typeOf(juce::String(value));
            if (o.type < 0)
                badArguments("unknown effect: " + value);
            haveEffect = true;
        }
        else if (option == "--in")
            o.in = value;
        else if (option == "--out")
            o.out = value;
        else if (option == "--ir")
            o.ir = value;
        else if (option == "--rate")
        {
            o.rate = parseNumber(value, option);
            if (*o.rate < 8000.0 || *o.rate > 384000.0)
                badArguments("--rate out of range: " + value);
        }
        else if (option == "--block")
        {
            const double b = parseNumber(value, option);
            if (b < 1.0 || b > 65536.0 || b != std::floor(b))
                badArguments("--block must be a whole number from 1 to 65536: " + value);
            o.block = static_cast<int>(b);
        }
        else if (option == "--tail")
        {
            o.tail = parseNumber(value, option);
            if (o.tail < 0.0 || o.tail > 3600.0)
                badArguments("--tail out of range: " + value);
        }
        else if (option == "--tempo")
            o.tempo = parseNumber(value, option);
        else if (option == "--set")
        {
            juce::StringArray items;
            items.addTokens(juce::String(value), ",", "");
            for (const auto& item : items)
            {
                const int eq = item.indexOfChar('=');
                if (eq <= 0)
                    badArguments("--set expects KEY=VALUE: " + item.toStdString());
                o.sets.emplace_back(item.substring(0, eq).trim().toStdString(),
                                    item.substring(eq + 1).trim().toStdString());
            }
        }
        else
            badArguments("unknown option: " + option);
    }
    if (!haveEffect || o.in.empty() || o.out.empty())
        badArguments("--effect, --in and --out are required");
    return o;
}

int run(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    auto params = tq::fxrender::defaults(o.type);
    for (const auto& [key, text] : o.sets)
    {
        const auto value = static_cast<float>(parseNumber(text, key));
        if (!std::isfinite(value))
            badArguments(key + ": not a number: " + text);
        if (!tq::fxrender::setParam(params, o.type, juce::String(key), value))
            badArguments("unknown key for this effect: " + key);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(resolve(o.in)));
    if (!reader || reader->numChannels < 1 || reader->lengthInSamples > (1 << 28) || !(reader->sampleRate > 0.0))
        throw Exit { kBadArguments, "cannot read audio file: " + o.in };
    const double rate = o.rate.value_or(reader->sampleRate);
    const int inputLength = static_cast<int>(reader->lengthInSamples);
    const long tailSamples = std::lround(o.tail * rate);
    if (tailSamples > (1L << 28))
        badArguments("--tail too long");
    const int total = inputLength + static_cast<int>(tailSamples);
    std::vector<float> left(static_cast<std::size_t>(total), 0.0f), right(static_cast<std::size_t>(total), 0.0f);
    {
        const bool stereo = reader->numChannels >= 2;
        float* channels[] = { left.data(), stereo ? right.data() : nullptr };
        if (inputLength > 0 && !reader->read(channels, stereo ? 2 : 1, 0, inputLength))
            throw Exit { kBadArguments, "cannot read audio file: " + o.in };
        if (!stereo)
            std::copy(left.begin(), left.begin() + inputLength, right.begin());
    }

    // Only loading needs the message loop; it outlives the engine.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> messageLoop;
    if (!o.ir.empty())
        messageLoop = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    tq::fxrender::Renderer renderer(o.type, params, rate, o.block, o.tempo);
    if (!o.ir.empty())
    {
        // The result may come back through the message loop once a loader thread is done.
        std::optional<juce::String> result;
        renderer.engine.loadFile(0, resolve(o.ir), [&result](juce::String text) { result = text; });
        const auto deadline = juce::Time::getMillisecondCounter() + 120000;
        while (!result && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        if (!result)
            throw Exit { kLoadError, "loading timed out: " + o.ir };
        if (result->isNotEmpty())
            throw Exit { kLoadError, result->toStdString() };
        // A hall response is built on its own thread; the render starts with it in place.
        if (o.type == tq::IrHall)
            renderer.state().irHall.finishBuilding();
    }

    if (!renderer.run(left, right))
        throw Exit { kBadArguments, "the chain did not run" };

    tq::tool::writeFloatWav(o.out, { left.data(), right.data() }, static_cast<std::size_t>(total), rate);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    return tq::tool::runMain([&] { return run(argc, argv); }, kBadArguments);
}
