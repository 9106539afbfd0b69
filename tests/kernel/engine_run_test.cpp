// Models recorded through the engine's own interface, built, run by the step driver and read
// back with getBlkState, as a controlling script does.
#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace {

// Ids in creation order.
enum : std::int32_t { kX = 1, kGain, kOne, kHold };

// x' = k x (or x' = c with k = 0), x(0) = ic, with a sample-and-hold strobed by a constant 1 that
// shows the state at the start of every step.
void recordLinearModel(CSimEngine& e, double ic, double k, double c) {
    e.createBlock(951, 1, 1, 2);   // kX
    e.createBlock(100, 1, 1, 1);   // kGain: k x, or the constant c when k is 0
    e.createBlock(700, 0, 1, 1);   // kOne
    e.createBlock(151, 2, 1, 2);   // kHold
    if (k != 0) {
        e.createWire(kX, 1, 1, kGain);
        e.setBlkParam(kGain, 1, k);
    } else {
        e.createWire(kOne, 1, 1, kGain);
        e.setBlkParam(kGain, 1, c);
    }
    e.createWire(kGain, 1, 1, kX);
    e.createWire(kOne, 1, 1, kHold);
    e.createWire(kX, 1, 2, kHold);
    e.setBlkParam(kX, 1, ic);
    e.setBlkParam(kOne, 1, 1.0);
    e.setBlkParam(kHold, 1, ic);
}

// Runs to the end of the run; returns the held state seen at the start of every step.
std::vector<double> run(CSimEngine& e) {
    std::atomic<std::uint8_t> flags{0};
    std::vector<double> states;
    do {
        e.step(flags);
        states.push_back(*e.getBlkState(kHold, 1));
    } while (flags.load() != 0 && states.size() < 100000);
    return states;
}

TEST(EngineRun, DecayReadThroughGetBlkStateMatchesExpMinusOne) {
    // Global error at t = 1 on x' = -x: about e^-1 dT^p / (p + 1)! for a p-stage method of
    // order p (ERK65a: 1/720 as well, its b^T A^5 1 being 0).
    struct Case {
        int method, order;
        double leading;
    } cases[] = {{1, 1, 1.0 / 2}, {2, 2, 1.0 / 6}, {5, 3, 1.0 / 24}, {7, 4, 1.0 / 120}, {9, 5, 1.0 / 720}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.method);
        CSimEngine e;
        recordLinearModel(e, 1, -1, 0);
        e.buildModel(2107);
        e.setSimProp(0, 1, 0.1, cs.method, 0, 1, 0, 1, 3, 1e-5);
        const std::vector<double> states = run(e);
        ASSERT_EQ(states.size(), 11u);
        const double error = std::fabs(states.back() - std::exp(-1.0));
        EXPECT_NEAR(error / (std::exp(-1.0) * cs.leading * std::pow(0.1, cs.order)), 1.0, 0.12) << error;
    }
}

TEST(EngineRun, ConstantIntoAnIntegratorGivesNTimesDTUnderEveryExplicitMethod) {
    for (int method : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 47}) {
        SCOPED_TRACE(method);
        CSimEngine e;
        recordLinearModel(e, 0, 0, 3);  // x' = 3
        e.buildModel(2107);
        e.setSimProp(0, 2, 0.25, method, 0, 1, 0, 1, 3, 1e-5);
        const std::vector<double> states = run(e);
        ASSERT_EQ(states.size(), 9u);
        for (std::size_t n = 0; n < states.size(); ++n) EXPECT_NEAR(states[n], 3 * 0.25 * n, 1e-14) << n;
    }
}

TEST(EngineRun, RepeatingModeRestartsFromTheInitialState) {
    CSimEngine e;
    recordLinearModel(e, 1, 0, 1);  // x' = 1 from 1
    e.buildModel(2107);
    e.setSimProp(0, 0.5, 0.25, ERK11, 1, 1, 0, 1, 3, 1e-5);
    std::atomic<std::uint8_t> flags{0};
    std::vector<double> states;
    for (int i = 0; i < 6; ++i) {
        e.step(flags);
        states.push_back(*e.getBlkState(kHold, 1));
    }
    EXPECT_EQ(states, (std::vector<double>{1, 1.25, 1.5, 1, 1.25, 1.5}));
    EXPECT_EQ(flags.load(), 1);
    EXPECT_EQ(e.context.runCount, 2u);
}

}  // namespace
