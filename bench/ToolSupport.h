// What the command-line tools share: their exit protocol, strict number arguments and
// writing 32-bit float WAV files. Each tool keeps its own usage text and exit statuses.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tq::tool
{
constexpr int kBadArguments = 1;

// Ends the run with an exit status and a message for stderr; caught by runMain.
struct Exit
{
    int status;
    std::string message;
};

[[noreturn]] inline void badArguments(const std::string& why, const char* usage)
{
    throw Exit { kBadArguments, why + "\n" + usage };
}

// The whole text must be one finite number: "12abc" or "nan" are mistakes, not 12 or NaN.
inline double parseNumber(const std::string& text, const std::string& what, const char* usage)
{
    std::size_t used = 0;
    double value = 0.0;
    try
    {
        value = std::stod(text, &used);
    }
    catch (const std::exception&)
    {
        badArguments(what + ": not a number: " + text, usage);
    }
    if (used != text.size() || !std::isfinite(value))
        badArguments(what + ": not a number: " + text, usage);
    return value;
}

// Paths on the command line are relative to where the tool was started.
inline juce::File resolve(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
}

// Writes `frames` samples of each channel as 32-bit float; unwritable files end the run with
// status 1.
inline void writeFloatWav(const std::string& path, const std::vector<const float*>& channels, std::size_t frames,
                          double sampleRate)
{
    const juce::File file = resolve(path);
    // An output stream appends to an existing file: start from an empty one.
    if (file.existsAsFile() && !file.deleteFile())
        throw Exit { kBadArguments, "cannot replace output file: " + path };
    std::unique_ptr<juce::FileOutputStream> stream(file.createOutputStream());
    if (!stream || stream->failedToOpen())
        throw Exit { kBadArguments, "cannot write output file: " + path };
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, static_cast<unsigned int>(channels.size()), 32, {}, 0));
    if (!writer)
        throw Exit { kBadArguments, "cannot write output file: " + path };
    stream.release(); // the writer owns the stream now
    if (frames > 0
        && !writer->writeFromFloatArrays(channels.data(), static_cast<int>(channels.size()), static_cast<int>(frames)))
        throw Exit { kBadArguments, "cannot write output file: " + path };
    writer.reset(); // finishes the header
}

// Runs the tool: an Exit gives its status, anything else thrown gives `otherErrors`.
template <typename Run>
int runMain(Run&& run, int otherErrors)
{
    try
    {
        return run();
    }
    catch (const Exit& exit)
    {
        std::cerr << exit.message << std::endl;
        return exit.status;
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << std::endl;
        return otherErrors;
    }
}
} // namespace tq::tool
