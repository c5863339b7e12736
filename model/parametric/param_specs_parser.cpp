/*
 * Turns the "params" array of a model configuration into a list of ParamSpec and stops at the
 * first entry that breaks a rule. An entry goes through two stages: its fields are read with JSON
 * type checks, then the values are checked against each other, with further rules for switches.
 * Wrong JSON types are reported through throw_type_error, broken rules as std::runtime_error. The
 * list is returned only after the last entry has passed, so a caller gets no partial result.
 */
#include "model/parametric/param_specs_parser.h"

#include "model/json_fields.h"

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

namespace nampar
{
namespace
{
using json = nlohmann::json;

using tq::json_fields::throw_type_error;

// A number read as float; values beyond the float range become infinite (and are then refused
// as non-finite) instead of taking the undefined narrowing conversion.
float readFloat(const json& value, const std::string& label, const char* key)
{
    if (!value.is_number())
        throw_type_error(label + ": '" + key + "' must be a number, but is " + value.type_name() + ".");
    const double v = value.get<double>();
    if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
        return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    // Later checks see the rounded float, not the file's number: a min of 16777216 and a max of
    // 16777217 both become 16777216 and then fail min < max.
    return static_cast<float>(v);
}

std::string readString(const json& value, const std::string& label, const char* key)
{
    if (!value.is_string())
        throw_type_error(label + ": '" + key + "' must be a string, but is " + value.type_name() + ".");
    return value.get<std::string>();
}

// Infinity would pass as whole, since its floor is itself; the finiteness check must therefore run
// before this one.
bool isWhole(float v)
{
    return std::floor(v) == v;
}
} // namespace

std::vector<ParamSpec> parse_param_specs(const nlohmann::json& config, const std::string& architecture)
{
    const std::string& A = architecture;
    if (!config.is_object() || !config.contains("params"))
        throw std::runtime_error(A + " config missing 'params' array.");
    const json& params = config.at("params");
    if (!params.is_array())
        throw std::runtime_error(A + " config: 'params' must be an array of objects.");
    if (params.empty())
        throw std::runtime_error(A + " config: 'params' array must contain at least one parameter.");

    std::vector<ParamSpec> specs;
    specs.reserve(params.size());
    std::set<std::string> names;
    for (std::size_t i = 0; i < params.size(); ++i)
    {
        const json& element = params.at(i);
        // Messages identify the entry by its index until the name has been read and found
        // non-empty; after that they quote the name.
        const std::string P = A + " config: params[" + std::to_string(i) + "]";
        if (!element.is_object())
            throw std::runtime_error(P + " must be an object.");
        if (!element.contains("name") || !element.contains("min") || !element.contains("max")
            || !element.contains("default"))
            throw std::runtime_error(P + " must define name/min/max/default.");

        ParamSpec spec;
        spec.name = readString(element.at("name"), P, "name");
        spec.min = readFloat(element.at("min"), P, "min");
        spec.max = readFloat(element.at("max"), P, "max");
        spec.default_value = readFloat(element.at("default"), P, "default");
        // A missing "type" means a knob, but a null one is a type error. "enum_names" is more
        // lenient: null counts as absent.
        spec.type = element.contains("type") ? readString(element.at("type"), P, "type") : "continuous";
        if (element.contains("enum_names") && !element.at("enum_names").is_null())
        {
            const json& list = element.at("enum_names");
            if (!list.is_array())
                throw_type_error(P + ": 'enum_names' must be an array of strings, but is " + list.type_name() + ".");
            for (const json& item : list)
                spec.enum_names.push_back(readString(item, P, "enum_names"));
        }

        if (spec.name.empty())
            throw std::runtime_error(P + " name must be non-empty.");
        const std::string Q = A + " config: param '" + spec.name + "'";
        if (!names.insert(spec.name).second)
            throw std::runtime_error(Q + " duplicates an earlier parameter name.");
        // Must precede the range checks: comparisons with NaN are false, so a NaN bound would slip
        // through both of them. This also catches the infinities readFloat returns for oversized
        // numbers.
        if (!std::isfinite(spec.min) || !std::isfinite(spec.max) || !std::isfinite(spec.default_value))
            throw std::runtime_error(Q + " has non-finite min/max/default.");
        if (spec.min >= spec.max)
            throw std::runtime_error(Q + " must satisfy min < max.");
        if (spec.default_value < spec.min || spec.default_value > spec.max)
            throw std::runtime_error(Q + " default must lie within [min, max].");

        if (spec.type == "continuous")
        {
            if (!spec.enum_names.empty())
                throw std::runtime_error(Q + " is continuous and cannot define enum_names.");
        }
        else if (spec.type == "switch")
        {
            const std::size_t n = spec.enum_names.size();
            if (n < 2)
                throw std::runtime_error(Q + " switch parameters require at least two enum_names.");
            std::set<std::string> positions;
            for (const auto& position : spec.enum_names)
                if (position.empty() || !positions.insert(position).second)
                    throw std::runtime_error(Q + " enum_names must be non-empty and unique.");
            if (!isWhole(spec.min) || !isWhole(spec.max) || !isWhole(spec.default_value))
                throw std::runtime_error(Q + " switch min/max/default must be integer indices.");
            // The range follows from the number of names: three positions need min 0 and max 2, as
            // 3 == 2 + 1. The sum is done in double because a float cannot represent every whole
            // number above 16777216.
            if (spec.min != 0.0f || static_cast<double>(n) != static_cast<double>(spec.max) + 1.0)
                throw std::runtime_error(Q + " switch range must be [0, " + std::to_string(n - 1) + "].");
            if (spec.default_value < 0.0f || static_cast<double>(spec.default_value) >= static_cast<double>(n))
                throw std::runtime_error(Q + " default switch index must lie within range.");
        }
        else
            throw std::runtime_error(Q + " has unsupported type '" + spec.type + "'.");
        specs.push_back(std::move(spec));
    }
    return specs;
}
} // namespace nampar
