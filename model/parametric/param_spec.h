#pragma once
// Parameters of parametric models: what one control is (nampar::ParamSpec), the interface every
// parametric model takes its control values through (nampar::IParametricControl), and the
// reader of a file's "params" list.
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace nampar
{
/** A read-only or writable view of contiguous values (the C++17 stand-in for std::span).
    It never owns: the viewed storage must outlive it. */
template <typename T>
class span
{
public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    using iterator = T*;

    constexpr span() noexcept = default;
    constexpr span(T* data, std::size_t size) noexcept : ptr(data), count(size) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>>>
    constexpr span(const span<U>& other) noexcept : ptr(other.data()), count(other.size())
    {
    }
    template <typename U, typename A, typename = std::enable_if_t<std::is_convertible_v<const U (*)[], T (*)[]>>>
    span(const std::vector<U, A>& v) noexcept : ptr(v.data()), count(v.size())
    {
    }
    template <typename U, typename A, typename = std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>>>
    span(std::vector<U, A>& v) noexcept : ptr(v.data()), count(v.size())
    {
    }
    template <typename U, std::size_t N, typename = std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>>>
    constexpr span(U (&array)[N]) noexcept : ptr(array), count(N)
    {
    }
    template <typename U, std::size_t N,
              typename = std::enable_if_t<std::is_convertible_v<const U (*)[], T (*)[]>>>
    constexpr span(const std::array<U, N>& array) noexcept : ptr(array.data()), count(N)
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

/** One control of a parametric model: a continuous knob with a range and a default, or a
    switch whose values are the indices of its named positions. Every model keeps its own copy. */
struct ParamSpec
{
    std::string name;
    float min = 0.0f;
    float max = 1.0f;
    float default_value = 0.0f;
    std::string type = "continuous"; // "continuous" or "switch"
    std::vector<std::string> enum_names; // empty for a continuous parameter

    /** Encoded input values the parameter occupies: one per position of a switch, else 1. */
    int num_inputs() const
    {
        return type == "switch" ? static_cast<int>(enum_names.size()) : 1;
    }
};

/** The encoded width of a spec list: the sum of num_inputs(). */
int encoded_width(const std::vector<ParamSpec>& specs);

/** The parameter interface of every parametric model, reached from a nampar::DSP by
    dynamic_cast. Raw values come one per spec, in spec order: a continuous value in the spec's
    units, a switch value as its position index. */
class IParametricControl
{
public:
    virtual ~IParametricControl() = default;
    /** Throws std::invalid_argument on a vector that cannot be taken; the model then keeps its
        previous values. */
    virtual void SetParams(span<const float> values) = 0;
    /** The current raw values. */
    virtual span<const float> GetParams() const = 0;
    /** The number of raw values, one per spec. */
    virtual int ParamDim() const = 0;
    virtual const std::vector<ParamSpec>& GetParamSpecs() const = 0;
};

/** Reads and validates the "params" list of a parametric configuration. Every message begins
    with the architecture name; throws std::runtime_error, or the JSON library's type error for
    a value of the wrong JSON type. Loader thread. */
std::vector<ParamSpec> parse_param_specs(const nlohmann::json& config, const std::string& architecture);
} // namespace nampar
