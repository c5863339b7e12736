// Body of the ConvNet architecture, written for either namespace (see model/dsp.decl.ipp) but
// compiled into `nam` only: no parametric file can reach a ConvNet. Include model/convnet.h,
// never this file; the wrapper includes the model base, loader, activations and convolution
// layers first.

#if !defined(TQ_MODEL_NS) || !defined(TQ_MODEL_PARAMETRIC)
#error "include model/convnet.h instead"
#endif

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace TQ_MODEL_NS
{
namespace convnet
{
/** Batch normalisation folded at load time into one multiply and one add per channel. */
class BatchNorm
{
public:
    BatchNorm() = default;
    /** Reads dimension running means, running variances, weights and biases, then one epsilon. */
    BatchNorm(int dimension, std::vector<float>::const_iterator& weights);
    /** Normalises columns [i_start, i_end) of x in place: x · scale + loc per channel. */
    void process_(Eigen::MatrixXf& x, long i_start, long i_end) const;

    const Eigen::VectorXf& get_scale() const { return scale; }
    const Eigen::VectorXf& get_loc() const { return loc; }

    /** Floats the constructor reads for a dimension. */
    static std::int64_t weight_count(int dimension) { return 4 * std::int64_t { dimension } + 1; }

private:
    Eigen::VectorXf scale;
    Eigen::VectorXf loc;
};

/** One layer of the stack: dilated convolution of kernel size 2, optional batch
    normalisation, activation. */
class ConvNetBlock
{
public:
    void set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                      const activations::ActivationConfig& activation_config, int groups,
                      std::vector<float>::const_iterator& weights);
    /** Sizes the convolution and the output for blocks of up to maxBufferSize frames. */
    void SetMaxBufferSize(int maxBufferSize);
    /** Audio thread: input has the block's input channels as rows; writes output's first
        num_frames columns. */
    void Process(const Conv1D::ConstMatrixRef& input, int num_frames);
    long get_out_channels() const { return conv.get_out_channels(); }

    /** Floats set_weights_ reads for a block of this shape (shape already checked). */
    static std::int64_t weight_count(int in_channels, int out_channels, bool batchnorm, int groups);

    Conv1D conv;
    BatchNorm batchnorm;
    bool use_batchnorm = false;
    std::shared_ptr<activations::Activation> activation;
    Eigen::MatrixXf output;
};

/** The pointwise output layer. */
class _Head
{
public:
    _Head() = default;
    /** Reads out_channels × channels weights row by row, then out_channels biases. */
    _Head(int channels, int out_channels, std::vector<float>::const_iterator& weights);
    /** output's first (i_end − i_start) columns = weight × input columns [i_start, i_end) + bias.
        output must already have the rows and enough columns to stay allocation-free; it is
        resized otherwise. */
    void process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long i_end) const;

    static std::int64_t weight_count(int channels, int out_channels)
    {
        return std::int64_t { out_channels } * channels + out_channels;
    }

private:
    Eigen::MatrixXf weight;
    Eigen::VectorXf bias;
};

/** A stack of dilated convolution blocks and a pointwise head. Built on the loader thread;
    Reset/SetMaxBufferSize size every buffer, so process allocates nothing afterwards. */
class ConvNet : public Buffer
{
public:
    /** Throws std::runtime_error for inconsistent sizes or a weight list of the wrong length,
        before reading any weight. */
    ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
            const activations::ActivationConfig& activation, const std::vector<float>& weights,
            double expected_sample_rate, int groups = 1);

    /** Audio thread. Blocks longer than the prepared size are processed in pieces. */
    void process(float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override { return prewarm_samples; }
    void SetMaxBufferSize(int maxBufferSize) override;

    const std::vector<ConvNetBlock>& get_blocks() const { return blocks; }

protected:
    void _update_buffers_(float** input, int num_frames) override;
    void _rewind_buffers_() override;

private:
    void process_chunk_(float** input, float** output, int num_frames);
    void size_block_vals_();

    std::vector<ConvNetBlock> blocks;
    std::vector<Eigen::MatrixXf> block_vals;
    Eigen::MatrixXf head_output;
    _Head head;
    int prewarm_samples = 0;
    // Scratch sized at construction and in SetMaxBufferSize, so process never allocates.
    Eigen::MatrixXf input_matrix;
    std::vector<float*> chunk_inputs;
    std::vector<float*> chunk_outputs;
};

/** A ConvNet's "config" object, parsed. */
struct ConvNetConfig : public ModelConfig
{
    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;

    /** Builds the model from the file's weights and training rate (Hz, <= 0 when not given). */
    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;
};

/** Reads a ConvNet "config" object; throws std::runtime_error naming ConvNet for missing keys
    and keys of the wrong type. */
ConvNetConfig parse_config_json(const nlohmann::json& config);

/** The registry's parser for "ConvNet"; the sample rate is not needed here. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);
} // namespace convnet
} // namespace TQ_MODEL_NS
