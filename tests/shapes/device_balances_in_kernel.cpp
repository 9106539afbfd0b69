// Device models checked by conservation and against the kernel's own elements beyond their
// operating points: the machines' energy balances over a run; the bipolar transistors'
// saturation, leakage, breakdown, noise and Miller capacitance, the op-amp model and the
// thyristors' rate-of-rise trigger beside the kernel's elements of their kinds.
// Each model is compiled straight into an engine inside a circuit recorded around it; values
// are read through sample-and-holds, which show each step's starting state, so that sums over
// the samples are quadratures of the solution itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "tests/shapes/compiled_template.h"

namespace {

using namespace cmp_kernel;

// The trapezoidal integral of samples taken every dt.
class Integral {
public:
    void add(double y, double dt) {
        if (started_) sum_ += (last_ + y) / 2 * dt;
        last_ = y;
        started_ = true;
    }
    double operator()() const { return sum_; }

private:
    double sum_ = 0, last_ = 0;
    bool started_ = false;
};

// What a machine's run took in and where it went, each in joules up to the time sampled.
struct Balance {
    double in = 0, copper = 0, magnetic = 0, kinetic = 0, load = 0;
    double residual() const { return in - copper - magnetic - kinetic - load; }
};

}  // namespace

// The shunt DC machine started on 220 V with its field switched on at the same instant
// (69.3 V = Rш Iш.н on the field winding), its shaft loaded by viscous friction 0.1 N m s
// (a 10 Ohm resistor from the shaft to ground: torque w / 10); RK4 at 1 ms for 4 s. At every
// half second the energy drawn from both supplies equals the copper losses of armature and field
// (Rя Ia^2 + Rш If^2), the field's magnetic energy (Rш Tш) If^2 / 2, the shaft's kinetic energy
// J w^2 / 2 and the work done on the load, all integrated over the samples; the balance closes
// within 1e-6 of the energy drawn (measured: 2e-3 J of 3e4 to 1e5 J, some 6e-8). The run is no
// steady state: the armature takes U / Rя = 303 A at the start, the field rises with
// Tш = 0.895 s, so the shaft overshoots while the field is weak (above 290 rad/s near 2 s) and
// falls back towards U / (Cе Фн + Rя 0.1 / Cм Фн) = 273.8 rad/s, which it has not reached at 4 s.
TEST(MachineBalances, DcMachineEnergyClosesOverItsRunUp) {
    const double U = 220, Uf = 110 * 0.63, Ra = 0.725, Rf = 110, Lf = 110 * 0.895, J = 0.3, friction = 10;
    int ia = 0, iField = 0, speed = 0, loadCurrent = 0;
    Compiled m(32966, [&](Recorder& rec) {
        const int w = rec.node(), a = rec.node(), f = rec.node();
        ia = rec.probe(rec.between(circuit::kE, U, a, 0), 1);
        iField = rec.probe(rec.between(circuit::kE, Uf, f, 0), 1);
        const int load = rec.between(circuit::kR, friction, w, 0);
        speed = rec.probe(load, 2);
        loadCurrent = rec.probe(load, 1);
        return std::vector<int>{w, a, 0, f, 0};
    });
    const double dt = 1e-3;
    Integral in, copper, load;
    int checked = 0;
    double firstCurrent = 0, peak = 0, last = 0;
    steps(m.e, 4001, dt, [&](int k) {
        const double i = value(m.e, ia, 1), f = value(m.e, iField, 1), w = value(m.e, speed, 1);
        if (k == 1) firstCurrent = i;
        in.add(U * i + Uf * f, dt);
        copper.add(Ra * i * i + Rf * f * f, dt);
        load.add(w * value(m.e, loadCurrent, 1), dt);
        peak = std::max(peak, w);
        last = w;
        if ((k - 1) % 500 != 0 || k == 1) return;
        const Balance b{in(), copper(), Lf * f * f / 2, J * w * w / 2, load()};
        EXPECT_NEAR(b.residual(), 0.0, 1e-6 * b.in) << "t " << (k - 1) * dt << ": in " << b.in << " copper " << b.copper
                                                    << " magnetic " << b.magnetic << " kinetic " << b.kinetic
                                                    << " load " << b.load;
        ++checked;
    });
    EXPECT_EQ(checked, 8);
    EXPECT_NEAR(firstCurrent, U / Ra, 1e-6);
    EXPECT_GT(peak, 290.0);
    EXPECT_LT(last, peak - 10);
    EXPECT_GT(last, 220 / (0.7 + 0.725 * 0.1 / 0.7));
}

