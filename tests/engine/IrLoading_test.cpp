// Impulse responses read from audio files: what a cabinet and a hall keep of a file, the error
// texts, the resampling to the chain rate without a delay, Debian's real cabinet and hall
// files, files whose chunks lie about their sizes, and rebuilding cabinets for a new chain rate.
#include "engine/AmpEngine.h"
#include "engine/FxResource.h"
#include "engine/IrResource.h"

#include "LoadingTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace tq;
using tq::test::TempFolder;

namespace
{
enum class Format
{
    wav,
    aiff,
    flac,
    ogg
};

using Channels = std::vector<std::vector<float>>;

/** Writes the channels with JUCE's own writer; 32 bits means float for WAV. */
void writeAudio(const juce::File& target, Format format, double rate, int bits, const Channels& data)
{
    std::unique_ptr<juce::AudioFormat> writerFormat;
    if (format == Format::wav)
        writerFormat = std::make_unique<juce::WavAudioFormat>();
    else if (format == Format::aiff)
        writerFormat = std::make_unique<juce::AiffAudioFormat>();
    else if (format == Format::flac)
        writerFormat = std::make_unique<juce::FlacAudioFormat>();
    else
        writerFormat = std::make_unique<juce::OggVorbisAudioFormat>();
    target.deleteFile();
    auto stream = target.createOutputStream();
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        writerFormat->createWriterFor(stream.get(), rate, static_cast<unsigned int>(data.size()), bits, {}, 0));
    ASSERT_NE(writer, nullptr) << target.getFileName();
    stream.release(); // the writer owns it now
    std::vector<const float*> pointers;
    for (const auto& channel : data)
        pointers.push_back(channel.data());
    const int n = data.empty() ? 0 : static_cast<int>(data.front().size());
    if (n > 0)
    {
        ASSERT_TRUE(writer->writeFromFloatArrays(pointers.data(), static_cast<int>(data.size()), n));
    }
}

/** A decaying, different wave on every channel. */
Channels decaying(int channels, int n, float scale = 0.5f)
{
    Channels data(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(n)));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            data[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                scale * static_cast<float>(std::exp(-i / (40.0 + 30.0 * c)) * std::sin(0.3 * i + 1.3 * c + 0.5));
    return data;
}

/** The working response the convolver runs: its output for a unit impulse. */
std::vector<float> workingResponse(const AmpEngine::IrResource& resource, int channel = 0)
{
    const int n = resource.convolver->getLength();
    std::vector<float> in(static_cast<std::size_t>(n), 0.0f), left(in.size(), 0.0f), right(in.size(), 0.0f);
    in[0] = 1.0f;
    resource.convolver->process(in.data(), in.data(), left.data(), right.data(), n);
    return channel == 0 ? left : right;
}

double sum(const std::vector<float>& x)
{
    double s = 0.0;
    for (float v : x)
        s += v;
    return s;
}

int peakAt(const std::vector<float>& x)
{
    int best = 0;
    for (int i = 1; i < static_cast<int>(x.size()); ++i)
        if (std::abs(x[static_cast<std::size_t>(i)]) > std::abs(x[static_cast<std::size_t>(best)]))
            best = i;
    return best;
}

/** An engine at 48 kHz with a cabinet in slot 1 and an impulse-response reverb in slot 2. */
struct ResponseRig
{
    ResponseRig()
    {
        engine.prepare(48000.0, 256);
        engine.addBlock(Cab, Lane::Front, -1, 1);
        engine.addBlock(IrHall, Lane::Front, -1, 2);
    }

    juce::String load(int slot, const juce::File& file)
    {
        juce::String result = "(no callback)";
        engine.loadFile(slot, file, [&result](juce::String text) { result = text; });
        return result;
    }

    // A refused or loaded file must cost what its bytes justify, not what its chunks claim.
    void expectBoundedLoadAsBoth(const juce::File& file, const char* text)
    {
        for (int slot : { 1, 2 })
        {
            SCOPED_TRACE(slot == 1 ? "cabinet" : "hall");
            tq::test::ScopedAllocationCounter counter;
            EXPECT_EQ(load(slot, file), i18n::tr(text));
            if (tq::test::ScopedAllocationCounter::isActive())
            {
                EXPECT_LT(counter.largestAllocation(), 4u << 20) << "more than the file could justify";
                EXPECT_LT(counter.allocations(), 20000u) << "work for what a chunk claims, not what it holds";
            }
        }
    }

    TempFolder folder;
    AmpEngine engine;
};
} // namespace

TEST(IrLoading, CabinetResponsesKeepTheirFirstTwoChannelsNormalisedAtTheChainRate)
{
    ResponseRig rig;
    struct Kind
    {
        const char* name;
        Format format;
        int bits;
        float tolerance; // of a normalised sample, from the format's resolution
    };
    const Kind kinds[] = {
        { "wav16", Format::wav, 16, 1e-3f },    { "wav24", Format::wav, 24, 1e-5f },
        { "wavfloat", Format::wav, 32, 1e-6f }, { "aiff24", Format::aiff, 24, 1e-5f },
        { "flac16", Format::flac, 16, 1e-3f },  { "flac24", Format::flac, 24, 1e-5f },
    };
    constexpr int n = 300;
    for (const auto& kind : kinds)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int channels : { 1, 2, 4 })
            {
                const juce::String name = juce::String(kind.name) + "-" + juce::String(static_cast<int>(rate)) + "-"
                                          + juce::String(channels)
                                          + (kind.format == Format::aiff   ? ".aiff"
                                             : kind.format == Format::flac ? ".flac"
                                                                           : ".wav");
                SCOPED_TRACE(name);
                const auto file = rig.folder.file(name);
                const Channels data = decaying(channels, n);
                writeAudio(file, kind.format, rate, kind.bits, data);

                std::shared_ptr<AmpEngine::IrResource> resource;
                ASSERT_EQ(rig.engine.loadIrResource(file, resource), "");
                ASSERT_NE(resource, nullptr);
                const int used = std::min(channels, 2);
                EXPECT_EQ(resource->info.path, file.getFullPathName());
                EXPECT_EQ(resource->info.name, file.getFileNameWithoutExtension());
                EXPECT_EQ(resource->info.sampleRate, rate);
                EXPECT_EQ(resource->info.channels, used);
                EXPECT_DOUBLE_EQ(resource->info.lengthMs, n * 1000.0 / rate);
                EXPECT_FALSE(resource->infoOnly);
                EXPECT_EQ(resource->sourceRate, rate);
                EXPECT_EQ(resource->rate, 48000.0);

                const auto& source = resource->source;
                ASSERT_EQ(source.getNumChannels(), used);
                ASSERT_EQ(source.getNumSamples(), n);
                double energy = 0.0, fileEnergy = 0.0;
                for (int c = 0; c < used; ++c)
                    for (int i = 0; i < n; ++i)
                    {
                        energy += std::pow(source.getSample(c, i), 2.0);
                        fileEnergy += std::pow(data[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)], 2.0);
                    }
                EXPECT_NEAR(energy / used, 1.0, 1e-4);
                const auto scale = static_cast<float>(1.0 / std::sqrt(fileEnergy / used));
                for (int c = 0; c < used; ++c)
                    for (int i = 0; i < n; i += 7)
                        ASSERT_NEAR(source.getSample(c, i),
                                    data[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] * scale,
                                    kind.tolerance * scale * 2.0f)
                            << "channel " << c << " sample " << i;

                const int expectedLength = rate == 48000.0 ? n : static_cast<int>(std::ceil(n * 48000.0 / rate));
                EXPECT_EQ(resource->convolver->getLength(), expectedLength);
            }
}

