/*
 * Checks the table of integration methods as data, without running a simulation. Most tests fetch
 * the rows and their count from methodRows and walk each row's stages, deriving the expected
 * values from its own coefficients. Order, family and stage offsets are checked separately, so a
 * changed coefficient can fail several tests at once. The last tests look up single codes through
 * methodRow and methodFamily, including codes that have no row.
 */
#include "kernel/Methods.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

struct Tableau {
    const MethodRow& m;
    double c(int i) const {  // true abscissa: the full row sum
        double s = 0;
        // The sum stops at the diagonal, so a nonzero entry above it would go unnoticed here and
        // in the order conditions.
        for (int j = 0; j <= i; ++j) s += m.a[i][j];
        return s;
    }
};

TEST(Methods, TableHoldsTheTwentyCodesOfTheEnumeration) {
    int n = 0;
    const MethodRow* rows = methodRows(n);
    std::set<int> codes;
    // The set ignores row order and merges duplicates: a code listed twice would still pass.
    for (int i = 0; i < n; ++i) codes.insert(rows[i].code);
    EXPECT_EQ(codes, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 21, 22, 23, 24, 25, 41, 42, 43, 44, 45, 46}));
}

// The coefficients satisfy the classical order conditions up to the order each row claims
// (Butcher's trees up to order 4: sum b = 1, b.c = 1/2, b.c^2 = 1/3, b.Ac = 1/6, b.c^3 = 1/4,
// b.(c*Ac) = 1/8, b.Ac^2 = 1/12, b.A^2c = 1/24), with c the true row sums.
TEST(Methods, CoefficientsMeetTheOrderConditionsOfTheirOrder) {
    int n = 0;
    const MethodRow* rows = methodRows(n);
    for (int r = 0; r < n; ++r) {
        const MethodRow& m = rows[r];
        SCOPED_TRACE(m.name);
        Tableau t{m};
        const int s = m.stages;
        double c[kMaxStages], Ac[kMaxStages], Ac2[kMaxStages], A2c[kMaxStages];
        for (int i = 0; i < s; ++i) c[i] = t.c(i);
        for (int i = 0; i < s; ++i) {
            Ac[i] = Ac2[i] = 0;
            for (int j = 0; j <= i; ++j) Ac[i] += m.a[i][j] * c[j], Ac2[i] += m.a[i][j] * c[j] * c[j];
        }
        // A2c is A applied to Ac, so it needs the finished Ac values of the loop before, just as
        // that loop needs c.
        for (int i = 0; i < s; ++i) {
            A2c[i] = 0;
            for (int j = 0; j <= i; ++j) A2c[i] += m.a[i][j] * Ac[j];
        }
        // Weights a per-stage value by b and sums over the stages, which turns each order
        // condition into one line.
        auto dot = [&](auto f) {
            double v = 0;
            for (int i = 0; i < s; ++i) v += m.b[i] * f(i);
            return v;
        };
        const double tol = 1e-12;
        EXPECT_NEAR(dot([](int) { return 1.0; }), 1.0, tol);
        // The conditions accumulate: a row of order 3 must meet those of orders 1, 2 and 3. A row
        // claiming more than 4 is tested only through order 4.
        if (m.order >= 2) {
            EXPECT_NEAR(dot([&](int i) { return c[i]; }), 1.0 / 2, tol);
        }
        if (m.order >= 3) {
            EXPECT_NEAR(dot([&](int i) { return c[i] * c[i]; }), 1.0 / 3, tol);
            EXPECT_NEAR(dot([&](int i) { return Ac[i]; }), 1.0 / 6, tol);
        }
        if (m.order >= 4) {
            EXPECT_NEAR(dot([&](int i) { return c[i] * c[i] * c[i]; }), 1.0 / 4, tol);
            EXPECT_NEAR(dot([&](int i) { return c[i] * Ac[i]; }), 1.0 / 8, tol);
            EXPECT_NEAR(dot([&](int i) { return Ac2[i]; }), 1.0 / 12, tol);
            EXPECT_NEAR(dot([&](int i) { return A2c[i]; }), 1.0 / 24, tol);
        }
    }
}

