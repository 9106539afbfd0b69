// The Newton solver: the in-place inversion and update on known matrices, the workspace sizing,
// the iteration schedule on hand-wired loops, and models recorded through the engine that it
// solves: algebraic loops, implicit stages of every EDIRK and DIRK method, a stiff system.
#include "kernel/IQ7_Numcore.h"
#include "kernel/Methods.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/SolverPorts.h"
#include "tests/kernel/hand_model.h"
#include "tests/kernel/message_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using BlocksLibrary::CLibEl_798;
using BlocksLibrary::CLibEl_898;
using hand::Flow;
using hand::Update;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kNonFiniteText =
    "Решатель получил нечисловое значение (бесконечность или NaN)\nв невязке или в матрице Якоби.\n"
    "Итерация шага прекращена, расчет продолжается.";
const char* const kNoWorkspaceText =
    "Недостаточно памяти для системы уравнений решателя\n(свободные переменные, ограничения, неявный метод).\n"
    "Система в этом прогоне не решается.";

using Matrix = std::vector<std::vector<double>>;

// An engine whose workspace is sized for an n x n system of n free variables and n constraints.
void sizeFor(CSimEngine& e, std::uint16_t n, double tolerance = 1e-5) {
    e.amntUnknowns = e.amntConstraints = n;
    e.context.IntMethod = 1;
    e.context.ImplSolvErr = tolerance;
    e.initWorkspace();
}

void load(CSimEngine& e, const Matrix& J, const std::vector<double>& x, const std::vector<double>& F) {
    for (std::size_t i = 0; i < J.size(); ++i) {
        for (std::size_t j = 0; j < J.size(); ++j) e.context.newtonJ[i][j] = J[i][j];
        e.context.newtonX[i] = x[i];
        e.context.newtonF[i] = F[i];
    }
}

// ---------------------------------------------------------------------------------------------
// newtonStep

TEST(NewtonStep, InvertsInPlaceAndUpdatesByTheInverseTimesTheResiduals) {
    struct Case {
        const char* name;
        Matrix J;
        Matrix inverse;  // by cofactors
        std::vector<double> x, F;
        bool exchanges;
    } cases[] = {
        // det 5: inverse (1/5) [[3, -1], [-1, 2]]; x = x - J^-1 F.
        {"2x2 without exchanges", {{2, 1}, {1, 3}}, {{0.6, -0.2}, {-0.2, 0.4}}, {1, 1}, {5, 10}, false},
        // det -5; a zero in the first pivot place forces row exchanges.
        {"3x3 with exchanges",
         {{0, 2, 1}, {1, 1, 0}, {3, 0, 1}},
         {{-0.2, 0.4, 0.2}, {0.2, 0.6, -0.2}, {0.6, -1.2, 0.4}},
         {0, 0, 0},
         {1, 2, 3},
         true},
        // Pure permutation: the inverse is the transpose.
        {"permutation", {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {1, 2, 3}, {4, 5, 6},
         true},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        CSimEngine e;
        const auto n = static_cast<std::uint16_t>(cs.J.size());
        sizeFor(e, n);
        load(e, cs.J, cs.x, cs.F);
        std::vector<double*> rows(e.context.newtonJ, e.context.newtonJ + n);
        ASSERT_TRUE(e.newtonStep());
        for (std::uint16_t i = 0; i < n; ++i) {
            EXPECT_EQ(e.context.newtonJ[i], rows[i]) << "row pointers are back in slot order";
            double expectedX = cs.x[i];
            for (std::uint16_t j = 0; j < n; ++j) {
                // With exchanges, restoring the row order moves the inverse's rows as well.
                if (!cs.exchanges) {
                    EXPECT_NEAR(e.context.newtonJ[i][j], cs.inverse[i][j], 1e-15) << i << "," << j;
                }
                expectedX -= cs.inverse[i][j] * cs.F[j];
            }
            EXPECT_NEAR(e.context.newtonX[i], expectedX, 1e-14) << i;
        }
    }
}

TEST(NewtonStep, EverySizeUpdatesByTheInverseTimesTheResiduals) {
    // Sizes with loops of their own length and beyond: a cyclic band whose diagonal is 0 in
    // every third row (so rows are exchanged), with row and column s past the middle all 0, and
    // the residuals made as J d for a chosen d. Column s takes the pivot 1 and unknown s moves
    // by minus its residual, 0; the others by exactly -d.
    for (std::uint16_t n = 3; n <= 11; ++n) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const std::uint16_t singular = n / 2 + 1;
        Matrix J(n, std::vector<double>(n, 0.0));
        std::vector<double> d(n), x(n, 1.0);
        for (std::uint16_t i = 0; i < n; ++i) {
            d[i] = i == singular ? 0.0 : 0.25 * (i + 1) * (i % 2 ? -1 : 1);
            if (i == singular) continue;
            J[i][i] = i % 3 == 0 ? 0.0 : 4.0 + i;
            J[i][(i + 1) % n] = 1.5;
            J[i][(i + n - 1) % n] = -2.0;
        }
        for (std::uint16_t i = 0; i < n; ++i) J[i][singular] = 0;
        std::vector<double> F(n, 0.0);
        for (std::uint16_t i = 0; i < n; ++i)
            for (std::uint16_t j = 0; j < n; ++j) F[i] += J[i][j] * d[j];
        CSimEngine e;
        sizeFor(e, n);
        load(e, J, x, F);
        ASSERT_TRUE(e.newtonStep());
        for (std::uint16_t i = 0; i < n; ++i) EXPECT_NEAR(e.context.newtonX[i], 1.0 - d[i], 1e-13) << i;
    }
}

