// Transistors compiled into their block sub-models and run by the step driver with the Newton
// solver: bias points of bipolar stages and field-effect switches against hand solutions of the
// piecewise-linear circuits, the collector noise against the generator's own sequence, and the
// gate-charge plateau of the transistor with all three capacitances.
//
// Every expected value is the solution of the circuit's linear equations in the region the
// device settles in (written next to each case). The runs use implicit Euler (DIRK11), which
// damps the fast capacitive modes in a step or two, so a few long steps give the resting state.
// The steps stay short enough for the capacitances to look like conductances above 1e-5 S
// (Ccb / dT = 25 uS at 2 us): the solver takes Jacobian pivots below its tolerance as zero, and
// with 1 ms steps the saturated stage is left with 36 uA unbalanced at every step.
#include "tests/kernel/circuit_recorder.h"
#include "tests/kernel/message_log.h"

#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

using namespace circuit;

namespace {

enum : std::int32_t { kNPN = 1031, kPNP = 1032, kNFET1 = 1033, kPFET1 = 1034, kNFET2 = 1035, kPFET2 = 1036 };

// Bipolar holder indices and FET holder size.
constexpr int kND = 9;
constexpr int kBipolarParams = 11;
constexpr int kFetParams = 8;

// The transistor runs: backward Euler with the given generator seed and Newton tolerance.
template <class F>
void runBackwardEuler(CSimEngine& e, int steps, double dT, std::int16_t seed, double tolerance, F sample) {
    circuit::runSteps(e, steps, dT, DIRK11, seed, sample, {3, tolerance});
}

}  // namespace

// Common-emitter stage: Vcc through Rc to the collector, Vs through Rs to the base, emitter at
// ground, noise off (ND = 0). With Ib = (u_be - Eb)/Rb, Ibc the base-collector line and
// Ic = Icbb + h21 max(Ib, 0), the two node balances are linear in each region:
//   base       (Vs - Vb)/Rs = Ib + Ibc
//   collector  (Vcc - Vc)/Rc = Ic - Ibc
// solved by Cramer's rule with h21 70, Eb 0.55, Us 0.45, Icbb 9e-6, Rb 20, Re 1, Ebz -5.5,
// Rcbb 1e7. The PNP stage is the same circuit with every source turned round, so every reading
// turns round with it.
TEST(Transistors, BipolarCommonEmitterStageSettlesOnTheHandBiasPoint) {
    struct Case {
        const char* region;
        double vcc, rc, vs, rs;
        double rcDrop, rsDrop;  // Vcc - Vc and Vs - Vb
    } cases[] = {
        // Active: Ibc = (Vb - Vc)/Rcbb. Vb = 0.55021731516, Vc = 9.2295290076, Ib = 10.866 uA,
        // Ic = 769.6 uA.
        {"active", 10.0, 1e3, 1.55, 1e5, 0.770470992404, 0.99978268484},
        // Saturated: the base-collector junction conducts, Ibc = (Vb - Vc - (Eb - Us))/Re.
        // Vb = 0.5502805557, Vc = 0.450244586291 (Vce close to Us), Ib = 14.03 uA, Ibc = 35.97 uA.
        {"saturated", 10.0, 1e4, 5.55, 1e5, 9.54975541371, 4.9997194443},
        // Below the knee: Ib = u_be / Rcbb = 30.09 nA, yet it still drives the collector source,
        // Ic = Icbb + h21 Ib = 11.107 uA; with the 0.969 uA leaking from the collector to the
        // base through Rcbb, Rc carries 12.075 uA. Vb = 0.300938604752, Vc = 9.98792473115.
        {"below the knee", 10.0, 1e3, 0.3, 1e3, 0.0120752688459, -0.000938604752165},
        // Base-emitter in reverse breakdown: Ib = (Vb - Ebz)/Rb = -2.008 mA, Vb = -5.54016562821.
        // The negative base current adds nothing to the collector: Ic = Icbb, and the collector
        // draws Icbb + (Vc - Vb)/Rcbb = 10.553 uA.
        {"reverse breakdown", 10.0, 1e3, -7.55, 1e3, 0.0105529612667, -2.00983437179},
    };
    for (const std::int32_t device : {kNPN, kPNP})
        for (const std::int32_t version : {kNodeDriven, kElementDriven})
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.region) + (device == kNPN ? " NPN" : " PNP") + ", version " +
                             std::to_string(version));
                const double sign = device == kNPN ? 1.0 : -1.0;
                MessageLog messages;
                CSimEngine e;
                Recorder rec(e, version);
                const int vcc = rec.node(), vs = rec.node(), base = rec.node(), collector = rec.node();
                rec.between(kE, sign * c.vcc, vcc, 0);
                rec.between(kE, sign * c.vs, vs, 0);
                const int rs = rec.between(kR, c.rs, vs, base);
                const int rc = rec.between(kR, c.rc, vcc, collector);
                const int q = rec.element(device, 3, false, kBipolarParams);
                rec.param(q, kND, 0.0);
                rec.connect(collector, q, 1);
                rec.connect(base, q, 2);
                rec.toGround(q, 3);
                e.buildModel(version);
                runBackwardEuler(e, 100, 2e-6, 1, 1e-5, [](int) {});
                EXPECT_NEAR(state(e, rc, 2), sign * c.rcDrop, 1e-9 + 1e-9 * std::fabs(c.rcDrop));
                EXPECT_NEAR(state(e, rs, 2), sign * c.rsDrop, 1e-9 + 1e-9 * std::fabs(c.rsDrop));
                EXPECT_NEAR(state(e, rc, 1), sign * c.rcDrop / c.rc, 1e-12);
                EXPECT_TRUE(messages.boxes.empty());
            }
}

