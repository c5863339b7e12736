#include "model/model_text.h"

#include <stdexcept>

namespace nam
{
void check_model_text_size(std::uint64_t bytes)
{
    if (bytes > MAX_MODEL_TEXT_BYTES)
        throw std::runtime_error("Model file is " + std::to_string(bytes) + " bytes, more than the limit of "
                                 + std::to_string(MAX_MODEL_TEXT_BYTES) + " bytes.");
}

nlohmann::json parse_model_text(const char* begin, const char* end)
{
    check_model_text_size(static_cast<std::uint64_t>(end - begin));

    // The library parses without recursion, but it builds values as it goes: the depth is
    // checked as each array or object opens, so nothing deeper than the limit is ever built.
    // `depth` counts the containers around the one that opens.
    const nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start
             || event == nlohmann::json::parse_event_t::array_start)
            && depth >= MAX_MODEL_JSON_DEPTH)
            throw std::runtime_error("Model file nests arrays and objects deeper than "
                                     + std::to_string(MAX_MODEL_JSON_DEPTH) + " levels.");
        return true;
    };
    return nlohmann::json::parse(begin, end, limitDepth);
}

nlohmann::json parse_model_text(const std::string& text)
{
    return parse_model_text(text.data(), text.data() + text.size());
}
} // namespace nam
