/*
 * Plays a sampled response as reverb: a background thread builds a convolver, and the audio thread
 * picks it up without taking a lock. rebuild posts a request, runBuilder turns it into a
 * convolver, publish leaves it in pending, and process makes it active while the former one fades
 * out. Replaced convolvers go into the retired slots, which releaseRetired empties outside
 * process. builderLock guards the request, the builder's flags and the generation; pending, ready,
 * awaiting, irLength and the retired slots are atomics that the audio side reads or writes.
 */
#include "engine/fx/IrHall.h"

#include "engine/dsp/Resampler.h"

#include <cmath>
#include <vector>

namespace tq::fx
{
namespace
{
double energy(const juce::AudioBuffer<float>& b, int channel)
{
    double e = 0.0;
    const float* x = b.getReadPointer(channel);
    for (int i = 0; i < b.getNumSamples(); ++i)
        e += static_cast<double>(x[i]) * x[i];
    return e;
}

/** Channel read at a fractional position by linear interpolation; past the end, the last
    sample. */
float readStretched(const float* x, int length, double position)
{
    const int i0 = static_cast<int>(position);
    // Also covers a response of one sample, and keeps the second neighbour below from reading past
    // the end.
    if (i0 >= length - 1)
        return x[length - 1];
    const float frac = static_cast<float>(position - i0);
    return x[i0] + (x[i0 + 1] - x[i0]) * frac;
}
} // namespace

IrHall::~IrHall()
{
    {
        // The flag changes under the lock, so the builder cannot miss it between testing its
        // condition and going to sleep. The raised generation makes a build still running drop its
        // result.
        std::lock_guard<std::mutex> lock(builderLock);
        stopping = true;
        ++generation;
        request.reset();
    }
    builderWake.notify_all();
    if (builder.joinable())
        builder.join();
    // Only after the join is it certain that the builder puts nothing more into pending.
    delete pending.exchange(nullptr);
    releaseRetired();
}

std::unique_ptr<Convolver> IrHall::build(const std::array<float, kBlockParams>& params) const
{
    return buildFrom(source, sourceRate, rate, params);
}

// Works on its arguments alone, so the builder can run it on its own copies without the lock. The
// order is: find the audible end, stretch and cut, normalise, fade a cut end, reverse, and convert
// to the playing rate. Without a usable source it returns null.
std::unique_ptr<Convolver> IrHall::buildFrom(const juce::AudioBuffer<float>& source, double sourceRate, double rate,
                                             const std::array<float, kBlockParams>& params)
{
    const int channels = std::min(source.getNumChannels(), 2);
    const int length = source.getNumSamples();
    if (channels <= 0 || length <= 0 || !(sourceRate > 0.0))
        return nullptr;
    // The louder channel sets the gain for both, so the stereo balance is kept.
    double E = energy(source, 0);
    if (channels > 1)
        E = std::max(E, energy(source, 1));
    // Written as a negation so that an energy that is no number is refused along with near
    // silence.
    if (!(E >= 1e-12))
        return nullptr;

    const double sigma = limit(static_cast<double>(params[2]), 0.5, 2.0);
    const double lambda = limit(static_cast<double>(params[1]), 0.01, 1.0);
    const bool reversed = params[0] > 0.5f;

    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = std::max(peak, source.getMagnitude(c, 0, length));
    // Samples more than 80 dB below the peak count as silence; e becomes the last index above
    // that, or stays 0.
    const float theta = 0.0001f * peak;
    int e = 0;
    for (int i = length - 1; i >= 1 && e == 0; --i)
        for (int c = 0; c < channels; ++c)
            if (std::abs(source.getSample(c, i)) > theta)
                e = i;

    // With e = 48000 at 48 kHz and sigma 2, a is 96000 and S is 96001; a lambda of 0.25 then keeps
    // n = 24001 samples.
    const int a = static_cast<int>(std::floor(e * sigma));
    // In double: eight seconds of an absurd rate does not fit an int.
    const int S = static_cast<int>(std::min(8.0 * sourceRate, static_cast<double>(a) + 1.0));
    const int n = std::max(1, static_cast<int>(std::ceil(S * lambda)));

    // Scales the louder channel to an energy of 1/64: E = 4 gives G = 0.0625.
    double G = 0.125 / std::sqrt(E);
    // Stretching changes the number of samples and with it the energy, so the gain is measured
    // again. The sum runs to a, not to n, so shortening the response does not make it louder.
    if (std::abs(sigma - 1.0) > 1e-6)
    {
        double stretched = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            double sum = 0.0;
            for (int k = 0; k <= a; ++k)
            {
                const double v = readStretched(source.getReadPointer(c), length, k / sigma);
                sum += v * v;
            }
            stretched = std::max(stretched, sum);
        }
        if (stretched > 1e-8)
            G = 0.125 / std::sqrt(stretched);
    }

