// Diodes, Zener diodes, thyristors and the triac recorded as circuit elements, compiled, run by
// the step driver with the Newton solver and read back with getBlkState, against hand
// computations of their piecewise-linear lines.
#include "tests/kernel/circuit_recorder.h"
#include "tests/kernel/message_log.h"

#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace circuit;

namespace {

// Runs `count` steps of dT and calls after(n) once step n (from 0) is done; a parameter set
// there is seen by step n + 1. Up to 20 Newton updates per stage leave room for several
// junctions to change their line within one step.
template <class F>
int runSteps(CSimEngine& e, int count, double dT, int method, F after, double tolerance = 1e-5) {
    // The run takes ceil((timeEnd - timeStart) / dT + 1/2) steps.
    e.setSimProp(0, (count - 1) * dT, dT, method, 0, 0, 0, 1, 20, tolerance);
    std::atomic<std::uint8_t> flags{0};
    int n = 0;
    do {
        e.step(flags);
        after(n++);
    } while (flags.load() != 0 && n < count + 10);
    return n;
}

}  // namespace

// E over 100 Ohm into a diode whose cathode is at ground. VD: conducting, (E - 0.55) / (100 +
// 0.1); blocking, E / (100 + 1e7). VD0 with its defaults is ideal: forward the whole E lies on
// the resistor and the diode shows exactly 0 V; reverse the whole E lies on the diode and the
// current is E / 1.8e308, nothing of any size. out2 of VD is u, of VD0 the blocking flag.
TEST(Diodes, ForwardAndReverseThroughAResistorFollowTheirLines) {
    struct Case {
        std::int32_t id;
        double E;
        double current;       // through the resistor and the diode
        double diodeVoltage;  // V(anode) from the resistor: E - 100 i
        double out2;
    } cases[] = {
        {kVD, 10.0, 9.45 / 100.1, 0.55 + 0.1 * 9.45 / 100.1, 0.55 + 0.1 * 9.45 / 100.1},  // 94.4056 mA, 0.559441 V
        {kVD, -10.0, -10.0 / 10000100.0, -10.0 * 1e7 / 10000100.0, -10.0 * 1e7 / 10000100.0},  // -0.99999 uA
        {kVD0, 10.0, 0.1, 0.0, 0.0},
        {kVD0, -10.0, 0.0, -10.0, 1.0},
    };
    for (std::int32_t version : {kNodeDriven, kElementDriven})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.id) + " E " + std::to_string(c.E) + " version " + std::to_string(version));
            MessageLog messages;
            CSimEngine e;
            Recorder rec(e, version);
            const int a = rec.node(), b = rec.node();
            const int src = rec.passive(kE, c.E);
            const int r = rec.passive(kR, 100.0);
            const int d = rec.element(c.id, 2, false, 0);
            rec.connect(a, src, 1);
            rec.toGround(src, 2);
            rec.connect(a, r, 1);
            rec.connect(b, r, 2);
            rec.connect(b, d, 1);
            rec.toGround(d, 2);
            e.buildModel(version);
            runSteps(e, 3, 1e-3, ERK11, [](int) {});
            EXPECT_NEAR(state(e, d, 1), c.current, 1e-12);
            EXPECT_NEAR(state(e, r, 1), c.current, 1e-12);
            EXPECT_NEAR(c.E - state(e, r, 2), c.diodeVoltage, 1e-9);
            EXPECT_NEAR(state(e, d, 2), c.out2, 1e-9);
            // The ideal diode blocks with E / DBL_MAX, below 1e-307 for any voltage a circuit reaches.
            if (c.id == kVD0 && c.E < 0) {
                EXPECT_LT(std::fabs(state(e, d, 1)), 1e-300);
            }
            EXPECT_TRUE(messages.boxes.empty());
        }
}

