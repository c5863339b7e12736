/*
 * Decides whether a WaveNet config describes one fixed network shape, and builds a model
 * configuration for it if so. is_a2_shape walks the config from the outer object to its single
 * layer array and returns false at the first mismatch, so a wrongly typed value raises an error
 * only if the checks before it passed. The small helpers settle what a missing key, a null and a
 * wrong type each mean. create_a2_fast_config runs the same test again and keeps just the channel
 * count.
 */
#include "model/a2_fast.h"

#include "model/a2_fast_model.ipp"
#include "model/json_fields.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

namespace nam::wavenet::a2_fast
{
namespace
{
using json = nlohmann::json;

// Null means the key is missing; a key holding JSON null still gives a pointer, so callers that
// treat both alike test is_null themselves.
const json* find(const json& object, const char* key)
{
    if (!object.is_object())
        (void) object.at(key); // the library's type error for a layer array that is not an object
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool absent_or_null(const json& object, const char* key)
{
    const json* value = find(object, key);
    return value == nullptr || value->is_null();
}

// An integer read as the WaveNet reads it, so that the shape test and the WaveNet agree on
// every value.
double number_or(const json& object, const char* key, double fallback)
{
    // The fallback stands in for a missing key alone; a present null goes to read_int.
    const json* value = find(object, key);
    return value == nullptr ? fallback : static_cast<double>(tq::json_fields::read_int(*value, "WaveNet"));
}

bool bool_or(const json& object, const char* key, bool fallback)
{
    const json* value = find(object, key);
    return value == nullptr ? fallback : value->get<bool>();
}

// An empty array passes, which is why the caller also requires 23 elements.
bool all_none_strings(const json& value)
{
    if (!value.is_array())
        return false;
    for (const json& element : value)
        if (!element.is_string() || element.get<std::string>() != "none")
            return false;
    return true;
}

bool all_null(const json& value)
{
    if (!value.is_array())
        return false;
    for (const json& element : value)
        if (!element.is_null())
            return false;
    return true;
}

// Missing, null, false, or an object whose "active" is missing or false all count as inactive. A
// number, string or array does not, so the shape is refused.
bool film_inactive(const json& layerArray, const char* key)
{
    const json* value = find(layerArray, key);
    if (value == nullptr || value->is_null())
        return true;
    if (value->is_boolean())
        return !value->get<bool>();
    if (value->is_object())
        return !bool_or(*value, "active", false);
    return false;
}

bool matches_table(const json* value, const std::array<int, 23>& table)
{
    if (value == nullptr || !value->is_array() || value->size() != table.size())
        return false;
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const json& element = value->at(i);
        // Floating-point entries are refused even when equal: 6 matches, 6.0 does not.
        if (!element.is_number_integer() || element.get<std::int64_t>() != table[i])
            return false;
    }
    return true;
}

bool leaky_relu_001(const json& activation)
{
    if (!activation.is_object())
        return false;
    const auto type = activation.value("type", std::string());
    if (type != "LeakyReLU")
        return false;
    const json* slope = find(activation, "negative_slope");
    if (slope == nullptr)
        return false; // the default slope, 0, is not 0.01
    const double d = slope->is_number() ? slope->get<double>() : static_cast<double>(slope->get<int>());
    // Written so that NaN fails too; values beyond float range must be stopped here because
    // converting them to float is undefined.
    if (!(std::fabs(d) <= static_cast<double>(FLT_MAX)))
        return false;
    // Compared in float, where the double 0.01 rounds to exactly 0.01f; 0.011 is off by about
    // 0.001 and fails.
    return std::fabs(static_cast<float>(d) - 0.01f) <= 1e-7f;
}
} // namespace

bool is_a2_shape(const json& config, int* channels)
{
    if (!config.is_object())
        return false;
    const json* layers = find(config, "layers");
    if (layers == nullptr || !layers->is_array() || layers->size() != 1)
        return false;
    const json& la = layers->at(0);
    if (!absent_or_null(config, "head") || !absent_or_null(config, "condition_dsp"))
        return false;
    // Must be present and numeric, but any value fits the shape.
    const json* headScale = find(config, "head_scale");
    if (headScale == nullptr || !headScale->is_number())
        return false;
    if (number_or(config, "in_channels", 1) != 1)
        return false;
    // The fallback decides what a missing key means: 0 here makes it a mismatch, while the 1 for
    // "in_channels" lets it pass.
    if (number_or(la, "input_size", 0) != 1 || number_or(la, "condition_size", 0) != 1)
        return false;
    const double n = number_or(la, "channels", 0);
    // With 8 channels a bottleneck of 4 is refused, and so is 16 with 16.
    if (number_or(la, "bottleneck", 0) != n || (n != 8 && n != 3))
        return false;
    if (!matches_table(find(la, "kernel_sizes"), kKernelSizes) || !matches_table(find(la, "dilations"), kDilations))
        return false;

    const json* activation = find(la, "activation");
    if (activation == nullptr || !activation->is_array() || activation->size() != 23)
        return false;
    for (const json& element : *activation)
        if (!leaky_relu_001(element))
            return false;

    const json* gatingMode = find(la, "gating_mode");
    if (gatingMode != nullptr && !gatingMode->is_null() && !(all_none_strings(*gatingMode) && gatingMode->size() == 23))
        return false;
    const json* gated = find(la, "gated");
    if (gated != nullptr && gated->is_boolean() && gated->get<bool>())
        return false;
    const json* secondary = find(la, "secondary_activation");
    if (secondary != nullptr && !secondary->is_null() && !(all_null(*secondary) && secondary->size() == 23))
        return false;
    const json* head1x1 = find(la, "head1x1");
    if (head1x1 != nullptr && head1x1->is_object() && bool_or(*head1x1, "active", false))
        return false;
    // Unlike "head1x1", which must not be active, this one has to be present and explicitly
    // active.
    const json* layer1x1 = find(la, "layer1x1");
    if (layer1x1 == nullptr || !layer1x1->is_object() || !bool_or(*layer1x1, "active", false)
        || number_or(*layer1x1, "groups", 1) != 1)
        return false;
    const json* head = find(la, "head");
    if (head == nullptr || !head->is_object() || number_or(*head, "out_channels", 0) != 1
        || number_or(*head, "kernel_size", 0) != 16 || number_or(*head, "head_dilation", 1) != 1
        || !bool_or(*head, "bias", false))
        return false;
    for (const char* key : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" })
        if (!film_inactive(la, key))
            return false;
    if (number_or(la, "groups_input", 1) != 1 || number_or(la, "groups_input_mixin", 1) != 1)
        return false;
    if (!absent_or_null(la, "slimmable"))
        return false;

    // Written only after every check has passed, so the caller's value is untouched on false or on
    // an exception.
    if (channels != nullptr)
        *channels = static_cast<int>(n);
    return true;
}

std::unique_ptr<ModelConfig> create_a2_fast_config(const json& config, double /*sampleRate*/)
{
    int channels = 0;
    // Type errors raised by the shape test pass through unchanged; only a plain mismatch becomes
    // this runtime_error.
    if (!is_a2_shape(config, &channels))
        throw std::runtime_error("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<A2FastConfig>(channels);
}
} // namespace nam::wavenet::a2_fast
