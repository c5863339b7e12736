// Definitions of the gated and blended activations; see model/dsp.decl.ipp for how the two
// namespaces are made.
#include <stdexcept>
#include <utility>

namespace TQ_MODEL_NS
{
namespace gating_activations
{
GatingActivation::GatingActivation(std::shared_ptr<activations::Activation> primaryIn,
                                   std::shared_ptr<activations::Activation> secondaryIn, int channelsIn)
    : primary(std::move(primaryIn)), secondary(std::move(secondaryIn)), channels(channelsIn)
{
    if (channels <= 0)
        throw std::invalid_argument("GatingActivation: number of input channels must be positive");
    input_buffer.setZero(channels, 1);
    gating_buffer.setZero(channels, 1);
}

void GatingActivation::apply(const ConstMatrixRef& input, MatrixRef output)
{
    const Eigen::Index frames = input.cols();
    for (Eigen::Index t = 0; t < frames; ++t)
    {
        // Both halves are copied out before the output column is written, so the output may
        // be the input's own top half.
        input_buffer.col(0) = input.col(t).head(channels);
        gating_buffer.col(0) = input.col(t).segment(channels, channels);
        primary->apply(input_buffer);
        secondary->apply(gating_buffer);
        output.col(t).head(channels) = input_buffer.col(0).cwiseProduct(gating_buffer.col(0));
    }
}

BlendingActivation::BlendingActivation(std::shared_ptr<activations::Activation> primaryIn,
                                       std::shared_ptr<activations::Activation> secondaryIn, int channelsIn)
    : primary(std::move(primaryIn)), secondary(std::move(secondaryIn)), channels(channelsIn)
{
    const int rows = channels > 0 ? channels : 0;
    raw_buffer.setZero(rows, 1);
    activated_buffer.setZero(rows, 1);
    blend_buffer.setZero(rows, 1);
}

void BlendingActivation::apply(const ConstMatrixRef& input, MatrixRef output)
{
    if (channels <= 0)
        return;
    const Eigen::Index frames = input.cols();
    for (Eigen::Index t = 0; t < frames; ++t)
    {
        raw_buffer.col(0) = input.col(t).head(channels);
        activated_buffer.col(0) = raw_buffer.col(0);
        blend_buffer.col(0) = input.col(t).segment(channels, channels);
        primary->apply(activated_buffer);
        secondary->apply(blend_buffer);
        output.col(t).head(channels).array() = blend_buffer.col(0).array() * activated_buffer.col(0).array()
                                               + (1.0f - blend_buffer.col(0).array()) * raw_buffer.col(0).array();
    }
}
} // namespace gating_activations
} // namespace TQ_MODEL_NS
