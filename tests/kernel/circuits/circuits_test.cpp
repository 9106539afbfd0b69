// Circuits recorded as nodes, elements and wires, compiled, run by the step driver with the
// Newton solver, and read back with getBlkState, against closed-form solutions.
#include "tests/kernel/circuit_recorder.h"
#include "tests/kernel/message_log.h"

#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace circuit;

namespace {

}  // namespace

// E = 10 V over 1 kOhm + 1 kOhm: 5 V and 5 mA at the middle. The source's current is the one it
// delivers out of its positive terminal; each resistor's runs from its terminal 1 to 2.
TEST(Circuits, VoltageDividerHalvesTheSourceInEitherConvention) {
    for (std::int32_t version : {kNodeDriven, kElementDriven}) {
        SCOPED_TRACE(version);
        MessageLog messages;
        CSimEngine e;
        Recorder rec(e, version);
        const int a = rec.node(), b = rec.node();
        const int src = rec.passive(kE, 10.0);
        const int r1 = rec.passive(kR, 1000.0);
        const int r2 = rec.passive(kR, 1000.0);
        rec.connect(a, src, 1);
        rec.toGround(src, 2);
        rec.connect(a, r1, 1);
        rec.connect(b, r1, 2);
        rec.connect(b, r2, 1);
        rec.toGround(r2, 2);
        e.buildModel(version);
        run(e, 0.02, 0.01, ERK11, [] {});
        EXPECT_NEAR(state(e, src, 1), 5e-3, 1e-12);   // out of terminal 1, into node a
        EXPECT_NEAR(state(e, src, 2), 10.0, 1e-9);
        EXPECT_NEAR(state(e, r1, 1), 5e-3, 1e-12);    // from a to b
        EXPECT_NEAR(state(e, r1, 2), 5.0, 1e-9);
        EXPECT_NEAR(state(e, r2, 1), 5e-3, 1e-12);
        EXPECT_NEAR(state(e, r2, 2), 5.0, 1e-9);
        EXPECT_TRUE(messages.boxes.empty());
    }
}

// Sources and sensors of every kind in one table of small circuits, each with its closed form:
// J into R (V = J R), a current sensor in series (I = E / R, V1 = E), a resistor turned round
// (negative current and voltage), the ideal transformer loaded on its secondary.
TEST(Circuits, SourcesSensorsAndTransformerMeetTheirClosedForms) {
    struct Reading {
        int element;  // index into the case's element list
        int out;
        double expected;
    };
    enum Shape { CurrentIntoResistor, SensorInSeries, ResistorTurnedRound, LoadedTransformer };
    struct Case {
        Shape shape;
        std::vector<Reading> readings;
    } cases[] = {
        // J = 2 A into 5 Ohm: 10 V; the source reports J and V1 - V2.
        {CurrentIntoResistor, {{0, 1, 2.0}, {0, 2, 10.0}, {1, 1, 2.0}, {1, 2, 10.0}}},
        // E = 10 V, sensor, 1 kOhm: 10 mA from sensor terminal 1 to 2, V1 = 10 V.
        {SensorInSeries, {{1, 1, 0.01}, {1, 2, 10.0}, {2, 1, 0.01}, {0, 1, 0.01}}},
        // E = 10 V on 1 kOhm wired terminal 2 to the source: -10 mA, -10 V.
        {ResistorTurnedRound, {{1, 1, -0.01}, {1, 2, -10.0}}},
        // k = 2: secondary 5 V over 5 Ohm draws 1 A; primary 10 V delivers 0.5 A: 5 W each side.
        {LoadedTransformer, {{0, 1, 0.5}, {0, 2, 10.0}, {2, 1, 1.0}, {2, 2, 5.0}}},
    };
    for (std::int32_t version : {kNodeDriven, kElementDriven})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.shape) + ", version " + std::to_string(version));
            MessageLog messages;
            CSimEngine e;
            Recorder rec(e, version);
            std::vector<int> el;
            const int a = rec.node(), b = rec.node();
            switch (c.shape) {
                case CurrentIntoResistor:
                    el = {rec.passive(kJ, 2.0), rec.passive(kR, 5.0)};
                    rec.connect(a, el[0], 1);
                    rec.toGround(el[0], 2);
                    rec.connect(a, el[1], 1);
                    rec.toGround(el[1], 2);
                    break;
                case SensorInSeries:
                    el = {rec.passive(kE, 10.0), rec.element(kW, 2), rec.passive(kR, 1000.0)};
                    rec.connect(a, el[0], 1);
                    rec.toGround(el[0], 2);
                    rec.connect(a, el[1], 1);
                    rec.connect(b, el[1], 2);
                    rec.connect(b, el[2], 1);
                    rec.toGround(el[2], 2);
                    break;
                case ResistorTurnedRound:
                    el = {rec.passive(kE, 10.0), rec.passive(kR, 1000.0)};
                    rec.connect(a, el[0], 1);
                    rec.toGround(el[0], 2);
                    rec.connect(a, el[1], 2);
                    rec.toGround(el[1], 1);
                    break;
                case LoadedTransformer:
                    el = {rec.passive(kE, 10.0), rec.element(kET, 4, false, 2), rec.passive(kR, 5.0)};
                    rec.param(el[1], 1, 2.0);
                    rec.connect(a, el[0], 1);
                    rec.toGround(el[0], 2);
                    rec.connect(a, el[1], 1);
                    rec.toGround(el[1], 2);
                    rec.connect(b, el[1], 3);
                    rec.toGround(el[1], 4);
                    rec.connect(b, el[2], 1);
                    rec.toGround(el[2], 2);
                    break;
            }
            e.buildModel(version);
            run(e, 0.02, 0.01, ERK11, [] {});
            for (const Reading& r : c.readings)
                EXPECT_NEAR(state(e, el[r.element], r.out), r.expected, 1e-9 * std::max(1.0, std::fabs(r.expected)))
                    << "element " << r.element << " out " << r.out;
            EXPECT_TRUE(messages.boxes.empty());
        }
}