namespace {

// The energy account of a two-phase induction machine started direct on line, every 0.1 s of a
// one-second run at step dt, the shaft's moment of inertia J: see the test below.
std::vector<Balance> inductionRunUp(std::int32_t command, double dt, double J = 0.1) {
    const double w = 2 * std::numbers::pi * 50, Rs = 3.2, Rr = 3.2, Ls = 0.02, Lr = 0.02, friction = 100;
    const bool woundRotor = command == 32969;
    int vD = 0, vQ = 0, iD = 0, iQ = 0, ird = 0, irq = 0, speed = 0, loadCurrent = 0;
    Compiled m(command, [&](Recorder& rec) {
        const int shaft = rec.node(), d = rec.node(), q = rec.node();
        const int sd = rec.drivenSource(d, rec.sine(0.0, w, 100.0)), sq = rec.drivenSource(q, rec.sine(90.0, w, 100.0));
        vD = rec.probe(sd, 2);
        vQ = rec.probe(sq, 2);
        iD = rec.probe(sd, 1);
        iQ = rec.probe(sq, 1);
        const int load = rec.between(circuit::kR, friction, shaft, 0);
        speed = rec.probe(load, 2);
        loadCurrent = rec.probe(load, 1);
        std::vector<int> pins{shaft, d, q};
        if (woundRotor) {
            const int rd = rec.node(), rq = rec.node();
            ird = rec.probe(rec.between(circuit::kE, 0.0, rd, 0), 1);
            irq = rec.probe(rec.between(circuit::kE, 0.0, rq, 0), 1);
            pins.insert(pins.end(), {rd, rq});
        }
        return pins;
    }, {}, {{"J", J}}, {"iD", "iDL", "iQL", "idL2", "iqL2", "PsiD2", "PsiQ2"});
    const int n = static_cast<int>(std::lround(1.0 / dt));
    Integral in, copper, load;
    std::vector<Balance> account;
    steps(m.e, n + 1, dt, [&](int k) {
        const double t = (k - 1) * dt, d = value(m.e, iD, 1), q = value(m.e, iQ, 1);
        // The samples show the sources as their closed form gives them, and the supply's current
        // is the stator winding's own.
        EXPECT_NEAR(value(m.e, vD, 1), 100 * std::sin(w * t), 1e-6) << t;
        EXPECT_NEAR(m.watched("iD"), d, 1e-9 * std::max(1.0, std::fabs(d))) << t;
        const double rd = woundRotor ? value(m.e, ird, 1) : m.watched("idL2") - m.watched("PsiD2") / Lr;
        const double rq = woundRotor ? value(m.e, irq, 1) : m.watched("iqL2") - m.watched("PsiQ2") / Lr;
        const double ws = value(m.e, speed, 1);
        in.add(value(m.e, vD, 1) * d + value(m.e, vQ, 1) * q, dt);
        copper.add(Rs * (d * d + q * q) + Rr * (rd * rd + rq * rq), dt);
        load.add(ws * value(m.e, loadCurrent, 1), dt);
        if (k == 1 || (k - 1) % (n / 10) != 0) return;
        const double magnetic =
            (Ls * (m.watched("iDL") * d + m.watched("iQL") * q) + Lr * (m.watched("idL2") * rd + m.watched("iqL2") * rq)) / 2;
        account.push_back({in(), copper(), magnetic, J * ws * ws / 2, load()});
    });
    return account;
}

}  // namespace

// The two-phase induction machines started direct on line: 100 V at 50 Hz on the stator windings
// (D the sine, Q a quarter period ahead), the rotor windings shorted (through 0 V sources on pins
// 4 and 5 of the wound-rotor machine, so their currents are read; inside the DQ machine, where a
// rotor winding's current is its inductor's less its coupling source's, idL2 - PsiD2 / Lr), the
// shaft loaded by viscous friction 0.01 N m s (100 Ohm from the shaft to ground); RK4 for 1 s.
// Every 0.1 s the energy the stator took, the integral of vD iD + vQ iQ, is set against the
// copper losses Rs (iD^2 + iQ^2) + Rr (ird^2 + irq^2), the magnetic energy, the shaft's
// J w^2 / 2 and the load's work. The windings are linear, so the magnetic energy is half the sum
// of each winding's flux times its current, the flux being the winding's inductance times its
// inductor current (Ls iDL, Lr idL2, ...): the windings' currents are those fluxes through a
// symmetric matrix, the rotor's part turned by the rotor angle. The account can close only if the
// torque p Ls (iD iQL - iQ iDL) is the one that energy demands.
// The rotor angle is a register that advances once per step (the angle integrator), so the
// windings' currents jump at the end of every step: the coupling, and the trapezoid rule over
// the samples, are first-order in the step, and so is what the account leaves open. At 0.1 ms it
// is 1.1e-4 of the energy taken at 1 s (0.035 J of 326 J; 0.85 % of the 4.35 J the shaft
// received), within 2e-4 at every sample; at 50 us it is half of that (within 0.45 to 0.55),
// which shows it is the step's and not a torque or a flux wrong by a factor; and with the rotor
// held (J 1e9 kg m^2) the same account closes within 1e-5 of the energy taken at every sample
// and stays as it was after the first 0.1 s within 1e-5 J (measured: 2.2e-4 J, left by the
// first steps, while the energy taken grows from 33 to 324 J), so what stays open while it turns
// is the angle's. Both machines give the same account: the DQ machine is the wound-rotor
// one with its rotor shorted inside.
TEST(MachineBalances, InductionMachinesEnergyClosesToFirstOrderInTheStep) {
    for (std::int32_t command : {32969, 32968}) {
        SCOPED_TRACE(command);
        const std::vector<Balance> coarse = inductionRunUp(command, 1e-4), fine = inductionRunUp(command, 5e-5);
        ASSERT_EQ(coarse.size(), 10u);
        ASSERT_EQ(fine.size(), 10u);
        for (std::size_t j = 0; j < coarse.size(); ++j) {
            const Balance& b = coarse[j];
            SCOPED_TRACE("t " + std::to_string(0.1 * static_cast<double>(j + 1)));
            EXPECT_NEAR(b.residual(), 0.0, 2e-4 * b.in)
                << "in " << b.in << " copper " << b.copper << " magnetic " << b.magnetic << " kinetic " << b.kinetic
                << " load " << b.load;
            EXPECT_GT(b.kinetic, 0.0);
        }
        const double ratio = fine.back().residual() / coarse.back().residual();
        EXPECT_NEAR(ratio, 0.5, 0.05);
        // The run is a run-up: the shaft takes some 4 J, more than the magnetic energy.
        EXPECT_GT(coarse.back().kinetic, 3 * coarse.back().magnetic);
        const std::vector<Balance> held = inductionRunUp(command, 1e-4, 1e9);
        ASSERT_EQ(held.size(), 10u);
        for (const Balance& b : held) {
            EXPECT_NEAR(b.residual(), 0.0, 1e-5 * b.in) << "held: in " << b.in;
            EXPECT_LT(b.kinetic, 1e-9);
        }
        EXPECT_NEAR(held.back().residual(), held.front().residual(), 1e-5);
    }
}

