/*
 * Turns a juce::var tree into strict JSON and proves the text before handing it out. `write`
 * collects UTF-8 bytes in one std::string through the recursive `append`, which passes texts and
 * member names to `appendString` and doubles to `appendDouble`. A false from any of them abandons
 * the whole result, since the string may then end in the middle of a value. The finished bytes go
 * through `read`, and `sameValues` must find the outcome equal to the input before the caller's
 * string is filled.
 */
#include "catalogue/JsonWriter.h"

#include "base/StrictUtf8.h"
#include "catalogue/JsonReader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace t3k::json
{
namespace
{

bool appendString(std::string& out, const juce::String& text)
{
    static const char* const hex = "0123456789abcdef";
    out += '"';
    for (const auto c : text)
    {
        // Unsigned, because the character type may be signed: a negative value then lands above
        // 0x10ffff and is refused.
        const auto u = static_cast<juce::uint32>(c);
        // A surrogate half or a value past the last plane has no UTF-8 form a reader accepts.
        if ((u >= 0xd800 && u <= 0xdfff) || u > 0x10ffff)
            return false;
        switch (u)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20)
                {
                    out += "\\u00";
                    out += hex[u >> 4];
                    out += hex[u & 15];
                }
                else
                    tq::outside::appendUtf8(out, static_cast<std::uint32_t>(c));
                break;
        }
    }
    out += '"';
    return true;
}

bool appendDouble(std::string& out, double value)
{
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(value))
        return false;
    char buffer[64];
    // Without a precision this gives the shortest text that reads back as the same double, such as
    // 0.1. No terminator is written, so `end` bounds it.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    if (error != std::errc())
        return false;
    const std::string number(buffer, end);
    out += number;
    // "100" would come back as an integer.
    if (number.find_first_of(".eE") == std::string::npos)
        out += ".0";
    return true;
}

// `depth` is that of the line about to start: one more than the container's for a member, the
// container's own for its closing bracket. Depth 2 gives four spaces.
void newLine(std::string& out, Layout layout, int depth)
{
    if (layout == Layout::lines)
    {
        out += "\r\n";
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
}

bool append(std::string& out, const juce::var& value, Layout layout, int depth)
{
    // Deeper than the reader goes is refused anyway; it also ends an object that holds itself.
    if (depth > maxReplyDepth)
        return false;
    if (value.isVoid())
        out += "null";
    else if (value.isBool())
        out += static_cast<bool>(value) ? "true" : "false";
    else if (value.isInt())
        out += std::to_string(static_cast<int>(value));
    else if (value.isInt64())
        out += std::to_string(static_cast<juce::int64>(value));
    else if (value.isDouble())
        return appendDouble(out, static_cast<double>(value));
    else if (value.isString())
        return appendString(out, value.toString());
    else if (const auto* array = value.getArray())
    {
        out += '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ',';
            newLine(out, layout, depth + 1);
            if (!append(out, array->getReference(i), layout, depth + 1))
                return false;
        }
        // An empty container stays "[]" or "{}" in both layouts.
        if (!array->isEmpty())
            newLine(out, layout, depth);
        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        out += '{';
        for (int i = 0; i < properties.size(); ++i)
        {
            if (i > 0)
                out += ',';
            newLine(out, layout, depth + 1);
            if (!appendString(out, properties.getName(i).toString()))
                return false;
            out += layout == Layout::lines ? ": " : ":";
            if (!append(out, *properties.getVarPointerAt(i), layout, depth + 1))
                return false;
        }
        if (!properties.isEmpty())
            newLine(out, layout, depth);
        out += '}';
    }
    else
        return false; // undefined, a method, binary data or an object of another kind
    return true;
}
} // namespace

bool write(const juce::var& value, juce::String& text, Layout layout)
{
    text = {};
    std::string out;
    // `read` accepts only an object or array at the top, so a bare number or text is refused here.
    if (!(value.isObject() || value.isArray()) || !append(out, value, layout, 0))
        return false;
    // A text that `read` refuses comes back void, which never equals an object or array, so this
    // one test also enforces the caps on length and names that `append` does not check.
    if (!sameValues(read(out.data(), out.size()), value))
        return false;
    // The size fits an int, as `read` has just accepted it under `maxReplyBytes`.
    text = juce::String::fromUTF8(out.data(), static_cast<int>(out.size()));
    return true;
}

// Each block settles its type as soon as either side has it, so later blocks need not consider it.
bool sameValues(const juce::var& a, const juce::var& b)
{
    const bool aInteger = a.isInt() || a.isInt64();
    const bool bInteger = b.isInt() || b.isInt64();
    // An int 5 matches an int64 5 but not a double 5.0, which is why `appendDouble` adds ".0".
    if (aInteger || bInteger)
        return aInteger && bInteger && static_cast<juce::int64>(a) == static_cast<juce::int64>(b);
    if (a.isVoid() || b.isVoid())
        return a.isVoid() && b.isVoid();
    if (a.isBool() || b.isBool())
        return a.isBool() && b.isBool() && static_cast<bool>(a) == static_cast<bool>(b);
    if (a.isDouble() || b.isDouble())
        return a.isDouble() && b.isDouble() && static_cast<double>(a) == static_cast<double>(b);
    if (a.isString() || b.isString())
    {
        // Byte for byte: JUCE's comparison decodes both sides, so a text that is not strict
        // UTF-8 would match its repaired copy.
        if (!a.isString() || !b.isString())
            return false;
        const auto x = a.toString();
        const auto y = b.toString();
        const auto size = x.getNumBytesAsUTF8();
        // Equal lengths come first, so memcmp stays within both texts.
        return size == y.getNumBytesAsUTF8() && std::memcmp(x.toRawUTF8(), y.toRawUTF8(), size) == 0;
    }
    if (a.isArray() || b.isArray())
    {
        const auto* x = a.getArray();
        const auto* y = b.getArray();
        if (x == nullptr || y == nullptr || x->size() != y->size())
            return false;
        for (int i = 0; i < x->size(); ++i)
            if (!sameValues(x->getReference(i), y->getReference(i)))
                return false;
        return true;
    }
    // Undefined values, methods and binary data end here with a null pointer and match nothing,
    // not even themselves.
    auto* x = a.getDynamicObject();
    auto* y = b.getDynamicObject();
    if (x == nullptr || y == nullptr)
        return false;
    const auto& p = x->getProperties();
    const auto& q = y->getProperties();
    if (p.size() != q.size())
        return false;
    // Names are compared by position: the same members in another order count as different.
    for (int i = 0; i < p.size(); ++i)
        if (p.getName(i) != q.getName(i) || !sameValues(*p.getVarPointerAt(i), *q.getVarPointerAt(i)))
            return false;
    return true;
}
} // namespace t3k::json
