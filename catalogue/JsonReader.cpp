#include "catalogue/JsonReader.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace t3k::json
{
namespace
{
// What JUCE's values take from the heap, a little above the allocations themselves so that the
// reckoning stays on the safe side: a DynamicObject or an array's holder, a string's text with
// its header, and a name's pooled copy beside the one in `names`.
constexpr std::size_t containerCost = 64;
constexpr std::size_t stringCost = 48;
constexpr std::size_t nameCost = 128;

// A juce::String ends at a NUL, so "A\u0000B" would arrive as "A": a token cut to what passes
// as one, a name cut to another name. Each NUL becomes U+FFFD instead, which keeps the text
// whole and is neither a token's character nor in any name the service uses.
void replaceNuls(std::string& text)
{
    if (text.find('\0') == std::string::npos)
        return;
    std::string replaced;
    replaced.reserve(text.size() + 16);
    for (const char c : text)
    {
        if (c == '\0')
            replaced += "\xef\xbf\xbd";
        else
            replaced += c;
    }
    text = std::move(replaced);
}

// Builds the values on an explicit stack while nlohmann's parser, which does not recurse
// either, walks the text. Returning false stops the parser at once.
class VarBuilder final : public nlohmann::json_sax<nlohmann::json>
{
public:
    explicit VarBuilder(std::size_t textBytes) : budget(textBytes * maxHeldPerReplyByte + heldAllowance) {}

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
        replaceNuls(value);
        if (!value.empty() && !hold(stringCost + value.size()))
            return false;
        return add(juce::var(juce::String::fromUTF8(value.data(), (int) value.size())));
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override
    {
        return hold(containerCost)
               && open(juce::var(new juce::DynamicObject()), sizeof(juce::NamedValueSet::NamedValue));
    }
    bool key(string_t& value) override
    {
        replaceNuls(value);
        // An empty name is no identifier; such a reply is refused as a whole.
        pendingKey = juce::String::fromUTF8(value.data(), (int) value.size());
        if (pendingKey.isEmpty())
            return false;
        // Counted before the name reaches JUCE's pool, where it would stay.
        if (names.find(value) == names.end())
        {
            if (names.size() >= maxReplyNames || !hold(nameCost + 2 * value.size()))
                return false;
            names.insert(value);
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override
    {
        return hold(containerCost) && open(juce::var(juce::Array<juce::var>()), sizeof(juce::var));
    }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Level
    {
        juce::var container;
        juce::String key;         ///< the key this object or array goes under in its parent
        std::size_t elementBytes; ///< one element of its storage: a var, or a name and a var
        int capacity = 0;         ///< elements its storage has room for, grown as JUCE grows it
    };

    bool open(juce::var container, std::size_t elementBytes)
    {
        if ((int) stack.size() >= maxReplyDepth)
            return false;
        stack.push_back({ std::move(container), pendingKey, elementBytes });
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
        auto& level = stack.back();
        if (auto* array = level.container.getArray())
        {
            if (!reserve(level, array->size() + 1))
                return false;
            array->add(std::move(value));
        }
        else
        {
            // Whether a name is new shows only once it is set; an object's storage stays small
            // anyway, at most `maxReplyNames` names.
            auto* object = level.container.getDynamicObject();
            object->setProperty(juce::Identifier(pendingKey), std::move(value));
            if (!reserve(level, object->getProperties().size()))
                return false;
        }
        pendingKey = {};
        return true;
    }

    // Reckons with the storage a container grows to for `size` elements. JUCE's arrays grow by
    // half their size plus eight elements at a time, and hold the old storage and the new one
    // both while the elements move.
    bool reserve(Level& level, int size)
    {
        if (size <= level.capacity)
            return true;
        const int grown = (size + size / 2 + 8) & ~7;
        if (held + (std::size_t) grown * level.elementBytes > budget)
            return false;
        held += (std::size_t)(grown - level.capacity) * level.elementBytes;
        level.capacity = grown;
        return true;
    }

    // Adds to the reckoning of what the values hold; false once that passes the budget.
    bool hold(std::size_t bytes)
    {
        held += bytes;
        return held <= budget;
    }

    std::vector<Level> stack;
    juce::String pendingKey;
    std::unordered_set<std::string> names;
    const std::size_t budget;
    std::size_t held = 0;
};
} // namespace

juce::var read(const void* data, std::size_t size)
{
    if (data == nullptr || size == 0 || size > maxReplyBytes)
        return {};
    const auto* begin = static_cast<const char*>(data);
    VarBuilder builder(size);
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
