// Definitions of the ConvNet architecture; see model/dsp.decl.ipp for how the two namespaces are made.
#include "model/budget.h"
#include "model/in_pieces.h"
#include "model/json_fields.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace TQ_MODEL_NS
{
namespace convnet
{
namespace
{
// Longest dilation a file may ask for. Far beyond any trained ConvNet (about 1.4 s at 48 kHz),
// and it keeps the input histories (32 × the receptive field) and the sums of dilations well
// inside int range.
constexpr int kMaxDilation = 1 << 16;
// Largest channel count. Keeps the expected weight count (channels² × 2 per block) far inside
// 64-bit range; a model this wide could never run in real time anyway.
constexpr int kMaxChannels = 1 << 16;

using tq::json_fields::str;

// Checks everything that decides how the model is laid out and how many weights it reads, so
// that a bad file is rejected before any allocation sized by it and before any weight is read.
// Returns the receptive field (the largest dilation).
int checked_receptive_field(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                            bool batchnorm, const activations::ActivationConfig& activation, std::size_t weightsInFile,
                            int groups)
{
    if (in_channels <= 0 || out_channels <= 0)
        throw std::runtime_error("Channel counts must be positive");
    if (dilations.empty())
        throw std::runtime_error("ConvNet: \"dilations\" must hold at least one dilation");
    if (channels <= 0)
        throw std::runtime_error("ConvNet: \"channels\" must be positive, got " + str(channels));
    if (channels > kMaxChannels || in_channels > kMaxChannels || out_channels > kMaxChannels)
        throw std::runtime_error("ConvNet: channel counts must not exceed " + str(kMaxChannels) + " (in_channels "
                                 + str(in_channels) + ", channels " + str(channels) + ", out_channels "
                                 + str(out_channels) + ")");
    for (const int dilation : dilations)
    {
        if (dilation < 1 || dilation > kMaxDilation)
            throw std::runtime_error("ConvNet: dilation " + str(dilation) + " is out of range (1 to "
                                     + str(kMaxDilation) + ")");
    }
    check_group_divisibility(in_channels, channels, groups);
    check_group_divisibility(channels, channels, groups);
    if (activation.type == activations::ActivationType::PReLU && activation.negative_slopes)
    {
        const auto slopes = activation.negative_slopes->size();
        if (slopes != 1 && slopes != static_cast<std::size_t>(channels))
            throw std::runtime_error("ConvNet: PReLU has " + str(static_cast<std::int64_t>(slopes))
                                     + " negative slopes; expected 1 or one per channel (" + str(channels) + ")");
    }

    std::int64_t expected = 0;
    for (std::size_t i = 0; i < dilations.size(); ++i)
        expected += ConvNetBlock::weight_count(i == 0 ? in_channels : channels, channels, batchnorm, groups);
    expected += _Head::weight_count(channels, out_channels);
    const auto inFile = static_cast<std::int64_t>(weightsInFile);
    if (inFile > expected)
        throw std::runtime_error("Didn't touch all the weights when initializing ConvNet");
    if (inFile < expected)
        throw std::runtime_error("ConvNet: expected " + str(expected) + " weights, file has " + str(inFile));

    // The input histories and the block outputs beside them hold 32 receptive fields; each
    // block's convolution twice its dilation. The prewarm runs 1 + the sum of the dilations.
    const int receptive = *std::max_element(dilations.begin(), dilations.end());
    double history = 32.0 * (static_cast<double>(in_channels) + channels) * receptive;
    double prewarm = 1.0;
    for (std::size_t i = 0; i < dilations.size(); ++i)
    {
        history += 2.0 * (i == 0 ? in_channels : channels) * static_cast<double>(dilations[i]);
        prewarm += dilations[i];
    }
    tq::budget::check_history("ConvNet", history);
    tq::budget::check_prewarm("ConvNet", prewarm);
    return receptive;
}

[[noreturn]] void wrong_type(const std::string& what, const char* expected, const nlohmann::json& value)
{
    throw std::runtime_error("ConvNet config: " + what + " type must be " + expected + ", but is " + value.type_name());
}

const nlohmann::json& required(const nlohmann::json& config, const char* key)
{
    if (!config.contains(key))
        throw std::runtime_error(std::string("ConvNet config is missing \"") + key + "\"");
    return config.at(key);
}

int to_int(const nlohmann::json& value, const std::string& what)
{
    return tq::json_fields::read_int(value, "ConvNet", what);
}

int optional_int(const nlohmann::json& config, const char* key, int fallback)
{
    return config.contains(key) ? to_int(config.at(key), std::string("\"") + key + "\"") : fallback;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// BatchNorm

BatchNorm::BatchNorm(int dimension, std::vector<float>::const_iterator& weights)
{
    const Eigen::Index n = dimension;
    Eigen::VectorXf mean(n), variance(n), weight(n), bias(n);
    for (Eigen::Index i = 0; i < n; ++i)
        mean(i) = *(weights++);
    for (Eigen::Index i = 0; i < n; ++i)
        variance(i) = *(weights++);
    for (Eigen::Index i = 0; i < n; ++i)
        weight(i) = *(weights++);
    for (Eigen::Index i = 0; i < n; ++i)
        bias(i) = *(weights++);
    const float epsilon = *(weights++);
    scale.resize(n);
    loc.resize(n);
    for (Eigen::Index i = 0; i < n; ++i)
    {
        scale(i) = weight(i) / std::sqrt(variance(i) + epsilon);
        loc(i) = bias(i) - scale(i) * mean(i);
    }
}

void BatchNorm::process_(Eigen::MatrixXf& x, long i_start, long i_end) const
{
    Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> columns =
        x.middleCols(i_start, i_end - i_start);
    columns.array().colwise() *= scale.array();
    columns.array().colwise() += loc.array();
}

// ---------------------------------------------------------------------------------------------
// ConvNetBlock

std::int64_t ConvNetBlock::weight_count(int in_channels, int out_channels, bool doBatchnorm, int groups)
{
    return Conv1D::weight_count(in_channels, out_channels, 2, !doBatchnorm, groups)
           + (doBatchnorm ? BatchNorm::weight_count(out_channels) : 0);
}

void ConvNetBlock::set_weights_(int in_channels, int out_channels, int dilation, bool doBatchnorm,
                                const activations::ActivationConfig& activation_config, int groups,
                                std::vector<float>::const_iterator& weights)
{
    use_batchnorm = doBatchnorm;
    // A normalised block folds its offset into the normalisation, so its convolution has no bias.
    conv.set_size_and_weights_(in_channels, out_channels, 2, dilation, !doBatchnorm, groups, weights);
    if (doBatchnorm)
        batchnorm = BatchNorm(out_channels, weights);
    activation = activations::Activation::get_activation(activation_config);
    if (!activation)
        throw std::runtime_error("ConvNet: unsupported activation type "
                                 + str(static_cast<int>(activation_config.type)));
}

void ConvNetBlock::SetMaxBufferSize(int maxBufferSize)
{
    conv.SetMaxBufferSize(maxBufferSize);
    output.setZero(conv.GetOutput().rows(), maxBufferSize);
}

void ConvNetBlock::Process(const Conv1D::ConstMatrixRef& input, int num_frames)
{
    conv.Process(input, num_frames);
    output.leftCols(num_frames) = conv.GetOutput().leftCols(num_frames);
    if (use_batchnorm)
        batchnorm.process_(output, 0, num_frames);
    activation->apply(output.leftCols(num_frames));
}

// ---------------------------------------------------------------------------------------------
// _Head

_Head::_Head(int channels, int out_channels, std::vector<float>::const_iterator& weights)
{
    weight.resize(out_channels, channels);
    for (int row = 0; row < out_channels; ++row)
        for (int column = 0; column < channels; ++column)
            weight(row, column) = *(weights++);
    bias.resize(out_channels);
    for (int row = 0; row < out_channels; ++row)
        bias(row) = *(weights++);
}

void _Head::process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long i_end) const
{
    const long length = i_end - i_start;
    if (output.rows() != weight.rows() || output.cols() < length)
        output.resize(weight.rows(), length);
    Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> result = output.leftCols(length);
    detail::product_into<false>(result, weight, input.middleCols(i_start, length));
    result.colwise() += bias;
}

// ---------------------------------------------------------------------------------------------
// ConvNet

ConvNet::ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
                 const activations::ActivationConfig& activation, const std::vector<float>& weights,
                 double expected_sample_rate, int groups)
    : Buffer(in_channels, out_channels,
             checked_receptive_field(in_channels, out_channels, channels, dilations, batchnorm, activation,
                                     weights.size(), groups),
             expected_sample_rate)
{
    auto it = weights.cbegin();
    blocks.resize(dilations.size());
    for (std::size_t i = 0; i < dilations.size(); ++i)
        blocks[i].set_weights_(i == 0 ? in_channels : channels, channels, dilations[i], batchnorm, activation, groups,
                               it);
    block_vals.resize(1);
    block_vals[0].setZero(0, 0);
    head = _Head(channels, out_channels, it);
    if (it != weights.cend())
        throw std::runtime_error("Didn't touch all the weights when initializing ConvNet");

    prewarm_samples = 1;
    for (const int dilation : dilations)
        prewarm_samples += dilation;

    chunk_inputs.assign(static_cast<std::size_t>(in_channels), nullptr);
    chunk_outputs.assign(static_cast<std::size_t>(out_channels), nullptr);
}

void ConvNet::SetMaxBufferSize(int maxBufferSize)
{
    Buffer::SetMaxBufferSize(maxBufferSize);
    const int frames = std::max(0, maxBufferSize);
    for (auto& block : blocks)
        block.SetMaxBufferSize(frames);
    input_matrix.setZero(num_input_channels, frames);
    head_output.setZero(num_output_channels, frames);
    // The histories now have the length the largest block needs; give block_vals the same.
    size_block_vals_();
}

void ConvNet::size_block_vals_()
{
    const Eigen::Index rows = blocks.back().get_out_channels();
    const Eigen::Index columns = input_buffers.empty() ? 0 : static_cast<Eigen::Index>(input_buffers[0].size());
    if (block_vals[0].rows() != rows || block_vals[0].cols() != columns)
        block_vals[0].setZero(rows, columns);
}

void ConvNet::_update_buffers_(float** input, int num_frames)
{
    Buffer::_update_buffers_(input, num_frames);
    size_block_vals_();
}

void ConvNet::_rewind_buffers_()
{
    // block_vals is not rewound: each call writes its columns before the head reads them.
    Buffer::_rewind_buffers_();
}

void ConvNet::process(float** input, float** output, int num_frames)
{
    tq::process_in_pieces(input, output, num_frames, max_buffer_size, chunk_inputs.data(), num_input_channels,
                          chunk_outputs.data(), num_output_channels,
                          [this](float** in, float** out, int frames) { process_chunk_(in, out, frames); });
}

void ConvNet::process_chunk_(float** input, float** output, int num_frames)
{
    _update_buffers_(input, num_frames);
    const Eigen::Index offset = static_cast<Eigen::Index>(input_buffer_offset);
    for (int c = 0; c < num_input_channels; ++c)
        input_matrix.row(c).head(num_frames) = Eigen::Map<const Eigen::RowVectorXf>(
            input_buffers[static_cast<std::size_t>(c)].data() + offset, num_frames);

    blocks[0].Process(input_matrix.leftCols(num_frames), num_frames);
    for (std::size_t i = 1; i < blocks.size(); ++i)
        blocks[i].Process(blocks[i - 1].output.leftCols(num_frames), num_frames);

    block_vals[0].middleCols(offset, num_frames) = blocks.back().output.leftCols(num_frames);
    head.process_(block_vals[0], head_output, offset, offset + num_frames);
    for (int c = 0; c < num_output_channels; ++c)
        Eigen::Map<Eigen::RowVectorXf>(output[c], num_frames) = head_output.row(c).head(num_frames);

    _advance_input_buffer_(num_frames);
}

// ---------------------------------------------------------------------------------------------
// Configuration

ConvNetConfig parse_config_json(const nlohmann::json& config)
{
    if (!config.is_object())
        wrong_type("\"config\"", "object", config);
    ConvNetConfig parsed;
    parsed.channels = to_int(required(config, "channels"), "\"channels\"");

    const nlohmann::json& dilations = required(config, "dilations");
    if (!dilations.is_array())
        wrong_type("\"dilations\"", "array", dilations);
    for (std::size_t i = 0; i < dilations.size(); ++i)
        parsed.dilations.push_back(to_int(dilations.at(i), "\"dilations\"[" + std::to_string(i) + "]"));

    const nlohmann::json& batchnorm = required(config, "batchnorm");
    if (!batchnorm.is_boolean())
        wrong_type("\"batchnorm\"", "boolean", batchnorm);
    parsed.batchnorm = batchnorm.get<bool>();

    const nlohmann::json& activation = required(config, "activation");
    try
    {
        parsed.activation = activations::ActivationConfig::from_json(activation);
    }
    catch (const nlohmann::json::exception& e)
    {
        throw std::runtime_error(std::string("ConvNet config: \"activation\": ") + e.what());
    }

    parsed.groups = optional_int(config, "groups", 1);
    parsed.in_channels = optional_int(config, "in_channels", 1);
    parsed.out_channels = optional_int(config, "out_channels", 1);
    return parsed;
}

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, double sampleRate)
{
    return std::make_unique<ConvNet>(in_channels, out_channels, channels, dilations, batchnorm, activation, weights,
                                     sampleRate, groups);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate)
{
    return std::make_unique<ConvNetConfig>(parse_config_json(config));
}

#if !TQ_MODEL_PARAMETRIC
namespace
{
const ConfigParserHelper registerConvNet("ConvNet", create_config);
} // namespace
#endif
} // namespace convnet
} // namespace TQ_MODEL_NS
