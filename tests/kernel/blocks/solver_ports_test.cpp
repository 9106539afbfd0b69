// The free variable 798, the constraint 898 and the linearization ports 199 and 899, driven by
// hand on a context with a small Newton workspace and linearization matrix of its own.
#include "kernel/blocks/SolverPorts.h"
#include "kernel/RunMode.h"
#include "tests/kernel/blocks/block_bench.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace BlocksLibrary;

namespace {

// The step added to a probed variable; difference quotients divide by it, so a residual that grows
// by 3 * kDelta yields 3.
constexpr double kDelta = 1e-3;

// A bench whose context holds a 3 x 3 Newton workspace and a linearization matrix of 12 rows
// and columns, both addressed by 1-based row and column numbers as the blocks use them.
struct SolverBench : BlockBench {
    std::vector<double> X = std::vector<double>(3, 0.0), F = std::vector<double>(3, 0.0);
    // Storage here starts at index 0, so row 2, column 3 is J[1][2], and slot 1 of the unknowns is
    // X[0].
    std::vector<std::vector<double>> J = std::vector<std::vector<double>>(3, std::vector<double>(3, 0.0));
    std::vector<double*> rows;
    // This matrix has one spare row and column instead, so port row 3, column 2 is simply
    // abcd[3][2] and index 0 stays unused.
    std::vector<std::vector<double>> abcd = std::vector<std::vector<double>>(13, std::vector<double>(13, 0.0));
    std::vector<double*> abcdRows;
    std::vector<std::int32_t> rowIds = std::vector<std::int32_t>(13, 0);

    // The context receives raw pointers into the vectors above. Resizing a vector or copying the
    // bench would leave them pointing at the wrong storage, and blocks must not be evaluated after
    // the bench is gone.
    SolverBench() {
        for (auto& r : J) rows.push_back(r.data());
        for (auto& r : abcd) abcdRows.push_back(r.data());
        context.newtonX = X.data();
        context.newtonF = F.data();
        context.newtonJ = rows.data();
        context.abcdMatrix = abcdRows.data();
        context.abcdRowIds = rowIds.data();
        context.ImplSolvErr = 1e-5;
        context.probeDelta = kDelta;
    }
    static double out(const std::unique_ptr<CBlkTemplate>& b) { return *b->outputPtr(1); }
};

// Casting to a reference makes a wrong block class throw std::bad_cast, so a test fails there
// instead of reading members of another type.
template <class T>
T& as(const std::unique_ptr<CBlkTemplate>& b) {
    return dynamic_cast<T&>(*b);
}

// Slots are handed out during construction, as no onStage call comes before the checks. Unknowns
// and equations count separately: the constraint created in between does not push the second
// variable to 3.
TEST(SolverPorts, FreeVariablesAndConstraintsAreNumberedInCreationOrder) {
    SolverBench b;
    auto x1 = b.build(798, 1, 1, {0});
    auto g1 = b.build(898, 1, 0);
    auto x2 = b.build(798, 1, 1, {0});
    EXPECT_EQ(as<CLibEl_798>(x1).unknownSlot, 1);
    EXPECT_EQ(as<CLibEl_798>(x2).unknownSlot, 2);
    EXPECT_EQ(as<CLibEl_898>(g1).equationSlot, 1);
    EXPECT_EQ(b.context.unknownSlots, 2);
    EXPECT_EQ(b.context.equationSlots, 1);
}

TEST(SolverPorts, FreeVariableShowsItsUnknownAndItsProbe) {
    SolverBench b;
    // Occupies slot 1, so that the variable under test must use X[1] and probe column 2 rather
    // than pass by accident with the first ones.
    auto other = b.build(798, 1, 1, {0});
    auto x = b.build(798, 1, 1, {4.5});  // slot 2
    x->onStage(runmode::kStageFreshRun);
    EXPECT_EQ(b.X[1], 4.5) << "code 1 stores IC as the starting value";
    b.X[1] = 7;
    struct Case {
        int stage, probeColumn;
        double out, linValue;
    } cases[] = {
        {1, 0, 7, 7},          // current point at stage 1: remembered for a linearization
        {1, 1, 7, 7},          // another column probed
        {1, 2, 7 + kDelta, 0},  // its own column: x + probeDelta, not remembered
        {3, 0, 7, 0},          // later stages do not refresh the linearization value
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << cs.stage << "/" << cs.probeColumn);
        // Cleared before each row, so a 0 afterwards proves that the call stored nothing.
        as<CLibEl_798>(x).linValue = 0;
        b.context.stage = static_cast<std::uint8_t>(cs.stage);
        b.context.probeColumn = static_cast<std::uint16_t>(cs.probeColumn);
        x->calc();
        EXPECT_EQ(SolverBench::out(x), cs.out);
        EXPECT_EQ(as<CLibEl_798>(x).linValue, cs.linValue);
    }
}

