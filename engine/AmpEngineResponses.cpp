// Impulse responses: cabinet responses read, normalised and built into a convolver at the chain
// rate, and hall responses read into an impulse-response reverb's effect state.
#include "engine/AmpEngine.h"

#include "base/I18n.h"
#include "engine/FxResource.h"
#include "engine/IrResource.h"
#include "engine/dsp/Resampler.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

/** Response rates outside this range are refused, as they are for models. */
constexpr double kLowestResponseRate = 8000.0;
constexpr double kHighestResponseRate = 384000.0;

/** JUCE's WAV and AIFF readers decode through a 5760-byte buffer a whole number of frames at
    a time: a longer frame would make them read nothing, forever. */
constexpr int kLongestFrame = 480 * 3 * 4;
constexpr unsigned kMostNamedWavChannels = 1024 - 128;
/** Responses come mono, stereo, true stereo or as surround and ambisonic sets; the widest,
    seventh-order ambisonics, has 64 channels. More is no response, whatever the format. */
constexpr unsigned kMostResponseChannels = 64;

/** Checked on every reader before anything is read from it: a channel count a response can
    have, and a frame JUCE's readers can decode at all. */
bool readableFrame(const juce::AudioFormatReader& reader)
{
    const auto channels = static_cast<juce::int64>(reader.numChannels);
    return channels >= 1 && channels <= kMostResponseChannels
           && channels * static_cast<juce::int64>(reader.bitsPerSample) / 8 <= kLongestFrame;
}

bool rateInRange(double rate)
{
    return rate >= kLowestResponseRate && rate <= kHighestResponseRate;
}

juce::String rateRefused(double rate)
{
    const juce::String hz = std::abs(rate) >= 1e15     ? juce::String::formatted("%g", rate)
                            : rate == std::floor(rate) ? juce::String::formatted("%.0f", rate)
                                                       : juce::String::formatted("%.2f", rate);
    return i18n::tr("Abtastrate {0} Hz wird nicht unterstützt (8000 bis 384000 Hz)", { hz });
}

std::uint32_t littleEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
           | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

unsigned littleEndian16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

/** A WAV header held in memory followed by the sample data, read from the file: a response's
    WAV file as JUCE's reader gets to see it. */
class SplicedWavStream final : public juce::InputStream
{
public:
    SplicedWavStream(juce::MemoryBlock headerBytes, std::unique_ptr<juce::FileInputStream> source,
                     juce::int64 dataStartInFile, juce::int64 dataLength)
        : header(std::move(headerBytes)), file(std::move(source)), dataStart(dataStartInFile),
          total(static_cast<juce::int64>(header.getSize()) + dataLength)
    {
    }

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    juce::int64 getPosition() override { return position; }

    bool setPosition(juce::int64 newPosition) override
    {
        position = juce::jlimit<juce::int64>(0, total, newPosition);
        return true;
    }

    int read(void* destination, int bytes) override
    {
        auto* out = static_cast<char*>(destination);
        const auto headerSize = static_cast<juce::int64>(header.getSize());
        int done = 0;
        while (done < bytes && position < total)
        {
            const juce::int64 wanted = std::min<juce::int64>(bytes - done, total - position);
            if (position < headerSize)
            {
                const juce::int64 n = std::min(wanted, headerSize - position);
                std::memcpy(out + done, static_cast<const char*>(header.getData()) + position,
                            static_cast<std::size_t>(n));
                done += static_cast<int>(n);
                position += n;
                continue;
            }
            if (!file->setPosition(dataStart + position - headerSize))
                break;
            const int got = file->read(out + done, static_cast<int>(wanted));
            if (got <= 0)
                break;
            done += got;
            position += got;
        }
        return done;
    }

private:
    juce::MemoryBlock header;
    std::unique_ptr<juce::FileInputStream> file;
    juce::int64 dataStart;
    juce::int64 total;
    juce::int64 position = 0;
};

/** What looking at a file's chunks found: not a WAV file (left to the format manager), a WAV
    file that is refused (`error`), or one to read through `stream`. */
struct WavChunks
{
    bool isWav = false;
    juce::String error;
    std::unique_ptr<juce::InputStream> stream;
    /** The format chunk's rate, read unsigned as the format defines it (JUCE reads it signed). */
    double rate = 0.0;
};

/** JUCE's WAV reader believes every chunk size it meets: metadata chunks claiming gigabytes
    make it allocate them, and a sample chunk's loop count makes it loop. It therefore gets a
    copy holding only the format chunk and the data, each checked against the file's size;
    the data may be cut short (it is read as far as the file holds it). */