TEST(IrLoading, EachFailureIsReportedForCabinetAndHallAndChangesNothing)
{
    ResponseRig rig;
    const auto good = rig.folder.file("good.wav");
    writeAudio(good, Format::wav, 48000.0, 24, decaying(2, 500));
    ASSERT_EQ(rig.load(1, good), "");
    ASSERT_EQ(rig.load(2, good), "");
    const auto cabinet = rig.engine.ir[1];
    const auto hallRecord = rig.engine.ir[2];

    const auto text = rig.folder.file("x.wav");
    text.replaceWithText("this is not audio");
    const auto none = rig.folder.file("none.wav");
    writeAudio(none, Format::wav, 48000.0, 16, Channels(1));
    const auto zeros = rig.folder.file("zeros.flac");
    writeAudio(zeros, Format::flac, 44100.0, 16, Channels(2, std::vector<float>(1000, 0.0f)));

    // 12-bit PCM, a sample size JUCE's WAV reader does not decode.
    const auto twelveBits = rig.folder.file("twelve.wav");
    {
        juce::MemoryOutputStream out;
        out.write("RIFF", 4);
        out.writeInt(4 + 24 + 8 + 60);
        out.write("WAVEfmt ", 8);
        out.writeInt(16);
        out.writeShort(1);
        out.writeShort(1);
        out.writeInt(44100);
        out.writeInt(88200);
        out.writeShort(2);
        out.writeShort(12);
        out.write("data", 4);
        out.writeInt(60);
        for (int i = 0; i < 60; ++i)
            out.writeByte(static_cast<char>(i * 7));
        ASSERT_TRUE(twelveBits.replaceWithData(out.getData(), out.getDataSize()));
    }

    struct Case
    {
        const char* name;
        juce::File file;
        const char* text;
    };
    const Case cases[] = {
        { "text named x.wav", text, "Keine lesbare Audiodatei" },
        { "12-bit samples", twelveBits, "Keine lesbare Audiodatei" },
        { "missing file", rig.folder.file("absent.wav"), "Keine lesbare Audiodatei" },
        { "folder", rig.folder.path(), "Keine lesbare Audiodatei" },
        { "no samples", none, "Leere Audiodatei" },
        { "all zero", zeros, "Die Impulsantwort ist stumm" },
    };
    for (const auto& c : cases)
        for (int slot : { 1, 2 })
        {
            SCOPED_TRACE(juce::String(c.name) + (slot == 1 ? " as cabinet" : " as hall"));
            EXPECT_EQ(rig.load(slot, c.file), i18n::tr(c.text));
            EXPECT_EQ(rig.engine.ir[1], cabinet);
            EXPECT_EQ(rig.engine.ir[2], hallRecord);
            for (const auto& r : rig.engine.chain)
                EXPECT_EQ(r.file, good.getFullPathName());
            EXPECT_EQ(rig.engine.fx[2]->irHall.source.getNumSamples(), 500);
        }

    EXPECT_EQ(rig.engine.loadHallSource(9, good), i18n::tr("Block fehlt")) << "no block";
    EXPECT_EQ(rig.engine.loadHallSource(1, good), i18n::tr("Block fehlt")) << "a block without effect state";
}

TEST(IrLoading, LongFilesAreCutToOneSecondForACabinetAndSixteenForAHall)
{
    ResponseRig rig;
    const auto file = rig.folder.file("long.wav");
    Channels data(1, std::vector<float>(20 * 44100));
    for (std::size_t i = 0; i < data[0].size(); ++i)
        data[0][i] = 0.2f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    writeAudio(file, Format::wav, 44100.0, 16, data);

    ASSERT_EQ(rig.load(1, file), "");
    const auto& cabinet = rig.engine.ir[1];
    EXPECT_EQ(cabinet->source.getNumSamples(), 44100);
    EXPECT_DOUBLE_EQ(cabinet->info.lengthMs, 1000.0);

    ASSERT_EQ(rig.load(2, file), "");
    const auto& hall = rig.engine.fx[2]->irHall;
    EXPECT_EQ(hall.source.getNumSamples(), 16 * 44100);
    EXPECT_EQ(hall.source.getNumChannels(), 1);
    EXPECT_EQ(hall.sourceRate, 44100.0);
    // The hall response is not normalised.
    EXPECT_NEAR(hall.source.getSample(0, 157), data[0][157], 1e-4f);
    const auto& record = rig.engine.ir[2];
    EXPECT_TRUE(record->infoOnly);
    EXPECT_EQ(record->convolver, nullptr);
    EXPECT_EQ(record->source.getNumSamples(), 0);
    EXPECT_EQ(record->rate, 48000.0);
    EXPECT_DOUBLE_EQ(record->info.lengthMs, 16000.0);
    EXPECT_EQ(record->info.channels, 1);
    EXPECT_EQ(record->info.name, "long");
    EXPECT_TRUE(rig.engine.holdsFile(2, file));

    // Unloading empties the hall.
    ASSERT_EQ(rig.load(2, juce::File()), "");
    EXPECT_EQ(rig.engine.fx[2]->irHall.source.getNumSamples(), 0);
    EXPECT_EQ(rig.engine.fx[2]->irHall.sourceRate, 0.0);
    EXPECT_EQ(rig.engine.ir[2], nullptr);
}

TEST(IrLoading, ResamplingAddsNoDelayAndScalesByTheRateRatio)
{
    // The response keeps its timing at the chain rate, and is scaled by chainRate /
    // responseRate after the interpolation has already stretched it by the same ratio, so its
    // sum grows by the ratio squared (within 2 %: the sinc's DC gain).
    ResponseRig rig;
    struct Case
    {
        const char* name;
        double rate;
        std::vector<float> samples;
        int peak;
    };
    std::vector<float> impulse(400, 0.0f);
    impulse[20] = 1.0f;
    std::vector<float> bandLimited(513, 0.0f);
    for (int i = 0; i < 513; ++i)
    {
        const double t = i - 256.0;
        const double fc = 15000.0 / 96000.0;
        const double sinc =
            t == 0.0 ? 2.0 * fc
                     : std::sin(2.0 * juce::MathConstants<double>::pi * fc * t) / (juce::MathConstants<double>::pi * t);
        const double window = 0.42 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * i / 512.0)
                              + 0.08 * std::cos(4.0 * juce::MathConstants<double>::pi * i / 512.0);
        bandLimited[static_cast<std::size_t>(i)] = static_cast<float>(sinc * window);
    }
    const Case cases[] = {
        { "44.1 kHz unit impulse", 44100.0, impulse, 20 },
        { "96 kHz band-limited", 96000.0, bandLimited, 256 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = rig.folder.file(juce::String(static_cast<int>(c.rate)) + ".wav");
        writeAudio(file, Format::wav, c.rate, 32, Channels { c.samples });
        std::shared_ptr<AmpEngine::IrResource> resource;
        ASSERT_EQ(rig.engine.loadIrResource(file, resource), "");
        const double ratio = 48000.0 / c.rate;
        const auto working = workingResponse(*resource);
        EXPECT_NEAR(peakAt(working), c.peak * ratio, 0.5);
        double sourceSum = 0.0;
        for (int i = 0; i < resource->source.getNumSamples(); ++i)
            sourceSum += resource->source.getSample(0, i);
        EXPECT_NEAR(sum(working) / (sourceSum * ratio * ratio), 1.0, 0.02);
    }

    // A one-sample 44.1 kHz file keeps its sample at the front, scaled by the ratio.
    const auto single = rig.folder.file("single.wav");
    writeAudio(single, Format::wav, 44100.0, 24, Channels { { 0.5f } });
    std::shared_ptr<AmpEngine::IrResource> resource;
    ASSERT_EQ(rig.engine.loadIrResource(single, resource), "");
    EXPECT_EQ(resource->convolver->getLength(), 2);
    EXPECT_NEAR(workingResponse(*resource)[0], 48000.0 / 44100.0, 1e-3);

    // At 48 kHz the same sample is the whole response.
    const auto single48 = rig.folder.file("single48.wav");
    writeAudio(single48, Format::wav, 48000.0, 24, Channels { { 0.5f } });
    ASSERT_EQ(rig.engine.loadIrResource(single48, resource), "");
    ASSERT_EQ(resource->convolver->getLength(), 1);
    EXPECT_NEAR(workingResponse(*resource)[0], 1.0f, 1e-6f);
}