// E over 1 kOhm into a Zener element, terminal 1 at the resistor. VZ (Ez 4.7, Ed -0.55,
// Rz 1, Rdb 1e6) and 2VZ (thresholds +-4.7):
//   regulating:   (E - u) / 1000 = (u - 4.7) / 1      ->  u = (E + 4700) / 1001
//   forward VZ:   (E - u) / 1000 = (u + 0.55) / 1     ->  u = (E - 550) / 1001
//   reverse 2VZ:  (E - u) / 1000 = (u + 4.7) / 1      ->  u = (E - 4700) / 1001
//   blocking:     (E - u) / 1000 = u / 1e6            ->  u = E / 1.001
TEST(Diodes, ZenerElementsRegulateOnTheLineTheirVoltageSelects) {
    struct Case {
        std::int32_t id;
        double E;
        double u;
    } cases[] = {
        {kVZ, 12.0, 4712.0 / 1001},     // 4.707293
        {kVZ, -12.0, -562.0 / 1001},    // -0.561439
        {kVZ, 3.0, 3.0 / 1.001},        // 2.997003
        {k2VZ, 12.0, 4712.0 / 1001},
        {k2VZ, -12.0, -4712.0 / 1001},
        {k2VZ, -3.0, -3.0 / 1.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " E " + std::to_string(c.E));
        CSimEngine e;
        Recorder rec(e, kElementDriven);
        const int a = rec.node(), b = rec.node();
        const int src = rec.passive(kE, c.E);
        const int r = rec.passive(kR, 1000.0);
        const int z = rec.element(c.id, 2, false, 0);
        rec.connect(a, src, 1);
        rec.toGround(src, 2);
        rec.connect(a, r, 1);
        rec.connect(b, r, 2);
        rec.connect(b, z, 1);
        rec.toGround(z, 2);
        e.buildModel(kElementDriven);
        runSteps(e, 3, 1e-3, ERK11, [](int) {});
        EXPECT_NEAR(state(e, z, 2), c.u, 1e-9);
        EXPECT_NEAR(state(e, z, 1), (c.E - c.u) / 1000, 1e-12);
    }
}

// The comparison of a junction is strict: a diode with exactly Ed across it takes its blocking
// line, 0.55 / 1e7 = 55 nA, not the conducting one, which would give 0. A Newton probe of 1 V
// (tolerance 0.01) keeps every difference quotient of this linear circuit exact, so the node
// lands on 0.55 to the last bit.
TEST(Diodes, VoltageExactlyAtTheKneeCountsAsBlocking) {
    CSimEngine e;
    Recorder rec(e, kNodeDriven);
    const int a = rec.node();
    const int src = rec.passive(kE, 0.55);
    const int d = rec.element(kVD, 2, false, 0);
    rec.connect(a, src, 1);
    rec.toGround(src, 2);
    rec.connect(a, d, 1);
    rec.toGround(d, 2);
    e.buildModel(kNodeDriven);
    runSteps(e, 2, 1e-3, ERK11, [](int) {}, 0.01);
    ASSERT_EQ(state(e, d, 2), 0.55);
    EXPECT_DOUBLE_EQ(state(e, d, 1), 0.55 / 1e7);
    EXPECT_DOUBLE_EQ(state(e, src, 1), 0.55 / 1e7);
}

// A parameter set on a built element is read from its holder at the next evaluation: Ez = 6.2
// set after step 2 regulates at (12 + 6200) / 1001 = 6.205794 from step 3 on, within the same
// run. Parameter 4 of the symmetric pair is read by no block: the same change leaves every
// sample as it was.
TEST(Diodes, ParametersSetOnABuiltElementTakeEffectAtTheNextStep) {
    auto simulate = [](std::int32_t id, int index, double value) {
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int a = rec.node(), b = rec.node();
        const int src = rec.passive(kE, 12.0);
        const int r = rec.passive(kR, 1000.0);
        const int z = rec.element(id, 2, false, 0);
        rec.connect(a, src, 1);
        rec.toGround(src, 2);
        rec.connect(a, r, 1);
        rec.connect(b, r, 2);
        rec.connect(b, z, 1);
        rec.toGround(z, 2);
        e.buildModel(kNodeDriven);
        std::vector<double> u;
        runSteps(e, 5, 1e-3, ERK11, [&](int n) {
            u.push_back(state(e, z, 2));
            if (n == 2) e.setBlkParam(z, static_cast<std::int16_t>(index), value);
        });
        return u;
    };
    const std::vector<double> vz = simulate(kVZ, 1, 6.2);
    ASSERT_EQ(vz.size(), 5u);
    EXPECT_NEAR(vz[2], 4712.0 / 1001, 1e-9);
    EXPECT_NEAR(vz[3], 6212.0 / 1001, 1e-9);
    EXPECT_NEAR(vz[4], 6212.0 / 1001, 1e-9);
    EXPECT_EQ(simulate(k2VZ, 4, 3.0), simulate(k2VZ, 4, -0.55));
}

