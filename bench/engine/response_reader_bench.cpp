// The response reader at its limits: each worst shape of file at the largest size the reader's
// caps let matter, read once as a cabinet (up to one second) or a hall (up to sixteen seconds)
// in a child process of its own, so that the wall time and the peak resident memory (from
// wait4's rusage) belong to that one read. Files past what is read are sparse: they cost no
// disk, and their zeros are read as fast as the kernel can copy them, so the times are the
// reader's own. A read still running after 60 s is killed and shows as such.
#include "engine/AmpEngine.h"
#include "engine/IrResource.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr double kTopRate = 384000.0;
constexpr std::int64_t kHallFrames = 16 * 384000; // the hall's length cap at the top rate
constexpr std::int64_t kLargeFile = 0x7fff0000;   // the largest data the reader takes in
constexpr int kKillAfterSeconds = 60;

/** Bytes of a file under construction, little or big endian. */
struct Bytes
{
    std::vector<char> data;

    Bytes& text(const char* s)
    {
        data.insert(data.end(), s, s + std::char_traits<char>::length(s));
        return *this;
    }
    Bytes& le(std::uint64_t v, int n)
    {
        for (int k = 0; k < n; ++k)
            data.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
        return *this;
    }
    Bytes& be(std::uint64_t v, int n)
    {
        for (int k = n - 1; k >= 0; --k)
            data.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
        return *this;
    }
    Bytes& raw(const std::vector<char>& more)
    {
        data.insert(data.end(), more.begin(), more.end());
        return *this;
    }
};

/** `n` bytes of decaying noise as 32-bit float samples (little or big endian). */
std::vector<char> floatNoise(std::int64_t n, bool bigEndian)
{
    std::vector<char> out(static_cast<std::size_t>(n));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (std::int64_t i = 0; i + 4 <= n; i += 4)
    {
        const float v = dist(rng) * static_cast<float>(std::exp(-static_cast<double>(i) / 4e6));
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        for (int k = 0; k < 4; ++k)
            out[static_cast<std::size_t>(i + k)] = static_cast<char>((bits >> (8 * (bigEndian ? 3 - k : k))) & 0xff);
    }
    return out;
}

/** `n` bytes of decaying noise as 64-bit little-endian float samples. */
std::vector<char> doubleNoise(std::int64_t n)
{
    std::vector<char> out(static_cast<std::size_t>(n));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    for (std::int64_t i = 0; i + 8 <= n; i += 8)
    {
        const double v = dist(rng) * std::exp(-static_cast<double>(i) / 8e6);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        for (int k = 0; k < 8; ++k)
            out[static_cast<std::size_t>(i + k)] = static_cast<char>((bits >> (8 * k)) & 0xff);
    }
    return out;
}

/** Writes `head` and leaves the file `size` bytes long, the rest a hole that reads as zeros. */
void writeSparse(const juce::File& file, const Bytes& head, std::int64_t size)
{
    if (!file.replaceWithData(head.data.data(), head.data.size()))
        throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
    if (::truncate(file.getFullPathName().toRawUTF8(), static_cast<off_t>(size)) != 0)
        throw std::runtime_error("cannot size " + file.getFullPathName().toStdString());
}

/** A WAV format chunk: PCM (1) or float (3). */
Bytes& formatChunk(Bytes& b, unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits)
{
    return b.text("fmt ")
        .le(16, 4)
        .le(tag, 2)
        .le(channels, 2)
        .le(rate, 4)
        .le(static_cast<std::uint64_t>(rate) * channels * bits / 8, 4)
        .le(channels * bits / 8, 2)
        .le(bits, 2);
}

/** An AIFF common chunk; the rate as the 80-bit float the format stores (whole rates only). */
Bytes& commonChunk(Bytes& b, unsigned channels, std::uint32_t frames, unsigned bits, std::uint32_t rate)
{
    int exponent = 31;
    while ((rate >> exponent) == 0)
        --exponent;
    const std::uint64_t mantissa = static_cast<std::uint64_t>(rate) << (63 - exponent);
    return b.text("COMM").be(18, 4).be(channels, 2).be(frames, 4).be(bits, 2).be(16383 + exponent, 2).be(mantissa, 8);
}