namespace {

// A common-emitter stage: Vcc through Rc to the collector, the base source Vs through Rs to the
// base (Rs 0: the base held at Vs), the emitter at ground; every source turned round for the
// PNP (sign -1). The model in one copy, the kernel's transistor in another.
struct Stage {
    double vcc = 10, rc = 1000, vs = 5, rs = 10e3;
};
struct Transistors {
    std::unique_ptr<Compiled> m;
    int modelRc = 0, kernelRc = 0, modelBase = 0, kernelBase = 0;  // Rc, and what feeds the base
    double collector(bool model) { return value(m->e, model ? modelRc : kernelRc, 2); }  // the drop on Rc
    double ic(bool model) { return value(m->e, model ? modelRc : kernelRc, 1); }
    double ib(bool model) { return value(m->e, model ? modelBase : kernelBase, 1); }
};

Transistors transistors(std::int32_t command, std::int32_t kernelId, double sign, const Stage& s,
                        std::map<std::string, double> values = {}) {
    Transistors t;
    const auto stage = [&](Recorder& rec, int& rc, int& base) {
        const int vcc = rec.node(), c = rec.node(), b = rec.node();
        rec.between(circuit::kE, sign * s.vcc, vcc, 0);
        rc = rec.between(circuit::kR, s.rc, vcc, c);
        if (s.rs == 0) {
            base = rec.between(circuit::kE, sign * s.vs, b, 0);
        } else {
            const int vs = rec.node();
            rec.between(circuit::kE, sign * s.vs, vs, 0);
            base = rec.between(circuit::kR, s.rs, vs, b);
        }
        return std::pair{c, b};
    };
    // The kernel's element takes the model's values by its parameter numbers.
    const std::pair<const char*, int> numbers[] = {{"h21", 1}, {"Eb", 2},  {"Us", 3},  {"Icbb", 4}, {"Ccb", 5},
                                                   {"Rb", 6},  {"Re", 7},  {"Ebz", 8}, {"ND", 9},   {"Rcbb", 10}};
    if (!values.count("ND")) values["ND"] = 0.0;  // the model's default; the kernel's is 3e-6
    t.m = std::make_unique<Compiled>(command, [&](Recorder& rec) {
        const auto [c, b] = stage(rec, t.modelRc, t.modelBase);
        const auto [kc, kb] = stage(rec, t.kernelRc, t.kernelBase);
        const int q = rec.element(kernelId, 3, false, 11);
        for (const auto& [name, index] : numbers)
            if (auto it = values.find(name); it != values.end()) rec.param(q, index, it->second);
        rec.connect(kc, q, 1);
        rec.connect(kb, q, 2);
        rec.toGround(q, 3);
        return std::vector<int>{c, b, 0};
    }, Compiled::After{}, values);
    return t;
}

}  // namespace