// A thyristor in series with 10 Ohm across E, its gate driven from Eg through 100 Ohm (gate to
// cathode for pVS, anode to gate for nVS, so g is the same in both). Ed 1.35, Rd 0.1,
// Rdb 1e6, Ecd 0.55, Rcd 1. Hand values:
//   off:            i = E / (10 + 1e6)                               100 V: 99.999 uA
//   on:             (100 - u) / 10 = (u - 1.35) / 0.1   ->  u = 235 / 101, i = 9.767327 A
//   gate conducting: (5 - g) / 100 = (g - 0.55) / 1     ->  g = 60 / 101 = 0.594 V
// A gate pulse of one step latches it on; it stays on when the gate goes, turns off when E
// falls to 1 V (below Ed), and stays off when E comes back, since 99 V in 0.1 ms is a rise of
// 9.9e5 V/s, far below dv_dt = 1e8.
TEST(Thyristors, LatchOnAGatePulseHoldWithoutItAndTurnOffWhenTheVoltageFalls) {
    const double iOff = 100.0 / (10 + 1e6), iOn = (100 - 235.0 / 101) / 10, iLow = 1.0 / (10 + 1e6);
    struct Phase {
        int lastStep;  // the phase runs up to this step
        double E, Eg;
        double current;
    } phases[] = {
        {4, 100.0, 0.0, iOff},   // gate idle: off
        {5, 100.0, 5.0, iOn},    // one step of gate drive: on
        {10, 100.0, 0.0, iOn},   // latched
        {15, 1.0, 0.0, iLow},    // u <= Ed: off
        {20, 100.0, 0.0, iOff},  // no trigger: stays off
    };
    for (std::int32_t id : {kPVS, kNVS})
        for (std::int32_t version : {kNodeDriven, kElementDriven}) {
            SCOPED_TRACE(std::to_string(id) + " version " + std::to_string(version));
            MessageLog messages;
            CSimEngine e;
            Recorder rec(e, version);
            const int top = rec.node(), anode = rec.node(), gate = rec.node(), x = rec.node();
            const int mainValue = rec.constant(phases[0].E), gateValue = rec.constant(phases[0].Eg);
            rec.drivenSource(top, mainValue);
            const int load = rec.passive(kR, 10.0);
            rec.connect(top, load, 1);
            rec.connect(anode, load, 2);
            const int t = rec.element(id, 3, false, 0);
            rec.connect(anode, t, 1);
            rec.toGround(t, 2);
            rec.connect(gate, t, 3);
            const int rg = rec.passive(kR, 100.0);
            const int eg = rec.element(kE, 2, true);
            rec.wire(gateValue, 1, 3, eg);
            if (id == kPVS) {  // x = Eg above the cathode, current from x into the gate
                rec.connect(x, eg, 1);
                rec.toGround(eg, 2);
                rec.connect(x, rg, 1);
                rec.connect(gate, rg, 2);
            } else {  // x = Eg below the anode, current from the gate into x
                rec.connect(anode, eg, 1);
                rec.connect(x, eg, 2);
                rec.connect(gate, rg, 1);
                rec.connect(x, rg, 2);
            }
            e.buildModel(version);
            std::size_t phase = 0;
            runSteps(e, 21, 1e-4, ERK11, [&](int n) {
                const Phase& p = phases[phase];
                if (n == p.lastStep) {
                    EXPECT_NEAR(state(e, load, 1), p.current, 1e-9 * std::max(1.0, p.current)) << "step " << n;
                    EXPECT_NEAR(state(e, t, 1), p.current, 1e-9 * std::max(1.0, p.current)) << "step " << n;
                    if (phase + 1 < std::size(phases)) {
                        ++phase;
                        e.setBlkParam(mainValue, 1, phases[phase].E);
                        e.setBlkParam(gateValue, 1, phases[phase].Eg);
                    }
                }
            });
            EXPECT_EQ(phase, std::size(phases) - 1);
            EXPECT_TRUE(messages.boxes.empty());
        }
}