TEST(NewtonStep, ColumnsWithoutAPivotAboveTheToleranceTakeThePivotAsOne) {
    struct Case {
        const char* name;
        Matrix J;
        double tolerance;
        std::vector<double> x, F, expectedX;
    } cases[] = {
        // A residual that no unknown moves: x moves by -F.
        {"zero 1x1", {{0}}, 1e-5, {2}, {5}, {-3}},
        // Every |J| below the tolerance, and the tolerance at least 1, so that no entry stands
        // out against its column either: no exchange, every column singular. By hand the matrix
        // becomes [[1 + 6e-12, -3e-6], [-2e-6, 1]]: x moves by about -F.
        {"all below the tolerance", {{1e-6, 3e-6}, {2e-6, 1e-6}}, 10, {1, 1}, {4, 8},
         {1 - (4 * (1 + 6e-12) - 3e-6 * 8), 1 - (-2e-6 * 4 + 8)}},
        // Pivot on column 0 (J = [[1, 1], [0, 0]]), column 1 singular: by hand the matrix becomes
        // [[1, -1], [0, 1]], so x0 -= F0 - F1 and x1 -= F1.
        {"rank one", {{1, 1}, {0, 0}}, 1e-5, {0, 0}, {-4, 1}, {5, -1}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        CSimEngine e;
        sizeFor(e, static_cast<std::uint16_t>(cs.J.size()), cs.tolerance);
        load(e, cs.J, cs.x, cs.F);
        ASSERT_TRUE(e.newtonStep());
        for (std::size_t i = 0; i < cs.x.size(); ++i) EXPECT_NEAR(e.context.newtonX[i], cs.expectedX[i], 1e-15) << i;
    }
}

TEST(NewtonStep, EqualMagnitudesTakeTheFirstRowAsPivot) {
    // Column 0 has |J| = 2 in rows 1 and 2: row 1 is exchanged with row 0, row 2 is not; the
    // recorded first exchange tells which row won.
    CSimEngine e;
    sizeFor(e, 3);
    load(e, {{1, 0, 0}, {2, 1, 0}, {-2, 0, 1}}, {0, 0, 0}, {1, 2, 3});
    ASSERT_TRUE(e.newtonStep());
    EXPECT_EQ(e.pivotRow[0], 0);
    EXPECT_EQ(e.pivotCol[0], 1);
    // The inverse of the unit lower triangle is [[1,0,0],[-2,1,0],[2,0,1]]: x = -(1, 0, 5).
    EXPECT_NEAR(e.context.newtonX[0], -1, 1e-15);
    EXPECT_NEAR(e.context.newtonX[1], 0, 1e-15);
    EXPECT_NEAR(e.context.newtonX[2], -5, 1e-15);
}

TEST(NewtonStep, ANonFiniteUpdateLeavesTheUnknownsAndRowOrderAlone) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Matrix J;
        std::vector<double> F;
    } cases[] = {
        {{{kNaN, 1}, {1, 0}}, {1, 1}},    // NaN is never a pivot, but it reaches the update
        {{{1, inf}, {0, 1}}, {1, 1}},     // inf * 0 in the elimination
        {{{2e-5, 0}, {0, 1}}, {1e305, 1}},  // a finite inverse whose correction overflows
    };
    for (const Case& cs : cases) {
        CSimEngine e;
        sizeFor(e, 2);
        load(e, cs.J, {1, 2}, cs.F);
        std::vector<double*> rows(e.context.newtonJ, e.context.newtonJ + 2);
        EXPECT_FALSE(e.newtonStep());
        EXPECT_EQ(e.context.newtonX[0], 1);
        EXPECT_EQ(e.context.newtonX[1], 2);
        EXPECT_EQ(e.context.newtonJ[0], rows[0]);
        EXPECT_EQ(e.context.newtonJ[1], rows[1]);
    }
}

// ---------------------------------------------------------------------------------------------
// Workspace

