// Body of the feature-wise modulation block, compiled into `nam` and `nampar` (see
// model/dsp.decl.ipp). Include model/film.h or model/parametric/film.h, never this file; the
// wrappers include the convolution layers of their namespace first.

#if !defined(TQ_MODEL_NS) || !defined(TQ_MODEL_PARAMETRIC)
#error "include model/film.h or model/parametric/film.h instead"
#endif

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

namespace TQ_MODEL_NS
{
/** Scales (and optionally shifts) a signal row by row with values that a 1x1 layer computes
    from the condition. Built and sized off the audio thread; Process runs on the audio thread
    and allocates nothing. */
class FiLM
{
public:
    using Matrix = Eigen::MatrixXf;
    using ConstMatrixRef = Eigen::Ref<const Matrix, 0, Eigen::OuterStride<>>;
    using MatrixRef = Eigen::Ref<Matrix, 0, Eigen::OuterStride<>>;

    /** input_dim rows are modulated; the 1x1 layer maps condition_size rows to input_dim rows,
        or to 2 × input_dim with shift (scales on top, shifts below). Throws std::runtime_error
        for group counts that do not divide the channel counts. */
    FiLM(int condition_size, int input_dim, bool shift, int groups = 1);

    /** Reads the 1x1 layer's weights, then its biases. */
    void set_weights_(std::vector<float>::const_iterator& weights);
    void SetMaxBufferSize(int maxBufferSize);

    /** output = input ⊙ scale (+ shift) over the first num_frames columns; input unchanged. */
    void Process(const ConstMatrixRef& input, const ConstMatrixRef& condition, int num_frames);
    /** The same, written back over the first num_frames columns of input. */
    void Process_(MatrixRef input, const ConstMatrixRef& condition, int num_frames);

    const Matrix& GetOutput() const { return output; }
    int GetInputDim() const { return input_dim; }
    bool HasShift() const { return shift; }

    /** Floats set_weights_ reads for a block of this shape (the shape must pass the group checks). */
    static std::int64_t weight_count(int condition_size, int input_dim, bool shift, int groups);

private:
    Conv1x1 conv;
    Matrix output;
    int input_dim = 0;
    bool shift = false;
};
} // namespace TQ_MODEL_NS