TEST(IrLoading, AResampledUnitImpulsePeaksWhereTheOriginalDoesForCabinetAndHall)
{
    // A response adds no latency at any rate: the chain reports none and aligns parallel
    // branches without it, so a delayed cabinet would comb-filter against a dry branch.
    struct Case
    {
        double rate;
        int index;
        int peak; // the 48 kHz sample nearest to the original's time
    };
    const Case cases[] = { { 44100.0, 3, 3 },  { 44100.0, 8, 9 },  { 88200.0, 8, 4 }, { 96000.0, 8, 4 },
                           { 192000.0, 8, 2 }, { 22050.0, 8, 17 }, { 32000.0, 8, 12 } };
    ResponseRig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.rate) + " Hz, impulse at " + juce::String(c.index));
        // A faint tail behind the impulse keeps the hall from trimming the response to it.
        juce::AudioBuffer<float> response(1, 2000);
        response.clear();
        response.setSample(0, c.index, 1.0f);
        for (int i = c.index + 1; i < response.getNumSamples(); ++i)
            response.setSample(0, i, 0.01f * static_cast<float>(std::exp(-i / 300.0) * std::sin(0.7 * i)));

        const auto cabinet = rig.engine.buildIr(response, c.rate, {}, 48000.0);
        EXPECT_EQ(peakAt(workingResponse(*cabinet)), c.peak) << "cabinet";

        tq::fx::IrHall hall;
        hall.source = response;
        hall.sourceRate = c.rate;
        hall.rate = 48000.0;
        auto convolver = hall.build({ 0.0f, 1.0f, 1.0f });
        ASSERT_NE(convolver, nullptr);
        const int n = convolver->getLength();
        std::vector<float> in(static_cast<std::size_t>(n), 0.0f), left(in.size(), 0.0f), right(in.size(), 0.0f);
        in[0] = 1.0f;
        convolver->process(in.data(), in.data(), left.data(), right.data(), n);
        EXPECT_EQ(peakAt(left), c.peak) << "hall";
    }
}

TEST(IrLoading, ARateWithinHalfAHertzOfTheChainIsUsedAsItIs)
{
    ResponseRig rig;
    juce::AudioBuffer<float> response(2, 256);
    response.clear();
    response.setSample(0, 3, 0.5f);
    response.setSample(1, 5, -0.25f);
    for (double rate : { 48000.4, 47999.6 })
    {
        SCOPED_TRACE(rate);
        const auto resource = rig.engine.buildIr(response, rate, {}, 48000.0);
        ASSERT_EQ(resource->convolver->getLength(), 256);
        const auto left = workingResponse(*resource, 0), right = workingResponse(*resource, 1);
        EXPECT_EQ(left[3], 0.5f);
        EXPECT_EQ(right[5], -0.25f);
        EXPECT_EQ(resource->sourceRate, rate);
    }
    const auto resampled = rig.engine.buildIr(response, 48000.6, {}, 48000.0);
    const auto left = workingResponse(*resampled, 0);
    EXPECT_EQ(peakAt(left), 3) << "0.6 Hz away the interpolator runs, without a delay";
    EXPECT_NE(left[3], 0.5f) << "0.6 Hz away the interpolator runs";
}

TEST(IrLoading, EveryGuitarixCabinetAndTheGreatHallLoad)
{
    const juce::File folder("/usr/share/gx_head/sounds/amps");
    ASSERT_TRUE(folder.isDirectory()) << "needs Debian's guitarix-common (scripts/install-deps.sh installs it)";
    ResponseRig rig;
    const auto files = folder.findChildFiles(juce::File::findFiles, false, "*.wav");
    EXPECT_EQ(files.size(), 20);
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.getFileName());
        ASSERT_EQ(rig.load(1, file), "");
        const auto& info = rig.engine.ir[1]->info;
        EXPECT_EQ(info.name, file.getFileNameWithoutExtension());
        EXPECT_EQ(info.path, file.getFullPathName());
        EXPECT_EQ(info.sampleRate, 44100.0);
        EXPECT_EQ(info.channels, 1);
        EXPECT_GT(info.lengthMs, 50.0);
        EXPECT_LT(info.lengthMs, 510.0);
        EXPECT_TRUE(rig.engine.holdsFile(1, file));
    }

    const juce::File hall("/usr/share/gx_head/sounds/greathall.wav");
    ASSERT_EQ(rig.load(2, hall), "");
    EXPECT_EQ(rig.engine.fx[2]->irHall.source.getNumChannels(), 2);
    EXPECT_EQ(rig.engine.fx[2]->irHall.sourceRate, 48000.0);
    EXPECT_EQ(rig.engine.ir[2]->info.name, "greathall");
    EXPECT_EQ(rig.engine.ir[2]->info.channels, 2);
}

TEST(IrLoading, APreparationRebuildsCabinetsButNotTheHallRecord)
{
    ResponseRig rig;
    rig.engine.prepare(47999.5, 256); // close enough to run the chain at the device rate
    const auto cab = rig.folder.file("cab.wav");
    writeAudio(cab, Format::wav, 44100.0, 24, decaying(1, 400));
    const auto hall = rig.folder.file("hall.wav");
    writeAudio(hall, Format::wav, 48000.0, 24, decaying(2, 4000));
    ASSERT_EQ(rig.load(1, cab), "");
    ASSERT_EQ(rig.load(2, hall), "");
    const auto cabinetBefore = rig.engine.ir[1];
    const auto recordBefore = rig.engine.ir[2];

    rig.engine.prepare(48000.4, 256);
    const auto& cabinet = rig.engine.ir[1];
    EXPECT_NE(cabinet, cabinetBefore);
    EXPECT_EQ(cabinet->rate, 48000.4);
    EXPECT_EQ(cabinet->info.path, cab.getFullPathName());
    EXPECT_EQ(cabinet->convolver->getLength(), static_cast<int>(std::ceil(400 * 48000.4 / 44100.0)));
    EXPECT_EQ(rig.engine.ir[2], recordBefore);
    EXPECT_EQ(rig.engine.ir[2]->rate, 47999.5);

    // Within half a hertz of the rate it was built for nothing is rebuilt.
    const auto kept = rig.engine.ir[1];
    rig.engine.prepare(48000.0, 128);
    EXPECT_EQ(rig.engine.ir[1], kept);
}

TEST(IrLoading, AHeaderClaimingGigabytesReadsOnlyWhatTheFileHolds)
{
    ResponseRig rig;
    const auto file = rig.folder.file("claims.wav");
    writeAudio(file, Format::wav, 48000.0, 16, decaying(1, 64));
    // Make the data chunk claim about 4 GB.
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    auto* raw = static_cast<unsigned char*>(bytes.getData());
    int data = -1;
    for (int i = 12; i + 8 <= static_cast<int>(bytes.getSize()); ++i)
        if (std::memcmp(raw + i, "data", 4) == 0)
            data = i;
    ASSERT_GT(data, 0);
    for (int k = 0; k < 4; ++k)
        raw[data + 4 + k] = 0xf0;
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));

    // At most as many frames as the whole file could hold (its header counted too).
    const int held = static_cast<int>(file.getSize() / 2);
    ASSERT_EQ(rig.load(1, file), "");
    EXPECT_GE(rig.engine.ir[1]->source.getNumSamples(), 64);
    EXPECT_LE(rig.engine.ir[1]->source.getNumSamples(), held);
    ASSERT_EQ(rig.load(2, file), "");
    EXPECT_GE(rig.engine.fx[2]->irHall.source.getNumSamples(), 64);
    EXPECT_LE(rig.engine.fx[2]->irHall.source.getNumSamples(), held);
}

namespace
{
/** A RIFF chunk: its identifier, the size it claims and the bytes it really holds. */
struct Chunk
{
    const char* id;
    std::uint32_t claimed;
    std::vector<unsigned char> body;
};

void put16(std::vector<unsigned char>& out, unsigned v)
{
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}

void put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<unsigned char>((v >> (8 * k)) & 0xff));
}

/** A format chunk's body: PCM, IEEE float (3) or extensible (0xfffe, with the PCM GUID). */
std::vector<unsigned char> formatBody(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits)
{
    std::vector<unsigned char> b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * bits / 8);
    put16(b, channels * bits / 8);
    put16(b, bits);
    if (tag == 0xfffe)
    {
        put16(b, 22);
        put16(b, bits);
        put32(b, 0);
        const unsigned char pcm[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        b.insert(b.end(), pcm, pcm + 16);
    }
    return b;
}

/** 16-bit samples of a short decaying wave, `frames` frames of `channels` channels. */
std::vector<unsigned char> pcm16(int frames, int channels = 1)
{
    std::vector<unsigned char> b;
    for (int i = 0; i < frames * channels; ++i)
        put16(b, static_cast<unsigned>(static_cast<std::uint16_t>(
                     static_cast<std::int16_t>(12000.0 * std::exp(-i / 20.0) * std::cos(0.4 * i)))));
    return b;
}

/** A WAV file of exactly these chunks (RIFF, or RF64 whose sizes the caller's ds64 chunk
    gives), cut to `cut` bytes when that is shorter. */