// The sub-model reads its parameters from the holder while it runs, so a parameter set on the
// built transistor holds from the next run on: the active stage above with h21 halved to 35
// (same equations: Vb = 0.550218072883, Vc = 9.6084666307).
TEST(Transistors, ParameterSetOnABuiltTransistorHoldsInTheNextRun) {
    MessageLog messages;
    CSimEngine e;
    Recorder rec(e, kNodeDriven);
    const int vcc = rec.node(), vs = rec.node(), base = rec.node(), collector = rec.node();
    rec.between(kE, 10.0, vcc, 0);
    rec.between(kE, 1.55, vs, 0);
    rec.between(kR, 1e5, vs, base);
    const int rc = rec.between(kR, 1e3, vcc, collector);
    const int q = rec.element(kNPN, 3, false, kBipolarParams);
    rec.param(q, kND, 0.0);
    rec.connect(collector, q, 1);
    rec.connect(base, q, 2);
    rec.toGround(q, 3);
    e.buildModel(kNodeDriven);
    runBackwardEuler(e, 100, 2e-6, 1, 1e-5, [](int) {});
    EXPECT_NEAR(state(e, rc, 2), 0.770470992404, 1e-9);
    e.setBlkParam(q, 1, 35.0);
    runBackwardEuler(e, 100, 2e-6, 1, 1e-5, [](int) {});
    EXPECT_NEAR(state(e, rc, 2), 0.391533369299, 1e-9);
    EXPECT_TRUE(messages.boxes.empty());
}

