// The kernel template behind model/wavenet_kernels.h, included by the two files that
// instantiate it (plain and gated layers, compiled in parallel).
#include "model/wavenet_kernels.h"

#include <Eigen/Core>

#if defined(__AVX512F__) && defined(__AVX512DQ__)
#include <immintrin.h>
#endif

#include <cstring>
#include <memory>
#include <vector>

namespace tq::wavenet_kernels::detail
{
#if defined(__AVX512F__) && defined(__AVX512DQ__)
/** Eight rows fill only half a 512-bit register, so the 8-channel products run on channel
    pairs instead: lane 2r + j holds row r's term from channel i + j, the pair's two inputs are
    one 64-bit broadcast, and the halves are summed once per frame at the end. */
constexpr bool kPairedEight = true;

/** Hides where p points, so the compiler addresses a run's frames as constant displacements
    from it instead of hoisting one register per frame offset out of the tap loop. */
inline const float* opaque(const float* p) noexcept
{
    asm("" : "+r"(p));
    return p;
}

inline __m512 pair_of(const float* x) noexcept
{
    double d;
    std::memcpy(&d, x, sizeof d);
    return _mm512_castpd_ps(_mm512_set1_pd(d));
}

/** Rows of two frames' pair accumulators summed: frame a in lanes 0-7, frame b in 8-15. */
inline __m512 fold_pairs(__m512 a, __m512 b) noexcept
{
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    return _mm512_add_ps(_mm512_permutex2var_ps(a, even, b), _mm512_permutex2var_ps(a, odd, b));
}

inline __m512 two_halves(const float* a, const float* b) noexcept
{
    return _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(a)), _mm256_loadu_ps(b), 1);
}
#else
constexpr bool kPairedEight = false;
#endif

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
        if constexpr (kPairedConvolution)
            pairedTaps.assign(static_cast<std::size_t>(shape.kernel), Paired::Zero());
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
        if constexpr (kPairedConvolution)
            for (int k = 0; k < kernel; ++k)
                pairedTaps[static_cast<std::size_t>(k)] = paired(taps[static_cast<std::size_t>(k)]);
        if constexpr (kPairedResidual)
            paired1x1 = paired(w1x1);
    }

    void convolve(const float* const* x, const float* c, long cs, float* z, int n) const noexcept override
    {
        int t = 0;
        if constexpr (kPairedConvolution)
        {
            t = convolve_pairs<4>(x, c, cs, z, t, n);
            t = convolve_pairs<1>(x, c, cs, z, t, n);
        }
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
        if constexpr (kPairedResidual)
        {
            t = residual_pairs<4>(a, as, in, is, next, t, n);
            t = residual_pairs<1>(a, as, in, is, next, t, n);
        }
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
    static constexpr bool kPairedConvolution = kPairedEight && C == 8 && R == 8;
    static constexpr bool kPairedResidual = kPairedEight && C == 8;
    // An 8 × 8 matrix with lane 2r + j of column p holding row r, channel 2p + j.
    using Paired = Eigen::Matrix<float, 16, 4>;

    static Paired paired(const Eigen::Matrix<float, 8, 8>& w) noexcept
    {
        Paired p;
        for (int r = 0; r < 8; ++r)
            for (int i = 0; i < 8; ++i)
                p(2 * r + i % 2, i / 2) = w(r, i);
        return p;
    }
    // Other shapes keep no paired copy; this only lets load() compile for them.
    template <typename Other>
    static Paired paired(const Other&) noexcept
    {
        return Paired::Zero();
    }

#if defined(__AVX512F__) && defined(__AVX512DQ__)
    /** Runs of P frame pairs from frame t while they fit in n, on channel-pair accumulators
        (one per frame); returns the first frame left. The run loop is inside so the frames'
        offsets stay displacements instead of registers hoisted per call. */
    template <int P>
    int convolve_pairs(const float* const* x, const float* c, long cs, float* z, int t, int n) const noexcept
    {
        const __m512 b = two_halves(bias.data(), bias.data());
        const __m512 m = two_halves(mixin.data(), mixin.data());
        for (; t + 2 * P <= n; t += 2 * P)
        {
            __m512 acc[2 * P];
            for (int f = 0; f < 2 * P; ++f)
                acc[f] = _mm512_setzero_ps();
            for (int k = 0; k < kernel; ++k)
            {
                const float* w = pairedTaps[static_cast<std::size_t>(k)].data();
                const float* xk = opaque(x[k] + static_cast<long>(t) * 8);
                for (int p = 0; p < 4; ++p)
                {
                    const __m512 wp = _mm512_loadu_ps(w + 16 * p);
                    for (int f = 0; f < 2 * P; ++f)
                        acc[f] = _mm512_fmadd_ps(wp, pair_of(xk + f * 8 + 2 * p), acc[f]);
                }
            }
            for (int q = 0; q < P; ++q)
            {
                const long f = t + 2 * q;
                __m512 start = b;
                if (c != nullptr)
                    start = _mm512_fmadd_ps(
                        m, _mm512_insertf32x8(_mm512_set1_ps(c[f * cs]), _mm256_set1_ps(c[(f + 1) * cs]), 1), b);
                _mm512_storeu_ps(z + f * 8, _mm512_add_ps(start, fold_pairs(acc[2 * q], acc[2 * q + 1])));
            }
        }
        return t;
    }

    template <int P>
    int residual_pairs(const float* a, long as, const float* in, long is, float* next, int t, int n) const noexcept
    {
        const __m512 b = two_halves(b1x1.data(), b1x1.data());
        __m512 w[4];
        for (int p = 0; p < 4; ++p)
            w[p] = _mm512_loadu_ps(paired1x1.data() + 16 * p);
        for (; t + 2 * P <= n; t += 2 * P)
        {
            __m512 acc[2 * P];
            for (int f = 0; f < 2 * P; ++f)
                acc[f] = _mm512_setzero_ps();
            const float* at = a + t * as;
            for (int p = 0; p < 4; ++p)
                for (int f = 0; f < 2 * P; ++f)
                    acc[f] = _mm512_fmadd_ps(w[p], pair_of(at + f * as + 2 * p), acc[f]);
            for (int q = 0; q < P; ++q)
            {
                const long f = t + 2 * q;
                const __m512 start = _mm512_add_ps(b, two_halves(in + f * is, in + (f + 1) * is));
                _mm512_storeu_ps(next + f * 8, _mm512_add_ps(start, fold_pairs(acc[2 * q], acc[2 * q + 1])));
            }
        }
        return t;
    }
#else
    template <int P>
    int convolve_pairs(const float* const*, const float*, long, float*, int t, int) const noexcept
    {
        return t;
    }
    template <int P>
    int residual_pairs(const float*, long, const float*, long, float*, int t, int) const noexcept
    {
        return t;
    }
#endif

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
    std::vector<Paired> pairedTaps; // the 8-channel convolution's taps in pair layout, else empty
    Paired paired1x1 = Paired::Zero();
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
