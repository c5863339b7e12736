#include "engine/fx/Looper.h"

#include "engine/dsp/Decibels.h"
#include "engine/fx/FxCommon.h"

namespace tq::fx
{
void Looper::prepare(double sampleRate, float mode)
{
    // A take recorded at another rate would play at the wrong pitch and speed.
    if (sampleRate == rate && !bufferL.empty())
        return;
    const auto size = static_cast<std::size_t>(std::ceil(60.0 * sampleRate)) + 1;
    std::vector<float>(size, 0.0f).swap(bufferL);
    std::vector<float>(size, 0.0f).swap(bufferR);
    rate = sampleRate;
    loopLength = recordedLength = position = 0;
    state = stopped;
    // The mode the block holds now was stored, not pressed: acting on it would start a
    // recording by itself, so it counts as acted on.
    lastMode = limit(nearest(mode), 0, 4);
    loopGain = 1.0f;
    publishedLength.store(0.0f);
    publishedState.store(stopped);
    pressed.store(-1);
}

void Looper::press(int mode) noexcept
{
    pressed.store(limit(mode, 0, 4), std::memory_order_relaxed);
    // Pairs with the acquire fence in process: a block that reads the mode parameter written
    // after this call also sees the press, so press and value act once, not twice.
    std::atomic_thread_fence(std::memory_order_release);
}

void Looper::finishRecording() noexcept
{
    loopLength = recordedLength;
    position = 0;
    const int f = std::min(loopLength / 2, static_cast<int>(0.003 * rate));
    for (int i = 0; i < f; ++i)
    {
        const float g = static_cast<float>(i) / static_cast<float>(f);
        const auto a = static_cast<std::size_t>(i);
        const auto b = static_cast<std::size_t>(loopLength - 1 - i);
        bufferL[a] *= g;
        bufferR[a] *= g;
        bufferL[b] *= g;
        bufferR[b] *= g;
    }
}

void Looper::act(int mode) noexcept
{
    switch (mode)
    {
        case 1:
            loopLength = recordedLength = position = 0;
            state = recording;
            break;
        case 2:
            if (state == recording)
            {
                finishRecording();
                state = loopLength > 0 ? overdubbing : stopped;
            }
            else if (loopLength > 0)
            {
                state = overdubbing;
            }
            else
            {
                recordedLength = position = 0;
                state = recording;
            }
            break;
        case 3:
            if (state == recording)
                finishRecording();
            else if (state == stopped)
                position = 0;
            state = loopLength > 0 ? playing : stopped;
            break;
        case 4:
            loopLength = recordedLength = position = 0;
            state = stopped;
            break;
        default:
            if (state == recording)
                finishRecording();
            state = stopped;
            break;
    }
}

void Looper::process(float* left, float* right, int n, const float* p) noexcept
{
    const int B = capacity();
    if (B <= 0 || !(rate > 0.0))
        return;
    const int mode = limit(nearest(p[0]), 0, 4);
    std::atomic_thread_fence(std::memory_order_acquire);
    // A press acts even when the parameter already holds its mode; the parameter's move to
    // that mode, here or in a later block, is then no change of its own.
    if (const int wanted = pressed.exchange(-1, std::memory_order_relaxed); wanted >= 0)
    {
        act(wanted);
        lastMode = wanted;
    }
    else if (mode != lastMode)
    {
        act(mode);
        lastMode = mode;
    }
    const float target = static_cast<float>(dsp::dbToGain(limit(static_cast<double>(p[1]), -24.0, 6.0)));
    const float dry = clamp01(p[2]);
    const float c = static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * rate)));
    for (int i = 0; i < n; ++i)
    {
        loopGain += (target - loopGain) * c;
        const float inL = left[i];
        const float inR = right[i];
        left[i] = inL * dry;
        right[i] = inR * dry;
        if ((state == playing || state == overdubbing) && loopLength > 0)
        {
            const auto at = static_cast<std::size_t>(position);
            const float bL = bufferL[at];
            const float bR = bufferR[at];
            if (state == overdubbing)
            {
                bufferL[at] = finiteOr0(bL + inL);
                bufferR[at] = finiteOr0(bR + inR);
            }
            left[i] += loopGain * bL;
            right[i] += loopGain * bR;
            position = position + 1 >= loopLength ? 0 : position + 1;
        }
        else if (state == recording)
        {
            const auto at = static_cast<std::size_t>(recordedLength);
            bufferL[at] = finiteOr0(inL);
            bufferR[at] = finiteOr0(inR);
            if (++recordedLength >= B)
            {
                finishRecording();
                state = playing;
            }
        }
    }
    keepFinite(loopGain);
    publishedLength.store(static_cast<float>((state == recording ? recordedLength : loopLength) / rate),
                          std::memory_order_relaxed);
    publishedState.store(state, std::memory_order_relaxed);
}
} // namespace tq::fx
