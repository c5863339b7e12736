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
#include <string>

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
/** Responses come mono, stereo, true stereo, as surround sets or as ambisonic room responses
    (seventh order: 64 channels), of which the first two are used. The uncompressed readers
    only copy those two out of each frame they read, so the frame bound alone limits them;
    a Vorbis decoder decodes every channel of every frame, so an Ogg stream may have no more
    channels than the widest ambisonic set. FLAC has eight at most. */
constexpr unsigned kMostDecodedChannels = 64;
/** A recorder writes a handful of chunks (FLAC metadata blocks likewise); walking millions of
    empty ones would take minutes. */
constexpr int kMostChunks = 1024;
/** Below 2 GB: far more than a response is ever read for. */
constexpr juce::int64 kMostData = 0x7fff0000;

/** Checked on every reader before anything is read from it: a channel count a response can
    have, and a frame JUCE's readers can decode at all. */
bool readableFrame(const juce::AudioFormatReader& reader)
{
    const auto channels = static_cast<juce::int64>(reader.numChannels);
    if (reader.getFormatName() == "Ogg-Vorbis file" && channels > kMostDecodedChannels)
        return false;
    return channels >= 1 && channels * static_cast<juce::int64>(reader.bitsPerSample) / 8 <= kLongestFrame;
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

std::uint32_t bigEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16
           | static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint32_t bigEndian24(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8
           | static_cast<std::uint32_t>(p[2]);
}

/** Four bytes that can name a RIFF or AIFF chunk: printable ASCII. */
bool chunkName(const unsigned char* p)
{
    return std::all_of(p, p + 4, [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
}

/** The names of the chunks a format's writers put beside the sound data, four characters
    each, back to back. */
constexpr const char* kWavChunks = "fmt LISTfactcue bextJUNKjunkPAD FLLRsmplinstacidid3 ID3 iXMLPEAKcartaxmlumid";
constexpr const char* kAiffChunks = "COMMFVERMARKINSTMIDIAESDAPPLCOMTNAMEAUTH(c) ANNOID3 CHANPEAK";
static_assert(std::char_traits<char>::length(kWavChunks) % 4 == 0);
static_assert(std::char_traits<char>::length(kAiffChunks) % 4 == 0);

bool namedIn(const unsigned char* p, const char* names)
{
    for (; *names != '\0'; names += 4)
        if (std::memcmp(p, names, 4) == 0)
            return true;
    return false;
}

/** Where the chunk after one of `length` bytes starting at `body` begins, in a file of `size`
    bytes whose sizes are little or big endian, whose sound data is the chunk `sound` (which
    may claim more than the file holds) and whose other chunks are named in `known`. A chunk
    of odd size is followed by a pad byte, but some tools write metadata chunks (LIST, APPL)
    without it. Of the two readings, the one that goes on with the sound data, else with a
    chunk of the format, else with any header that fits the file, is taken; the padded one
    when both go on alike. Any header fitting is not enough: after an unpadded LIST the
    bytes one past a data chunk's start ("ata", the low byte of its size, the rest of the
    size and a silent first sample) read as a small chunk, and the data would be lost. */
juce::int64 nextChunk(juce::InputStream& in, juce::int64 size, juce::int64 body, juce::int64 length, bool bigEndian,
                      const char* sound, const char* known)
{
    const juce::int64 padded = body + length + (length & 1);
    if ((length & 1) == 0 || padded - 1 + 8 > size)
        return padded;
    unsigned char bytes[9] {};
    const int wanted = static_cast<int>(std::min<juce::int64>(9, size - (padded - 1)));
    if (!in.setPosition(padded - 1) || in.read(bytes, wanted) != wanted)
        return padded;
    const auto standing = [&](const unsigned char* at, juce::int64 start) {
        if (start + 8 > size || !chunkName(at))
            return 0;
        if (std::memcmp(at, sound, 4) == 0)
            return 3;
        const juce::int64 claimed = bigEndian ? bigEndian32(at + 4) : littleEndian32(at + 4);
        if (claimed > size - (start + 8))
            return 0;
        return namedIn(at, known) ? 2 : 1;
    };
    return standing(bytes, padded - 1) > standing(bytes + 1, padded) ? padded - 1 : padded;
}

/** A 64-bit float sample as the nearest 32-bit one: beyond the float range, an infinity. */
float narrowed(double x)
{
    if (std::isnan(x))
        return std::numeric_limits<float>::quiet_NaN();
    if (std::abs(x) > static_cast<double>(std::numeric_limits<float>::max()))
        return x > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(x);
}

/** A header held in memory followed by a range of the file: a response file as JUCE's reader
    gets to see it, holding only what was checked. With no header, a window on the file. When
    the file's samples are 64-bit floats, which JUCE cannot read, the range is handed on as the
    same samples in 32-bit float (little endian, as in the file), half its length. */
class SplicedStream final : public juce::InputStream
{
public:
    SplicedStream(juce::MemoryBlock headerBytes, std::unique_ptr<juce::FileInputStream> source,
                  juce::int64 dataStartInFile, juce::int64 dataLength, bool fromDoubles = false)
        : header(std::move(headerBytes)), file(std::move(source)), dataStart(dataStartInFile),
          whole(static_cast<juce::int64>(header.getSize()) + (fromDoubles ? dataLength / 8 * 4 : dataLength)),
          total(whole), doubles(fromDoubles)
    {
    }

    /** Lets the stream end after `end` bytes (at most its whole length) until `allow` moves
        the end on: a decoder sees only as much as the samples asked of it could take. */
    void allow(juce::int64 end) { total = std::min(whole, std::max(end, static_cast<juce::int64>(header.getSize()))); }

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
            const int got = doubles ? readNarrowed(out + done, position - headerSize, wanted)
                                    : readWhole(out + done, position - headerSize, wanted);
            if (got <= 0)
                break;
            done += got;
            position += got;
        }
        return done;
    }

private:
    int readWhole(char* out, juce::int64 at, juce::int64 bytes)
    {
        if (!file->setPosition(dataStart + at))
            return 0;
        return file->read(out, static_cast<int>(bytes));
    }

    /** Bytes from `at` of the 32-bit samples: their 64-bit originals read and narrowed, a
        bounded piece at a time (the reader asks for whole frames, but any range is served). */
    int readNarrowed(char* out, juce::int64 at, juce::int64 bytes)
    {
        constexpr int kSamples = 1024;
        const juce::int64 first = at / 4;
        const int skip = static_cast<int>(at % 4);
        const int samples = static_cast<int>(std::min<juce::int64>(kSamples, (skip + bytes + 3) / 4));
        unsigned char wide[kSamples * 8];
        unsigned char narrow[kSamples * 4];
        if (!file->setPosition(dataStart + first * 8))
            return 0;
        const int got = file->read(wide, samples * 8) / 8;
        for (int i = 0; i < got; ++i)
        {
            const std::uint64_t bits = static_cast<std::uint64_t>(littleEndian32(wide + 8 * i))
                                       | static_cast<std::uint64_t>(littleEndian32(wide + 8 * i + 4)) << 32;
            double value = 0.0;
            std::memcpy(&value, &bits, sizeof value);
            const float sample = narrowed(value);
            std::uint32_t narrowBits = 0;
            std::memcpy(&narrowBits, &sample, sizeof sample);
            for (int k = 0; k < 4; ++k)
                narrow[4 * i + k] = static_cast<unsigned char>((narrowBits >> (8 * k)) & 0xff);
        }
        const int n = static_cast<int>(std::min<juce::int64>(bytes, got * 4 - skip));
        if (n <= 0)
            return 0;
        std::memcpy(out, narrow + skip, static_cast<std::size_t>(n));
        return n;
    }

    juce::MemoryBlock header;
    std::unique_ptr<juce::FileInputStream> file;
    juce::int64 dataStart;
    juce::int64 whole;
    juce::int64 total;
    juce::int64 position = 0;
    bool doubles;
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
    int chunks = 0;
    for (juce::int64 offset = 12; offset + 8 <= size && (format.isEmpty() || dataStart < 0);)
    {
        if (++chunks > kMostChunks)
            return refuse();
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
        offset = length < left ? nextChunk(*in, size, body, length, false, "data", kWavChunks) : size;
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

    // 64-bit float samples (IEEE float, plain or as an extensible subformat) have no path in
    // JUCE's reader: it is told of 32-bit float samples and gets them narrowed from the file's.
    static constexpr unsigned char kFloatSubformat[16] = { 3,    0, 0, 0,    0, 0,    0x10, 0,
                                                           0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    const unsigned tag = littleEndian16(fmt);
    const bool doubles =
        bits == 64
        && (tag == 3 || (tag == 0xfffe && format.getSize() >= 40 && std::memcmp(fmt + 24, kFloatSubformat, 16) == 0));
    if (doubles)
    {
        auto* narrow = static_cast<unsigned char*>(format.getData());
        const auto put = [narrow](int at, std::uint32_t value, int bytes) {
            for (int k = 0; k < bytes; ++k)
                narrow[at + k] = static_cast<unsigned char>((value >> (8 * k)) & 0xff);
        };
        put(8, rate * channels * 4, 4); // bytes a second
        put(12, channels * 4, 2);       // bytes a frame
        put(14, 32, 2);                 // bits a sample
        if (tag == 0xfffe)
            put(18, 32, 2); // valid bits a sample
    }

    dataLength = std::min(dataLength, kMostData);
    const juce::int64 heldLength = doubles ? dataLength / 8 * 4 : dataLength;
    const juce::int64 formatLength = static_cast<juce::int64>(format.getSize());
    const juce::int64 padded = formatLength + (formatLength & 1);
    juce::MemoryOutputStream header;
    header.write("RIFF", 4);
    header.writeInt(static_cast<int>(4 + 8 + padded + 8 + heldLength));
    header.write("WAVEfmt ", 8);
    header.writeInt(static_cast<int>(formatLength));
    header.write(format.getData(), format.getSize());
    if (formatLength & 1)
        header.writeByte(0);
    header.write("data", 4);
    header.writeInt(static_cast<int>(heldLength));
    result.rate = static_cast<double>(rate);
    result.stream =
        std::make_unique<SplicedStream>(header.getMemoryBlock(), std::move(in), dataStart, dataLength, doubles);
    return result;
}

/** The stream a reader of another format than WAV gets, or the text it is refused with. */
struct Bounded
{
    juce::String error;
    std::unique_ptr<juce::InputStream> stream;
    /** A stream whose end follows the reading (FLAC); null when the stream is whole. */
    SplicedStream* window = nullptr;
    /** Where the window's samples start, and its stream's shape (for `windowEnd`). */
    juce::int64 audioStart = 0;
    unsigned channels = 0;
    unsigned bytesPerSample = 0;
};

Bounded unreadable()
{
    return { i18n::tr("Keine lesbare Audiodatei"), nullptr };
}

/** JUCE's AIFF reader walks every chunk itself, a read at a time and to the end of the file,
    and believes what marker and comment chunks claim (65535 cue points for a ten-byte marker
    chunk) and what an instrument chunk's size asks it to allocate. It therefore gets a copy
    holding only the common chunk and the sound data, checked as for WAV. */
Bounded aiffChunks(const juce::File& file)
{
    auto in = file.createInputStream();
    if (in == nullptr || !in->openedOk())
        return unreadable();
    const juce::int64 size = in->getTotalLength();
    unsigned char head[12];
    if (size < 12 || in->read(head, 12) != 12 || std::memcmp(head, "FORM", 4) != 0
        || (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0))
        return unreadable();

    juce::MemoryBlock common;
    juce::int64 soundStart = -1;
    juce::int64 soundLength = 0;
    int chunks = 0;
    for (juce::int64 offset = 12; offset + 8 <= size && (common.isEmpty() || soundStart < 0);)
    {
        if (++chunks > kMostChunks)
            return unreadable();
        unsigned char chunk[8];
        if (!in->setPosition(offset) || in->read(chunk, 8) != 8)
            break;
        const juce::int64 length = bigEndian32(chunk + 4);
        const juce::int64 body = offset + 8;
        const juce::int64 left = size - body;
        if (std::memcmp(chunk, "SSND", 4) == 0)
        {
            soundStart = body;
            soundLength = std::min(length, left);
        }
        else
        {
            if (length > left)
                return unreadable();
            if (std::memcmp(chunk, "COMM", 4) == 0)
            {
                // 18 bytes, or an AIFC's 22 and the name of its compression.
                if (length < 18 || length > 1024)
                    return unreadable();
                common.setSize(static_cast<std::size_t>(length));
                if (in->read(common.getData(), static_cast<int>(length)) != static_cast<int>(length))
                    return unreadable();
            }
        }
        offset = length < left ? nextChunk(*in, size, body, length, true, "SSND", kAiffChunks) : size;
    }
    if (common.isEmpty() || soundStart < 0)
        return unreadable();

    soundLength = std::min(soundLength, kMostData);
    const juce::int64 commonLength = static_cast<juce::int64>(common.getSize());
    const juce::int64 padded = commonLength + (commonLength & 1);
    juce::MemoryOutputStream header;
    header.write("FORM", 4);
    header.writeIntBigEndian(static_cast<int>(4 + 8 + padded + 8 + soundLength));
    header.write(head + 8, 4);
    header.write("COMM", 4);
    header.writeIntBigEndian(static_cast<int>(commonLength));
    header.write(common.getData(), common.getSize());
    if (commonLength & 1)
        header.writeByte(0);
    header.write("SSND", 4);
    header.writeIntBigEndian(static_cast<int>(soundLength));
    return { {}, std::make_unique<SplicedStream>(header.getMemoryBlock(), std::move(in), soundStart, soundLength) };
}

/** The most bytes a compressed stream of `frames` frames of `channels` channels of samples of
    `bytesPerSample` bytes can take: each sample stored whole plus a byte, and every frame's
    headers. Guards against a header's claims, not an estimate of any encoder. */
juce::int64 compressedBound(juce::int64 frames, unsigned channels, unsigned bytesPerSample)
{
    const auto c = static_cast<juce::int64>(std::clamp(channels, 1u, kMostDecodedChannels));
    return frames * (c * (bytesPerSample + 1) + 2) + 65536;
}

/** Frames in `seconds` at a rate a stream's header gives (bounded by the highest rate read). */
juce::int64 framesIn(double seconds, double rate)
{
    return static_cast<juce::int64>(std::ceil(seconds * std::clamp(rate, 0.0, kHighestResponseRate)));
}

/** The longest block of a FLAC stream, in frames. */
constexpr juce::int64 kLongestFlacBlock = 65535;

/** The length of an ID3v2 tag at the start of a stream (its header, its size given in
    seven-bit bytes, and its footer when it has one), or 0 without one. */
juce::int64 id3TagLength(juce::InputStream& in, juce::int64 size)
{
    unsigned char tag[10];
    if (size < 10 || in.read(tag, 10) != 10 || std::memcmp(tag, "ID3", 3) != 0)
        return 0;
    juce::int64 length = 0;
    for (int k = 6; k < 10; ++k)
        length = (length << 7) | (tag[k] & 0x7f);
    return 10 + length + ((tag[5] & 0x10) != 0 ? 10 : 0);
}

/** A decoder that cannot decode what follows a stream's header scans all the rest for its
    next frame, and JUCE's FLAC reader decodes a whole stream whose header gives no length
    before it returns; it also reads every metadata block a file has. The FLAC reader
    therefore gets the stream information alone (with the number of frames read when the
    stream gives none) followed by the audio frames, through a window that the reading moves
    on (`windowEnd`): garbage after the header costs what one piece of samples could take. */
Bounded flacSpliced(const juce::File& file, double seconds)
{
    auto in = file.createInputStream();
    if (in == nullptr || !in->openedOk())
        return unreadable();
    const juce::int64 size = in->getTotalLength();
    // Tagging tools may put an ID3v2 tag before the stream, which FLAC's own decoder skips.
    const juce::int64 start = id3TagLength(*in, size);
    // The stream's first metadata block is its stream information, 34 bytes.
    unsigned char head[8 + 34];
    if (start > size - 42 || !in->setPosition(start) || in->read(head, 42) != 42 || std::memcmp(head, "fLaC", 4) != 0
        || (head[4] & 0x7f) != 0 || bigEndian24(head + 5) != 34)
        return unreadable();
    unsigned char* info = head + 8;
    const double rate = static_cast<double>(bigEndian24(info + 10) >> 4);
    const unsigned channels = ((info[12] >> 1) & 7u) + 1;
    const unsigned bits = (((info[12] & 1u) << 4) | (info[13] >> 4)) + 1;

    juce::int64 audioStart = start + 42;
    for (int blocks = 1; (head[4] & 0x80) == 0 && audioStart < size; ++blocks)
    {
        unsigned char block[4];
        if (blocks >= kMostChunks || audioStart + 4 > size || !in->setPosition(audioStart) || in->read(block, 4) != 4)
            return unreadable();
        const juce::int64 length = bigEndian24(block + 1);
        if (length > size - audioStart - 4)
            return unreadable();
        audioStart += 4 + length;
        if ((block[0] & 0x80) != 0)
            break;
    }

    // A stream that gives no length (0 in its 36 bits) is given the frames that will be read.
    const bool noLength = (info[13] & 0x0f) == 0 && info[14] == 0 && info[15] == 0 && info[16] == 0 && info[17] == 0;
    if (noLength)
    {
        const auto frames = static_cast<std::uint64_t>(std::max<juce::int64>(1, framesIn(seconds, rate)));
        info[13] = static_cast<unsigned char>((info[13] & 0xf0) | ((frames >> 32) & 0x0f));
        for (int k = 0; k < 4; ++k)
            info[14 + k] = static_cast<unsigned char>((frames >> (8 * (3 - k))) & 0xff);
    }
    head[4] = 0x80; // the only metadata block
    juce::MemoryBlock header(head, sizeof head);
    Bounded result;
    auto spliced = std::make_unique<SplicedStream>(std::move(header), std::move(in), audioStart,
                                                   std::min(size - audioStart, kMostData));
    result.window = spliced.get();
    result.stream = std::move(spliced);
    result.audioStart = 42;
    result.channels = channels;
    result.bytesPerSample = (bits + 7) / 8;
    return result;
}

/** Where a FLAC window ends while the first `frames` frames are read: their bound, a longest
    block more and a buffer of read-ahead, so that no stream within the bound meets its end. */
juce::int64 windowEnd(const Bounded& b, juce::int64 frames)
{
    return b.audioStart + compressedBound(frames + kLongestFlacBlock, b.channels, b.bytesPerSample) + (1 << 20);
}

/** The most of an Ogg Vorbis file that is read: its headers (tags, pictures, codebooks) and
    sixteen seconds of eight channels at Vorbis's highest bit rates (about 500 kbit/s a
    channel: 8 MB), twice over. The Ogg reader looks for a stream's last page from its end
    backwards, a chunk at a time and each time up to that end again: time that grows with the
    square of what follows the last page. */
constexpr juce::int64 kMostOggBytes = 16 << 20;

/** The Ogg reader gets the first `kMostOggBytes` of the file, from memory (it reads its pages a
    few kilobytes at a time). */
Bounded oggWindow(const juce::File& file)
{
    auto in = file.createInputStream();
    if (in == nullptr || !in->openedOk())
        return unreadable();
    const juce::int64 size = std::min(in->getTotalLength(), kMostOggBytes);
    juce::MemoryBlock bytes(static_cast<std::size_t>(std::max<juce::int64>(0, size)));
    if (size < 4 || in->read(bytes.getData(), static_cast<int>(size)) != static_cast<int>(size)
        || std::memcmp(bytes.getData(), "OggS", 4) != 0)
        return unreadable();
    Bounded result;
    result.stream = std::make_unique<juce::MemoryInputStream>(std::move(bytes));
    return result;
}

/** The reader of a file that is no WAV file, picked by its name as JUCE's format manager
    would, over the bounded stream of its format. */
std::unique_ptr<juce::AudioFormatReader> otherReader(const juce::File& file, double seconds, Bounded& bounded)
{
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::AudioFormat* format = nullptr;
    bounded = unreadable();
    if (aiff.canHandleFile(file))
    {
        format = &aiff;
        bounded = aiffChunks(file);
    }
    else if (flac.canHandleFile(file))
    {
        format = &flac;
        bounded = flacSpliced(file, seconds);
    }
    else if (ogg.canHandleFile(file))
    {
        format = &ogg;
        bounded = oggWindow(file);
    }
    if (format == nullptr || bounded.stream == nullptr)
        return nullptr;
    if (bounded.window != nullptr)
        bounded.window->allow(windowEnd(bounded, 0));
    return std::unique_ptr<juce::AudioFormatReader>(format->createReaderFor(bounded.stream.release(), true));
}

/** Reads at most `seconds` of the first one or two channels. The empty text on success. */
juce::String readResponse(const juce::File& file, double seconds, ReadResponse& out)
{
    try
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        Bounded other;
        auto wav = wavChunks(file);
        if (wav.error.isNotEmpty())
            return wav.error;
        if (wav.isWav)
        {
            reader.reset(juce::WavAudioFormat().createReaderFor(wav.stream.release(), true));
        }
        else
        {
            reader = otherReader(file, seconds, other);
            if (other.error.isNotEmpty())
                return other.error;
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
        // In pieces, so that a FLAC window moves on with the frames asked for.
        constexpr int kPiece = 1 << 16;
        for (int done = 0; done < static_cast<int>(n); done += kPiece)
        {
            const int piece = std::min(kPiece, static_cast<int>(n) - done);
            if (other.window != nullptr)
                other.window->allow(windowEnd(other, done + piece));
            float* destination[2] = { buffer.getWritePointer(0, done),
                                      channels > 1 ? buffer.getWritePointer(1, done) : nullptr };
            if (!reader->read(destination, channels, done, piece))
                return i18n::tr("Keine lesbare Audiodatei");
        }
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
    // As for a cabinet: a non-finite sample would carry into every later output of the hall
    // (a float sample can be infinite or not a number, and a 64-bit one beyond its range).
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        const float* x = b.getReadPointer(c);
        if (!std::all_of(x, x + b.getNumSamples(), [](float v) { return std::isfinite(v); }))
            return i18n::tr("Keine lesbare Audiodatei");
    }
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
