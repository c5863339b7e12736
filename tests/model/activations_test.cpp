/*
 * Checks the activation functions along the path they are used: from_json turns a name or object
 * into an ActivationConfig, and get_activation turns that into an object that rewrites values in
 * place. Results are compared with double-precision formulas written here, and a second
 * implementation in another namespace must accept the same names and give equal floats. The
 * remaining tests cover the choice of slope by row, writes limited to a block, the sharing of
 * instances through a static map, and apply working without allocation.
 */
#include "model/activations.h"
#include "model/parametric/activations.h"

#include "support/AllocationCounter.h"
#include "support/Errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using nam::activations::Activation;
using nam::activations::ActivationConfig;
using nam::activations::ActivationType;
using nlohmann::json;

using tq::test::errorOf;

namespace
{
// Gives 1281 evenly spaced points plus ±100. Steps of 1/128 are exact in binary, so breakpoints of
// the piecewise kinds such as -3, -0.5, 1 and 2 are hit exactly and not just approached.
std::vector<float> sweep()
{
    std::vector<float> xs;
    for (int i = -640; i <= 640; ++i)
        xs.push_back(static_cast<float>(i) / 128.0f); // -5 .. 5 in exact steps
    xs.push_back(-100.0f);
    xs.push_back(100.0f);
    return xs;
}

// x is a copy that apply overwrites in place, so the caller's number stays as it was.
float applyOne(const std::shared_ptr<Activation>& activation, float x)
{
    activation->apply(&x, 1);
    return x;
}
} // namespace

TEST(ActivationConfig, ReadsNamesAndRejectsUnknownOnes)
{
    struct Case
    {
        const char* name;
        ActivationType type;
    };
    const Case cases[] = {
        { "Tanh", ActivationType::Tanh },
        { "Hardtanh", ActivationType::Hardtanh },
        { "Fasttanh", ActivationType::Fasttanh },
        { "ReLU", ActivationType::ReLU },
        { "LeakyReLU", ActivationType::LeakyReLU },
        { "PReLU", ActivationType::PReLU },
        { "Sigmoid", ActivationType::Sigmoid },
        { "SiLU", ActivationType::SiLU },
        { "Hardswish", ActivationType::Hardswish },
        { "LeakyHardtanh", ActivationType::LeakyHardtanh },
        { "LeakyHardTanh", ActivationType::LeakyHardtanh },
        { "Softsign", ActivationType::Softsign },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ActivationConfig::from_json(json(c.name)).type, c.type);
        EXPECT_EQ(ActivationConfig::from_json(json { { "type", c.name } }).type, c.type);
        // The cast goes by number, so both enums must give each kind the same value; inserting a
        // kind in the middle of just one of them makes this fail.
        EXPECT_EQ(nampar::activations::ActivationConfig::from_json(json(c.name)).type,
                  static_cast<nampar::activations::ActivationType>(c.type));
    }
    EXPECT_EQ(errorOf([] { ActivationConfig::from_json(json("leakyrelu")); }), "Unknown activation type: leakyrelu");
    EXPECT_EQ(errorOf([] {
                  ActivationConfig::from_json(json { { "type", "Swish" } });
              }),
              "Unknown activation type: Swish");
    EXPECT_EQ(errorOf([] { nampar::activations::ActivationConfig::from_json(json("tanh")); }),
              "Unknown activation type: tanh");
}