WavChunks wavChunks(const juce::File& file)
{
    WavChunks result;
    auto in = file.createInputStream();
    if (in == nullptr || !in->openedOk())
        return result;
    const juce::int64 size = in->getTotalLength();
    unsigned char head[12];
    if (size < 12 || in->read(head, 12) != 12)
        return result;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return result;
    result.isWav = true;
    const auto refuse = [&result] {
        result.error = i18n::tr("Keine lesbare Audiodatei");
        return std::move(result);
    };

    juce::MemoryBlock format;
    juce::int64 dataStart = -1;
    juce::int64 dataLength = 0;
    juce::int64 largeDataLength = -1; // from an RF64 file's ds64 chunk
    for (juce::int64 offset = 12; offset + 8 <= size && (format.isEmpty() || dataStart < 0);)
    {
        unsigned char chunk[8];
        if (!in->setPosition(offset) || in->read(chunk, 8) != 8)
            break;
        juce::int64 length = littleEndian32(chunk + 4);
        const juce::int64 body = offset + 8;
        // Sizes from the file are compared with what is left of it before anything is added
        // to them: an RF64 file may claim any size up to 2^63 bytes.
        const juce::int64 left = size - body;
        if (rf64 && offset == 12)
        {
            unsigned char sizes[16];
            if (std::memcmp(chunk, "ds64", 4) != 0 || length < 28 || length > left || in->read(sizes, 16) != 16)
                return refuse();
            largeDataLength = static_cast<juce::int64>(littleEndian32(sizes + 8))
                              | static_cast<juce::int64>(littleEndian32(sizes + 12) & 0x7fffffffu) << 32;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            if (rf64 && length == 0xffffffff)
                length = largeDataLength;
            dataStart = body;
            dataLength = std::min(length, left);
        }
        else
        {
            if (length > left)
                return refuse();
            if (std::memcmp(chunk, "fmt ", 4) == 0)
            {
                // 16, 18 or 40 bytes in practice; anything much longer is not a format.
                if (length < 16 || length > 1024)
                    return refuse();
                format.setSize(static_cast<std::size_t>(length));
                if (in->read(format.getData(), static_cast<int>(length)) != static_cast<int>(length))
                    return refuse();
            }
        }
        // A data chunk claiming more than the file holds is read as far as it goes, and
        // nothing can follow it.
        offset = length < left ? body + length + (length & 1) : size;
    }
    if (format.isEmpty() || dataStart < 0)
        return refuse();

    const auto* fmt = static_cast<const unsigned char*>(format.getData());
    const unsigned channels = littleEndian16(fmt + 2);
    const std::uint32_t rate = littleEndian32(fmt + 4);
    const unsigned bits = littleEndian16(fmt + 14);
    // The reader takes the frame from the byte rate for sample sizes past 64 bits.
    const juce::int64 frame =
        bits > 64 ? (rate != 0 ? littleEndian32(fmt + 8) / rate : 0) : static_cast<juce::int64>(channels) * bits / 8;
    if (channels == 0 || frame > kLongestFrame)
        return refuse();
    // Before the reader, which refuses a rate it reads as negative without saying why.
    if (!rateInRange(rate))
    {
        result.error = rateRefused(rate);
        return result;
    }
    // An extensible format names every channel for JUCE, which has 896 names for channels
    // beyond the speaker positions and asserts once for every channel past them.
    if (littleEndian16(fmt) == 0xfffe && channels > kMostNamedWavChannels)
        return refuse();

    // Below 2 GB: far more than a response is ever read for.
    constexpr juce::int64 kMostData = 0x7fff0000;
    dataLength = std::min(dataLength, kMostData);
    const juce::int64 formatLength = static_cast<juce::int64>(format.getSize());
    const juce::int64 padded = formatLength + (formatLength & 1);
    juce::MemoryOutputStream header;
    header.write("RIFF", 4);
    header.writeInt(static_cast<int>(4 + 8 + padded + 8 + dataLength));
    header.write("WAVEfmt ", 8);
    header.writeInt(static_cast<int>(formatLength));
    header.write(format.getData(), format.getSize());
    if (formatLength & 1)
        header.writeByte(0);
    header.write("data", 4);
    header.writeInt(static_cast<int>(dataLength));
    result.rate = static_cast<double>(rate);
    result.stream = std::make_unique<SplicedWavStream>(header.getMemoryBlock(), std::move(in), dataStart, dataLength);
    return result;
}

/** Reads at most `seconds` of the first one or two channels. The empty text on success. */
juce::String readResponse(const juce::File& file, double seconds, ReadResponse& out)
{
    try
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        auto wav = wavChunks(file);
        if (wav.error.isNotEmpty())
            return wav.error;
        if (wav.isWav)
        {
            reader.reset(juce::WavAudioFormat().createReaderFor(wav.stream.release(), true));
        }
        else
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            reader.reset(formats.createReaderFor(file));
        }
        if (reader == nullptr || !readableSampleSize(*reader) || !readableFrame(*reader))
            return i18n::tr("Keine lesbare Audiodatei");
        const double rate = wav.isWav ? wav.rate : reader->sampleRate;
        const juce::int64 length = framesHeld(*reader, file);
        if (length < 1)
            return i18n::tr("Leere Audiodatei");
        if (!std::isfinite(rate))
            return i18n::tr("Keine lesbare Audiodatei");
        // Eight seconds of hall at a rate of billions would not even fit a buffer's length.
        if (!rateInRange(rate))
            return rateRefused(rate);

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

std::shared_ptr<AmpEngine::IrResource> AmpEngine::buildIr(const juce::AudioBuffer<float>& response, double responseRate,
                                                          IrInfo info, double rate) const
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

    juce::AudioBuffer<float> working;
    for (int c = 0; c < response.getNumChannels(); ++c)
    {
        const auto converted =
            dsp::resampleResponse(response.getReadPointer(c), response.getNumSamples(), responseRate, rate);
        if (c == 0)
            working.setSize(response.getNumChannels(), static_cast<int>(converted.size()));
        working.copyFrom(c, 0, converted.data(), static_cast<int>(converted.size()));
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
