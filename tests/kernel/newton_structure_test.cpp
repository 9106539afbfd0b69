// The structured Newton step: grouped probing over the cones gives the column probe's matrix
// bit for bit, the sparse factorisation gives the dense path's results, and the solver's
// tests are relative to the scale of the unknowns and columns (a 1 MOhm circuit, a state of
// 1e10), with tolerances it cannot honour refused.
#include "kernel/SimEngine.h"
#include "tests/kernel/circuit_recorder.h"
#include "tests/kernel/message_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace circuit;

namespace {

constexpr std::int32_t kVD = 1022, kPVS = 1026;
constexpr int kRK4 = 7, kBackwardEuler = 42;
const int kAllMethods[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 21, 22, 23, 24, 25, 41, 42, 43, 44, 45, 46};

// A circuit recorded into an engine; returns the ids whose outputs 1 and 2 are compared.
using Circuit = std::function<std::vector<int>(CSimEngine&)>;

// N sections of R in series and C to ground behind a 1 V source: 2N + 2 unknowns.
std::vector<int> ladder(CSimEngine& e, int sections, double R, double C) {
    Recorder rec(e, kNodeDriven);
    std::vector<int> shown;
    int node = rec.node();
    const int src = rec.passive(kE, 1.0);
    rec.connect(node, src, 1);
    rec.toGround(src, 2);
    shown.push_back(src);
    for (int k = 0; k < sections; ++k) {
        const int next = rec.node();
        const int r = rec.passive(kR, R), cap = rec.passive(kC, C);
        rec.connect(node, r, 1);
        rec.connect(next, r, 2);
        rec.connect(next, cap, 1);
        rec.toGround(cap, 2);
        shown.push_back(r);
        shown.push_back(cap);
        node = next;
    }
    e.buildModel(kNodeDriven);
    return shown;
}

// A voltage source of 100 V, 50 Hz between nodes a and b, driven by a sine block.
int sineSource(Recorder& rec, int a, int b) {
    const int sine = rec.block(708, 0, 1, 3);
    rec.param(sine, 1, 0.0);
    rec.param(sine, 2, 50.0);
    rec.param(sine, 3, 100.0);
    const int src = rec.element(kE, 2, true);
    rec.connect(a, src, 1);
    rec.connect(b, src, 2);
    rec.wire(sine, 1, 3, src);
    return src;
}

// A 100 V, 50 Hz source through 1 Ohm into four diodes, 1000 uF and 100 Ohm.
std::vector<int> diodeBridge(CSimEngine& e) {
    Recorder rec(e, kNodeDriven);
    const int s = rec.node(), p = rec.node(), n = rec.node(), plus = rec.node();
    const int src = sineSource(rec, s, n);
    const int rs = rec.passive(kR, 1.0);
    rec.connect(s, rs, 1);
    rec.connect(p, rs, 2);
    std::vector<int> shown{src, rs};
    const int arms[4][2] = {{p, plus}, {n, plus}, {0, n}, {0, p}};
    for (const auto& arm : arms) {
        const int d = rec.element(kVD, 2);
        if (arm[0]) rec.connect(arm[0], d, 1);
        else rec.toGround(d, 1);
        rec.connect(arm[1], d, 2);
        shown.push_back(d);
    }
    const int cap = rec.passive(kC, 1e-3), load = rec.passive(kR, 100.0);
    rec.connect(plus, cap, 1);
    rec.toGround(cap, 2);
    rec.connect(plus, load, 1);
    rec.toGround(load, 2);
    shown.push_back(cap);
    shown.push_back(load);
    e.buildModel(kNodeDriven);
    return shown;
}

// The same bridge with thyristors fired by one-step gate pulses: a latch in every arm.
std::vector<int> thyristorBridge(CSimEngine& e) {
    Recorder rec(e, kNodeDriven);
    const int p = rec.node(), n = rec.node(), plus = rec.node();
    const int src = sineSource(rec, p, n);
    std::vector<int> shown{src};
    const struct {
        int anode, cathode;
        double delay;
    } arms[] = {{p, plus, 0.005}, {n, plus, 0.015}, {0, n, 0.005}, {0, p, 0.015}};
    for (const auto& arm : arms) {
        const int t = rec.element(kPVS, 3, false, 0), gate = rec.node();
        if (arm.anode) rec.connect(arm.anode, t, 1);
        else rec.toGround(t, 1);
        rec.connect(arm.cathode, t, 2);
        rec.connect(gate, t, 3);
        const int clock = rec.block(150, 0, 1, 2);
        rec.param(clock, 1, arm.delay);
        rec.param(clock, 2, 0.02);
        const int drive = rec.element(k2B2W, 2);
        if (arm.cathode) rec.connect(arm.cathode, drive, 1);
        rec.connect(gate, drive, 2);
        rec.wire(clock, 1, 3, drive);
        shown.push_back(t);
    }
    const int load = rec.passive(kR, 10.0);
    rec.connect(plus, load, 1);
    rec.toGround(load, 2);
    shown.push_back(load);
    e.buildModel(kNodeDriven);
    return shown;
}

struct Named {
    const char* name;
    Circuit record;
    double timeEnd, dT;
    double agreement;  // sparse against dense, relative
};

const Named kCircuits[] = {
    {"RC ladder of 10", [](CSimEngine& e) { return ladder(e, 10, 1e3, 1e-6); }, 2e-4, 1e-5, 1e-12},
    {"1 MOhm / 1 nF ladder of 6", [](CSimEngine& e) { return ladder(e, 6, 1e6, 1e-9); }, 2e-4, 1e-5, 1e-12},
    {"diode bridge", diodeBridge, 0.03, 1e-4, 1e-12},
    // A blocking arm's 1 MOhm beside a conducting arm's 0.1 Ohm gives the matrix a condition
    // near 1e7: the two factorisations round differently by 1e-16 each, which shows at 1e-9.
    {"thyristor bridge", thyristorBridge, 0.03, 1e-4, 1e-8},
};

// Every shown output at every step.
std::vector<double> runShown(CSimEngine& e, const std::vector<int>& shown, double timeEnd, double dT, int method,
                             double tolerance = 1e-5) {
    e.setSimProp(0, timeEnd, dT, method, 0, 1, 0, 1, 3, tolerance);
    std::vector<double> values;
    std::atomic<std::uint8_t> flags{0};
    int guard = 0;
    do {
        e.step(flags);
        for (int id : shown)
            for (int k = 1; k <= 2; ++k) values.push_back(*e.getBlkState(id, static_cast<std::int16_t>(k)));
    } while (flags.load() != 0 && ++guard < 100000);
    return values;
}

}  // namespace