void writeChunks(const juce::File& file, const std::vector<Chunk>& chunks, bool rf64 = false,
                 std::size_t cut = static_cast<std::size_t>(-1))
{
    std::vector<unsigned char> out;
    const char* magic = rf64 ? "RF64" : "RIFF";
    out.insert(out.end(), magic, magic + 4);
    put32(out, 0);
    const char* wave = "WAVE";
    out.insert(out.end(), wave, wave + 4);
    for (const auto& c : chunks)
    {
        out.insert(out.end(), c.id, c.id + 4);
        put32(out, c.claimed);
        out.insert(out.end(), c.body.begin(), c.body.end());
        if (c.body.size() % 2 == 1)
            out.push_back(0);
    }
    const auto riff = static_cast<std::uint32_t>(rf64 ? 0xffffffffu : out.size() - 8);
    for (int k = 0; k < 4; ++k)
        out[static_cast<std::size_t>(4 + k)] = static_cast<unsigned char>((riff >> (8 * k)) & 0xff);
    out.resize(std::min(out.size(), cut));
    ASSERT_TRUE(file.replaceWithData(out.data(), out.size()));
}

Chunk chunkOf(const char* id, std::vector<unsigned char> body)
{
    const auto size = static_cast<std::uint32_t>(body.size());
    return { id, size, std::move(body) };
}

/** `count` empty "JUNK" chunks, then the given ones. */
std::vector<Chunk> emptyChunks(int count, std::vector<Chunk> after)
{
    std::vector<Chunk> chunks(static_cast<std::size_t>(count), Chunk { "JUNK", 0, {} });
    chunks.insert(chunks.end(), after.begin(), after.end());
    return chunks;
}
} // namespace

TEST(IrLoading, ChunkSizesAreCheckedAgainstTheFileBeforeTheReaderSeesThem)
{
    // JUCE's WAV reader allocates what a metadata chunk claims, loops over a sample chunk's
    // loop count, asserts once per channel past the ones it can name and never finishes a
    // frame longer than its read buffer. None of that may happen for a response file.
    const auto format = chunkOf("fmt ", formatBody(1, 1, 44100, 16));
    const auto data = chunkOf("data", pcm16(40));
    std::vector<unsigned char> loops(60, 0);
    loops[28] = loops[29] = loops[30] = 0xff; // sample loops: about 16 million
    loops[31] = 0x7f;
    std::vector<unsigned char> ds64(28, 0);
    ds64[8] = 80; // the data size, 40 frames of 16 bits
    std::vector<unsigned char> ds64Huge(28, 0);
    for (int k = 8; k < 16; ++k)
        ds64Huge[static_cast<std::size_t>(k)] = 0xff; // read as 2^63 - 1 bytes of data

    struct Case
    {
        const char* name;
        std::vector<Chunk> chunks;
        bool rf64;
        std::size_t cut;
        const char* text;
    };
    const std::size_t whole = static_cast<std::size_t>(-1);
    const Case cases[] = {
        { "bext claiming 4 GB",
          { { "bext", 0xf0000000u, std::vector<unsigned char>(16, 0) }, format, data },
          false,
          whole,
          "Keine lesbare Audiodatei" },
        { "smpl claiming 2 GB",
          { format, { "smpl", 0x80000000u, std::vector<unsigned char>(16, 0) }, data },
          false,
          whole,
          "Keine lesbare Audiodatei" },
        { "smpl claiming 1 GB with a huge loop count",
          { format, { "smpl", 0x40000000u, loops }, data },
          false,
          whole,
          "Keine lesbare Audiodatei" },
        { "an honest smpl with a huge loop count", { format, chunkOf("smpl", loops), data }, false, whole, "" },
        { "bext claiming 4 GB after the data",
          { format, data, { "bext", 0xf0000000u, std::vector<unsigned char>(16, 0) } },
          false,
          whole,
          "" },
        { "51 bytes: an extensible format of 26167 channels, cut short",
          { chunkOf("fmt ", formatBody(0xfffe, 26167, 44100, 8)) },
          false,
          51,
          "Keine lesbare Audiodatei" },
        { "an extensible format of 2000 channels",
          { chunkOf("fmt ", formatBody(0xfffe, 2000, 44100, 8)), chunkOf("data", std::vector<unsigned char>(4000, 1)) },
          false,
          whole,
          "Keine lesbare Audiodatei" },
        { "a frame longer than the reader's buffer",
          { chunkOf("fmt ", formatBody(1, 3000, 44100, 16)), chunkOf("data", pcm16(3000)) },
          false,
          whole,
          "Keine lesbare Audiodatei" },
        { "no format chunk", { data }, false, whole, "Keine lesbare Audiodatei" },
        { "a thousand empty chunks before the format", emptyChunks(1000, { format, data }), false, whole, "" },
        { "1024 empty chunks before the format", emptyChunks(1024, { format, data }), false, whole,
          "Keine lesbare Audiodatei" },
        { "format after the data", { data, format }, false, whole, "" },
        { "RF64 with its sizes in ds64",
          { chunkOf("ds64", ds64), format, { "data", 0xffffffffu, pcm16(40) } },
          true,
          whole,
          "" },
        { "RF64 whose ds64 claims 2^63 bytes of data, the format behind it",
          { chunkOf("ds64", ds64Huge), { "data", 0xffffffffu, pcm16(40) }, format },
          true,
          whole,
          "Keine lesbare Audiodatei" },
        { "RF64 whose ds64 claims 2^63 bytes of data, the format before it",
          { chunkOf("ds64", ds64Huge), format, { "data", 0xffffffffu, pcm16(40) } },
          true,
          whole,
          "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResponseRig rig;
        const auto file = rig.folder.file("chunks.wav");
        writeChunks(file, c.chunks, c.rf64, c.cut);
        rig.expectBoundedLoadAsBoth(file, c.text);
        if (juce::String(c.text).isEmpty())
        {
            EXPECT_EQ(rig.engine.ir[1]->info.sampleRate, 44100.0);
            EXPECT_EQ(rig.engine.fx[2]->irHall.source.getNumSamples(), 40);
        }
    }
}

TEST(IrLoading, RatesOutsideEightTo384KilohertzAreRefusedNamingTheRate)
{
    struct Case
    {
        std::uint32_t rate;
        const char* shown;
    };
    const Case cases[] = {
        { 4000000000u, "4000000000" }, { 2000000000u, "2000000000" }, { 7999, "7999" }, { 384001, "384001" }, { 0, "0" }
    };
    ResponseRig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shown);
        const auto file = rig.folder.file("rate.wav");
        writeChunks(file, { chunkOf("fmt ", formatBody(1, 1, c.rate, 16)), chunkOf("data", pcm16(40)) });
        for (int slot : { 1, 2 })
            EXPECT_EQ(rig.load(slot, file),
                      i18n::tr("Abtastrate {0} Hz wird nicht unterstützt (8000 bis 384000 Hz)", { c.shown }));
    }
    // The ends of the range load.
    for (std::uint32_t rate : { 8000u, 384000u })
    {
        const auto file = rig.folder.file("edge.wav");
        writeChunks(file, { chunkOf("fmt ", formatBody(1, 1, rate, 16)), chunkOf("data", pcm16(40)) });
        EXPECT_EQ(rig.load(1, file), "") << rate;
        EXPECT_EQ(rig.load(2, file), "") << rate;
    }
}

TEST(IrLoading, LoadedFilesPlayWithoutAllocatingOnTheAudioThread)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    ResponseRig rig;
    rig.engine.addBlock(Amp, Lane::Front, 0, 0);
    const auto model = rig.folder.file("amp.nam");
    tq::test::writeModelFile(model.getFullPathName().toStdString(),
                             tq::test::testGainFile(0.5f, nlohmann::json::object(), 44100.0));
    auto results = std::make_shared<tq::test::Results>();
    rig.engine.loadFile(0, model, tq::test::collect(results));
    ASSERT_TRUE(tq::test::pumpUntil([&] { return !results->texts.empty(); }));
    ASSERT_EQ(results->texts.front(), "");
    const auto cab = rig.folder.file("cab.wav");
    writeAudio(cab, Format::wav, 44100.0, 24, decaying(2, 2000));
    const auto other = rig.folder.file("other.flac");
    writeAudio(other, Format::flac, 96000.0, 24, decaying(1, 3000));
    ASSERT_EQ(rig.load(1, cab), "");

    std::vector<float> left(256), right(256);
    double energy = 0.0;
    const auto play = [&](int chunks) {
        for (int k = 0; k < chunks; ++k)
        {
            for (int i = 0; i < 256; ++i)
                left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] =
                    0.2f * static_cast<float>(std::sin(0.05 * (k * 256 + i)));
            tq::test::ScopedAllocationCounter counter;
            const bool ran = rig.engine.runChain(left.data(), right.data(), 256);
            const auto allocations = counter.allocations(), frees = counter.frees();
            ASSERT_TRUE(ran);
            ASSERT_EQ(allocations, 0u) << "chunk " << k;
            ASSERT_EQ(frees, 0u) << "chunk " << k;
            for (float v : left)
                energy += static_cast<double>(v) * v;
        }
    };
    play(50);
    ASSERT_EQ(rig.load(1, other), ""); // a cabinet swap between chunks
    play(50);
    EXPECT_GT(energy, 1.0);
}

