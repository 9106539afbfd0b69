// The Analyze words as a client writes and reads them: command framing, the overflow rule, the
// linear model of a built block model and of a compiled circuit, and reads that stay inside
// the workspace whatever happens to the model afterwards.
#include "circuit_recorder.h"
#include "kernel_fixture.h"

#include "kernel/IQ7_Numcore.h"
#include "kernel/Analysis.h"
#include "kernel/SimEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace {

using circuit::Recorder;

double read(CSimEngine& e) { return e.analyze(AnalyzeRead); }

void linearizeWords(CSimEngine& e) {
    e.analyze(AnalyzeStart);
    e.analyze(AnalyzeLinearize);
    e.analyze(AnalyzeExecute);
}

void runSteps(CSimEngine& e, int n) {
    std::atomic<std::uint8_t> flags{0};
    for (int i = 0; i < n; ++i) e.step(flags);
}

// One step of a run, which starts the built blocks: the analysis refuses blocks never started.
void startRun(CSimEngine& e) {
    e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    runSteps(e, 1);
}

// The linear model as the reads give it: cols, rows, then every row's entries and its id.
struct LinearModel {
    int cols = 0, rows = 0;
    std::vector<std::vector<double>> m;
    std::vector<int> ids;
};
LinearModel readModel(CSimEngine& e) {
    LinearModel lm;
    lm.cols = static_cast<int>(read(e));
    lm.rows = static_cast<int>(read(e));
    for (int r = 0; r < lm.rows; ++r) {
        lm.m.emplace_back();
        for (int c = 0; c < lm.cols; ++c) lm.m.back().push_back(read(e));
        lm.ids.push_back(static_cast<int>(read(e)));
    }
    return lm;
}

// x' = -2 x + u, y = x: blocks in creation order.
enum : std::int32_t { kPort = 1, kX, kGain, kSum, kOut };
void recordLag(CSimEngine& e, double ic) {
    e.createBlock(199, 1, 1, 0);  // kPort
    e.createBlock(951, 1, 1, 2);  // kX
    e.createBlock(100, 1, 1, 1);  // kGain
    e.createBlock(101, 2, 1, 2);  // kSum
    e.createBlock(899, 1, 0, 0);  // kOut
    e.createWire(kX, 1, 1, kGain);
    e.createWire(kGain, 1, 1, kSum);
    e.createWire(kPort, 1, 2, kSum);
    e.createWire(kSum, 1, 1, kX);
    e.createWire(kX, 1, 1, kOut);
    e.setBlkParam(kGain, 1, -2.0);
    e.setBlkParam(kX, 1, ic);
}

}  // namespace

TEST(AnalyzeProtocol, LinearizedLagReadsColsRowsThenRowsWithTheirIdsThenAgain) {
    // After one step or several, the linear model of x' = -2x + u, y = x is
    // A = -2, B = 1, C = 1, D = 0; the probes are exact up to rounding.
    for (int steps : {1, 5}) {
        SCOPED_TRACE(steps);
        CSimEngine e, twin;
        for (CSimEngine* m : {&e, &twin}) {
            recordLag(*m, 0.75);
            m->buildModel(2107);
            m->setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
            runSteps(*m, steps);
        }
        const double t = e.context.t;
        const std::uint32_t step = e.context.step;
        linearizeWords(e);
        EXPECT_EQ(e.context.t, t);
        EXPECT_EQ(e.context.step, step);
        const double expected[] = {2, 2, -2, 1, 951, 1, 0, 899, 2, 2};
        for (double v : expected) EXPECT_NEAR(read(e), v, 1e-9);
        // The run goes on after the probing exactly as the twin that was never probed.
        runSteps(e, 3);
        runSteps(twin, 3);
        EXPECT_EQ(*e.getBlkState(kX, 1), *twin.getBlkState(kX, 1));
    }
}