TEST(SolverPorts, AFollowingRunReloadsTheStartingValueOnlyWhenReinitialised) {
    SolverBench b;
    auto x = b.build(798, 1, 1, {2});
    x->onStage(runmode::kStageFreshRun);
    // Stands for a solution left by the previous run: without reInit it stays as the starting
    // point, with reInit the parameter value 2 replaces it.
    b.X[0] = 9;
    b.context.reInit = 0;
    x->onStage(runmode::kStageNextRun);
    EXPECT_EQ(b.X[0], 9);
    b.context.reInit = 1;
    x->onStage(runmode::kStageNextRun);
    EXPECT_EQ(b.X[0], 2);
}

// The tolerance is the bench's ImplSolvErr of 1e-5 and the comparison is strict: 9e-6 of either
// sign lowers the count from 2 to 1, while exactly 1e-5, NaN and infinity leave it. The residual
// is stored in every case.
TEST(SolverPorts, ConstraintStoresItsResidualAndCountsItWhenWithinTheTolerance) {
    struct Case {
        double input;
        int unconvergedAfter;  // from 2
    } cases[] = {
        {0.0, 1}, {9e-6, 1}, {-9e-6, 1}, {1e-5, 2}, {-0.5, 2}, {kNaN, 2}, {kInf, 2},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.input);
        SolverBench b;
        auto g = b.build(898, 1, 0);
        g->onStage(runmode::kStageFreshRun);
        b.set({cs.input});
        b.context.unconverged = 2;
        g->calc();
        EXPECT_TRUE(sameDouble(b.F[0], cs.input));
        EXPECT_EQ(b.context.unconverged, cs.unconvergedAfter);
    }
}

TEST(SolverPorts, ConstraintAtZeroLowersTheCountAtEveryUnprobedEvaluationButNeverBelowZero) {
    SolverBench b;
    auto g = b.build(898, 1, 0);
    g->onStage(runmode::kStageFreshRun);
    b.set({0.0});
    b.context.unconverged = 2;
    // The count drops per evaluation, not per constraint: one block takes it from 2 to 0 in two
    // calls, and the third call leaves it at 0.
    for (int expected : {1, 0, 0}) {
        g->calc();
        EXPECT_EQ(b.context.unconverged, expected);
    }
}

TEST(SolverPorts, ConstraintWritesItsDifferenceQuotientIntoTheProbedColumn) {
    SolverBench b;
    // Takes equation 1, so that a write to the wrong row would show up in J[0].
    auto skip = b.build(898, 1, 0);
    auto g = b.build(898, 1, 0);  // row 2
    g->onStage(runmode::kStageFreshRun);
    b.set({0.25});
    // This unprobed call has to come first, since it stores the base that the probed call
    // subtracts: (0.253 - 0.25) / 0.001 = 3.
    g->calc();  // residual 0.25
    b.set({0.25 + 3 * kDelta});
    b.context.probeColumn = 3;
    g->calc();
    EXPECT_NEAR(b.J[1][2], 3, 1e-12);
    EXPECT_EQ(b.F[1], 0.25) << "probing leaves the residual";
    EXPECT_EQ(b.J[0][2], 0) << "only its own row";
}

// With no arrays to use, the variable falls back on its own parameter, giving 1.5 and, when
// probed, 1.5 plus the step. The constraint is called with an input of 2 just to show that it
// returns without a workspace to write to.
TEST(SolverPorts, WithoutAWorkspaceTheBlocksKeepToThemselves) {
    BlockBench b;  // no Newton arrays
    b.context.probeDelta = kDelta;
    auto x = b.build(798, 1, 1, {1.5});
    auto g = b.build(898, 1, 0);
    x->onStage(runmode::kStageFreshRun);
    g->onStage(runmode::kStageFreshRun);
    x->calc();
    EXPECT_EQ(*x->outputPtr(1), 1.5);
    b.context.probeColumn = 1;
    b.set({2});
    x->calc();
    g->calc();
    EXPECT_EQ(*x->outputPtr(1), 1.5 + b.context.probeDelta);
}

