/*
 * Table-driven checks of the function blocks by library id: each row builds one block on a fresh
 * bench, feeds its inputs, calls calc once and compares output 1 with a known value. Ordinary
 * functions take all their arguments as inputs, while the Bessel block 123 takes its order as a
 * parameter and x as its input.
 */
#include "block_bench.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

struct Case {
    int id;
    std::vector<double> inputs;
    double expected;
};

}  // namespace

TEST(TranscendentalBlocks, ComputeTheStandardFunctions) {
    using std::numbers::e;
    using std::numbers::pi;
    // Id 118 takes y first and x second: (0, -1) must give pi, where the plain quotient 0 / -1
    // would lose the quadrant and give 0.
    const Case cases[] = {
        {110, {pi}, -1.0},         {111, {1}, 0.0},          {111, {2}, kNaN},
        {112, {0}, 1.0},           {113, {pi / 2}, 1.0},     {114, {1}, pi / 2},
        {115, {0}, 0.0},           {116, {pi / 4}, 1.0},     {117, {1}, pi / 4},
        {118, {1, 0}, pi / 2},     {118, {0, -1}, pi},       {118, {-1, 0}, -pi / 2},
        {119, {0}, 0.0},           {120, {1}, e},            {121, {e}, 1.0},
        {121, {0}, -kInf},         {121, {-1}, kNaN},        {122, {1000}, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        BlockBench bench;
        auto block = bench.build(c.id, static_cast<unsigned>(c.inputs.size()), 1);
        for (unsigned i = 0; i < c.inputs.size(); ++i) bench.values[i] = c.inputs[i];
        block->calc();
        const double out = *block->outputPtr(1);
        // A difference with NaN, or between equal infinities, is NaN and fails any tolerance, so
        // these rows need sameDouble.
        if (std::isnan(c.expected) || std::isinf(c.expected))
            EXPECT_TRUE(sameDouble(out, c.expected)) << out;
        else
            EXPECT_NEAR(out, c.expected, 1e-12);
    }
}

// Reference values of J_n from tables: J_0(1) = 0.7651976865579666, J_1(2) =
// 0.5767248077568734, J_2(2) = 0.3528340286156377; J_-n(x) = (-1)^n J_n(x) = J_n(-x).
TEST(TranscendentalBlocks, BesselTakesTheTruncatedOrderAndNegativeOrders) {
    struct BesselCase {
        double order;
        double x;
        double expected;
    };
    // The fractional orders tell truncation from rounding: 1.7 rounded to 2 would give 0.3528 at x
    // = 2, not 0.5767.
    const BesselCase cases[] = {
        {0, 1, 0.7651976865579666},
        {1.7, 2, 0.5767248077568734},     // order truncated to 1
        {-1, 2, -0.5767248077568734},     // J_-1(2) = J_1(-2)
        {-1.9, 2, -0.5767248077568734},   // truncated toward zero to -1
        {-2, 2, 0.3528340286156377},
        {2, -2, 0.3528340286156377},
        {1, 0, 0.0},
        {1e300, 1, 0.0},                  // huge orders vanish instead of overflowing the order
        {-kInf, 1, 0.0},
        {kNaN, 1, kNaN},
    };
    for (const BesselCase& c : cases) {
        SCOPED_TRACE(c.order);
        BlockBench bench;
        auto block = bench.build(123, 1, 1, {c.order});
        bench.set({c.x});
        block->calc();
        const double out = *block->outputPtr(1);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(out));
        else
            EXPECT_NEAR(out, c.expected, 1e-15);
    }
}