TEST(AnalyzeProtocol, FramingAndOverflowDecideWhetherACommandRuns) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> words;
        bool linearizes;
    } cases[] = {
        {"StartCodeExecute", {AnalyzeStart, AnalyzeLinearize, AnalyzeExecute}, true},
        {"ExecuteAlone", {AnalyzeExecute}, false},
        {"CodeExecuteWithoutStart", {AnalyzeLinearize, AnalyzeExecute}, false},
        {"UnknownCode", {AnalyzeStart, 7, AnalyzeExecute}, false},
        // Start, then eleven words in positions 1..11: the execute word arrives at 12, is
        // dropped and voids the command; a later execute alone runs nothing.
        {"TwelfthWordOverflows",
         {AnalyzeStart, AnalyzeLinearize, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, AnalyzeExecute, AnalyzeExecute},
         false},
        {"StartAgainAfterOverflow",
         {AnalyzeStart, AnalyzeLinearize, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, AnalyzeExecute, AnalyzeStart,
          AnalyzeLinearize, AnalyzeExecute},
         true},
        // Eleven words and the execute word at position 11: a full command.
        {"ExecuteAtPositionEleven", {AnalyzeStart, AnalyzeLinearize, 0, 0, 0, 0, 0, 0, 0, 0, 0, AnalyzeExecute}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimEngine e;
        recordLag(e, 0);
        e.buildModel(2107);
        startRun(e);
        for (std::int32_t w : c.words) EXPECT_EQ(e.analyze(w), 0.0);
        EXPECT_EQ(read(e), c.linearizes ? 2.0 : 0.0);
        if (c.words == std::vector<std::int32_t>{AnalyzeExecute}) {
            EXPECT_EQ(e.analyzeWordPos, 0);
        }
        if (std::string(c.name) == "TwelfthWordOverflows") {
            EXPECT_EQ(e.analyzeWords[0], AnalyzeExecute);  // the last execute, stored at 0
        }
    }
}

TEST(AnalyzeProtocol, ReadsBeforeAnyCommandAndOnAnEmptyModelGiveZero) {
    CSimEngine e;
    EXPECT_EQ(read(e), 0.0);
    linearizeWords(e);  // never built: no rows, no columns, the reader stays
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read(e), 0.0);
}

TEST(AnalyzeProtocol, RowsNoBlockFillsReadAsZerosWithoutAnId) {
    // Two free variables and one constraint x1 + x2 - 3 = 0: the middle group has two rows, the
    // second filled by nobody.
    CSimEngine e;
    e.createBlock(798, 0, 1, 1);  // 1
    e.createBlock(798, 0, 1, 1);  // 2
    e.createBlock(101, 3, 1, 3);  // 3
    e.createBlock(700, 0, 1, 1);  // 4
    e.createBlock(898, 1, 0, 0);  // 5
    e.createWire(1, 1, 1, 3);
    e.createWire(2, 1, 2, 3);
    e.createWire(4, 1, 3, 3);
    e.createWire(3, 1, 1, 5);
    e.setBlkParam(3, 3, -1.0);
    e.setBlkParam(4, 1, 3.0);
    e.buildModel(2107);
    startRun(e);
    linearizeWords(e);
    const LinearModel lm = readModel(e);
    ASSERT_EQ(lm.rows, 2);
    ASSERT_EQ(lm.cols, 2);
    EXPECT_NEAR(lm.m[0][0], 1, 1e-9);
    EXPECT_NEAR(lm.m[0][1], 1, 1e-9);
    EXPECT_EQ(lm.ids[0], 898);
    EXPECT_EQ(lm.m[1], (std::vector<double>{0, 0}));
    EXPECT_EQ(lm.ids[1], 0);
}

