#pragma once
// Feeds a signal through a model block by block, the last block shorter when the length is not
// a multiple, as a host would. Works for both runtimes (any type with `process`).
#include <algorithm>
#include <cstddef>
#include <vector>

namespace tq::test
{
/** One input channel in, one output channel out; the output starts silent. */
template <typename Model>
std::vector<float> runMonoInBlocks(Model& model, const std::vector<float>& input, int block)
{
    std::vector<float> output(input.size(), 0.0f);
    for (std::size_t pos = 0; pos < input.size(); pos += static_cast<std::size_t>(block))
    {
        const int frames = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), input.size() - pos));
        float* in = const_cast<float*>(input.data()) + pos;
        float* out = output.data() + pos;
        model.process(&in, &out, frames);
    }
    return output;
}

/** Every channel of `input` in, `outChannels` channels out. The output starts at `fill`, so a
    marker value shows frames the model never wrote. */
template <typename Model>
std::vector<std::vector<float>> runInBlocks(Model& model, const std::vector<std::vector<float>>& input, int outChannels,
                                            int block, float fill = 0.0f)
{
    const std::size_t length = input[0].size();
    std::vector<std::vector<float>> output(static_cast<std::size_t>(outChannels), std::vector<float>(length, fill));
    std::vector<float*> in(input.size()), out(output.size());
    for (std::size_t pos = 0; pos < length; pos += static_cast<std::size_t>(block))
    {
        const int frames = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), length - pos));
        for (std::size_t c = 0; c < in.size(); ++c)
            in[c] = const_cast<float*>(input[c].data()) + pos;
        for (std::size_t c = 0; c < out.size(); ++c)
            out[c] = output[c].data() + pos;
        model.process(in.data(), out.data(), frames);
    }
    return output;
}
} // namespace tq::test
