/*
 * Converts a JSON number or boolean to int, checking the range of each number before its cast.
 * Whatever matches no branch, null and strings included, ends in the type error.
 */
#include "model/json_fields.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace tq::json_fields
{
int read_int(const nlohmann::json& value, const std::string& architecture, const std::string& what)
{
    const auto outOfRange = [&] {
        return std::runtime_error(architecture + " config: " + (what.empty() ? std::string("number") : what) + " "
                                  + value.dump() + " is out of int range");
    };
    // Must come before the is_number_integer test, which is also true for unsigned values: read as
    // int64, 18446744073709551615 would become -1 and pass the range check.
    if (value.is_number_unsigned())
    {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            throw outOfRange();
        return static_cast<int>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer())
    {
        const auto v = value.get<std::int64_t>();
        if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
            throw outOfRange();
        return static_cast<int>(v);
    }
    if (value.is_number_float())
    {
        const double v = std::trunc(value.get<double>());
        // Truncating before the check lets 2147483647.9 through as 2147483647, while 2147483648.0
        // is refused. The negated form also refuses NaN, which fails both comparisons.
        if (!(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()))
            throw outOfRange();
        return static_cast<int>(v);
    }
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    throw nlohmann::json::type_error::create(302,
                                             (what.empty() ? std::string() : architecture + " config: " + what + " ")
                                                 + "type must be number, but is " + value.type_name(),
                                             nullptr);
}
} // namespace tq::json_fields