TEST(SolverPorts, InputPortIsAnIdentityOutsideALinearization) {
    SolverBench b;
    auto p = b.build(199, 1, 1);
    p->onStage(runmode::kStageFreshRun);
    for (double v : {3.0, -2.0, kNaN}) {
        b.set({v});
        p->calc();
        EXPECT_TRUE(sameDouble(SolverBench::out(p), v));
    }
}

TEST(SolverPorts, LinearizationColumnsAndRowsFollowTheCountersAndProbeAroundTheLastStageOne) {
    SolverBench b;
    // Rows and columns 1 and 2 are thereby taken, so the ports have to start at 3.
    b.context.abcdCols = 2;  // two states registered before
    b.context.abcdRows = 2;
    auto x = b.build(798, 1, 1, {0});
    auto g = b.build(898, 1, 0);
    auto p = b.build(199, 1, 1);
    auto out = b.build(899, 12, 0);
    for (auto* blk : {x.get(), g.get(), p.get(), out.get()}) blk->onStage(runmode::kStageFreshRun);
    // A stage-1 evaluation of a normal run leaves the values to probe around.
    b.X[0] = 0.5;
    b.set({0.75});
    x->calc();
    p->calc();
    out->calc();  // idle: writes nothing
    EXPECT_EQ(b.abcd[3][1], 0);

    // Numbers are assigned in the order of these calls. The variable and the input port take
    // columns 3 and 4; the constraint takes row 3 and the output port the rows from 4. Placing the
    // output port before the input port changes nothing, because rows and columns have separate
    // counters.
    for (auto* blk : {x.get(), g.get(), out.get(), p.get()}) blk->onStage(runmode::kStageLinearizeStart);
    EXPECT_EQ(as<CLibEl_798>(x).column, 3);
    EXPECT_EQ(as<CLibEl_199>(p).column, 4);
    EXPECT_EQ(b.context.abcdCols, 4u);
    EXPECT_EQ(as<CLibEl_898>(g).row, 3);
    EXPECT_EQ(as<CLibEl_899>(out).firstRow, 4);
    // The output port claims nine rows, 4 to 12, which exactly fills the bench's matrix; its last
    // three inputs get no row.
    EXPECT_EQ(b.context.abcdRows, 3u + 9u) << "twelve inputs, nine watched";
    EXPECT_EQ(b.rowIds[3], 898);
    for (int r = 4; r <= 12; ++r) EXPECT_EQ(b.rowIds[r], 899) << r;

    // Output ports show their remembered values, plus the step on their own column only.
    b.X[0] = 99;
    b.set({99});
    for (int column : {0, 3, 4}) {
        b.context.probeColumn = static_cast<std::uint16_t>(column);
        x->calc();
        p->calc();
        EXPECT_EQ(SolverBench::out(x), 0.5 + (column == 3 ? kDelta : 0));
        EXPECT_EQ(SolverBench::out(p), 0.75 + (column == 4 ? kDelta : 0));
    }

    // Watched inputs: the base at column 0, difference quotients at column k.
    for (unsigned i = 0; i < 12; ++i) b.values[i] = i;
    // Column 0 has to be evaluated before any other, because it records the base values from which
    // the quotients are formed.
    b.context.probeColumn = 0;
    g->calc();
    out->calc();
    // Each input moves by a different multiple of the step, so every row expects its own quotient,
    // from 1 in row 4 to 9 in row 12, and swapped rows would be noticed. The constraint shares the
    // first input and therefore gets 1.
    for (unsigned i = 0; i < 12; ++i) b.values[i] = i + (i + 1) * kDelta;
    b.context.probeColumn = 2;
    g->calc();
    out->calc();
    EXPECT_NEAR(b.abcd[3][2], 1, 1e-9);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(b.abcd[4 + i][2], i + 1, 1e-9) << i;
    EXPECT_EQ(b.rowIds[0], 0);

    // Code 4 goes back to the run's computations.
    for (auto* blk : {x.get(), g.get(), p.get(), out.get()}) blk->onStage(runmode::kStageLinearizeEnd);
    // After the end code the ports read live values again: the input port passes -1 on, and the
    // variable shows the 99 still stored in X[0].
    b.context.probeColumn = 0;
    b.set({-1});
    p->calc();
    x->calc();
    EXPECT_EQ(SolverBench::out(p), -1);
    EXPECT_EQ(SolverBench::out(x), 99);
}

}  // namespace