TEST(NewtonWorkspace, SizeFollowsTheCountsTheMethodAndThePreStep) {
    struct Case {
        std::uint16_t unknowns, constraints, integrators;
        int method, mode;
        std::uint16_t newtonUnknowns, newtonEquations, newtonMax, newtonSize;
    } cases[] = {
        {1, 2, 0, 1, 0, 1, 2, 2, 2},     // a compiled schematic: one constraint more
        {1, 1, 2, 1, 0, 1, 1, 1, 1},     // explicit: the integrators stay out
        {1, 1, 2, 42, 0, 3, 3, 3, 3},    // implicit: each integrator an unknown and an equation
        {1, 1, 2, 21, 0, 3, 3, 3, 3},    // EDIRK as well
        {1, 1, 2, 47, 0, 1, 1, 1, 1},    // a code outside the table is forward Euler
        {2, 3, 1, 1, 4, 2, 3, 3, 4},     // pre-step: room for max(2, 3) + 1
        {2, 3, 1, 43, 4, 3, 4, 4, 4},
        {0, 0, 2, 42, 4, 2, 2, 2, 2},    // two integrators only: 2 x 2 with or without the pre-step
        {0, 0, 2, 42, 0, 2, 2, 2, 2},
        {0, 0, 0, 42, 0, 0, 0, 0, 0},    // nothing allocated
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << cs.unknowns << "/" << cs.constraints << "/" << cs.integrators << " method "
                                        << cs.method << " mode " << cs.mode);
        CSimEngine e;
        e.amntUnknowns = cs.unknowns;
        e.amntConstraints = cs.constraints;
        e.amntIntegrators = cs.integrators;
        e.context.IntMethod = static_cast<std::uint8_t>(cs.method);
        e.context.mode = static_cast<std::uint8_t>(cs.mode);
        e.workspaceStale = 1;
        e.initWorkspace();
        EXPECT_EQ(e.newtonUnknowns, cs.newtonUnknowns);
        EXPECT_EQ(e.newtonEquations, cs.newtonEquations);
        EXPECT_EQ(e.newtonMax, cs.newtonMax);
        EXPECT_EQ(e.newtonSize, cs.newtonSize);
        EXPECT_EQ(e.getStatistic(7), cs.newtonMax);
        EXPECT_EQ(e.workspaceStale, 0);
        EXPECT_EQ(e.context.newtonJ != nullptr, cs.newtonSize != 0);
        if (cs.newtonSize) {
            // Every row and vector is really there: write the last element of each.
            const int last = cs.newtonSize - 1;
            for (int i = 0; i < cs.newtonSize; ++i) e.context.newtonJ[i][last] = 1;
            e.context.newtonX[last] = e.context.newtonF[last] = 1;
            e.pivotRow[last] = e.pivotCol[last] = 1;
        }
    }
}

TEST(NewtonWorkspace, SameDimensionKeepsTheWorkspaceAnotherReplacesIt) {
    CSimEngine e;
    sizeFor(e, 2);
    double** J = e.context.newtonJ;
    e.workspaceStale = 1;
    e.initWorkspace();
    EXPECT_EQ(e.context.newtonJ, J);
    e.amntUnknowns = 3;
    e.workspaceStale = 1;
    e.initWorkspace();
    EXPECT_EQ(e.newtonSize, 3);
    EXPECT_EQ(e.newtonMax, 3);
}

TEST(NewtonWorkspace, ASystemBeyondSixteenBitsIsRefusedWithAMessage) {
    struct Case {
        std::uint16_t unknowns, integrators;
        int method;
    } cases[] = {
        {0xFFFF, 0, 1},   // 65535 unknowns: one too many
        {0xFFFF, 1, 42},  // would wrap to 0 in 16 bits
        {0x8000, 0x8000, 42},
    };
    for (const Case& cs : cases) {
        MessageLog messages;
        CSimEngine e;
        sizeFor(e, 1);  // a workspace from before, to be let go
        e.amntUnknowns = cs.unknowns;
        e.amntIntegrators = cs.integrators;
        e.context.IntMethod = static_cast<std::uint8_t>(cs.method);
        e.workspaceStale = 1;
        e.initWorkspace();
        ASSERT_EQ(messages.boxes.size(), 1u);
        EXPECT_EQ(messages.boxes[0].text, kNoWorkspaceText);
        EXPECT_EQ(e.newtonSize, 0);
        EXPECT_EQ(e.newtonMax, 0);
        EXPECT_EQ(e.newtonUnknowns, 0);
        EXPECT_EQ(e.context.newtonJ, nullptr);
        EXPECT_EQ(e.context.newtonX, nullptr);
        // The solvers only evaluate then.
        e.solveAlgebraicLoop();
        e.solveImplicitStage();
    }
}

// ---------------------------------------------------------------------------------------------
// The iteration on hand-wired loops

// out = f(in1 .. inN)
class Fn : public CBlkTemplate {
public:
    Fn(SimContext* c, std::uint16_t n, std::function<double(const std::vector<double>&)> f)
        : CBlkTemplate(c, 9101, n, 1, 0), f_(std::move(f)), v_(n) {}
    void calc() override {
        for (unsigned i = 0; i < amntInp; ++i) v_[i] = *inputs[i];
        outputs[0] = f_(v_);
    }

private:
    std::function<double(const std::vector<double>&)> f_;
    std::vector<double> v_;
};

// Counts the evaluations of the algebraic range: at the current point and at probes.
class Counter : public CBlkTemplate {
public:
    explicit Counter(SimContext* c) : CBlkTemplate(c, 9102, 0, 0, 0) {}
    void calc() override { ++(context->probeColumn ? probes : atPoint); }
    int atPoint = 0, probes = 0;
};

using Residual = std::function<double(const std::vector<double>&)>;

