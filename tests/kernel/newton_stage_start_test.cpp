// The first evaluation of a stage that follows a solve of the same step runs only the blocks
// that can have changed; the structured solver walks the algebraic flow with the blocks of one
// kind together within each level, and after an update of an explicit stage it runs only the
// blocks the update can reach. None of this may change a value. Systems of up to eight unknowns
// are solved the same way on both paths (passes give the column probe's entries bit for bit,
// Gauss-Jordan inverts either way), so there the structured path must give the dense path's
// results bit for bit; and the loops of the models below have closed forms.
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

// The outputs of the two sample-and-holds shown (y and w) at the start of every step.
std::vector<double> run(CSimEngine& e, int method, double timeEnd, double dT, int shownY = 13, int shownW = 14) {
    e.setSimProp(0, timeEnd, dT, method, 0, 1, 0, 1, 3, 1e-9);
    std::vector<double> values;
    std::atomic<std::uint8_t> flags{0};
    do {
        e.step(flags);
        values.push_back(*e.getBlkState(shownY, 1));
        values.push_back(*e.getBlkState(shownW, 1));
    } while (flags.load() != 0 && values.size() < 100000);
    return values;
}

// The model that recordModel makes, run on both paths under every method: the same bits.
void expectDenseBitsUnderEveryMethod(void (*recordModel)(CSimEngine&), double timeEnd, int shownY, int shownW) {
    for (int method : kAllMethods) {
        SCOPED_TRACE("method " + std::to_string(method));
        CSimEngine structured, dense;
        recordModel(structured);
        recordModel(dense);
        structured.newtonDense = 0;
        dense.newtonDense = 1;
        const std::vector<double> a = run(structured, method, timeEnd, 0.01, shownY, shownW);
        const std::vector<double> b = run(dense, method, timeEnd, 0.01, shownY, shownW);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << "step " << i / 2 << ": " << a[i] << " vs " << b[i];
    }
}