    std::vector<float> out[2];
    for (int c = 0; c < 2; ++c)
    {
        const float* x = source.getReadPointer(std::min(c, channels - 1));
        out[c].resize(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k)
            out[c][static_cast<std::size_t>(k)] = static_cast<float>(readStretched(x, length, k / sigma) * G);
    }

    // True only when the cut falls before the audible end; the fade then avoids a click. A
    // full-length response has n = a + 1 and is left alone.
    if (a >= n)
    {
        // The fade takes 40 % of the response or 10 ms, whichever is longer, but at most the
        // whole: n = 24001 gives 9600 samples.
        const int F = static_cast<int>(
            std::clamp(std::max(std::floor(0.4 * n), std::floor(0.01 * sourceRate)), 1.0, static_cast<double>(n)));
        for (int j = 0; j < F; ++j)
        {
            const float g =
                static_cast<float>(0.5 - 0.5 * std::cos(juce::MathConstants<double>::pi * 0.999 * (j + 1) / F));
            for (auto& ch : out)
                ch[static_cast<std::size_t>(n - 1 - j)] *= g;
        }
    }

    int used = n;
    // Near silence at the end would become a gap at the start once reversed, so it is trimmed
    // first.
    if (reversed)
    {
        float builtPeak = 0.0f;
        for (auto& ch : out)
            for (float v : ch)
                builtPeak = std::max(builtPeak, std::abs(v));
        const float limitLevel = 0.0001f * builtPeak;
        int last = 0;
        for (int k = n - 1; k >= 0 && last == 0; --k)
            if (std::abs(out[0][static_cast<std::size_t>(k)]) > limitLevel
                || std::abs(out[1][static_cast<std::size_t>(k)]) > limitLevel)
                last = k;
        used = std::max(1, last + 1);
        for (auto& ch : out)
        {
            ch.resize(static_cast<std::size_t>(used));
            std::reverse(ch.begin(), ch.end());
        }
    }

    // Rates less than half a hertz apart count as equal and skip the conversion.
    if (std::abs(rate - sourceRate) >= 0.5)
    {
        const auto gain = static_cast<float>(rate / sourceRate);
        for (auto& ch : out)
        {
            ch = dsp::resampleResponse(ch.data(), static_cast<int>(ch.size()), sourceRate, rate);
            for (float& v : ch)
                v *= gain;
        }
        used = static_cast<int>(out[0].size());
    }

    juce::AudioBuffer<float> response(2, used);
    for (int c = 0; c < 2; ++c)
        response.copyFrom(c, 0, out[c].data(), used);
    return std::make_unique<Convolver>(response);
}

void IrHall::rebuild(const std::array<float, kBlockParams>& params)
{
    releaseRetired();
    // The builder gets its own copy of the source, so later edits cannot disturb a running build.
    // Copying before the lock keeps the locked stretch short.
    Request next { source, sourceRate, rate, params, 0 };
    const bool hasSource = next.source.getNumSamples() > 0 && next.sourceRate > 0.0;
    {
        std::lock_guard<std::mutex> lock(builderLock);
        next.generation = generation;
        // A request the builder has not taken yet is simply replaced: only the latest counts.
        request = std::move(next);
        awaiting.store(hasSource);
        // The thread starts with the first request and then waits for further ones until the
        // destructor stops it.
        if (!builder.joinable())
            builder = std::thread([this] { runBuilder(); });
    }
    builderWake.notify_all();
}

// Blocks until no request is waiting or being built. The result may then still sit in pending,
// since process is what makes it active.
void IrHall::finishBuilding()
{
    std::unique_lock<std::mutex> lock(builderLock);
    builderWake.wait(lock, [this] { return !request && !building; });
}

bool IrHall::isBuilding()
{
    std::lock_guard<std::mutex> lock(builderLock);
    return request.has_value() || building;
}

void IrHall::runBuilder()
{
    std::unique_lock<std::mutex> lock(builderLock);
    for (;;)
    {
        builderWake.wait(lock, [this] { return stopping || request.has_value(); });
        if (stopping)
            return;
        Request job = std::move(*request);
        request.reset();
        // Set before the lock is released, so isBuilding and finishBuilding see no idle moment
        // between taking the request and building it.
        building = true;
        lock.unlock();

        std::unique_ptr<Convolver> built;
        bool failed = false;
        try
        {
            built = buildFrom(job.source, job.sourceRate, job.rate, job.params);
        }
        catch (const std::exception&)
        {
            // Memory for a long response: the old convolver keeps playing.
            failed = true;
        }
        // Frees the copied source while the lock is not held.
        job.source = {};

        lock.lock();
        // prepare raises the generation, so a response built for the former rate is dropped here.
        // A newer request alone does not change it: the older result is still published and
        // replaced later.
        if (!failed && job.generation == generation)
            publish(std::move(built));
        building = false;
        // The latest request is done: what it gave, or nothing, is what the hall has now.
        if (!request)
            awaiting.store(false);
        builderWake.notify_all();
    }
}