TEST(AnalyzeProtocol, ReadsAfterARebuildStayInsideWhatTheWorkspaceHolds) {
    // A linearized model, then more blocks and a rebuild: the counts now promise more rows
    // than any workspace holds. The reads give zeros for what was not probed and the new size.
    CSimEngine e;
    recordLag(e, 0);
    e.buildModel(2107);
    startRun(e);
    linearizeWords(e);
    for (int i = 0; i < 4; ++i) read(e);  // part way into the matrix
    e.createBlock(951, 1, 1, 2);
    e.createBlock(899, 3, 0, 0);
    e.buildModel(2107);
    // The new counts: 2 states and 1 input make 3 columns, 2 states and 4 channels 6 rows. The
    // reader goes on from position 2 of 6 x 4 entries, which nothing holds any more.
    std::vector<double> values;
    for (int i = 0; i < 30; ++i) values.push_back(read(e));
    std::vector<double> expected(30, 0.0);
    expected[22] = 3;  // position 24: cols
    expected[23] = 6;  // then rows, and from the start again
    EXPECT_EQ(values, expected);
    startRun(e);
    linearizeWords(e);
    EXPECT_EQ(read(e), 3.0);
    EXPECT_EQ(read(e), 6.0);
}

// RC low-pass, E(u) -> R -> C to ground, y = capacitor voltage: the compiled circuit's linear
// model is in descriptor form (node potentials and currents as free variables, the current
// balances as constraints). Eliminating the algebraic part must leave the one-state model
// A = -1/RC, B = 1/RC, C = 1, D = 0.
TEST(AnalyzeProtocol, RcCircuitReducesToMinusOneOverRC) {
    constexpr double R = 1000.0, Cap = 2e-3, rc = R * Cap;  // 2 s
    CSimEngine e;
    Recorder rec(e, circuit::kNodeDriven);
    circuit::portedSeriesLoop(rec, {{circuit::kR, R}, {circuit::kC, Cap}});
    e.buildModel(circuit::kNodeDriven);
    e.setSimProp(0, 1, 0.01, ERK44a, 0, 1, 0, 1, 3, 1e-5);
    runSteps(e, 3);
    linearizeWords(e);
    const LinearModel lm = readModel(e);

    const int ns = static_cast<int>(e.amntStateful);
    const int n = lm.cols - 1;  // state and algebraic columns; the last column is the input
    ASSERT_EQ(ns, 1);
    ASSERT_EQ(lm.rows, n + 1);
    EXPECT_EQ(lm.ids[0], 951);
    EXPECT_EQ(lm.ids[n], 899);
    // Algebraic equations 0 = A21 x + A22 z + B2 u, solved for z by least squares over the
    // columns that carry a variable (normal equations), independently of the sweep's inversion.
    std::vector<int> zc;
    for (int c = ns; c < n; ++c) {
        bool any = false;
        for (int rr = 0; rr < lm.rows; ++rr) any |= lm.m[rr][c] != 0;
        if (any) zc.push_back(c);
    }
    const int nz = static_cast<int>(zc.size());
    // N = A22^T A22, rhs columns: -A22^T A21 (for x) and -A22^T B2 (for u).
    std::vector<std::vector<double>> N(nz, std::vector<double>(nz + 2, 0));
    for (int i = 0; i < nz; ++i) {
        for (int j = 0; j < nz; ++j)
            for (int rr = ns; rr < n; ++rr) N[i][j] += lm.m[rr][zc[i]] * lm.m[rr][zc[j]];
        for (int rr = ns; rr < n; ++rr) {
            N[i][nz] -= lm.m[rr][zc[i]] * lm.m[rr][0];
            N[i][nz + 1] -= lm.m[rr][zc[i]] * lm.m[rr][n];
        }
    }
    for (int p = 0; p < nz; ++p) {
        int best = p;
        for (int i = p + 1; i < nz; ++i)
            if (std::fabs(N[i][p]) > std::fabs(N[best][p])) best = i;
        std::swap(N[p], N[best]);
        ASSERT_GT(std::fabs(N[p][p]), 1e-14);
        for (int i = 0; i < nz; ++i) {
            if (i == p) continue;
            const double f = N[i][p] / N[p][p];
            for (int j = p; j < nz + 2; ++j) N[i][j] -= f * N[p][j];
        }
    }
    double Ar = lm.m[0][0], Br = lm.m[0][n], Cr = lm.m[n][0], Dr = lm.m[n][n];
    for (int i = 0; i < nz; ++i) {
        const double zx = N[i][nz] / N[i][i], zu = N[i][nz + 1] / N[i][i];
        Ar += lm.m[0][zc[i]] * zx;
        Br += lm.m[0][zc[i]] * zu;
        Cr += lm.m[n][zc[i]] * zx;
        Dr += lm.m[n][zc[i]] * zu;
    }
    EXPECT_NEAR(Ar, -1 / rc, 1e-9);
    EXPECT_NEAR(Br, 1 / rc, 1e-9);
    EXPECT_NEAR(Cr, 1, 1e-9);
    EXPECT_NEAR(Dr, 0, 1e-9);
}

