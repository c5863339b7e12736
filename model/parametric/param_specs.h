#pragma once
// The controls of a parametric model (knobs and switches) and the interface through which
// every parametric model takes their values.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace nampar
{
/** A read-only view of consecutive values (the program is C++17, so no std::span). It never
    owns what it points to: the caller keeps the values alive for the duration of the call. */
template <typename T>
class span
{
public:
    constexpr span() noexcept = default;
    constexpr span(T* data, std::size_t size) noexcept : ptr(data), count(size) {}
    template <typename U, typename Alloc>
    span(const std::vector<U, Alloc>& values) noexcept : ptr(values.data()), count(values.size())
    {
    }
    template <typename U, std::size_t N>
    constexpr span(const std::array<U, N>& values) noexcept : ptr(values.data()), count(N)
    {
    }

    constexpr T* data() const noexcept { return ptr; }
    constexpr std::size_t size() const noexcept { return count; }
    constexpr bool empty() const noexcept { return count == 0; }
    constexpr T& operator[](std::size_t i) const noexcept { return ptr[i]; }
    constexpr T* begin() const noexcept { return ptr; }
    constexpr T* end() const noexcept { return ptr + count; }

private:
    T* ptr = nullptr;
    std::size_t count = 0;
};

/** One control of a parametric model, as read from the file's "params". Copyable: every
    model keeps its own copy of the list. */
struct ParamSpec
{
    std::string name;
    float min = 0.0f;
    float max = 1.0f;
    float default_value = 0.0f;
    /** "continuous" (a knob) or "switch" (named positions 0 .. n - 1). */
    std::string type = "continuous";
    /** Position names of a switch; empty for a continuous control. */
    std::vector<std::string> enum_names;

    bool is_switch() const { return type == "switch"; }
    /** Encoded input values the control occupies: one per position of a switch, else 1. */
    int num_inputs() const { return is_switch() ? static_cast<int>(enum_names.size()) : 1; }
};

/** Sum of num_inputs over a spec list. */
inline int encoded_width(const std::vector<ParamSpec>& specs)
{
    int width = 0;
    for (const ParamSpec& spec : specs)
        width += spec.num_inputs();
    return width;
}

/** The parameter interface of every parametric model, a second base class reached by
    dynamic_cast. SetParams and process run on one thread, one after the other. */
class IParametricControl
{
public:
    virtual ~IParametricControl() = default;
    /** One raw value per parameter, in parameter order: continuous values in their units, a switch
        as its position index. Throws std::invalid_argument on a vector that does not fit and
        then keeps the previous values. Allocates nothing. */
    virtual void SetParams(span<const float> values) = 0;
    /** The current raw values. */
    virtual span<const float> GetParams() const = 0;
    virtual int ParamDim() const = 0;
    virtual const std::vector<ParamSpec>& GetParamSpecs() const = 0;
};
} // namespace nampar