// The stage's DC operating points by their closed forms, from the junctions' piecewise-linear
// branches (defaults: h21 70, Eb 0.55, Us 0.45, Icbb 9e-6, Rb 20, Re 1, Ebz -5.5, Rcbb 1e7), model
// and kernel's transistor side by side; backward Euler at 1 us for 200 steps (the Miller
// capacitance has long settled). Each case solves two linear equations by hand:
//   saturated (Vs 5 V through Rs, the base-emitter branch above Eb, the base-collector one
//   above Eb - Us): Vb = Eb + Rb ib, Vc = Vb - (Eb - Us) - Re ibc, so Vce = Us + Rb ib - Re ibc,
//   with (Vs - Vb) / Rs = ib + ibc and (Vcc - Vc) / Rc = Icbb + h21 ib - ibc; at Rs 10 kOhm
//   Vce = 0.452508 V, at 2 kOhm (the base overdriven harder) 0.451256 V: within 3 mV of Us;
//   cut off (the base held at 0 V): only the leakage, Ic = (Icbb + Vcc / Rcbb) / (1 + Rc / Rcbb);
//   base-emitter breakdown (-8 V through 1 kOhm into the base): ib = (Vb - Ebz) / Rb, which
//   h21 does not multiply (it takes max(ib, 0)): Ic = Icbb + (Vc - Vb) / Rcbb.
// Tolerance 1e-9 V on the collector, 1e-12 A on the currents; the PNP with every source turned
// round gives the same values turned round.
TEST(BipolarModels, OperatingPointsFollowTheirJunctionsBesideTheKernelsTransistors) {
    const double h21 = 70, Eb = 0.55, Us = 0.45, Icbb = 9e-6, Rb = 20, Re = 1, Ebz = -5.5, Rcbb = 1e7;
    struct Expected { double vc, ic, ib; };
    // a x + b y = e, c x + d y = f
    const auto solve = [](double a, double b, double e, double c, double d, double f) {
        const double det = a * d - b * c;
        return std::pair{(e * d - b * f) / det, (a * f - e * c) / det};
    };
    const auto saturated = [&](const Stage& s) {
        // unknowns ib, ibc: Vs - Eb = (Rs + Rb) ib + Rs ibc; Vcc - Us = (Rc h21 + Rb) ib - (Rc + Re) ibc + Rc Icbb
        const auto [ib, ibc] = solve(s.rs + Rb, s.rs, s.vs - Eb, s.rc * h21 + Rb, -(s.rc + Re), s.vcc - Us - s.rc * Icbb);
        EXPECT_GT(ibc, 0.0);  // the base-collector branch conducts: the case is the saturated one
        const double vc = Eb + Rb * ib - (Eb - Us) - Re * ibc;
        return Expected{vc, Icbb + h21 * ib - ibc, ib + ibc};
    };
    const auto cutOff = [&](const Stage& s) {
        const double ic = (Icbb + s.vcc / Rcbb) / (1 + s.rc / Rcbb);
        return Expected{s.vcc - s.rc * ic, ic, -(s.vcc - s.rc * ic) / Rcbb};
    };
    const auto breakdown = [&](const Stage& s) {
        // unknowns Vb, Vc: (Vs - Vb) / Rs = (Vb - Ebz) / Rb + (Vb - Vc) / Rcbb; (Vcc - Vc) / Rc = Icbb - (Vb - Vc) / Rcbb
        const auto [vb, vc] = solve(1 / s.rs + 1 / Rb + 1 / Rcbb, -1 / Rcbb, s.vs / s.rs + Ebz / Rb,
                                    -1 / Rcbb, 1 / s.rc + 1 / Rcbb, s.vcc / s.rc - Icbb);
        EXPECT_LT(vb, Ebz);
        return Expected{vc, (s.vcc - vc) / s.rc, (s.vs - vb) / s.rs};
    };
    struct Case { const char* what; Stage stage; std::function<Expected(const Stage&)> expected; double vce; };
    const Case cases[] = {
        {"saturated", {10, 1000, 5, 10e3}, saturated, 0.452508},
        {"overdriven", {10, 1000, 5, 2e3}, saturated, 0.451256},
        {"cut off", {10, 1000, 0, 0}, cutOff, 0},
        {"base-emitter breakdown", {10, 1000, -8, 1000}, breakdown, 0},
    };
    struct Device { std::int32_t command, kernelId; double sign; };
    for (const Device& d : {Device{32958, 1031, 1}, Device{32959, 1032, -1}})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(d.command) + " " + c.what);
            Transistors t = transistors(d.command, d.kernelId, d.sign, c.stage);
            circuit::runSteps(t.m->e, 200, 1e-6, DIRK11, 1, [](int) {}, circuit::NewtonSettings{3, 1e-9});
            const Expected want = c.expected(c.stage);
            for (bool model : {true, false}) {
                SCOPED_TRACE(model ? "model" : "kernel");
                EXPECT_NEAR(d.sign * (d.sign * c.stage.vcc - t.collector(model)), want.vc, 1e-9);
                EXPECT_NEAR(d.sign * t.ic(model), want.ic, 1e-12);
                EXPECT_NEAR(d.sign * t.ib(model), want.ib, 1e-12);
            }
            if (c.vce != 0) {
                EXPECT_NEAR(want.vc, c.vce, 1e-6);
                EXPECT_NEAR(want.vc, Us, 3e-3);
            }
        }
}

// The collector current's noise term ND n (n a standard normal draw each step), model and
// kernel's transistor with ND 3e-6 (the kernel's own default) in the cut-off stage (the base held
// at 0 V, Vcc 10 V through 1 kOhm), backward Euler at 1 ms for 4000 steps (the Miller
// capacitance's 50 ns are gone within a step). Both currents scatter about the leakage
// (Icbb + Vcc / Rcbb) / (1 + Rc / Rcbb) = 9.9990e-6 A with the standard deviation ND / (1 + Rc /
// Rcbb): sample means within 4 ND / sqrt(4000) = 1.9e-7 A, sample deviations within 6 % (four of
// their standard errors, 1 / sqrt(2 N)); the value changes at every step, the same seed repeats
// the run sample for sample and another seed gives other samples. With ND 0 the current is the
// leakage alone at every step.
TEST(BipolarModels, CollectorNoiseHasTheDeviationNdBesideTheKernelsTransistors) {
    const double ND = 3e-6, leak = (9e-6 + 10 / 1e7) / (1 + 1000 / 1e7);
    struct Run { std::vector<double> model, kernel; };
    const auto run = [&](std::int32_t command, std::int32_t kernelId, double sign, double nd, std::int16_t seed) {
        Transistors t = transistors(command, kernelId, sign, Stage{10, 1000, 0, 0}, {{"ND", nd}});
        Run r;
        circuit::runSteps(t.m->e, 4010, 1e-3, DIRK11, seed, [&](int k) {
            if (k <= 10) return;  // the first steps find the operating point from zero
            r.model.push_back(sign * t.ic(true));
            r.kernel.push_back(sign * t.ic(false));
        }, circuit::NewtonSettings{10, 1e-12});
        return r;
    };
    const auto mean = [](const std::vector<double>& y) {
        double s = 0;
        for (double v : y) s += v;
        return s / static_cast<double>(y.size());
    };
    const auto deviation = [&](const std::vector<double>& y) {
        const double m = mean(y);
        double s = 0;
        for (double v : y) s += (v - m) * (v - m);
        return std::sqrt(s / static_cast<double>(y.size() - 1));
    };
    struct Device { std::int32_t command, kernelId; double sign; };
    for (const Device& d : {Device{32958, 1031, 1}, Device{32959, 1032, -1}}) {
        SCOPED_TRACE(d.command);
        const Run a = run(d.command, d.kernelId, d.sign, ND, 7), again = run(d.command, d.kernelId, d.sign, ND, 7),
                  other = run(d.command, d.kernelId, d.sign, ND, 8);
        for (const std::vector<double>* y : {&a.model, &a.kernel}) {
            EXPECT_NEAR(mean(*y), leak, 4 * ND / std::sqrt(4000.0));
            EXPECT_NEAR(deviation(*y), ND / (1 + 1000 / 1e7), 0.06 * ND);
            int same = 0;
            for (std::size_t k = 1; k < y->size(); ++k) same += (*y)[k] == (*y)[k - 1] ? 1 : 0;
            EXPECT_EQ(same, 0);
        }
        EXPECT_EQ(a.model, again.model);
        EXPECT_NE(a.model, other.model);
        const Run quiet = run(d.command, d.kernelId, d.sign, 0.0, 7);
        for (double v : quiet.model) ASSERT_NEAR(v, leak, 1e-15);
    }
}