// Free variables with the given starting values and one constraint per residual, each residual
// reading all free variables; stepped by the driver with forward Euler.
struct Loop {
    Loop(std::vector<double> ics, std::vector<Residual> residuals, int maxIter = 3) {
        for (double ic : ics) {
            auto* x = m.add<CLibEl_798>(Flow::Algebraic, Update::None, 0, 1, 1);
            *x->paramPtr(1) = ic;
            xs.push_back(x);
        }
        const auto n = static_cast<std::uint16_t>(ics.size());
        for (const Residual& r : residuals) {
            auto* f = m.add<Fn>(Flow::Algebraic, Update::None, n, r);
            for (unsigned i = 0; i < n; ++i) f->setInput(i + 1, xs[i]->outputPtr(1));
            auto* g = m.add<CLibEl_898>(Flow::Algebraic, Update::None, 1, 0, 0);
            g->setInput(1, f->outputPtr(1));
            gs.push_back(g);
        }
        counter = m.add<Counter>(Flow::Algebraic, Update::None);
        m.engine.amntUnknowns = n;
        m.engine.amntConstraints = static_cast<std::uint16_t>(residuals.size());
        m.finish();
        m.engine.setSimProp(0, 1, 0.01, ERK11, 0, 1, 0, 1, static_cast<std::int16_t>(maxIter), 1e-5);
    }
    double x(int i) const { return *xs[i]->outputPtr(1); }
    int updates() const { return counter->atPoint - 1; }

    hand::Model m;
    std::vector<CLibEl_798*> xs;
    std::vector<CLibEl_898*> gs;
    Counter* counter;
};

TEST(NewtonIteration, UpdatesUntilEveryConstraintIsWithinTheToleranceAtMostMaxFlowIterPlusOneTimes) {
    auto sq = [](const std::vector<double>& x) { return x[0] * x[0] - 2; };
    struct Case {
        const char* name;
        double ic;
        Residual r;
        int maxIter;
        int updates;
        double x;  // hand computation
    } cases[] = {
        // 2x - 6 is linear: the first update lands on 3, where the residual is 0.
        {"linear loop", 0, [](const std::vector<double>& x) { return 2 * x[0] - 6; }, 3, 1, 3},
        // Newton with forward differences (J = 2x + 1e-3) from 1: 1.49975012, 1.41668050,
        // 1.41421658 whose residual 8.5e-6 is within 1e-5: three updates.
        {"x * x - 2", 1, sq, 3, 3, 1.4142165798805022},
        // MaxFlowIter 0: exactly one update, 1 + 1/2.001.
        {"x * x - 2, MaxFlowIter 0", 1, sq, 0, 1, 1.4997501249376068},
        // A residual that no unknown moves: the pivot is taken as 1 and x moves by -5 at each
        // of the MaxFlowIter + 1 updates.
        {"independent constraint", 0, [](const std::vector<double>&) { return 5.0; }, 3, 4, -20},
        {"independent constraint, MaxFlowIter 1", 0, [](const std::vector<double>&) { return 5.0; }, 1, 2, -10},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        Loop loop({cs.ic}, {cs.r}, cs.maxIter);
        loop.m.step();
        EXPECT_EQ(loop.updates(), cs.updates);
        EXPECT_EQ(loop.counter->probes, cs.updates) << "one probe per unknown and update";
        EXPECT_NEAR(loop.x(0), cs.x, 1e-12);
    }
}

TEST(NewtonIteration, AFreeVariableShowsItsProbeAndTheSolutionAfterwards) {
    // x * x - 2 seen from inside: while its column is probed the free variable shows x + 1e-3.
    std::vector<std::pair<int, double>> seen;
    Loop loop({1.0}, {[&](const std::vector<double>& x) { return x[0] * x[0] - 2; }});
    auto* watch = loop.m.add<Fn>(Flow::Algebraic, Update::None, 1, [&](const std::vector<double>& x) {
        seen.push_back({loop.m.engine.context.probeColumn, x[0]});
        return 0.0;
    });
    watch->setInput(1, loop.xs[0]->outputPtr(1));
    loop.m.finish();
    loop.m.step();
    ASSERT_EQ(seen.size(), 7u);  // 1 + 3 updates at the point, 3 probes
    EXPECT_EQ(seen[0], (std::pair<int, double>{0, 1.0}));
    EXPECT_EQ(seen[1].first, 1);
    EXPECT_NEAR(seen[1].second, 1.001, 1e-15);
    EXPECT_NEAR(seen[2].second, 1.4997501249376068, 1e-15);
    EXPECT_EQ(seen[3].first, 1);
    EXPECT_NEAR(seen[3].second, 1.4997501249376068 + 1e-3, 1e-15);
    EXPECT_NEAR(std::fabs(seen.back().second - std::sqrt(2.0)), 3.0e-6, 1e-7);
    // The next step starts from the last iterate, already within the tolerance, and still
    // makes its one update.
    const int before = loop.counter->atPoint;
    loop.m.step();
    EXPECT_EQ(loop.counter->atPoint - before, 2);
    EXPECT_NEAR(loop.x(0), 1.4142135634427837, 1e-12);  // the fourth iterate
}

