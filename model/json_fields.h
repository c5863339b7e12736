#pragma once
// Typed reads of an architecture's "config" object. Every failure names the architecture and
// the key, so a broken model file says what is wrong instead of reading a missing value.
// Integers follow one rule everywhere (read_int). A key that is present with the wrong JSON type
// throws the JSON library's type_error (its message still names architecture and key); a missing
// required key throws std::runtime_error.

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace tq::json_fields
{
/** Throws unless the config is a JSON object. */
inline void require_object(const nlohmann::json& config, const std::string& architecture)
{
    if (!config.is_object())
        throw std::runtime_error(architecture + " config must be a JSON object");
}

/** True when the object has the key (any value, null included). */
inline bool has(const nlohmann::json& config, const char* key)
{
    return config.is_object() && config.contains(key);
}

/** Throws the JSON library's type error with this message, which names the key (the library's
    own text does not). */
[[noreturn]] inline void throw_type_error(const std::string& what)
{
    throw nlohmann::json::type_error::create(302, what, nullptr);
}

/** A whole number as message text. */
inline std::string str(std::int64_t value)
{
    return std::to_string(value);
}

inline nlohmann::json::type_error wrong_type(const std::string& architecture, const char* key, const char* expected,
                                             const nlohmann::json& value)
{
    return nlohmann::json::type_error::create(
        302, architecture + " config: \"" + key + "\" must be " + expected + ", but is " + value.type_name(), nullptr);
}

/** The one way integers are read from model files: the JSON library's number conversion,
    without its undefined behaviour. A fraction is truncated toward zero and a boolean reads as
    0 or 1; any other type fails with the library's type error, "type must be number, but is "
    and the type name (after `what`, e.g. `"channels"`, when one is given). A value outside the
    int range is refused with std::runtime_error instead of being cast. */
int read_int(const nlohmann::json& value, const std::string& architecture, const std::string& what = {});

/** A required integer key. */
inline int required_int(const nlohmann::json& config, const char* key, const std::string& architecture)
{
    require_object(config, architecture);
    if (!config.contains(key))
        throw std::runtime_error(architecture + " config is missing \"" + key + "\"");
    return read_int(config.at(key), architecture, std::string("\"") + key + "\"");
}

/** An optional integer key; absent gives the default. */
inline int optional_int(const nlohmann::json& config, const char* key, int fallback, const std::string& architecture)
{
    require_object(config, architecture);
    if (!config.contains(key))
        return fallback;
    return read_int(config.at(key), architecture, std::string("\"") + key + "\"");
}

/** A required boolean key. */
inline bool required_bool(const nlohmann::json& config, const char* key, const std::string& architecture)
{
    require_object(config, architecture);
    if (!config.contains(key))
        throw std::runtime_error(architecture + " config is missing \"" + key + "\"");
    const auto& value = config.at(key);
    if (!value.is_boolean())
        throw wrong_type(architecture, key, "a boolean", value);
    return value.get<bool>();
}

/** An optional string key; absent gives the default. */
inline std::string optional_string(const nlohmann::json& config, const char* key, const std::string& fallback,
                                   const std::string& architecture)
{
    require_object(config, architecture);
    if (!config.contains(key))
        return fallback;
    const auto& value = config.at(key);
    if (!value.is_string())
        throw wrong_type(architecture, key, "a string", value);
    return value.get<std::string>();
}
} // namespace tq::json_fields
