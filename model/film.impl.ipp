// Definitions of the feature-wise modulation block; see model/dsp.decl.ipp for how the two
// namespaces are made.

namespace TQ_MODEL_NS
{
FiLM::FiLM(int condition_size, int inputDim, bool doShift, int groups)
    : conv(condition_size, doShift ? 2 * inputDim : inputDim, true, groups), input_dim(inputDim), shift(doShift)
{
}

std::int64_t FiLM::weight_count(int condition_size, int inputDim, bool doShift, int groups)
{
    return Conv1x1::weight_count(condition_size, doShift ? 2 * inputDim : inputDim, true, groups);
}

void FiLM::set_weights_(std::vector<float>::const_iterator& weights)
{
    conv.set_weights_(weights);
}

void FiLM::SetMaxBufferSize(int maxBufferSize)
{
    conv.SetMaxBufferSize(maxBufferSize);
    output.setZero(input_dim, maxBufferSize);
}

void FiLM::Process(const ConstMatrixRef& input, const ConstMatrixRef& condition, int num_frames)
{
    conv.process_(condition, num_frames);
    const Matrix& modulation = conv.GetOutput();
    auto out = output.leftCols(num_frames);
    out.array() =
        input.topLeftCorner(input_dim, num_frames).array() * modulation.topLeftCorner(input_dim, num_frames).array();
    if (shift)
        out += modulation.block(input_dim, 0, input_dim, num_frames);
}

void FiLM::Process_(MatrixRef input, const ConstMatrixRef& condition, int num_frames)
{
    Process(input, condition, num_frames);
    input.topLeftCorner(input_dim, num_frames) = output.leftCols(num_frames);
}
} // namespace TQ_MODEL_NS