// Base and emitter at ground, the collector held at 10 V through a current sensor: u_be = 0
// gives no base current, u_bc = -10 V leaks 1 uA through Rcbb, and the collector draws
// Icbb + ND n + 1 uA = 10 uA + 3 uA n, one new standard normal draw n at every step. The Miller
// capacitance charges at step 2 and settles by step 4, from where the sensor shows the draws
// alone. Seed 1 gives 41, 18467 (rejected: s > 1), then the pairs of n1 ... n6: (6334, 26500),
// (19169, 15724), (11478, 29358), (26962, 24464), (5705, 28145), (23281, 16827); with
// u = a/16383 - 1, v = b/16383 - 1, s = u^2 + v^2, n = u sqrt(-2 ln s / s):
// n4 = 0.724080712149, n5 = -0.235957001293, n6 = 1.85406039246.
TEST(Transistors, CollectorNoiseFollowsTheSeededGeneratorStepByStep) {
    auto collectorCurrents = [](std::int32_t seed, double nd) {
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int vcc = rec.node(), collector = rec.node();
        rec.between(kE, 10.0, vcc, 0);
        const int sensor = rec.element(kW, 2);
        rec.connect(vcc, sensor, 1);
        rec.connect(collector, sensor, 2);
        const int q = rec.element(kNPN, 3, false, kBipolarParams);
        rec.param(q, kND, nd);
        rec.connect(collector, q, 1);
        rec.toGround(q, 2);
        rec.toGround(q, 3);
        e.buildModel(kNodeDriven);
        std::vector<double> currents;  // steps 4, 5, 6
        runBackwardEuler(e, 6, 1e-6, seed, 1e-5, [&](int k) {
            if (k >= 4) currents.push_back(state(e, sensor, 1));
        });
        EXPECT_TRUE(messages.boxes.empty());
        return currents;
    };
    const std::vector<double> seeded = collectorCurrents(1, 3e-6);
    ASSERT_EQ(seeded.size(), 3u);
    const double n[] = {0.724080712149, -0.235957001293, 1.85406039246};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(seeded[k], 1e-5 + 3e-6 * n[k], 1e-15) << "step " << k + 4;

    EXPECT_EQ(collectorCurrents(1, 3e-6), seeded);  // a fresh run with the same seed repeats
    EXPECT_NE(collectorCurrents(2, 3e-6), seeded);
    for (double i : collectorCurrents(1, 0.0)) EXPECT_NEAR(i, 1e-5, 1e-15);  // ND = 0: no noise
}

// A FET switch: Vdd through RL = 10 Ohm to the drain, the source at ground, the gate driven by
// Vg through Rg = 100 Ohm. The gate draws nothing, so Rg carries no current (within the
// solver's rounding). S 5, Uto 1.7, RdsOn 0.01, body-diode reverse resistance 1e7. The
// p-channel devices run in the same circuit with every source turned round.
TEST(Transistors, FetSwitchDrainVoltagesAndNoGateCurrent) {
    struct Case {
        const char* state;
        double vdd, vg;
        double rlDrop1, rlDrop2;  // Vdd - Vd for FET1 and FET2
    } cases[] = {
        // Off: the body diode blocks; Vdd / (RL + 1e7 + RdsOn) leaks through it.
        {"off", 10.0, 0.0, 9.99998999001e-06, 9.99998999001e-06},
        // On: i_ch = S (5 - 1.7)^2 = 54.45 A would exceed what RL passes, so the drain is pulled
        // to q, where the body diode conducts: I = Vdd / (RL + RdsOn), Vd = RdsOn I.
        {"on", 10.0, 5.0, 9.99000999001, 9.99000999001},
        // Partly on, the channel limits: FET1 I = S (Vg - Uto)^2 + leak = (0.45 + 1e-6) /
        // (1 + 10.01e-7) = 0.450000549549 A; FET2 drives the channel from the Cgs voltage
        // Vg - q with q = RdsOn I: I = S (0.3 - 0.01 I)^2 + leak = 0.436986447723 A.
        {"partly on", 10.0, 2.0, 4.50000549549, 4.36986447723},
        // The drain pulled below the source: the body diode conducts at zero voltage,
        // I = -Vdd / (RL + RdsOn).
        {"reverse", -10.0, 0.0, -9.99000999001, -9.99000999001},
    };
    for (const std::int32_t device : {kNFET1, kPFET1, kNFET2, kPFET2})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.state) + ", device " + std::to_string(device));
            const double sign = (device == kNFET1 || device == kNFET2) ? 1.0 : -1.0;
            const double drop = (device == kNFET1 || device == kPFET1) ? c.rlDrop1 : c.rlDrop2;
            MessageLog messages;
            CSimEngine e;
            Recorder rec(e, kNodeDriven);
            const int vdd = rec.node(), vg = rec.node(), gate = rec.node(), drain = rec.node();
            rec.between(kE, sign * c.vdd, vdd, 0);
            rec.between(kE, sign * c.vg, vg, 0);
            const int rl = rec.between(kR, 10.0, vdd, drain);
            const int rg = rec.between(kR, 100.0, vg, gate);
            const int fet = rec.element(device, 3, false, kFetParams);
            rec.connect(drain, fet, 1);
            rec.connect(gate, fet, 2);
            rec.toGround(fet, 3);
            e.buildModel(kNodeDriven);
            runBackwardEuler(e, 100, 2e-6, 1, 1e-5, [](int) {});
            EXPECT_NEAR(state(e, rl, 2), sign * drop, 1e-9 + 1e-9 * std::fabs(drop));
            EXPECT_NEAR(state(e, rg, 1), 0.0, 1e-12);
            EXPECT_TRUE(messages.boxes.empty());
        }
}

