// The first evaluation of a stage that follows a solve of the same step runs only the blocks
// that can have changed. Systems of up to eight unknowns are solved the same way on both paths
// (passes give the column probe's entries bit for bit, Gauss-Jordan inverts either way), so
// there the structured path must give the dense path's results bit for bit; and the loops of
// the model below have closed forms.
#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int kAllMethods[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 21, 22, 23, 24, 25, 41, 42, 43, 44, 45, 46};

// Two algebraic loops, each behind an arithmetic block that reads something a stage changes:
//   x = 3 sin t   (a gain of the time source, minus the free variable x, to a constraint)
//   y = integral of x = 3 (1 - cos t)
//   z = 2 y       (a gain of the integrator y)
//   w = integral of z = 6 (t - sin t)
void record(CSimEngine& e) {
    e.createBlock(798, 1, 1, 1);  // 1 x
    e.createBlock(708, 0, 1, 3);  // 2 sin t
    e.createBlock(100, 1, 1, 1);  // 3 3 sin t
    e.createBlock(101, 2, 1, 2);  // 4 3 sin t - x
    e.createBlock(898, 1, 0, 0);  // 5 -> 0
    e.createBlock(951, 1, 1, 2);  // 6 y
    e.createBlock(798, 1, 1, 1);  // 7 z
    e.createBlock(100, 1, 1, 1);  // 8 2 y
    e.createBlock(101, 2, 1, 2);  // 9 2 y - z
    e.createBlock(898, 1, 0, 0);  // 10 -> 0
    e.createBlock(951, 1, 1, 2);  // 11 w
    // The outputs read after a step are those of its last stage; y and w at the step's start
    // come from sample-and-holds strobed at every first stage.
    e.createBlock(700, 0, 1, 1);  // 12 strobe
    e.createBlock(151, 2, 1, 2);  // 13 y at stage 1
    e.createBlock(151, 2, 1, 2);  // 14 w at stage 1
    e.createWire(2, 1, 1, 3);
    e.createWire(3, 1, 1, 4);
    e.createWire(1, 1, 2, 4);
    e.createWire(4, 1, 1, 5);
    e.createWire(1, 1, 1, 6);
    e.createWire(6, 1, 1, 8);
    e.createWire(8, 1, 1, 9);
    e.createWire(7, 1, 2, 9);
    e.createWire(9, 1, 1, 10);
    e.createWire(7, 1, 1, 11);
    e.createWire(12, 1, 1, 13);
    e.createWire(6, 1, 2, 13);
    e.createWire(12, 1, 1, 14);
    e.createWire(11, 1, 2, 14);
    e.setBlkParam(12, 1, 1.0);
    e.setBlkParam(2, 2, 1.0);  // 1 rad/s: the runs below give the frequency in rad/s
    e.setBlkParam(2, 3, 1.0);
    e.setBlkParam(3, 1, 3.0);
    e.setBlkParam(4, 2, -1.0);
    e.setBlkParam(8, 1, 2.0);
    e.setBlkParam(9, 2, -1.0);
    e.buildModel(2107);
}

// y and w at the start of every step.
std::vector<double> run(CSimEngine& e, int method, double timeEnd, double dT) {
    e.setSimProp(0, timeEnd, dT, method, 0, 1, 0, 1, 3, 1e-9);
    std::vector<double> values;
    std::atomic<std::uint8_t> flags{0};
    do {
        e.step(flags);
        values.push_back(*e.getBlkState(13, 1));
        values.push_back(*e.getBlkState(14, 1));
    } while (flags.load() != 0 && values.size() < 100000);
    return values;
}

TEST(NewtonStageStart, SmallSystemsGiveTheDensePathsResultsBitForBitUnderEveryMethod) {
    for (int method : kAllMethods) {
        SCOPED_TRACE("method " + std::to_string(method));
        CSimEngine structured, dense;
        record(structured);
        record(dense);
        structured.newtonDense = 0;
        dense.newtonDense = 1;
        const std::vector<double> a = run(structured, method, 1.0, 0.01);
        const std::vector<double> b = run(dense, method, 1.0, 0.01);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << "step " << i / 2 << ": " << a[i] << " vs " << b[i];
    }
}

TEST(NewtonStageStart, LoopsBehindTheTimeAndAnIntegratorFollowTheirClosedForms) {
    CSimEngine e;
    record(e);
    const std::vector<double> v = run(e, 7, 1.0, 0.01);
    // RK4 at 10 ms (errors near 1e-10) and the solver at 1e-9: a block left at an earlier
    // stage's value would make the stage derivatives those of another time.
    ASSERT_EQ(v.size(), 2u * 101);
    for (std::size_t k = 0; k < v.size() / 2; ++k) {
        const double t = 0.01 * static_cast<double>(k);
        EXPECT_NEAR(v[2 * k], 3 * (1 - std::cos(t)), 1e-8) << "y at " << t;
        EXPECT_NEAR(v[2 * k + 1], 6 * (t - std::sin(t)), 1e-8) << "w at " << t;
    }
}

}  // namespace
