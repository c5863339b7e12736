// Impulse responses: cabinet responses read, normalised and built into a convolver at the chain
// rate, and hall responses read into an impulse-response reverb's effect state.
#include "engine/AmpEngine.h"

#include "app/I18n.h"
#include "engine/FxResource.h"
#include "engine/IrResource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace tq
{
namespace
{
/** A response as read from its file: at most two channels, cut to a number of seconds. */
struct ReadResponse
{
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    int channels = 0;
    int samples = 0;
};

/** JUCE's WAV and AIFF readers decode only these sample sizes; for any other a read leaves
    the buffer as it was (after a failed assertion). */
bool readableSampleSize(const juce::AudioFormatReader& reader)
{
    const auto format = reader.getFormatName();
    if (format != "WAV file" && format != "AIFF file")
        return true;
    return reader.bitsPerSample == 8 || reader.bitsPerSample == 16 || reader.bitsPerSample == 24
           || reader.bitsPerSample == 32;
}

/** The number of sample frames the reader can really deliver. JUCE's WAV reader takes the data
    length from the header without looking at the file, and every reader pads with zeros past
    the end, so a few bytes claiming gigabytes would be read as gigabytes of silence. For the
    uncompressed formats the file's size bounds what it holds. */
juce::int64 framesHeld(const juce::AudioFormatReader& reader, const juce::File& file)
{
    juce::int64 frames = reader.lengthInSamples;
    const auto format = reader.getFormatName();
    const juce::int64 bytesPerFrame = static_cast<juce::int64>(reader.numChannels) * (reader.bitsPerSample / 8);
    if ((format == "WAV file" || format == "AIFF file") && bytesPerFrame > 0)
        frames = std::min(frames, file.getSize() / bytesPerFrame);
    return frames;
}

/** Reads at most `seconds` of the first one or two channels. The empty text on success. */
juce::String readResponse(const juce::File& file, double seconds, ReadResponse& out)
{
    try
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        if (reader == nullptr || !readableSampleSize(*reader))
            return i18n::tr("Keine lesbare Audiodatei");
        const double rate = reader->sampleRate;
        const juce::int64 length = framesHeld(*reader, file);
        if (length < 1 || !(rate > 0.0) || !std::isfinite(rate))
            return i18n::tr("Leere Audiodatei");

        const int channels = reader->numChannels <= 1 ? 1 : 2;
        const double limit = std::floor(rate * seconds);
        const juce::int64 n = limit < static_cast<double>(length) ? static_cast<juce::int64>(limit) : length;
        if (n > std::numeric_limits<int>::max() / 2)
            return i18n::tr("Keine lesbare Audiodatei");

        juce::AudioBuffer<float> buffer(channels, static_cast<int>(n));
        buffer.clear();
        if (n > 0 && !reader->read(buffer.getArrayOfWritePointers(), channels, 0, static_cast<int>(n)))
            return i18n::tr("Keine lesbare Audiodatei");
        out.buffer = std::move(buffer);
        out.rate = rate;
        out.channels = channels;
        out.samples = static_cast<int>(n);
        return {};
    }
    catch (...)
    {
        // A decoder that throws, or a length the memory cannot hold.
        return i18n::tr("Keine lesbare Audiodatei");
    }
}

IrInfo infoOf(const juce::File& file, const ReadResponse& read)
{
    IrInfo info;
    info.path = file.getFullPathName();
    info.name = file.getFileNameWithoutExtension();
    info.sampleRate = read.rate;
    info.channels = read.channels;
    info.lengthMs = read.samples * 1000.0 / read.rate;
    return info;
}
} // namespace

juce::String AmpEngine::loadIrResource(const juce::File& file, std::shared_ptr<IrResource>& out) const
{
    ReadResponse read;
    if (auto error = readResponse(file, 1.0, read); error.isNotEmpty())
        return error;

    double energy = 0.0;
    for (int c = 0; c < read.channels; ++c)
    {
        const float* x = read.buffer.getReadPointer(c);
        for (int i = 0; i < read.samples; ++i)
            energy += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    }
    // Non-finite samples would carry into every later output of the convolver.
    if (!std::isfinite(energy))
        return i18n::tr("Keine lesbare Audiodatei");
    const double perChannel = energy / read.channels;
    if (perChannel < 1e-12)
        return i18n::tr("Die Impulsantwort ist stumm");
    read.buffer.applyGain(static_cast<float>(1.0 / std::sqrt(perChannel)));

    try
    {
        out = buildIr(read.buffer, read.rate, infoOf(file, read), chainRate.load());
    }
    catch (...)
    {
        return i18n::tr("Keine lesbare Audiodatei");
    }
    return {};
}

