// Transistor circuits in the kernel against ngspice on the same circuits, with each transistor
// written for ngspice as behavioural sources and capacitors that follow the same lines:
//
//   NPN (h21 70, Eb 0.55, Us 0.45, Icbb 9 uA, Ccb 50 pF, Rb 20, Re 1, Ebz -5.5, Rcbb 1e7, no
//   noise): base-emitter current ib(u_be) on three lines, base-collector current on two lines,
//   collector source Icbb + h21 max(ib, 0), Ccb from collector to base.
//   nFET1 / nFET2 (S 5, Uto 1.7, Cdg 0.2 nF, Cgs 1 nF, Cds 0.5 nF, RdsOn 0.01, 1e7 reverse):
//   channel S max(w - Uto, 0)^2 from the drain to the internal point q (w = Vg - Vs for FET1,
//   the Cgs voltage Vg - q for FET2), RdsOn from q to the source, Cds from drain to q (and for
//   FET2 Cgs from gate to q and Cdg from gate to drain), and the body diode from q to the drain,
//   which for ngspice conducts through 10 nOhm instead of at zero voltage.
//
// Printed: the bias points of a common-emitter stage in its active region and in saturation
// and of an nFET1 switch off, partly on and on (kernel: 100 steps of 2 us of implicit Euler;
// ngspice: op); the active stage rising from rest (kernel: implicit Euler at 0.1 us; ngspice:
// trapezoidal rule at most 10 ns) as the largest difference of the collector voltage; and the gate-charge turn-on of an nFET2 driven by 0.1 mA (kernel: implicit
// Euler at 10 ns; ngspice: trapezoidal rule at most 1 ns, read on the same grid), as the largest
// difference of the gate and drain voltages over 40 us and the time the drain passes 5 V.
#include "ngspice_run.h"
#include "tests/kernel/circuit_recorder.h"

#include "kernel/IQ7_Numcore.h"
#include "kernel/SimEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kNodeDriven = 2107;

// A transistor with its terminals 1 and 2 at t1 and t2 and terminal 3 at ground.
int transistor(circuit::Recorder& rec, std::int32_t libId, int t1, int t2) {
    const int id = rec.element(libId, 3, false, libId <= 1032 ? 11 : 8);
    rec.at(t1, id, 1);
    rec.at(t2, id, 2);
    rec.at(0, id, 3);
    return id;
}

// Builds the recorded circuit and runs it with backward Euler, calling sample(k) after step k.
template <class F>
void run(CSimEngine& e, int steps, double dT, double tolerance, F sample) {
    e.buildModel(kNodeDriven);
    circuit::runSteps(e, steps, dT, DIRK11, 1, sample, {3, tolerance});
}

const char* kOptions = ".options reltol=1e-9 abstol=1e-15 vntol=1e-12 chgtol=1e-18 itl1=500 itl4=200\n";
// Where the body diode takes over, tolerances as tight as those of the operating points make
// ngspice give up with a time step too small.
const char* kTransientOptions = ".options method=trap reltol=1e-6 abstol=1e-12 vntol=1e-9 chgtol=1e-18\n";

const char* kNpnModel =
    ".func ib(u) {u > 0.55 ? (u - 0.55) / 20 : (u > -5.5 ? u / 1e7 : (u + 5.5) / 20)}\n"
    ".func ibc(u) {u > 0.1 ? (u - 0.1) / 1 : u / 1e7}\n"
    ".subckt npn c b e\n"
    "Bbe b e I = ib(v(b, e))\n"
    "Bbc b c I = ibc(v(b, c))\n"
    "Bc c e I = 9e-6 + 70 * max(ib(v(b, e)), 0)\n"
    "Ccb c b 50p IC=0\n"
    ".ends\n";

// FET1 drives its channel from V(g, s), FET2 from the Cgs voltage V(g, q).
std::string fetModel(bool allCapacitances) {
    std::string m =
        ".subckt nfet d g s\n"
        "Rs q s 0.01\n"
        "Cds d q 0.5n IC=0\n"
        "Bd q d I = v(q, d) > 0 ? v(q, d) / 1e-8 : v(q, d) / 1e7\n";
    if (allCapacitances)
        m += "Bch d q I = 5 * pow(max(v(g, q) - 1.7, 0), 2)\nCgs g q 1n IC=0\nCdg g d 0.2n IC=0\n";
    else
        m += "Bch d q I = 5 * pow(max(v(g, s) - 1.7, 0), 2)\n";
    return m + ".ends\n";
}

struct Bias {
    const char* name;
    double kernelA, kernelB, spiceA, spiceB;
};