// RC charge from a 1 V step through 1 kOhm into 1 uF (tau = 1 ms): v = 1 - exp(-t/tau) reaches
// 0.6321 at tau, and the current starts at E/R = 1 mA and decays as exp(-t/tau).
TEST(Circuits, CapacitorChargesThroughAResistorWithTimeConstantRC) {
    constexpr double E = 1.0, R = 1000.0, C = 1e-6, tau = R * C, dT = tau / 100;
    CSimEngine e;
    Recorder rec(e, kNodeDriven);
    const int cap = seriesLoop(rec, E, {{kR, R}, {kC, C}}).elements[1];
    const int v = rec.probe(cap, 2), i = rec.probe(cap, 1);
    e.buildModel(kNodeDriven);
    std::vector<double> vs, is;
    run(e, 2 * tau, dT, ERK44a, [&] {
        vs.push_back(state(e, v, 1));
        is.push_back(state(e, i, 1));
    });
    // Every run starts from an uncharged capacitor.
    std::vector<double> again;
    run(e, 2 * tau, dT, ERK44a, [&] { again.push_back(state(e, v, 1)); });
    EXPECT_EQ(again, vs);
    ASSERT_GE(vs.size(), 101u);
    EXPECT_NEAR(vs[0], 0.0, 1e-15);
    EXPECT_NEAR(is[0], E / R, 1e-12);                            // i(0+)
    EXPECT_NEAR(vs[100], 1 - std::exp(-1.0), 1e-9);              // 0.632120559
    for (std::size_t n = 0; n < vs.size(); ++n) {
        const double t = static_cast<double>(n) * dT;
        ASSERT_NEAR(vs[n], E * (1 - std::exp(-t / tau)), 1e-9) << n;
        ASSERT_NEAR(is[n], E / R * std::exp(-t / tau), 1e-12) << n;
    }
}

// RL: 1 V through 10 Ohm into 10 mH (tau = L/R = 1 ms): i = E/R (1 - exp(-t/tau)), the
// inductor's voltage E exp(-t/tau).
TEST(Circuits, InductorCurrentRisesWithTimeConstantLOverR) {
    constexpr double E = 1.0, R = 10.0, L = 0.01, tau = L / R, dT = tau / 100;
    CSimEngine e;
    Recorder rec(e, kElementDriven);
    const int ind = seriesLoop(rec, E, {{kR, R}, {kL, L}}).elements[1];
    const int i = rec.probe(ind, 1), u = rec.probe(ind, 2);
    e.buildModel(kElementDriven);
    std::vector<double> is, us;
    run(e, 2 * tau, dT, ERK44a, [&] {
        is.push_back(state(e, i, 1));
        us.push_back(state(e, u, 1));
    });
    ASSERT_GE(is.size(), 101u);
    EXPECT_NEAR(is[100], E / R * (1 - std::exp(-1.0)), 1e-10);
    for (std::size_t n = 0; n < is.size(); ++n) {
        const double t = static_cast<double>(n) * dT;
        ASSERT_NEAR(is[n], E / R * (1 - std::exp(-t / tau)), 1e-10) << n;
        ASSERT_NEAR(us[n], E * std::exp(-t / tau), 1e-8) << n;
    }
}