// The Miller capacitance, made large (Ccb 10 nF in the model's dialog and the kernel's
// parameter), in the active stage (Vs 5 V through Rs 100 kOhm, Vcc 10 V through Rc 1 kOhm): it
// starts uncharged, so the collector starts at the base's potential and climbs to its operating
// point as the capacitance charges, slowed by the stage's gain. With the junctions on their
// active branches the stage is linear and first order in u = Vc - Vb: from the two nodes'
// balances, Ccb du/dt = (u_final - u) beta / (A g + Rc) with A = Rb + h21 Rc, g = Rs / (Rs + Rb)
// and beta = 1 + (Rc + A g) / Rcbb, so tau = Ccb (A g + Rc) / beta = 0.70505 ms, against
// Rc Ccb = 10 us without the gain. Backward Euler at 10 us for 30 ms shrinks every deviation from
// the operating point by 1 / (1 + dT / tau) a step: the deviation of the collector at 1 ms and
// 2 ms gives that tau within 1e-6 relative; model and kernel's transistor agree within 1e-9 V at
// every step, and the climb ends at the stage's operating point without the large capacitance.
TEST(BipolarModels, MillerCapacitanceSlowsTheCollectorBesideTheKernelsTransistors) {
    const double h21 = 70, Rb = 20, Rcbb = 1e7, C = 1e-8, dt = 1e-5;
    const Stage active{10, 1000, 5, 100e3};
    const double A = Rb + h21 * active.rc, g = active.rs / (active.rs + Rb), beta = 1 + (active.rc + A * g) / Rcbb;
    const double tau = C * (A * g + active.rc) / beta;
    EXPECT_NEAR(tau, 7.0505e-4, 1e-8);
    struct Device { std::int32_t command, kernelId; double sign; };
    for (const Device& d : {Device{32958, 1031, 1}, Device{32959, 1032, -1}}) {
        SCOPED_TRACE(d.command);
        Transistors settled = transistors(d.command, d.kernelId, d.sign, active);
        circuit::runSteps(settled.m->e, 200, 1e-6, DIRK11, 1, [](int) {}, circuit::NewtonSettings{3, 1e-12});
        const double final = d.sign * (d.sign * active.vcc - settled.collector(true));
        Transistors t = transistors(d.command, d.kernelId, d.sign, active, {{"Ccb", C}});
        double worst = 0;
        std::vector<double> vc;
        circuit::runSteps(t.m->e, 3000, dt, DIRK11, 1, [&](int) {
            vc.push_back(d.sign * (d.sign * active.vcc - t.collector(true)));
            worst = std::max(worst, std::fabs(t.collector(true) - t.collector(false)));
        }, circuit::NewtonSettings{3, 1e-12});
        ASSERT_EQ(vc.size(), 3000u);
        EXPECT_LT(worst, 1e-9);
        EXPECT_LT(vc.front(), 1.0);
        EXPECT_NEAR(vc.back(), final, 1e-6);
        const double shrink = std::pow((vc[99] - final) / (vc[199] - final), 1.0 / 100);
        EXPECT_NEAR(dt / (shrink - 1), tau, 1e-6 * tau);
    }
}