TEST(NewtonStructure, GroupedProbesGiveTheColumnProbesMatrixBitForBitUnderEveryMethod) {
    for (const Named& cs : kCircuits)
        for (int method : kAllMethods) {
            SCOPED_TRACE(std::string(cs.name) + ", method " + std::to_string(method));
            CSimEngine e;
            const std::vector<int> shown = cs.record(e);
            e.newtonDense = 0;
            e.newtonProbeCheck = 1;
            runShown(e, shown, cs.timeEnd / 4, cs.dT, method);
            ASSERT_GT(e.newtonMax, 2) << "large enough to be probed by passes";
            EXPECT_GT(e.newtonProbeChecks, 0u);
            EXPECT_EQ(e.newtonProbeMismatches, 0u) << "over " << e.newtonProbeChecks << " matrices";
        }
}

TEST(NewtonStructure, SparseAndDensePathsAgreeUnderEveryMethod) {
    for (const Named& cs : kCircuits)
        for (int method : kAllMethods) {
            SCOPED_TRACE(std::string(cs.name) + ", method " + std::to_string(method));
            CSimEngine sparse, dense;
            const std::vector<int> shown = cs.record(sparse);
            cs.record(dense);
            sparse.newtonDense = 0;
            dense.newtonDense = 1;
            const std::vector<double> a = runShown(sparse, shown, cs.timeEnd, cs.dT, method);
            const std::vector<double> b = runShown(dense, shown, cs.timeEnd, cs.dT, method);
            ASSERT_EQ(a.size(), b.size());
            // Relative to the largest current (out1) or voltage (out2) of the circuit over the
            // run, so that values passing through zero, or a far section that the step has not
            // reached yet, are held to the circuit's own measure.
            const std::size_t width = 2 * shown.size();
            double peak[2] = {0, 0};
            for (std::size_t i = 0; i < a.size(); ++i) peak[i % 2] = std::max(peak[i % 2], std::fabs(b[i]));
            std::size_t worst = 0;
            double worstRatio = 0;
            for (std::size_t i = 0; i < a.size(); ++i) {
                const double ratio = std::fabs(a[i] - b[i]) / std::max(peak[i % 2], 1e-300);
                if (ratio > worstRatio) {
                    worstRatio = ratio;
                    worst = i;
                }
            }
            EXPECT_LE(worstRatio, cs.agreement) << "step " << worst / width << ", output " << worst % width << ": " << a[worst]
                                         << " vs " << b[worst];
        }
}

