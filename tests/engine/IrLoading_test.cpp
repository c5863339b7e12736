// Impulse responses read from audio files: what a cabinet and a hall keep of a file, the error
// texts, the resampling to the chain rate as stored cabinets were voiced with it, Debian's real
// cabinet and hall files, and rebuilding cabinets for a new chain rate.
#include "engine/AmpEngine.h"
#include "engine/FxResource.h"
#include "engine/IrResource.h"

#include "LoadingTestSupport.h"
#include "support/AllocationCounter.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace tq;
using tq::test::TempFolder;

namespace
{
enum class Format
{
    wav,
    aiff,
    flac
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
    else
        writerFormat = std::make_unique<juce::FlacAudioFormat>();
    target.deleteFile();
    auto stream = target.createOutputStream();
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(writerFormat->createWriterFor(
        stream.get(), rate, static_cast<unsigned int>(data.size()), bits, {}, 0));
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
            data[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = scale * static_cast<float>(
                std::exp(-i / (40.0 + 30.0 * c)) * std::sin(0.3 * i + 1.3 * c + 0.5));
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
        { "wav16", Format::wav, 16, 1e-3f }, { "wav24", Format::wav, 24, 1e-5f },  { "wavfloat", Format::wav, 32, 1e-6f },
        { "aiff24", Format::aiff, 24, 1e-5f }, { "flac16", Format::flac, 16, 1e-3f }, { "flac24", Format::flac, 24, 1e-5f },
    };
    constexpr int n = 300;
    for (const auto& kind : kinds)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int channels : { 1, 2, 4 })
            {
                const juce::String name = juce::String(kind.name) + "-" + juce::String(static_cast<int>(rate)) + "-"
                                          + juce::String(channels) + (kind.format == Format::aiff ? ".aiff" : kind.format == Format::flac ? ".flac" : ".wav");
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
                        ASSERT_NEAR(source.getSample(c, i), data[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] * scale,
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

TEST(IrLoading, ResamplingKeepsTheInterpolatorDelayAndScalesByTheRateRatio)
{
    // Cabinets are voiced with this: the windowed-sinc interpolator's 100 file samples of delay
    // stay at the front, and the response is scaled by chainRate / responseRate after the
    // interpolation has already stretched it by the same ratio, so its sum grows by the ratio
    // squared. JUCE's sinc has a DC gain of about 0.99, within the 2 % allowed.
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
        const double sinc = t == 0.0 ? 2.0 * fc : std::sin(2.0 * juce::MathConstants<double>::pi * fc * t) / (juce::MathConstants<double>::pi * t);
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
        EXPECT_NEAR(peakAt(working), (c.peak + 100) * ratio, 1.0);
        double sourceSum = 0.0;
        for (int i = 0; i < resource->source.getNumSamples(); ++i)
            sourceSum += resource->source.getSample(0, i);
        EXPECT_NEAR(sum(working) / (sourceSum * ratio * ratio), 1.0, 0.02);
    }

    // A response much shorter than the delay keeps almost nothing: a one-sample 44.1 kHz file
    // makes a silent cabinet.
    const auto single = rig.folder.file("single.wav");
    writeAudio(single, Format::wav, 44100.0, 24, Channels { { 0.5f } });
    std::shared_ptr<AmpEngine::IrResource> resource;
    ASSERT_EQ(rig.engine.loadIrResource(single, resource), "");
    EXPECT_EQ(resource->convolver->getLength(), 2);
    for (float v : workingResponse(*resource))
        EXPECT_LT(std::abs(v), 1e-3f);

    // At 48 kHz the same sample is the whole response.
    const auto single48 = rig.folder.file("single48.wav");
    writeAudio(single48, Format::wav, 48000.0, 24, Channels { { 0.5f } });
    ASSERT_EQ(rig.engine.loadIrResource(single48, resource), "");
    ASSERT_EQ(resource->convolver->getLength(), 1);
    EXPECT_NEAR(workingResponse(*resource)[0], 1.0f, 1e-6f);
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
    EXPECT_NEAR(peakAt(workingResponse(*resampled, 0)), 103, 1) << "0.6 Hz away the interpolator runs";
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
