// FiLM modulation and the gated and blended activations.
#include "model/film.h"
#include "model/gating_activations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Eigen::MatrixXf;
using nam::activations::Activation;
using nam::activations::ActivationConfig;
using nam::activations::ActivationType;

std::shared_ptr<Activation> act(ActivationType type)
{
    return Activation::get_activation(ActivationConfig::simple(type));
}

// Values differ by row and by column, and the product term keeps rows from being mere shifts of
// one another, so a mixed-up index changes the result.
MatrixXf sample(int rows, int cols)
{
    MatrixXf m(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m(r, c) =
                0.3f * static_cast<float>(r + 1) - 0.2f * static_cast<float>(c) + 0.05f * static_cast<float>(r * c);
    return m;
}

TEST(FiLM, ScalesAndShiftsRowByRowFromTheCondition)
{
    // Condition of 2 rows, 3 modulated rows with shift: the 1x1 layer is 6 × 2 plus 6 biases.
    nam::FiLM film(2, 3, true);
    std::vector<float> weights;
    for (int i = 0; i < 12; ++i)
        weights.push_back(0.1f * static_cast<float>(i) - 0.5f);
    for (int i = 0; i < 6; ++i)
        weights.push_back(0.25f * static_cast<float>(i));
    auto it = weights.cbegin();
    film.set_weights_(it);
    // set_weights_ advances the iterator it is given; ending at cend shows that exactly 18 values
    // were consumed.
    EXPECT_EQ(it, weights.cend());
    // Prepared for 8 frames but run with 5, so the comparison further down takes just the first
    // five columns.
    film.SetMaxBufferSize(8);

    const MatrixXf x = sample(3, 5);
    const MatrixXf c = sample(2, 5);
    film.Process(x, c, 5);
    for (int t = 0; t < 5; ++t)
        for (int r = 0; r < 3; ++r)
        {
            // Weights are stored row by row, two per output row, with the biases after the first
            // 12. Rows 0 to 2 are scales and rows 3 to 5 shifts. For r = 1 and t = 0 the condition
            // is (0.3, 0.6), the scale 0.04 and the shift 1.33, so x = 0.6 becomes 1.354.
            const auto m = [&](int row) {
                return weights[static_cast<std::size_t>(row * 2)] * c(0, t)
                       + weights[static_cast<std::size_t>(row * 2 + 1)] * c(1, t)
                       + weights[12 + static_cast<std::size_t>(row)];
            };
            EXPECT_NEAR(film.GetOutput()(r, t), x(r, t) * m(r) + m(r + 3), 1e-5f);
        }

    MatrixXf inPlace = x;
    film.Process_(inPlace, c, 5);
    EXPECT_TRUE(inPlace.isApprox(film.GetOutput().leftCols(5)));
}

TEST(FiLM, UnitScaleAndZeroShiftLeaveTheSignalUnchanged)
{
    for (const bool shift : { false, true })
    {
        SCOPED_TRACE(shift);
        nam::FiLM film(2, 3, shift);
        // Zero weights, biases 1 for the scales and 0 for the shifts.
        std::vector<float> weights(static_cast<std::size_t>(nam::FiLM::weight_count(2, 3, shift, 1)), 0.0f);
        // Biases follow the matrix: 6 × 2 = 12 weights with shift, 3 × 2 = 6 without. The first
        // three biases are the scales in both layouts.
        const std::size_t biasStart = shift ? 12 : 6;
        for (std::size_t i = 0; i < 3; ++i)
            weights[biasStart + i] = 1.0f;
        auto it = weights.cbegin();
        film.set_weights_(it);
        film.SetMaxBufferSize(4);
        MatrixXf x = sample(3, 4);
        const MatrixXf original = x;
        // With zero weights the condition has no influence, so its values do not matter here.
        film.Process_(x, sample(2, 4), 4);
        EXPECT_TRUE(x.isApprox(original));
    }
}

TEST(GatingActivation, MultipliesTanhOfTopBySigmoidOfBottomAlsoInPlace)
{
    const MatrixXf input = sample(6, 4);
    nam::gating_activations::GatingActivation gating(act(ActivationType::Tanh), act(ActivationType::Sigmoid), 3);
    MatrixXf separate(3, 4);
    gating.apply(input, separate);
    for (int t = 0; t < 4; ++t)
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(separate(r, t), std::tanh(input(r, t)) / (1.0f + std::exp(-input(r + 3, t))), 1e-6f);

    MatrixXf overlay = input;
    // The output is a view of the input's own top rows, so a value overwritten before it was read
    // would show up as a difference.
    gating.apply(overlay, overlay.topRows(3));
    EXPECT_TRUE(overlay.topRows(3).isApprox(separate));
}

TEST(GatingActivation, RefusesZeroChannels)
{
    EXPECT_THROW(
        {
            try
            {
                nam::gating_activations::GatingActivation(act(ActivationType::Tanh), act(ActivationType::Sigmoid), 0);
            }
            catch (const std::invalid_argument& e)
            {
                EXPECT_STREQ(e.what(), "GatingActivation: number of input channels must be positive");
                throw;
            }
        },
        std::invalid_argument);
}

// An activation that outputs a constant, to pin the blend factor.
class Constant : public Activation
{
public:
    explicit Constant(float v) : value(v) {}
    using Activation::apply;
    // Ignores the incoming data, so the blend factor equals the chosen value whatever the lower
    // rows contain.
    void apply(float* data, long size) override { std::fill(data, data + size, value); }
    float value;
};

TEST(BlendingActivation, BlendFactorZeroPassesRawAndOnePassesActivated)
{
    const MatrixXf input = sample(4, 3);
    // The value 0.25 catches swapped factors between the two ends: an input of 0.3 gives 0.25 ×
    // 0.2913 + 0.75 × 0.3, about 0.298.
    for (const float alpha : { 0.0f, 1.0f, 0.25f })
    {
        SCOPED_TRACE(alpha);
        nam::gating_activations::BlendingActivation blending(act(ActivationType::Tanh),
                                                             std::make_shared<Constant>(alpha), 2);
        MatrixXf overlay = input;
        blending.apply(overlay, overlay.topRows(2));
        for (int t = 0; t < 3; ++t)
            for (int r = 0; r < 2; ++r)
                EXPECT_NEAR(overlay(r, t), alpha * std::tanh(input(r, t)) + (1.0f - alpha) * input(r, t), 1e-6f);
    }
}

TEST(GatingActivation, PerChannelSlopesFollowTheRows)
{
    ActivationConfig prelu = ActivationConfig::simple(ActivationType::PReLU);
    prelu.negative_slopes = std::vector<float> { 0.5f, 0.25f };
    nam::gating_activations::GatingActivation gating(Activation::get_activation(prelu), act(ActivationType::ReLU), 2);
    MatrixXf input(4, 2);
    // Filled row by row: the two top rows are equal, so differing results can come only from the
    // slopes. The lower rows are 1, which ReLU keeps, so the gate multiplies by 1.
    input << -1, -2, -1, -2, 1, 1, 1, 1;
    MatrixXf out(2, 2);
    gating.apply(input, out);
    EXPECT_FLOAT_EQ(out(0, 0), -0.5f);
    EXPECT_FLOAT_EQ(out(1, 0), -0.25f);
    EXPECT_FLOAT_EQ(out(0, 1), -1.0f);
    EXPECT_FLOAT_EQ(out(1, 1), -0.5f);
}
} // namespace