namespace {

// An inverting amplifier around the op-amp model and, in a copy, the kernel's amplifier given
// the same values: the drive through Rin into the inverting input, Rf from the output back to
// it, Rp from the non-inverting input to ground, RL loading the output.
struct Amplifiers {
    std::unique_ptr<Compiled> m;
    int modelLoad = 0, kernelLoad = 0, modelIn = 0, kernelIn = 0;
    double out(bool model) { return value(m->e, model ? modelLoad : kernelLoad, 2); }
    double inverting(bool model, double drive) { return drive - value(m->e, model ? modelIn : kernelIn, 2); }
};

struct AmplifierValues {
    double k = 5e5, Rout = 10, Rd = 1e7, Rinp = 5e6, Ip = 5e-9, In = 5e-9, Eos = 0;
};

// `drive` records the signal block whose output 1 is the drive voltage.
Amplifiers amplifiers(const std::function<int(Recorder&)>& drive, double Rin, double Rf, double Rp, double RL,
                      const AmplifierValues& v) {
    Amplifiers a;
    const auto stage = [&](Recorder& rec, int& load, int& in) {
        const int s = rec.node(), n = rec.node(), p = rec.node(), o = rec.node();
        rec.drivenSource(s, drive(rec));
        in = rec.between(circuit::kR, Rin, s, n);
        rec.between(circuit::kR, Rf, n, o);
        rec.between(circuit::kR, Rp, p, 0);
        load = rec.between(circuit::kR, RL, o, 0);
        return std::array<int, 3>{p, n, o};
    };
    a.m = std::make_unique<Compiled>(32964, [&](Recorder& rec) {
        const auto pins = stage(rec, a.modelLoad, a.modelIn);
        const auto kpins = stage(rec, a.kernelLoad, a.kernelIn);
        const int amp = rec.element(1051, 3, false, 13);
        for (auto [index, x] : {std::pair{1, v.k}, {7, v.Rout}, {8, v.Rd}, {9, v.Rinp}, {10, v.Ip}, {11, v.In}})
            rec.param(amp, index, x);
        for (int t = 0; t < 3; ++t) rec.connect(kpins[t], amp, t + 1);
        return std::vector<int>{pins[0], pins[1], pins[2]};
    }, Compiled::After{}, std::map<std::string, double>{{"k", v.k}, {"Rвых", v.Rout}, {"Rд", v.Rd}, {"Rвх", v.Rinp},
                                                       {"I +вх", v.Ip}, {"I -вх", v.In}, {"Eсм", v.Eos}});
    return a;
}

// The inverting amplifier's exact DC solution, with the offset Eos added to the differential
// voltage: nodes V1 (+), V2 (-), V3 (out) and the output current x, by Gaussian elimination.
//   p:   -Ip - V1/Rinp - (V1 - V2)/Rd - V1/Rp = 0
//   n:   (V1 - V2)/Rd - V2/Rinp - In + (E - V2)/Rin + (V3 - V2)/Rf = 0
//   o:   x + (V2 - V3)/Rf - V3/RL = 0
//   out: V3 = k (V1 - V2 + Eos) - Rout x
double invertingOutput(double E, double Rin, double Rf, double Rp, double RL, const AmplifierValues& v) {
    double a[4][5] = {{-(1 / v.Rinp + 1 / v.Rd + 1 / Rp), 1 / v.Rd, 0, 0, v.Ip},
                      {1 / v.Rd, -(1 / v.Rd + 1 / v.Rinp + 1 / Rin + 1 / Rf), 1 / Rf, 0, v.In - E / Rin},
                      {0, 1 / Rf, -(1 / Rf + 1 / RL), 1, 0},
                      {v.k, -v.k, -1, -v.Rout, -v.k * v.Eos}};
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        for (int j = 0; j < 5; ++j) std::swap(a[c][j], a[pivot][j]);
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (int j = c; j < 5; ++j) a[r][j] -= f * a[c][j];
        }
    }
    return a[2][4] / a[2][2];
}

}  // namespace

// The op-amp model beside the kernel's amplifier given the same values, at DC: E through Rin
// 1 kOhm, Rf 4.7 kOhm, Rp 10 kOhm, RL 1 kOhm; backward Euler at 10 us for 0.2 s (the weak
// amplifier's closed loop settles with w1 (1 + k Rin / (Rin + Rf)) = 570 1/s). With the model's
// defaults (k 5e5, Rвых 10, Rд 1e7, Rвх 5e6, input currents 5 nA) and with a weak amplifier whose
// every value moves the output (k 100, Rвых 50, Rд 1e4, Rвх 1e5, I +вх 1 uA, I -вх 3 uA) both meet
// the exact nodal solution within 1e-9 relative. The offset Eсм, which the kernel's amplifier
// holds but does not use, adds to the model's differential voltage: with Eсм = 0.25 V the model
// meets the nodal solution with that term (the weak amplifier: 0.28 V more at the output).
TEST(OpAmpModel, MeetsTheNodalSolutionBesideTheKernelsAmplifier) {
    const double Rin = 1e3, Rf = 4.7e3, Rp = 1e4, RL = 1e3;
    AmplifierValues weak;
    weak.k = 100, weak.Rout = 50, weak.Rd = 1e4, weak.Rinp = 1e5, weak.Ip = 1e-6, weak.In = 3e-6;
    AmplifierValues offset = weak;
    offset.Eos = 0.25;
    struct Case { const char* what; double E; AmplifierValues v; };
    const Case cases[] = {{"defaults", 1.0, {}}, {"weak", -0.5, weak}, {"weak with offset", -0.5, offset}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Amplifiers a = amplifiers([&](Recorder& rec) { return rec.constant(c.E); }, Rin, Rf, Rp, RL, c.v);
        circuit::runSteps(a.m->e, 20000, 1e-5, DIRK11, 1, [](int) {}, circuit::NewtonSettings{5, 1e-10});
        const double want = invertingOutput(c.E, Rin, Rf, Rp, RL, c.v);
        EXPECT_NEAR(a.out(true), want, 1e-9 * std::fabs(want));
        AmplifierValues without = c.v;
        without.Eos = 0;
        const double kernelWant = invertingOutput(c.E, Rin, Rf, Rp, RL, without);
        EXPECT_NEAR(a.out(false), kernelWant, 1e-9 * std::fabs(kernelWant));
        if (c.v.Eos != 0) {
            EXPECT_GT(want - kernelWant, 0.2);
        } else {
            EXPECT_NEAR(a.out(true), a.out(false), 1e-9 * std::fabs(want));
        }
    }
}

