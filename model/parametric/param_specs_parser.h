#pragma once
// Reading the "params" list of a parametric model file into parameter specs.
#include "model/parametric/param_specs.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace nampar
{
/** Reads and validates the "params" list of a parametric configuration, in file order. Every
    message begins with the architecture name; throws std::runtime_error, or the JSON library's
    type error for a value of the wrong JSON type. Loader thread. */
std::vector<ParamSpec> parse_param_specs(const nlohmann::json& config, const std::string& architecture);
} // namespace nampar
