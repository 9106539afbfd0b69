// The frequency-response solver on linear models given as matrices: the Hessenberg solve of a
// model whose states are all integrators agrees with inverting jw I - A at every point, and the
// models it does not take are left to the inversion.
#include "kernel/FrequencySweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

using Complex = std::complex<double>;

// A linear model in the solver's layout: n state rows of n + 1 columns (A | B), then the output
// channels (C | D).
struct Model {
    std::uint16_t n = 0;
    std::uint16_t channels = 1;
    std::vector<std::vector<double>> rows;
    std::vector<std::int32_t> ids;
    std::vector<double> periods;

    Model(std::uint16_t states, std::uint16_t outputChannels)
        : n(states), channels(outputChannels),
          rows(std::size_t{states} + outputChannels, std::vector<double>(std::size_t{states} + 1, 0.0)),
          ids(states, 951), periods(states, 0.01) {}
    std::vector<const double*> pointers() const {
        std::vector<const double*> p;
        for (const auto& r : rows) p.push_back(r.data());
        return p;
    }
};

// A random stable-ish dense model: A = -2 I + a random matrix scaled by 1 / sqrt(n). With
// `algebraic`, every third row is a free variable's (0 on the diagonal of D(jw)).
Model randomModel(std::uint16_t n, std::mt19937& rng, bool algebraic = false) {
    Model m(n, 2);
    if (algebraic)
        for (std::uint16_t i = 1; i < n; i += 3) m.ids[i] = 798;
    std::normal_distribution<double> g(0.0, 1.0);
    const double s = 1 / std::sqrt(double(n));
    for (std::uint16_t i = 0; i < n; ++i) {
        for (std::uint16_t j = 0; j < n; ++j) m.rows[i][j] = s * g(rng) - (i == j ? 2.0 : 0.0);
        m.rows[i][n] = g(rng);
        m.rows[n][i] = g(rng);
        m.rows[n + 1][i] = g(rng);
    }
    m.rows[n][n] = 0.25;
    return m;
}

double relativeGap(Complex a, Complex b) { return std::abs(a - b) / std::abs(b); }

// The largest relative gap between the two solves over 10^-2 .. 10^3 rad/s.
double worstGap(CFreqResponseSolver& solver) {
    double worst = 0;
    for (int k = 0; k <= 50; ++k) {
        const double w = std::pow(10.0, -2 + k / 10.0);
        const Complex inverted = solver.evaluateByInversion(w);
        worst = std::max(worst, relativeGap(solver.evaluate(w), inverted));
    }
    return worst;
}

}  // namespace

TEST(FrequencySolver, HessenbergSolveAgreesWithInversionOnDenseModels) {
    std::mt19937 rng(41);
    for (const std::uint16_t n : {1, 2, 3, 4, 12, 40, 200}) {
        // Each selector of the large model inverts 51 matrices of 200 x 200: one is enough.
        for (const std::uint8_t selector : n < 200 ? std::vector<std::uint8_t>{0x00, 0x10, 0x01} : std::vector<std::uint8_t>{0x10}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", selector " << int(selector));
            for (const bool algebraic : {false, true}) {
                SCOPED_TRACE(algebraic ? "with free variables" : "integrators only");
                const Model m = randomModel(n, rng, algebraic);
                const auto rows = m.pointers();
                CFreqResponseSolver solver(rows.data(), m.ids.data(), m.periods.data(), m.n, m.channels, selector);
                ASSERT_TRUE(solver.ready());
                EXPECT_TRUE(solver.usesHessenberg());
                EXPECT_LT(worstGap(solver), 1e-12);
            }
        }
    }
}

// A chain of lags is already in Hessenberg form and is solved in its own coordinates: at
// w = 100 the response of 40 lags, (1 + 100 j)^-40, is near 1e-80 and still exact to rounding.
TEST(FrequencySolver, ChainOfLagsKeepsItsTinyResponseAccurate) {
    constexpr std::uint16_t n = 40;
    Model m(n, 1);
    for (std::uint16_t i = 0; i < n; ++i) {
        m.rows[i][i] = -1;
        if (i > 0) m.rows[i][i - 1] = 1;
    }
    m.rows[0][n] = 1;
    m.rows[n][n - 1] = 1;
    const auto rows = m.pointers();
    CFreqResponseSolver solver(rows.data(), m.ids.data(), m.periods.data(), n, 1, 0);
    ASSERT_TRUE(solver.usesHessenberg());
    for (const double w : {0.01, 1.0, 100.0}) {
        const Complex exact = std::pow(Complex(1, w), -double(n));
        EXPECT_LT(relativeGap(solver.evaluate(w), exact), 1e-12) << w;
    }
    EXPECT_LT(worstGap(solver), 1e-12);
}

// Sampled states put a function of their period on the diagonal, and a model whose input
// reaches no observed state has the response D exactly: these are inverted, as before. Free
// variables and constraints (0 on the diagonal) are solved in Hessenberg-triangular form.
TEST(FrequencySolver, ModelsOtherThanIntegratorsOnAPathAreInverted) {
    struct Case {
        const char* name;
        std::int32_t secondRowId;
        bool observed;
        bool hessenberg;
    } cases[] = {
        {"integrators", 951, true, true},
        {"resettable integrator", 956, true, true},
        {"register", 950, true, false},
        {"sample and hold", 151, true, false},
        {"free variable", 798, true, true},
        {"input reaches no observed state", 951, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(3, 1);
        m.ids[1] = c.secondRowId;
        // x1' = u - x1, x2' = x1 - x2, x3' = -x3; y = x2 (or x3, which the input never reaches).
        m.rows[0][0] = -1;
        m.rows[0][3] = 1;
        m.rows[1][0] = 1;
        m.rows[1][1] = -1;
        m.rows[2][2] = -1;
        m.rows[3][c.observed ? 1 : 2] = 1;
        const auto rows = m.pointers();
        CFreqResponseSolver solver(rows.data(), m.ids.data(), m.periods.data(), 3, 1, 0);
        EXPECT_EQ(solver.usesHessenberg(), c.hessenberg);
        for (const double w : {0.1, 1.0, 10.0}) {
            const Complex a = solver.evaluate(w);
            const Complex b = solver.evaluateByInversion(w);
            if (c.hessenberg) {
                EXPECT_LT(relativeGap(a, b), 1e-12);
            } else if (c.observed) {
                EXPECT_EQ(a, b);
            }
        }
    }
}