void IrHall::publish(std::unique_ptr<Convolver> built)
{
    if (!built)
    {
        ready.store(false);
        return;
    }
    const int length = built->getLength();
    // Raises irLength but does not lower it, because a longer convolver may still be playing.
    // process stores the exact length when it takes the new one.
    int seen = irLength.load();
    while (seen < length && !irLength.compare_exchange_weak(seen, length))
    {
    }
    // What comes back is a convolver the audio thread has not taken, so it is still owned here and
    // can be deleted.
    delete pending.exchange(built.release());
    ready.store(true);
}

void IrHall::releaseRetired()
{
    for (auto& slot : retired)
        delete slot.exchange(nullptr);
}

// Must not overlap process, because active and fading are freed here without synchronisation.
void IrHall::prepare(double sampleRate, const std::array<float, kBlockParams>& params)
{
    {
        std::lock_guard<std::mutex> lock(builderLock);
        // From here on a running build can no longer publish, as runBuilder compares the
        // generation under the same lock. That makes the clearing of pending below final.
        ++generation;
        request.reset();
        awaiting.store(false);
    }
    builderWake.notify_all();
    rate = sampleRate;
    delete pending.exchange(nullptr);
    fading.reset();
    releaseRetired();
    active.reset();
    ready.store(false);
    irLength.store(0);
    // The extra 257 samples match the limit process puts on the pre-delay, which is the length
    // minus 257.
    preDelay.prepare(2, static_cast<int>(std::floor(0.26 * rate)) + 257);
    crossfade = 0;
    silence.count = 0;
    write = 0;
    lowCut[0] = lowCut[1] = highCut[0] = highCut[1] = 0.0f;
    // A device start does not wait for a long response: it is built like any edit, and the
    // reverb joins in once it is there.
    if (source.getNumSamples() > 0 && sourceRate > 0.0)
        rebuild(params);
}

// Reports at least one second, even for a short response or none.
int IrHall::tailSamples() const noexcept
{
    return std::max(static_cast<int>(rate), irLength.load(std::memory_order_relaxed));
}

// Ownership passes to the slot only when this returns true; otherwise the caller keeps the
// convolver and has to try again. Nothing is deleted here, so the audio thread does not free
// memory.
bool IrHall::retire(Convolver* convolver) noexcept
{
    for (auto& slot : retired)
    {
        Convolver* expected = nullptr;
        if (slot.compare_exchange_strong(expected, convolver))
            return true;
    }
    return false;
}