// The two in motion: 2 sin(2 pi 500 t) V into the inverting amplifier of gain -10 (Rin 1 kOhm,
// Rf 10 kOhm, Rp 1 kOhm, RL 2 kOhm), the model's defaults in both; backward Euler at 1 us for
// 4 ms. The output follows -10 times the drive until it meets the saturation voltages, is held
// there (the EMF at -+12 V behind Rвых: above 11.9 V, below the 11.9403 V that RL alone would
// leave, Rf drawing a little more) and comes back as the drive turns: model and kernel's
// amplifier agree within 1e-6 V at every step (measured: 8e-10 V; both are the same three lags
// and limited integrator under the same method).
TEST(OpAmpModel, FollowsTheKernelsAmplifierThroughSaturationAndBack) {
    const double w = 2 * std::numbers::pi * 500;
    Amplifiers a = amplifiers([&](Recorder& rec) { return rec.sine(0.0, w, 2.0); }, 1e3, 1e4, 1e3, 2e3, {});
    double worst = 0, highest = -1e9, lowest = 1e9;
    circuit::runSteps(a.m->e, 4000, 1e-6, DIRK11, 1, [&](int) {
        const double vm = a.out(true);
        worst = std::max(worst, std::fabs(vm - a.out(false)));
        highest = std::max(highest, vm);
        lowest = std::min(lowest, vm);
    }, circuit::NewtonSettings{5, 1e-10});
    EXPECT_LT(worst, 1e-6);
    EXPECT_GT(highest, 11.9);
    EXPECT_LT(highest, 12 * 2000 / 2010.0);
    EXPECT_LT(lowest, -11.9);
    EXPECT_GT(lowest, -12 * 2000 / 2010.0);
}

namespace {

// A thyristor model and, in a copy of the circuit, the kernel's thyristor of its kind: the drive
// through 100 Ohm to the anode, the cathode at ground, the gate (where there is one) tied to the
// terminal its junction is referred to, so that only the main voltage can fire it.
struct Thyristors {
    std::unique_ptr<Compiled> m;
    int modelR = 0, kernelR = 0;
    double current(bool model) { return value(m->e, model ? modelR : kernelR, 1); }
};

Thyristors thyristors(std::int32_t command, std::int32_t kernelId, int terminals, bool gateAtAnode,
                      const std::vector<std::pair<int, double>>& kernelValues, const std::map<std::string, double>& modelValues,
                      const std::function<int(Recorder&)>& drive) {
    Thyristors t;
    const auto stage = [&](Recorder& rec, int& r) {
        const int s = rec.node(), a = rec.node();
        rec.drivenSource(s, drive(rec));
        r = rec.between(circuit::kR, 100.0, s, a);
        return a;
    };
    t.m = std::make_unique<Compiled>(command, [&](Recorder& rec) {
        const int a = stage(rec, t.modelR), ka = stage(rec, t.kernelR);
        const int k = rec.element(kernelId, terminals, false, terminals == 2 ? 6 : 8);
        for (auto [index, v] : kernelValues) rec.param(k, index, v);
        rec.connect(ka, k, 1);
        rec.toGround(k, 2);
        std::vector<int> pins{a, 0};
        if (terminals == 3) {
            rec.at(gateAtAnode ? ka : 0, k, 3);
            pins.push_back(gateAtAnode ? a : 0);
        }
        return pins;
    }, Compiled::After{}, modelValues);
    return t;
}

}  // namespace

// The rate-of-rise trigger: a step of 30 V at 0.1 ms (below every breakover voltage) through
// 100 Ohm, Euler at 1 us, so the main voltage rises by 30 V within one step: 3e7 V/s. With du/dt
// set to 1e7 V/s in the model and the kernel's element alike, both fire on the step the voltage
// jumps and conduct (30 - Ed) / (100 + Rd); with du/dt 1e8 (the default) neither fires and both
// block, 30 / (100 + Rdb). The triac's second main path lies in parallel, blocking: off, Rdb / 2;
// on, the load's current (30 - u) / 100 with u = (Ed / Rd + 30 / 100) / (1 / Rd + 1 / 100 + 1 / Rdb)
// (tolerance 1e-9 A on, 1e-12 A off). Dinistor, cathode- and anode-gated thyristors and the triac, each
// given the kernel element's values where the two differ (the dinistor's Ed 0.55); model and
// element agree within 1e-9 A at every step.
TEST(ThyristorModels, FireOnAStepFasterThanTheirRateOfRiseBesideTheKernelsThyristors) {
    struct Device {
        std::int32_t command, kernelId;
        int terminals, rateIndex, paths;
        bool gateAtAnode;
        double Ed;
        std::vector<std::pair<int, double>> kernelValues;
    };
    const Device devices[] = {
        {32954, circuit::kVS, 2, 5, 1, false, 0.55, {{1, 0.55}, {2, 0.1}, {3, 1e6}, {4, 65.0}}},
        {32955, circuit::kPVS, 3, 7, 1, false, 1.35, {}},
        {32956, circuit::kNVS, 3, 7, 1, true, 1.35, {}},
        {32957, circuit::k2VS, 3, 7, 2, false, 1.75, {}},
    };
    for (const Device& d : devices)
        for (double rate : {1e7, 1e8}) {
            SCOPED_TRACE(std::to_string(d.command) + " du/dt " + std::to_string(rate));
            std::vector<std::pair<int, double>> kernelValues = d.kernelValues;
            kernelValues.emplace_back(d.rateIndex, rate);
            Thyristors t = thyristors(d.command, d.kernelId, d.terminals, d.gateAtAnode, kernelValues, {{"du/dt", rate}},
                                      [](Recorder& rec) {
                                          const int step = rec.block(702, 0, 1, 2);
                                          rec.param(step, 1, 1e-4);
                                          rec.param(step, 2, 30.0);
                                          return step;
                                      });
            double worst = 0;
            int onModel = 0, onKernel = 0;
            steps(t.m->e, 300, 1e-6, [&](int k) {
                const double im = t.current(true), ik = t.current(false);
                worst = std::max(worst, std::fabs(im - ik));
                if (onModel == 0 && im > 0.1) onModel = k;
                if (onKernel == 0 && ik > 0.1) onKernel = k;
            }, ERK11);
            EXPECT_LT(worst, 1e-9);
            EXPECT_EQ(onModel, onKernel);
            if (rate < 3e7) {
                EXPECT_NEAR((onModel - 1) * 1e-6, 1e-4, 2e-6);  // Euler's step k shows t = (k - 1) dt
                const double u = (d.Ed / 0.1 + 30 / 100.0) / (1 / 0.1 + 1 / 100.0 + (d.paths - 1) / 1e6);
                EXPECT_NEAR(t.current(true), (30 - u) / 100, 1e-9);
            } else {
                EXPECT_EQ(onModel, 0);
                EXPECT_NEAR(t.current(true), 30 / (100 + 1e6 / d.paths), 1e-12);
            }
        }
}