// Explicit rows have no diagonal; EDIRK rows an explicit first stage and implicit later ones;
// DIRK rows are implicit throughout.
TEST(Methods, FamiliesMatchTheDiagonals) {
    int n = 0;
    const MethodRow* rows = methodRows(n);
    for (int r = 0; r < n; ++r) {
        const MethodRow& m = rows[r];
        SCOPED_TRACE(m.name);
        for (int i = 0; i < m.stages; ++i) {
            // The comparison with zero is exact, so an explicit stage must store a true 0 on its
            // diagonal, not a tiny remainder.
            const bool implicit = m.a[i][i] != 0;
            switch (m.family) {
                case MethodFamily::Explicit: EXPECT_FALSE(implicit); break;
                case MethodFamily::Edirk: EXPECT_EQ(implicit, i > 0); break;
                case MethodFamily::Dirk: EXPECT_TRUE(implicit); break;
                // No row of the table may carry the Steady family; one that does fails at each of
                // its stages.
                case MethodFamily::Steady: ADD_FAILURE(); break;
            }
        }
    }
}

// Stage offsets: the row sums for explicit and EDIRK rows, the off-diagonal sums for DIRK rows.
TEST(Methods, StageOffsetsAreTheRowSumsOfTheirFamily) {
    int n = 0;
    const MethodRow* rows = methodRows(n);
    for (int r = 0; r < n; ++r) {
        const MethodRow& m = rows[r];
        SCOPED_TRACE(m.name);
        Tableau t{m};
        for (int i = 0; i < m.stages; ++i) {
            // For code 46 the second row sums to (1 - 2g) + g = 1 - g, and taking off the diagonal
            // g leaves the offset 1 - 2g, about 0.577.
            const double expected = m.family == MethodFamily::Dirk ? t.c(i) - m.a[i][i] : t.c(i);
            EXPECT_NEAR(m.offset[i].num / m.offset[i].den, i == 0 ? 0.0 : expected, 1e-12) << "stage " << i + 1;
        }
    }
}

TEST(Methods, DirkTwoThreeTakesItsCoefficientFromTheSquareRootOfThree) {
    const MethodRow* m = methodRow(46);
    ASSERT_NE(m, nullptr);
    // g is the smaller root of g^2 - g + 1/6 = 0.
    const double g = (3 - std::sqrt(3.0)) / 6;  // 0.21132486540518713
    EXPECT_DOUBLE_EQ(m->a[0][0], g);
    EXPECT_DOUBLE_EQ(m->a[1][0], 1 - 2 * g);
    EXPECT_DOUBLE_EQ(m->a[1][1], g);
    EXPECT_DOUBLE_EQ(m->offset[1].num / m->offset[1].den, 1 - 2 * g);
}

TEST(Methods, CodesOutsideTheTableAreExplicit) {
    // Most of these codes sit just outside the runs 1-9, 21-25 and 41-46, where an off-by-one in a
    // range check would show; 255 is the largest value the cast can hold.
    for (int code : {0, 10, 20, 26, 40, 47, 98, 100, 255}) {
        EXPECT_EQ(methodRow(static_cast<std::uint8_t>(code)), nullptr) << code;
        EXPECT_EQ(methodFamily(static_cast<std::uint8_t>(code)), MethodFamily::Explicit) << code;
    }
    // 99 is not among the codes expected in the table, yet its family is Steady, so a missing row
    // alone does not mean Explicit.
    EXPECT_EQ(methodFamily(99), MethodFamily::Steady);
    EXPECT_EQ(methodFamily(22), MethodFamily::Edirk);
    EXPECT_EQ(methodFamily(42), MethodFamily::Dirk);
}

}  // namespace
