#include "engine/ParamNet.h"

#include <stdexcept>

namespace tq
{
namespace
{
std::unique_ptr<pnam::Model> required(std::unique_ptr<pnam::Model> model)
{
    if (model == nullptr)
        throw std::invalid_argument("ParamNet: no parametric model given");
    return model;
}
} // namespace

ParamNet::ParamNet(std::unique_ptr<pnam::Model> model, double expectedSampleRate)
    : nam::DSP(1, 1, expectedSampleRate), parametric(required(std::move(model)))
{
}

void ParamNet::process(float** input, float** output, int numFrames)
{
    parametric->process(input[0], output[0], numFrames);
}

void ParamNet::Reset(double sampleRate, int maxBufferSize)
{
    // The base keeps the rate and block size its getters report; its prewarm is ours (none).
    nam::DSP::Reset(sampleRate, maxBufferSize);
    parametric->reset(sampleRate, maxBufferSize);
}
} // namespace tq
