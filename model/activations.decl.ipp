// Body of the pointwise activations, compiled into `nam` and `nampar` (see model/dsp.decl.ipp).
// Include model/activations.h or model/parametric/activations.h, never this file.

#if !defined(TQ_MODEL_NS) || !defined(TQ_MODEL_PARAMETRIC)
#error "include model/activations.h or model/parametric/activations.h instead"
#endif

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace TQ_MODEL_NS
{
namespace activations
{
enum class ActivationType : int
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10,
};

/** An activation as a model file names and parameterises it. Unset parameters take the
    kind's defaults when the activation object is made. */
struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;

    /** The given kind with every parameter left at its default. */
    static ActivationConfig simple(ActivationType type);
    /** Reads a name ("ReLU") or an object ({"type": "LeakyReLU", "negative_slope": 0.2}).
        Throws std::runtime_error for unknown names, other JSON types, a missing "type" or an
        empty PReLU slope list; wrongly typed values raise the JSON library's type error. */
    static ActivationConfig from_json(const nlohmann::json& j);
};

/** A pointwise nonlinearity applied in place. Immutable once made, so one object may serve
    any number of layers and threads; every apply allocates nothing (audio thread). */
class Activation
{
public:
    using Matrix = Eigen::MatrixXf;
    /** Whole columns of a column-major matrix: contiguous storage. */
    using ColumnBlock = Eigen::Block<Matrix, Eigen::Dynamic, Eigen::Dynamic, true>;
    using GeneralBlock = Eigen::Block<Matrix>;

    Activation() = default;
    virtual ~Activation() = default;

    /** Channels are rows, frames are columns. */
    virtual void apply(Matrix& matrix) { apply(matrix.data(), static_cast<long>(matrix.size())); }
    virtual void apply(ColumnBlock block) { apply(block.data(), static_cast<long>(block.size())); }
    virtual void apply(GeneralBlock block)
    {
        for (Eigen::Index c = 0; c < block.cols(); ++c)
            apply(&block.coeffRef(0, c), static_cast<long>(block.rows()));
    }
    /** In place on size consecutive floats. */
    virtual void apply(float* data, long size) = 0;

    /** The shared object of a parameterless kind, or a new one carrying the configuration's
        parameters. Empty for a type outside the enumeration. */
    static std::shared_ptr<Activation> get_activation(const ActivationConfig& config);

    /** Shared instances by name; built before main, never changed and never destroyed. */
    static std::unordered_map<std::string, std::shared_ptr<Activation>>& _activations;
};

class ActivationTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationHardTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

/** Rational approximation of tanh; it slightly overshoots ±1 for large inputs. */
class ActivationFastTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

/** max(x, 0); a NaN becomes 0. */
class ActivationReLU : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationLeakyReLU : public Activation
{
public:
    explicit ActivationLeakyReLU(float slope) : negative_slope(slope) {}
    using Activation::apply;
    void apply(float* data, long size) override;

private:
    float negative_slope;
};

/** Leaky ReLU with one slope per channel (row), cycled when fewer slopes than rows. */
class ActivationPReLU : public Activation
{
public:
    /** Throws std::invalid_argument when slopes is empty. */
    explicit ActivationPReLU(std::vector<float> slopes);
    using Activation::apply;
    void apply(Matrix& matrix) override;
    /** Element i uses slope i modulo the slope count. */
    void apply(float* data, long size) override;
    const std::vector<float>& get_slopes() const { return negative_slopes; }

private:
    std::vector<float> negative_slopes;
};

class ActivationSigmoid : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationHardSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};

class ActivationLeakyHardTanh : public Activation
{
public:
    ActivationLeakyHardTanh(float minVal, float maxVal, float minSlope, float maxSlope)
        : min_val(minVal), max_val(maxVal), min_slope(minSlope), max_slope(maxSlope)
    {
    }
    using Activation::apply;
    void apply(float* data, long size) override;

private:
    float min_val;
    float max_val;
    float min_slope;
    float max_slope;
};

class ActivationSoftsign : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override;
};
} // namespace activations
} // namespace TQ_MODEL_NS