namespace
{
/** An AIFF file written byte by byte, in shapes JUCE's writer never makes: the channel count
    as the signed 16-bit number the format stores, `frames` frames of `bits` bits at 44.1 kHz
    and `dataBytes` bytes of samples. */
juce::MemoryBlock aiffOf(int channels, int bits, int frames, int dataBytes)
{
    juce::MemoryOutputStream out;
    out.write("FORM", 4);
    out.writeIntBigEndian(4 + 8 + 18 + 16 + dataBytes);
    out.write("AIFF", 4);
    out.write("COMM", 4);
    out.writeIntBigEndian(18);
    out.writeShortBigEndian(static_cast<short>(channels));
    out.writeIntBigEndian(frames);
    out.writeShortBigEndian(static_cast<short>(bits));
    const unsigned char rate[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 }; // 44100, 80-bit float
    out.write(rate, 10);
    out.write("SSND", 4);
    out.writeIntBigEndian(8 + dataBytes);
    out.writeIntBigEndian(0); // offset
    out.writeIntBigEndian(0); // block size
    for (int i = 0; i < dataBytes; ++i)
        out.writeByte(static_cast<char>((i * 37 + 11) & 0xff));
    return out.getMemoryBlock();
}

/** The texts of reading `file` as a cabinet and as a hall, on a thread of their own: "hangs"
    when the reads have not returned after ten seconds (the thread and the engine it uses are
    then left behind, so the other tests can still run). */
juce::StringArray readTexts(const juce::File& file)
{
    struct Reads
    {
        Reads()
        {
            engine.prepare(48000.0, 256);
            engine.addBlock(IrHall, Lane::Front, -1, 2);
        }
        AmpEngine engine;
        std::promise<juce::StringArray> texts;
    };
    auto reads = std::make_unique<Reads>();
    auto done = reads->texts.get_future();
    std::thread reader([r = reads.get(), file] {
        std::shared_ptr<AmpEngine::IrResource> cabinet;
        const auto asCabinet = r->engine.loadIrResource(file, cabinet);
        r->texts.set_value({ asCabinet, r->engine.loadHallSource(2, file) });
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
        reader.detach();
        (void) reads.release();
        return { "hangs" };
    }
    reader.join();
    return done.get();
}
} // namespace

TEST(IrLoading, FramesNoReaderCanDecodeAndChannelCountsNoResponseHasAreRefusedInEveryFormat)
{
    // JUCE's WAV and AIFF readers decode a whole number of frames through a 5760-byte buffer
    // and loop forever on a longer frame; a response has at least one channel. Both are
    // checked on the reader of any format before it reads. Frames within the buffer load,
    // whatever their channel count.
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* extension;
        const char* text;
    };
    const auto wav = [](unsigned channels, int frames) {
        TempFolder scratch;
        const auto file = scratch.file("x.wav");
        writeChunks(file, { chunkOf("fmt ", formatBody(1, channels, 44100, 16)),
                            chunkOf("data", pcm16(frames, static_cast<int>(channels))) });
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        return bytes;
    };
    const Case cases[] = {
        { "AIFF, 2881 channels of 16 bits (23 KB)", aiffOf(2881, 16, 4, 4 * 2881 * 2), ".aiff",
          "Keine lesbare Audiodatei" },
        { "AIFF, 1921 channels of 24 bits", aiffOf(1921, 24, 4, 4 * 1921 * 3), ".aiff", "Keine lesbare Audiodatei" },
        { "AIFF, 9 channels", aiffOf(9, 16, 40, 40 * 9 * 2), ".aiff", "" },
        { "AIFF, 2880 channels of 16 bits: a frame of 5760 bytes", aiffOf(2880, 16, 4, 4 * 2880 * 2), ".aiff", "" },
        { "AIFF, a channel count of -1", aiffOf(-1, 16, 4, 64), ".aiff", "Keine lesbare Audiodatei" },
        { "AIFF, no channels", aiffOf(0, 16, 40, 64), ".aiff", "Keine lesbare Audiodatei" },
        { "AIFF, 8 channels", aiffOf(8, 16, 40, 40 * 8 * 2), ".aiff", "" },
        { "AIFF, 2 channels of 24 bits", aiffOf(2, 24, 40, 40 * 2 * 3), ".aiff", "" },
        { "WAV, 9 channels", wav(9, 40), ".wav", "" },
        { "WAV, 8 channels", wav(8, 40), ".wav", "" },
        { "WAV, 2880 channels of 16 bits: a frame of 5760 bytes", wav(2880, 4), ".wav", "" },
        { "WAV, 2881 channels of 16 bits", wav(2881, 4), ".wav", "Keine lesbare Audiodatei" },
    };
    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = folder.file(juce::String("response") + c.extension);
        ASSERT_TRUE(file.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        const auto texts = readTexts(file);
        const juce::StringArray expected { i18n::tr(c.text), i18n::tr(c.text) };
        EXPECT_EQ(texts.joinIntoString(" | ").toStdString(), expected.joinIntoString(" | ").toStdString())
            << "as cabinet | as hall";
    }
}

namespace
{
/** An AIFF file of the given chunks after "FORM" and "AIFF": each its name, the size it claims
    and the bytes it holds. */
juce::MemoryBlock aiffOfChunks(const std::vector<Chunk>& chunks)
{
    juce::MemoryOutputStream body;
    for (const auto& c : chunks)
    {
        body.write(c.id, 4);
        body.writeIntBigEndian(static_cast<int>(c.claimed));
        body.write(c.body.data(), c.body.size());
        if (c.body.size() % 2 == 1)
            body.writeByte(0);
    }
    juce::MemoryOutputStream out;
    out.write("FORM", 4);
    out.writeIntBigEndian(static_cast<int>(4 + body.getDataSize()));
    out.write("AIFF", 4);
    out.write(body.getData(), body.getDataSize());
    return out.getMemoryBlock();
}

/** Bytes this process has read from files so far (the kernel's count of read calls). */
std::int64_t bytesRead()
{
    const auto io = juce::File("/proc/self/io").loadFileAsString();
    const auto line = io.fromFirstOccurrenceOf("rchar:", false, false).upToFirstOccurrenceOf("\n", false, false);
    return line.trim().getLargeIntValue();
}

/** Makes a file `size` bytes long: what it gains is a hole that reads as zeros. */
void growTo(const juce::File& file, std::int64_t size)
{
    ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), static_cast<off_t>(size)), 0);
}
} // namespace