/** A wide frame of a response as it comes: eight channels of 32-bit float (7.1). Frames up
    to the 5760 bytes JUCE's readers take are the FrameOf5760Bytes cases. */
constexpr unsigned kWideChannels = 8;
constexpr std::int64_t kWideFrame = kWideChannels * 4;

struct Case
{
    const char* name;
    std::function<void(const juce::File&)> write;
    const char* extension;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all {
        { "WavWidestFrameLongest",
          [](const juce::File& f) {
              Bytes b;
              b.text("RIFF").le(0xffffffffu, 4).text("WAVE");
              formatChunk(b, 3, kWideChannels, static_cast<std::uint32_t>(kTopRate), 32);
              b.text("data").le(static_cast<std::uint64_t>(kHallFrames * kWideFrame), 4);
              b.raw(floatNoise(kWideFrame * 48000, false));
              writeSparse(f, b, static_cast<std::int64_t>(b.data.size()) + kHallFrames * kWideFrame);
          },
          ".wav" },
        { "WavStereoFloatAtTheLengthCap",
          [](const juce::File& f) {
              Bytes b;
              b.text("RIFF").le(0xffffffffu, 4).text("WAVE");
              formatChunk(b, 3, 2, static_cast<std::uint32_t>(kTopRate), 32);
              b.text("data").le(static_cast<std::uint64_t>(kHallFrames * 8), 4).raw(floatNoise(kHallFrames * 8, false));
              writeSparse(f, b, static_cast<std::int64_t>(b.data.size()));
          },
          ".wav" },
        { "WavFloat64StereoAtTheLengthCap",
          [](const juce::File& f) {
              // 64-bit float samples, narrowed to 32 bits on their way to JUCE's reader; the
              // first 48000 frames noise, the rest a hole of zeros, which cost the same.
              Bytes b;
              b.text("RIFF").le(0xffffffffu, 4).text("WAVE");
              formatChunk(b, 3, 2, static_cast<std::uint32_t>(kTopRate), 64);
              b.text("data").le(static_cast<std::uint64_t>(kHallFrames * 16), 4).raw(doubleNoise(48000 * 16));
              writeSparse(f, b, static_cast<std::int64_t>(b.data.size()) + (kHallFrames - 48000) * 16);
          },
          ".wav" },
        { "WavFrameOf5760Bytes",
          [](const juce::File& f) {
              Bytes b;
              b.text("RIFF").le(0xffffffffu, 4).text("WAVE");
              formatChunk(b, 1, 2880, 48000, 16);
              b.text("data").le(static_cast<std::uint64_t>(kLargeFile), 4).raw(floatNoise(1 << 20, false));
              writeSparse(f, b, kLargeFile);
          },
          ".wav" },
        { "WavManyChunks",
          [](const juce::File& f) {
              // Every eight bytes of the hole read as an empty chunk: 268 million of them.
              Bytes b;
              b.text("RIFF").le(0xffffffffu, 4).text("WAVE");
              writeSparse(f, b, kLargeFile);
          },
          ".wav" },
        { "Rf64ClaimingHugeSizes",
          [](const juce::File& f) {
              Bytes b;
              b.text("RF64").le(0xffffffffu, 4).text("WAVE");
              b.text("ds64").le(28, 4).le(~0ull >> 1, 8).le(~0ull >> 1, 8).le(~0ull >> 1, 8).le(0, 4);
              formatChunk(b, 3, kWideChannels, static_cast<std::uint32_t>(kTopRate), 32);
              b.text("data").le(0xffffffffu, 4).raw(floatNoise(kWideFrame * 48000, false));
              writeSparse(f, b, static_cast<std::int64_t>(b.data.size()) + kHallFrames * kWideFrame);
          },
          ".wav" },
        { "AiffWidestFrameLongest",
          [](const juce::File& f) {
              Bytes b;
              b.text("FORM").be(0xfffffff0u, 4).text("AIFF");
              commonChunk(b, kWideChannels, static_cast<std::uint32_t>(kHallFrames), 32,
                          static_cast<std::uint32_t>(kTopRate));
              b.text("SSND").be(static_cast<std::uint64_t>(8 + kHallFrames * kWideFrame), 4).be(0, 4).be(0, 4);
              b.raw(floatNoise(kWideFrame * 48000, true));
              writeSparse(f, b, static_cast<std::int64_t>(b.data.size()) + kHallFrames * kWideFrame);
          },
          ".aiff" },
        { "AiffFrameOf5760Bytes",
          [](const juce::File& f) {
              Bytes b;
              b.text("FORM").be(0x7ffffff0u, 4).text("AIFF");
              commonChunk(b, 2880, 0x7fffffff, 16, 48000);
              b.text("SSND").be(0x7fffffd0u, 4).be(0, 4).be(0, 4).raw(floatNoise(1 << 20, true));
              writeSparse(f, b, kLargeFile);
          },
          ".aiff" },
        { "AiffManyChunks",
          [](const juce::File& f) {
              Bytes b;
              b.text("FORM").be(0x7ffffff0u, 4).text("AIFF");
              writeSparse(f, b, kLargeFile);
          },
          ".aiff" },
        { "AiffMarkersClaimingManyCues",
          [](const juce::File& f) {
              // Each ten-byte marker chunk claims 65535 cue points; a thousand of them.
              Bytes b;
              b.text("FORM").be(0x7ffffff0u, 4).text("AIFF");
              commonChunk(b, 2, 48000, 16, 48000);
              for (int i = 0; i < 1000; ++i)
                  b.text("MARK").be(2, 4).be(0xffff, 2);
              b.text("SSND").be(8 + 192000, 4).be(0, 4).be(0, 4).raw(floatNoise(192000, true));
              writeSparse(f, b, static_cast<std::int64_t>(b.data.size()));
          },
          ".aiff" },
        { "FlacEightChannelsAtTheLengthCap",
          [](const juce::File& f) {
              // FLAC's widest frame: eight channels of 24 bits, noise, so nothing compresses.
              f.deleteFile();
              auto stream = f.createOutputStream();
              std::unique_ptr<juce::AudioFormatWriter> writer(
                  juce::FlacAudioFormat().createWriterFor(stream.get(), kTopRate, 8, 24, {}, 0));
              if (writer == nullptr)
                  throw std::runtime_error("no FLAC writer");
              stream.release();
              juce::AudioBuffer<float> block(8, 65536);
              std::mt19937 rng(3);
              std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
              for (std::int64_t done = 0; done < kHallFrames; done += block.getNumSamples())
              {
                  for (int c = 0; c < 8; ++c)
                      for (int i = 0; i < block.getNumSamples(); ++i)
                          block.setSample(c, i, dist(rng));
                  const auto n = static_cast<int>(std::min<std::int64_t>(block.getNumSamples(), kHallFrames - done));
                  writer->writeFromAudioSampleBuffer(block, 0, n);
              }
          },
          ".flac" },
        { "FlacHeaderThenGarbage",
          [](const juce::File& f) {
              // A stream header claiming the widest, fastest stream (8 channels of 32 bits at
              // 384 kHz, 2^36 - 1 samples), then no frame in two gigabytes.
              Bytes b;
              b.text("fLaC").be(0x80000022u, 4);
              b.be(4096, 2).be(4096, 2).be(0, 3).be(0, 3);
              // Rate (20 bits), channels - 1 (3 bits), bits - 1 (5 bits), samples (36 bits).
              b.be((static_cast<std::uint64_t>(384000) << 44) | (7ull << 41) | (31ull << 36) | ((1ull << 36) - 1), 8);
              b.le(0, 8).le(0, 8);
              writeSparse(f, b, kLargeFile);
          },
          ".flac" },
        { "OggHeaderThenZeros",
          [](const juce::File& f) {
              // The widest, fastest stream the encoder makes (eight channels at 192 kHz), one
              // second of it, then zeros to two gigabytes.
              f.deleteFile();
              {
                  auto stream = f.createOutputStream();
                  std::unique_ptr<juce::AudioFormatWriter> writer(
                      juce::OggVorbisAudioFormat().createWriterFor(stream.get(), 192000.0, 8, 16, {}, 0));
                  if (writer == nullptr)
                      throw std::runtime_error("no Ogg writer");
                  stream.release();
                  juce::AudioBuffer<float> block(8, 192000);
                  for (int c = 0; c < 8; ++c)
                      for (int i = 0; i < 192000; ++i)
                          block.setSample(c, i, 0.3f * std::sin(0.01f * static_cast<float>(i + c)));
                  writer->writeFromAudioSampleBuffer(block, 0, 192000);
              }
              if (::truncate(f.getFullPathName().toRawUTF8(), kLargeFile) != 0)
                  throw std::runtime_error("cannot size the Ogg file");
          },
          ".ogg" },
    };
    return all;
}

