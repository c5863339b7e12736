#include "model/model_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace nam
{
namespace
{
using json = nlohmann::json;

bool isBlankChar(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigitChar(char c)
{
    return c >= '0' && c <= '9';
}

const char* skipBlankChars(const char* p, const char* end)
{
    while (p != end && isBlankChar(*p))
        ++p;
    return p;
}

// Past a string at `p` (on its opening quote), or nullptr; `escaped` tells whether it holds a
// backslash.
const char* skipJsonString(const char* p, const char* end, bool& escaped)
{
    escaped = false;
    for (++p; p != end; ++p)
    {
        if (*p == '"')
            return p + 1;
        if (*p == '\\')
        {
            escaped = true;
            if (++p == end)
                return nullptr;
        }
    }
    return nullptr;
}

// --- The bounds of depth and count --------------------------------------------------------
//
// The bounds are checked without a parser callback: any callback makes the library build its
// values through its callback parser, which looks over the whole enclosing array or object each
// time an object inside it closes, so that a text of many small objects takes time quadratic in
// their number. A walk over the bytes counts brackets and values outside strings instead. Up to
// the first fault of a text it sees the values the library sees, so a text that it finds within
// the bounds cannot pass them in the library either, and is parsed plainly.

// Where the walk finds an array or object opening deeper than MAX_MODEL_JSON_DEPTH or the value
// after the first MAX_MODEL_JSON_VALUES; nullptr when neither.
const char* firstPointBeyondBounds(const char* p, const char* end)
{
    int depth = 0;
    std::size_t values = 0;
    bool inScalar = false; // inside a number, true, false or null
    bool escaped = false;
    while (p != end)
    {
        const char c = *p;
        if (c == '"')
        {
            if (++values > MAX_MODEL_JSON_VALUES)
                return p;
            inScalar = false;
            p = skipJsonString(p, end, escaped);
            if (p == nullptr)
                return nullptr; // the text ends inside a string: nothing follows it
            continue;
        }
        if (c == '[' || c == '{')
        {
            if (depth >= MAX_MODEL_JSON_DEPTH || ++values > MAX_MODEL_JSON_VALUES)
                return p;
            ++depth;
            inScalar = false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
            inScalar = false;
        }
        else if (c == ',' || c == ':' || isBlankChar(c))
        {
            inScalar = false;
        }
        else if (!inScalar)
        {
            if (++values > MAX_MODEL_JSON_VALUES)
                return p;
            inScalar = true;
        }
        ++p;
    }
    return nullptr;
}

// Follows the library's parse of a text that the walk found beyond a bound, building nothing: it
// throws at the value beyond the bound, or the library's own error first when the text breaks
// before it, just as the library's parse would have ended.
struct BoundsCheck
{
    int depth = 0; // the arrays and objects around the next value
    std::size_t values = 0;

    bool null() { return count(); }
    bool boolean(bool) { return count(); }
    bool number_integer(json::number_integer_t) { return count(); }
    bool number_unsigned(json::number_unsigned_t) { return count(); }
    bool number_float(json::number_float_t, const json::string_t&) { return count(); }
    bool string(json::string_t&) { return count(); }
    bool binary(json::binary_t&) { return count(); }
    bool key(json::string_t&) { return count(); }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

    bool open()
    {
        if (depth >= MAX_MODEL_JSON_DEPTH)
            throw std::runtime_error("Model file nests arrays and objects deeper than "
                                     + std::to_string(MAX_MODEL_JSON_DEPTH) + " levels.");
        ++depth;
        return count();
    }
    bool close()
    {
        --depth;
        return true;
    }
    bool count()
    {
        if (++values > MAX_MODEL_JSON_VALUES)
            throw std::runtime_error("Model file holds more than " + std::to_string(MAX_MODEL_JSON_VALUES)
                                     + " values outside a plain \"weights\" list.");
        return true;
    }
};

json parseWithinBounds(const char* begin, const char* end)
{
    if (firstPointBeyondBounds(begin, end) != nullptr)
    {
        BoundsCheck check;
        json::sax_parse(begin, end, &check);
    }
    return json::parse(begin, end);
}

// --- The weights list, read apart -----------------------------------------------------------
//
// Nearly all of a model text is its top-level "weights" list, and the JSON library reads each of
// its numbers through a copy and strtod and keeps it as a JSON value: most of a load's time. The
// list is read here by hand instead and the rest of the text, with an empty list in its place,
// by the library. Whatever is not plainly a list of numbers in a plain object (an escaped key, a
// second "weights", any fault of the text) is left to the library alone, which so gives
// its own result and its own error. Swapping one complete array for another keeps a text valid
// or invalid as it was, so the library checks the rest of the text exactly.

// A JSON number as the library keeps it: non-negative whole numbers unsigned, negative ones
// signed, a number with a fraction or exponent or beyond 64 bits as a double.
struct JsonNumber
{
    enum class Kind
    {
        Unsigned,
        Integer,
        Float,
    };
    Kind kind = Kind::Float;
    std::uint64_t unsignedValue = 0;
    std::int64_t integerValue = 0;
    double floatValue = 0.0;

    json toJson() const
    {
        if (kind == Kind::Unsigned)
            return json(unsignedValue);
        if (kind == Kind::Integer)
            return json(integerValue);
        return json(floatValue);
    }
    // As the library's get<double>() converts it.
    double toDouble() const
    {
        if (kind == Kind::Unsigned)
            return static_cast<double>(unsignedValue);
        if (kind == Kind::Integer)
            return static_cast<double>(integerValue);
        return floatValue;
    }
};

// Reads one number in JSON's grammar at `p`; nullptr when there is none. std::from_chars rounds
// correctly as strtod does, so each double is the library's, bit for bit. A number beyond the
// double range, which the library refuses, is not read here, nor one that from_chars calls out
// of range below it.
const char* readJsonNumber(const char* p, const char* end, JsonNumber& number)
{
    const char* const start = p;
    bool whole = true;
    if (p != end && *p == '-')
        ++p;
    if (p == end || !isDigitChar(*p))
        return nullptr;
    if (*p++ != '0')
        while (p != end && isDigitChar(*p))
            ++p;
    if (p != end && *p == '.')
    {
        whole = false;
        if (++p == end || !isDigitChar(*p))
            return nullptr;
        while (p != end && isDigitChar(*p))
            ++p;
    }
    if (p != end && (*p == 'e' || *p == 'E'))
    {
        whole = false;
        if (++p != end && (*p == '+' || *p == '-'))
            ++p;
        if (p == end || !isDigitChar(*p))
            return nullptr;
        while (p != end && isDigitChar(*p))
            ++p;
    }
    if (whole)
    {
        // "-0" is a signed zero integer to the library, so a double of it is +0.
        if (*start == '-')
        {
            const auto read = std::from_chars(start, p, number.integerValue);
            if (read.ec == std::errc() && read.ptr == p)
            {
                number.kind = JsonNumber::Kind::Integer;
                return p;
            }
        }
        else
        {
            const auto read = std::from_chars(start, p, number.unsignedValue);
            if (read.ec == std::errc() && read.ptr == p)
            {
                number.kind = JsonNumber::Kind::Unsigned;
                return p;
            }
        }
    }
    const auto read = std::from_chars(start, p, number.floatValue);
    if (read.ec != std::errc() || read.ptr != p || !std::isfinite(number.floatValue))
        return nullptr;
    number.kind = JsonNumber::Kind::Float;
    return p;
}

// Reads a list of numbers at `p` (on its '[') into `sink`: `sink.reserve(n)` once with the
// number of entries the list seems to hold, then `sink.take(number)` for each, which returns
// false to give up. Returns the end of the list, or nullptr.
template <typename Sink>
const char* readNumberList(const char* p, const char* end, Sink& sink)
{
    // A list of numbers closes at its first ']' and has one comma less than entries: counting
    // them first sizes the list once, for a cost far below reading the numbers.
    const auto* close = static_cast<const char*>(std::memchr(p, ']', static_cast<std::size_t>(end - p)));
    if (close == nullptr)
        return nullptr;
    // Each entry but the last takes two characters at least, so a hostile list of commas
    // sizes no more than a list of numbers of its length would.
    const auto commas = static_cast<std::size_t>(std::count(p, close, ','));
    sink.reserve(std::min(commas + 1, static_cast<std::size_t>(close - p + 1) / 2));
    p = skipBlankChars(p + 1, end);
    if (p != end && *p == ']')
        return p + 1;
    JsonNumber number;
    while (p != end)
    {
        p = readJsonNumber(p, end, number);
        if (p == nullptr || !sink.take(number))
            return nullptr;
        p = skipBlankChars(p, end);
        if (p == end)
            return nullptr;
        if (*p == ']')
            return p + 1;
        if (*p != ',')
            return nullptr;
        p = skipBlankChars(p + 1, end);
    }
    return nullptr;
}

// Past the value at `p`, or nullptr. Only finds where a value ends; the library checks it.
const char* skipJsonValue(const char* p, const char* end)
{
    bool escaped = false;
    if (*p == '"')
        return skipJsonString(p, end, escaped);
    if (*p != '[' && *p != '{')
    {
        const char* const start = p;
        while (p != end && !isBlankChar(*p) && *p != ',' && *p != ']' && *p != '}')
            ++p;
        return p == start ? nullptr : p;
    }
    std::size_t depth = 0;
    while (p != end)
    {
        const char c = *p;
        if (c == '"')
        {
            p = skipJsonString(p, end, escaped);
            if (p == nullptr)
                return nullptr;
            continue;
        }
        ++p;
        if (c == '[' || c == '{')
            ++depth;
        else if ((c == ']' || c == '}') && --depth == 0)
            return p;
    }
    return nullptr;
}

// Finds the one top-level "weights" list of an object text and reads its numbers into `sink`;
// false, with `sink` perhaps fed in part, when the text is not that plain.
template <typename Sink>
bool findWeightsList(const char* begin, const char* end, Sink& sink, const char*& listBegin, const char*& listEnd)
{
    listBegin = listEnd = nullptr;
    // The library skips one byte order mark at the start of a text, and so does this walk; the
    // text handed on keeps it for the library.
    static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
    if (end - begin >= 3 && std::memcmp(begin, kByteOrderMark, 3) == 0)
        begin += 3;
    const char* p = skipBlankChars(begin, end);
    if (p == end || *p != '{')
        return false;
    p = skipBlankChars(p + 1, end);
    while (p != end && *p == '"')
    {
        bool escaped = false;
        const char* const keyEnd = skipJsonString(p, end, escaped);
        if (keyEnd == nullptr || escaped)
            return false;
        const bool isWeights = std::string_view(p + 1, static_cast<std::size_t>(keyEnd - 1 - (p + 1))) == "weights";
        p = skipBlankChars(keyEnd, end);
        if (p == end || *p != ':')
            return false;
        p = skipBlankChars(p + 1, end);
        if (p == end)
            return false;
        if (isWeights)
        {
            if (listBegin != nullptr || *p != '[')
                return false;
            listBegin = p;
            p = listEnd = readNumberList(p, end, sink);
        }
        else
        {
            p = skipJsonValue(p, end);
        }
        if (p == nullptr)
            return false;
        p = skipBlankChars(p, end);
        if (p == end || *p != ',')
            break;
        p = skipBlankChars(p + 1, end);
    }
    return listBegin != nullptr;
}

// Parses the text with its weights list read into `sink`; false when the text is left to the
// library alone. `document` then holds the rest, with an empty "weights" list.
template <typename Sink>
bool parseWeightsApart(const char* begin, const char* end, Sink& sink, json& document)
{
    const char* listBegin = nullptr;
    const char* listEnd = nullptr;
    if (!findWeightsList(begin, end, sink, listBegin, listEnd))
        return false;
    std::string rest;
    rest.reserve(static_cast<std::size_t>((listBegin - begin) + (end - listEnd)) + 2);
    rest.append(begin, listBegin).append("[]").append(listEnd, end);
    try
    {
        document = parseWithinBounds(rest.data(), rest.data() + rest.size());
    }
    catch (const std::exception&)
    {
        return false; // the library reports it on the whole text, where its positions are right
    }
    const auto weights = document.is_object() ? document.find("weights") : document.end();
    return weights != document.end() && weights->is_array() && weights->empty();
}

// Weights as JSON values, as the library would have built them.
struct JsonWeights
{
    json list = json::array();

    void reserve(std::size_t count) { list.get_ref<json::array_t&>().reserve(count); }
    bool take(const JsonNumber& number)
    {
        list.get_ref<json::array_t&>().push_back(number.toJson());
        return true;
    }
};

// Weights as the loader reads them: the library's double, cast to float. A number beyond the
// float range is left to the loader, which names it.
struct FloatWeights
{
    std::vector<float> list;

    void reserve(std::size_t count) { list.reserve(count); }
    bool take(const JsonNumber& number)
    {
        const double value = number.toDouble();
        if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
            return false;
        list.push_back(static_cast<float>(value));
        return true;
    }
};
} // namespace

void check_model_text_size(std::uint64_t bytes)
{
    if (bytes > MAX_MODEL_TEXT_BYTES)
        throw std::runtime_error("Model file is " + std::to_string(bytes) + " bytes, more than the limit of "
                                 + std::to_string(MAX_MODEL_TEXT_BYTES) + " bytes.");
}

nlohmann::json parse_model_text(const char* begin, const char* end)
{
    check_model_text_size(static_cast<std::uint64_t>(end - begin));

    JsonWeights weights;
    json document;
    if (!parseWeightsApart(begin, end, weights, document))
        return parseWithinBounds(begin, end);
    document["weights"] = std::move(weights.list);
    return document;
}

nlohmann::json parse_model_text(const std::string& text)
{
    return parse_model_text(text.data(), text.data() + text.size());
}

ModelText parse_model_text_for_load(const char* begin, const char* end)
{
    check_model_text_size(static_cast<std::uint64_t>(end - begin));

    FloatWeights weights;
    ModelText text;
    if (!parseWeightsApart(begin, end, weights, text.document))
    {
        text.document = parseWithinBounds(begin, end);
        return text;
    }
    text.document.erase("weights");
    text.weights = std::move(weights.list);
    return text;
}
} // namespace nam
