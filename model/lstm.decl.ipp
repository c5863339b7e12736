// LSTM models: a stack of LSTM layers run one sample at a time, then a linear head.
// Body shared by nam::lstm and nampar::lstm; see model/dsp.decl.ipp for the mechanism.

#if !defined(TQ_MODEL_NS) || !defined(TQ_MODEL_PARAMETRIC)
#error "include model/lstm.h or model/parametric/lstm.h instead"
#endif

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace TQ_MODEL_NS
{
namespace lstm
{
/** One LSTM layer with input length I and hidden length H. Built on the loader thread, stepped
    on the audio thread; a step allocates nothing. */
class LSTMCell
{
public:
    /** Reads, from the stream, w (4H x (I + H), row-major), b (4H), the initial hidden state (H)
        and the initial cell state (H). The caller guarantees the stream holds them. */
    LSTMCell(int input_size, int hidden_size, std::vector<float>::const_iterator& weights);

    /** One time step on an input of length I. */
    void process_(const Eigen::Ref<const Eigen::VectorXf>& x) noexcept;
    /** One time step of a layer whose hidden length is H (hidden_size() == H) on the input
        entries x[0 .. I). Instantiated by the runtime's own source only. */
    template <int H>
    void step(const float* x) noexcept;

    /** The hidden state after the last step (length H). */
    Eigen::VectorBlock<const Eigen::VectorXf> get_hidden_state() const { return xh.tail(hidden_size()); }
    int hidden_size() const { return static_cast<int>(c.size()); }
    int input_size() const { return static_cast<int>(xh.size() - c.size()); }

    /** Weights a layer of this shape reads from the stream. */
    static std::int64_t weight_count(std::int64_t input_size, std::int64_t hidden_size);

private:
    template <int H>
    void step_fixed(const Eigen::Ref<const Eigen::VectorXf>& x) noexcept;

    Eigen::MatrixXf w;
    Eigen::VectorXf b;
    // The layer's input followed by its hidden state, so one product covers both.
    Eigen::VectorXf xh;
    // Gate pre-activations: input, forget, cell candidate, output (H each).
    Eigen::VectorXf ifgo;
    Eigen::VectorXf c;
};

/** The recurrent model. Any number of frames per process call; no block buffers. */
class LSTM : public DSP
{
public:
    /** Throws std::runtime_error naming "LSTM" for non-positive sizes, more input channels than
        input_size, or a weight count that does not match the layout (checked before reading). */
    LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
         const std::vector<float>& weights, double expected_sample_rate);

    /** Audio thread; allocates nothing. */
    void process(float** input, float** output, int num_frames) override;
    /** Half a second at the training rate (at least 1). */
    int GetPrewarmSamples() override;

    /** Weights a model of this shape reads: every layer, then the head. */
    static std::int64_t weight_count(int out_channels, int num_layers, int input_size, int hidden_size);

protected:
    void _process_sample() noexcept;
    // One layer, one input and one output with hidden length H: the whole step and the head
    // inlined into one loop over the block.
    template <int H>
    void process_single(const float* in, float* out, int num_frames) noexcept;

    // Row-major so that each output's dot product reads contiguous weights.
    Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> head_weight;
    Eigen::VectorXf head_bias;
    std::vector<LSTMCell> layers;
    Eigen::VectorXf input;
    Eigen::VectorXf output;
};

/** The parsed "config" of an LSTM model file. */
struct LSTMConfig : public ModelConfig
{
    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) override;
};

/** Reads "num_layers", "input_size", "hidden_size" (required) and "in_channels", "out_channels"
    (default 1). The rate is not used. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate);
} // namespace lstm
} // namespace TQ_MODEL_NS
