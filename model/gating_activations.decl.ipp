// Body of the gated and blended activations, compiled into `nam` and `nampar` (see
// model/dsp.decl.ipp). Include model/gating_activations.h or
// model/parametric/gating_activations.h, never this file; the wrappers include the
// activations of their namespace first.

#if !defined(TQ_MODEL_NS) || !defined(TQ_MODEL_PARAMETRIC)
#error "include model/gating_activations.h or model/parametric/gating_activations.h instead"
#endif

#include <Eigen/Dense>

#include <memory>

namespace TQ_MODEL_NS
{
namespace gating_activations
{
using Matrix = Eigen::MatrixXf;
using ConstMatrixRef = Eigen::Ref<const Matrix, 0, Eigen::OuterStride<>>;
using MatrixRef = Eigen::Ref<Matrix, 0, Eigen::OuterStride<>>;

/** Turns 2C rows into C: primary(top half) ⊙ secondary(bottom half), column by column. The
    output may be the input's own top C rows. apply runs on the audio thread and allocates
    nothing; one instance serves one thread. */
class GatingActivation
{
public:
    /** Throws std::invalid_argument when channels <= 0. */
    GatingActivation(std::shared_ptr<activations::Activation> primary,
                     std::shared_ptr<activations::Activation> secondary, int channels);

    /** input: 2C rows × N columns; output: C rows × N columns. */
    void apply(const ConstMatrixRef& input, MatrixRef output);

private:
    std::shared_ptr<activations::Activation> primary;
    std::shared_ptr<activations::Activation> secondary;
    int channels;
    // C × 1 matrices, so that per-channel activations (PReLU) see one row per channel.
    Matrix input_buffer;
    Matrix gating_buffer;
};

/** Turns 2C rows into C: α ⊙ primary(top) + (1 − α) ⊙ top, with α = secondary(bottom half).
    Same aliasing and real-time rules as GatingActivation. */
class BlendingActivation
{
public:
    BlendingActivation(std::shared_ptr<activations::Activation> primary,
                       std::shared_ptr<activations::Activation> secondary, int channels);

    void apply(const ConstMatrixRef& input, MatrixRef output);

private:
    std::shared_ptr<activations::Activation> primary;
    std::shared_ptr<activations::Activation> secondary;
    int channels;
    Matrix raw_buffer;
    Matrix activated_buffer;
    Matrix blend_buffer;
};
} // namespace gating_activations
} // namespace TQ_MODEL_NS