TEST(ActivationConfig, RejectsMalformedDescriptions)
{
    const std::string notStringOrObject = "Invalid activation config: expected string or object";
    for (const json& j : { json(3), json::array({ "Tanh" }), json(true), json(nullptr), json(1.5) })
    {
        SCOPED_TRACE(j.dump());
        EXPECT_THROW(ActivationConfig::from_json(j), std::runtime_error);
        EXPECT_EQ(errorOf([&] { ActivationConfig::from_json(j); }), notStringOrObject);
    }
    // An object without "type", a non-string type, non-number parameters, an empty slope list.
    EXPECT_THROW(ActivationConfig::from_json(json::object()), std::runtime_error);
    EXPECT_THROW(ActivationConfig::from_json(json { { "negative_slope", 0.1 } }), std::runtime_error);
    // The parser's own refusals are std::runtime_error, while a value of the wrong JSON type
    // surfaces as json::type_error. The two share only std::exception as a base, so a handler for
    // one misses the other.
    EXPECT_THROW(ActivationConfig::from_json(json { { "type", 5 } }), json::type_error);
    EXPECT_THROW(ActivationConfig::from_json(json { { "type", "LeakyReLU" }, { "negative_slope", "x" } }),
                 json::type_error);
    EXPECT_THROW(ActivationConfig::from_json(json { { "type", "PReLU" }, { "negative_slopes", { 0.1, "x" } } }),
                 json::type_error);
    EXPECT_THROW(ActivationConfig::from_json(json { { "type", "PReLU" }, { "negative_slopes", 0.1 } }),
                 json::type_error);
    // An empty list has no slope for any row. Parsing refuses it here, and get_activation refuses
    // it again for configs filled in by hand.
    EXPECT_THROW(ActivationConfig::from_json(json { { "type", "PReLU" }, { "negative_slopes", json::array() } }),
                 std::runtime_error);
}

TEST(ActivationConfig, FillsParametersByKind)
{
    // The object form stores the 0.01 default in the config, whereas the bare name at the end
    // leaves it unset. This matters later: get_activation shares one instance when the slope is
    // unset and makes a new one when it is present.
    const auto leaky = ActivationConfig::from_json(json { { "type", "LeakyReLU" } });
    ASSERT_TRUE(leaky.negative_slope.has_value());
    EXPECT_FLOAT_EQ(*leaky.negative_slope, 0.01f);

    const auto hard = ActivationConfig::from_json(json { { "type", "LeakyHardtanh" }, { "max_val", 2.0 } });
    EXPECT_EQ(hard.min_val, -1.0f);
    EXPECT_EQ(hard.max_val, 2.0f);
    EXPECT_EQ(hard.min_slope, 0.01f);
    EXPECT_EQ(hard.max_slope, 0.01f);

    // For PReLU nothing is filled in, yet the activation made from such a config still uses a
    // slope of 0.01.
    const auto bare = ActivationConfig::from_json(json { { "type", "PReLU" } });
    EXPECT_FALSE(bare.negative_slope.has_value());
    EXPECT_FALSE(bare.negative_slopes.has_value());

    // Other kinds ignore parameters; a name alone sets nothing.
    const auto tanh = ActivationConfig::from_json(json { { "type", "Tanh" }, { "negative_slope", 0.3 } });
    EXPECT_FALSE(tanh.negative_slope.has_value());
    EXPECT_FALSE(ActivationConfig::from_json(json("LeakyReLU")).negative_slope.has_value());
}