// The current each terminal of a conducting thyristor delivers into its node (after the node's
// sign): the main current i enters at the anode and leaves at the cathode, and the gate current
// ig = (g - 0.55) / 1 closes through the terminal the gate is referred to: out of the cathode
// for pVS (into the gate, out of the cathode), out of the gate for nVS (into the anode, out of
// the gate). E = 100 V, 10 Ohm load under the cathode, Eg = 5 V through 100 Ohm:
//   i = (100 - 1.35) / 10.1 = 9.767327 A,  g = 60 / 101 V,  ig = (5 - g) / 100 = 44.0594 mA
TEST(Thyristors, GateCurrentClosesThroughTheTerminalTheGateIsReferredTo) {
    const double i = (100 - 1.35) / 10.1, ig = (5.0 - 60.0 / 101) / 100;
    struct Case {
        std::int32_t id;
        std::array<double, 3> intoNode;  // anode, cathode, gate
    } cases[] = {
        {kPVS, {-i, i + ig, -ig}},
        {kNVS, {-i - ig, i, ig}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int anode = rec.node(), gate = rec.node(), x = rec.node(), cathode = rec.node();
        const int main = rec.passive(kE, 100.0);
        rec.connect(anode, main, 1);
        rec.toGround(main, 2);
        const int t = rec.element(c.id, 3, false, 0);
        rec.connect(anode, t, 1);
        rec.connect(cathode, t, 2);
        rec.connect(gate, t, 3);
        const int load = rec.passive(kR, 10.0);
        rec.connect(cathode, load, 1);
        rec.toGround(load, 2);
        const int rg = rec.passive(kR, 100.0);
        const int eg = rec.passive(kE, 5.0);
        if (c.id == kPVS) {  // x = Eg above the cathode
            rec.connect(x, eg, 1);
            rec.connect(cathode, eg, 2);
            rec.connect(x, rg, 1);
            rec.connect(gate, rg, 2);
        } else {  // x = Eg below the anode
            rec.connect(anode, eg, 1);
            rec.connect(x, eg, 2);
            rec.connect(gate, rg, 1);
            rec.connect(x, rg, 2);
        }
        e.buildModel(kNodeDriven);
        runSteps(e, 3, 1e-4, ERK11, [](int) {});
        const auto* record = static_cast<const PhysElementRecord*>(e.elementMap[t - 1].element);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->terminals, 3);
        // The compiler's node sign: terminal 1 of pVS, terminal 3 of nVS.
        const int negated = c.id == kPVS ? 0 : 2;
        for (int j = 0; j < 3; ++j) {
            const double delivered = (j == negated ? -1 : 1) * *record->terminalCurrent[j];
            EXPECT_NEAR(delivered, c.intoNode[j], 1e-9) << "terminal " << j + 1;
        }
        EXPECT_NEAR(state(e, t, 1), i, 1e-9);
        EXPECT_NEAR(state(e, load, 1), i, 1e-9);
        EXPECT_NEAR(state(e, main, 1), i, 1e-9);
    }
}