// Through the kernel object: a command waits for the worker to park; a run that goes on
// refuses it with message 11 and voids it, and the same words work once the run has ended or
// after a single step.
TEST(AnalyzeProtocol, CommandDuringARunningSimulationIsRefusedAndWorksOnceTheWorkerParks) {
    using namespace kerneltest;
    BoxRecorder boxes;
    EventLog log;
    Kernel k(&log);
    auto word = [&](LONG w) { EXPECT_EQ(k.put("Analyze", CComVariant(w)), S_OK); };
    auto readWord = [&] {
        CComVariant v = k.get("Analyze");
        EXPECT_EQ(v.vt, VT_R8);
        return v.dblVal;
    };
    auto wire = [&](LONG from, SHORT out, SHORT in, LONG to) {
        EXPECT_EQ(k.call("createWire", {CComVariant(from), CComVariant(out), CComVariant(in), CComVariant(to)}), S_OK);
    };
    // x' = -2x + u, y = x, for 10^9 steps.
    k.createBlock(199, 1, 1, 0);
    k.createBlock(951, 1, 1, 2);
    k.createBlock(100, 1, 1, 1);
    k.createBlock(101, 2, 1, 2);
    k.createBlock(899, 1, 0, 0);
    wire(2, 1, 1, 3);
    wire(3, 1, 1, 4);
    wire(1, 1, 2, 4);
    wire(4, 1, 1, 2);
    wire(2, 1, 1, 5);
    EXPECT_EQ(k.call("setBlkParam", {CComVariant(LONG{3}), CComVariant(SHORT{1}), CComVariant(-2.0)}), S_OK);
    EXPECT_EQ(k.call("setSimProp", {CComVariant(0.0), CComVariant(1e7), CComVariant(0.01)}), S_OK);

    ASSERT_EQ(k.call("ReStart"), S_OK);
    ASSERT_TRUE(log.waitForStages(1));
    for (LONG w : {AnalyzeStart, AnalyzeLinearize, AnalyzeExecute}) word(w);
    EXPECT_EQ(boxes.count(kMsg11), 1);
    EXPECT_EQ(readWord(), 0.0);
    word(AnalyzeExecute);  // the command was voided: a second execute runs nothing either
    EXPECT_EQ(boxes.count(kMsg11), 1);
    EXPECT_EQ(readWord(), 0.0);

    ASSERT_EQ(k.call("Break"), S_OK);
    ASSERT_TRUE(log.waitForStages(2));
    for (LONG w : {AnalyzeStart, AnalyzeLinearize, AnalyzeExecute}) word(w);
    EXPECT_EQ(readWord(), 2.0);
    EXPECT_EQ(readWord(), 2.0);
    EXPECT_NEAR(readWord(), -2.0, 1e-9);

    ASSERT_EQ(k.call("ByStep"), S_OK);
    ASSERT_TRUE(log.waitForStages(4));
    for (LONG w : {AnalyzeStart, AnalyzeLinearize, AnalyzeExecute}) word(w);
    EXPECT_EQ(readWord(), 2.0);
    EXPECT_EQ(boxes.count(kMsg11), 1);
    k.release();
}
