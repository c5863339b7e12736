#pragma once

#include "engine/AmpEngine.h"
#include "engine/IrResource.h"
#include "engine/NamResource.h"
#include "model/get_dsp.h"
#include "tests/support/ModelFiles.h"

#include <cmath>
#include <ctime>
#include <memory>
#include <random>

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

/** Puts the chain benchmarks' amplifier (the small ConvNet of the test fixtures) into slot 0
    and a cabinet with a one-second decaying noise response into slot 1 of a prepared engine.
    The caller sets the chain's records and rebuilds. */
inline void installAmpAndCabinet(tq::AmpEngine& engine)
{
    auto model = std::make_shared<tq::AmpEngine::NamResource>();
    model->model = nam::get_dsp(tq::test::convNetFile(48000.0));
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
} // namespace tq::bench
