#pragma once

#include "model/dsp.h"
#include "model/parametric/pnam.h"

#include <memory>

namespace tq
{
/** A parametric model seen as a one-in, one-out `nam::DSP`, so the amplifier path runs it
    like any other model. Owns the model. The engine hands the block's control values to the
    model itself (`model()`), before each processed block. */
class ParamNet : public nam::DSP
{
public:
    /** `expectedSampleRate` is the model's training rate (−1 when unknown). `model` must not be
        null. */
    ParamNet(std::unique_ptr<pnam::Model> model, double expectedSampleRate);

    /** First input channel into the first output channel. Never throws: a failing model writes
        silence. Audio thread. */
    void process(float** input, float** output, int numFrames) override;

    /** Prepares the parametric model for the rate and largest block; its own reset prewarms
        when it needs to. May throw. Not while the audio thread uses the model. */
    void Reset(double sampleRate, int maxBufferSize) override;

    /** The parametric model settles inside its own reset. */
    void prewarm() override {}

    pnam::Model& model() const noexcept { return *parametric; }

private:
    std::unique_ptr<pnam::Model> parametric;
};
} // namespace tq