void print(const Bias& b, const char* a, const char* bn) {
    std::printf("%-26s %s kernel %.9f ngspice %.9f diff %.2e | %s kernel %.9f ngspice %.9f diff %.2e\n", b.name, a,
                b.kernelA, b.spiceA, std::fabs(b.kernelA - b.spiceA), bn, b.kernelB, b.spiceB,
                std::fabs(b.kernelB - b.spiceB));
}

// Reads the op values that the control block printed with `print`.
bool spiceOp(const std::string& netlist, double& a, double& b) {
    const spice::Result r = spice::run(netlist, "op\nwrdata $DIR/out.txt v(x) v(y)");
    if (!r.ok || r.columns.size() < 4) return false;
    a = r.columns[1][0];
    b = r.columns[3][0];
    return true;
}

}  // namespace

int main() {
    // Common-emitter stage: Vcc 10 V through Rc to the collector, Vs through Rs to the base.
    struct Stage {
        const char* name;
        double rc, vs, rs;
    } stages[] = {{"NPN stage, active", 1e3, 1.55, 1e5}, {"NPN stage, saturated", 1e4, 5.55, 1e5}};
    for (const Stage& s : stages) {
        Bias b{s.name, 0, 0, 0, 0};
        CSimEngine e;
        circuit::Recorder rec(e, circuit::kNodeDriven);
        const int vcc = rec.node(), vs = rec.node(), base = rec.node(), collector = rec.node();
        rec.between(1004, 10.0, vcc, 0);
        rec.between(1004, s.vs, vs, 0);
        const int rs = rec.between(circuit::kR, s.rs, vs, base);
        const int rc = rec.between(circuit::kR, s.rc, vcc, collector);
        const int q = transistor(rec, 1031, collector, base);
        e.setBlkParam(q, 9, 0.0);  // ND: no noise
        run(e, 100, 2e-6, 1e-5, [](int) {});
        b.kernelA = s.vs - *e.getBlkState(rs, 2);
        b.kernelB = 10.0 - *e.getBlkState(rc, 2);
        const std::string netlist = std::string("CE\n") + kNpnModel + "Vcc vcc 0 10\nVs vs 0 " + std::to_string(s.vs) +
                                    "\nRs vs x " + std::to_string(s.rs) + "\nRc vcc y " + std::to_string(s.rc) +
                                    "\nX1 y x 0 npn\n" + kOptions;
        if (!spiceOp(netlist, b.spiceA, b.spiceB)) {
            std::printf("ngspice did not run\n");
            return 1;
        }
        print(b, "Vb", "Vc");
    }

    // The active stage from rest: the Miller capacitance starts uncharged, so the collector starts
    // at the base and rises to its bias point with the Miller time constant (a few us).
    {
        constexpr double kDT = 1e-7;
        constexpr int kSteps = 401;
        CSimEngine e;
        circuit::Recorder rec(e, circuit::kNodeDriven);
        const int vcc = rec.node(), vs = rec.node(), base = rec.node(), collector = rec.node();
        rec.between(1004, 10.0, vcc, 0);
        rec.between(1004, 1.55, vs, 0);
        rec.between(circuit::kR, 1e5, vs, base);
        const int rc = rec.between(circuit::kR, 1e3, vcc, collector);
        const int q = transistor(rec, 1031, collector, base);
        e.setBlkParam(q, 9, 0.0);
        std::vector<double> vc(kSteps);
        run(e, kSteps, kDT, 1e-9, [&](int k) { vc[k - 1] = 10.0 - *e.getBlkState(rc, 2); });
        const std::string netlist = std::string("CE\n") + kNpnModel +
                                    "Vcc vcc 0 10\nVs vs 0 1.55\nRs vs b 1e5\nRc vcc c 1e3\nX1 c b 0 npn\n" +
                                    kTransientOptions;
        const spice::Result r = spice::run(netlist, "tran 0.1u 40u 0 10n uic\nlinearize v(c)\nwrdata $DIR/out.txt v(c)");
        if (!r.ok || r.columns.size() < 2) {
            std::printf("ngspice did not run\n");
            return 1;
        }
        const std::size_t n = std::min<std::size_t>(kSteps, r.columns[1].size());
        double worst = 0, at = 0, tk = -1, ts = -1;
        for (std::size_t i = 1; i < n; ++i) {
            const double d = std::fabs(vc[i] - r.columns[1][i]);
            if (d > worst) {
                worst = d;
                at = static_cast<double>(i) * kDT;
            }
            if (tk < 0 && vc[i] > 5.0) tk = static_cast<double>(i) * kDT;
            if (ts < 0 && r.columns[1][i] > 5.0) ts = static_cast<double>(i) * kDT;
        }
        std::printf("NPN stage from rest        %zu samples  max |dVc| %.3e V at %.2f us  collector at 5 V: kernel "
                    "%.2f us, ngspice %.2f us; at 40 us Vc %.6f / %.6f\n",
                    n, worst, at * 1e6, tk * 1e6, ts * 1e6, vc[n - 1], r.columns[1][n - 1]);
    }

    // nFET1 switch: Vdd 10 V through 10 Ohm to the drain, gate held at Vg.
    for (double vg : {0.0, 2.0, 5.0}) {
        char name[64];
        std::snprintf(name, sizeof name, "nFET1 switch, Vg %.0f V", vg);
        Bias b{name, 0, 0, 0, 0};
        CSimEngine e;
        circuit::Recorder rec(e, circuit::kNodeDriven);
        const int vdd = rec.node(), gate = rec.node(), drain = rec.node();
        rec.between(1004, 10.0, vdd, 0);
        rec.between(1004, vg, gate, 0);
        const int rl = rec.between(circuit::kR, 10.0, vdd, drain);
        transistor(rec, 1033, drain, gate);
        run(e, 100, 2e-6, 1e-5, [](int) {});
        b.kernelA = 10.0 - *e.getBlkState(rl, 2);
        b.kernelB = *e.getBlkState(rl, 1);
        const std::string netlist = "SW\n" + fetModel(false) + "Vdd vdd 0 10\nVg g 0 " + std::to_string(vg) +
                                    "\nRl vdd x 10\nX1 x g 0 nfet\nBy y 0 V = i(Vdd) * -1\n" + kOptions;
        if (!spiceOp(netlist, b.spiceA, b.spiceB)) {
            std::printf("ngspice did not run\n");
            return 1;
        }
        print(b, "Vd", "I ");
    }

    // nFET2 turned on by a 0.1 mA gate current; everything uncharged at t = 0.
    {
        constexpr double kDT = 1e-8;
        constexpr int kSteps = 4001;
        CSimEngine e;
        circuit::Recorder rec(e, circuit::kNodeDriven);
        const int vdd = rec.node(), gate = rec.node(), drain = rec.node();
        rec.between(1004, 10.0, vdd, 0);
        const int rl = rec.between(circuit::kR, 10.0, vdd, drain);
        const int ig = rec.between(1005, 1e-4, gate, 0);
        transistor(rec, 1035, drain, gate);
        std::vector<double> vg(kSteps), vd(kSteps);  // t = (k - 1) dT after step k
        run(e, kSteps, kDT, 1e-9, [&](int k) {
            vg[k - 1] = *e.getBlkState(ig, 2);
            vd[k - 1] = 10.0 - *e.getBlkState(rl, 2);
        });
        const std::string netlist = "GC\n" + fetModel(true) + "Vdd vdd 0 10\nRl vdd d 10\nIg 0 g 0.1m\nX1 d g 0 nfet\n" +
                                    kTransientOptions;
        const spice::Result r =
            spice::run(netlist, "tran 10n 40u 0 1n uic\nlinearize v(g) v(d)\nwrdata $DIR/out.txt v(g) v(d)");
        if (!r.ok || r.columns.size() < 4) {
            std::printf("ngspice did not run\n");
            return 1;
        }
        const std::vector<double>&sg = r.columns[1], &sd = r.columns[3];
        const std::size_t n = std::min<std::size_t>(kSteps, sg.size());
        double dg = 0, dd = 0, tk = -1, ts = -1, tg = 0, td = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // From 0.3 us on: before that the drain charges with a time constant of 7 ns, which
            // implicit Euler at 10 ns follows only roughly.
            if (i >= 30 && std::fabs(vg[i] - sg[i]) > dg) {
                dg = std::fabs(vg[i] - sg[i]);
                tg = static_cast<double>(i) * kDT;
            }
            if (i >= 30 && std::fabs(vd[i] - sd[i]) > dd) {
                dd = std::fabs(vd[i] - sd[i]);
                td = static_cast<double>(i) * kDT;
            }
            if (i >= 5 && tk < 0 && vd[i] < 5.0) tk = static_cast<double>(i) * kDT;
            if (i >= 5 && ts < 0 && sd[i] < 5.0) ts = static_cast<double>(i) * kDT;
        }
        std::printf("nFET2 gate charge, 0.1 mA  %zu samples  max |dVg| %.3e V at %.2f us  max |dVd| %.3e V at %.2f us\n"
                    "  drain at 5 V: kernel %.3f us, ngspice %.3f us; at 40 us Vg %.6f / %.6f, Vd %.6f / %.6f\n",
                    n, dg, tg * 1e6, dd, td * 1e6, tk * 1e6, ts * 1e6, vg[n - 1], sg[n - 1], vd[n - 1], sd[n - 1]);
    }
    return 0;
}
