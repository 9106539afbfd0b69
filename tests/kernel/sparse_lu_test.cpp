// The sparse factorisation on hand-made matrices: the update is x - A^-1 F whatever pivots the
// matrix needs, when the values of a known pattern change so that the pivots of the last
// factorisation no longer serve, and a singular matrix leaves x alone. The truth is made
// backwards: F = A d for a chosen correction d, so the update must move x by exactly -d.
#include "kernel/NewtonStructure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Matrix = std::vector<std::vector<double>>;

// A workspace-like matrix (rows of n doubles) and the pattern of its nonzero entries.
struct System {
    explicit System(const Matrix& a) : n(static_cast<std::uint16_t>(a.size())), values(a) {
        for (auto& row : values) rows.push_back(row.data());
        pattern.usable = true;
        pattern.columnStart.assign(1, 0);
        for (std::uint16_t j = 0; j < n; ++j) {
            for (std::uint16_t i = 0; i < n; ++i)
                if (a[i][j] != 0) pattern.rowIndex.push_back(i);
            pattern.columnStart.push_back(static_cast<std::uint32_t>(pattern.rowIndex.size()));
        }
        pattern.columnShown.assign(n, 1);
    }
    // The residuals that make d the exact correction.
    std::vector<double> residualsFor(const std::vector<double>& d) const {
        std::vector<double> F(n, 0.0);
        for (std::uint16_t i = 0; i < n; ++i)
            for (std::uint16_t j = 0; j < n; ++j) F[i] += values[i][j] * d[j];
        return F;
    }
    void set(const Matrix& a) {
        for (std::uint16_t i = 0; i < n; ++i)
            for (std::uint16_t j = 0; j < n; ++j) values[i][j] = a[i][j];
    }

    std::uint16_t n;
    Matrix values;
    std::vector<double*> rows;
    NewtonPattern pattern;
};

void expectCorrection(SparseNewtonLU& lu, const System& s, const std::vector<double>& d) {
    const std::vector<double> F = s.residualsFor(d);
    std::vector<double> x(s.n, 1.0);
    ASSERT_TRUE(lu.update(F.data(), x.data(), 1e-13));
    for (std::uint16_t j = 0; j < s.n; ++j) EXPECT_NEAR(x[j], 1.0 - d[j], 1e-13) << "unknown " << j;
}

// Zeros on the diagonal (row exchanges needed), an arrow that fills in, and rows of very
// different scale (1e-6 beside 1e3), as conductances of 1 MOhm and 1 mOhm give.
const Matrix kArrow = {
    {0, 1e-6, 0, 0, 2e-6},
    {3, 0, 1, 0, 0},
    {0, 1e3, 0, 4e3, 0},
    {1, 0, 0, 0, 1},
    {0, 0, 2, 1, 0},
};
const std::vector<double> kCorrection = {0.5, -2, 3, 1e-3, -7};

TEST(SparseNewtonLU, TheUpdateIsTheCorrectionWhateverPivotsTheMatrixNeeds) {
    System s(kArrow);
    SparseNewtonLU lu;
    ASSERT_TRUE(lu.analyze(s.pattern, s.n, s.rows.data(), std::vector<std::uint8_t>(s.n, 0)));
    expectCorrection(lu, s, kCorrection);
    // The same matrix again (its factors are used as they are), with another correction.
    expectCorrection(lu, s, {1, 2, 3, 4, 5});
}

TEST(SparseNewtonLU, NewValuesOfThePatternAreFactoredEvenWhenTheOldPivotsFail) {
    System s(kArrow);
    SparseNewtonLU lu;
    ASSERT_TRUE(lu.analyze(s.pattern, s.n, s.rows.data(), std::vector<std::uint8_t>(s.n, 0)));
    expectCorrection(lu, s, kCorrection);
    // Values of the same pattern drawn over six decades with either sign: from one matrix to
    // the next the entries that served as pivots shrink or grow by up to 1e6, so the last
    // pivots fail on some and new ones are chosen.
    std::uint32_t state = 12345;
    auto draw = [&state] {
        state = state * 1664525u + 1013904223u;
        const double u = (state >> 8) / 16777216.0;  // [0, 1)
        return (state & 1 ? 1.0 : -1.0) * std::pow(10.0, 6 * u - 3);
    };
    int factored = 0;
    for (int k = 0; k < 40; ++k) {
        SCOPED_TRACE("matrix " + std::to_string(k));
        Matrix a = kArrow;
        for (auto& row : a)
            for (double& v : row)
                if (v != 0) v = draw();
        s.set(a);
        const std::vector<double> F = s.residualsFor(kCorrection);
        std::vector<double> x(s.n, 1.0);
        if (!lu.update(F.data(), x.data(), 1e-13)) continue;  // too close to singular for the threshold
        ++factored;
        for (std::uint16_t j = 0; j < s.n; ++j)
            // Some draws are ill-conditioned (a fresh factorisation is off by up to 5e-7 on
            // them); pivots kept past their use were off by 1e-5.
            EXPECT_NEAR(x[j], 1.0 - kCorrection[j], 1e-6 * (1 + std::fabs(kCorrection[j]))) << "unknown " << j;
    }
    EXPECT_GE(factored, 30) << "the draws are mostly regular";
    s.set(kArrow);
    expectCorrection(lu, s, kCorrection);
}

TEST(SparseNewtonLU, ASingularMatrixLeavesTheUnknownsAlone) {
    System s(kArrow);
    SparseNewtonLU lu;
    ASSERT_TRUE(lu.analyze(s.pattern, s.n, s.rows.data(), std::vector<std::uint8_t>(s.n, 0)));
    expectCorrection(lu, s, kCorrection);
    // Row 4 becomes twice row 1 within the pattern's entries: {0, 0, 2, 1, 0} -> rank 4 with
    // rows 2 and 4 proportional.
    Matrix singular = kArrow;
    singular[4] = {0, 0, 0, 8e3, 0};
    singular[2] = {0, 0, 0, 4e3, 0};
    singular[2][1] = 0;
    s.set(singular);
    const std::vector<double> F = {1, 2, 3, 4, 5};
    std::vector<double> x(s.n, 1.0);
    EXPECT_FALSE(lu.update(F.data(), x.data(), 1e-13));
    for (double v : x) EXPECT_EQ(v, 1.0);
    // A regular matrix of the pattern afterwards is factored again.
    s.set(kArrow);
    expectCorrection(lu, s, kCorrection);
}

}  // namespace