// Triggers without a gate. E steps from 0 to E1 after step 2; the rise E1 / 0.1 ms is compared
// with dv_dt, set on the built element after step 0; the diode-thyristor also breaks over
// above Ez = 65 V. Once on it carries (E1 - 1.35) / 10.1 (pVS, VS); the triac, triggered by
// the magnitude of a falling voltage, carries the same in reverse.
TEST(Thyristors, RateOfRiseAndBreakoverTriggerWithoutAGate) {
    struct Case {
        std::int32_t id;
        int dvdtIndex;
        double dvdt;
        double E1;
        bool on;
    } cases[] = {
        {kPVS, 7, 1e8, 100.0, false},  // 1e6 V/s < 1e8
        {kPVS, 7, 1e5, 100.0, true},   // 1e6 V/s > 1e5
        {kVS, 5, 1e8, 60.0, false},    // below Ez, slow
        {kVS, 5, 1e8, 70.0, true},     // breakover
        {kVS, 5, 1e5, 60.0, true},     // 6e5 V/s > 1e5
        {k2VS, 7, 1e5, -100.0, true},  // |-1e6| V/s > 1e5: the reverse state
        {k2VS, 7, 1e8, -100.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " dv_dt " + std::to_string(c.dvdt) + " E " + std::to_string(c.E1));
        CSimEngine e;
        Recorder rec(e, kElementDriven);
        const int top = rec.node(), anode = rec.node();
        const int value = rec.constant(0.0);
        rec.drivenSource(top, value);
        const int load = rec.passive(kR, 10.0);
        rec.connect(top, load, 1);
        rec.connect(anode, load, 2);
        const int terminals = c.id == kVS ? 2 : 3;
        const int t = rec.element(c.id, terminals, false, 0);
        rec.connect(anode, t, 1);
        rec.toGround(t, 2);
        if (terminals == 3) rec.toGround(t, 3);
        e.buildModel(kElementDriven);
        const double Ed = c.id == k2VS ? 1.75 : 1.35;
        const double sign = c.E1 > 0 ? 1.0 : -1.0;
        // The triac's off state leaks through both junction lines, 2 u / Rdb.
        const double Rdb = c.id == k2VS ? 5e5 : 1e6;
        const double expected = c.on ? sign * (std::fabs(c.E1) - Ed) / 10.1 : c.E1 / (10 + Rdb);
        runSteps(e, 6, 1e-4, ERK11, [&](int n) {
            if (n == 0) e.setBlkParam(t, static_cast<std::int16_t>(c.dvdtIndex), c.dvdt);
            if (n == 2) e.setBlkParam(value, 1, c.E1);
        });
        // The reverse line of the on-state leaks u / Rdb besides, a few microamperes.
        EXPECT_NEAR(state(e, load, 1), expected, c.on ? 1e-5 : 1e-12);
    }
}