// Breakover, which the models have beside their gate and rate-of-rise triggers (the kernel's
// gated thyristors have none): a ramp of 1e5 V/s through 100 Ohm, Euler at 10 us (1 V a step,
// far below du/dt), the gate tied as above. The cathode- and anode-gated thyristors and the triac
// block until the main voltage passes Ez = 500 V, fire within two steps of t = 5 ms and then
// conduct as the closed form of the step test says (within 1e-9 A); the kernel's element in the
// copy of the circuit is still blocking at 6 ms.
TEST(ThyristorModels, BreakOverAtEz) {
    struct Device { std::int32_t command, kernelId; bool gateAtAnode; double Ed; int paths; };
    for (const Device& d : {Device{32955, circuit::kPVS, false, 1.35, 1}, Device{32956, circuit::kNVS, true, 1.35, 1},
                            Device{32957, circuit::k2VS, false, 1.75, 2}}) {
        SCOPED_TRACE(d.command);
        Thyristors t = thyristors(d.command, d.kernelId, 3, d.gateAtAnode, {}, {}, [](Recorder& rec) {
            const int ramp = rec.block(703, 0, 1, 2);
            rec.param(ramp, 1, 0.0);
            rec.param(ramp, 2, 1e5);
            return ramp;
        });
        int on = 0;
        steps(t.m->e, 600, 1e-5, [&](int k) {
            if (on == 0 && t.current(true) > 0.1) on = k;
        }, ERK11);
        EXPECT_NEAR((on - 1) * 1e-5, 5e-3, 2e-5);
        // at the last step the ramp shows 599 V (Euler's step k shows t = (k - 1) dT)
        const double E = 599, u = (d.Ed / 0.1 + E / 100) / (1 / 0.1 + 1 / 100.0 + (d.paths - 1) / 1e6);
        EXPECT_NEAR(t.current(true), (E - u) / 100, 1e-9);
        EXPECT_LT(t.current(false), 600 / 4.9e5);  // still blocking
    }
}

// The MOS models' capacitances in motion: the FET switch (Vdd 10 V through 10 Ohm to the drain,
// the source at ground) with its gate driven from 5 V through 100 kOhm, so that Cgs and Cdg
// charge over some 0.1 ms and the drain falls as the channel opens; beside the kernel's nFET2 and
// pFET2 (the same three capacitances, channel, body diode and Rds (on)) in a copy of the circuit,
// the p-channel ones with every source turned round. Backward Euler at 1 us for 1 ms: model and
// element agree within 1e-6 V on the drain at every step, the drain is still above 9 V after
// 10 us and below 0.2 V at the end.
TEST(MosModels, GateChargeSlowsTheSwitchAsInTheKernelsFets) {
    struct Device { std::int32_t command, kernelId; double sign; };
    for (const Device& d : {Device{32960, 1035, 1}, Device{32961, 1036, -1}}) {
        SCOPED_TRACE(d.command);
        FetSwitches f = fetSwitches(d.command, d.kernelId, d.sign, 5.0, 100e3);
        const auto drain = [&] { return d.sign * (d.sign * 10.0 - value(f.m->e, f.modelLoad, 2)); };
        double worst = 0, early = 0;
        circuit::runSteps(f.m->e, 1000, 1e-6, DIRK11, 1, [&](int k) {
            worst = std::max(worst, std::fabs(value(f.m->e, f.modelLoad, 2) - value(f.m->e, f.kernelLoad, 2)));
            if (k == 10) early = drain();
        }, circuit::NewtonSettings{5, 1e-9});
        EXPECT_LT(worst, 1e-6);
        EXPECT_GT(early, 9.0);
        EXPECT_LT(drain(), 0.2);
    }
}