TEST(NewtonIteration, NothingFromAnEarlierInverseOrResidualLeaksIntoTheUpdate) {
    // Between two steps the entries that no block writes are spoiled; the second step, begun
    // again from the starting values, must find what the first found.
    struct Case {
        const char* name;
        std::vector<double> ics;
        std::vector<Residual> residuals;
        std::vector<double> solution;  // by hand, as the first step finds it
    } cases[] = {
        // Two unknowns, one constraint x1 + x2 - 4 (row 2 is padding): the rank-one case of
        // NewtonStep above with F = (-4, 0) gives x = (4, 0).
        {"padding row", {0, 0}, {[](const std::vector<double>& x) { return x[0] + x[1] - 4; }}, {4, 0}},
        // One unknown, two constraints x - 3 and (x - 5)/2 (column 2 is owned by no block): the
        // first pivot is row 1, the larger slope, and column 2 is singular, so x lands on 3.
        {"unowned column",
         {0},
         {[](const std::vector<double>& x) { return x[0] - 3; },
          [](const std::vector<double>& x) { return (x[0] - 5) / 2; }},
         {3}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        Loop loop(cs.ics, cs.residuals, 0);
        loop.m.step();
        for (std::size_t i = 0; i < cs.solution.size(); ++i) EXPECT_NEAR(loop.x(static_cast<int>(i)), cs.solution[i], 1e-12);
        SimContext& c = loop.m.engine.context;
        const int n = loop.m.engine.newtonMax;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) c.newtonJ[i][j] = 1000.0 * (i + 1) + j;
            c.newtonF[i] = 7.0;
            c.newtonX[i] = i < static_cast<int>(cs.ics.size()) ? cs.ics[i] : 0.0;
        }
        loop.m.step();
        for (std::size_t i = 0; i < cs.solution.size(); ++i) EXPECT_NEAR(loop.x(static_cast<int>(i)), cs.solution[i], 1e-12);
    }
}

TEST(NewtonIteration, ANonFiniteResidualOrJacobianStopsTheStageAndIsShownOncePerRun) {
    struct Case {
        const char* name;
        double ic;
        Residual r;
        int atPoint, probes;  // evaluations per step
    } cases[] = {
        // Stopped before probing.
        {"NaN residual", -1, [](const std::vector<double>& x) { return std::sqrt(x[0]); }, 1, 0},
        // 1/x is finite at -1e-3 but infinite at the probe -1e-3 + 1e-3 = 0: stopped after
        // probing, and evaluated once more at the unmoved point.
        {"infinite Jacobian", -1e-3, [](const std::vector<double>& x) { return 1 / x[0]; }, 2, 1},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        MessageLog messages;
        Loop loop({cs.ic}, {cs.r});
        loop.m.engine.setSimProp(0, 0.04, 0.01, ERK11, 0, 1, 0, 1, 3, 1e-5);  // 5 steps
        EXPECT_EQ(loop.m.runToEnd(), 5);
        EXPECT_EQ(loop.counter->atPoint, 5 * cs.atPoint);
        EXPECT_EQ(loop.counter->probes, 5 * cs.probes);
        EXPECT_EQ(loop.x(0), cs.ic) << "the unknown is never moved";
        ASSERT_EQ(messages.boxes.size(), 1u);
        EXPECT_EQ(messages.boxes[0].text, kNonFiniteText);
        // The next run shows it again, once.
        loop.m.runToEnd();
        EXPECT_EQ(messages.boxes.size(), 2u);
    }
}

TEST(NewtonIteration, ConvergenceIsCountedOverTheConstraintsOfTheStage) {
    // Two constraints, one satisfied from the start (0) and one linear: one update, and the
    // unsatisfied one alone keeps the iteration going while it is outside the tolerance.
    Loop loop({0.0}, {[](const std::vector<double>&) { return 0.0; }, [](const std::vector<double>& x) { return x[0] - 1; }});
    loop.m.step();
    EXPECT_EQ(loop.updates(), 1);
    EXPECT_NEAR(loop.x(0), 1, 1e-12);
    EXPECT_EQ(loop.m.engine.context.unconverged, 0);
}

// ---------------------------------------------------------------------------------------------
// Models recorded through the engine

std::vector<double> runRecording(CSimEngine& e, std::int32_t idBlk) {
    std::atomic<std::uint8_t> flags{0};
    std::vector<double> states;
    do {
        e.step(flags);
        states.push_back(*e.getBlkState(idBlk, 1));
    } while (flags.load() != 0 && states.size() < 100000);
    return states;
}

TEST(NewtonModels, FreeVariableThroughAGainOfTwoMinusSixReachesThreeAtTheFirstUpdate) {
    CSimEngine e;
    e.createBlock(798, 1, 1, 1);  // 1 x
    e.createBlock(100, 1, 1, 1);  // 2 2x
    e.createBlock(700, 0, 2, 1);  // 3 constant 6 (output 2 is -6)
    e.createBlock(101, 2, 1, 2);  // 4 2x - 6
    e.createBlock(898, 1, 0, 0);  // 5 -> 0
    e.createWire(1, 1, 1, 2);
    e.createWire(2, 1, 1, 4);
    e.createWire(3, 2, 2, 4);
    e.createWire(4, 1, 1, 5);
    e.setBlkParam(2, 1, 2.0);
    e.setBlkParam(3, 1, 6.0);
    e.buildModel(2107);
    e.setSimProp(0, 0.02, 0.01, ERK11, 0, 1, 0, 1, 3, 1e-5);
    const std::vector<double> x = runRecording(e, 1);
    ASSERT_EQ(x.size(), 3u);
    for (double v : x) EXPECT_NEAR(v, 3.0, 1e-9);  // 3 but for the rounding of the probe
    EXPECT_EQ(e.getStatistic(5), 1);
    EXPECT_EQ(e.getStatistic(6), 1);
    EXPECT_EQ(e.getStatistic(7), 1);
}

