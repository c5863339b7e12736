/*
 * Computes changes to a model's weights from control values. The constructor validates the
 * parameter specs and targets, then reads a small feed-forward network from one flat array of
 * floats in a fixed order that SerializedStateCount must match. ApplyConditioning encodes the
 * controls, runs them through the hidden layers and a final linear layer, and adds the outputs to
 * a copy of the base weights, directly for full targets and as a product of two small matrices for
 * low-rank ones. The working buffers belong to the object and are written by const methods, so two
 * calls on one object must not overlap.
 */
#include "model/parametric/hypernetwork.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace nampar
{
namespace
{
using RowMatrix = Hypernetwork::RowMatrix;

// Infinity passes this test too, so callers check isfinite first.
bool is_whole(float v)
{
    return v == std::round(v);
}

std::invalid_argument fail(const std::string& message)
{
    return std::invalid_argument("Hypernetwork: " + message);
}

/** The encoded width of specs, refusing any spec that cannot be encoded. */
int validated_encoded_width(const std::vector<ParamSpec>& specs)
{
    int width = 0;
    for (const ParamSpec& spec : specs)
    {
        const std::string& n = spec.name;
        if (n.empty())
            throw fail("parameter specs must have non-empty names");
        if (!std::isfinite(spec.min) || !std::isfinite(spec.max) || !std::isfinite(spec.default_value))
            throw fail("parameter " + n + " must have finite min/max/default");
        if (spec.type == "continuous")
        {
            if (!spec.enum_names.empty())
                throw fail("continuous parameter " + n + " cannot define enum_names");
            // Encoding divides by max - min, so an empty range is refused here.
            if (spec.min >= spec.max)
                throw fail("continuous parameter " + n + " must satisfy min < max");
            if (spec.default_value < spec.min || spec.default_value > spec.max)
                throw fail("continuous parameter " + n + " default must be within range");
            width += 1;
        }
        else if (spec.type == "switch")
        {
            const auto count = spec.enum_names.size();
            if (count < 2)
                throw fail("switch parameter " + n + " must define at least two enum names");
            std::unordered_set<std::string> seen;
            for (const std::string& name : spec.enum_names)
                if (name.empty())
                    throw fail("switch parameter " + n + " enum names must be non-empty");
            for (const std::string& name : spec.enum_names)
                if (!seen.insert(name).second)
                    throw fail("switch parameter " + n + " enum names must be unique");
            if (!is_whole(spec.min) || !is_whole(spec.max) || !is_whole(spec.default_value))
                throw fail("switch parameter " + n + " min/max/default must be integer indices");
            // The bounds must repeat the number of names: three positions need min 0 and max 2.
            // The sum is done in double because float can't hold every whole number above 2^24.
            if (spec.min != 0.0f || static_cast<double>(count) != static_cast<double>(spec.max) + 1.0)
                throw fail("switch parameter " + n + " must use min/max index bounds [0, " + std::to_string(count - 1)
                           + "]");
            if (spec.default_value < 0.0f || spec.default_value >= static_cast<float>(count))
                throw fail("switch parameter " + n + " default index must be within range");
            // A switch takes one channel per position, a knob one in all; _encode_params must step
            // its offset by the same amounts.
            width += static_cast<int>(count);
        }
        else
        {
            throw fail("unsupported parameter type " + spec.type);
        }
    }
    return width;
}

// A negative width counts as 0 instead of wrapping to a huge unsigned number, because
// SerializedStateCount doesn't validate the targets it is given.
std::size_t total_output_width(const std::vector<Hypernetwork::Target>& targets)
{
    std::size_t total = 0;
    for (const Hypernetwork::Target& target : targets)
        total += static_cast<std::size_t>(std::max(0, target.output_width));
    return total;
}

RowMatrix read_row_major_matrix(span<const float> state, std::size_t& offset, int rows, int cols,
                                const std::string& label)
{
    if (rows <= 0 || cols <= 0)
        throw fail(label + " must have positive dimensions");
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    // The length is checked before the map is made, since Eigen::Map reads from the pointer with
    // no bounds of its own.
    if (offset + count > state.size())
        throw fail("serialized state ended while reading " + label);
    RowMatrix matrix = Eigen::Map<const RowMatrix>(state.data() + offset, rows, cols);
    offset += count;
    return matrix;
}

Eigen::VectorXf read_vector(span<const float> state, std::size_t& offset, int n, const std::string& label)
{
    if (n < 0)
        throw fail(label + " cannot have a negative size");
    const auto count = static_cast<std::size_t>(n);
    if (offset + count > state.size())
        throw fail("serialized state ended while reading " + label);
    Eigen::VectorXf vector = Eigen::Map<const Eigen::VectorXf>(state.data() + offset, n);
    offset += count;
    return vector;
}
} // namespace

std::size_t Hypernetwork::SerializedStateCount(const HypernetSpec& spec, const std::vector<ParamSpec>& specs)
{
    std::size_t width = static_cast<std::size_t>(validated_encoded_width(specs));
    std::size_t total = 0;
    for (int h : spec.hidden_sizes)
    {
        if (h < 1)
            throw fail("hidden_sizes entries must be positive");
        total += static_cast<std::size_t>(h) * (width + 1);
        width = static_cast<std::size_t>(h);
    }
    // Each output needs a weight per input, a bias and an anchor. With 4 encoded inputs, one
    // hidden layer of 8 and 10 outputs the total is 8 * 5 + 10 * 10 = 140.
    return total + total_output_width(spec.targets) * (width + 2);
}

Hypernetwork::Hypernetwork(const HypernetSpec& spec, const std::vector<ParamSpec>& specs, span<const float> state)
    : param_specs(specs), targets(spec.targets), encoded_dim(validated_encoded_width(specs))
{
    if (param_specs.empty())
        throw fail("expected at least one parameter spec");
    if (targets.empty())
        throw fail("expected at least one target");
    if (encoded_dim <= 0)
        throw fail("encoded parameter dimension must be positive");

    _validate_target_layouts(targets);
    bool anyLowRank = false;
    int maxOut = 0, maxRest = 0, maxFactors = 0;
    for (const Target& target : targets)
    {
        _validate_target(target);
        if (target.low_rank)
        {
            anyLowRank = true;
            maxOut = std::max(maxOut, target.out_features);
            maxRest = std::max(maxRest, target.rest_features);
            maxFactors = std::max(maxFactors, target.output_width);
        }
    }
    const std::size_t outputs = total_output_width(targets);
    if (anyLowRank && !spec.low_rank_mode)
        throw fail("low-rank targets require low_rank_mode");
    if (spec.low_rank_mode && anyLowRank && spec.rank <= 0)
        throw fail("low_rank_mode requires rank > 0");
    // The count is cast to int for Eigen below, so it must fit.
    if (outputs > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw fail("targets need more outputs than supported");

    const std::size_t expected = SerializedStateCount(spec, param_specs);
    if (state.size() != expected)
        throw fail("expected " + std::to_string(expected) + " serialized values, found "
                   + std::to_string(state.size()));

    std::size_t offset = 0;
    int width = encoded_dim;
    int widest = 0;
    for (int h : spec.hidden_sizes)
    {
        TrunkLayer layer;
        layer.activation = activations::Activation::get_activation(spec.activation);
        if (!layer.activation)
            throw fail("unsupported trunk activation");
        // The order is part of the stored format: weight then bias for each hidden layer, then
        // final weight, final bias and anchor. Each weight has h rows and as many columns as the
        // layer before has outputs.
        layer.weight = read_row_major_matrix(state, offset, h, width, "trunk weight");
        layer.bias = read_vector(state, offset, h, "trunk bias");
        trunk.push_back(std::move(layer));
        width = h;
        widest = std::max(widest, h);
    }
    const int O = static_cast<int>(outputs);
    final_weight = read_row_major_matrix(state, offset, O, width, "final weight");
    final_bias = read_vector(state, offset, O, "final bias");
    anchor = read_vector(state, offset, O, "anchor");
    // This holds as long as the reads above and SerializedStateCount describe the same layout; a
    // change to one needs the other.
    if (offset != expected)
        throw fail("serialized state length mismatch");

    // The workspace is sized here for the largest layer and target, so that ApplyConditioning can
    // use it without resizing.
    encoded_input = Eigen::VectorXf::Zero(encoded_dim);
    trunk_a = Eigen::VectorXf::Zero(widest);
    trunk_b = Eigen::VectorXf::Zero(widest);
    head_output = Eigen::VectorXf::Zero(O);
    low_rank_factors = Eigen::VectorXf::Zero(maxFactors);
    low_rank_delta = RowMatrix::Zero(maxOut, maxRest);
}

void Hypernetwork::_validate_target(const Target& target)
{
    const std::string& t = target.name;
    if (target.numel < 1)
        throw fail("target " + t + " must have numel > 0");
    if (target.export_offset < 0)
        throw fail("target " + t + " must have export_offset >= 0");
    if (target.low_rank)
    {
        if (target.rank < 1)
            throw fail("low-rank target " + t + " must have rank > 0");
        if (target.out_features < 1 || target.rest_features < 1)
            throw fail("low-rank target " + t + " must have positive dimensions");
        const auto cells = static_cast<std::int64_t>(target.out_features) * target.rest_features;
        if (cells != target.numel)
            throw fail("low-rank target " + t + " has inconsistent numel");
        // The width counts both factors: rank 2 with 8 rows and 12 columns needs 2 * (8 + 12) = 40
        // outputs for 96 weights.
        const auto width = static_cast<std::int64_t>(target.rank)
                           * (static_cast<std::int64_t>(target.out_features) + target.rest_features);
        if (width != target.output_width)
            throw fail("low-rank target " + t + " has inconsistent output_width");
    }
    else if (target.output_width != target.numel)
    {
        throw fail("full target " + t + " must have output_width == numel");
    }
}

void Hypernetwork::_validate_target_layouts(const std::vector<Target>& targets)
{
    struct Range
    {
        const std::string* name;
        std::int64_t start;
        std::int64_t end;
    };
    std::vector<Range> ranges;
    ranges.reserve(targets.size());
    for (const Target& target : targets)
    {
        const std::int64_t end = static_cast<std::int64_t>(target.export_offset) + target.numel;
        if (end > std::numeric_limits<std::int32_t>::max())
            throw fail("target " + target.name + " export range exceeds supported size");
        ranges.push_back({ &target.name, target.export_offset, end });
    }
    // Once sorted by start, comparing neighbours is enough: if each range begins at or after the
    // end of the one before, no two overlap. The end is exclusive, so a range from 0 to 96 may be
    // followed by one starting at 96.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].start < ranges[i - 1].end)
            throw fail("targets " + *ranges[i - 1].name + " and " + *ranges[i].name + " overlap in export offsets");
}

// This is the strict check; ApplyConditioning doesn't call it and instead rounds and clamps switch
// values. Knobs need only be finite, and may lie outside min and max.
void Hypernetwork::ValidateParams(span<const float> raw) const
{
    if (raw.size() != param_specs.size())
        throw fail("expected " + std::to_string(param_specs.size()) + " raw params, found "
                   + std::to_string(raw.size()));
    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        const ParamSpec& spec = param_specs[i];
        const float v = raw[i];
        if (!std::isfinite(v))
            throw fail("raw parameter " + spec.name + " must be finite");
        if (!spec.is_switch())
            continue;
        if (!is_whole(v))
            throw fail("switch parameter " + spec.name + " index must be an integer");
        const auto n = spec.enum_names.size();
        if (v < 0.0f || v >= static_cast<float>(n))
            throw fail("switch parameter " + spec.name + " index must be within [0, " + std::to_string(n - 1) + "]");
    }
}

void Hypernetwork::_encode_params(span<const float> raw) const
{
    // Clearing first gives each switch a single 1 among zeros, and leaves channels at 0 when raw
    // is shorter than the specs.
    encoded_input.setZero();
    Eigen::Index offset = 0;
    for (std::size_t i = 0; i < param_specs.size() && i < raw.size(); ++i)
    {
        const ParamSpec& spec = param_specs[i];
        const float x = raw[i];
        if (spec.is_switch())
        {
            const auto n = static_cast<Eigen::Index>(spec.enum_names.size());
            // Nearest position, clamped; comparisons on the float keep NaN at position 0
            // instead of an undefined conversion.
            const float r = std::round(x);
            // With three positions 1.4 gives 1, 7 gives 2 and -3 gives 0.
            const Eigen::Index index =
                r >= static_cast<float>(n - 1) ? n - 1 : (r > 0.0f ? static_cast<Eigen::Index>(r) : 0);
            encoded_input[offset + index] = 1.0f;
            offset += n;
        }
        else
        {
            const float range = spec.max - spec.min;
            // A knob from -20 to 20 set to 10 becomes 30 / 40 * 2 - 1 = 0.5. The test for 0 avoids
            // a division by zero.
            encoded_input[offset] = range == 0.0f ? -1.0f : ((x - spec.min) / range) * 2.0f - 1.0f;
            offset += 1;
        }
    }
}

void Hypernetwork::ApplyConditioning(const std::vector<float>& base, span<const float> raw,
                                     std::vector<float>& out) const
{
    // All ranges are checked before out is touched, so a base that is too short leaves it
    // unchanged.
    for (const Target& target : targets)
        if (static_cast<std::size_t>(target.export_offset) + static_cast<std::size_t>(target.numel) > base.size())
            throw fail("target " + target.name + " export range exceeds base weight length");

    _encode_params(raw);
    // Starting from base each time keeps the changes of an earlier call from adding up, provided
    // out is a separate vector. When out already has the capacity, the copy allocates nothing.
    out = base;

    // Each layer reads the buffer the previous one wrote and writes the other.
    const float* x = encoded_input.data();
    Eigen::Index width = encoded_dim;
    bool intoA = true;
    for (const TrunkLayer& layer : trunk)
    {
        const Eigen::Index h = layer.weight.rows();
        Eigen::VectorXf& buffer = intoA ? trunk_a : trunk_b;
        auto y = buffer.head(h);
        // noalias skips Eigen's temporary, which is valid only because x never points into the
        // buffer being written.
        y.noalias() = layer.weight * Eigen::Map<const Eigen::VectorXf>(x, width);
        y += layer.bias;
        layer.activation->apply(buffer.data(), static_cast<long>(h));
        x = buffer.data();
        width = h;
        intoA = !intoA;
    }
    // With no hidden layers x is still the encoded input and this is a plain linear map.
    head_output.noalias() = final_weight * Eigen::Map<const Eigen::VectorXf>(x, width);
    head_output += final_bias;

    // Outputs are handed out in the order of the target list, whatever the export offsets are.
    Eigen::Index idx = 0;
    for (const Target& target : targets)
    {
        float* dst = out.data() + target.export_offset;
        if (!target.low_rank)
        {
            for (int k = 0; k < target.numel; ++k)
                dst[k] += head_output[idx + k];
        }
        else
        {
            const int R = target.rank, M = target.out_features, N = target.rest_features;
            auto factors = low_rank_factors.head(target.output_width);
            // The network gives a change to the factors, and anchor is the value they change from.
            // It must be added before the product, because the product of sums differs from a sum
            // of products.
            factors = head_output.segment(idx, target.output_width) + anchor.segment(idx, target.output_width);
            const Eigen::Map<const RowMatrix> U(factors.data(), M, R);
            // The first M * R factors form U and the next R * N form V. For M = 8, N = 12 and R =
            // 2 that is 16 and 24 of the 40 values.
            const Eigen::Map<const RowMatrix> V(factors.data() + static_cast<Eigen::Index>(M) * R, R, N);
            auto D = low_rank_delta.topLeftCorner(M, N);
            // A coefficient-wise product never asks for a blocking workspace, whatever the shape.
            D.noalias() = U.lazyProduct(V);
            // Rows of D lie as far apart as those of the full low_rank_delta, while the target's
            // rows are packed N apart, so the cells are added one by one.
            for (int r = 0; r < M; ++r)
                for (int c = 0; c < N; ++c)
                    dst[static_cast<std::size_t>(r) * static_cast<std::size_t>(N) + static_cast<std::size_t>(c)] +=
                        D(r, c);
        }
        idx += target.output_width;
    }
}
} // namespace nampar