std::shared_ptr<AmpEngine::IrResource> AmpEngine::buildIr(const juce::AudioBuffer<float>& response,
                                                          double responseRate, IrInfo info, double rate) const
{
    auto resource = std::make_shared<IrResource>();
    resource->info = std::move(info);
    resource->source = response;
    resource->sourceRate = responseRate;
    resource->rate = rate;
    resource->infoOnly = false;

    if (std::abs(responseRate - rate) < 0.5)
    {
        resource->convolver = std::make_unique<Convolver>(response);
        return resource;
    }

    // The interpolator's own delay (100 file samples) stays at the front: stored cabinets are
    // voiced with it, so it is part of their sound.
    const double ratio = responseRate / rate;
    const int length = response.getNumSamples();
    const double wanted = std::ceil(length / ratio);
    if (!(wanted < static_cast<double>(std::numeric_limits<int>::max() / 2)))
        throw std::length_error("buildIr: resampled response too long");
    const int outLength = std::max(1, static_cast<int>(wanted));
    // 256 zeros flush the interpolator; a steep downsampling reads up to one ratio beyond the
    // last output, so the padding grows with it rather than reading past the buffer.
    const int padding = std::max(256, static_cast<int>(std::ceil(ratio)) + 2);
    std::vector<float> input(static_cast<std::size_t>(length) + static_cast<std::size_t>(padding), 0.0f);

    juce::AudioBuffer<float> working(response.getNumChannels(), outLength);
    for (int c = 0; c < response.getNumChannels(); ++c)
    {
        std::copy(response.getReadPointer(c), response.getReadPointer(c) + length, input.begin());
        std::fill(input.begin() + length, input.end(), 0.0f);
        juce::WindowedSincInterpolator interpolator;
        interpolator.process(ratio, input.data(), working.getWritePointer(c), outLength);
    }
    working.applyGain(static_cast<float>(rate / responseRate));
    resource->convolver = std::make_unique<Convolver>(working);
    return resource;
}

juce::String AmpEngine::loadHallSource(int slot, const juce::File& file)
{
    ReadResponse read;
    if (auto error = readResponse(file, 16.0, read); error.isNotEmpty())
        return error;

    const auto& b = read.buffer;
    float peak = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        if (b.getNumSamples() > 0)
            peak = std::max(peak, b.getMagnitude(c, 0, b.getNumSamples()));
    if (b.getNumChannels() == 0 || b.hasBeenCleared() || !(peak >= 1e-6f))
        return i18n::tr("Die Impulsantwort ist stumm");

    const auto first = std::find_if(chain.begin(), chain.end(), [slot](const BlockDesc& r) { return r.slot == slot; });
    if (first == chain.end() || slot < 0 || slot >= kSlots || fx[static_cast<std::size_t>(slot)] == nullptr)
        return i18n::tr("Block fehlt");

    auto record = std::make_shared<IrResource>();
    record->info = infoOf(file, read);
    record->rate = chainRate.load();
    record->infoOnly = true;

    auto& hall = fx[static_cast<std::size_t>(slot)]->irHall;
    hall.source = std::move(read.buffer);
    hall.sourceRate = read.samples > 0 ? read.rate : 0.0;
    rebuildHall(slot, first->params);
    ir[static_cast<std::size_t>(slot)] = std::move(record);
    return {};
}

void AmpEngine::rebuildCabinets()
{
    const double rate = chainRate.load();
    for (auto& resource : ir)
        if (resource != nullptr && !resource->infoOnly && std::abs(resource->rate - rate) > 0.5)
        {
            try
            {
                resource = buildIr(resource->source, resource->sourceRate, resource->info, rate);
            }
            catch (const std::exception&)
            {
                // The chain does not run a convolver built for another rate: the cabinet is
                // bypassed until the next preparation or load.
            }
        }
}
} // namespace tq