TEST(NewtonModels, SquareMinusTwoConvergesToTheRootOfTwo) {
    CSimEngine e;
    e.createBlock(798, 1, 1, 1);  // 1 x, IC 1
    e.createBlock(102, 2, 1, 0);  // 2 x * x
    e.createBlock(700, 0, 2, 1);  // 3 constant 2 (output 2 is -2)
    e.createBlock(101, 2, 1, 2);  // 4 x * x - 2
    e.createBlock(898, 1, 0, 0);  // 5
    e.createWire(1, 1, 1, 2);
    e.createWire(1, 1, 2, 2);
    e.createWire(2, 1, 1, 4);
    e.createWire(3, 2, 2, 4);
    e.createWire(4, 1, 1, 5);
    e.setBlkParam(1, 1, 1.0);
    e.setBlkParam(3, 1, 2.0);
    e.buildModel(2107);
    e.setSimProp(0, 0, 0.01, ERK11, 0, 1, 0, 1, 3, 1e-5);
    const std::vector<double> x = runRecording(e, 1);
    ASSERT_EQ(x.size(), 1u);
    EXPECT_NEAR(x[0], 1.4142165798805022, 1e-12);  // the third update, as by hand above
}

// Integrators in a linear system x' = A x: integrator i (idBlk i) is fed by sum_j A[i][j] x_j
// through gains and a summator, and watched by a sample-and-hold (idBlk n + i) strobed by a
// constant 1, which shows the state at the first stage of every step.
void recordLinearSystem(CSimEngine& e, const Matrix& A, const std::vector<double>& x0) {
    const auto n = static_cast<std::int32_t>(A.size());
    for (std::int32_t i = 1; i <= n; ++i) e.createBlock(951, 1, 1, 2);
    for (std::int32_t i = 1; i <= n; ++i) e.createBlock(151, 2, 1, 2);
    const std::int32_t one = 2 * n + 1;
    e.createBlock(700, 0, 1, 1);
    e.setBlkParam(one, 1, 1.0);
    for (std::int32_t i = 1; i <= n; ++i) {
        e.createWire(one, 1, 1, n + i);
        e.createWire(i, 1, 2, n + i);
    }
    std::int32_t id = one;
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t sum = ++id;
        e.createBlock(101, static_cast<std::int16_t>(n), 1, static_cast<std::int16_t>(n));
        for (std::int32_t j = 1; j <= n; ++j) {
            const std::int32_t gain = ++id;
            e.createBlock(100, 1, 1, 1);
            e.setBlkParam(gain, 1, A[i - 1][j - 1]);
            e.createWire(j, 1, 1, gain);
            e.createWire(gain, 1, static_cast<std::int16_t>(j), sum);
        }
        e.createWire(sum, 1, 1, i);
        e.setBlkParam(i, 1, x0[i - 1]);
    }
}

// Row k: the states of all integrators at step k, as their sample-and-holds show them.
Matrix runSystem(CSimEngine& e, int n) {
    std::atomic<std::uint8_t> flags{0};
    Matrix states;
    do {
        e.step(flags);
        std::vector<double> row;
        for (int i = 1; i <= n; ++i) row.push_back(*e.getBlkState(n + i, 1));
        states.push_back(row);
    } while (flags.load() != 0 && states.size() < 100000);
    return states;
}

TEST(NewtonModels, TwoIntegratorsUnderBackwardEulerFormATwoByTwoSystemPerStage) {
    // x1' = x2, x2' = -x1 from (1, 0). Backward Euler: x(n+1) = (I - hA)^-1 x(n), a rotation by
    // -atan(h) scaled by 1/sqrt(1 + h^2); the output at step n is x(n).
    for (int mode : {0, 4}) {
        SCOPED_TRACE(mode);
        CSimEngine e;
        recordLinearSystem(e, {{0, 1}, {-1, 0}}, {1, 0});
        e.buildModel(2107);
        const double h = 0.1;
        e.setSimProp(0, 1, h, DIRK11, static_cast<std::uint8_t>(mode), 1, 0, 1, 3, 1e-5);
        const Matrix states = runSystem(e, 2);
        EXPECT_EQ(e.newtonSize, 2);
        EXPECT_EQ(e.getStatistic(7), 2);
        if (mode != 0) continue;  // the pre-step moves the start to the steady state (0, 0)
        ASSERT_EQ(states.size(), 11u);
        for (std::size_t k = 0; k < states.size(); ++k) {
            const double r = std::pow(1 + h * h, -0.5 * k), th = k * std::atan(h);
            EXPECT_NEAR(states[k][0], r * std::cos(th), 1e-9) << k;
            EXPECT_NEAR(states[k][1], -r * std::sin(th), 1e-9) << k;
        }
    }
}

