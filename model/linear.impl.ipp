// Definitions shared by both Linear twins: configuration parsing and construction checks.
// See model/dsp.decl.ipp for how the two namespaces are made.
#include "model/budget.h"
#include "model/in_pieces.h"
#include "model/json_fields.h"
#include "model/simd_warnings.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>
#include <string>

TQ_SIMD_WARNINGS_OFF
namespace TQ_MODEL_NS
{
namespace linear
{
namespace
{
constexpr const char* kArchitecture = "Linear";
} // namespace

LinearImplementation parse_implementation(const std::string& name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (lower == "auto")
        return LinearImplementation::Auto;
    if (lower == "direct" || lower == "legacy" || lower == "old")
        return LinearImplementation::Direct;
    if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
        return LinearImplementation::PartitionedFFT;
    throw std::runtime_error("Unsupported Linear implementation: " + name);
}

LinearConfig parse_config_json(const nlohmann::json& config)
{
    namespace fields = tq::json_fields;
    LinearConfig parsed;
    parsed.receptive_field = fields::required_int(config, "receptive_field", kArchitecture);
    parsed.bias = fields::required_bool(config, "bias", kArchitecture);
    parsed.in_channels = fields::optional_int(config, "in_channels", 1, kArchitecture);
    parsed.out_channels = fields::optional_int(config, "out_channels", 1, kArchitecture);
    parsed.implementation =
        parse_implementation(fields::optional_string(config, "implementation", "auto", kArchitecture));
    return parsed;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double)
{
    return std::make_unique<LinearConfig>(parse_config_json(config));
}

std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, double sampleRate)
{
    return std::make_unique<Linear>(in_channels, out_channels, receptive_field, bias, weights, sampleRate,
                                    implementation);
}
} // namespace linear

namespace
{
// Histories hold receptive_field + 32 x block samples, indexed by int in places: a receptive
// field beyond this bound cannot be held even for one-sample blocks.
constexpr std::int64_t kMaxHistory = std::numeric_limits<int>::max();

std::int64_t checkedReceptiveField(int receptive_field)
{
    if (receptive_field <= 0)
        throw std::runtime_error("Linear receptive_field must be positive (got " + std::to_string(receptive_field)
                                 + ")");
    if (32 * static_cast<std::int64_t>(receptive_field) + receptive_field >= kMaxHistory)
        throw std::length_error("Linear input buffer is too large");
    return receptive_field;
}

// Views for a dot product of a reversed response with the history ending at `last`.
inline float dotReversed(const std::vector<float>& reversed, int taps, const float* history, std::int64_t last)
{
    const Eigen::Map<const Eigen::VectorXf> weights(reversed.data(), taps);
    const Eigen::Map<const Eigen::VectorXf> samples(history + (last - taps + 1), taps);
    return weights.dot(samples);
}
} // namespace
} // namespace TQ_MODEL_NS
TQ_SIMD_WARNINGS_ON

TQ_SIMD_WARNINGS_OFF
#if TQ_MODEL_PARAMETRIC
#include "model/linear_uniform.impl.ipp"
#else
#include "model/linear_tiered.impl.ipp"
#endif
TQ_SIMD_WARNINGS_ON