/** What one read in a child process came to. */
struct Outcome
{
    double seconds = 0.0;
    double peakMiB = 0.0;
    double cpuSeconds = 0.0;
    std::string text;
    bool killed = false;
};

/** Runs `work` in a child process: its wall time (measured inside), its text, and the child's
    peak resident memory and CPU time. */
Outcome inChild(const std::function<std::string()>& work)
{
    int channel[2];
    if (::pipe(channel) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        ::close(channel[0]);
        ::alarm(kKillAfterSeconds);
        const auto start = std::chrono::steady_clock::now();
        const std::string text = work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string report = std::to_string(seconds) + "\n" + text;
        const ssize_t written = ::write(channel[1], report.data(), report.size());
        // No destructors: the engine's threads and the files' readers stay out of the figures.
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    struct rusage usage
    {
    };
    ::wait4(pid, &status, 0, &usage);
    Outcome o;
    o.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    o.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                   + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    o.killed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    const auto line = report.find('\n');
    if (!o.killed && line != std::string::npos)
    {
        o.seconds = std::stod(report.substr(0, line));
        o.text = report.substr(line + 1);
    }
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    {
        o.seconds = kKillAfterSeconds;
        o.text = "killed after " + std::to_string(kKillAfterSeconds) + " s";
    }
    else
    {
        o.text = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                     : "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return o;
}

/** A private folder for the files; they are written in child processes too, so the parent,
    whose memory every child starts with, stays small. */
struct Folder
{
    Folder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tq-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = juce::File(pattern);
    }
    ~Folder() { path.deleteRecursively(); }
    juce::File path;
};

Folder& folder()
{
    static Folder instance;
    return instance;
}

void BM_ResponseRead(benchmark::State& state, const Case& c, bool asHall)
{
    const auto file = folder().path.getChildFile(juce::String(c.name) + c.extension);
    if (!file.existsAsFile())
    {
        const auto written = inChild([&] {
            c.write(file);
            return std::string();
        });
        if (written.killed)
        {
            state.SkipWithError("the file could not be written");
            return;
        }
    }
    const auto baseline = inChild([] { return std::string(); });
    Outcome o;
    for (auto _ : state)
    {
        o = inChild([&file, asHall] {
            tq::AmpEngine engine;
            engine.prepare(48000.0, 256);
            engine.addBlock(tq::IrHall, tq::Lane::Front, -1, 0);
            juce::String text;
            if (asHall)
                text = engine.loadHallSource(0, file);
            else
            {
                std::shared_ptr<tq::AmpEngine::IrResource> cabinet;
                text = engine.loadIrResource(file, cabinet);
            }
            if (text.isNotEmpty())
                return "refused: " + text.toStdString();
            return asHall ? "read " + std::to_string(engine.fx[0]->irHall.source.getNumSamples()) + " frames"
                          : std::string("read");
        });
        state.SetIterationTime(o.seconds);
    }
    state.counters["peak_MiB"] = o.peakMiB;
    state.counters["above_base_MiB"] = o.peakMiB - baseline.peakMiB;
    state.counters["cpu_s"] = o.cpuSeconds;
    state.counters["file_MiB"] = static_cast<double>(file.getSize()) / (1024.0 * 1024.0);
    state.SetLabel(o.text);
}

const bool registered = [] {
    for (const auto& c : cases())
        for (const bool hall : { false, true })
            benchmark::RegisterBenchmark(
                (std::string("BM_ResponseRead/") + c.name + (hall ? "/hall" : "/cabinet")).c_str(),
                [&c, hall](benchmark::State& s) { BM_ResponseRead(s, c, hall); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    return true;
}();
} // namespace
