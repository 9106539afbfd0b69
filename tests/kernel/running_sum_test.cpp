// The explicit methods whose stages read only the increment of the stage before keep one running
// sum per integrator instead of an increment per stage: the same bits as the weighted sums of
// all increments, with a quarter of the increments' memory under the classical fourth order.
#include "bench/lag_chain.h"

#include "kernel/Methods.h"
#include "kernel/RunMode.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/Dynamic.h"
#include "kernel/blocks/Lanes.h"
#include "tests/kernel/blocks/block_bench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <vector>

using namespace BlocksLibrary;

namespace {

constexpr int kStates = 37;  // rows of four, two and one lanes in one run
constexpr int kSteps = 7;

// The chain's arithmetic by hand from the method's tableau, with every coefficient, zeros
// included, in the order of the full weighted sums: each stage value x0 + sum_j a(i, j) k_j and
// the step x0 + sum_j b_j k_j. Returns the last stage's values, which the integrators' outputs
// show after the step.
std::vector<std::uint64_t> byTableau(const MethodRow& m) {
    const std::size_t n = kStates;
    const int s = m.stages;
    std::vector<double> x(n, 0.0), y(n), last(n);
    std::vector<std::vector<double>> k(static_cast<std::size_t>(s), std::vector<double>(n));
    for (int step = 0; step < kSteps; ++step) {
        for (int i = 0; i < s; ++i) {
            for (std::size_t l = 0; l < n; ++l) {
                double v = x[l];
                for (int j = 0; j < i; ++j) v += m.a[i][j] * k[std::size_t(j)][l];
                y[l] = v;
            }
            last = y;
            double upstream = 1.0;
            for (std::size_t l = 0; l < n; ++l) {
                k[std::size_t(i)][l] = (upstream - y[l]) * lagchain::kDT;
                upstream = y[l];
            }
        }
        for (std::size_t l = 0; l < n; ++l) {
            double v = x[l];
            for (int j = 0; j < s; ++j) v += m.b[j] * k[std::size_t(j)][l];
            x[l] = v;
        }
    }
    std::vector<std::uint64_t> bits;
    for (double v : last) bits.push_back(std::bit_cast<std::uint64_t>(v));
    return bits;
}

std::vector<std::uint64_t> byKernel(int method, std::uint8_t updateEarly) {
    CSimEngine e;
    lagchain::record(e, kStates);
    e.updateEarly = updateEarly;
    e.buildModel(2107);
    e.setSimProp(0, 1, lagchain::kDT, method, 0, 1, 0, 1, 3, 1e-9);
    std::atomic<std::uint8_t> flags{0};
    for (int step = 0; step < kSteps; ++step) e.step(flags);
    std::vector<std::uint64_t> bits;
    for (int i = 0; i < kStates; ++i) bits.push_back(std::bit_cast<std::uint64_t>(*e.getBlkState(2 + 2 * i, 1)));
    return bits;
}

}  // namespace

// Which methods keep a running sum, and how many increments the lanes then hold.
TEST(RunningSum, KeptByTheMethodsWhoseStagesReadOnlyTheIncrementBefore) {
    struct Case {
        int method;
        int runningSum;  // the row of b, or 0
        unsigned increments;
    };
    const Case cases[] = {
        {1, 1, 1},  {2, 2, 1},  {3, 2, 1},  {4, 3, 1},  {5, 0, 3},  {6, 3, 1},  {7, 4, 1},
        {8, 0, 4},  {9, 0, 6},  {21, 0, 2}, {25, 0, 6}, {41, 0, 1}, {44, 0, 3}, {99, 0, 1},
        {77, 1, 1},  // an unknown code is forward Euler
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        CSimEngine e;
        lagchain::record(e, 3);
        e.buildModel(2107);
        e.setSimProp(0, 1, lagchain::kDT, c.method, 0, 1, 0, 1, 3, 1e-9);
        std::atomic<std::uint8_t> flags{0};
        e.step(flags);
        EXPECT_EQ(e.context.runningSum, c.runningSum);
        EXPECT_EQ(e.integratorLanes.incrementFields(), c.increments);
    }
}

// Every explicit method, with the rows four lanes wide and not, the updates early and in order:
// the running sum gives the bits of the full weighted sums.
TEST(RunningSum, GivesTheBitsOfTheWeightedSumsOfAllIncrements) {
    const bool wide = wideLanes();
    for (int method = 1; method <= 9; ++method) {
        SCOPED_TRACE(method);
        const std::vector<std::uint64_t> expected = byTableau(*methodRow(static_cast<std::uint8_t>(method)));
        for (const bool four : {false, true}) {
            useWideLanes(four);
            EXPECT_EQ(byKernel(method, 0), expected);
            EXPECT_EQ(byKernel(method, 2), expected);
        }
    }
    useWideLanes(wide);
}

// An integrator outside any model's lanes, stepped by its calc and by its row, keeps the running
// sum in its own lane: ERK44a on x' = u with u read from the stage values as x' = 1 - x.
TEST(RunningSum, AnIntegratorOutsideTheLanesKeepsItInItsOwn) {
    const MethodRow& m = *methodRow(ERK44a);
    for (const bool byRow : {false, true}) {
        SCOPED_TRACE(byRow);
        BlockBench bench;
        SimContext& c = bench.context;
        for (int r = 0; r < m.stages; ++r)
            for (int j = 0; j <= r; ++j) c.butcher[r][j + 1] = m.a[r][j];
        for (int j = 0; j < m.stages; ++j) c.butcher[m.stages][j + 1] = m.b[j];
        c.runningSum = m.stages;
        c.IntMethod = ERK44a;
        c.dT = 0.1;
        auto block = bench.build(951, 1, 1, {0.25});
        block->onStage(runmode::kStageFreshRun);
        CBlkTemplate* const row[] = {block.get()};
        const BlockRunner run = block->runner();
        double x = 0.25;
        for (int step = 0; step < 5; ++step) {
            double k[4];
            c.reInit = step == 0;
            for (int i = 1; i <= m.stages; ++i) {
                c.stage = static_cast<std::uint8_t>(i);
                c.lastStage = i == m.stages;
                c.phase = 1;
                byRow ? run(row, 1) : block->calc();
                double stageValue = x;
                for (int j = 0; j + 1 < i; ++j) stageValue += m.a[i - 1][j] * k[j];
                ASSERT_EQ(*block->outputPtr(1), stageValue) << step << " " << i;
                bench.values[0] = 1.0 - stageValue;
                k[i - 1] = bench.values[0] * c.dT;
                c.phase = 0;
                byRow ? run(row, 1) : block->calc();
            }
            for (int j = 0; j < m.stages; ++j) x += m.b[j] * k[j];
        }
        EXPECT_NEAR(x, 1.0 - 0.75 * std::exp(-0.5), 1e-6);
    }
}