// The triac: 100 V across it through 10 Ohm, its gate driven from Eg through 100 Ohm against
// main terminal 2. Ed 1.75, Rd 0.1, Rdb 1e6. While one state is on the other line leaks -u/Rdb:
//   forward on:  (100 - u) / 10 = (u - 1.75) / 0.1 + u / 1e6  ->  u = 27.5 / (10.1 + 1e-6)
//   off:         i = 2 u / Rdb  ->  i = 100 / (10 + 5e5)
// A gate pulse turns it on, it holds, turns off when E reverses (2e6 V/s stays below dv_dt),
// and a second gate pulse turns it on in the reverse direction. A new run starts it off.
TEST(Thyristors, TriacConductsBothWaysOnceTriggered) {
    const double uOn = 27.5 / (10.1 + 1e-6), iOn = (100 - uOn) / 10;  // 2.722772 V, 9.727723 A
    const double iOff = 100.0 / (10 + 5e5);
    struct Phase {
        int lastStep;
        double E, Eg;
        double current, u;
    } phases[] = {
        {3, 100.0, 0.0, iOff, 100.0 - 10 * iOff},
        {4, 100.0, 5.0, iOn, uOn},       // gate pulse: forward on
        {8, 100.0, 0.0, iOn, uOn},       // latched
        {12, -100.0, 0.0, -iOff, -100.0 + 10 * iOff},  // reversed: off, no trigger
        {13, -100.0, 5.0, -iOn, -uOn},   // gate pulse: reverse on
        {17, -100.0, 0.0, -iOn, -uOn},   // latched
    };
    MessageLog messages;
    CSimEngine e;
    Recorder rec(e, kNodeDriven);
    const int top = rec.node(), m1 = rec.node(), gate = rec.node(), x = rec.node();
    const int mainValue = rec.constant(phases[0].E), gateValue = rec.constant(phases[0].Eg);
    rec.drivenSource(top, mainValue);
    rec.drivenSource(x, gateValue);
    const int load = rec.passive(kR, 10.0);
    rec.connect(top, load, 1);
    rec.connect(m1, load, 2);
    const int t = rec.element(k2VS, 3, false, 0);
    rec.connect(m1, t, 1);
    rec.toGround(t, 2);
    rec.connect(gate, t, 3);
    const int rg = rec.passive(kR, 100.0);
    rec.connect(x, rg, 1);
    rec.connect(gate, rg, 2);
    e.buildModel(kNodeDriven);
    std::size_t phase = 0;
    runSteps(e, 18, 1e-4, ERK11, [&](int n) {
        const Phase& p = phases[phase];
        if (n != p.lastStep) return;
        EXPECT_NEAR(state(e, load, 1), p.current, 1e-9 * std::max(1.0, std::fabs(p.current))) << "step " << n;
        EXPECT_NEAR(state(e, t, 1), p.current, 1e-9 * std::max(1.0, std::fabs(p.current))) << "step " << n;
        EXPECT_NEAR(state(e, t, 2), p.u, 1e-8) << "step " << n;
        if (phase + 1 < std::size(phases)) {
            ++phase;
            e.setBlkParam(mainValue, 1, phases[phase].E);
            e.setBlkParam(gateValue, 1, phases[phase].Eg);
        }
    });
    EXPECT_EQ(phase, std::size(phases) - 1);
    // The run ended with the reverse state on; the next run starts with both states off.
    runSteps(e, 2, 1e-4, ERK11, [](int) {});
    EXPECT_NEAR(state(e, load, 1), -iOff, 1e-12);
    EXPECT_TRUE(messages.boxes.empty());
}

// The three-terminal elements record their gate as terminal 3 in both conventions: element
// output 3 or element input 3. Both compile to the same blocks, wired the same way.
TEST(Thyristors, BothConventionsCompileTheSameThreeTerminalElements) {
    for (std::int32_t id : {kPVS, kNVS, k2VS}) {
        SCOPED_TRACE(id);
        auto compile = [id](std::int32_t version) {
            CSimEngine e;
            Recorder rec(e, version);
            const int a = rec.node(), k = rec.node(), g = rec.node();
            const int t = rec.element(id, 3, false, 0);
            rec.connect(a, t, 1);
            rec.connect(k, t, 2);
            rec.connect(g, t, 3);
            const int ra = rec.passive(kR, 1.0), rg = rec.passive(kR, 2.0);
            rec.connect(a, ra, 1);
            rec.toGround(ra, 2);
            rec.connect(g, rg, 1);
            rec.toGround(rg, 2);
            rec.toGround(t, 2);
            e.buildModel(version);
            return describeBlocks(e);
        };
        EXPECT_EQ(compile(kNodeDriven), compile(kElementDriven));
    }
}

// Records the circuits cannot carry out get a message or are passed over, never a crash: a
// signal wired into a diode, which has no control input (message 7); a parameter index beyond
// the holder (ignored); a junction resistance of 0, whose line divides by it, which the solver
// reports once as a non-finite value while the run goes on to its end.
TEST(Diodes, RecordsTheElementCannotTakeAreReportedOrIgnored) {
    MessageLog messages;
    CSimEngine e;
    Recorder rec(e, kNodeDriven);
    const int a = rec.node();
    const int src = rec.passive(kE, 5.0);
    const int d = rec.element(kVD, 2, false, 0);
    rec.connect(a, src, 1);
    rec.toGround(src, 2);
    rec.connect(a, d, 1);
    rec.toGround(d, 2);
    const int signal = rec.constant(1.0);
    rec.wire(signal, 1, 3, d);
    rec.param(d, 9, 1.0);
    rec.param(d, 2, 0.0);  // Rd = 0
    e.buildModel(kNodeDriven);
    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].text, kUnregisteredIdText);
    const int steps = runSteps(e, 4, 1e-3, ERK11, [](int) {});
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(messages.boxes.size(), 2u);  // the solver's one report of the run
}