// nFET2 charged through its gate by a constant Ig = 0.1 mA, Vdd = 10 V through RL = 10 Ohm to
// the drain, source at ground; Cgs 1 nF, Cdg 0.2 nF, Cds 0.5 nF, all uncharged at t = 0. The
// gate charge Ig t sits on Cgs and Cdg: Ig t = Cgs (Vg - q) + Cdg (Vg - Vd).
//  - Before the channel opens the drain rests at Vdd (it charges within nanoseconds), so
//    Vg = (Ig t + Cdg Vdd) / (Cgs + Cdg): 1.691665 V at 0.3 us, rising at Ig / (Cgs + Cdg)
//    = 83333 V/s.
//  - While the drain swings the gate stalls. With w the Cgs voltage, I = S (w - Uto)^2 and
//    g = dI/dw = 2 sqrt(S I), the drain falls at Vd' = -RL g w' and q = RdsOn I rises at
//    RdsOn g w', so Ig = Cgs w' + Cdg (Vg' - Vd') gives
//    Vg' = Ig (1 + RdsOn g) / (Cgs + Cdg (1 + (RL + RdsOn) g)). Where the drain passes
//    Vdd / 2 (I = 0.5 A, g = 3.16228 S) that is 13698.5 V/s, a sixth of the slope outside, and
//    there Vg = Uto + sqrt(I / S) + RdsOn I = 2.02123 V.
//  - Switched on the drain sits at q = RdsOn Vdd / (RL + RdsOn) = 9.99e-3 V and the gate
//    rises at Ig / (Cgs + Cdg) again: Vg = Ig t / (Cgs + Cdg) + q = 3.34332 V at 40 us.
// pFET2 runs the same circuit with the sources turned round. The tolerance is set well below
// the 0.1 mA that the gate balance carries.
TEST(Transistors, FetGateChargeStallsWhileTheDrainSwings) {
    constexpr double kDT = 1e-8;
    constexpr int kSteps = 4001;  // t = (k - 1) dT up to 40 us
    for (const std::int32_t device : {kNFET2, kPFET2}) {
        SCOPED_TRACE(device);
        const double sign = device == kNFET2 ? 1.0 : -1.0;
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int vdd = rec.node(), gate = rec.node(), drain = rec.node();
        rec.between(kE, sign * 10.0, vdd, 0);
        const int rl = rec.between(kR, 10.0, vdd, drain);
        const int ig = rec.passive(kJ, sign * 1e-4);
        rec.connect(gate, ig, 1);
        rec.toGround(ig, 2);
        const int fet = rec.element(device, 3, false, kFetParams);
        rec.connect(drain, fet, 1);
        rec.connect(gate, fet, 2);
        rec.toGround(fet, 3);
        e.buildModel(kNodeDriven);
        // Index i holds t = i dT, read after step i + 1.
        std::vector<double> vg(kSteps, 0.0), vd(kSteps, 0.0);
        runBackwardEuler(e, kSteps, kDT, 1, 1e-9, [&](int k) {
            vg[k - 1] = sign * state(e, ig, 2);
            vd[k - 1] = 10.0 - sign * state(e, rl, 2);
        });
        EXPECT_TRUE(messages.boxes.empty());
        auto slope = [&](int i) { return (vg[i + 1] - vg[i - 1]) / (2 * kDT); };

        EXPECT_NEAR(vg[30], 1.691665, 1e-4);
        EXPECT_NEAR(vd[30], 10.0, 1e-3);
        EXPECT_NEAR(slope(20), 83333.33, 10.0);

        int mid = 0;  // where the drain passes Vdd / 2 on its way down
        for (int i = 30; i < kSteps && !mid; ++i)
            if (vd[i] < 5.0) mid = i;
        ASSERT_GT(mid, 0);
        EXPECT_NEAR(vg[mid], 2.02123, 5e-4);
        EXPECT_NEAR(slope(mid), 13698.5, 0.01 * 13698.5);

        EXPECT_NEAR(vd[kSteps - 1], 9.99000999e-3, 1e-6);
        EXPECT_NEAR(vg[kSteps - 1], 3.34332334, 1e-5);
        EXPECT_NEAR(slope(kSteps - 10), 83333.33, 10.0);
    }
}