TEST(IrLoading, AiffChunksAreCheckedAgainstTheFileBeforeTheReaderSeesThem)
{
    // JUCE's AIFF reader reads every cue point a marker chunk claims (65535 for ten bytes),
    // allocates what an instrument chunk claims and walks every chunk up to the file's end.
    // It gets the common chunk and the sound data only.
    const auto whole = aiffOf(2, 16, 40, 160);
    // The common and sound chunks of that file, to put other chunks around.
    const auto* raw = static_cast<const unsigned char*>(whole.getData());
    const Chunk common { "COMM", 18, { raw + 20, raw + 38 } };
    const Chunk sound { "SSND", 168, { raw + 46, raw + 46 + 168 } };
    const std::vector<unsigned char> markers { 0xff, 0xff };
    struct Case
    {
        const char* name;
        std::vector<Chunk> chunks;
        const char* text;
    };
    const Case cases[] = {
        { "plain", { common, sound }, "" },
        { "a marker chunk claiming 65535 cue points", { chunkOf("MARK", markers), common, sound }, "" },
        { "a comment chunk claiming 65535 notes", { chunkOf("COMT", markers), common, sound }, "" },
        { "an instrument chunk claiming 4 GB",
          { common, { "INST", 0xf0000000u, std::vector<unsigned char>(20, 0) }, sound },
          "Keine lesbare Audiodatei" },
        { "a thousand empty chunks first", emptyChunks(1000, { common, sound }), "" },
        { "1024 empty chunks first", emptyChunks(1024, { common, sound }), "Keine lesbare Audiodatei" },
        { "no common chunk", { sound }, "Keine lesbare Audiodatei" },
        { "a common chunk cut short", { { "COMM", 18, { raw + 20, raw + 30 } } }, "Keine lesbare Audiodatei" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResponseRig rig;
        const auto file = rig.folder.file("chunks.aiff");
        const auto bytes = aiffOfChunks(c.chunks);
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        rig.expectBoundedLoadAsBoth(file, c.text);
        if (juce::String(c.text).isEmpty())
        {
            EXPECT_EQ(rig.engine.fx[2]->irHall.source.getNumSamples(), 40);
        }
    }
}

TEST(IrLoading, AFlacStreamBehindAnId3TagReadsAsWithout)
{
    ResponseRig rig;
    const auto plain = rig.folder.file("plain.flac");
    writeAudio(plain, Format::flac, 48000.0, 24, decaying(2, 500));
    ASSERT_EQ(rig.load(1, plain), "");
    const juce::AudioBuffer<float> expected = rig.engine.ir[1]->source;

    juce::MemoryBlock stream;
    ASSERT_TRUE(plain.loadFileAsData(stream));
    for (const bool footer : { false, true })
    {
        SCOPED_TRACE(footer ? "tag with footer" : "tag");
        // Version 2.4, a 300-byte body (size in seven-bit bytes: 2 * 128 + 44).
        juce::MemoryOutputStream tagged;
        const unsigned char header[] = {
            'I', 'D', '3', 4, 0, static_cast<unsigned char>(footer ? 0x10 : 0), 0, 0, 2, 44
        };
        tagged.write(header, sizeof header);
        tagged.writeRepeatedByte(0, 300);
        if (footer)
            tagged.write("3DI\x04\0\x10\0\0\x02\x2c", 10);
        tagged.write(stream.getData(), stream.getSize());
        const auto file = rig.folder.file(footer ? "footer.flac" : "tagged.flac");
        ASSERT_TRUE(file.replaceWithData(tagged.getData(), tagged.getDataSize()));
        ASSERT_EQ(rig.load(1, file), "");
        const auto& source = rig.engine.ir[1]->source;
        ASSERT_EQ(source.getNumSamples(), expected.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_EQ(source.getSample(ch, i), expected.getSample(ch, i)) << ch << " " << i;
    }
}

TEST(IrLoading, CompressedStreamsAreReadNoFurtherThanTheirSamplesNeed)
{
    // A FLAC or Ogg decoder scans everything after what it can decode for its next frame or
    // page (the Ogg reader from the end backwards, over and over), and JUCE's FLAC reader
    // decodes a stream that gives no length whole when it opens. Neither gets more of a file
    // than the samples read could fill.
    ResponseRig rig;
    const auto data = decaying(2, 48000);
    const auto flac = rig.folder.file("one-second.flac");
    writeAudio(flac, Format::flac, 48000.0, 24, data);
    const auto ogg = rig.folder.file("one-second.ogg");
    writeAudio(ogg, Format::ogg, 48000.0, 16, data);
    ASSERT_EQ(rig.load(1, flac), "");
    const juce::AudioBuffer<float> flacSource = rig.engine.ir[1]->source;
    ASSERT_EQ(rig.load(1, ogg), "");
    const juce::AudioBuffer<float> oggSource = rig.engine.ir[1]->source;

    constexpr std::int64_t kTail = 64 << 20;
    juce::MemoryBlock bytes;
    // The same FLAC stream saying it has no length, then 64 MB of zeros.
    ASSERT_TRUE(flac.loadFileAsData(bytes));
    auto* raw = static_cast<unsigned char*>(bytes.getData());
    raw[8 + 13] &= 0xf0;
    std::memset(raw + 8 + 14, 0, 4);
    const auto flacNoLength = rig.folder.file("no-length.flac");
    ASSERT_TRUE(flacNoLength.replaceWithData(bytes.getData(), bytes.getSize()));
    growTo(flacNoLength, static_cast<std::int64_t>(bytes.getSize()) + kTail);
    // A stream header claiming a long stream, then zeros.
    const auto flacGarbage = rig.folder.file("garbage.flac");
    ASSERT_TRUE(flacGarbage.replaceWithData(bytes.getData(), 42));
    {
        juce::MemoryBlock head;
        flacGarbage.loadFileAsData(head);
        auto* h = static_cast<unsigned char*>(head.getData());
        h[4] = 0x80;      // the only metadata block
        h[8 + 17] = 0xff; // a length of frames
        ASSERT_TRUE(flacGarbage.replaceWithData(head.getData(), head.getSize()));
    }
    growTo(flacGarbage, 42 + kTail);
    // The Ogg stream, then 24 MB of zeros.
    const auto oggTail = rig.folder.file("tail.ogg");
    ASSERT_TRUE(ogg.copyFileTo(oggTail));
    growTo(oggTail, ogg.getSize() + (24 << 20));

    struct Case
    {
        const char* name;
        juce::File file;
        const juce::AudioBuffer<float>* expected; // null: silent
        std::int64_t mostRead;
    };
    const Case cases[] = {
        { "FLAC giving no length, 64 MB of zeros after", flacNoLength, &flacSource, 8 << 20 },
        { "FLAC header, then 64 MB of zeros", flacGarbage, nullptr, 8 << 20 },
        { "Ogg, then 24 MB of zeros", oggTail, &oggSource, 20 << 20 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto before = bytesRead();
        std::shared_ptr<AmpEngine::IrResource> resource;
        const auto text = rig.engine.loadIrResource(c.file, resource);
        EXPECT_LT(bytesRead() - before, c.mostRead);
        if (c.expected == nullptr)
        {
            EXPECT_EQ(text, i18n::tr("Die Impulsantwort ist stumm"));
            continue;
        }
        ASSERT_EQ(text, "");
        ASSERT_EQ(resource->source.getNumSamples(), c.expected->getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.expected->getNumSamples(); i += 97)
                ASSERT_EQ(resource->source.getSample(ch, i), c.expected->getSample(ch, i)) << ch << " " << i;
    }
}

TEST(IrLoading, FilesOfNineToSixteenChannelsGiveTheirFirstTwo)
{
    // Ambisonic room responses come with 9, 16 or more channels; what a response uses of any
    // file is its first two channels.
    struct Kind
    {
        const char* name;
        Format format;
        int bits;
        float tolerance; // of a sample, from the format's resolution
    };
    const Kind kinds[] = {
        { "wav16", Format::wav, 16, 1e-4f },
        { "wav24", Format::wav, 24, 1e-6f },
        { "aiff16", Format::aiff, 16, 1e-4f },
        { "aiff24", Format::aiff, 24, 1e-6f },
    };
    constexpr int n = 200;
    ResponseRig rig;
    for (const auto& kind : kinds)
        for (int channels : { 9, 12, 16 })
        {
            const juce::String name = juce::String(kind.name) + "-" + juce::String(channels)
                                      + (kind.format == Format::aiff ? ".aiff" : ".wav");
            SCOPED_TRACE(name);
            const auto file = rig.folder.file(name);
            const Channels data = decaying(channels, n);
            writeAudio(file, kind.format, 48000.0, kind.bits, data);
            ASSERT_EQ(rig.load(1, file), "");
            EXPECT_EQ(rig.engine.ir[1]->info.channels, 2);
            ASSERT_EQ(rig.load(2, file), "");
            EXPECT_EQ(rig.engine.ir[2]->info.channels, 2);
            // The hall keeps the samples as read.
            const auto& source = rig.engine.fx[2]->irHall.source;
            ASSERT_EQ(source.getNumChannels(), 2);
            ASSERT_EQ(source.getNumSamples(), n);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR(source.getSample(c, i), data[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)],
                                kind.tolerance)
                        << "channel " << c << " sample " << i;
        }

    // The same as plain PCM (format 1) rather than JUCE's extensible format, and as Ogg
    // Vorbis up to the widest ambisonic set (64 channels): a Vorbis decoder decodes every
    // channel, so more are refused.
    for (int channels : { 9, 12, 16 })
    {
        SCOPED_TRACE(channels);
        const auto file = rig.folder.file("plain-" + juce::String(channels) + ".wav");
        writeChunks(file, { chunkOf("fmt ", formatBody(1, static_cast<unsigned>(channels), 44100, 16)),
                            chunkOf("data", pcm16(40, channels)) });
        ASSERT_EQ(rig.load(1, file), "");
        ASSERT_EQ(rig.load(2, file), "");
        const auto& source = rig.engine.fx[2]->irHall.source;
        ASSERT_EQ(source.getNumSamples(), 40);
        const auto expected = pcm16(40, channels);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 40; ++i)
            {
                const auto at = static_cast<std::size_t>(2 * (i * channels + c));
                const auto sample = static_cast<std::int16_t>(expected[at] | expected[at + 1] << 8);
                ASSERT_EQ(source.getSample(c, i), sample / 32768.0f) << "channel " << c << " sample " << i;
            }
    }
    for (int channels : { 9, 16, 64, 65 })
    {
        SCOPED_TRACE(juce::String(channels) + " channels of Ogg Vorbis");
        const auto file = rig.folder.file("ambisonic-" + juce::String(channels) + ".ogg");
        writeAudio(file, Format::ogg, 48000.0, 16, decaying(channels, 2000));
        const auto text = channels <= 64 ? "" : "Keine lesbare Audiodatei";
        EXPECT_EQ(rig.load(1, file), i18n::tr(text));
        EXPECT_EQ(rig.load(2, file), i18n::tr(text));
        if (channels <= 64)
        {
            EXPECT_EQ(rig.engine.fx[2]->irHall.source.getNumChannels(), 2);
            EXPECT_EQ(rig.engine.fx[2]->irHall.source.getNumSamples(), 2000);
        }
    }
}

namespace
{
/** A format chunk's body for 64-bit or 32-bit IEEE float samples: format 3, or extensible
    (0xfffe) with the float subformat. */
std::vector<unsigned char> floatFormatBody(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits)
{
    auto b = formatBody(tag, channels, rate, bits);
    if (tag == 0xfffe)
        b[24] = 3; // the float subformat's first byte; the rest is PCM's
    return b;
}

/** The samples as 64-bit or, rounded to the nearest, 32-bit little-endian floats. */
std::vector<unsigned char> floatSamples(const std::vector<double>& samples, bool wide)
{
    std::vector<unsigned char> b;
    for (double v : samples)
    {
        if (wide)
        {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &v, 8);
            put32(b, static_cast<std::uint32_t>(bits));
            put32(b, static_cast<std::uint32_t>(bits >> 32));
        }
        else
        {
            const auto f = static_cast<float>(v);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, 4);
            put32(b, bits);
        }
    }
    return b;
}
} // namespace