// Series RLC driven by a 1 V step: R = 10 Ohm, L = 1 mH, C = 1 uF give w0 = 31623 rad/s and
// zeta = R/2 sqrt(C/L) = 0.1581; the capacitor voltage
//   v = 1 - exp(-zeta w0 t) (cos wd t + zeta / sqrt(1 - zeta^2) sin wd t),  wd = w0 sqrt(1 - zeta^2)
// overshoots to 1 + exp(-zeta pi / sqrt(1 - zeta^2)) = 1 + exp(-0.50305) = 1.60468 at
// t = pi / wd = 100.6 us.
TEST(Circuits, SeriesRlcStepOvershootsAsItsDampingPredicts) {
    constexpr double E = 1.0, R = 10.0, L = 1e-3, C = 1e-6;
    const double w0 = 1 / std::sqrt(L * C), zeta = R / 2 * std::sqrt(C / L);
    const double wd = w0 * std::sqrt(1 - zeta * zeta), dT = 2e-7;
    auto closedForm = [&](double t) {
        return E * (1 - std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t)));
    };
    CSimEngine e;
    Recorder rec(e, kNodeDriven);
    const int cap = seriesLoop(rec, E, {{kR, R}, {kL, L}, {kC, C}}).elements[2];
    const int v = rec.probe(cap, 2);
    e.buildModel(kNodeDriven);
    std::vector<double> vs;
    run(e, 3e-4, dT, ERK44a, [&] { vs.push_back(state(e, v, 1)); });
    ASSERT_GE(vs.size(), 1500u);
    double largestError = 0;
    for (std::size_t n = 0; n < vs.size(); ++n)
        largestError = std::max(largestError, std::fabs(vs[n] - closedForm(static_cast<double>(n) * dT)));
    EXPECT_LT(largestError, 1e-7);
    const double overshoot = std::exp(-zeta * M_PI / std::sqrt(1 - zeta * zeta));
    EXPECT_NEAR(overshoot, 0.60468, 1e-5);
    // The sampled peak lies within (wd dT)^2 / 2 of the true one.
    EXPECT_NEAR(*std::max_element(vs.begin(), vs.end()), E * (1 + overshoot), 1e-4);
}

// Elements whose value comes from a signal: a controlled voltage source, current source and
// resistance, and both signal-to-current converters, each fed by a constant block; a later
// setBlkParam on a controlled element changes nothing.
TEST(Circuits, ControlledElementsFollowTheSignalThatDrivesThem) {
    enum Shape { ControlledE, ControlledJ, ControlledR, OneTerminalInjection, TwoTerminalInjection };
    struct Case {
        Shape shape;
        double control;
        double expectedCurrent;  // through the 1 kOhm load, from node a to ground
        double expectedVoltage;  // of node a
    } cases[] = {
        {ControlledE, 4.0, 4e-3, 4.0},            // V = control
        {ControlledJ, 2e-3, 2e-3, 2.0},           // I = control
        {ControlledR, 250.0, 0.01 / 1.25, 8.0},   // 10 V over 250 Ohm + 1 kOhm
        {OneTerminalInjection, 3e-3, 3e-3, 3.0},  // the signal is the current into node a
        {TwoTerminalInjection, 5e-3, 5e-3, 5.0},  // flows out of ground into node a
    };
    for (std::int32_t version : {kNodeDriven, kElementDriven})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.shape) + ", version " + std::to_string(version));
            MessageLog messages;
            CSimEngine e;
            Recorder rec(e, version);
            const int a = rec.node(), m = rec.node();
            const int constant = rec.block(700, 0, 1, 1);
            rec.param(constant, 1, c.control);
            const int load = rec.passive(kR, 1000.0);
            rec.connect(a, load, 1);
            rec.toGround(load, 2);
            int driven = 0;
            switch (c.shape) {
                case ControlledE:
                case ControlledJ:
                    driven = rec.element(c.shape == ControlledE ? kE : kJ, 2, true);
                    rec.connect(a, driven, 1);
                    rec.toGround(driven, 2);
                    break;
                case ControlledR: {
                    const int src = rec.passive(kE, 10.0);
                    rec.connect(m, src, 1);
                    rec.toGround(src, 2);
                    driven = rec.element(kR, 2, true);
                    rec.connect(m, driven, 1);
                    rec.connect(a, driven, 2);
                    break;
                }
                case OneTerminalInjection:
                    driven = rec.element(k1B2W, 1);
                    rec.connect(a, driven, 1);
                    break;
                case TwoTerminalInjection:
                    driven = rec.element(k2B2W, 2);
                    rec.toGround(driven, 1);
                    rec.connect(a, driven, 2);
                    break;
            }
            rec.wire(constant, 1, 3, driven);
            rec.param(driven, 1, 123.0);  // ignored: the control gives the value
            e.buildModel(version);
            e.setBlkParam(driven, 1, 456.0);
            run(e, 0.02, 0.01, ERK11, [] {});
            EXPECT_NEAR(state(e, load, 1), c.expectedCurrent, 1e-12);
            EXPECT_NEAR(state(e, load, 2), c.expectedVoltage, 1e-9);
            // The converters show the potential of the node they feed.
            if (c.shape == OneTerminalInjection) {
                EXPECT_NEAR(state(e, driven, 1), c.expectedVoltage, 1e-9);
            }
            if (c.shape == TwoTerminalInjection) {
                EXPECT_NEAR(state(e, driven, 2), c.expectedVoltage, 1e-9);
            }
            EXPECT_TRUE(messages.boxes.empty());
        }
}