// The passes write the sparse factorisation's entries straight into its values, in its own
// order; with the probe check they go into the workspace rows, where the check reads them, and
// the factorisation gathers them from there. An entry put in the wrong place would change the
// factors, so the two runs must agree in every bit, at every step and under every method (the
// bridges under the explicit methods are small enough for Gauss-Jordan and agree as well).
TEST(NewtonStructure, EntriesWrittenIntoTheFactorisationGiveTheRunOfEntriesInTheRows) {
    for (const Named& cs : kCircuits)
        for (int method : kAllMethods) {
            SCOPED_TRACE(std::string(cs.name) + ", method " + std::to_string(method));
            CSimEngine direct, rows;
            const std::vector<int> shown = cs.record(direct);
            cs.record(rows);
            rows.newtonProbeCheck = 1;
            const std::vector<double> a = runShown(direct, shown, cs.timeEnd / 4, cs.dT, method);
            const std::vector<double> b = runShown(rows, shown, cs.timeEnd / 4, cs.dT, method);
            EXPECT_EQ(rows.newtonProbeMismatches, 0u);
            ASSERT_EQ(a.size(), b.size());
            std::size_t differing = 0;
            for (std::size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
            EXPECT_EQ(differing, 0u) << "of " << a.size() << " values";
        }
}

// The bridge of above at the default tolerance, with a sample-and-hold that adds 1 to itself at
// every evaluation of the current point at the first stage (the solver's first evaluation and
// one after each update; the pair is a loop without a solver, so it is ordered last): a
// junction's decision holds for the step, so each step is linear once decided and one update
// solves it. A pivot threshold of ImplSolvErr times the column took the nodes that only
// blocking junctions hold for singular, and the bridge needed 6.5 updates per step.
TEST(NewtonStructure, TheDiodeBridgeNeedsOneUpdatePerStepAtTheDefaultTolerance) {
    for (bool denseSwitch : {false, true}) {
        SCOPED_TRACE(denseSwitch);
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int one = rec.block(700, 0, 1, 1), next = rec.block(101, 2, 1, 2), hold = rec.block(151, 2, 1, 2);
        rec.param(one, 1, 1.0);
        rec.wire(one, 1, 1, hold);
        rec.wire(next, 1, 2, hold);
        rec.wire(hold, 1, 1, next);
        rec.wire(one, 1, 2, next);
        diodeBridge(e);
        e.newtonDense = denseSwitch ? 1 : 0;
        const int steps = 4000;  // two periods at 10 us
        runShown(e, {}, (steps - 1) * 1e-5, 1e-5, kRK4);
        const double updates = (*e.getBlkState(hold, 1) - steps) / steps;
        EXPECT_GE(updates, 1.0);
        EXPECT_LE(updates, 1.01);
    }
}

// 1 V through 1 MOhm into a node held by 1 MOhm to ground: 0.5 V. The node's column holds
// -2e-6 and its source's 1e-6, all below the default tolerance 1e-5, which an absolute pivot
// threshold took for singular (the node's voltage came out -1.2e-5 V).
TEST(NewtonStructure, AOneMegohmDividerIsSolvedAtTheDefaultTolerance) {
    for (bool denseSwitch : {false, true}) {
        SCOPED_TRACE(denseSwitch);
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int a = rec.node(), mid = rec.node();
        const int src = rec.passive(kE, 1.0), upper = rec.passive(kR, 1e6), lower = rec.passive(kR, 1e6);
        rec.connect(a, src, 1);
        rec.toGround(src, 2);
        rec.connect(a, upper, 1);
        rec.connect(mid, upper, 2);
        rec.connect(mid, lower, 1);
        rec.toGround(lower, 2);
        e.buildModel(kNodeDriven);
        e.newtonDense = denseSwitch ? 1 : 0;
        const std::vector<double> v = runShown(e, {lower}, 0.02, 0.01, kRK4);
        ASSERT_FALSE(v.empty());
        EXPECT_NEAR(v[v.size() - 2], 0.5e-6, 1e-15);  // out1: the current
        EXPECT_NEAR(v.back(), 0.5, 1e-9);            // out2: the voltage
    }
    // And in a system large enough for the sparse factorisation: the 1 MOhm ladder's steady
    // state is 1 V at every node.
    CSimEngine e;
    const std::vector<int> shown = ladder(e, 6, 1e6, 1e-12);
    e.newtonDense = 0;
    const std::vector<double> v = runShown(e, shown, 1e-3, 1e-5, kBackwardEuler);
    // shown: the source, then each section's resistor and capacitor; out2 is the voltage.
    for (std::size_t k = 2; k < shown.size(); k += 2) EXPECT_NEAR(v[v.size() - 2 * shown.size() + 2 * k + 1], 1.0, 1e-6) << k;
}

// x' = -x from 1e10 under backward Euler with dT 0.1: x(1) / x0 = (1 / 1.1)^10 = 0.3855432894.
// With an absolute probe step of 1e-3 beside 1e10, x + step keeps three digits of the step and
// the Jacobian came out wrong in the third (0.3415).
TEST(NewtonStructure, ALargeInitialConditionIsProbedWithAStepOfItsOwnScale) {
    for (double x0 : {1.0, 1e10, -1e10}) {
        SCOPED_TRACE(x0);
        CSimEngine e;
        e.createBlock(951, 1, 1, 2);  // 1 x
        e.createBlock(100, 1, 1, 1);  // 2 -x
        e.createBlock(151, 2, 1, 2);  // 3 x at the start of each step
        e.createBlock(700, 0, 1, 1);  // 4 1
        e.createWire(1, 1, 1, 2);
        e.createWire(2, 1, 1, 1);
        e.createWire(4, 1, 1, 3);
        e.createWire(1, 1, 2, 3);
        e.setBlkParam(1, 1, x0);
        e.setBlkParam(2, 1, -1.0);
        e.setBlkParam(4, 1, 1.0);
        e.buildModel(2107);
        e.setSimProp(0, 1, 0.1, kBackwardEuler, 0, 1, 0, 1, 3, 1e-5);
        std::atomic<std::uint8_t> flags{0};
        double last = 0;
        do {
            e.step(flags);
            last = *e.getBlkState(3, 1);
        } while (flags.load() != 0);
        EXPECT_NEAR(last / x0, std::pow(1 / 1.1, 10), 1e-9);
    }
}

TEST(NewtonStructure, ToleranceAtTheEndsOfItsRangeIsTakenAndTheLagStillMatches) {
    // x' = 1 - x from 0 under backward Euler by 0.01: x(0.05) = 1 - (1 / 1.01)^5 = 0.0485343,
    // the state the last of the six steps starts from.
    for (double tolerance : {1e-14, 1e-1}) {
        SCOPED_TRACE(tolerance);
        MessageLog log;
        CSimEngine e;
        e.createBlock(951, 1, 1, 2);  // 1 x
        e.createBlock(700, 0, 1, 1);  // 2 1
        e.createBlock(101, 2, 1, 2);  // 3 1 - x
        e.createWire(2, 1, 1, 3);
        e.createWire(1, 1, 2, 3);
        e.createWire(3, 1, 1, 1);
        e.setBlkParam(2, 1, 1.0);
        e.setBlkParam(3, 2, -1.0);
        e.buildModel(2107);
        e.setSimProp(0, 0.05, 0.01, kBackwardEuler, 0, 1, 0, 1, 3, tolerance);
        EXPECT_TRUE(log.boxes.empty());
        EXPECT_EQ(e.context.ImplSolvErr, tolerance);
        std::atomic<std::uint8_t> flags{0};
        do e.step(flags);
        while (flags.load() != 0);
        EXPECT_NEAR(*e.getBlkState(1, 1), 1 - std::pow(1 / 1.01, 5), 1e-9);
    }
}

// A floating node (a capacitor with nothing else on one side, under an explicit method its
// current is a free unknown) and a loop of two ideal sources: the sparse path leaves both to
// Gauss-Jordan and shows what the dense path shows; so does a circuit whose residuals are NaN.
TEST(NewtonStructure, SingularCircuitsGiveTheDensePathsResultsAndMessages) {
    const Circuit circuits[] = {
        [](CSimEngine& e) {
            Recorder rec(e, kNodeDriven);
            std::vector<int> shown;
            int node = rec.node();
            const int src = rec.passive(kE, 1.0);
            rec.connect(node, src, 1);
            rec.toGround(src, 2);
            shown.push_back(src);
            for (int k = 0; k < 5; ++k) {
                const int next = rec.node(), r = rec.passive(kR, 1e3);
                rec.connect(node, r, 1);
                rec.connect(next, r, 2);
                shown.push_back(r);
                node = next;
            }
            const int floating = rec.node(), cap = rec.passive(kC, 1e-6);  // node -- C -- floating
            rec.connect(node, cap, 1);
            rec.connect(floating, cap, 2);
            shown.push_back(cap);
            e.buildModel(kNodeDriven);
            return shown;
        },
        [](CSimEngine& e) {
            std::vector<int> shown = ladder(e, 4, 1e3, 1e-6);
            Recorder rec(e, kNodeDriven);
            const int a = rec.node();
            const int e1 = rec.passive(kE, 1.0), e2 = rec.passive(kE, 2.0);  // in parallel, unequal
            rec.connect(a, e1, 1);
            rec.toGround(e1, 2);
            rec.connect(a, e2, 1);
            rec.toGround(e2, 2);
            shown.push_back(e1);
            shown.push_back(e2);
            e.buildModel(kNodeDriven);
            return shown;
        },
        // Not singular but poisoned: a resistance of NaN makes the residuals NaN, which stops
        // every stage with message 24, once per run.
        [](CSimEngine& e) {
            std::vector<int> shown = ladder(e, 5, 1e3, 1e-6);
            e.setBlkParam(shown[3], 1, std::nan(""));
            return shown;
        },
    };
    for (const Circuit& record : circuits)
        for (int method : {kRK4, kBackwardEuler}) {
            SCOPED_TRACE(&record - circuits);
            SCOPED_TRACE(method);
            std::vector<std::string> texts[2];
            std::vector<double> values[2];
            for (int dense = 0; dense < 2; ++dense) {
                MessageLog log;
                CSimEngine e;
                const std::vector<int> shown = record(e);
                e.newtonDense = static_cast<std::uint8_t>(dense);
                values[dense] = runShown(e, shown, 2e-4, 1e-5, method);
                for (const auto& box : log.boxes) texts[dense].push_back(box.text);
            }
            EXPECT_EQ(texts[0], texts[1]);
            if (&record == &circuits[2]) {
                EXPECT_EQ(texts[0].size(), 1u);
            }
            ASSERT_EQ(values[0].size(), values[1].size());
            for (std::size_t i = 0; i < values[0].size(); ++i)
                if (std::isfinite(values[1][i]))
                    EXPECT_NEAR(values[0][i], values[1][i], 1e-12 * std::max(1.0, std::fabs(values[1][i]))) << i;
                else
                    EXPECT_FALSE(std::isfinite(values[0][i])) << i;
        }
}