TEST(NewtonModels, SteadyStatePreStepSolvesForTheStateWhereTheDerivativeVanishes) {
    // x' = 2 - x from 0 with the run mode's pre-step: the pre-step's Newton finds x = 2 (the
    // derivative is linear), and every method then stays there.
    for (int method : {1, 7, 22, 42, 44}) {
        SCOPED_TRACE(method);
        CSimEngine e;
        e.createBlock(951, 1, 1, 2);  // 1 x
        e.createBlock(700, 0, 2, 1);  // 2 constant 2
        e.createBlock(101, 2, 1, 2);  // 3 2 - x
        e.createBlock(151, 2, 1, 2);  // 4 x at stage 1
        e.createBlock(700, 0, 1, 1);  // 5 strobe
        e.createWire(2, 1, 1, 3);
        e.createWire(1, 1, 2, 3);
        e.createWire(3, 1, 1, 1);
        e.createWire(5, 1, 1, 4);
        e.createWire(1, 1, 2, 4);
        e.setBlkParam(2, 1, 2.0);
        e.setBlkParam(3, 2, -1.0);
        e.setBlkParam(5, 1, 1.0);
        e.buildModel(2107);
        e.setSimProp(0, 1, 0.1, method, 4, 1, 0, 1, 3, 1e-5);
        const std::vector<double> x = runRecording(e, 4);
        ASSERT_EQ(x.size(), 10u);  // the first call makes the pre-step and step 1
        for (double v : x) EXPECT_NEAR(v, 2.0, 1e-9);
        EXPECT_EQ(e.newtonSize, 1);
    }
}

// R(z) = 1 + z b^T (I - zA)^-1 1 of a method's tableau: what one step does to x' = lambda x.
double stabilityFunction(const MethodRow& m, double z) {
    double Y[kMaxStages];
    double sum = 0;
    for (int i = 0; i < m.stages; ++i) {
        double acc = 1;
        for (int j = 0; j < i; ++j) acc += z * m.a[i][j] * Y[j];
        Y[i] = acc / (1 - z * m.a[i][i]);
        sum += m.b[i] * Y[i];
    }
    return 1 + z * sum;
}

struct ImplicitMethod {
    int code;
    int order;      // classical order of the tableau
    bool aStable;   // |R(iy)| <= 1 on the imaginary axis, no poles in the left half-plane
};
// Orders and stability checked by hand from the tableaux: EDIRK23a has R(z) = (1 + 2z/3 + z^2/6)
// / (1 - z/3), unbounded as z -> -inf; DIRK23a with g = (3 - sqrt 3)/6 has |R(-inf)| = 1 + sqrt 3
// (only g = (3 + sqrt 3)/6 gives the A-stable member of that family).
const ImplicitMethod kImplicitMethods[] = {
    {21, 3, false}, {22, 2, true}, {23, 3, true}, {24, 3, true}, {25, 4, true}, {41, 2, true},
    {42, 1, true},  {43, 2, true}, {44, 3, true}, {45, 3, true}, {46, 3, false},
};

// |R(z)| for complex z, by the same stage recursion.
double stabilityModulus(const MethodRow& m, std::complex<double> z) {
    std::complex<double> Y[kMaxStages];
    std::complex<double> sum = 0;
    for (int i = 0; i < m.stages; ++i) {
        std::complex<double> acc = 1;
        for (int j = 0; j < i; ++j) acc += z * m.a[i][j] * Y[j];
        Y[i] = acc / (1.0 - z * m.a[i][i]);
        sum += m.b[i] * Y[i];
    }
    return std::abs(1.0 + z * sum);
}

TEST(NewtonModels, TheTableauxMarkedAStableKeepTheImaginaryAxisInsideTheUnitCircle) {
    // Every diagonal coefficient is >= 0, so the poles 1/a(i,i) lie in the right half-plane and
    // A-stability comes down to |R(iy)| <= 1.
    for (const ImplicitMethod& im : kImplicitMethods) {
        SCOPED_TRACE(im.code);
        const MethodRow& m = *methodRow(static_cast<std::uint8_t>(im.code));
        double largest = 0;
        for (int k = -300; k <= 300; ++k) largest = std::max(largest, stabilityModulus(m, {0, std::pow(10.0, k / 50.0)}));
        if (im.aStable)
            EXPECT_LE(largest, 1 + 1e-12);
        else
            EXPECT_GT(largest, 2.5);  // EDIRK23a grows without bound, DIRK23a tends to 1 + sqrt 3
    }
}

