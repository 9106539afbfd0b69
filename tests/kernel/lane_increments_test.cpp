// The integrators' increments in the lanes: as many per lane as the methods run so far keep,
// grown when a run of a method of more stages starts. Growing moves only the increments: the
// outputs a client holds stay where they are, and every sequence of methods computes the bits
// of a model built for the method alone. The linearization's fields of an integrator live in
// the record the block makes when they are first needed.
#include "bench/lag_chain.h"

#include "kernel/Analysis.h"
#include "kernel/SimEngine.h"
#include "kernel/blocks/Dynamic.h"
#include "kernel/blocks/Lanes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

using namespace BlocksLibrary;

namespace {

constexpr int kStates = 5, kSteps = 9;

void setMethod(CSimEngine& e, int method, std::uint8_t mode = 0) {
    e.setSimProp(0, 1, lagchain::kDT, method, mode, 1, 0, 1, 3, 1e-9);
}

// The integrators' outputs after kSteps steps of a fresh run, bit patterns.
std::vector<std::uint64_t> run(CSimEngine& e) {
    std::atomic<std::uint8_t> flags{0};
    for (int s = 0; s < kSteps; ++s) e.step(flags);
    std::vector<std::uint64_t> bits;
    for (int i = 0; i < kStates; ++i) bits.push_back(std::bit_cast<std::uint64_t>(*e.getBlkState(2 + 2 * i, 1)));
    return bits;
}

// A chain built with `method` set before the build, run once.
std::vector<std::uint64_t> alone(int method, std::uint8_t mode = 0) {
    CSimEngine e;
    lagchain::record(e, kStates);
    setMethod(e, method, mode);
    e.buildModel(2107);
    return run(e);
}

// The increments a lane keeps under a method: one per stage, or the one running sum of the
// explicit methods whose stages read only the increment before (1, 2, 7 of those run here).
unsigned incrementsOf(int method) {
    switch (method) {
        case 1: case 2: case 7: case 41: case 42: return 1;
        case 21: case 43: return 2;
        case 5: case 22: case 44: return 3;
        case 23: case 45: return 4;
        default: return 6;  // 9, 25
    }
}

}  // namespace

TEST(LaneIncrements, GrowWithTheMethodsRunAndKeepEveryOutputWhereItIs) {
    CSimEngine e;
    lagchain::record(e, kStates);
    e.buildModel(2107);  // no method set yet: one stage
    ASSERT_EQ(e.integratorLanes.count(), std::uint32_t{kStates});
    EXPECT_EQ(e.integratorLanes.incrementFields(), 1u);
    std::vector<const double*> outputs;
    for (int i = 0; i < kStates; ++i) outputs.push_back(e.getBlkState(2 + 2 * i, 1));

    // Up and down the stage counts, explicit, EDIRK and DIRK: the lanes hold the most stages run
    // so far, and each run gives the bits of a model built for its method.
    unsigned most = 1;
    for (const int method : {7, 1, 9, 5, 23, 42, 25, 44, 2}) {
        SCOPED_TRACE(method);
        setMethod(e, method);
        EXPECT_EQ(run(e), alone(method));
        most = std::max(most, incrementsOf(method));
        EXPECT_EQ(e.integratorLanes.incrementFields(), most);
        EXPECT_EQ(e.integratorLanes.bytes(), std::size_t{kStates} * ((4 + most) * sizeof(double) + sizeof(double*)));
        for (int i = 0; i < kStates; ++i) EXPECT_EQ(e.getBlkState(2 + 2 * i, 1), outputs[i]);
    }

    // A rebuild sizes the lanes for the method in effect: ERK22a keeps a running sum.
    e.buildModel(2107);
    EXPECT_EQ(e.integratorLanes.incrementFields(), 1u);
    setMethod(e, 9);
    EXPECT_EQ(run(e), alone(9));
}