void IrHall::process(float* left, float* right, int n, const float* p, float inputOn) noexcept
{
    const double r = rate;
    // Work goes in pieces of at most kSubBlock samples, the size of the ramps buffer, and a new
    // convolver can be taken at the start of each piece.
    for (int offset = 0; offset < n; offset += kSubBlock)
    {
        const int len = std::min(kSubBlock, n - offset);
        float* l = left + offset;
        float* rt = right + offset;

        // Nothing new is taken during a fade, so at most two convolvers run at once.
        if (!fading && pending.load(std::memory_order_acquire) != nullptr)
        {
            // With an active convolver, a swap needs a free slot to retire it into later; without
            // one, the new response stays in pending for a later piece.
            bool room = !active;
            for (auto& slot : retired)
                room = room || slot.load(std::memory_order_relaxed) == nullptr;
            if (room)
                if (Convolver* taken = pending.exchange(nullptr, std::memory_order_acq_rel))
                {
                    if (active)
                    {
                        // If the wet signal has been silent for longer than a crossfade, there is
                        // nothing to fade, and the old convolver is retired directly.
                        if (silence.count < kCrossfade + 1)
                        {
                            fading = std::move(active);
                            crossfade = 0;
                        }
                        else if (!retire(active.get()))
                        {
                            // Only the message thread empties slots, so the one seen empty
                            // stays empty; keep the old one fading rather than drop it.
                            fading = std::move(active);
                            crossfade = kCrossfade;
                        }
                        else
                        {
                            (void) active.release();
                        }
                    }
                    active.reset(taken);
                    irLength.store(taken->getLength(), std::memory_order_relaxed);
                }
        }

        const bool isReady = ready.load(std::memory_order_relaxed);
        if (!isReady || !active || preDelay.empty())
        {
            // Counts as fully rung out, since no wet signal is produced on this path.
            silence.count = 1 << 30;
            // A response on its way (being built, or built and not taken yet) plays the dry
            // part only until it lands: a fully wet hall stays silent instead of passing the
            // whole input. A hall without any response passes its input.
            if (!preDelay.empty() && (isReady || awaiting.load(std::memory_order_relaxed)))
            {
                // With the input switched off the dry level heads for 1, so the effect passes the
                // signal unchanged.
                const float dryTarget = inputOn > 0.0f ? clamp01(p[8]) : 1.0f;
                for (int k = 0; k < len; ++k)
                {
                    const float dry = dryRamp.step(dryTarget);
                    l[k] *= dry;
                    rt[k] *= dry;
                }
            }
            continue;
        }
        preDelay.knownClear = false;

        const int PL = preDelay.length;
        const int pre = static_cast<int>(limit<long>(lroundSafe(r * p[3] * 0.001), 0L, static_cast<long>(PL - 257)));
        float* lineL = preDelay.channel(0);
        float* lineR = preDelay.channel(1);
        float ramps[kSubBlock];
        for (int k = 0; k < len; ++k)
        {
            const float g = ramp.step(inputOn);
            // Kept for the second loop, where the silence counter needs the ramp value that
            // belonged to the same sample.
            ramps[k] = g;
            lineL[write] = l[k] * g;
            lineR[write] = rt[k] * g;
            inL[static_cast<std::size_t>(k)] = readAt(lineL, PL, write, pre);
            inR[static_cast<std::size_t>(k)] = readAt(lineR, PL, write, pre);
            write = write + 1 == PL ? 0 : write + 1;
        }

        std::fill(wetL.begin(), wetL.begin() + len, 0.0f);
        std::fill(wetR.begin(), wetR.begin() + len, 0.0f);
        active->process(inL.data(), inR.data(), wetL.data(), wetR.data(), len);
        if (fading)
        {
            std::fill(oldL.begin(), oldL.begin() + len, 0.0f);
            std::fill(oldR.begin(), oldR.begin() + len, 0.0f);
            fading->process(inL.data(), inR.data(), oldL.data(), oldR.data(), len);
            for (int k = 0; k < len; ++k)
            {
                // Linear weights that add up to 1. The count carries on across pieces; once it
                // reaches kCrossfade, the old convolver has weight 0.
                const float w = std::min(1.0f, static_cast<float>(crossfade + k) / static_cast<float>(kCrossfade));
                const auto i = static_cast<std::size_t>(k);
                wetL[i] = wetL[i] * w + oldL[i] * (1.0f - w);
                wetR[i] = wetR[i] * w + oldR[i] * (1.0f - w);
            }
            crossfade = std::min(crossfade + len, 1 << 30);
            // If no slot is free, the old convolver stays in fading, inaudible, and is offered
            // again in the next piece. Releasing it only after success leaves exactly one owner.
            if (crossfade > kCrossfade - 1 && retire(fading.get()))
                (void) fading.release();
        }

        const float dryTarget = inputOn > 0.0f ? clamp01(p[8]) : 1.0f;
        const bool lowOn = p[4] > 21.0f;
        const bool highOn = p[5] < 19900.0f;
        const float aLow = onePole(p[4], r);
        const float aHigh = onePole(p[5], r);
        const float width = p[6];
        const float mix = p[7];
        for (int k = 0; k < len; ++k)
        {
            const float dry = dryRamp.step(dryTarget);
            // The convolver input was taken before this point, so the dry level does not affect
            // the reverb.
            l[k] *= dry;
            rt[k] *= dry;
            float yL = wetL[static_cast<std::size_t>(k)];
            float yR = wetR[static_cast<std::size_t>(k)];
            if (lowOn)
            {
                lowCut[0] += (yL - lowCut[0]) * (1.0f - aLow);
                lowCut[1] += (yR - lowCut[1]) * (1.0f - aLow);
                yL -= lowCut[0];
                yR -= lowCut[1];
            }
            if (highOn)
            {
                highCut[0] += (yL - highCut[0]) * (1.0f - aHigh);
                highCut[1] += (yR - highCut[1]) * (1.0f - aHigh);
                yL = highCut[0];
                yR = highCut[1];
            }
            // Taken before width and mix, so the count describes the tail itself; the swap above
            // relies on it to decide whether a fade is needed.
            silence.update(ramps[k], yL, yR);
            applyWidth(yL, yR, width);
            l[k] += yL * mix;
            rt[k] += yR * mix;
        }
        keepFinite(lowCut[0], lowCut[1], highCut[0], highCut[1]);
    }
}
} // namespace tq::fx
