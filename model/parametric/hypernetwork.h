#pragma once
// nampar::Hypernetwork: a small fully connected network that maps the encoded control values to
// corrections of chosen stretches of a WaveNet's weights ("delta_map" targets), full or as the
// product of two low-rank factors.
#include "model/parametric/activations.h"
#include "model/parametric/param_specs.h"

#include <Eigen/Dense>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace nampar
{
struct HypernetSpec;

/** Built on the loader thread; ApplyConditioning runs on the audio thread into scratch sized
    at construction, so one object must not condition on two threads at once. */
class Hypernetwork
{
public:
    /** One stretch of base weights the hypernetwork corrects. */
    struct Target
    {
        std::string name;
        bool low_rank = false;
        int numel = 0;
        /** Index of the first corrected weight within the base weights. */
        int export_offset = 0;
        int rank = 0;
        /** Rows and columns of the corrected row-major block (low-rank only). */
        int out_features = 0;
        int rest_features = 0;
        /** Head outputs the target uses: numel (full) or rank * (out + rest) (low-rank). */
        int output_width = 0;
    };

    using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

    struct TrunkLayer
    {
        RowMatrix weight;
        Eigen::VectorXf bias;
        std::shared_ptr<activations::Activation> activation;
    };

    /** Validates the specs, targets and hidden sizes and reads the serialized state (trunk
        weights and biases, final weight and bias, anchor). Throws std::invalid_argument. */
    Hypernetwork(const HypernetSpec& spec, const std::vector<ParamSpec>& specs, span<const float> state);

    /** Floats of serialized state the description needs; validates specs and hidden sizes. */
    static std::size_t SerializedStateCount(const HypernetSpec& spec, const std::vector<ParamSpec>& specs);
    /** Throws std::invalid_argument for a raw vector that cannot be encoded. */
    void ValidateParams(span<const float> raw) const;
    /** out := base plus the corrections for raw (raw already validated). Allocates nothing
        when out already has base's length. Throws std::invalid_argument when a target does not
        fit into base. */
    void ApplyConditioning(const std::vector<float>& base, span<const float> raw, std::vector<float>& out) const;
    /** Fills the encoded input scratch from raw values. */
    void _encode_params(span<const float> raw) const;

    static void _validate_target(const Target& target);
    /** Refuses targets whose export ranges overlap (touching ranges are fine). */
    static void _validate_target_layouts(const std::vector<Target>& targets);

    /** Read access for tests and diagnostics. */
    const Eigen::VectorXf& GetHeadOutput() const { return head_output; }
    int GetEncodedDim() const { return encoded_dim; }

private:
    std::vector<ParamSpec> param_specs;
    std::vector<Target> targets;
    std::vector<TrunkLayer> trunk;
    RowMatrix final_weight;
    Eigen::VectorXf final_bias;
    Eigen::VectorXf anchor;
    int encoded_dim = 0;

    mutable Eigen::VectorXf encoded_input;
    mutable Eigen::VectorXf trunk_a;
    mutable Eigen::VectorXf trunk_b;
    mutable Eigen::VectorXf head_output;
    mutable Eigen::VectorXf low_rank_factors;
    mutable RowMatrix low_rank_delta;
};

/** The parsed "hypernet" object of a HyperWaveNet file. */
struct HypernetSpec
{
    std::vector<int> hidden_sizes;
    activations::ActivationConfig activation = activations::ActivationConfig::simple(activations::ActivationType::ReLU);
    bool low_rank_mode = true;
    int rank = 0;
    std::vector<Hypernetwork::Target> targets;
};
} // namespace nampar