// A transistor has no signal outputs: reading one gives the kernel's bad-output value, and a
// signal wire from it into a block is reported and connects nothing.
TEST(Transistors, HaveNoSignalOutputs) {
    for (const std::int32_t device : {kNPN, kPNP, kNFET1, kPFET1, kNFET2, kPFET2}) {
        SCOPED_TRACE(device);
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int a = rec.node();
        const int t = rec.element(device, 3, false, device <= kPNP ? kBipolarParams : kFetParams);
        rec.connect(a, t, 1);
        rec.toGround(t, 2);
        rec.toGround(t, 3);
        const int gain = rec.block(100, 1, 1, 1);
        rec.wire(t, 1, 1, gain);
        e.buildModel(kNodeDriven);
        EXPECT_EQ(e.getBlkState(t, 1), &e.context.badOutput);
        EXPECT_EQ(e.getBlkState(t, 2), &e.context.badOutput);
        ASSERT_EQ(messages.boxes.size(), 1u);
        EXPECT_EQ(messages.boxes[0].text, kUnregisteredIdText);
    }
}

// A zero capacitance or resistance is divided by: the solver meets the infinite or undefined
// value, says so once, and the run goes on to its end.
TEST(Transistors, ZeroDivisorParameterIsReportedOnceByTheSolver) {
    const std::string kNonFiniteText =
        "Решатель получил нечисловое значение (бесконечность или NaN)\nв невязке или в матрице Якоби.\n"
        "Итерация шага прекращена, расчет продолжается.";
    struct Case {
        std::int32_t device;
        int index;
        const char* name;
    } cases[] = {
        {kNPN, 5, "Ccb"}, {kNPN, 6, "Rb"}, {kPNP, 10, "Rcbb"}, {kNFET1, 5, "Cds"},
        {kPFET1, 6, "RdsOn"}, {kNFET2, 4, "Cgs"}, {kPFET2, 3, "Cdg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, kNodeDriven);
        const int supply = rec.node(), input = rec.node(), control = rec.node(), output = rec.node();
        const double sign = (c.device == kNPN || c.device == kNFET1 || c.device == kNFET2) ? 1.0 : -1.0;
        rec.between(kE, sign * 10.0, supply, 0);
        rec.between(kE, sign * 5.0, input, 0);
        rec.between(kR, 1e3, input, control);
        rec.between(kR, 1e3, supply, output);
        const int t = rec.element(c.device, 3, false, c.device <= kPNP ? kBipolarParams : kFetParams);
        rec.param(t, c.index, 0.0);
        rec.connect(output, t, 1);
        rec.connect(control, t, 2);
        rec.toGround(t, 3);
        e.buildModel(kNodeDriven);
        int steps = 0;
        runBackwardEuler(e, 5, 1e-6, 1, 1e-5, [&](int k) { steps = k; });
        EXPECT_EQ(steps, 5);
        ASSERT_EQ(messages.boxes.size(), 1u);
        EXPECT_EQ(messages.boxes[0].text, kNonFiniteText);
    }
}