TEST(IrLoading, SixtyFourBitFloatFilesReadAsTheSameResponseInThirtyTwoBitFloat)
{
    // JUCE's WAV reader has no path for 64-bit float samples, which sox and measuring tools
    // write. Such a file reads as the same response written in 32-bit float.
    struct Case
    {
        const char* name;
        unsigned tag;
        unsigned channels;
        bool rf64;
        std::size_t extraBytes; // a cut sample after the last whole one
    };
    const Case cases[] = {
        { "mono, format 3", 3, 1, false, 0 },
        { "stereo, format 3", 3, 2, false, 0 },
        { "stereo, extensible float", 0xfffe, 2, false, 0 },
        { "three channels, extensible float", 0xfffe, 3, false, 0 },
        { "stereo RF64", 3, 2, true, 0 },
        { "stereo, the last sample cut", 3, 2, false, 5 },
    };
    constexpr int frames = 700;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A decaying wave with the full precision of a double, loud and very quiet samples.
        std::vector<double> samples(static_cast<std::size_t>(frames * c.channels));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] =
                0.9 * std::exp(-static_cast<double>(i) / 300.0) * std::sin(0.37 * static_cast<double>(i) + 0.1);
        auto wide = floatSamples(samples, true);
        wide.insert(wide.end(), c.extraBytes, 0x3f);
        const auto dataSize = static_cast<std::uint32_t>(wide.size());
        std::vector<Chunk> wideChunks { chunkOf("fmt ", floatFormatBody(c.tag, c.channels, 48000, 64)),
                                        chunkOf("data", std::move(wide)) };
        if (c.rf64)
        {
            std::vector<unsigned char> ds64(28, 0); // the data size at bytes 8 to 15
            for (int k = 0; k < 4; ++k)
                ds64[static_cast<std::size_t>(8 + k)] = static_cast<unsigned char>((dataSize >> (8 * k)) & 0xff);
            wideChunks.back().claimed = 0xffffffffu;
            wideChunks.insert(wideChunks.begin(), chunkOf("ds64", ds64));
        }

        ResponseRig rig;
        const auto wideFile = rig.folder.file("wide.wav");
        writeChunks(wideFile, wideChunks, c.rf64);
        const auto narrowFile = rig.folder.file("narrow.wav");
        writeChunks(narrowFile, { chunkOf("fmt ", floatFormatBody(c.tag, c.channels, 48000, 32)),
                                  chunkOf("data", floatSamples(samples, false)) });

        const auto read = [&rig](const juce::File& file, juce::AudioBuffer<float>& cabinet,
                                 juce::AudioBuffer<float>& hall) {
            ASSERT_EQ(rig.load(1, file), "");
            ASSERT_EQ(rig.load(2, file), "");
            cabinet = rig.engine.ir[1]->source;
            hall = rig.engine.fx[2]->irHall.source;
        };
        juce::AudioBuffer<float> cabinet, hall, expectedCabinet, expectedHall;
        read(wideFile, cabinet, hall);
        read(narrowFile, expectedCabinet, expectedHall);
        EXPECT_EQ(rig.engine.ir[2]->info.sampleRate, 48000.0);
        for (const auto* pair : { &cabinet, &hall })
        {
            const auto& got = *pair;
            const auto& expected = pair == &cabinet ? expectedCabinet : expectedHall;
            ASSERT_EQ(got.getNumChannels(), std::min(2, static_cast<int>(c.channels)));
            ASSERT_EQ(got.getNumChannels(), expected.getNumChannels());
            ASSERT_EQ(got.getNumSamples(), frames);
            ASSERT_EQ(got.getNumSamples(), expected.getNumSamples());
            for (int ch = 0; ch < got.getNumChannels(); ++ch)
                for (int i = 0; i < frames; ++i)
                    ASSERT_EQ(got.getSample(ch, i), expected.getSample(ch, i)) << "channel " << ch << " sample " << i;
        }
    }

    // A sample beyond the range of a 32-bit float is infinite there, as an infinite or
    // undefined 32-bit sample is: no response, as a cabinet or as a hall.
    for (const bool wide : { true, false })
        for (const double odd : { 1e300, std::numeric_limits<double>::infinity(), std::nan("") })
        {
            if (!wide && odd == 1e300)
                continue;
            SCOPED_TRACE(juce::String(wide ? "64-bit, " : "32-bit, ") + juce::String(odd));
            std::vector<double> samples(80, 0.25);
            samples[17] = odd;
            ResponseRig rig;
            const auto file = rig.folder.file("non-finite.wav");
            writeChunks(file, { chunkOf("fmt ", floatFormatBody(3, 1, 48000, wide ? 64 : 32)),
                                chunkOf("data", floatSamples(samples, wide)) });
            rig.expectBoundedLoadAsBoth(file, "Keine lesbare Audiodatei");
        }

    // What stays refused: 64-bit integer samples, an extensible format of 64-bit PCM, and a
    // 64-bit frame longer than the reader's buffer.
    auto pcmExtensible = formatBody(0xfffe, 2, 48000, 64);
    const struct
    {
        const char* name;
        std::vector<unsigned char> format;
        unsigned channels;
    } refused[] = {
        { "64-bit PCM", formatBody(1, 2, 48000, 64), 2 },
        { "extensible 64-bit PCM", pcmExtensible, 2 },
        { "721 channels of 64-bit float", floatFormatBody(3, 721, 48000, 64), 721 },
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.name);
        ResponseRig rig;
        const auto file = rig.folder.file("refused.wav");
        std::vector<double> samples(static_cast<std::size_t>(4 * r.channels), 0.25);
        writeChunks(file, { chunkOf("fmt ", r.format), chunkOf("data", floatSamples(samples, true)) });
        rig.expectBoundedLoadAsBoth(file, "Keine lesbare Audiodatei");
    }
}