// The steady-state pre-step runs one stage and then the user's method in the same step: the
// increments grow between them.
TEST(LaneIncrements, TheSteadyStatePreStepHandsOverToAMethodOfMoreStages) {
    constexpr std::uint8_t kSteadyPreStep = 4;
    CSimEngine e;
    lagchain::record(e, kStates);
    e.buildModel(2107);
    setMethod(e, 9, kSteadyPreStep);
    EXPECT_EQ(run(e), alone(9, kSteadyPreStep));
    EXPECT_EQ(e.integratorLanes.incrementFields(), 6u);
}

// Beyond the most stages of any method the lanes refuse and stay as they were.
TEST(LaneIncrements, TheLanesRefuseMoreIncrementsThanAnyMethodTakesAndKeepWhatTheyHold) {
    IntegratorLanes lanes;
    lanes.allocate(3, 2);
    lanes.increments()[5] = 7.0;
    double* const held = lanes.increments();
    EXPECT_FALSE(lanes.provideIncrements(kMostStages + 1));
    EXPECT_EQ(lanes.increments(), held);
    EXPECT_EQ(lanes.incrementFields(), 2u);
    EXPECT_TRUE(lanes.provideIncrements(2));
    EXPECT_EQ(lanes.increments(), held);
    // Growing keeps the increments held, the new ones zero.
    double* const values = lanes.values();
    EXPECT_TRUE(lanes.provideIncrements(kMostStages));
    EXPECT_EQ(lanes.values(), values);
    EXPECT_EQ(lanes.increments()[5], 7.0);
    for (int i = 6; i < 3 * kMostStages; ++i) EXPECT_EQ(lanes.increments()[i], 0.0);
}

// The linearization keeps an integrator's row and base value in the record it makes for the
// block: the matrix of the chain, x_i' = x_(i-1) - x_i, is the same after explicit runs, after
// an implicit one (whose record it then shares) and after a rebuild, and the run goes on as a
// twin's that was never linearized.
TEST(LaneIncrements, TheLinearizationKeepsItsRowsInTheIntegratorsRecords) {
    const auto linearized = [](CSimEngine& e) {
        e.analyze(AnalyzeStart);
        e.analyze(AnalyzeLinearize);
        e.analyze(AnalyzeExecute);
        const int cols = static_cast<int>(e.analyze(AnalyzeRead));
        const int rows = static_cast<int>(e.analyze(AnalyzeRead));
        EXPECT_EQ(cols, kStates);
        EXPECT_EQ(rows, kStates);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c)
                EXPECT_NEAR(e.analyze(AnalyzeRead), c == r ? -1.0 : c == r - 1 ? 1.0 : 0.0, 1e-9) << r << "," << c;
            EXPECT_EQ(e.analyze(AnalyzeRead), 951.0);
        }
    };
    CSimEngine e, twin;
    for (CSimEngine* m : {&e, &twin}) {
        lagchain::record(*m, kStates);
        m->buildModel(2107);
    }
    for (const int method : {7, 41, 9}) {
        SCOPED_TRACE(method);
        for (CSimEngine* m : {&e, &twin}) {
            setMethod(*m, method);
            run(*m);
        }
        linearized(e);
        for (int j = 0; j < kStates; ++j) {
            const auto* x = dynamic_cast<const CIntegrator*>(e.flowStateful[j]);
            ASSERT_NE(x, nullptr);
            ASSERT_NE(x->implicitState(), nullptr);
            EXPECT_EQ(x->implicitState()->row, j + 1);
        }
        std::atomic<std::uint8_t> flags{1}, twinFlags{1};
        for (int s = 0; s < 3; ++s) {
            e.step(flags);
            twin.step(twinFlags);
        }
        for (int i = 0; i < kStates; ++i) EXPECT_EQ(*e.getBlkState(2 + 2 * i, 1), *twin.getBlkState(2 + 2 * i, 1)) << i;
    }
    e.buildModel(2107);
    setMethod(e, 7);
    run(e);
    linearized(e);
}
