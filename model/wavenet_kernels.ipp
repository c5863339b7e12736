// The kernel template behind model/wavenet_kernels.h, included by the two files that
// instantiate it (plain and gated layers, compiled in parallel).
#include "model/wavenet_kernels.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace tq::wavenet_kernels::detail
{
/** Rows rounded up to a whole vector register (4, 8 or a multiple of 16 floats): the padding
    rows hold zero weights and are never stored, and every multiply-add runs on full vectors. */
constexpr int padded(int rows)
{
    return rows <= 4 ? 4 : rows <= 8 ? 8 : (rows + 15) / 16 * 16;
}

/** C channels, R = C or 2C convolution rows. A run of F frames is accumulated over every tap
    before it is stored, so z is written once; the weights come from L1 for each run. */
template <int C, int R>
class Kernel final : public LayerKernel
{
public:
    explicit Kernel(const LayerShape& shape)
        : kernel(shape.kernel), has1x1(shape.layer1x1),
          taps(static_cast<std::size_t>(shape.kernel), Eigen::Matrix<float, RP, C>::Zero())
    {
    }

    void load(const LayerWeights& weights) noexcept override
    {
        for (int k = 0; k < kernel; ++k)
            taps[static_cast<std::size_t>(k)].template topRows<R>() = (*weights.taps)[static_cast<std::size_t>(k)];
        bias.template head<R>() = *weights.bias;
        mixin.template head<R>() = weights.mixin->col(0);
        if (has1x1)
        {
            w1x1.template topRows<C>() = *weights.layer1x1;
            b1x1.template head<C>() = *weights.layer1x1_bias;
        }
    }

    void convolve(const float* const* x, const float* c, long cs, float* z, int n) const noexcept override
    {
        int t = 0;
        for (; t + kFrames <= n; t += kFrames)
            convolve_run<kFrames>(x, c, cs, z, t);
        for (; t + 4 <= n; t += 4)
            convolve_run<4>(x, c, cs, z, t);
        for (; t < n; ++t)
            convolve_run<1>(x, c, cs, z, t);
    }

    void residual(const float* a, long as, const float* in, long is, float* next, int n) const noexcept override
    {
        if (!has1x1)
        {
            for (int t = 0; t < n; ++t)
                Eigen::Map<Column<C>>(next + t * C) = Eigen::Map<const Column<C>>(in + t * is);
            return;
        }
        int t = 0;
        for (; t + kFrames <= n; t += kFrames)
            residual_run<kFrames>(a, as, in, is, next, t);
        for (; t + 4 <= n; t += 4)
            residual_run<4>(a, as, in, is, next, t);
        for (; t < n; ++t)
            residual_run<1>(a, as, in, is, next, t);
    }

private:
    // Frames per run: one accumulator each, enough independent multiply-adds to hide their
    // latency; narrow rows take more frames, wide ones would run out of vector registers.
    static constexpr int kFrames = padded(R) <= 16 ? 8 : 4;
    template <int Rows>
    using Column = Eigen::Matrix<float, Rows, 1>;
    template <int Rows, int F>
    using Run = Eigen::Matrix<float, Rows, F>;

    static constexpr int RP = padded(R);
    static constexpr int CP = padded(C);

    template <int F>
    void convolve_run(const float* const* x, const float* c, long cs, float* z, int t) const noexcept
    {
        Run<RP, F> acc;
        for (int f = 0; f < F; ++f)
            acc.col(f) = c != nullptr ? Column<RP>(bias + mixin * c[(t + f) * cs]) : bias;
        for (int k = 0; k < kernel; ++k)
        {
            const Eigen::Matrix<float, RP, C>& w = taps[static_cast<std::size_t>(k)];
            const float* xk = x[k] + static_cast<long>(t) * C;
            for (int i = 0; i < C; ++i)
            {
                const Column<RP> wi = w.col(i);
                for (int f = 0; f < F; ++f)
                    acc.col(f) += wi * xk[f * C + i];
            }
        }
        Eigen::Map<Run<R, F>>(z + static_cast<long>(t) * R) = acc.template topRows<R>();
    }

    template <int F>
    void residual_run(const float* a, long as, const float* in, long is, float* next, int t) const noexcept
    {
        Run<CP, F> acc;
        for (int f = 0; f < F; ++f)
        {
            acc.col(f) = b1x1;
            acc.col(f).template head<C>() += Eigen::Map<const Column<C>>(in + (t + f) * is);
        }
        for (int i = 0; i < C; ++i)
        {
            const Column<CP> wi = w1x1.col(i);
            for (int f = 0; f < F; ++f)
                acc.col(f) += wi * a[(t + f) * as + i];
        }
        Eigen::Map<Run<C, F>>(next + static_cast<long>(t) * C) = acc.template topRows<C>();
    }

    int kernel;
    bool has1x1;
    std::vector<Eigen::Matrix<float, RP, C>> taps; // sized at construction, filled by load
    Column<RP> bias = Column<RP>::Zero();
    Column<RP> mixin = Column<RP>::Zero();
    Eigen::Matrix<float, CP, C> w1x1 = Eigen::Matrix<float, CP, C>::Zero();
    Column<CP> b1x1 = Column<CP>::Zero();
};

/** The kernel for `channels` among the specialised counts, G = 1 (plain) or 2 (gated). */
template <int G>
std::unique_ptr<LayerKernel> make_for(const LayerShape& shape)
{
    switch (shape.channels)
    {
        case 2: return std::make_unique<Kernel<2, 2 * G>>(shape);
        case 3: return std::make_unique<Kernel<3, 3 * G>>(shape);
        case 4: return std::make_unique<Kernel<4, 4 * G>>(shape);
        case 6: return std::make_unique<Kernel<6, 6 * G>>(shape);
        case 8: return std::make_unique<Kernel<8, 8 * G>>(shape);
        case 12: return std::make_unique<Kernel<12, 12 * G>>(shape);
        case 16: return std::make_unique<Kernel<16, 16 * G>>(shape);
        case 24: return std::make_unique<Kernel<24, 24 * G>>(shape);
        case 32: return std::make_unique<Kernel<32, 32 * G>>(shape);
        default: return nullptr;
    }
}

std::unique_ptr<LayerKernel> make_plain(const LayerShape& shape);
std::unique_ptr<LayerKernel> make_gated(const LayerShape& shape);
} // namespace tq::wavenet_kernels::detail
