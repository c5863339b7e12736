// Body of the WaveNet runtime, compiled into `nam` and `nampar` (see model/dsp.decl.ipp).
// Include model/wavenet.h or model/parametric/wavenet.h, never this file; the wrappers include
// the configuration records, convolution layers, FiLM and gating activations of their
// namespace first. The parametric twin has no prewarm of its own and keeps no prewarm caches.

#if !defined(TQ_MODEL_NS) || !defined(TQ_MODEL_PARAMETRIC)
#error "include model/wavenet.h or model/parametric/wavenet.h instead"
#endif

#include "model/wavenet_kernels.h"
#include "model/weight_layout.h"

#include <Eigen/Dense>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace TQ_MODEL_NS
{
namespace wavenet
{
namespace detail
{
using Matrix = Eigen::MatrixXf;
using ConstMatrixRef = Eigen::Ref<const Matrix, 0, Eigen::OuterStride<>>;

/** One layer: dilated convolution plus condition mix-in, plain, gated or blended activation,
    optional FiLM blocks, a residual and a skip output. */
class Layer
{
public:
    /** Throws std::invalid_argument for inconsistent 1x1 settings, std::runtime_error for
        group counts that do not divide the channel counts. */
    explicit Layer(const LayerParams& params);
    Layer(Layer&&) = default;

    void SetMaxBufferSize(int maxBufferSize);
    void set_weights_(std::vector<float>::const_iterator& weights);
    /** input: C rows, condition: condition_size rows, num_frames columns of each. Audio thread. */
    void Process(const ConstMatrixRef& input, const ConstMatrixRef& condition, int num_frames);

    const Matrix& GetOutputNextLayer() const { return output_next_layer; }
    /** The skip output's first num_frames columns (head input width rows). */
    Eigen::Block<const Matrix, Eigen::Dynamic, Eigen::Dynamic, true> GetOutputHead(int num_frames) const;
    Conv1D& get_conv() { return conv; }
    /** True when a specialised kernel runs the layer's products (chosen at construction). */
    bool IsSpecialised() const { return kernel != nullptr; }

    /** Floats set_weights_ reads, saturating at INT64_MAX for absurd shapes. */
    static std::int64_t weight_count(const LayerParams& params);

private:
    std::unique_ptr<FiLM>& film_slot(tq::layout::Role role);
    void process_specialised_(const ConstMatrixRef& input, const ConstMatrixRef& condition, int num_frames);
    void activate_(int num_frames);

    Conv1D conv;
    Conv1x1 input_mixin;
    std::unique_ptr<Conv1x1> layer1x1;
    std::unique_ptr<Conv1x1> head1x1;
    std::shared_ptr<activations::Activation> activation;
    std::unique_ptr<gating_activations::GatingActivation> gating_activation;
    std::unique_ptr<gating_activations::BlendingActivation> blending_activation;
    GatingMode gating_mode;
    int bottleneck;
    bool direct_head;
    std::unique_ptr<FiLM> conv_pre_film;
    std::unique_ptr<FiLM> conv_post_film;
    std::unique_ptr<FiLM> input_mixin_pre_film;
    std::unique_ptr<FiLM> input_mixin_post_film;
    std::unique_ptr<FiLM> activation_pre_film;
    std::unique_ptr<FiLM> activation_post_film;
    std::unique_ptr<FiLM> layer1x1_post_film;
    std::unique_ptr<FiLM> head1x1_post_film;
    std::vector<tq::layout::Role> weight_order;               // the parts that hold weights, in reading order
    std::unique_ptr<tq::wavenet_kernels::LayerKernel> kernel; // null: the general path
    Matrix z;
    Matrix output_next_layer;
    Matrix output_head;
};

/** A stack of layers between an input rechannel and a head convolution. */
class LayerArray
{
public:
    explicit LayerArray(const LayerArrayParams& params);

    void SetMaxBufferSize(int maxBufferSize);
    void set_weights_(std::vector<float>::const_iterator& weights);
    /** Runs every layer; the caller fills head_inputs first (zero, or the previous array's
        head output). Audio thread. */
    void ProcessInner(const ConstMatrixRef& input, const ConstMatrixRef& condition, int num_frames);

    Matrix& GetHeadInputs() { return head_inputs; }
    const Matrix& GetLayerOutputs() const { return layer_outputs; }
    const Matrix& GetHeadOutputs() const { return head_rechannel.GetOutput(); }
    int GetHeadInputChannels() const { return head_input_channels; }
    std::vector<Layer>& GetLayers() { return layers; }
    const std::vector<Layer>& GetLayers() const { return layers; }
    Conv1D& GetHeadRechannel() { return head_rechannel; }

    static std::int64_t weight_count(const LayerArrayParams& params);

private:
    Conv1x1 rechannel;
    std::vector<Layer> layers;
    Conv1D head_rechannel;
    int head_input_channels;
    Matrix layer_outputs;
    Matrix head_inputs;
};

/** The optional head after the last layer array: activation, then convolution, per stage. */
class Head
{
public:
    /** Throws std::runtime_error for empty or non-positive kernel sizes and activations that
        cannot be built. */
    explicit Head(const HeadParams& params);

    void SetMaxBufferSize(int maxBufferSize);
    void set_weights_(std::vector<float>::const_iterator& weights);
    /** Activates x in place (its first num_frames columns) and runs the stages. Audio thread. */
    void process(Matrix& x, int num_frames);
    const Matrix& GetOutput() const { return convs.back().GetOutput(); }
    std::vector<Conv1D>& GetConvs() { return convs; }
    int GetInChannels() const { return in_channels; }

    static std::int64_t weight_count(const HeadParams& params);

private:
    std::vector<Conv1D> convs;
    std::vector<std::shared_ptr<activations::Activation>> stage_activations;
    int in_channels;
    int out_channels;
};
} // namespace detail

/** The WaveNet model. Built on the loader thread; process runs on the audio thread and
    allocates nothing. Blocks longer than the prepared size are processed in pieces. */
class WaveNet : public DSP
{
public:
    /** Throws std::runtime_error (or std::invalid_argument from the layer checks) naming the
        fault; checks every shape and the weight count before reading any weight. */
    WaveNet(int in_channels, const std::vector<LayerArrayParams>& layers, float head_scale, bool with_head,
            std::optional<HeadParams> head, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp,
            double expected_sample_rate);
    ~WaveNet() override;

#if !TQ_MODEL_PARAMETRIC
    /** Restores every convolution history from its cache when there is one (no condition
        model), else runs silence and caches the histories. Never on the audio thread. */
    void prewarm() override;
#endif
    void process(float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override
    {
        return prewarm_sample_count;
    }
    void SetPrewarmOnReset(bool prewarmOnReset) override;
    void SetMaxBufferSize(int maxBufferSize) override;

    /** Reads a complete weight list (same order and checks as at construction); the head
        scale is its last value. Allocates nothing unless it throws. */
    void set_weights_(std::vector<float>& weights);
    /** Floats a weight list holds for this model. */
    std::int64_t GetWeightCount() const
    {
        return weight_count;
    }
    /** Layers that run on a specialised kernel rather than the general path. */
    int GetSpecialisedLayerCount() const;

protected:
    virtual void _process_condition(int num_frames);
    virtual void _set_condition_array(float** input, int num_frames);
    virtual int _get_condition_dim() const
    {
        return num_input_channels;
    }

    Eigen::MatrixXf condition_input;
    Eigen::MatrixXf condition_output;
    std::unique_ptr<DSP> condition_dsp;
    std::vector<std::vector<float>> condition_dsp_inputs;
    std::vector<std::vector<float>> condition_dsp_outputs;
    std::vector<float*> condition_dsp_input_pointers;
    std::vector<float*> condition_dsp_output_pointers;
    std::vector<detail::LayerArray> layer_arrays;
    float head_scale;
    std::unique_ptr<detail::Head> head;
    Eigen::MatrixXf head_input;
    int prewarm_sample_count = 0;

private:
    void process_block_(float** input, float** output, int num_frames);
#if !TQ_MODEL_PARAMETRIC
    std::vector<Conv1D*> cached_convs_();
#endif

    std::int64_t weight_count = 0;
    // Channel pointers advanced through a long block; sized at construction.
    std::vector<float*> piece_inputs;
    std::vector<float*> piece_outputs;
};
} // namespace wavenet
} // namespace TQ_MODEL_NS