namespace
{
/** The container of a chunk file: RIFF or RF64 WAV (little-endian sizes; an RF64 file's
    first chunk must be its ds64), AIFF or AIFF-C (big-endian sizes). */
enum class Form
{
    wav,
    rf64,
    aiff,
    aifc
};

/** The bytes of a file of these chunks, each of odd size followed by its pad byte unless its
    index is listed in `unpadded`. */
juce::MemoryBlock chunkFile(Form form, const std::vector<Chunk>& chunks, const std::vector<std::size_t>& unpadded)
{
    const bool aiff = form == Form::aiff || form == Form::aifc;
    juce::MemoryOutputStream body;
    for (std::size_t k = 0; k < chunks.size(); ++k)
    {
        const auto& c = chunks[k];
        body.write(c.id, 4);
        if (aiff)
            body.writeIntBigEndian(static_cast<int>(c.claimed));
        else
            body.writeInt(static_cast<int>(c.claimed));
        body.write(c.body.data(), c.body.size());
        if (c.body.size() % 2 == 1 && std::find(unpadded.begin(), unpadded.end(), k) == unpadded.end())
            body.writeByte(0);
    }
    juce::MemoryOutputStream out;
    out.write(aiff ? "FORM" : form == Form::rf64 ? "RF64" : "RIFF", 4);
    if (aiff)
        out.writeIntBigEndian(static_cast<int>(4 + body.getDataSize()));
    else
        out.writeInt(form == Form::rf64 ? -1 : static_cast<int>(4 + body.getDataSize()));
    out.write(form == Form::aiff ? "AIFF" : form == Form::aifc ? "AIFC" : "WAVE", 4);
    out.write(body.getData(), body.getDataSize());
    return out.getMemoryBlock();
}

/** A LIST chunk of odd size, as tagging tools write them: an INFO list with one 5-byte text. */
Chunk oddList()
{
    std::vector<unsigned char> b { 'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 5, 0, 0, 0, 's', 'o', 'x', '!', 0 };
    return chunkOf("LIST", b);
}

/** The odd LIST chunk followed by a pad byte that is not zero: a body one byte longer than it
    claims. */
Chunk listPaddedWith(unsigned char pad)
{
    auto list = oddList();
    list.body.push_back(pad);
    return list;
}
} // namespace

TEST(IrLoading, AMetadataChunkOfOddSizeWrittenWithoutItsPadByteIsSkipped)
{
    // Chunks of odd size are followed by a pad byte; some tools leave it out after a LIST
    // (WAV) or APPL (AIFF) chunk. The file reads as it would with the pad byte, and a file
    // with its pad bytes reads as it always did.
    const auto format = chunkOf("fmt ", formatBody(1, 1, 44100, 16));
    const auto data = chunkOf("data", pcm16(40));
    // Sound data starting in silence whose size (80) has a printable low byte: read a byte
    // late, as after a pad byte that is not there, its header is a chunk "ataP" of 0 bytes.
    auto quietData = data;
    quietData.body[0] = quietData.body[1] = 0;
    std::vector<unsigned char> ds64(28, 0);
    ds64[8] = 80; // the data size
    const auto sizes = chunkOf("ds64", ds64);
    const auto whole = aiffOf(1, 16, 40, 80);
    const auto* raw = static_cast<const unsigned char*>(whole.getData());
    const Chunk common { "COMM", 18, { raw + 20, raw + 38 } };
    // An AIFF-C common chunk: uncompressed, with an empty compression name and its pad.
    auto commonC = common;
    const unsigned char uncompressed[] = { 'N', 'O', 'N', 'E', 0, 0 };
    commonC.body.insert(commonC.body.end(), uncompressed, uncompressed + 6);
    commonC.claimed = 24;
    const Chunk sound { "SSND", 88, { raw + 46, raw + 46 + 88 } };
    const auto application = chunkOf("APPL", { 'p', 'd', 'o', 's', 'x' });
    auto applicationPaddedWithPrintable = application;
    applicationPaddedWithPrintable.body.push_back('S');
    const auto oddJunk = chunkOf("junk", { 1, 2, 3 });
    struct Case
    {
        const char* name;
        Form form;
        std::vector<Chunk> chunks;
        std::vector<std::size_t> unpadded;
        const char* text;
    };
    const Case cases[] = {
        { "WAV, LIST before the format, padded", Form::wav, { oddList(), format, data }, {}, "" },
        { "WAV, LIST before the format, unpadded", Form::wav, { oddList(), format, data }, { 0 }, "" },
        { "WAV, LIST between format and data, unpadded", Form::wav, { format, oddList(), data }, { 1 }, "" },
        { "WAV, LIST after the data, unpadded", Form::wav, { data, oddList(), format }, { 1 }, "" },
        { "WAV, two odd chunks unpadded", Form::wav, { oddList(), format, oddJunk, data }, { 0, 2 }, "" },
        { "WAV, LIST unpadded before data claiming more than the file holds",
          Form::wav,
          { format, oddList(), { "data", 0x7fff0000u, pcm16(40) } },
          { 1 },
          "" },
        { "WAV, LIST padded with a printable byte", Form::wav, { listPaddedWith('x'), format, data }, {}, "" },
        { "WAV, an odd format-less file stays refused",
          Form::wav,
          { oddList(), data },
          { 0 },
          "Keine lesbare Audiodatei" },
        { "WAV, LIST unpadded before data starting in silence",
          Form::wav,
          { format, oddList(), quietData },
          { 1 },
          "" },
        { "WAV, LIST padded before data starting in silence", Form::wav, { format, oddList(), quietData }, {}, "" },
        { "WAV, LIST padded with a printable byte before data starting in silence",
          Form::wav,
          { format, listPaddedWith('d'), quietData },
          {},
          "" },
        { "WAV, LIST unpadded before the format, data starting in silence",
          Form::wav,
          { oddList(), format, quietData },
          { 0 },
          "" },
        { "WAV, LIST unpadded after data starting in silence", Form::wav, { quietData, oddList(), format }, { 1 }, "" },
        { "RF64, LIST unpadded before data starting in silence",
          Form::rf64,
          { sizes, format, oddList(), quietData },
          { 2 },
          "" },
        { "RF64, LIST padded before data starting in silence",
          Form::rf64,
          { sizes, format, oddList(), quietData },
          {},
          "" },
        { "AIFF, APPL before the common chunk, padded", Form::aiff, { application, common, sound }, {}, "" },
        { "AIFF, APPL before the common chunk, unpadded", Form::aiff, { application, common, sound }, { 0 }, "" },
        { "AIFF, APPL between common and sound, unpadded", Form::aiff, { common, application, sound }, { 1 }, "" },
        { "AIFF, APPL padded with a printable byte",
          Form::aiff,
          { common, applicationPaddedWithPrintable, sound },
          {},
          "" },
        { "AIFF-C, APPL between common and sound, unpadded", Form::aifc, { commonC, application, sound }, { 1 }, "" },
        { "AIFF-C, APPL before the common chunk, padded", Form::aifc, { application, commonC, sound }, {}, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool aiff = c.form == Form::aiff || c.form == Form::aifc;
        ResponseRig rig;
        const auto file = rig.folder.file(aiff ? "odd.aiff" : "odd.wav");
        const auto bytes = chunkFile(c.form, c.chunks, c.unpadded);
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        rig.expectBoundedLoadAsBoth(file, c.text);
        if (juce::String(c.text).isNotEmpty())
            continue;
        // The samples as written: a data chunk's body, or a sound chunk's after its offset and
        // block size.
        const auto samples = std::find_if(c.chunks.begin(), c.chunks.end(), [aiff](const Chunk& k) {
            return std::memcmp(k.id, aiff ? "SSND" : "data", 4) == 0;
        });
        ASSERT_NE(samples, c.chunks.end());
        const std::vector<unsigned char> expected(samples->body.begin() + (aiff ? 8 : 0), samples->body.end());
        const auto& source = rig.engine.fx[2]->irHall.source;
        ASSERT_EQ(source.getNumSamples(), 40);
        for (int i = 0; i < 40; ++i)
        {
            const auto at = static_cast<std::size_t>(2 * i);
            const auto sample = static_cast<std::int16_t>(aiff ? expected[at] << 8 | expected[at + 1]
                                                               : expected[at] | expected[at + 1] << 8);
            ASSERT_EQ(source.getSample(0, i), sample / 32768.0f) << "sample " << i;
        }
    }
}
