// Catalogue replies through the one JSON reader: an ordinary list page, a reply at the size cap
// of nothing but empty objects (refused part way for the memory its values would hold), 4 MiB
// of opening brackets, and a 64 MiB reply past the cap. Time per read and the heap the read
// values hold; reader_limits_bench.cpp has the worst shapes under the caps.
#include "catalogue/JsonReader.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <string>

namespace
{
std::size_t heapHeld()
{
    // Large arrays live in mapped chunks, which the arena count leaves out.
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::string replyOf(int kind)
{
    switch (kind)
    {
        case 0:
        {
            std::string text = R"({"data":[)";
            for (int i = 0; i < 24; ++i)
                text +=
                    (i > 0 ? "," : "") + std::string(R"({"id":)") + std::to_string(i + 1)
                    + R"(,"title":"Plexi Crunch","description":")" + std::string(600, 'd')
                    + R"(","gear":"amp","format":"nam","images":["https://cdn.example/p.jpg"],)"
                      R"("tags":[{"name":"Crunch"}],"user":{"username":"ann","is_verified":true},"models_count":3})";
            return text + R"(],"page":1,"total_pages":9})";
        }
        case 1:
        {
            std::string text = "[{}";
            while (text.size() + 4 <= t3k::json::maxReplyBytes)
                text += ",{}";
            return text + "]";
        }
        case 2: return std::string(4 * 1024 * 1024, '[');
        default: return std::string(64 * 1024 * 1024, ' ');
    }
}

void BM_ReadReply(benchmark::State& state)
{
    const auto text = replyOf((int) state.range(0));
    std::size_t held = 0;
    for (auto _ : state)
    {
        const auto before = heapHeld();
        auto value = t3k::json::read(text.data(), text.size());
        held = heapHeld() - before;
        benchmark::DoNotOptimize(value);
    }
    state.counters["input_MB"] = (double) text.size() / (1024.0 * 1024.0);
    state.counters["held_MB"] = (double) held / (1024.0 * 1024.0);
}
BENCHMARK(BM_ReadReply)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
} // namespace