TEST(Activation, EveryKindMatchesItsFormula)
{
    struct Case
    {
        const char* name;
        json config;
        std::function<double(double)> reference;
    };
    // A rational approximation, evaluated in double. At x = 1 it gives 6.62547 / 8.69663 =
    // 0.76184, against 0.76159 for tanh.
    const auto fastTanh = [](double x) {
        const double a = std::fabs(x), s = x * x;
        return ((0.821226656 * a + 0.893229842) * s + (2.45550752 * a + 2.45550752)) * x
               / (std::fabs(0.814642727 * x * a + x) * (s + 2.44506645) + 2.44506645);
    };
    const Case cases[] = {
        { "Tanh", json("Tanh"), [](double x) { return std::tanh(x); } },
        { "Hardtanh", json("Hardtanh"), [](double x) { return x < -1 ? -1.0 : (x > 1 ? 1.0 : x); } },
        { "Fasttanh", json("Fasttanh"), fastTanh },
        { "ReLU", json("ReLU"), [](double x) { return x > 0 ? x : 0.0; } },
        { "LeakyReLU default", json("LeakyReLU"), [](double x) { return x > 0 ? x : 0.01 * x; } },
        { "LeakyReLU 0.2", json { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } },
          [](double x) { return x > 0 ? x : 0.2 * x; } },
        { "PReLU single", json { { "type", "PReLU" }, { "negative_slope", 0.3 } },
          [](double x) { return x > 0 ? x : 0.3 * x; } },
        { "Sigmoid", json("Sigmoid"), [](double x) { return 1.0 / (1.0 + std::exp(-x)); } },
        { "SiLU", json("SiLU"), [](double x) { return x / (1.0 + std::exp(-x)); } },
        { "Hardswish", json("Hardswish"), [](double x) { return x * std::min(6.0, std::max(0.0, x + 3.0)) / 6.0; } },
        { "LeakyHardtanh",
          json { { "type", "LeakyHardtanh" },
                 { "min_val", -0.5 },
                 { "max_val", 2.0 },
                 { "min_slope", 0.1 },
                 { "max_slope", 0.2 } },
          [](double x) { return x < -0.5 ? (x + 0.5) * 0.1 - 0.5 : (x > 2.0 ? (x - 2.0) * 0.2 + 2.0 : x); } },
        { "Softsign", json("Softsign"), [](double x) { return x / (std::fabs(x) + 1.0); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto activation = Activation::get_activation(ActivationConfig::from_json(c.config));
        const auto twin =
            nampar::activations::Activation::get_activation(nampar::activations::ActivationConfig::from_json(c.config));
        ASSERT_TRUE(activation);
        ASSERT_TRUE(twin);
        for (const float x : sweep())
        {
            const double expected = c.reference(x);
            // Single precision: a few ulps relative, plus an absolute floor near zero.
            const double tolerance = 4e-7 * std::fabs(expected) + 1e-7;
            EXPECT_NEAR(applyOne(activation, x), expected, tolerance) << "x = " << x;
            // The twin needs its own copy because apply overwrites its input. No tolerance is
            // given below: the two implementations must return equal floats.
            float twinValue = x;
            twin->apply(&twinValue, 1);
            EXPECT_EQ(twinValue, applyOne(activation, x)) << "x = " << x;
        }
    }
}

TEST(Activation, WorkedValues)
{
    const auto get = [](const json& j) { return Activation::get_activation(ActivationConfig::from_json(j)); };
    // The default limits are ±1 and the default slopes 0.01. The input 3 lies 2 above the limit,
    // so the result is 1 + 2 × 0.01 = 1.02.
    EXPECT_FLOAT_EQ(applyOne(get(json("LeakyHardtanh")), 3.0f), 1.02f);
    EXPECT_FLOAT_EQ(applyOne(get(json("LeakyHardtanh")), -3.0f), -1.02f);
    // The formula is x × min(6, max(0, x + 3)) / 6. At -3 the middle factor is 0; at 3 it is 6, so
    // the input comes back unchanged. EXPECT_EQ treats -0 and 0 as equal, so the sign of the zero
    // is not tested.
    EXPECT_EQ(applyOne(get(json("Hardswish")), -3.0f), 0.0f);
    EXPECT_FLOAT_EQ(applyOne(get(json("Hardswish")), 3.0f), 3.0f);
    EXPECT_EQ(applyOne(get(json("Hardswish")), 0.0f), 0.0f);
    EXPECT_EQ(applyOne(get(json("Hardtanh")), 5.0f), 1.0f);
    EXPECT_FLOAT_EQ(applyOne(get(json { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } }), -1.0f), -0.2f);
    EXPECT_FLOAT_EQ(applyOne(get(json { { "type", "LeakyReLU" } }), -1.0f), -0.01f);
}