// Full-wave bridges fed by 100 V, 50 Hz, run to steady state with RK4 at 10 us.
//
// Thyristor bridge (pVS) on 10 Ohm, fired at alpha = 90 deg in each half-wave by one-step gate
// current pulses of 1 A between cathode and gate. Two thyristors conduct in series from alpha
// until the source falls to 2 Ed, where their current would reverse:
//   v = (100 sin th - 2.7) 10 / 10.2 for th in [pi/2, pi - asin(0.027)]
//   average = (100 (cos(pi/2) + cos(asin 0.027)) - 2.7 (pi/2 - asin 0.027)) 10 / 10.2 / pi
//           = (99.9635 - 4.1682) 0.98039 / pi = 29.895 V
// and the peak at th = pi/2 is 97.3 10 / 10.2 = 95.392 V.
TEST(Bridges, PhaseControlledThyristorBridgeDeliversTheAverageOfItsFiringAngle) {
    constexpr double kF = 50, kDT = 1e-5, kPeriod = 1 / kF;
    constexpr int kPeriods = 4, kSteps = static_cast<int>(kPeriods * kPeriod / kDT);
    CSimEngine e;
    Recorder rec(e, kNodeDriven);
    const int load = thyristorBridge(rec, kF, 100.0, kPeriod / 4, 10.0).load;
    e.buildModel(kNodeDriven);
    double sum = 0, peak = 0;
    int counted = 0;
    runSteps(e, kSteps, kDT, ERK44a, [&](int step) {
        if (step < kSteps - static_cast<int>(kPeriod / kDT)) return;  // the last period
        const double v = state(e, load, 2);
        sum += v;
        peak = std::max(peak, v);
        ++counted;
    }, 1e-9);
    const double th = std::asin(0.027);
    const double average = (100 * std::cos(th) - 2.7 * (std::numbers::pi / 2 - th)) * 10 / 10.2 / std::numbers::pi;
    EXPECT_NEAR(average, 29.895, 1e-3);
    // The firing step's sample lies on either side of the 95 V edge: one sample of a period
    // of 2000 is 0.048 V of the average, twice per period.
    EXPECT_NEAR(sum / counted, average, 0.1);
    EXPECT_NEAR(peak, 97.3 * 10 / 10.2, 0.05);
}

