#include "model/wavenet_kernels.h"

#include "model/wavenet_kernels.ipp"

namespace tq::wavenet_kernels
{
namespace
{
thread_local bool generalOnly = false;
}

const std::vector<int>& specialised_channels()
{
    // Never destroyed: a build may still read it while static objects end at quit.
    static const auto& channels = *new std::vector<int> { 2, 3, 4, 6, 8, 12, 16, 24, 32 };
    return channels;
}

std::unique_ptr<LayerKernel> make_layer_kernel(const LayerShape& shape)
{
    if (generalOnly || shape.kernel < 1 || shape.kernel > kMaxTaps)
        return nullptr;
    return shape.gated ? detail::make_gated(shape) : detail::make_plain(shape);
}

ScopedGeneralPath::ScopedGeneralPath() : previous(generalOnly)
{
    generalOnly = true;
}

ScopedGeneralPath::~ScopedGeneralPath()
{
    generalOnly = previous;
}

namespace detail
{
std::unique_ptr<LayerKernel> make_plain(const LayerShape& shape)
{
    return make_for<1>(shape);
}
} // namespace detail
} // namespace tq::wavenet_kernels
