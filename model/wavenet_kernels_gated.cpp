// The gated and blended layers' kernels, apart from the plain ones so the two compile in parallel.
#include "model/wavenet_kernels.h"

#include "model/wavenet_kernels.ipp"

namespace tq::wavenet_kernels::detail
{
std::unique_ptr<LayerKernel> make_gated(const LayerShape& shape)
{
    return make_for<2>(shape);
}
} // namespace tq::wavenet_kernels::detail