// The same bridge at the end of its first conduction window. The pair that conducts decides at
// the first stage of a step, from the step's start, and keeps its line through the later stages
// (comparators and latches decide once per step). The last step that starts on the conducting
// line, at t0 = 9.91 ms where 100 sin(w t0) = 2.827 V still exceeds 2 Ed, ends past the knee:
// a method whose last stage lies at t0 + c dT shows after that step the conducting line there,
//   v = (100 sin(w (t0 + c dT)) - 2.7) 10 / 10.2,
// -0.1833 V for c = 1 (Heun, RK4), -0.0807 V for c = 2/3 (Heun's third order), -0.0294 V for
// c = 1/2 (midpoint), a current through the pair that no junction lets pass. One-stage methods,
// whose only stage lies at the step's start, never show it, nor does the first-stage sample (what
// the sinks see) under any method. With no other state in the circuit this is the one sample per
// half-wave by which the ripple read after the steps exceeds the peak of 97.3 10 / 10.2 V.
TEST(Bridges, TheLastStageOfTheStepThatPassesTheKneeKeepsTheConductingLine) {
    constexpr double kF = 50, kDT = 1e-5, kPeriod = 1 / kF;
    constexpr int kSteps = static_cast<int>(0.012 / kDT);
    const double w = 2 * std::numbers::pi * kF;
    auto line = [&](double t) { return (100 * std::sin(w * t) - 2.7) * 10 / 10.2; };
    int lastOn = 0;  // the start of the last step that begins on the conducting line, in steps
    for (int n = static_cast<int>(0.005 / kDT); 100 * std::sin(w * n * kDT) > 2.7; ++n) lastOn = n;
    ASSERT_EQ(lastOn, 991);
    const struct {
        int method;
        double lastOffset;  // of the last stage, in steps
    } cases[] = {{ERK11, 0}, {DIRK12, 0}, {ERK22b, 0.5}, {ERK33b, 2.0 / 3}, {ERK22a, 1}, {ERK44a, 1}};
    for (const auto& cs : cases)
        for (std::uint8_t dense : {0, 1}) {
            SCOPED_TRACE("method " + std::to_string(cs.method) + (dense ? ", dense" : ", sparse"));
            CSimEngine e;
            e.newtonDense = dense;
            Recorder rec(e, kNodeDriven);
            const int load = thyristorBridge(rec, kF, 100.0, kPeriod / 4, 10.0).load;
            const int firstStage = rec.probe(load, 2);
            e.buildModel(kNodeDriven);
            double lowest = 1e300, lowestFirstStage = 1e300, afterKnee = 0, peak = 0;
            runSteps(e, kSteps, kDT, cs.method, [&](int n) {
                const double v = state(e, load, 2);
                if (n == lastOn) afterKnee = v;
                if (n == lastOn + 1) {
                    EXPECT_NEAR(v, 0.0, 1e-4) << "blocking from the next step on";
                }
                lowest = std::min(lowest, v);
                peak = std::max(peak, v);
                lowestFirstStage = std::min(lowestFirstStage, state(e, firstStage, 1));
            }, 1e-9);
            EXPECT_NEAR(afterKnee, line((lastOn + cs.lastOffset) * kDT), 1e-4);
            EXPECT_NEAR(lowest, std::min(0.0, afterKnee), 1e-4);
            EXPECT_GT(lowestFirstStage, -1e-4);
            EXPECT_LT(peak, 97.3 * 10 / 10.2 + 1e-4);
        }
}

// A diode bridge (VD, defaults) from 100 V, 50 Hz through 1 Ohm into 100 uF parallel to
// 100 Ohm, run for 0.1 s (ten discharge time constants) with RK4 at 10 us. The reference is
// ngspice on the same circuit, its diodes behavioural current sources with the same lines,
//   B1 p plus I = V(p,plus) > 0.55 ? (V(p,plus)-0.55)/0.1 : V(p,plus)/1e7   (and B2..B4)
//   tran 10u 0.1 0 10u uic, reltol 1e-6,
// resampled at the kernel's steps over the last period: average 76.6722 V, ripple 45.1325 V
// (97.6587 V down to 52.5261 V).
TEST(Bridges, DiodeBridgeOnACapacitorLoadMatchesTheReferenceSimulator) {
    constexpr double kF = 50, kDT = 1e-5, kPeriod = 1 / kF;
    constexpr int kSteps = static_cast<int>(0.1 / kDT), kLast = static_cast<int>(kPeriod / kDT);
    CSimEngine e;
    Recorder rec(e, kElementDriven);
    const int load = diodeBridge(rec, kF, 100.0, 1.0, 100e-6, 100.0).load;
    e.buildModel(kElementDriven);
    double sum = 0, lo = 1e300, hi = -1e300;
    runSteps(e, kSteps, kDT, ERK44a, [&](int step) {
        if (step < kSteps - kLast) return;
        const double v = state(e, load, 2);
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }, 1e-9);
    // The kernel gives 76.6790 V, 45.1401 V and 97.6588 V: it decides each junction at the
    // start of a step and holds it to the step's end, ngspice finds its own switching instants.
    EXPECT_NEAR(sum / kLast, 76.6722, 0.02);
    EXPECT_NEAR(hi - lo, 45.1325, 0.02);
    EXPECT_NEAR(hi, 97.6587, 0.01);
}