TEST(NewtonModels, EveryImplicitMethodOnDecayMatchesExpMinusOneToItsOrder) {
    for (const ImplicitMethod& im : kImplicitMethods) {
        SCOPED_TRACE(im.code);
        const MethodRow* row = methodRow(static_cast<std::uint8_t>(im.code));
        ASSERT_NE(row, nullptr);
        double error[2];
        for (int halving = 0; halving < 2; ++halving) {
            const double h = 0.1 / (1 << halving);
            CSimEngine e;
            recordLinearSystem(e, {{-1}}, {1});
            e.buildModel(2107);
            e.setSimProp(0, 1, h, im.code, 0, 1, 0, 1, 3, 1e-5);
            const Matrix x = runSystem(e, 1);
            const int steps = 10 << halving;
            ASSERT_EQ(static_cast<int>(x.size()), steps + 1);
            // The discrete solution is R(-h)^n exactly: the problem is linear, so each stage
            // is solved at its first update.
            EXPECT_NEAR(x[steps][0], std::pow(stabilityFunction(*row, -h), steps), 1e-12);
            error[halving] = std::fabs(x[steps][0] - std::exp(-1.0));
        }
        EXPECT_NEAR(std::log2(error[0] / error[1]), im.order, 0.15) << error[0] << " " << error[1];
    }
}

TEST(NewtonModels, AnAlgebraicLoopInsideTheDerivativeIsSolvedInExplicitAndImplicitStagesAlike) {
    // x' = -y with the free variable y held to x by the constraint y - x: the decay again, so
    // every method must give its own R(-h)^n. Explicit stages solve y alone, implicit stages
    // y together with the integrator's stage value.
    for (int method : {7, 21, 22, 25, 41, 42, 44, 46}) {
        SCOPED_TRACE(method);
        CSimEngine e;
        e.createBlock(951, 1, 1, 2);  // 1 x
        e.createBlock(798, 0, 1, 1);  // 2 y
        e.createBlock(100, 1, 1, 1);  // 3 -y
        e.createBlock(101, 2, 1, 2);  // 4 y - x
        e.createBlock(898, 1, 0, 0);  // 5
        e.createBlock(700, 0, 1, 1);  // 6 strobe
        e.createBlock(151, 2, 1, 2);  // 7 x at stage 1
        e.createWire(2, 1, 1, 3);
        e.createWire(3, 1, 1, 1);
        e.createWire(2, 1, 1, 4);
        e.createWire(1, 1, 2, 4);
        e.createWire(4, 1, 1, 5);
        e.createWire(6, 1, 1, 7);
        e.createWire(1, 1, 2, 7);
        e.setBlkParam(1, 1, 1.0);
        e.setBlkParam(3, 1, -1.0);
        e.setBlkParam(4, 2, -1.0);
        e.setBlkParam(6, 1, 1.0);
        e.buildModel(2107);
        e.setSimProp(0, 1, 0.1, method, 0, 1, 0, 1, 3, 1e-5);
        const std::vector<double> x = runRecording(e, 7);
        ASSERT_EQ(x.size(), 11u);
        const double R = stabilityFunction(*methodRow(static_cast<std::uint8_t>(method)), -0.1);
        for (std::size_t n = 0; n < x.size(); ++n) EXPECT_NEAR(x[n], std::pow(R, n), 1e-9) << n;
    }
}

TEST(NewtonModels, StiffSystemRunsStablyUnderTheAStableMethodsAndBlowsUpUnderERK44a) {
    // x' = A x with A = [[-500.5, 499.5], [499.5, -500.5]]: eigenvalues -1 on (1, 1) and -1000
    // on (1, -1). From (2, 0) the exact solution is (1, 1) e^-t + (1, -1) e^-1000t, and a method
    // with step function R gives (1, 1) R(-h)^n + (1, -1) R(-1000 h)^n.
    const Matrix A = {{-500.5, 499.5}, {499.5, -500.5}};
    const double h = 0.01;
    {
        CSimEngine e;
        recordLinearSystem(e, A, {2, 0});
        e.buildModel(2107);
        e.setSimProp(0, 1, h, ERK44a, 0, 1, 0, 1, 3, 1e-5);
        const Matrix x = runSystem(e, 2);
        // |R(-10)| = 291 for the classical fourth-order method.
        EXPECT_FALSE(std::fabs(x.back()[1]) < 1e100) << x.back()[1];
    }
    for (const ImplicitMethod& im : kImplicitMethods) {
        if (!im.aStable) continue;
        SCOPED_TRACE(im.code);
        const MethodRow* row = methodRow(static_cast<std::uint8_t>(im.code));
        CSimEngine e;
        recordLinearSystem(e, A, {2, 0});
        e.buildModel(2107);
        e.setSimProp(0, 1, h, im.code, 0, 1, 0, 1, 3, 1e-5);
        const Matrix x = runSystem(e, 2);
        ASSERT_EQ(x.size(), 101u);
        const double slow = std::pow(stabilityFunction(*row, -h), 100);
        const double fast = std::pow(stabilityFunction(*row, -1000 * h), 100);
        EXPECT_LE(std::fabs(stabilityFunction(*row, -1000 * h)), 1.0);
        for (const std::vector<double>& s : x) {
            EXPECT_LE(std::fabs(s[0]), 2.0 + 1e-9);  // |slow| + |fast| never exceeds 2
            EXPECT_LE(std::fabs(s[1]), 2.0 + 1e-9);
        }
        EXPECT_NEAR(x[100][0], slow + fast, 1e-9);
        EXPECT_NEAR(x[100][1], slow - fast, 1e-9);
        EXPECT_NEAR(x[100][0], std::exp(-1.0), 2e-3);  // backward Euler, the least accurate: 1.8e-3
    }
}

}  // namespace