TEST(Activation, ReluTurnsNanIntoZero)
{
    const auto relu = Activation::get_activation(ActivationConfig::simple(ActivationType::ReLU));
    // Comparisons with NaN are false, so x > 0 ? x : 0 picks the zero. Operand order counts in a
    // rewrite: std::max(x, 0.0f) would return the NaN.
    EXPECT_EQ(applyOne(relu, std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(applyOne(relu, -std::numeric_limits<float>::infinity()), 0.0f);
}

TEST(Activation, FasttanhStaysCloseToTanhAndIsNotClamped)
{
    const auto fast = Activation::get_activation(ActivationConfig::simple(ActivationType::Fasttanh));
    EXPECT_EQ(applyOne(fast, 0.0f), 0.0f);
    for (int i = -300; i <= 300; ++i)
    {
        const float x = static_cast<float>(i) * 0.01f;
        EXPECT_NEAR(applyOne(fast, x), std::tanh(static_cast<double>(x)), 5e-4) << "x = " << x;
    }
    // The rational form overshoots ±1 and tends to ±0.821226656 / 0.814642727.
    EXPECT_NEAR(applyOne(fast, 100.0f), 1.0067, 1e-4);
    EXPECT_NEAR(applyOne(fast, -100.0f), -1.0067, 1e-4);
    // For large x the highest powers dominate and leave the ratio of their coefficients, about
    // 1.00808. Those powers reach 1e24 at this input, still within float range.
    EXPECT_NEAR(applyOne(fast, 1e6f), 0.821226656 / 0.814642727, 1e-5);
    EXPECT_GT(applyOne(fast, 1e6f), 1.0f);
}

TEST(Activation, PreluPicksTheSlopeOfEachRow)
{
    // Both keys are given, and the -0.1 expected in both rows shows that the single slope wins
    // over the list.
    const auto single = Activation::get_activation(ActivationConfig::from_json(
        json { { "type", "PReLU" }, { "negative_slope", 0.1 }, { "negative_slopes", { 0.2, 0.3 } } }));
    const auto perRow = Activation::get_activation(
        ActivationConfig::from_json(json { { "type", "PReLU" }, { "negative_slopes", { 0.2, 0.3 } } }));
    const auto defaultSlope = Activation::get_activation(ActivationConfig::from_json(json { { "type", "PReLU" } }));

    // A 2 × 3 matrix of -1 except one positive entry, through all four apply overloads.
    const auto minusOnes = [] {
        Eigen::MatrixXf m = Eigen::MatrixXf::Constant(2, 3, -1.0f);
        m(1, 2) = 4.0f;
        return m;
    };
    Eigen::MatrixXf expectedPerRow(2, 3);
    expectedPerRow << -0.2f, -0.2f, -0.2f, -0.3f, -0.3f, 4.0f;

    Eigen::MatrixXf m = minusOnes();
    single->apply(m);
    EXPECT_TRUE(m.isApprox((Eigen::MatrixXf(2, 3) << -0.1f, -0.1f, -0.1f, -0.1f, -0.1f, 4.0f).finished()));

    m = minusOnes();
    defaultSlope->apply(m);
    EXPECT_FLOAT_EQ(m(0, 0), -0.01f);
    EXPECT_FLOAT_EQ(m(1, 0), -0.01f);

    m = minusOnes();
    perRow->apply(m);
    EXPECT_TRUE(m.isApprox(expectedPerRow)) << m;

    m = minusOnes();
    perRow->apply(m.leftCols(3));
    EXPECT_TRUE(m.isApprox(expectedPerRow)) << m;

    m = minusOnes();
    // The flat form knows no rows, so the slope has to follow the index modulo the slope count.
    // Eigen stores column after column here: index 0 is row 0, index 1 is row 1, index 2 is row 0
    // again, which gives the same result as the matrix form.
    perRow->apply(m.data(), static_cast<long>(m.size()));
    EXPECT_TRUE(m.isApprox(expectedPerRow)) << m;

    // A general block starting at row 0 of a taller matrix: its own rows pick the slopes.
    Eigen::MatrixXf tall = Eigen::MatrixXf::Constant(4, 3, -1.0f);
    // The block covers rows 0 and 1 of columns 1 and 2, so in memory two foreign rows lie between
    // its columns. tall(2, 1) directly follows the block's first column and would change if the
    // block were treated as contiguous.
    perRow->apply(tall.block(0, 1, 2, 2));
    EXPECT_FLOAT_EQ(tall(0, 0), -1.0f);
    EXPECT_FLOAT_EQ(tall(0, 1), -0.2f);
    EXPECT_FLOAT_EQ(tall(1, 2), -0.3f);
    EXPECT_FLOAT_EQ(tall(2, 1), -1.0f);
}

TEST(Activation, BlockOverloadsTouchOnlyTheirBlock)
{
    const auto tanh = Activation::get_activation(ActivationConfig::simple(ActivationType::Tanh));
    Eigen::MatrixXf m = Eigen::MatrixXf::Constant(3, 5, 2.0f);
    tanh->apply(m.middleCols(1, 2));
    tanh->apply(m.block(1, 4, 2, 1));
    for (Eigen::Index r = 0; r < 3; ++r)
        for (Eigen::Index c = 0; c < 5; ++c)
        {
            // middleCols(1, 2) covers columns 1 and 2, and block(1, 4, 2, 1) covers rows 1 and 2
            // of column 4. The rest, such as m(0, 4), must keep its 2.
            const bool inside = (c == 1 || c == 2) || (c == 4 && r >= 1);
            EXPECT_FLOAT_EQ(m(r, c), inside ? std::tanh(2.0f) : 2.0f) << r << "," << c;
        }
}

TEST(Activation, SharesParameterlessInstancesAndMakesParameterisedOnes)
{
    const auto a = Activation::get_activation(ActivationConfig::simple(ActivationType::Sigmoid));
    const auto b = Activation::get_activation(ActivationConfig::simple(ActivationType::Sigmoid));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.get(), Activation::_activations.at("Sigmoid").get());
    // This equals the number of distinct kinds in the name table above, where LeakyHardtanh has
    // two spellings.
    EXPECT_EQ(Activation::_activations.size(), 11u);

    const auto leakyDefault = Activation::get_activation(ActivationConfig::simple(ActivationType::LeakyReLU));
    EXPECT_EQ(leakyDefault.get(), Activation::_activations.at("LeakyReLU").get());
    // The parsed object carries a slope, and even one equal to the default gets its own instance.
    const auto leakyConfigured =
        Activation::get_activation(ActivationConfig::from_json(json { { "type", "LeakyReLU" } }));
    EXPECT_NE(leakyConfigured.get(), leakyDefault.get());
    // PReLU gets a new instance even without parameters, unlike LeakyReLU.
    EXPECT_NE(Activation::get_activation(ActivationConfig::simple(ActivationType::PReLU)).get(),
              Activation::_activations.at("PReLU").get());

    ActivationConfig outside;
    // A kind outside the enum yields an empty pointer and no exception, so the caller has to test
    // the result.
    outside.type = static_cast<ActivationType>(42);
    EXPECT_FALSE(Activation::get_activation(outside));

    ActivationConfig emptySlopes = ActivationConfig::simple(ActivationType::PReLU);
    // Set directly on the config, because from_json would already throw. The exception here is
    // std::invalid_argument, which a handler for the parser's std::runtime_error does not catch.
    emptySlopes.negative_slopes = std::vector<float> {};
    EXPECT_THROW(Activation::get_activation(emptySlopes), std::invalid_argument);
}

TEST(Activation, ApplyAllocatesNothing)
{
    TQ_SKIP_WITHOUT_ALLOCATION_COUNTER();
    std::vector<std::shared_ptr<Activation>> all;
    for (const auto& entry : Activation::_activations)
        all.push_back(entry.second);
    all.push_back(Activation::get_activation(
        ActivationConfig::from_json(json { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.2, 0.3 } } })));
    Eigen::MatrixXf m = Eigen::MatrixXf::Random(3, 256);
    // The instances and the matrix exist before counting starts. The calls below include a block
    // with fewer rows than the three slopes and a flat run of 17 values, which is not a multiple
    // of three.
    tq::test::ScopedAllocationCounter counter;
    for (const auto& activation : all)
    {
        activation->apply(m);
        activation->apply(m.leftCols(100));
        activation->apply(m.block(1, 3, 2, 50));
        activation->apply(m.data(), 17);
    }
    EXPECT_EQ(counter.allocations(), 0u);
}
