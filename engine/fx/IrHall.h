#pragma once

#include "engine/Chain.h"
#include "engine/dsp/Convolver.h"
#include "engine/fx/FxCommon.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tq::fx
{
/** The convolution reverb of an impulse-response reverb block: the hall response loaded from
    a file and the convolvers built from it. The loading side fills `source` and `sourceRate`
    and calls `rebuild`; the audio side runs the active convolver.

    Convolvers travel builder thread → `pending` → active (audio) → fading (audio, one
    crossfade) → `retired` → deleted by `releaseRetired` (message thread). The audio thread
    never deletes one. A build of a long response at another rate takes a while, so `rebuild`
    only hands a copy of the source and the parameters to the hall's own builder thread; the
    old convolver plays until the new one arrives. */
struct IrHall
{
    IrHall() = default;
    ~IrHall();
    IrHall(const IrHall&) = delete;
    IrHall& operator=(const IrHall&) = delete;

    /** The convolver for the current source and parameters (reverse, length, size), resampled
        to `rate`; null for an empty, silent or rate-less source. Message thread. */
    std::unique_ptr<Convolver> build(const std::array<float, kBlockParams>& params) const;

    /** Has a convolver built for the current source and parameters on the builder thread and
        handed to the audio thread (an untaken earlier one is deleted). Requests made while a
        build runs collapse into the latest, so a moving control builds once per build time,
        with its last value. A build that fails keeps the old convolver. Message thread. */
    void rebuild(const std::array<float, kBlockParams>& params);

    /** Waits until every requested build has been handed over (or dropped). Message thread:
        tools and tests that need the new response before they run audio. */
    void finishBuilding();

    /** True while a requested build has not been handed over (or dropped) yet. Message
        thread: tools that wait for every build under a deadline of their own. */
    bool isBuilding();

    /** Frees the convolvers the audio thread handed back. Message thread. */
    void releaseRetired();

    /** Drops every convolver, and any build still requested or running, and has the active
        one built anew for `sampleRate` on the builder thread (until it arrives the hall plays
        its dry part only); sizes the pre-delay line. Message thread, while the audio thread does not
        run this state. */
    void prepare(double sampleRate, const std::array<float, kBlockParams>& params);

    /** Runs the reverb in place on n samples; `inputOn` is the input ramp's target (0 while
        the tail rings out, when the dry signal is kept whole). Audio thread. */
    void process(float* left, float* right, int n, const float* params, float inputOn) noexcept;

    /** Samples of quiet the reverb must see before a switched-off block stops: a second, or
        the response's length when longer. */
    int tailSamples() const noexcept;

    /** Chain rate of the last prepare. */
    double rate = 48000.0;
    /** The loaded hall response, mono or the first two channels of its file. */
    juce::AudioBuffer<float> source;
    /** Sample rate of `source`; 0 while it is empty. */
    double sourceRate = 0.0;

    std::unique_ptr<Convolver> active;
    std::unique_ptr<Convolver> fading;
    std::atomic<Convolver*> pending { nullptr };
    std::array<std::atomic<Convolver*>, 8> retired {};
    /** A convolver exists for the current source and parameters. */
    std::atomic<bool> ready { false };
    /** The latest request has a source to build from and the builder has not finished it:
        until its response lands the hall plays only its dry part. Written under the
        builder's lock, read by the audio thread. */
    std::atomic<bool> awaiting { false };
    /** Length of the longest response that may still sound, for the tail. */
    std::atomic<int> irLength { 0 };
    /** Samples since the last switch of convolvers. */
    int crossfade = 0;
    DelayLines preDelay;
    int write = 0;
    float lowCut[2] {};
    float highCut[2] {};
    InputRamp dryRamp;
    InputRamp ramp;
    SilenceCounter silence;

    static constexpr int kSubBlock = 256;
    static constexpr int kCrossfade = 2048;

private:
    /** What the builder thread builds from: copies, so the message thread may change the
        source meanwhile. */
    struct Request
    {
        juce::AudioBuffer<float> source;
        double sourceRate = 0.0;
        double rate = 0.0;
        std::array<float, kBlockParams> params {};
        std::uint64_t generation = 0;
    };

    static std::unique_ptr<Convolver> buildFrom(const juce::AudioBuffer<float>& source, double sourceRate, double rate,
                                                const std::array<float, kBlockParams>& params);
    /** The builder thread: takes the latest request, builds it and publishes the result. */
    void runBuilder();
    /** Hands a finished build to the audio thread. Builder thread, under `builderLock`. */
    void publish(std::unique_ptr<Convolver> built);
    /** Puts a convolver into the first empty retired slot; false when all eight are full. */
    bool retire(Convolver* convolver) noexcept;

    std::mutex builderLock;
    std::condition_variable builderWake;
    /** The latest request not yet taken by the builder. */
    std::optional<Request> request;
    bool building = false;
    bool stopping = false;
    /** Raised by `prepare` and the destructor: a build begun before is dropped, not published. */
    std::uint64_t generation = 0;
    std::thread builder;

    std::array<float, kSubBlock> inL {}, inR {}, wetL {}, wetR {}, oldL {}, oldR {};
};
} // namespace tq::fx
