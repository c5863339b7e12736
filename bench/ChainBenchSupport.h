#pragma once

#include "BenchSupport.h"
#include "engine/AmpEngine.h"
#include "engine/IrResource.h"
#include "engine/NamResource.h"
#include "model/get_dsp.h"
#include "tests/support/ModelFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace tq::bench
{
/** CPU time of the calling thread in microseconds: the cost of one chunk without the time
    the thread spent preempted, which wall-clock time would count on a busy machine. */
inline double threadMicroseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

/** Wall-clock microseconds of a monotonic clock, for timing single chunks: it reads in tens of
    nanoseconds without entering the kernel, where the thread CPU clock is a system call of
    about 1.8 µs, a fifth of a 64-sample chain chunk. It counts the time the thread was
    preempted as well, so per-chunk figures want the benchmark pinned to one core. */
inline double monotonicMicroseconds()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** The times of single chunks (or blocks): their mean, 99.9th percentile and slowest go into
    the counters "mean_us", "p999_us" and "worst_us". Keeps up to `capacity` times, the first
    ones. */
class ChunkTimes
{
public:
    explicit ChunkTimes(std::size_t capacity = std::size_t { 1 } << 21) { times.reserve(capacity); }

    void add(double microseconds)
    {
        if (times.size() < times.capacity())
            times.push_back(microseconds);
    }

    void report(benchmark::State& state)
    {
        if (times.empty())
            return;
        double sum = 0.0;
        for (const double t : times)
            sum += t;
        std::sort(times.begin(), times.end());
        state.counters["mean_us"] = sum / static_cast<double>(times.size());
        state.counters["p999_us"] = times[static_cast<std::size_t>(0.999 * static_cast<double>(times.size() - 1))];
        state.counters["worst_us"] = times.back();
    }

private:
    std::vector<double> times;
};

/** Puts an amplifier model into slot 0 and a cabinet with a one-second decaying stereo noise
    response into slot 1 of a prepared engine: by default the small ConvNet of the test
    fixtures, which costs far less than a real capture (tq::bench::commonWaveNetFile). The
    caller sets the chain's records and rebuilds. */
inline void installAmpAndCabinet(tq::AmpEngine& engine, const nlohmann::json& ampFile = tq::test::convNetFile(48000.0))
{
    auto model = std::make_shared<tq::AmpEngine::NamResource>();
    model->model = nam::get_dsp(ampFile);
    model->info.sampleRate = 48000.0;
    engine.prepareNam(*model, engine.chainRate.load(), engine.chainBlock.load());
    engine.nam[0] = model;

    juce::AudioBuffer<float> response(2, 48000);
    std::mt19937 random(1u);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            response.setSample(c, i, noise(random) * std::exp(-i / 12000.0f));
    auto cabinet = std::make_shared<tq::AmpEngine::IrResource>();
    cabinet->convolver = std::make_unique<tq::Convolver>(response);
    cabinet->rate = engine.chainRate.load();
    engine.ir[1] = cabinet;
}

/** Sets the chain to the amplifier in slot 0, the cabinet in slot 1 and `more` after them, and
    publishes it. */
inline void setAmpCabinetChain(tq::AmpEngine& engine, std::vector<tq::BlockDesc> more = {})
{
    tq::BlockDesc amp;
    amp.slot = 0;
    amp.type = tq::Amp;
    tq::BlockDesc cab;
    cab.slot = 1;
    cab.type = tq::Cab;
    more.insert(more.begin(), { amp, cab });
    engine.chain = std::move(more);
    for (const auto& r : engine.chain)
        engine.controls[static_cast<std::size_t>(r.slot)].write(r);
    engine.rebuild();
}
} // namespace tq::bench