TEST(NewtonStageStart, SmallSystemsGiveTheDensePathsResultsBitForBitUnderEveryMethod) {
    expectDenseBitsUnderEveryMethod(record, 1.0, 13, 14);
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

// Comparators and a selector inside the loops (they decide at the step's first stage, after
// the update too) and outside them (reading an integrator only), beside sample-and-holds: a
// block skipped after an update or run out of order would show.
//   x = 3 sin t                        (free variable, constraint 3 sin t - x)
//   y = integral of x = 3 (1 - cos t)
//   c = x > 1, chosen by a selector:   s = c ? y : 0.5 y
//   z = s                              (free variable, constraint s - z)
//   d = y > 0.5                        (reads the integrator only)
//   u = z / 2 + d                      (free variable, constraint z / 2 + d - u)
//   w = integral of u
void recordWithDecisions(CSimEngine& e) {
    e.createBlock(798, 1, 1, 1);  // 1 x
    e.createBlock(708, 0, 1, 3);  // 2 sin t
    e.createBlock(100, 1, 1, 1);  // 3 3 sin t
    e.createBlock(101, 2, 1, 2);  // 4 3 sin t - x
    e.createBlock(898, 1, 0, 0);  // 5 -> 0
    e.createBlock(951, 1, 1, 2);  // 6 y
    e.createBlock(700, 0, 1, 1);  // 7 1
    e.createBlock(129, 2, 1, 1);  // 8 c = x > 1
    e.createBlock(100, 1, 1, 1);  // 9 0.5 y
    e.createBlock(140, 3, 1, 0);  // 10 s: input 2 (y) when c is 1, else input 1 (0.5 y)
    e.createBlock(798, 1, 1, 1);  // 11 z
    e.createBlock(101, 2, 1, 2);  // 12 s - z
    e.createBlock(898, 1, 0, 0);  // 13 -> 0
    e.createBlock(700, 0, 1, 1);  // 14 0.5
    e.createBlock(129, 2, 1, 1);  // 15 d = y > 0.5
    e.createBlock(100, 1, 1, 1);  // 16 z / 2
    e.createBlock(798, 1, 1, 1);  // 17 u
    e.createBlock(101, 3, 1, 3);  // 18 z / 2 + d - u
    e.createBlock(898, 1, 0, 0);  // 19 -> 0
    e.createBlock(951, 1, 1, 2);  // 20 w
    e.createBlock(151, 2, 1, 2);  // 21 y at stage 1
    e.createBlock(151, 2, 1, 2);  // 22 w at stage 1
    e.createWire(2, 1, 1, 3);
    e.createWire(3, 1, 1, 4);
    e.createWire(1, 1, 2, 4);
    e.createWire(4, 1, 1, 5);
    e.createWire(1, 1, 1, 6);
    e.createWire(1, 1, 1, 8);
    e.createWire(7, 1, 2, 8);
    e.createWire(6, 1, 1, 9);
    e.createWire(8, 1, 1, 10);
    e.createWire(9, 1, 2, 10);
    e.createWire(6, 1, 3, 10);
    e.createWire(10, 1, 1, 12);
    e.createWire(11, 1, 2, 12);
    e.createWire(12, 1, 1, 13);
    e.createWire(6, 1, 1, 15);
    e.createWire(14, 1, 2, 15);
    e.createWire(11, 1, 1, 16);
    e.createWire(16, 1, 1, 18);
    e.createWire(15, 1, 2, 18);
    e.createWire(17, 1, 3, 18);
    e.createWire(18, 1, 1, 19);
    e.createWire(17, 1, 1, 20);
    e.createWire(7, 1, 1, 21);
    e.createWire(6, 1, 2, 21);
    e.createWire(7, 1, 1, 22);
    e.createWire(20, 1, 2, 22);
    e.setBlkParam(2, 2, 1.0);  // 1 rad/s
    e.setBlkParam(2, 3, 1.0);
    e.setBlkParam(3, 1, 3.0);
    e.setBlkParam(4, 2, -1.0);
    e.setBlkParam(7, 1, 1.0);
    e.setBlkParam(8, 1, 1.0);  // a > b
    e.setBlkParam(9, 1, 0.5);
    e.setBlkParam(12, 2, -1.0);
    e.setBlkParam(14, 1, 0.5);
    e.setBlkParam(15, 1, 1.0);
    e.setBlkParam(16, 1, 0.5);
    e.setBlkParam(18, 3, -1.0);
    e.buildModel(2107);
}

TEST(NewtonEvaluation, LoopsWithDecisionsGiveTheDensePathsResultsBitForBitUnderEveryMethod) {
    expectDenseBitsUnderEveryMethod(recordWithDecisions, 2.0, 21, 22);
}

// Between the decisions the loops have closed forms: y = 3 (1 - cos t) throughout, and w grows
// by z / 2 + d, where z is y or y / 2 as x = 3 sin t exceeds 1 or not and d is 1 once y > 0.5.
TEST(NewtonEvaluation, LoopsWithDecisionsFollowTheirClosedForms) {
    CSimEngine e;
    recordWithDecisions(e);
    const std::vector<double> v = run(e, 7, 2.0, 0.01, 21, 22);
    ASSERT_EQ(v.size(), 2u * 201);
    const double t1 = std::asin(1.0 / 3), tHalf = std::acos(1 - 0.5 / 3);  // x = 1, y = 0.5
    for (std::size_t k = 0; k < v.size() / 2; ++k) {
        const double t = 0.01 * static_cast<double>(k);
        EXPECT_NEAR(v[2 * k], 3 * (1 - std::cos(t)), 1e-8) << "y at " << t;
    }
    // w at 2 s: the integral of y / 4 up to t1, of y / 2 after it, and of 1 after tHalf; each
    // decision is taken at a step's start, so it may come up to one step late.
    auto Y = [](double t) { return 3 * (t - std::sin(t)); };  // integral of y from 0
    const double w = (Y(t1) - Y(0)) / 4 + (Y(2.0) - Y(t1)) / 2 + (2.0 - tHalf);
    EXPECT_NEAR(v.back(), w, 0.02);
}

}  // namespace
