// The cover decoder on the worst files a cover of at most 12 MiB can be: picture data that
// inflates to gigabytes after the last row, text chunks by the thousand, a chunk declaring
// 2 GiB, a 16-bit picture one row of 16 million pixels, a progressive JPEG of the largest size
// and 100 cheap scans; and, to compare, the largest usual pictures. Each case reports the time
// of one decode, whether it gave a picture, and the heap's peak above the start.
#include "catalogue/Pictures.h"

#include "tests/support/PictureFiles.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <malloc.h>
#include <thread>

using namespace tqtest::pictures;

namespace
{
// A 1 x 1 RGB picture whose one chunk of picture data, `size` bytes, holds its row and then
// compressed zeros: about a thousand times their size once inflated.
std::string inflatingAfterTheRow(std::size_t size)
{
    Deflater stream;
    auto data = stream.add(std::string("\0\1\2\3", 4), false);
    const auto zeros = stream.add(std::string(1 << 20, '\0'), false); // reads nothing before it
    while (data.size() + zeros.size() < size)
        data += zeros;
    data += stream.add("", 0, true);
    return pngFile({ pngHeader(1, 1, 8, 2), pngChunk("IDAT", data), pngChunk("IEND", "") });
}

// `count` text chunks of `kind`, each about 7.9 MB of text compressed to 7.7 kB.
std::string manyTexts(const char* kind, int count)
{
    const auto compressed = deflated(std::string(7900000, 'a'));
    const auto body = std::string(kind) == "zTXt" ? std::string("Comment\0\0", 9) + compressed
                                                  : std::string("Comment\0\1\0\0\0", 12) + compressed;
    std::vector<std::string> chunks { pngHeader(1, 1, 8, 2) };
    for (int i = 0; i < count; ++i)
        chunks.push_back(pngChunk(kind, body));
    chunks.push_back(pngChunk("IDAT", deflated(std::string("\0\1\2\3", 4))));
    chunks.push_back(pngChunk("IEND", ""));
    return pngFile(chunks);
}

std::string declaringTwoGiB()
{
    auto file = pngFile({ pngHeader(1, 1, 8, 2) });
    putBe32(file, 0x7fffffff);
    return file + "tEXtComment";
}

std::string oneRowOf16BitRgba()
{
    Deflater stream;
    auto data = stream.add("\0", 1, false);
    const std::string zeros(1 << 20, '\0');
    for (int i = 0; i < 128; ++i)
        data += stream.add(zeros, i == 127);
    return pngFile({ pngHeader(16777216, 1, 16, 6), pngChunk("IDAT", data), pngChunk("IEND", "") });
}

// As many empty chunks as 12 MiB hold, of a kind no decoder knows, before the picture data.
std::string emptyChunks()
{
    const auto empty = pngChunk("zzZz", "");
    std::string file = pngFile({ pngHeader(1, 1, 8, 2) });
    while (file.size() + empty.size() < (12u << 20) - 100)
        file += empty;
    return file + pngChunk("IDAT", deflated(std::string("\0\1\2\3", 4))) + pngChunk("IEND", "");
}

// A 4096 x 4096 picture whose data comes one byte a chunk, as many chunks as 12 MiB hold.
std::string oneByteChunks()
{
    const auto data = deflated(std::string(4096 * 4097, '\0'));
    std::string file = pngFile({ pngHeader(4096, 4096, 8, 0) });
    for (std::size_t i = 0; i < data.size() && file.size() < (12u << 20) - 100; ++i)
        file += pngChunk("IDAT", data.substr(i, 1));
    return file + pngChunk("IEND", "");
}

std::string largestRgbaPng()
{
    std::string raw;
    for (int y = 0; y < 4096; ++y)
    {
        raw.push_back(1); // each byte the difference to the one to its left
        for (int x = 0; x < 4096 * 4; ++x)
            raw.push_back((char) ((x * 7 + y) % 5));
    }
    return pngFile({ pngHeader(4096, 4096, 8, 6), pngChunk("IDAT", deflated(raw)), pngChunk("IEND", "") });
}

std::size_t heapInUseNow()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

const std::string& fileOf(int which)
{
    static const std::string files[] = {
        inflatingAfterTheRow(3 << 20),
        inflatingAfterTheRow(11 << 20),
        manyTexts("zTXt", 1000),
        manyTexts("iTXt", 100),
        declaringTwoGiB(),
        oneRowOf16BitRgba(),
        progressiveJpeg(4096, 4096, false, 1, 90),
        largestRgbaPng(),
        progressiveJpeg(4096, 4096, true, 0, 0),
        emptyChunks(),
        oneByteChunks(),
        progressiveJpeg(4096, 4096, false, 0, 50),
    };
    return files[which];
}

const char* const names[] = {
    "png 1x1, 3 MiB of picture data",
    "png 1x1, 11 MiB of picture data",
    "png, 1000 zTXt",
    "png, 100 iTXt",
    "png, tEXt declaring 2 GiB",
    "png 16777216x1 RGBA 16-bit",
    "jpeg 4096 squared, 100 scans",
    "png 4096 squared RGBA",
    "jpeg 4096 squared, noise, 10 scans",
    "png, 12 MiB of empty unknown chunks",
    "png 4096 squared grey, one byte a chunk",
    "jpeg 4096 squared, 60 scans of all components",
};

void BM_HostilePicture(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto& file = fileOf((int) state.range(0));
    state.SetLabel(names[state.range(0)]);
    bool decodes = false;
    std::size_t peak = 0;
    for (auto _ : state)
    {
        const auto before = heapInUseNow();
        std::atomic<bool> running { true };
        std::atomic<std::size_t> highest { before };
        std::thread watcher([&] {
            while (running)
            {
                const auto now = heapInUseNow();
                if (now > highest)
                    highest = now;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        decodes = t3k::pictures::decode(file.data(), file.size()).isValid();
        running = false;
        watcher.join();
        peak = std::max(peak, highest - before);
    }
    state.counters["decodes"] = decodes ? 1 : 0;
    state.counters["peak_MB"] = (double) peak / (1024.0 * 1024.0);
    state.counters["input_MB"] = (double) file.size() / (1024.0 * 1024.0);
}
BENCHMARK(BM_HostilePicture)->DenseRange(0, 11)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
