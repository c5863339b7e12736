#include "catalogue/JsonReader.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

namespace t3k::json
{
namespace
{
// Builds the values on an explicit stack while nlohmann's parser, which does not recurse
// either, walks the text. Returning false stops the parser at once.
class VarBuilder final : public nlohmann::json_sax<nlohmann::json>
{
public:
    juce::var result;

    bool null() override { return add(juce::var()); }
    bool boolean(bool value) override { return add(juce::var(value)); }
    bool number_integer(number_integer_t value) override
    {
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            return add(juce::var((int) value));
        return add(juce::var((juce::int64) value));
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        if (value <= (number_unsigned_t) std::numeric_limits<int>::max())
            return add(juce::var((int) value));
        if (value <= (number_unsigned_t) std::numeric_limits<juce::int64>::max())
            return add(juce::var((juce::int64) value));
        return add(juce::var((double) value));
    }
    bool number_float(number_float_t value, const string_t&) override { return add(juce::var(value)); }
    bool string(string_t& value) override
    {
        return add(juce::var(juce::String::fromUTF8(value.data(), (int) value.size())));
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(juce::var(new juce::DynamicObject())); }
    bool key(string_t& value) override
    {
        // An empty name is no identifier; such a reply is refused as a whole.
        pendingKey = juce::String::fromUTF8(value.data(), (int) value.size());
        return pendingKey.isNotEmpty();
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(juce::var(juce::Array<juce::var>())); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Level
    {
        juce::var container;
        juce::String key; ///< the key this object or array goes under in its parent
    };

    bool open(juce::var container)
    {
        if ((int) stack.size() >= maxReplyDepth)
            return false;
        stack.push_back({ std::move(container), pendingKey });
        pendingKey = {};
        return true;
    }

    bool close()
    {
        auto done = std::move(stack.back());
        stack.pop_back();
        pendingKey = done.key;
        return add(std::move(done.container));
    }

    bool add(juce::var value)
    {
        if (stack.empty())
        {
            result = std::move(value);
            return true;
        }
        auto& parent = stack.back().container;
        if (auto* array = parent.getArray())
            array->add(std::move(value));
        else
            parent.getDynamicObject()->setProperty(juce::Identifier(pendingKey), std::move(value));
        pendingKey = {};
        return true;
    }

    std::vector<Level> stack;
    juce::String pendingKey;
};
} // namespace

juce::var read(const void* data, std::size_t size)
{
    if (data == nullptr || size == 0 || size > maxReplyBytes)
        return {};
    const auto* begin = static_cast<const char*>(data);
    VarBuilder builder;
    bool ok = false;
    try
    {
        ok = nlohmann::json::sax_parse(begin, begin + size, &builder);
    }
    catch (const std::exception&)
    {
        ok = false;
    }
    // Every reply the client reads is an object or an array; a bare value is no reply.
    if (!ok || !(builder.result.isObject() || builder.result.isArray()))
        return {};
    return builder.result;
}
} // namespace t3k::json