// A resistor whose value changes after the build draws the new current in the next run.
TEST(Circuits, ResistanceSetAfterTheBuildTakesEffectInTheNextRun) {
    CSimEngine e;
    Recorder rec(e, kNodeDriven);
    const int a = rec.node();
    const int src = rec.passive(kE, 10.0);
    const int r = rec.passive(kR, 1000.0);
    rec.connect(a, src, 1);
    rec.toGround(src, 2);
    rec.connect(a, r, 1);
    rec.toGround(r, 2);
    e.buildModel(kNodeDriven);
    run(e, 0.02, 0.01, ERK11, [] {});
    EXPECT_NEAR(state(e, r, 1), 0.01, 1e-12);
    e.setBlkParam(r, 1, 2000.0);
    run(e, 0.02, 0.01, ERK11, [] {});
    EXPECT_NEAR(state(e, r, 1), 0.005, 1e-12);
}

// The same RLC circuit recorded by clients of both conventions runs to the same samples.
TEST(Circuits, BothConventionsRunTheSameCircuitToTheSameResults) {
    auto simulate = [](std::int32_t version) {
        CSimEngine e;
        Recorder rec(e, version);
        const SeriesLoop loop = seriesLoop(rec, 5.0, {{kR, 20.0}, {kL, 1e-3}, {kC, 2e-6}});
        const int ind = loop.elements[1], cap = loop.elements[2];
        const int v = rec.probe(cap, 2), i = rec.probe(ind, 1);
        e.buildModel(version);
        std::vector<double> samples;
        run(e, 1e-4, 1e-6, ERK44a, [&] {
            samples.push_back(state(e, v, 1));
            samples.push_back(state(e, i, 1));
        });
        return samples;
    };
    const std::vector<double> nodeDriven = simulate(kNodeDriven);
    EXPECT_EQ(nodeDriven, simulate(kElementDriven));
    EXPECT_GT(nodeDriven.size(), 200u);
}

// A resistance whose control signal is 0 at run time would flood the circuit with infinities:
// the solver shows that once and keeps its unknowns finite, so the circuit recovers as soon as
// the signal is a resistance again (here in the next run).
TEST(Circuits, ZeroControlledResistanceIsReportedAndTheCircuitRecovers) {
    const std::string nonFiniteText =
        "Решатель получил нечисловое значение (бесконечность или NaN)\nв невязке или в матрице Якоби.\nИтерация "
        "шага прекращена, расчет продолжается.";
    MessageLog messages;
    CSimEngine e;
    Recorder rec(e, kNodeDriven);
    const int a = rec.node(), b = rec.node();
    const int src = rec.passive(kE, 10.0);
    const int r = rec.element(kR, 2, true);
    const int load = rec.passive(kR, 1000.0);
    const int control = rec.block(700, 0, 1, 1);
    rec.param(control, 1, 0.0);
    rec.connect(a, src, 1);
    rec.toGround(src, 2);
    rec.connect(a, r, 1);
    rec.connect(b, r, 2);
    rec.connect(b, load, 1);
    rec.toGround(load, 2);
    rec.wire(control, 1, 3, r);
    e.buildModel(kNodeDriven);
    run(e, 0.05, 0.01, ERK11, [] {});
    int shown = 0;
    for (const MessageBoxRequest& box : messages.boxes) shown += box.text == nonFiniteText;
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(messages.boxes.size(), 1u);

    e.setBlkParam(control, 1, 1000.0);
    run(e, 0.05, 0.01, ERK11, [] {});
    EXPECT_NEAR(state(e, load, 1), 5e-3, 1e-12);
    EXPECT_NEAR(state(e, r, 2), 5.0, 1e-9);
}
